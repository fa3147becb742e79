#include "sim/can_bus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/board.h"
#include "sim/ticks.h"

namespace sim {

namespace {

constexpr unsigned kCrcDelimiterAndAckSlot = 2;
constexpr unsigned kAckDelimiterAndEof = 8; // recessive tail of a good frame
constexpr unsigned kErrorDelimiterBits = 8; // recessive tail of an error frame
constexpr unsigned kStuffRun = 5;           // equal bits after which a stuff bit follows
constexpr uint32_t kCrc15Polynomial = 0x4599;

// A frame's bits as they go on the wire: the bits from start of frame to the
// end of the data field (0 = dominant) go into the CRC-15 and, with the CRC
// sequence after them, through bit stuffing. Counted, and kept when asked.
class FrameWire {
public:
    explicit FrameWire(std::vector<uint8_t>* wire = nullptr) : wire_(wire) {}
    void put(uint32_t value, unsigned width)
    {
        for (unsigned i = width; i-- > 0;) {
            const unsigned bit = (value >> i) & 1u;
            const uint32_t next = bit ^ ((crc_ >> 14) & 1u);
            crc_ = (crc_ << 1) & 0x7FFFu;
            if (next != 0) {
                crc_ ^= kCrc15Polynomial;
            }
            stuff(bit);
        }
    }
    void put_crc()
    {
        const uint32_t crc = crc_;
        for (unsigned i = 15; i-- > 0;) {
            stuff((crc >> i) & 1u);
        }
    }
    unsigned length() const { return length_ + stuffed_; }

private:
    void stuff(unsigned bit)
    {
        ++length_;
        keep(bit);
        if (bit == last_) {
            ++run_;
        } else {
            last_ = bit;
            run_ = 1;
        }
        if (run_ == kStuffRun) {
            ++stuffed_; // the complement follows and starts a new run
            last_ ^= 1u;
            run_ = 1;
            keep(last_);
        }
    }
    void keep(unsigned bit)
    {
        if (wire_ != nullptr) {
            wire_->push_back(static_cast<uint8_t>(bit));
        }
    }

    std::vector<uint8_t>* wire_;
    uint32_t crc_ = 0;
    unsigned length_ = 0, stuffed_ = 0, run_ = 0, last_ = 2;
};

void put_frame_bits(const CanFrame& f, FrameWire* b)
{
    b->put(0, 1); // start of frame
    if (f.extended) {
        b->put((f.id >> 18) & 0x7FFu, 11);
        b->put(1, 1); // SRR
        b->put(1, 1); // IDE
        b->put(f.id & 0x3FFFFu, 18);
        b->put(f.remote ? 1 : 0, 1);
        b->put(0, 2); // r1, r0
    } else {
        b->put(f.id & 0x7FFu, 11);
        b->put(f.remote ? 1 : 0, 1);
        b->put(0, 1); // IDE
        b->put(0, 1); // r0
    }
    b->put(f.dlc & 0xFu, 4);
    for (unsigned i = 0; i < f.data_bytes(); ++i) {
        b->put(f.data[i], 8);
    }
}

// Arbitration field as one number: the lower one wins (dominant is 0).
// Order on the wire: 11 identifier bits, SRR or RTR, IDE, then for extended
// frames 18 identifier bits and RTR.
uint32_t arbitration_key(const CanFrame& f)
{
    if (f.extended) {
        return ((f.id >> 18) & 0x7FFu) << 21 | 1u << 20 | 1u << 19 | (f.id & 0x3FFFFu) << 1 | (f.remote ? 1u : 0u);
    }
    return (f.id & 0x7FFu) << 21 | (f.remote ? 1u : 0u) << 20;
}

} // namespace

bool CanFrame::operator==(const CanFrame& o) const
{
    return id == o.id && extended == o.extended && remote == o.remote && dlc == o.dlc &&
           std::memcmp(data, o.data, data_bytes()) == 0;
}

unsigned can_stuffed_bits(const CanFrame& frame)
{
    FrameWire b;
    put_frame_bits(frame, &b);
    b.put_crc();
    return b.length();
}

std::vector<uint8_t> can_wire_bits(const CanFrame& frame)
{
    std::vector<uint8_t> wire;
    FrameWire b(&wire);
    put_frame_bits(frame, &b);
    b.put_crc();
    return wire;
}

unsigned can_frame_bits(const CanFrame& frame)
{
    return can_stuffed_bits(frame) + kCrcDelimiterAndAckSlot + kAckDelimiterAndEof;
}

// The frames waiting for the bus are arbitrated again and again until they get through.
unsigned CanBus::stuffed_bits(const CanFrame& frame)
{
    for (const Stuffed& known : stuffed_) {
        if (known.bits != 0 && known.frame == frame) {
            return known.bits;
        }
    }
    Stuffed& slot = stuffed_[stuffed_next_];
    stuffed_next_ = (stuffed_next_ + 1) % kStuffedKept;
    slot.frame = frame;
    slot.bits = can_stuffed_bits(frame);
    return slot.bits;
}

void CanBus::attach(CanStation* station)
{
    if (std::find(stations_.begin(), stations_.end(), station) == stations_.end()) {
        stations_.push_back(station);
    }
}

void CanBus::detach(CanStation* station)
{
    stations_.erase(std::remove(stations_.begin(), stations_.end(), station), stations_.end());
    abandon(station);
}

void CanBus::reset()
{
    // Event identifiers are never reused: a reset at any time may cancel.
    cancel_frame();
    transmitter_ = nullptr;
    delivering_ = false;
    free_at_ = 0;
    recessive_from_ = 0;
    faults_ = 0;
    dominant_holders_ = 0;
    good_frames_ = 0;
    error_frames_ = 0;
    busy_time_ = 0;
}

void CanBus::set_bit_timing(uint32_t cycles_per_bit, uint64_t clock_hz)
{
    cycles_per_bit_ = cycles_per_bit == 0 ? 1 : cycles_per_bit;
    clock_hz_ = clock_hz == 0 ? 1 : clock_hz;
    reduce_bit_timing();
}

void CanBus::reduce_bit_timing()
{
    uint64_t a = clock_hz_, b = cycles_per_bit_ * 1000000000000ull;
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    bit_clocks_ = clock_hz_ / a;
    bit_span_ = cycles_per_bit_ * 1000000000000ull / a;
}

Picoseconds CanBus::bits_to_time(uint64_t bits) const
{
    const long double t = static_cast<long double>(bits) * cycles_per_bit_ * 1e12L / clock_hz_;
    return static_cast<Picoseconds>(std::llround(t));
}

uint64_t CanBus::time_to_bits(Picoseconds span) const
{
    // floor(span * clock_hz / (cycles_per_bit * 1e12)), with the fraction reduced.
    return bit_clocks_ == 1 ? span / bit_span_ : mul_div(span, bit_clocks_, bit_span_);
}

Picoseconds CanBus::span_of_bits(uint64_t n) const
{
    return time_of_ticks(n, clock_hz_, cycles_per_bit_);
}

Picoseconds CanBus::recessive_since(Picoseconds t) const
{
    if (stuck() || on_wire(t)) {
        return kForever;
    }
    return recessive_from_;
}

void CanBus::cancel_frame()
{
    if (event_ != 0) {
        board().events.cancel(event_);
        event_ = 0;
    }
    active_ = false;
}

void CanBus::contend()
{
    arbitrate();
}

void CanBus::arbitrate()
{
    if (delivering_) {
        return; // the end of the frame arbitrates once every station has seen it
    }
    const Picoseconds now = board().events.now();
    if (active_ && now > sof_) {
        return; // a frame is on the wire; its end arbitrates again
    }
    cancel_frame();
    if (stuck()) {
        return;
    }
    CanStation* winner = nullptr;
    uint32_t winner_tag = 0;
    CanFrame winner_frame;
    uint32_t winner_key = 0;
    for (CanStation* s : stations_) {
        CanFrame f;
        uint32_t tag = 0;
        if (!s->offer(&f, &tag)) {
            continue;
        }
        const uint32_t key = arbitration_key(f);
        if (winner == nullptr || key < winner_key) {
            winner = s;
            winner_tag = tag;
            winner_frame = f;
            winner_key = key;
        }
    }
    if (winner == nullptr) {
        return;
    }
    bool ack = false;
    for (const CanStation* s : stations_) {
        if (s != winner && s->acknowledges()) {
            ack = true;
        }
    }
    faulted_ = faults_ > 0;
    good_ = ack && !faulted_;
    error_ = faulted_ ? fault_error_ : CanError::Ack;
    unsigned bits = stuffed_bits(winner_frame);
    if (good_) {
        bits += kCrcDelimiterAndAckSlot + kAckDelimiterAndEof;
    } else if (faulted_) {
        bits += kCanErrorFrameBits; // destroyed at the end of the CRC sequence
    } else {
        bits += kCrcDelimiterAndAckSlot + kCanErrorFrameBits; // no acknowledge in the ACK slot
    }
    active_ = true;
    transmitter_ = winner;
    tag_ = winner_tag;
    frame_ = winner_frame;
    sof_ = std::max(now, free_at_);
    end_ = sof_ + bits_to_time(bits);
    event_ = board().events.at(end_, [this] { end_of_frame(); });
}

void CanBus::end_of_frame()
{
    event_ = 0;
    active_ = false;
    const Picoseconds tail = bits_to_time(good_ ? kAckDelimiterAndEof : kErrorDelimiterBits);
    recessive_from_ = end_ - tail;
    free_at_ = end_ + bits_to_time(kCanIntermissionBits);
    busy_time_ += free_at_ - sof_;
    delivering_ = true;
    CanStation* const transmitter = transmitter_;
    const CanFrame frame = frame_;
    if (good_) {
        ++good_frames_;
        transmitter->sent(tag_, sof_, end_);
        for (CanStation* s : stations_) {
            if (s != transmitter) {
                s->received(frame, sof_, end_);
            }
        }
    } else {
        ++error_frames_;
        if (faulted_ && faults_ > 0) {
            --faults_;
        }
        transmitter->failed(tag_, error_);
        if (faulted_) {
            for (CanStation* s : stations_) {
                if (s != transmitter && s->acknowledges()) {
                    s->receive_failed(error_);
                }
            }
        }
    }
    if (monitor) {
        monitor(frame, transmitter, good_, sof_, end_);
    }
    delivering_ = false;
    arbitrate();
}

void CanBus::abandon(CanStation* station)
{
    if (!active_ || transmitter_ != station) {
        return;
    }
    const Picoseconds now = board().events.now();
    if (now <= sof_) {
        arbitrate(); // not started yet: the others contend without it
        return;
    }
    // Cut on the wire: the receivers flag the error and the bus recovers.
    cancel_frame();
    ++error_frames_;
    recessive_from_ = now + bits_to_time(kCanErrorFrameBits - kErrorDelimiterBits);
    free_at_ = now + bits_to_time(kCanErrorFrameBits + kCanIntermissionBits);
    busy_time_ += free_at_ - sof_;
    if (monitor) {
        monitor(frame_, station, false, sof_, now);
    }
    transmitter_ = nullptr;
    arbitrate();
}

void CanBus::inject(unsigned frames, CanError error)
{
    faults_ += frames;
    fault_error_ = error;
    arbitrate(); // a frame chosen but not started yet is judged again
}

void CanBus::hold_dominant(bool hold)
{
    const Picoseconds now = board().events.now();
    if (hold) {
        if (++dominant_holders_ != 1) {
            return;
        }
        if (active_ && now > sof_) {
            // The frame on the wire is destroyed: its transmitter reads a dominant bit it did not send.
            cancel_frame();
            ++error_frames_;
            busy_time_ += now - sof_;
            delivering_ = true;
            transmitter_->failed(tag_, CanError::Bit);
            for (CanStation* s : stations_) {
                if (s != transmitter_ && s->acknowledges()) {
                    s->receive_failed(CanError::Stuff);
                }
            }
            delivering_ = false;
            if (monitor) {
                monitor(frame_, transmitter_, false, sof_, now);
            }
        }
        cancel_frame();
        return;
    }
    if (dominant_holders_ == 0 || --dominant_holders_ != 0) {
        return;
    }
    // Every station integrates again on 11 recessive bits.
    recessive_from_ = now;
    free_at_ = now + bits_to_time(kCanIdleBits);
    for (CanStation* s : stations_) {
        s->released();
    }
    arbitrate();
}

} // namespace sim
