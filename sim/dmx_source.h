// A DMX512 sender on an RS-485 line, as a lighting desk or a test instrument
// drives it: breaks and marks of any length, bytes at any baud rate with any
// stop bits and gap between them, a byte with a framing error (a low stop
// bit), noise (random pulses), and frames of any length and start code, once or
// repeated without end. What is queued is sent one item after the other; an
// item queued while the source is idle starts at once.
//
// The source turns its queue into edges only as far as the line's listeners
// look ahead, so an endless stream of frames costs memory for a frame or two.
// It tells the line (the `changed` callback) from which time on the level may
// differ from what could have been seen before.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/time.h"
#include "sim/waveform.h"

namespace sim {

// How the source sends bytes.
struct DmxByteFormat {
    double baud = 250000; // bits per second
    unsigned stop_bits = 2;
    Picoseconds gap = 0; // mark after the stop bits of each byte
    int parity = -1;     // -1 none, 0 even, 1 odd
};

// One DMX512 frame as the source sends it.
struct DmxFrame {
    uint8_t start_code = 0;
    std::vector<uint8_t> slots;
    Picoseconds break_time = us(176);
    Picoseconds mark_after_break = us(12);
    Picoseconds mark_before_break = 0; // mark after the last slot
    DmxByteFormat format;
    int framing_error_at = -1; // byte sent with a low stop bit (0 = the start code)
};

class DmxSource {
public:
    static constexpr uint64_t kEndless = ~0ull;

    using ByteFormat = DmxByteFormat;
    using Frame = DmxFrame;

    explicit DmxSource(std::function<void(Picoseconds from)> changed) : changed_(std::move(changed)) {}

    // The line is at mark (high) for d, or at space (low: a break) for d.
    void mark(Picoseconds d);
    void space(Picoseconds d);
    void bytes(const std::vector<uint8_t>& data, const ByteFormat& format = ByteFormat());
    // One byte whose first stop bit is low.
    void framing_error(uint8_t value, const ByteFormat& format = ByteFormat());
    // Random pulses between shortest and longest for d, then mark.
    void noise(Picoseconds d, uint32_t seed = 1, Picoseconds shortest = ns(500), Picoseconds longest = us(30));
    // Break, mark after break, start code, slots, mark before break; count times.
    void frame(const Frame& f, uint64_t count = 1);
    // Drops whatever is not yet on the line: from now on the line is at mark.
    void stop();

    // Nothing queued and nothing left to send after now.
    bool idle();
    // When everything queued is sent (kForever for an endless stream).
    Picoseconds done_at();
    uint64_t frames_started() const { return frames_started_; }

    // The line's view of the source.
    bool level(Picoseconds t);
    Picoseconds next_edge(Picoseconds t, bool to);
    // Times before t will not be asked for again.
    void release(Picoseconds t) { out_.drop_before(t); }
    // The generated output (for recording); generate(t) extends it to t.
    const Waveform& output() const { return out_; }
    void generate(Picoseconds t);

    void reset();

private:
    enum class Kind { Mark, Space, Bytes, Noise, Frames };
    struct Item {
        Kind kind;
        Picoseconds duration;
        std::vector<uint8_t> data;
        ByteFormat format;
        int error_at;
        Frame frame;
        uint64_t count;
        uint32_t seed;
        Picoseconds shortest, longest;
        Picoseconds not_before;
    };

    void queue(Item item);
    // Turns the next item (or the next frame of a stream) into edges.
    bool generate_one();
    void emit_byte(uint8_t value, const ByteFormat& f, bool framing_error);
    void emit_frame(const Frame& f);

    std::function<void(Picoseconds)> changed_;
    std::deque<Item> queue_;
    Waveform out_{true};
    Picoseconds tail_ = 0; // the output is generated up to here
    uint64_t frames_started_ = 0;
};

} // namespace sim
