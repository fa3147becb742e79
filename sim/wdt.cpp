/*
 * Registers are plain fields, and the down-counter is never stored: it is computed on demand from
 * the virtual time since the last restart. A restart through WDT_CR checks that computed value
 * against the window, and a violation goes through fault() to the status bits, the shared
 * interrupt source and the reset controller. update() derives the interrupt level from sr_ and
 * mr_, so it follows a change to either in fault(), read() and write().
 */
#include "sim/wdt.h"

#include "chip/at91sam9263_pmc.h"
#include "sim/board.h"
#include "sim/ticks.h"

namespace sim {

using namespace at91;

Wdt::Wdt() : Model("WDT")
{
    reset();
}

void Wdt::reset()
{
    mr_ = WDT_MR_RESET;
    mr_written_ = false;
    sr_ = 0;
    restarted_ = 0; // power-on is time 0
    restarts_ = 0;
}

uint32_t Wdt::counter() const
{
    const uint32_t wdv = mr_ & WDT_WDV_MASK;
    if (!enabled()) {
        return wdv;
    }
    const uint64_t ticks = ticks_in(board().events.now() - restarted_, kSlowClockHz, WDT_CLOCK_DIVIDER);
    // Stops at 0 instead of wrapping: with WDV 4095, 100 ticks give 3995, and 4095 or more give 0.
    return ticks >= wdv ? 0 : wdv - static_cast<uint32_t>(ticks);
}

void Wdt::update()
{
    board().set_sysc_source(Board::SyscSource::Wdt, sr_ != 0 && (mr_ & WDT_WDFIEN) != 0);
}

void Wdt::fault(uint32_t status)
{
    sr_ |= status;
    update();
    if ((mr_ & WDT_WDRSTEN) != 0) {
        board().rstc.watchdog_reset((mr_ & WDT_WDRPROC) != 0);
    }
}

uint32_t Wdt::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    switch (offset) {
    case WDT_MR:
        return mr_;
    case WDT_SR: {
        // Read to clear: WDUNF and WDERR.
        const uint32_t value = sr_;
        sr_ = 0;
        update();
        return value;
    }
    default:
        bad_access(offset, false);
    }
}

void Wdt::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    switch (offset) {
    case WDT_CR:
        if ((value & WDT_KEY_MASK) == WDT_KEY && (value & WDT_WDRSTT) != 0 && enabled()) {
            const uint32_t wdd = (mr_ & WDT_WDD_MASK) >> WDT_WDD_SHIFT;
            // With WDV 4095 and WDD 256, a restart before 3839 ticks have passed faults.
            if (counter() > wdd) {
                fault(WDT_WDERR); // restarted too early
            }
            restarted_ = board().events.now();
            ++restarts_;
        }
        break;
    case WDT_MR:
        // The first write locks the mode whatever its value; only reset() unlocks it.
        if (!mr_written_) {
            mr_written_ = true;
            mr_ = value & WDT_MR_MASK;
            restarted_ = board().events.now(); // the new WDV is loaded
            update();
        }
        break;
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
