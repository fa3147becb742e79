/*
 * Turns reset and shutdown requests into one delayed halt of the board: a request composes a
 * reason, schedule() queues the effect, and the queued event publishes it and halts.
 */
#include "sim/power_control.h"

#include "chip/at91sam9263_pmc.h"
#include "sim/board.h"
#include "sim/halt.h"

namespace sim {

namespace {
// At 32,768 Hz this is 30,517,578 ps, with the fraction dropped.
constexpr Picoseconds kSlowClockPeriod = seconds(1) / at91::kSlowClockHz;
} // namespace

void PowerControl::reset()
{
    pending_ = Effect::None;
    effect_ = Effect::None;
    reason_.clear();
    time_ = 0;
}

void PowerControl::schedule(Effect effect, const std::string& reason)
{
    // Holds after the halt too, so the recorded effect and reason stand until reset().
    if (pending_ != Effect::None || effect_ != Effect::None) {
        return;
    }
    pending_ = effect;
    reason_ = reason;
    EventQueue& q = board().events;
    q.after(kSlowClockPeriod, [this, &q] {
        // Set before halt(), so that whoever handles the halt finds effect() and time() already
        // filled in.
        effect_ = pending_;
        pending_ = Effect::None;
        time_ = q.now();
        halt(reason_);
    });
}

void PowerControl::reset_requested(const ResetRequest& r)
{
    if (!r.processor) {
        return;
    }
    std::string what = r.peripherals && r.external ? "full reset (processor, peripherals and NRST)"
                       : r.peripherals             ? "processor and peripheral reset"
                       : r.external                ? "processor reset with NRST"
                                                   : "processor reset";
    what += r.source == ResetRequest::Source::Watchdog ? " by the watchdog" : " by software";
    schedule(Effect::Reset, "reset: " + what);
}

void PowerControl::shutdown_requested()
{
    schedule(Effect::Shutdown, "shutdown: SHDN asserted, the board is off");
}

} // namespace sim
