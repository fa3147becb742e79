#include "sim/time.h"

namespace sim {

EventId EventQueue::at(Picoseconds at, std::function<void()> fn)
{
    if (at < now_) {
        at = now_;
    }
    const EventId id = next_id_++;
    events_.emplace(Key{at, id}, std::move(fn));
    index_.emplace(id, at);
    return id;
}

void EventQueue::cancel(EventId id)
{
    auto it = index_.find(id);
    if (it == index_.end()) {
        return;
    }
    events_.erase(Key{it->second, id});
    index_.erase(it);
}

bool EventQueue::pending(EventId id) const { return index_.count(id) != 0; }

Picoseconds EventQueue::next_time() const { return events_.empty() ? kForever : events_.begin()->first.time; }

bool EventQueue::fire_next()
{
    if (events_.empty()) {
        return false;
    }
    auto it = events_.begin();
    const Key key = it->first;
    std::function<void()> fn = std::move(it->second);
    events_.erase(it);
    index_.erase(key.id);
    if (key.time > now_) {
        now_ = key.time;
    }
    fn();
    return true;
}

void EventQueue::advance_to(Picoseconds t)
{
    while (!events_.empty() && events_.begin()->first.time <= t) {
        fire_next();
    }
    if (t > now_) {
        now_ = t;
    }
}

void EventQueue::reset()
{
    events_.clear();
    index_.clear();
    now_ = 0;
    // Identifiers keep counting: a model that cancels an event of the previous
    // run must never hit a new one.
}

} // namespace sim
