/*
 * Keeps only register values and derives frequencies, status bits and the interrupt level from
 * them at each use. Writes to the oscillator, PLL and master clock registers go through
 * clock_setting(), which compares MCK before and after and tells the listeners of a change. Writes
 * that alter the status or its mask end in update(), which drives the board's interrupt line, so a
 * new write case that affects sr() needs that call as well.
 */
#include "sim/pmc.h"

#include "sim/board.h"

namespace sim {

using namespace at91;

namespace {
constexpr uint32_t kSystemClocks = PMC_PCK | PMC_UHP | PMC_UDP | PMC_PCK0 | PMC_PCK1 | PMC_PCK2 | PMC_PCK3;
constexpr uint32_t kPeripheralClocks = 0xFFFFFFFC; // identifiers 2-31
constexpr uint32_t kMorMask = CKGR_MOSCEN | CKGR_OSCBYPASS | CKGR_OSCOUNT_MASK;
constexpr uint32_t kPllMask = 0x3FFFFFFF;
constexpr uint32_t kMckrMask = PMC_CSS_MASK | PMC_PRES_MASK | PMC_MDIV_MASK;
constexpr uint32_t kPckMask = PMC_CSS_MASK | PMC_PRES_MASK;
constexpr uint32_t kInterrupts = PMC_MOSCS | PMC_LOCKA | PMC_LOCKB | PMC_MCKRDY | 0xF00;

// What the loader leaves: main oscillator on, PLLA MULA 109 DIVA 9, PLLB
// MULB 175 DIVB 30 (96,023,605 Hz) with USBDIV 1 (48 MHz USB), MCK = PLLA / 2.
constexpr uint32_t kLoaderMor = CKGR_MOSCEN | (0x40u << CKGR_OSCOUNT_SHIFT);
constexpr uint32_t kLoaderPllar = CKGR_PLLAR_ONE | (109u << CKGR_MUL_SHIFT) | (2u << CKGR_OUT_SHIFT) |
                                  (0x3Fu << CKGR_PLLCOUNT_SHIFT) | (9u << CKGR_DIV_SHIFT);
constexpr uint32_t kLoaderPllbr =
    (1u << CKGR_USBDIV_SHIFT) | (175u << CKGR_MUL_SHIFT) | (0x3Fu << CKGR_PLLCOUNT_SHIFT) | (30u << CKGR_DIV_SHIFT);
constexpr uint32_t kLoaderMckr = PMC_CSS_PLLA | (0u << PMC_PRES_SHIFT) | (1u << PMC_MDIV_SHIFT);
} // namespace

Pmc::Pmc() : Model("PMC")
{
    reset();
}

// listeners_ is kept, so a registration outlasts a reset; the listeners are not called for the
// frequency set here.
void Pmc::reset()
{
    scsr_ = PMC_PCK;
    pcsr_ = 0;
    mor_ = kLoaderMor;
    pllar_ = kLoaderPllar;
    pllbr_ = kLoaderPllbr;
    mckr_ = kLoaderMckr;
    for (uint32_t& p : pck_) {
        p = 0;
    }
    imr_ = 0;
}

// Bypass counts as running too. With both bits clear the main clock is 0, which brings both PLLs
// to 0 as well.
uint32_t Pmc::main_clock_hz() const
{
    return (mor_ & (CKGR_MOSCEN | CKGR_OSCBYPASS)) != 0 ? kMainOscillatorHz : 0;
}

uint32_t Pmc::pll_hz(uint32_t pllr) const
{
    const uint32_t mul = (pllr & CKGR_MUL_MASK) >> CKGR_MUL_SHIFT;
    const uint32_t div = (pllr & CKGR_DIV_MASK) >> CKGR_DIV_SHIFT;
    if (mul == 0 || div == 0) {
        return 0; // PLL off
    }
    // The product needs 64 bits: at 16,367,660 Hz it outgrows 32 bits once MUL + 1 passes 262. The
    // division comes last and drops the fraction, so 110 / 9 gives 200,049,177 Hz.
    return static_cast<uint32_t>(static_cast<uint64_t>(main_clock_hz()) * (mul + 1) / div);
}

// Masks css itself, so a caller may pass a whole MCKR value.
uint32_t Pmc::source_hz(uint32_t css) const
{
    switch (css & PMC_CSS_MASK) {
    case PMC_CSS_SLOW:
        return kSlowClockHz;
    case PMC_CSS_MAIN:
        return main_clock_hz();
    case PMC_CSS_PLLA:
        return plla_hz();
    default:
        return pllb_hz();
    }
}

uint32_t Pmc::processor_clock_hz() const
{
    const uint32_t pres = (mckr_ & PMC_PRES_MASK) >> PMC_PRES_SHIFT;
    return source_hz(mckr_) >> pres;
}

// MDIV 0-2 divide by 1, 2, 4; the reserved value 3 is taken as 8.
uint32_t Pmc::master_clock_hz() const
{
    const uint32_t mdiv = (mckr_ & PMC_MDIV_MASK) >> PMC_MDIV_SHIFT;
    return processor_clock_hz() >> mdiv;
}

// The bits are levels, worked out afresh, and reading them clears nothing. MCKRDY is set in every
// result, so enabling its interrupt asserts the line at once and holds it until PMC_IDR masks it.
uint32_t Pmc::sr() const
{
    uint32_t sr = PMC_MCKRDY;
    if (main_clock_hz() != 0) {
        sr |= PMC_MOSCS;
    }
    if (plla_hz() != 0) {
        sr |= PMC_LOCKA;
    }
    if (pllb_hz() != 0) {
        sr |= PMC_LOCKB;
    }
    for (unsigned n = 0; n < 4; ++n) {
        if ((scsr_ & (PMC_PCK0 << n)) != 0) {
            sr |= PMC_PCKRDY(n);
        }
    }
    return sr;
}

void Pmc::update()
{
    board().set_sysc_source(Board::SyscSource::Pmc, (sr() & imr_) != 0);
}

// A write to a register that feeds the master clock: the listeners hear of a change.
void Pmc::clock_setting(uint32_t& reg, uint32_t value)
{
    // Taken before the store, because reg is one of the members master_clock_hz() reads.
    const uint32_t before = master_clock_hz();
    reg = value;
    const uint32_t after = master_clock_hz();
    update();
    // Reprogramming PLLB while MCKR selects PLLA stays silent here. Listeners run with the new
    // register value in place and may be handed 0, when the selected source is switched off. None
    // may register another listener from its call, since that would grow the vector being walked.
    if (after != before) {
        for (const ClockListener& listener : listeners_) {
            listener(after);
        }
    }
}

uint32_t Pmc::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    switch (offset) {
    case PMC_SCSR:
        return scsr_;
    case PMC_PCSR:
        return pcsr_;
    case CKGR_MOR:
        return mor_;
    case CKGR_MCFR: {
        // Main clock periods in 16 slow-clock periods, once the oscillator runs.
        const uint32_t mainf = static_cast<uint32_t>(static_cast<uint64_t>(main_clock_hz()) * 16 / kSlowClockHz);
        // With a 32,768 Hz slow clock, 16,367,660 x 16 / 32,768 gives a count of 7,992.
        return main_clock_hz() != 0 ? (CKGR_MAINRDY | (mainf & CKGR_MAINF_MASK)) : 0;
    }
    case CKGR_PLLAR:
        return pllar_;
    case CKGR_PLLBR:
        return pllbr_;
    case PMC_MCKR:
        return mckr_;
    case PMC_PCKR(0):
    case PMC_PCKR(1):
    case PMC_PCKR(2):
    case PMC_PCKR(3):
        return pck_[(offset - PMC_PCKR(0)) / 4];
    case PMC_SR:
        return sr();
    case PMC_IMR:
        return imr_;
    default:
        // No return value follows, so the function relies on bad_access() not coming back.
        bad_access(offset, false);
    }
}

void Pmc::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    switch (offset) {
    case PMC_SCER:
        scsr_ |= value & kSystemClocks;
        update();
        break;
    case PMC_SCDR:
        // PCK is kept out of the mask, so scsr_ goes on showing the processor clock as enabled;
        // the idling itself is left to board().cpu.
        scsr_ &= ~(value & kSystemClocks & ~PMC_PCK);
        update();
        if ((value & PMC_PCK) != 0) {
            // The processor clock stops until an interrupt line is asserted,
            // which switches it on again.
            board().cpu.wait_for_interrupt();
        }
        break;
    case PMC_PCER:
        pcsr_ |= value & kPeripheralClocks;
        break;
    case PMC_PCDR:
        pcsr_ &= ~(value & kPeripheralClocks);
        break;
    case CKGR_MOR:
        clock_setting(mor_, value & kMorMask);
        break;
    case CKGR_PLLAR:
        clock_setting(pllar_, value & kPllMask);
        break;
    case CKGR_PLLBR:
        clock_setting(pllbr_, value & kPllMask);
        break;
    case PMC_MCKR:
        clock_setting(mckr_, value & kMckrMask);
        break;
    case PMC_PCKR(0):
    case PMC_PCKR(1):
    case PMC_PCKR(2):
    case PMC_PCKR(3):
        pck_[(offset - PMC_PCKR(0)) / 4] = value & kPckMask;
        break;
    case PMC_IER:
        imr_ |= value & kInterrupts;
        update();
        break;
    case PMC_IDR:
        // Needs no mask, as imr_ can hold only bits of kInterrupts.
        imr_ &= ~value;
        update();
        break;
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
