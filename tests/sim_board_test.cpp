// The board with its start-up peripherals: the shared system-controller
// interrupt, the memory map of the models, and the same trace on every run.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pit.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_rtt.h"
#include "at91sam9263_tc.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

// Exercises the one shared simulated board from outside, through its bus, its signal levels and
// its record of bus errors. The fixture powers the board on before each test, so no test depends
// on what the one before it left behind. run_once() does so again itself, because one test calls
// it twice and compares the traces.
class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static sim::Bus& bus() { return sim::board().bus; }
};

TEST_F(BoardTest, SystemControllerLineIsTheOrOfItsSources)
{
    sim::Board& b = sim::board();
    b.set_sysc_source(sim::SyscSource::Pit, true);
    b.set_sysc_source(sim::SyscSource::Dbgu, true);
    EXPECT_TRUE(b.aic.source_level(kIdSysc));
    // Dbgu is still raised, so the shared line must stay high until the last source drops.
    b.set_sysc_source(sim::SyscSource::Pit, false);
    EXPECT_TRUE(b.aic.source_level(kIdSysc));
    b.set_sysc_source(sim::SyscSource::Dbgu, false);
    EXPECT_FALSE(b.aic.source_level(kIdSysc));
    // Left raised on purpose, so that power_on() has a source to clear.
    b.set_sysc_source(sim::SyscSource::Rtt1, true);
    b.power_on();
    EXPECT_FALSE(b.aic.source_level(kIdSysc));
    EXPECT_FALSE(b.sysc_source(sim::SyscSource::Rtt1));
}

TEST_F(BoardTest, EveryModelAtItsBaseAndNothingBetween)
{
    struct Case {
        uint32_t address;
        const char* model; // null: no model owns it
    };
    // Entries with an offset probe window edges: 0xFFFFFCFC is the last PMC word, and 4 bytes on
    // RSTC begins.
    const Case cases[] = {
        {kTc012Base, "TC"},          {kSpi1Base, "SPI1"},         {kSmc0Base, "SMC0"},
        {kSmc1Base, "SMC1"},         {kMatrixBase, "MATRIX"},     {kAicBase, "AIC"},
        {kPioaBase, "PIOA"},         {kPioeBase + 0x1FC, "PIOE"}, {kPmcBase, "PMC"},
        {kRstcBase, "RSTC"},         {kShdwcBase, "SHDWC"},       {kRtt0Base, "RTT0"},
        {kPitBase, "PIT"},           {kWdtBase, "WDT"},           {kRtt1Base, "RTT1"},
        {kRtt1Base + 0x10, nullptr}, {0xFFFFFCFC + 4, "RSTC"},    {kPmcBase + 0x100 - 4, "PMC"},
        {0xFFFFE000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address));
        sim::Model* m = bus().owner(c.address);
        if (c.model == nullptr) {
            EXPECT_EQ(m, nullptr);
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->name(), c.model);
        }
    }
    EXPECT_THROW(bus().read32(kRtt1Base + 0x10), sim::Halt);
    // Exactly one error is expected, so the owner() lookups above must not have recorded any.
    ASSERT_EQ(sim::board().bus_errors.size(), 1u);
    EXPECT_NE(sim::board().bus_errors[0].find("which no model owns"), std::string::npos);
}

// Timers, a PIO line and the AIC interleaved: two runs give the same accesses
// with the same values at the same virtual times.
std::vector<sim::Access> run_once()
{
    sim::Board& b = sim::board();
    b.power_on();
    b.bus.start_trace();
    // Each vector holds its own source number, so the value read from AIC_IVR names the source
    // being served.
    for (unsigned n : {kIdSysc, kIdPiob, kIdTc012}) {
        b.bus.write32(kAicBase + AIC_SVR(n), n);
        b.bus.write32(kAicBase + AIC_IECR, 1u << n);
    }
    b.bus.write32(kPitBase + PIT_MR, PIT_PITEN | PIT_PITIEN | 9999);
    // The compare with RC restarts the counter, which makes the interrupt periodic.
    b.bus.write32(kTc012Base + TC_CMR, TC_CPCTRG | TC_CLKS_TIMER_CLOCK2);
    b.bus.write32(kTc012Base + TC_RC, 3000);
    b.bus.write32(kTc012Base + TC_IER, TC_CPCS);
    b.bus.write32(kTc012Base + TC_CCR, TC_CLKEN | TC_SWTRG);
    b.bus.write32(kPiobBase + PIO_IER, PIO_LINE(12));
    b.bus.write32(kRtt0Base + RTT_MR, RTT_RTTRST | RTT_RTTINCIEN | 0x20);
    b.events.after(sim::us(170), [] { sim::board().piob.drive_external(12, sim::Drive::Low); });
    for (int i = 0; i < 4000; ++i) {
        b.cpu.spin(100);
        if (b.cpu.irq_line()) {
            const uint32_t source = b.bus.read32(kAicBase + AIC_IVR);
            // The status registers are read whatever the source, since reading clears their flags.
            // PIT and RTT0 share kIdSysc, so the number alone does not tell which of them to
            // acknowledge.
            b.bus.read32(kTc012Base + TC_SR);
            b.bus.read32(kPitBase + PIT_PIVR);
            b.bus.read32(kPiobBase + PIO_ISR);
            b.bus.read32(kRtt0Base + RTT_SR);
            if (source == kIdTc012) {
                // Puts the running count into the trace, where a shift in timing shows up as a
                // different value.
                b.bus.read32(kTc012Base + TC_CV);
            }
            // Ends the service that the AIC_IVR read began.
            b.bus.write32(kAicBase + AIC_EOICR, 0);
        }
    }
    return b.bus.stop_trace();
}

TEST_F(BoardTest, SameRunSameTrace)
{
    const std::vector<sim::Access> first = run_once();
    const std::vector<sim::Access> second = run_once();
    EXPECT_TRUE(first == second);
    std::set<uint32_t> served;
    for (const sim::Access& a : first) {
        if (a.address == kAicBase + AIC_IVR) {
            served.insert(a.value);
        }
    }
    // Equal traces would prove little if no interrupt had come; this demands all three sources and
    // no other value.
    EXPECT_EQ(served, (std::set<uint32_t>{kIdSysc, kIdPiob, kIdTc012}));
}

} // namespace
