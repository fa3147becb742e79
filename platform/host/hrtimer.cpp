// The high-resolution timer framework. The board's driver record names the
// timestamp and the one-shot routine and the interval of one arming (1/64 s)
// in timestamp counts. The framework keeps the kernel's alarms in timestamp
// counts and arms the one-shot for the next tick or the next earlier alarm,
// never for more than one interval.
#include "kernel/hrtimer.h"

#include <map>

#include "kernel/interrupt.h"
#include "platform/host/registry.h"
#include "platform/host/scheduler.h"
#include "sim/board.h"

HighResTimerDriver TheHighResTimerDriver;

namespace platform {

namespace {

// One arming must stay below 2^17 timestamp counts.
constexpr uint64_t kMaxArming = (1u << 17) - 1;
constexpr uint64_t kMinArming = 2;

struct Timers {
    bool running = false;
    bool work_pending = false;
    bool tick_running = false;
    uint64_t interval = 0;      // counts per arming
    uint64_t rate = 0;          // counts per second
    uint64_t next_tick = 0;     // timestamp of the next tick
    uint64_t armed_until = 0;   // timestamp the one-shot is armed for
    uint64_t ticks = 0;
    uint32_t armings = 0;
    std::multimap<uint64_t, TaskRecord*> alarms; // by timestamp
};

Timers& timers()
{
    static Timers* t = new Timers();
    return *t;
}

uint64_t timestamp()
{
    uint64_t now = 0;
    TheHighResTimerDriver.GetTimestamp(&now);
    return now;
}

void arm(uint64_t now)
{
    Timers& t = timers();
    uint64_t until = t.next_tick;
    if (!t.alarms.empty() && t.alarms.begin()->first < until) {
        until = t.alarms.begin()->first;
    }
    uint64_t counts = until > now ? until - now : kMinArming;
    if (counts > t.interval) {
        counts = t.interval;
    }
    if (counts > kMaxArming) {
        counts = kMaxArming;
    }
    if (counts < kMinArming) {
        counts = kMinArming;
    }
    t.armed_until = now + counts;
    ++t.armings;
    TheHighResTimerDriver.StartOneShot(static_cast<Value>(counts));
}

void wake_due(uint64_t now)
{
    Timers& t = timers();
    while (!t.alarms.empty() && t.alarms.begin()->first <= now) {
        TaskRecord* task = t.alarms.begin()->second;
        t.alarms.erase(t.alarms.begin());
        make_ready(task);
    }
}

} // namespace

void run_timer_work()
{
    Timers& t = timers();
    if (!t.work_pending) {
        return;
    }
    t.work_pending = false;
    const uint64_t now = timestamp();
    while (now >= t.next_tick) {
        if (t.tick_running) {
            ++t.ticks;
        }
        t.next_tick += t.interval;
    }
    wake_due(now);
    arm(now);
}

bool timer_work_pending() { return timers().work_pending; }

void sleep_current(uint64_t microseconds)
{
    Timers& t = timers();
    TaskRecord* self = current_task();
    if (self == nullptr) {
        sim::board().events.advance_to(sim::board().events.now() + sim::us(microseconds));
        return;
    }
    self->state = TaskState::Blocked;
    if (t.running) {
        const bool masked = sim::board().cpu.irq_masked();
        sim::board().cpu.set_irq_masked(true);
        const uint64_t now = timestamp();
        const uint64_t deadline = now + (microseconds * t.rate + 999999) / 1000000;
        t.alarms.emplace(deadline, self);
        if (deadline < t.armed_until) {
            arm(now);
        }
        sim::board().cpu.set_irq_masked(masked);
    } else {
        // No timer hardware started yet: the alarm is kept by virtual time alone.
        sim::board().events.after(sim::us(microseconds), [self] { make_ready(self); });
    }
    block_current();
}

void start_standard_tick()
{
    timers().tick_running = true;
    register_clock("StandardTick");
}

uint64_t tick_count() { return timers().ticks; }
uint64_t timestamp_rate() { return timers().rate; }
uint32_t timer_armings() { return timers().armings; }

void reset_timers()
{
    Timers& t = timers();
    t = Timers();
    TheHighResTimerDriver = HighResTimerDriver();
}

} // namespace platform

using namespace platform;

extern "C" {

Error HighResTimerInitialize(void)
{
    Timers& t = timers();
    const HighResTimerDriver& d = TheHighResTimerDriver;
    if (d.GetTimestamp == nullptr || d.StartOneShot == nullptr || d.countsPerInterval == 0 ||
        (d.intervalSeconds == 0 && d.intervalFraction == 0)) {
        return IllegalObject;
    }
    t.interval = d.countsPerInterval;
    // Counts per second = counts per interval / interval length.
    const uint64_t interval_fraction = (static_cast<uint64_t>(d.intervalSeconds) << 32) + d.intervalFraction;
    t.rate = (static_cast<uint64_t>(d.countsPerInterval) << 32) / interval_fraction;
    register_clock("HighResTimer");
    t.running = true;
    const uint64_t now = timestamp();
    t.next_tick = now + t.interval;
    arm(now);
    return Success;
}

void INTERRUPT_HighResTimerInterrupt(void) { timers().work_pending = true; }

} // extern "C"
