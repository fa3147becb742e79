#include "sim/waveform.h"

#include <algorithm>

namespace sim {

size_t Waveform::after(Picoseconds t) const
{
    auto it =
        std::upper_bound(edges_.begin(), edges_.end(), t, [](Picoseconds v, const Edge& e) { return v < e.time; });
    return static_cast<size_t>(it - edges_.begin());
}

bool Waveform::level(Picoseconds t) const
{
    const size_t i = after(t);
    return i == 0 ? base_ : edges_[i - 1].level;
}

Picoseconds Waveform::next_edge(Picoseconds t, bool to) const
{
    // The first edge at or after t.
    size_t i = t == 0 ? 0 : after(t - 1);
    for (; i < edges_.size(); ++i) {
        if (edges_[i].level == to) {
            return edges_[i].time;
        }
    }
    return kForever;
}

void Waveform::set(Picoseconds t, bool level)
{
    if (!edges_.empty() && t < edges_.back().time) {
        cut_after(t);
    }
    if (!edges_.empty() && edges_.back().time == t) {
        edges_.pop_back();
    }
    if (final_level() != level) {
        edges_.push_back(Edge{t, level});
    }
}

void Waveform::cut_after(Picoseconds t)
{
    while (!edges_.empty() && edges_.back().time > t) {
        edges_.pop_back();
    }
}

void Waveform::drop_before(Picoseconds t)
{
    while (!edges_.empty() && edges_.front().time < t) {
        base_ = edges_.front().level;
        edges_.pop_front();
    }
}

} // namespace sim
