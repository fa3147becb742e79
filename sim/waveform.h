// A digital signal in virtual time, kept as its list of edges: the level before
// the first edge is the idle level, and each edge sets the level from its time
// on. Edges are appended in time order; the parts of the board that look at a
// line (a serial receiver, a capture, the waveform recorder) ask for levels and
// edges instead of being told of every bit.
#pragma once

#include <cstddef>
#include <vector>

#include "sim/time.h"

namespace sim {

struct Edge {
    Picoseconds time;
    bool level;
};

class Waveform {
public:
    explicit Waveform(bool idle = true) : idle_(idle), base_(idle) {}

    // Level at time t (an edge at t already counts).
    bool level(Picoseconds t) const;
    // The level after the last edge.
    bool final_level() const { return head_ == edges_.size() ? base_ : edges_.back().level; }
    // Time of the last edge (0 when there is none).
    Picoseconds last_edge() const { return head_ == edges_.size() ? 0 : edges_.back().time; }
    // Time of the first edge at or after t that changes the level to `to`, or kForever.
    Picoseconds next_edge(Picoseconds t, bool to) const;

    // Sets the level from time t on. t must not be earlier than the last edge; an
    // edge that does not change the level is not kept.
    void set(Picoseconds t, bool level);
    // Forgets every edge after t, so that the signal keeps its level at t from then on.
    void cut_after(Picoseconds t);
    // Forgets the edges before t (the level at t is kept).
    void drop_before(Picoseconds t);
    void clear() { edges_.clear(), head_ = 0, base_ = idle_, hint_ = 0; }

    // The kept edges, in time order.
    struct Edges {
        const Edge* first;
        const Edge* last;
        const Edge* begin() const { return first; }
        const Edge* end() const { return last; }
        size_t size() const { return static_cast<size_t>(last - first); }
        bool empty() const { return first == last; }
    };
    Edges edges() const { return Edges{edges_.data() + head_, edges_.data() + edges_.size()}; }
    // Level before the first kept edge.
    bool base_level() const { return base_; }

private:
    // Index of the first edge later than t.
    size_t after(Picoseconds t) const;

    bool idle_;
    bool base_;
    // Edges from head_ on are kept; the ones before it are forgotten.
    std::vector<Edge> edges_;
    size_t head_ = 0;
    // Where the last look-up ended: look-ups mostly move forward a little.
    mutable size_t hint_ = 0;
};

} // namespace sim
