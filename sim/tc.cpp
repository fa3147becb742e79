/*
 * Models three timer channels whose counters are worked out on demand. An access to a channel's
 * registers first calls sync(), which turns the virtual time since the channel's epoch into clock
 * periods and lets advance() carry the counter and status bits through them. A new clock, mode or
 * trigger starts a new epoch, so that one epoch is counted at one rate. After a change, schedule()
 * runs advance() on a copy to find when a status bit awaited by an enabled interrupt will come,
 * and queues one event for it; update() merges the channels into the shared interrupt source.
 */
#include "sim/tc.h"

#include <algorithm>
#include <cstdio>

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_pmc.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "sim/ticks.h"

namespace sim {

using namespace at91;

namespace {
constexpr uint32_t kStatusFlags = 0xFF; // cleared by reading TC_SR
constexpr uint32_t kInterrupts = 0xFF;
constexpr uint64_t kNone = ~0ull;
constexpr uint32_t kTop = TC_COUNTER_MASK;
} // namespace

Tc::Tc() : Model("TC")
{
    reset();
}

void Tc::reset()
{
    for (Channel& c : ch_) {
        c = Channel{};
    }
    bmr_ = 0;
}

// The selected counter clock: TIMER_CLOCK1-4 from MCK, TIMER_CLOCK5 the slow
// clock; XC0-XC2 carry no clock on this board.
void Tc::restart_epoch(Channel& c)
{
    static const uint32_t kMckDividers[] = {2, 8, 32, 128};
    const uint32_t clks = c.cmr & TC_TCCLKS_MASK;
    // The caller must sync() first: periods not yet counted under the old clock are dropped here.
    // The counter value itself stays, and the count goes on from it at the new rate.
    c.epoch = board().events.now();
    c.counted = 0;
    if (clks <= TC_CLKS_TIMER_CLOCK4) {
        c.hz = board().pmc.master_clock_hz();
        c.divider = kMckDividers[clks];
    } else if (clks == TC_CLKS_TIMER_CLOCK5) {
        c.hz = kSlowClockHz;
        c.divider = 1;
    } else {
        c.hz = 0;
        c.divider = 1;
    }
}

uint64_t Tc::advance(Channel& c, uint64_t ticks, uint32_t stop_mask)
{
    const bool wave = (c.cmr & TC_WAVE) != 0;
    const bool rc_trigger = wave ? (c.cmr & TC_WAVSEL_MASK) == TC_WAVSEL_UP_RC : (c.cmr & TC_CPCTRG) != 0;
    const bool rc_stops = wave && (c.cmr & TC_CPCSTOP) != 0;
    const bool rc_disables = wave && (c.cmr & TC_CPCDIS) != 0;
    uint64_t run = 0;
    while (ticks > 0 && c.enabled && !c.stopped && (c.sr & stop_mask) == 0) {
        // The counter counts up to RC where RC resets it, else up to 0xFFFF.
        const bool to_rc = rc_trigger && c.cv <= c.rc;
        // If RC is written below the counter, say 50 at a count of 200, the counter runs on to
        // 0xFFFF and overflows before RC can reset it again.
        const uint32_t top = to_rc ? c.rc : kTop;
        const uint64_t cycle = static_cast<uint64_t>(top) + 1;
        // From 0 the pattern repeats, so a long span is folded to at least one and less than two
        // cycles, enough to set the status bits a cycle can set. With RC 100 as the trigger a
        // cycle is 101, and 1000 periods become 91 + 101 = 192, ending on the same count. This
        // also bounds the search of schedule(), which passes kNone.
        if (c.cv == 0 && ticks > 2 * cycle) {
            ticks = ticks % cycle + cycle; // further whole cycles change nothing
        }
        // Each pass jumps to the nearest of the wrap, the RC compare and the end of the span. From
        // 0 with RC 100 and no RC trigger, the first step is 100, and the wrap is then 65436
        // periods away.
        const uint64_t to_wrap = top - c.cv + 1;
        const uint64_t to_compare = (c.rc > c.cv && c.rc <= top) ? c.rc - c.cv : kNone;
        const uint64_t step = std::min({ticks, to_wrap, to_compare});
        const bool wraps = step == to_wrap;
        const uint32_t reached = wraps ? 0 : c.cv + static_cast<uint32_t>(step);
        // RA and RB compare in waveform mode: passed on the way or reached at the wrap.
        if (wave) {
            const uint32_t last = wraps ? top : reached;
            const auto passed = [&](uint32_t value) {
                // The starting value is left out so that it is not matched twice: a step from 10
                // to 20 matches 20 but not 10.
                return (value > c.cv && value <= last) || (wraps && value == 0);
            };
            if (passed(c.ra)) {
                c.sr |= TC_CPAS;
            }
            if (passed(c.rb)) {
                c.sr |= TC_CPBS;
            }
        }
        if (wraps && !to_rc) {
            c.sr |= TC_COVFS;
        }
        c.cv = reached;
        ticks -= step;
        run += step;
        if (c.cv == c.rc) {
            c.sr |= TC_CPCS;
            if (rc_stops) {
                c.stopped = true;
            }
            if (rc_disables) {
                c.enabled = false;
            }
        }
    }
    return run;
}

void Tc::sync(Channel& c)
{
    if (!running(c)) {
        return;
    }
    // Counted from the epoch rather than from the last call, so that fractions of a period are not
    // lost. With a 10 ns period and calls 15 ns apart the totals are 1, 3 and 4.
    const uint64_t total = ticks_in(board().events.now() - c.epoch, c.hz, c.divider);
    const uint64_t ticks = total - c.counted;
    c.counted = total;
    advance(c, ticks, 0);
}

// A trigger resets the counter and starts its clock (if enabled).
void Tc::trigger(Channel& c)
{
    c.cv = 0;
    c.stopped = false;
    restart_epoch(c);
}

uint32_t Tc::counter(unsigned channel)
{
    Channel& c = ch_[channel % TC_CHANNELS];
    sync(c);
    return c.cv;
}

void Tc::update()
{
    bool level = false;
    for (const Channel& c : ch_) {
        level = level || (c.sr & c.imr) != 0;
    }
    board().set_irq_source(kIdTc012, level);
}

// An event only for the first status bit that an enabled interrupt waits for.
void Tc::schedule(unsigned n)
{
    Channel& c = ch_[n];
    EventQueue& q = board().events;
    if (c.event != 0) {
        q.cancel(c.event);
        c.event = 0;
    }
    // A bit already set needs no event: it holds the line until TC_SR is read, and that read calls
    // schedule() again.
    const uint32_t waiting = c.imr & ~c.sr & (TC_COVFS | TC_CPAS | TC_CPBS | TC_CPCS);
    if (waiting == 0 || !running(c)) {
        return;
    }
    Channel probe = c;
    probe.sr = 0;
    const uint64_t ticks = advance(probe, kNone, waiting);
    if ((probe.sr & waiting) == 0) {
        return; // never, on this configuration
    }
    // Measured from the epoch, as in sync(), so the channel must be synced before: with 300
    // periods counted and 60 to go, this is the end of period 360. The time is rounded up, so
    // sync() at that moment counts the period and sets the bit.
    const Picoseconds dt = time_of_ticks(c.counted + ticks, c.hz, c.divider);
    if (dt >= kForever - c.epoch) {
        return;
    }
    c.event = q.at(c.epoch + dt, [this, n] {
        ch_[n].event = 0;
        sync(ch_[n]);
        update();
        schedule(n);
    });
}

void Tc::master_clock_changed(uint32_t)
{
    for (unsigned n = 0; n < TC_CHANNELS; ++n) {
        Channel& c = ch_[n];
        if ((c.cmr & TC_TCCLKS_MASK) <= TC_CLKS_TIMER_CLOCK4) {
            // The channel still holds the old rate, so the time up to now is counted with it.
            // restart_epoch() then asks the PMC, which must already have the new one.
            sync(c);
            restart_epoch(c);
            schedule(n);
        }
    }
}

void Tc::check_mode(unsigned n)
{
    const uint32_t cmr = ch_[n].cmr;
    const uint32_t wavsel = cmr & TC_WAVSEL_MASK;
    if ((cmr & TC_WAVE) != 0 && (wavsel == TC_WAVSEL_UPDOWN || wavsel == TC_WAVSEL_UPDOWN_RC)) {
        char text[80];
        std::snprintf(text, sizeof text, "TC%u: the up/down waveform modes are not modelled", n);
        halt(text);
    }
}

uint32_t Tc::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    if (offset < TC_CHANNEL(TC_CHANNELS)) {
        const unsigned n = offset / TC_CHANNEL(1);
        Channel& c = ch_[n];
        sync(c);
        switch (offset % TC_CHANNEL(1)) {
        case TC_CMR:
            return c.cmr;
        case TC_CV:
            return c.cv;
        case TC_RA:
            return c.ra;
        case TC_RB:
            return c.rb;
        case TC_RC:
            return c.rc;
        case TC_SR: {
            // Read to clear: the status bits 0-7; CLKSTA and the line levels stay.
            const uint32_t value = c.sr | (c.enabled ? TC_CLKSTA : 0);
            c.sr &= ~kStatusFlags;
            update();
            schedule(n);
            return value;
        }
        case TC_IMR:
            return c.imr;
        default:
            bad_access(offset, false);
        }
    }
    switch (offset) {
    case TC_BMR:
        return bmr_;
    default:
        bad_access(offset, false);
    }
}

void Tc::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    if (offset < TC_CHANNEL(TC_CHANNELS)) {
        const unsigned n = offset / TC_CHANNEL(1);
        Channel& c = ch_[n];
        // Periods that passed before this write belong to the old settings; counted after it, they
        // would meet the new RC or run in the new mode.
        sync(c);
        switch (offset % TC_CHANNEL(1)) {
        case TC_CCR:
            if ((value & TC_CLKDIS) != 0) {
                c.enabled = false;
            } else if ((value & TC_CLKEN) != 0 && !c.enabled) {
                c.enabled = true;
                restart_epoch(c);
            }
            if ((value & TC_SWTRG) != 0) {
                trigger(c);
            }
            break;
        case TC_CMR:
            c.cmr = value;
            check_mode(n);
            restart_epoch(c);
            break;
        case TC_RA:
            if ((c.cmr & TC_WAVE) != 0) { // loaded by captures in capture mode
                c.ra = value & TC_COUNTER_MASK;
            }
            break;
        case TC_RB:
            if ((c.cmr & TC_WAVE) != 0) {
                c.rb = value & TC_COUNTER_MASK;
            }
            break;
        case TC_RC:
            c.rc = value & TC_COUNTER_MASK;
            break;
        case TC_IER:
            c.imr |= value & kInterrupts;
            update();
            break;
        case TC_IDR:
            c.imr &= ~value;
            update();
            break;
        default:
            bad_access(offset, true);
        }
        schedule(n);
        return;
    }
    switch (offset) {
    case TC_BCR:
        if ((value & TC_SYNC) != 0) {
            for (unsigned n = 0; n < TC_CHANNELS; ++n) {
                sync(ch_[n]);
                trigger(ch_[n]);
                schedule(n);
            }
        }
        break;
    case TC_BMR:
        bmr_ = value & TC_BMR_MASK;
        break;
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
