// Virtual time of the simulated board: a deterministic event queue.
// Time is counted in picoseconds from power-on; events at the same time fire in
// the order they were scheduled. Nothing here reads the wall clock.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sim {

using Picoseconds = uint64_t;

constexpr Picoseconds ns(uint64_t n)
{
    return n * 1000ull;
}
constexpr Picoseconds us(uint64_t n)
{
    return n * 1000000ull;
}
constexpr Picoseconds ms(uint64_t n)
{
    return n * 1000000000ull;
}
constexpr Picoseconds seconds(uint64_t n)
{
    return n * 1000000000000ull;
}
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
    bool empty() const;

    // Moves time forward to t, firing every event due up to and including t.
    void advance_to(Picoseconds t)
    {
        // Most steps (a bus access, a busy-wait) reach no event.
        if (heap_.empty() || (heap_.front().time > t && live(heap_.front()))) {
            if (t > now_) {
                now_ = t;
            }
            return;
        }
        fire_due(t);
    }
    // Fires the earliest event (time jumps to it); false when there is none.
    bool fire_next();

    void reset();

private:
    // An identifier is the number of the scheduling (which orders events of
    // the same time) above the index of the slot holding the event.
    static constexpr unsigned kSlotBits = 20;
    static constexpr EventId kSlotMask = (EventId{1} << kSlotBits) - 1;
    struct Slot {
        EventId id = 0; // 0: free
        std::function<void()> fn;
    };
    struct Entry {
        Picoseconds time;
        EventId id;
    };
    // Heap order: the earliest time first, then the earliest scheduled.
    static bool later(const Entry& a, const Entry& b) { return a.time != b.time ? a.time > b.time : a.id > b.id; }
    bool live(const Entry& e) const { return slots_[e.id & kSlotMask].id == e.id; }
    void fire_due(Picoseconds t);
    // Drops cancelled entries from the top of the heap.
    void drop_cancelled() const;

    // Entries of cancelled events stay in the heap until they come to the top
    // or outnumber the live ones.
    mutable std::vector<Entry> heap_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
    Picoseconds now_ = 0;
    EventId next_id_ = 1;
};

} // namespace sim
