/*
 * Derives the timer's counters from virtual time instead of ticking. sync() converts the time
 * since the epoch into ticks and advance() folds them into the count and the number of finished
 * periods. Register accesses and clock changes sync first, then update() sets the interrupt line
 * and schedule() plans the next period end that could raise it.
 */
#include "sim/pit.h"

#include "sim/board.h"
#include "sim/ticks.h"

namespace sim {

using namespace at91;

namespace {
constexpr uint32_t kMrReset = PIT_PIV_MASK;
constexpr uint64_t kCpivRange = PIT_CPIV_MASK + 1ull;
} // namespace

Pit::Pit() : Model("PIT")
{
    // Safe in a constructor because reset() touches only members, not the board.
    reset();
}

void Pit::reset()
{
    mr_ = kMrReset;
    cpiv_ = 0;
    periods_ = 0;
    periods_read_ = 0;
    counting_ = false;
    stopping_ = false;
    epoch_ = 0;
    counted_ = 0;
    mck_ = 0;
    event_ = 0; // the event queue is reset with the board
}

void Pit::restart_epoch()
{
    epoch_ = board().events.now();
    counted_ = 0;
    mck_ = board().pmc.master_clock_hz();
}

void Pit::advance(uint64_t ticks)
{
    // A count past the end must first run through the full counter range; that wrap does not count
    // as a period.
    if (cpiv_ >= period()) {
        // PIV was set below the count: CPIV runs on to its wrap before it can match.
        const uint64_t to_wrap = kCpivRange - cpiv_;
        if (ticks < to_wrap) {
            cpiv_ += static_cast<uint32_t>(ticks);
            return;
        }
        ticks -= to_wrap;
        cpiv_ = 0;
    }
    const uint64_t to_end = period() - cpiv_;
    // While stopping, at most one more period is counted and surplus ticks are dropped, leaving
    // the count at 0 for the next start.
    if (stopping_) {
        if (ticks >= to_end) {
            ++periods_;
            cpiv_ = 0;
            counting_ = false;
            stopping_ = false;
        } else {
            cpiv_ += static_cast<uint32_t>(ticks);
        }
        return;
    }
    // With PIV 9 the period is 10: a count of 7 plus 25 ticks gives 32, so three periods end and
    // the count is 2.
    const uint64_t x = cpiv_ + ticks;
    periods_ += x / period();
    cpiv_ = static_cast<uint32_t>(x % period());
}

void Pit::sync()
{
    if (!counting_) {
        return;
    }
    // Ticks are taken from the total since the epoch, so fractions of a tick are not lost between
    // calls.
    const uint64_t total = ticks_in(board().events.now() - epoch_, mck_, PIT_CLOCK_DIVIDER);
    const uint64_t ticks = total - counted_;
    counted_ = total;
    advance(ticks);
}

uint32_t Pit::value_word() const
{
    // The difference is cut to the field's width, so PICNT wraps when unread for long, while PITS
    // compares the full counts.
    const uint32_t picnt = static_cast<uint32_t>(periods_ - periods_read_) & (PIT_PICNT_MASK >> PIT_PICNT_SHIFT);
    return (picnt << PIT_PICNT_SHIFT) | cpiv_;
}

void Pit::update()
{
    board().set_sysc_source(Board::SyscSource::Pit, pits() && (mr_ & PIT_PITIEN) != 0);
}

// Only the end of a period that sets PITS with PITIEN on is worth an event.
void Pit::schedule()
{
    EventQueue& q = board().events;
    if (event_ != 0) {
        q.cancel(event_);
        event_ = 0;
    }
    if (!counting_ || (mr_ & PIT_PITIEN) == 0 || pits()) {
        return;
    }
    // Relies on a preceding sync(), so that cpiv_ and counted_ describe the same moment.
    const uint64_t to_end = cpiv_ < period() ? period() - cpiv_ : (kCpivRange - cpiv_) + period();
    const Picoseconds dt = time_of_ticks(counted_ + to_end, mck_, PIT_CLOCK_DIVIDER);
    // Keeps the sum of epoch and delay below kForever.
    if (dt >= kForever - epoch_) {
        return;
    }
    event_ = q.at(epoch_ + dt, [this] {
        // Cleared first so that schedule() does not cancel the event now running. With PITS set no
        // new event is planned until PIT_PIVR is read.
        event_ = 0;
        sync();
        update();
        schedule();
    });
}

void Pit::master_clock_changed(uint32_t hz)
{
    // Time so far must be counted at the old rate before the epoch restarts with the new one.
    sync();
    epoch_ = board().events.now();
    counted_ = 0;
    mck_ = hz;
    schedule();
}

uint32_t Pit::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    sync();
    switch (offset) {
    case PIT_MR:
        return mr_;
    case PIT_SR:
        return pits() ? PIT_PITS : 0;
    case PIT_PIVR: {
        // Read to clear: PITS and PICNT.
        const uint32_t value = value_word();
        periods_read_ = periods_;
        update();
        schedule();
        return value;
    }
    case PIT_PIIR:
        return value_word();
    default:
        bad_access(offset, false);
    }
}

void Pit::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    switch (offset) {
    case PIT_MR: {
        // Elapsed ticks must be counted with the old PIV before it is replaced.
        sync();
        const bool enable = (value & PIT_PITEN) != 0;
        mr_ = value & (PIT_PIV_MASK | PIT_PITEN | PIT_PITIEN);
        if (enable) {
            stopping_ = false;
            // Enabling again during a pending stop only cancels the stop; the count carries on.
            if (!counting_) {
                counting_ = true;
                restart_epoch();
            }
        } else if (counting_) {
            stopping_ = true;
        }
        update();
        schedule();
        break;
    }
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
