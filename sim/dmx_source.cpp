/*
 * Turns queued items into pieces of line state and answers questions about levels, edges and whole
 * characters from them. Queueing only appends an item; the look-ups run generate_one() until tail_
 * has passed the time they need, so what lies before tail_ is in pieces_ and what comes later
 * still waits in queue_. Pieces stand in time order without overlap, and a gap between them is
 * mark; piece_at() relies on both. stop() cuts the pieces at their back, release() drops them from
 * their front.
 */
#include "sim/dmx_source.h"

#include <algorithm>
#include <cmath>

#include "sim/board.h"

namespace sim {

namespace {

Picoseconds bit_time_of(double baud)
{
    // 250000 baud gives 4000000 ps (4 us). Rates that do not divide evenly are rounded to the
    // picosecond: 115200 baud gives 8680556 ps.
    return static_cast<Picoseconds>(std::llround(1e12 / baud));
}

} // namespace

void DmxSource::reset()
{
    queue_.clear();
    pieces_.clear();
    hint_ = 0;
    released_ = 0;
    out_.clear();
    tail_ = 0;
    frames_started_ = 0;
}

void DmxSource::queue(Item item)
{
    const Picoseconds now = board().events.now();
    item.not_before = now;
    // Listeners may already have looked ahead to tail_, so the line can differ only from there on,
    // or from now when tail_ lies behind. Items queued earlier may still go first, which makes
    // this the earliest possible time, not the item's start.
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
    // A copy of the caller's bytes, shared by the item, its piece and any SerialRun taken from it.
    i.bytes = std::make_shared<const std::vector<uint8_t>>(data);
    i.format = format;
    i.error_at = -1;
    queue(std::move(i));
}

void DmxSource::framing_error(uint8_t value, const ByteFormat& format)
{
    Item i{};
    i.kind = Kind::Bytes;
    i.bytes = std::make_shared<const std::vector<uint8_t>>(1, value);
    i.format = format;
    i.error_at = 0;
    queue(std::move(i));
}

void DmxSource::noise(Picoseconds d, uint32_t seed, Picoseconds shortest, Picoseconds longest)
{
    Item i{};
    i.kind = Kind::Noise;
    i.duration = d;
    // Xorshift never leaves a state of 0, so a zero seed would give only shortest pulses.
    i.seed = seed == 0 ? 1 : seed;
    // A shortest pulse of 0 could leave the time standing still in the loop of generate_one().
    // With longest one below shortest, the span there would be 0 and the modulo would divide by
    // it.
    i.shortest = shortest == 0 ? 1 : shortest;
    i.longest = longest < i.shortest ? i.shortest : longest;
    queue(std::move(i));
}

void DmxSource::frame(const Frame& f, uint64_t count)
{
    // Generating a count of 0 would decrement it to ~0, which is kEndless, and the stream would
    // never stop.
    if (count == 0) {
        return;
    }
    Item i{};
    i.kind = Kind::Frames;
    i.frame = f;
    // The start code is byte 0, so slot n has index n, the numbering that framing_error_at uses.
    std::vector<uint8_t> bytes(1, f.start_code);
    bytes.insert(bytes.end(), f.slots.begin(), f.slots.end());
    i.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    i.count = count;
    queue(std::move(i));
}

void DmxSource::stop()
{
    const Picoseconds now = board().events.now();
    queue_.clear();
    // What is not yet on the line is cut: from now on the line is at mark.
    while (!pieces_.empty() && pieces_.back().start >= now) {
        pieces_.pop_back();
    }
    // The piece now on the line keeps its start and is only shortened. With pieces [0, 100) and
    // [100, 200) and a stop at 60, the second is dropped above and the first ends at 60.
    if (!pieces_.empty() && pieces_.back().end > now) {
        pieces_.back().end = now;
    }
    hint_ = 0;
    // tail_ may have been generated far ahead; set back to now, it lets the next item start at
    // once.
    tail_ = now;
    if (changed_) {
        changed_(now);
    }
}

bool DmxSource::idle()
{
    // Pieces generated ahead of time have left the queue but are still to be sent, so tail_ must
    // have been reached as well.
    return queue_.empty() && tail_ <= board().events.now();
}

Picoseconds DmxSource::done_at()
{
    // An endless stream anywhere in the queue has to be found first, as the loop below would never
    // empty the queue.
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
    // Items are generated whole, or a frame at a time, so tail_ may end up well past t.
    while (tail_ < t && generate_one()) {
    }
}

// ---------------------------------------------------------------------------
// Pieces.

void DmxSource::add(Piece piece)
{
    // Pieces without length (a zero duration, an empty byte list) are left out, so each stored
    // piece has start < end.
    if (piece.end > piece.start) {
        pieces_.push_back(std::move(piece));
    }
}

void DmxSource::add_level(Picoseconds duration, bool level)
{
    Piece p{};
    p.kind = Piece::Level;
    p.level = level;
    p.start = tail_;
    p.end = tail_ + duration;
    tail_ = p.end;
    if (!level) {
        add(std::move(p)); // mark is what the line carries outside every piece
    }
}

void DmxSource::add_characters(const std::shared_ptr<const std::vector<uint8_t>>& data, size_t first, size_t count,
                               const ByteFormat& f, int error_at)
{
    const Picoseconds bit = bit_time_of(f.baud);
    const unsigned stops = f.stop_bits == 0 ? 1 : f.stop_bits;
    Piece p{};
    p.kind = Piece::Characters;
    p.start = tail_;
    p.bit = bit;
    // Any negative value means no parity; otherwise only the lowest bit counts, so 2 is even.
    p.parity = static_cast<int8_t>(f.parity < 0 ? -1 : f.parity & 1);
    // At 250000 baud without parity, with two stop bits and no gap, a character takes 11 bits of 4
    // us, so 44 us.
    p.period = bit * (1 + 8 + (p.parity >= 0 ? 1 : 0) + stops) + f.gap;
    p.error_at = error_at;
    p.data = data;
    p.first = first;
    p.count = count;
    p.end = tail_ + p.period * count;
    tail_ = p.end;
    add(std::move(p));
}

bool DmxSource::generate_one()
{
    if (queue_.empty()) {
        return false;
    }
    Item& item = queue_.front();
    // The line had run dry before this item was queued. The time skipped needs no piece, since it
    // is mark.
    if (tail_ < item.not_before) {
        tail_ = item.not_before;
    }
    bool done = true;
    switch (item.kind) {
    case Kind::Mark:
        add_level(item.duration, true);
        break;
    case Kind::Space:
        add_level(item.duration, false);
        break;
    case Kind::Bytes:
        add_characters(item.bytes, 0, item.bytes->size(), item.format, item.error_at);
        break;
    case Kind::Noise: {
        // xorshift32: the same seed gives the same pulses.
        uint32_t x = item.seed;
        const Picoseconds end = tail_ + item.duration;
        // Pulse lengths run from shortest to longest, both included. The first pulse is low, and
        // the last one is cut at the end of the piece.
        const Picoseconds span = item.longest - item.shortest + 1;
        auto edges = std::make_shared<std::vector<Edge>>();
        bool level = false;
        Picoseconds t = tail_;
        while (t < end) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            edges->push_back(Edge{t, level});
            t += item.shortest + x % span;
            level = !level;
        }
        Piece p{};
        p.kind = Piece::Edges;
        p.start = tail_;
        p.end = end;
        p.edges = std::move(edges);
        tail_ = end;
        add(std::move(p));
        break;
    }
    case Kind::Frames: {
        const Frame& f = item.frame;
        // Counts a frame when it is generated, which can be before its break is on the line.
        ++frames_started_;
        add_level(f.break_time, false);
        add_level(f.mark_after_break, true);
        add_characters(item.bytes, 0, item.bytes->size(), f.format, f.framing_error_at);
        add_level(f.mark_before_break, true);
        // Each call makes one frame and leaves the item at the front until its count is used up.
        // The count of an endless stream is never lowered.
        done = item.count != kEndless && --item.count == 0;
        break;
    }
    }
    if (done) {
        queue_.pop_front();
    }
    return true;
}

size_t DmxSource::piece_at(Picoseconds t)
{
    // Look-ups mostly move forward a little from the last one.
    size_t i = hint_ < pieces_.size() ? hint_ : pieces_.size();
    // Step back while the piece before still reaches past t, then forward over those that have
    // ended. The result is the first piece with end > t, which may start after t: with [0, 10) and
    // [20, 30), 15 gives index 1 and 30 gives 2, meaning none.
    while (i > 0 && pieces_[i - 1].end > t) {
        --i;
    }
    while (i < pieces_.size() && pieces_[i].end <= t) {
        ++i;
    }
    return hint_ = i;
}

bool DmxSource::level_in(const Piece& p, Picoseconds t) const
{
    if (t < p.start || t >= p.end) {
        return true;
    }
    switch (p.kind) {
    case Piece::Level:
        return p.level;
    case Piece::Characters: {
        const Picoseconds rel = t - p.start;
        const size_t k = static_cast<size_t>(rel / p.period);
        // Bit cell within character k: 0 is the start bit, 1 to 8 the data bits from the lowest
        // up. With 4 us bits and a 44 us period, 50 us into the piece is k = 1, b = 1: the lowest
        // bit of the second byte.
        const Picoseconds b = (rel - k * p.period) / p.bit;
        const unsigned value = (*p.data)[p.first + k];
        if (b == 0) {
            return false; // start bit
        }
        if (b <= 8) {
            return ((value >> (b - 1)) & 1u) != 0;
        }
        const Picoseconds stop = 9 + (p.parity >= 0 ? 1 : 0);
        if (b < stop) {
            // Even parity (0) sends 1 for the value 0x01 and 0 for 0x03; odd parity sends the
            // opposite.
            return ((__builtin_popcount(value) + p.parity) & 1) != 0;
        }
        // Stop bits and gap are high, except for the first stop bit of the character at error_at.
        return b != stop || static_cast<int>(p.first + k) != p.error_at;
    }
    case Piece::Edges: {
        const std::vector<Edge>& e = *p.edges;
        auto it = std::upper_bound(e.begin(), e.end(), t, [](Picoseconds v, const Edge& x) { return v < x.time; });
        return it == e.begin() ? true : (it - 1)->level;
    }
    }
    return true;
}

bool DmxSource::level(Picoseconds t)
{
    // t + 1, because tail_ is exclusive: the level at t is settled only once tail_ is past t.
    generate(t + 1);
    const size_t i = piece_at(t);
    return i == pieces_.size() ? true : level_in(pieces_[i], t);
}

// A boundary is only a place where the level may change; callers compare levels there. Past the
// last piece it generates more and looks again, until the queue is empty.
Picoseconds DmxSource::next_boundary(Picoseconds t)
{
    for (;;) {
        const size_t i = piece_at(t);
        if (i < pieces_.size()) {
            const Piece& p = pieces_[i];
            if (t < p.start) {
                return p.start;
            }
            switch (p.kind) {
            case Piece::Level:
                return p.end;
            case Piece::Characters: {
                // Bit cells: start, data, parity, first stop bit, then the rest of the character.
                const Picoseconds rel = t - p.start;
                const Picoseconds k = rel / p.period;
                const Picoseconds b = (rel - k * p.period) / p.bit + 1;
                const Picoseconds cells = 10 + (p.parity >= 0 ? 1 : 0);
                // With 4 us bits and a 44 us period, 2 us leads to 4 us, 38 us to 40 us (the end
                // of the first stop bit) and 41 us to 44 us, the next start bit.
                const Picoseconds next = b <= cells && b * p.bit < p.period ? p.start + k * p.period + b * p.bit
                                                                            : p.start + (k + 1) * p.period;
                return next < p.end ? next : p.end;
            }
            case Piece::Edges: {
                const std::vector<Edge>& e = *p.edges;
                auto it =
                    std::upper_bound(e.begin(), e.end(), t, [](Picoseconds v, const Edge& x) { return v < x.time; });
                return it == e.end() || it->time >= p.end ? p.end : it->time;
            }
            }
        }
        if (!generate_one()) {
            return kForever;
        }
    }
}

// An edge exactly at t counts, which is why the level at t - 1 is needed. Before time 0 the line
// is taken to be at mark.
Picoseconds DmxSource::next_edge(Picoseconds t, bool to)
{
    // An edge to `to` at x: the level is `to` from x on and was not just before.
    bool before = t == 0 ? true : level(t - 1);
    Picoseconds x = t;
    for (;;) {
        const bool now = level(x);
        if (now == to && before != to) {
            return x;
        }
        before = now;
        x = next_boundary(x);
        if (x == kForever) {
            return kForever;
        }
    }
}

bool DmxSource::run_at(Picoseconds t, SerialRun* run)
{
    generate(t + 1);
    const size_t i = piece_at(t);
    if (i == pieces_.size() || pieces_[i].kind != Piece::Characters || t < pieces_[i].start) {
        return false;
    }
    const Piece& p = pieces_[i];
    const Picoseconds rel = t - p.start;
    // Only the exact start of a character qualifies; from anywhere inside one the receiver has to
    // read levels.
    if (rel % p.period != 0) {
        return false;
    }
    size_t k = static_cast<size_t>(rel / p.period);
    // Whole characters up to the one with the low stop bit, or up to a cut.
    size_t last = p.count;
    // With five characters and the error at index 2, a run from 0 has two characters, a run at 2
    // is refused and one from 3 has two again.
    if (p.error_at >= 0 && static_cast<size_t>(p.error_at) >= p.first + k &&
        static_cast<size_t>(p.error_at) < p.first + last) {
        last = static_cast<size_t>(p.error_at) - p.first;
    }
    // A character counts as whole once its first stop bit fits. With 4 us bits, a 44 us period and
    // a cut at 100 us, (100 - 40) / 44 + 1 gives two characters; the third would need 128 us.
    const Picoseconds length = p.bit * (10 + (p.parity >= 0 ? 1 : 0));
    const Picoseconds room = p.end - p.start;
    if (room < length) {
        return false;
    }
    last = std::min<size_t>(last, static_cast<size_t>((room - length) / p.period) + 1);
    if (k >= last) {
        return false;
    }
    run->start = t;
    run->bit = p.bit;
    run->period = p.period;
    run->parity = p.parity;
    run->data = p.data->data() + p.first + k;
    run->count = last - k;
    // Keeps the bytes behind run->data alive even after release() or stop() has dropped the piece.
    run->keep = p.data;
    return true;
}

void DmxSource::release(Picoseconds t)
{
    released_ = std::max(released_, t);
    // Pieces that end before t are not looked at again (t - 1 may be).
    size_t n = 0;
    // A piece that ends exactly at released_ stays: after release(100), next_edge(100) still reads
    // the level at 99.
    while (n < pieces_.size() && pieces_[n].end < released_) {
        ++n;
    }
    if (n != 0) {
        pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(n));
        // Indexes have moved down by n, and the hint with them.
        hint_ = hint_ > n ? hint_ - n : 0;
    }
}

void DmxSource::edges_between(Picoseconds from, Picoseconds to, std::vector<Edge>* edges)
{
    generate(to);
    if (from >= to) {
        return;
    }
    bool before = from == 0 ? true : level(from - 1);
    for (Picoseconds x = from; x < to; x = next_boundary(x)) {
        const bool now = level(x);
        if (now != before) {
            edges->push_back(Edge{x, now});
        }
        before = now;
        // Going on would make next_boundary() generate items beyond the range asked for.
        if (pieces_.empty() || x >= pieces_.back().end) {
            break; // mark from here on
        }
    }
}

// Rebuilt from the pieces on each call, so edges read through an earlier reference change with it.
// The range ends at tail_ + 1 to include a return to mark exactly at tail_.
const Waveform& DmxSource::output()
{
    out_.clear();
    std::vector<Edge> edges;
    const Picoseconds from = pieces_.empty() ? tail_ : std::min(pieces_.front().start, released_);
    edges_between(from, tail_ + 1, &edges);
    for (const Edge& e : edges) {
        out_.set(e.time, e.level);
    }
    return out_;
}

} // namespace sim
