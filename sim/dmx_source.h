// A DMX512 sender on an RS-485 line, as a lighting desk or a test instrument
// drives it: breaks and marks of any length, bytes at any baud rate with any
// stop bits and gap between them, a byte with a framing error (a low stop
// bit), noise (random pulses), and frames of any length and start code, once or
// repeated without end. What is queued is sent one item after the other; an
// item queued while the source is idle starts at once.
//
// The source turns its queue into what it puts on the line only as far as the
// line's listeners look ahead, and keeps it as the sender made it: spans of
// mark or space, runs of characters at one bit time and format, and free
// edges (noise). A frame is a handful of such pieces, not an edge per bit; an
// endless stream of frames costs memory for a frame or two. A receiver whose
// bit rate and format fit a run can take its characters whole (run_at());
// anything else reads levels and edges, which are derived from the pieces.
// It tells the line (the `changed` callback) from which time on the level may
// differ from what could have been seen before.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sim/serial_pins.h"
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
    // Characters sent whole from t on (see SerialInput::run_at).
    bool run_at(Picoseconds t, SerialRun* run);
    // Times before t will not be asked for again.
    void release(Picoseconds t);
    // The edges in [from, to), in time order (for recording).
    void edges_between(Picoseconds from, Picoseconds to, std::vector<Edge>* edges);
    // The output kept from the earliest time still asked for to where it is
    // generated, as edges; generate(t) extends it to t.
    const Waveform& output();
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
        std::shared_ptr<const std::vector<uint8_t>> bytes; // Bytes: data; Frames: start code and slots
        uint64_t count;
        uint32_t seed;
        Picoseconds shortest, longest;
        Picoseconds not_before;
    };

    // What the line carries, piece by piece; outside every piece it is at mark.
    struct Piece {
        enum Kind : uint8_t { Level, Characters, Edges } kind;
        bool level;             // Level: mark or space
        Picoseconds start, end; // [start, end)
        // Characters: start bit, 8 data bits, parity bit when parity >= 0,
        // stop bits, gap; character k starts at start + k * period.
        Picoseconds bit, period;
        int8_t parity;
        int error_at; // the character with a low first stop bit, or -1
        std::shared_ptr<const std::vector<uint8_t>> data;
        size_t first, count;
        // Edges: the first edge is at start.
        std::shared_ptr<const std::vector<Edge>> edges;
    };

    void queue(Item item);
    // Turns the next item (or the next frame of a stream) into pieces.
    bool generate_one();
    void add(Piece piece);
    void add_level(Picoseconds duration, bool level);
    void add_characters(const std::shared_ptr<const std::vector<uint8_t>>& data, size_t first, size_t count,
                        const ByteFormat& f, int error_at);
    // The piece holding t, or the first one after it (pieces_.size() when none).
    size_t piece_at(Picoseconds t);
    bool level_in(const Piece& p, Picoseconds t) const;
    // The first time after t at which the level may change; kForever when
    // nothing is generated after t.
    Picoseconds next_boundary(Picoseconds t);

    std::function<void(Picoseconds)> changed_;
    std::deque<Item> queue_;
    std::deque<Piece> pieces_;
    size_t hint_ = 0;
    Picoseconds released_ = 0;
    Waveform out_{true};   // output() only
    Picoseconds tail_ = 0; // the output is generated up to here
    uint64_t frames_started_ = 0;
};

} // namespace sim
