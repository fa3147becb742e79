// The PMC model: clock frequencies from the registers as the chip derives them,
// the master-clock listeners, the peripheral clocks, the status interrupt and
// the processor's idle until an interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_pmc.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

// The helpers are static and work on the one board that sim::board() returns, so whatever a test
// changes is still there for the next; the power-on in SetUp makes the tests independent of their
// order. Register accesses go through the bus and cost virtual time, while pmc() reads the derived
// clocks straight from the model.
class PmcTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kPmcBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kPmcBase + offset); }
    static sim::Pmc& pmc() { return sim::board().pmc; }
};

// Takes field values, not factors: the PLL multiplies by mul + 1, so pll(109, 9) stands for x 110
// / 9. A 0 in either field turns the PLL off.
constexpr uint32_t pll(uint32_t mul, uint32_t div)
{
    return CKGR_PLLAR_ONE | (mul << CKGR_MUL_SHIFT) | div;
}
// pres and mdiv are exponents: the selected clock is divided by 2^pres for the processor and by a
// further 2^mdiv for the master clock. PLLA with 3 and 2 gives 200,049,177 / 8 = 25,006,147 Hz,
// then / 4 = 6,251,536 Hz, each division dropping the fraction.
constexpr uint32_t mckr(uint32_t css, uint32_t pres, uint32_t mdiv)
{
    return css | (pres << PMC_PRES_SHIFT) | (mdiv << PMC_MDIV_SHIFT);
}

TEST_F(PmcTest, PowerOnClocksAreTheLoadersPlla)
{
    EXPECT_EQ(read(CKGR_PLLAR) & (CKGR_MUL_MASK | CKGR_DIV_MASK), (109u << CKGR_MUL_SHIFT) | 9u);
    EXPECT_EQ(read(PMC_MCKR), mckr(PMC_CSS_PLLA, 0, 1));
    // 16,367,660 x 110 / 9: the PLL multiplies before it divides.
    EXPECT_EQ(pmc().plla_hz(), 200049177u);
    EXPECT_EQ(pmc().processor_clock_hz(), 200049177u);
    // MDIV 1 halves the processor clock; the odd half hertz is dropped.
    EXPECT_EQ(pmc().master_clock_hz(), 100024588u);
    EXPECT_EQ(read(PMC_SR) & (PMC_MOSCS | PMC_LOCKA | PMC_LOCKB | PMC_MCKRDY),
              PMC_MOSCS | PMC_LOCKA | PMC_LOCKB | PMC_MCKRDY);
    EXPECT_EQ(read(PMC_SCSR), PMC_PCK);
    EXPECT_EQ(read(CKGR_MCFR), CKGR_MAINRDY | 7992u); // main clocks in 16 slow clocks
}

TEST_F(PmcTest, ClocksFollowTheSelectionAndDividers)
{
    struct Case {
        const char* name;
        uint32_t mor, pllar, pllbr, mckr;
        uint32_t processor, master;
    };
    const uint32_t on = CKGR_MOSCEN;
    const Case cases[] = {
        {"PLLA, MDIV 1", on, pll(109, 9), pll(175, 30), mckr(PMC_CSS_PLLA, 0, 1), 200049177, 100024588},
        {"slow clock", on, pll(109, 9), 0, mckr(PMC_CSS_SLOW, 0, 1), 32768, 16384},
        {"main clock", on, pll(109, 9), 0, mckr(PMC_CSS_MAIN, 0, 0), 16367660, 16367660},
        {"main clock, oscillator off", 0, pll(109, 9), 0, mckr(PMC_CSS_MAIN, 0, 0), 0, 0},
        {"PLLA with DIVA 0", on, pll(109, 0), pll(175, 30), mckr(PMC_CSS_PLLA, 0, 1), 0, 0},
        {"PLLA with MULA 0", on, pll(0, 9), pll(175, 30), mckr(PMC_CSS_PLLA, 0, 1), 0, 0},
        {"PLLA, DIVB 0 does not matter", on, pll(109, 9), pll(175, 0), mckr(PMC_CSS_PLLA, 0, 1), 200049177, 100024588},
        {"PLLB", on, 0, pll(175, 30), mckr(PMC_CSS_PLLB, 0, 0), 96023605, 96023605},
        {"PRES 3 and MDIV 2", on, pll(109, 9), 0, mckr(PMC_CSS_PLLA, 3, 2), 25006147, 6251536},
        {"MDIV 3 divides by 8", on, pll(109, 9), 0, mckr(PMC_CSS_PLLA, 0, 3), 200049177, 25006147},
        {"PRES 6 of the slow clock", on, 0, 0, mckr(PMC_CSS_SLOW, 6, 0), 512, 512},
    };
    // Each case writes all four registers, so no setting carries over from the case before and no
    // power-on is needed in between.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(CKGR_MOR, c.mor);
        write(CKGR_PLLAR, c.pllar);
        write(CKGR_PLLBR, c.pllbr);
        write(PMC_MCKR, c.mckr);
        EXPECT_EQ(pmc().processor_clock_hz(), c.processor);
        EXPECT_EQ(pmc().master_clock_hz(), c.master);
        EXPECT_EQ(read(PMC_MCKR), c.mckr);
        // LOCKA has to agree with the computed frequency: a PLLA that yields 0 Hz must not report
        // lock.
        EXPECT_EQ((read(PMC_SR) & PMC_LOCKA) != 0, pmc().plla_hz() != 0);
    }
}

// A listener is called when the resulting frequency changes, not on each register write. A stopped
// clock counts as a change, to 0 Hz, so 200,049,177 / 4 = 50,012,294 is heard a second time when
// PLLA returns.
TEST_F(PmcTest, ListenersHearEveryChangeOfTheMasterClockOnly)
{
    // A PMC of its own: the board's keeps its listeners for good.
    sim::Pmc own;
    std::vector<uint32_t> heard;
    own.on_master_clock_change([&](uint32_t hz) { heard.push_back(hz); });
    own.write(CKGR_PLLBR, pll(99, 10), 4);            // PLLB is not selected
    own.write(PMC_MCKR, mckr(PMC_CSS_PLLA, 0, 1), 4); // unchanged
    own.write(PMC_MCKR, mckr(PMC_CSS_PLLA, 0, 2), 4); // 50,012,294 Hz
    own.write(CKGR_PLLAR, pll(109, 0), 4);            // PLLA off
    own.write(CKGR_PLLAR, pll(109, 9), 4);
    EXPECT_EQ(heard, (std::vector<uint32_t>{50012294, 0, 50012294}));
}

TEST_F(PmcTest, PeripheralAndSystemClockEnables)
{
    write(PMC_PCER, 0x1C);
    // The enable register only sets the bits written as 1, so this adds to the 0x1C above instead
    // of replacing it.
    write(PMC_PCER, PMC_PID(kIdTc012) | 0x3); // identifiers 0 and 1 have no clock bit
    EXPECT_EQ(read(PMC_PCSR), 0x1Cu | PMC_PID(kIdTc012));
    write(PMC_PCDR, PMC_PID(kIdPiob));
    // 0x1C was bits 2 to 4, the three PIO clocks; with PIOB disabled the other two and the timer's
    // remain.
    EXPECT_EQ(read(PMC_PCSR), PMC_PID(kIdPioa) | PMC_PID(kIdPiocde) | PMC_PID(kIdTc012));
    EXPECT_TRUE(pmc().peripheral_clock_enabled(kIdTc012));
    EXPECT_FALSE(pmc().peripheral_clock_enabled(kIdPiob));
    write(PMC_SCER, PMC_UDP | PMC_PCK1);
    EXPECT_EQ(read(PMC_SCSR), PMC_PCK | PMC_UDP | PMC_PCK1);
    EXPECT_NE(read(PMC_SR) & PMC_PCKRDY(1), 0u);
    write(PMC_SCDR, PMC_UDP | PMC_PCK1);
    EXPECT_EQ(read(PMC_SCSR), PMC_PCK);
}

TEST_F(PmcTest, StatusInterruptIsASystemControllerSource)
{
    sim::Aic& aic = sim::board().aic;
    // Both status bits are already set after power-on, so enabling them raises the source at once,
    // without any clock change.
    write(PMC_IER, PMC_MCKRDY | PMC_LOCKB);
    EXPECT_EQ(read(PMC_IMR), PMC_MCKRDY | PMC_LOCKB);
    EXPECT_TRUE(aic.source_level(kIdSysc));
    write(PMC_IDR, 0xF0F);
    EXPECT_EQ(read(PMC_IMR), 0u);
    EXPECT_FALSE(aic.source_level(kIdSysc));
}

// PMC_SCDR with PCK: the processor sleeps until an interrupt line rises, masked
// or not; time jumps to it.
TEST_F(PmcTest, ProcessorClockDisableIdlesUntilTheNextInterrupt)
{
    sim::Board& b = sim::board();
    // Enabled at the AIC so that the wake-up also shows on the processor's IRQ line, checked
    // below.
    b.bus.write32(kAicBase + AIC_IECR, 1u << kIdUs0);
    const sim::Picoseconds start = b.events.now();
    b.events.after(sim::ms(3), [] { sim::board().set_irq_source(kIdUs0, true); });
    b.events.after(sim::ms(5), [] {}); // later events stay queued
    write(PMC_SCDR, PMC_PCK);
    EXPECT_TRUE(b.cpu.irq_line());
    // The write sleeps first and pays its own bus cost after waking, so it ends one access later
    // than the event.
    EXPECT_EQ(b.events.now(), start + sim::ms(3) + b.cpu.access_cost);
    EXPECT_EQ(read(PMC_SCSR) & PMC_PCK, PMC_PCK); // running again
    EXPECT_FALSE(b.events.empty());

    // Nothing to wake it: the idle processor is a deadlock.
    b.set_irq_source(kIdUs0, false);
    // This drops the 5 ms event as well, leaving no event that could raise an interrupt line.
    b.events.reset();
    EXPECT_THROW(write(PMC_SCDR, PMC_PCK), sim::Halt);
    EXPECT_NE(sim::halt_reason().find("deadlock"), std::string::npos);
}

TEST_F(PmcTest, UnknownOffsetsAreBusErrors)
{
    for (uint32_t offset : {0x0Cu, 0x1Cu, 0x34u, 0x50u, 0x70u, 0x80u, 0xFCu}) {
        SCOPED_TRACE(offset);
        EXPECT_THROW(read(offset), sim::Halt);
        sim::clear_halt();
    }
    // The wrong direction is an error too: PMC_PCER cannot be read and PMC_SR cannot be written.
    // With the seven offsets above that makes the nine errors counted at the end.
    EXPECT_THROW(read(PMC_PCER), sim::Halt);
    sim::clear_halt();
    EXPECT_THROW(write(PMC_SR, 0), sim::Halt);
    sim::clear_halt();
    EXPECT_EQ(sim::board().bus_errors.size(), 9u);
}

} // namespace
