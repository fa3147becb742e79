/*
 * Keeps scheduled callbacks in a heap of times and identifiers, with the functions themselves in a
 * table of slots. Cancelling frees the slot at once and leaves the heap entry behind; an entry is
 * live only while its slot still holds the same identifier. Firing takes the earliest live entry,
 * moves the time to it and runs the function.
 */
#include "sim/time.h"

#include <algorithm>

namespace sim {

EventId EventQueue::at(Picoseconds at, std::function<void()> fn)
{
    if (at < now_) {
        at = now_;
    }
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    // Scheduling number 5 in slot 3 gives (5 << 20) | 3. A slot used again gets another number, so
    // an old identifier no longer matches it.
    const EventId id = (next_id_++ << kSlotBits) | slot;
    slots_[slot].id = id;
    slots_[slot].fn = std::move(fn);
    ++live_;
    heap_.push_back(Entry{at, id});
    std::push_heap(heap_.begin(), heap_.end(), later);
    return id;
}

void EventQueue::cancel(EventId id)
{
    if (!pending(id)) {
        return;
    }
    Slot& s = slots_[id & kSlotMask];
    s.id = 0;
    s.fn = nullptr;
    free_.push_back(static_cast<uint32_t>(id & kSlotMask));
    --live_;
    // Cancelled entries are dropped as they reach the top; when they are most
    // of the heap, it is built again from the live ones.
    if (heap_.size() > 64 && heap_.size() > 4 * live_) {
        heap_.erase(std::remove_if(heap_.begin(), heap_.end(), [this](const Entry& e) { return !live(e); }),
                    heap_.end());
        std::make_heap(heap_.begin(), heap_.end(), later);
    }
}

bool EventQueue::pending(EventId id) const
{
    const EventId slot = id & kSlotMask;
    return id != 0 && slot < slots_.size() && slots_[slot].id == id;
}

void EventQueue::drop_cancelled() const
{
    while (!heap_.empty() && !live(heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
}

bool EventQueue::empty() const
{
    return live_ == 0;
}

Picoseconds EventQueue::next_time() const
{
    drop_cancelled();
    return heap_.empty() ? kForever : heap_.front().time;
}

bool EventQueue::fire_next()
{
    drop_cancelled();
    if (heap_.empty()) {
        return false;
    }
    const Entry e = heap_.front();
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    Slot& s = slots_[e.id & kSlotMask];
    // The function is moved out and the slot freed before the call, because the function may
    // schedule events itself, which can take this slot or move the table under s.
    std::function<void()> fn = std::move(s.fn);
    s.id = 0;
    s.fn = nullptr;
    free_.push_back(static_cast<uint32_t>(e.id & kSlotMask));
    --live_;
    if (e.time > now_) {
        now_ = e.time;
    }
    fn();
    return true;
}

void EventQueue::fire_due(Picoseconds t)
{
    // The next time is asked for again after each event, so events that a callback schedules up to
    // t fire too.
    while (next_time() <= t) {
        fire_next();
    }
    if (t > now_) {
        now_ = t;
    }
}

void EventQueue::reset()
{
    heap_.clear();
    slots_.clear();
    free_.clear();
    live_ = 0;
    now_ = 0;
    // Identifiers keep counting: a model that cancels an event of the previous
    // run must never hit a new one.
}

} // namespace sim
