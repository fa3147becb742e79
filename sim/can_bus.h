// The board's CAN bus: one pair of wires between the processor's CAN
// controller and the module boards, here simulated nodes.
//
// It carries CAN 2.0A and 2.0B data and remote frames at one bit rate, which
// the controller's CAN_BR and the master clock give (the nodes follow it). A
// frame's length on the wire is its real one: the stuffed bits from start of
// frame to the end of the CRC (CRC-15 computed), then CRC delimiter, ACK slot,
// ACK delimiter and seven bits of end of frame, then three bits of
// intermission before the next start of frame. When the bus is free every
// station with a frame to send starts together and the bitwise arbitration
// over the identifier, SRR, IDE and RTR bits lets the most dominant frame
// through; the others wait for the next start. A frame is good when some other
// station acknowledges it and no fault destroys it; otherwise an error frame
// (6-bit flag, 8-bit delimiter) follows and the transmitter tries again.
// Acknowledge and faults are judged when the frame starts.
//
// The bus is lazy: it schedules one event per frame, at the end of the frame or
// of its error frame, and re-arbitrates only when a station's offer changes
// before the next start of frame. Overload frames and the suspend time of
// error-passive transmitters are not modelled; two frames with equal
// arbitration fields are settled in favour of the station attached first.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/time.h"

namespace sim {

struct CanFrame {
    uint32_t id = 0; // 11 bits, or 29 bits when extended
    bool extended = false;
    bool remote = false;
    uint8_t dlc = 0; // 0-15; a code of 9-15 carries 8 data bytes
    uint8_t data[8] = {};

    unsigned data_bytes() const { return remote ? 0 : (dlc > 8 ? 8 : dlc); }
    bool operator==(const CanFrame& o) const;
    bool operator!=(const CanFrame& o) const { return !(*this == o); }
};

// How a station sees a destroyed frame (the error bits of CAN_SR).
enum class CanError : uint8_t { Crc, Stuff, Ack, Form, Bit };

// Bits from start of frame to the end of the CRC sequence, stuff bits included.
unsigned can_stuffed_bits(const CanFrame& frame);
// Bits of a good frame from start of frame to the end of end of frame.
unsigned can_frame_bits(const CanFrame& frame);
// The bits on the wire from start of frame to the end of the CRC sequence,
// stuff bits included, in order (0 = dominant), for a waveform of the bus.
std::vector<uint8_t> can_wire_bits(const CanFrame& frame);

constexpr unsigned kCanIntermissionBits = 3;
constexpr unsigned kCanErrorFrameBits = 14; // error flag and error delimiter
constexpr unsigned kCanIdleBits = 11;       // recessive bits that synchronise a station

// Something on the bus: the controller or a node.
class CanStation {
public:
    virtual ~CanStation() = default;
    // The frame this station would start now; tag names it to the station.
    virtual bool offer(CanFrame* frame, uint32_t* tag) = 0;
    // Whether the station acknowledges a frame that starts now.
    virtual bool acknowledges() const = 0;
    // The station's own frame (as offered with tag) got through, or was destroyed.
    virtual void sent(uint32_t tag, Picoseconds sof, Picoseconds eof) = 0;
    virtual void failed(uint32_t tag, CanError error) = 0;
    // A good frame of another station.
    virtual void received(const CanFrame& frame, Picoseconds sof, Picoseconds eof) = 0;
    // A frame of another station that a fault destroyed while this station acknowledged frames.
    virtual void receive_failed(CanError error) = 0;
    // A station held the bus dominant and let go.
    virtual void released() {}
};

class CanBus {
public:
    void attach(CanStation* station);
    void detach(CanStation* station);
    // Power-on: nothing on the wire, no fault, statistics cleared; stations stay attached.
    void reset();

    // One bit lasts cycles_per_bit periods of a clock of clock_hz.
    void set_bit_timing(uint32_t cycles_per_bit, uint64_t clock_hz);
    Picoseconds bits_to_time(uint64_t bits) const;
    uint64_t time_to_bits(Picoseconds span) const;
    // The shortest span of which time_to_bits() gives n bits (kForever when it does not fit).
    Picoseconds span_of_bits(uint64_t n) const;
    uint32_t cycles_per_bit() const { return cycles_per_bit_; }
    uint64_t clock_hz() const { return clock_hz_; }

    // A station's offer changed: a frame to send, or one withdrawn.
    void contend();
    // The station stops driving the bus at once (controller disabled): its frame on the wire is cut.
    void abandon(CanStation* station);

    // Faults that nodes drive.
    void inject(unsigned frames, CanError error); // destroy the next frames on the bus
    void hold_dominant(bool hold);                // stuck at dominant while held
    bool stuck() const { return dominant_holders_ > 0; }

    // State seen by the stations.
    // A frame is on the wire after its start of frame: up to that instant it can still be re-arbitrated.
    bool on_wire(Picoseconds t) const { return active_ && t > sof_ && t < end_; }
    const CanStation* transmitter_at(Picoseconds t) const { return on_wire(t) ? transmitter_ : nullptr; }
    // Whether the station's frame with this tag is on the wire at t.
    bool carries(const CanStation* station, uint32_t tag, Picoseconds t) const
    {
        return on_wire(t) && transmitter_ == station && tag_ == tag;
    }
    // Start of the recessive span that holds at t, or kForever while a frame or a stuck bus is dominant.
    Picoseconds recessive_since(Picoseconds t) const;
    // End of the frame (or error frame) on the wire at t.
    Picoseconds wire_end() const { return end_; }

    // Every frame attempt, as it ends: frame, transmitter, good or not.
    std::function<void(const CanFrame&, const CanStation*, bool good, Picoseconds sof, Picoseconds end)> monitor;

    // Statistics since reset.
    uint64_t good_frames() const { return good_frames_; }
    uint64_t error_frames() const { return error_frames_; }
    Picoseconds busy_time() const { return busy_time_; } // frames, error frames and intermissions

private:
    struct Attempt {
        CanStation* station;
        uint32_t tag;
        CanFrame frame;
    };
    void arbitrate();
    void end_of_frame();
    void cancel_frame();

    std::vector<CanStation*> stations_;
    void reduce_bit_timing();

    uint32_t cycles_per_bit_ = 4;
    uint64_t clock_hz_ = 100000000;
    // clock_hz / (cycles_per_bit * 1e12) reduced: bit_clocks_ / bit_span_.
    uint64_t bit_clocks_ = 1;
    uint64_t bit_span_ = 40000;

    // The frame chosen at the last arbitration (on the wire once now >= sof_).
    bool active_ = false;
    CanStation* transmitter_ = nullptr;
    uint32_t tag_ = 0;
    CanFrame frame_;
    bool good_ = false;
    CanError error_ = CanError::Ack;
    bool faulted_ = false;
    Picoseconds sof_ = 0;
    Picoseconds end_ = 0;
    EventId event_ = 0;
    bool delivering_ = false;

    // can_stuffed_bits() of the last frames arbitrated.
    unsigned stuffed_bits(const CanFrame& frame);
    struct Stuffed {
        CanFrame frame;
        unsigned bits = 0;
    };
    static constexpr unsigned kStuffedKept = 20;
    Stuffed stuffed_[kStuffedKept];
    unsigned stuffed_next_ = 0;

    Picoseconds free_at_ = 0;        // next start of frame possible
    Picoseconds recessive_from_ = 0; // start of the recessive span after the last frame
    unsigned faults_ = 0;
    CanError fault_error_ = CanError::Crc;
    unsigned dominant_holders_ = 0;

    uint64_t good_frames_ = 0;
    uint64_t error_frames_ = 0;
    Picoseconds busy_time_ = 0;
};

} // namespace sim
