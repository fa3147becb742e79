#include "sim/dmx_source.h"

#include <cmath>

#include "sim/board.h"

namespace sim {

namespace {

Picoseconds bit_time_of(double baud)
{
    return static_cast<Picoseconds>(std::llround(1e12 / baud));
}

} // namespace

void DmxSource::reset()
{
    queue_.clear();
    out_.clear();
    tail_ = 0;
    frames_started_ = 0;
}

void DmxSource::queue(Item item)
{
    const Picoseconds now = board().events.now();
    item.not_before = now;
    const Picoseconds from = tail_ > now ? tail_ : now;
    queue_.push_back(std::move(item));
    if (changed_) {
        changed_(from);
    }
}

void DmxSource::mark(Picoseconds d)
{
    Item i{};
    i.kind = Kind::Mark;
    i.duration = d;
    queue(std::move(i));
}

void DmxSource::space(Picoseconds d)
{
    Item i{};
    i.kind = Kind::Space;
    i.duration = d;
    queue(std::move(i));
}

void DmxSource::bytes(const std::vector<uint8_t>& data, const ByteFormat& format)
{
    Item i{};
    i.kind = Kind::Bytes;
    i.data = data;
    i.format = format;
    i.error_at = -1;
    queue(std::move(i));
}

void DmxSource::framing_error(uint8_t value, const ByteFormat& format)
{
    Item i{};
    i.kind = Kind::Bytes;
    i.data = {value};
    i.format = format;
    i.error_at = 0;
    queue(std::move(i));
}

void DmxSource::noise(Picoseconds d, uint32_t seed, Picoseconds shortest, Picoseconds longest)
{
    Item i{};
    i.kind = Kind::Noise;
    i.duration = d;
    i.seed = seed == 0 ? 1 : seed;
    i.shortest = shortest == 0 ? 1 : shortest;
    i.longest = longest < i.shortest ? i.shortest : longest;
    queue(std::move(i));
}

void DmxSource::frame(const Frame& f, uint64_t count)
{
    if (count == 0) {
        return;
    }
    Item i{};
    i.kind = Kind::Frames;
    i.frame = f;
    i.count = count;
    queue(std::move(i));
}

void DmxSource::stop()
{
    const Picoseconds now = board().events.now();
    queue_.clear();
    out_.cut_after(now);
    out_.set(now, true);
    tail_ = now;
    if (changed_) {
        changed_(now);
    }
}

bool DmxSource::idle()
{
    return queue_.empty() && tail_ <= board().events.now();
}

Picoseconds DmxSource::done_at()
{
    for (const Item& i : queue_) {
        if (i.kind == Kind::Frames && i.count == kEndless) {
            return kForever;
        }
    }
    while (generate_one()) {
    }
    return tail_;
}

void DmxSource::generate(Picoseconds t)
{
    while (tail_ < t && generate_one()) {
    }
}

bool DmxSource::level(Picoseconds t)
{
    generate(t);
    return out_.level(t);
}

Picoseconds DmxSource::next_edge(Picoseconds t, bool to)
{
    for (;;) {
        const Picoseconds e = out_.next_edge(t, to);
        if (e != kForever) {
            return e;
        }
        if (!generate_one()) {
            return kForever;
        }
    }
}

void DmxSource::emit_byte(uint8_t value, const ByteFormat& f, bool framing_error)
{
    const Picoseconds bit = bit_time_of(f.baud);
    Picoseconds t = tail_;
    out_.set(t, false); // start bit
    t += bit;
    unsigned ones = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const bool b = ((value >> i) & 1u) != 0;
        ones += b ? 1 : 0;
        out_.set(t, b);
        t += bit;
    }
    if (f.parity >= 0) {
        out_.set(t, ((ones + static_cast<unsigned>(f.parity)) & 1u) != 0);
        t += bit;
    }
    const unsigned stops = f.stop_bits == 0 ? 1 : f.stop_bits;
    if (framing_error) {
        out_.set(t, false);
        t += bit;
        out_.set(t, true);
        t += bit * (stops - 1);
    } else {
        out_.set(t, true);
        t += bit * stops;
    }
    tail_ = t + f.gap;
}

void DmxSource::emit_frame(const Frame& f)
{
    ++frames_started_;
    out_.set(tail_, false);
    tail_ += f.break_time;
    out_.set(tail_, true);
    tail_ += f.mark_after_break;
    emit_byte(f.start_code, f.format, f.framing_error_at == 0);
    for (size_t i = 0; i < f.slots.size(); ++i) {
        emit_byte(f.slots[i], f.format, f.framing_error_at == static_cast<int>(i + 1));
    }
    tail_ += f.mark_before_break;
}

bool DmxSource::generate_one()
{
    if (queue_.empty()) {
        return false;
    }
    Item& item = queue_.front();
    if (tail_ < item.not_before) {
        tail_ = item.not_before;
    }
    bool done = true;
    switch (item.kind) {
    case Kind::Mark:
        out_.set(tail_, true);
        tail_ += item.duration;
        break;
    case Kind::Space:
        out_.set(tail_, false);
        tail_ += item.duration;
        out_.set(tail_, true);
        break;
    case Kind::Bytes:
        for (size_t i = 0; i < item.data.size(); ++i) {
            emit_byte(item.data[i], item.format, item.error_at == static_cast<int>(i));
        }
        break;
    case Kind::Noise: {
        // xorshift32: the same seed gives the same pulses.
        uint32_t x = item.seed;
        const Picoseconds end = tail_ + item.duration;
        const Picoseconds span = item.longest - item.shortest + 1;
        bool level = false;
        while (tail_ < end) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            out_.set(tail_, level);
            tail_ += item.shortest + x % span;
            level = !level;
        }
        tail_ = end;
        out_.set(tail_, true);
        break;
    }
    case Kind::Frames:
        emit_frame(item.frame);
        done = item.count != kEndless && --item.count == 0;
        break;
    }
    if (done) {
        queue_.pop_front();
    }
    return true;
}

} // namespace sim
