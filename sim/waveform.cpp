#include "sim/waveform.h"

#include <algorithm>

namespace sim {

// Indices are into edges_; the kept edges are [head_, size).
size_t Waveform::after(Picoseconds t) const
{
    const size_t n = edges_.size();
    size_t i = hint_ < head_ ? head_ : (hint_ <= n ? hint_ : n);
    // A few steps from the last place, else a binary search.
    if (i == head_ || edges_[i - 1].time <= t) {
        for (int steps = 0; steps < 8; ++steps, ++i) {
            if (i == n || edges_[i].time > t) {
                return hint_ = i;
            }
        }
    }
    auto it = std::upper_bound(edges_.begin() + static_cast<std::ptrdiff_t>(head_), edges_.end(), t,
                               [](Picoseconds v, const Edge& e) { return v < e.time; });
    return hint_ = static_cast<size_t>(it - edges_.begin());
}

bool Waveform::level(Picoseconds t) const
{
    const size_t i = after(t);
    return i == head_ ? base_ : edges_[i - 1].level;
}

Picoseconds Waveform::next_edge(Picoseconds t, bool to) const
{
    // The first edge at or after t.
    size_t i = t == 0 ? head_ : after(t - 1);
    for (; i < edges_.size(); ++i) {
        if (edges_[i].level == to) {
            return edges_[i].time;
        }
    }
    return kForever;
}

void Waveform::set(Picoseconds t, bool level)
{
    if (head_ != edges_.size() && t < edges_.back().time) {
        cut_after(t);
    }
    if (head_ != edges_.size() && edges_.back().time == t) {
        edges_.pop_back();
    }
    if (final_level() != level) {
        edges_.push_back(Edge{t, level});
    }
}

void Waveform::cut_after(Picoseconds t)
{
    while (head_ != edges_.size() && edges_.back().time > t) {
        edges_.pop_back();
    }
}

void Waveform::drop_before(Picoseconds t)
{
    while (head_ != edges_.size() && edges_[head_].time < t) {
        base_ = edges_[head_].level;
        ++head_;
    }
    // Forgotten edges are given back now and then.
    if (head_ > 4096 && head_ * 2 > edges_.size()) {
        edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(head_));
        hint_ = hint_ > head_ ? hint_ - head_ : 0;
        head_ = 0;
    }
}

} // namespace sim
