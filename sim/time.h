// Virtual time of the simulated board: a deterministic event queue.
// Time is counted in picoseconds from power-on; events at the same time fire in
// the order they were scheduled. Nothing here reads the wall clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace sim {

using Picoseconds = uint64_t;

constexpr Picoseconds ns(uint64_t n) { return n * 1000ull; }
constexpr Picoseconds us(uint64_t n) { return n * 1000000ull; }
constexpr Picoseconds ms(uint64_t n) { return n * 1000000000ull; }
constexpr Picoseconds seconds(uint64_t n) { return n * 1000000000000ull; }
constexpr Picoseconds kForever = ~0ull;

using EventId = uint64_t;

class EventQueue {
public:
    Picoseconds now() const { return now_; }

    // Schedules fn at absolute time at (never earlier than now).
    EventId at(Picoseconds at, std::function<void()> fn);
    EventId after(Picoseconds delay, std::function<void()> fn) { return at(now_ + delay, std::move(fn)); }
    void cancel(EventId id);
    bool pending(EventId id) const;

    // Time of the earliest event, or kForever.
    Picoseconds next_time() const;
    bool empty() const { return events_.empty(); }

    // Moves time forward to t, firing every event due up to and including t.
    void advance_to(Picoseconds t);
    // Fires the earliest event (time jumps to it); false when there is none.
    bool fire_next();

    void reset();

private:
    struct Key {
        Picoseconds time;
        EventId id;
        bool operator<(const Key& o) const { return time != o.time ? time < o.time : id < o.id; }
    };
    std::map<Key, std::function<void()>> events_;
    std::map<EventId, Picoseconds> index_;
    Picoseconds now_ = 0;
    EventId next_id_ = 1;
};

} // namespace sim
