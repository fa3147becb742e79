// The watchdog model: the write-once mode register, the keyed restart and the
// restart window.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_wdt.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

class WdtTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kWdtBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kWdtBase + offset); }
};

TEST_F(WdtTest, ModeRegisterIsWrittenOnce)
{
    EXPECT_EQ(read(WDT_MR), WDT_MR_RESET);
    EXPECT_TRUE(sim::board().wdt.enabled());
    write(WDT_MR, WDT_WDDIS); // the board initialisation switches it off
    EXPECT_EQ(read(WDT_MR), WDT_WDDIS);
    EXPECT_FALSE(sim::board().wdt.enabled());
    write(WDT_MR, WDT_MR_RESET); // too late: ignored until the next reset
    EXPECT_EQ(read(WDT_MR), WDT_WDDIS);
    write(WDT_CR, WDT_KEY | WDT_WDRSTT);
    EXPECT_EQ(sim::board().wdt.restarts(), 0u); // a disabled watchdog is not restarted
    sim::board().power_on();
    EXPECT_EQ(read(WDT_MR), WDT_MR_RESET);
}

TEST_F(WdtTest, CountsDownAtSlowClockBy128AndRestartsWithTheKey)
{
    sim::board().events.advance_to(sim::seconds(1));
    EXPECT_EQ(sim::board().wdt.counter(), 0xFFFu - 256);
    write(WDT_CR, WDT_WDRSTT); // no key
    EXPECT_EQ(sim::board().wdt.restarts(), 0u);
    write(WDT_CR, WDT_KEY | WDT_WDRSTT);
    EXPECT_EQ(sim::board().wdt.restarts(), 1u);
    EXPECT_EQ(sim::board().wdt.counter(), 0xFFFu);
    EXPECT_EQ(read(WDT_SR), 0u); // WDD 0xFFF: every restart is in the window
}

TEST_F(WdtTest, RestartOutsideTheWindowIsAnError)
{
    // The watchdog and the reset controller alone: the board does not restart.
    auto restart = sim::board().on_reset_request;
    sim::board().on_reset_request = nullptr;
    write(WDT_MR, WDT_WDRSTEN | (0x100u << WDT_WDD_SHIFT) | 0xFFF);
    write(WDT_CR, WDT_KEY | WDT_WDRSTT); // counter 0xFFF > WDD
    EXPECT_EQ(read(WDT_SR), WDT_WDERR);
    EXPECT_EQ(read(WDT_SR), 0u);
    ASSERT_EQ(sim::board().rstc.requests().size(), 1u);
    EXPECT_EQ(sim::board().rstc.requests()[0].source, sim::ResetRequest::Source::Watchdog);
    sim::board().events.advance_to(sim::board().events.now() + sim::seconds(15));
    write(WDT_CR, WDT_KEY | WDT_WDRSTT); // inside the window now
    EXPECT_EQ(read(WDT_SR), 0u);
    EXPECT_EQ(sim::board().rstc.requests().size(), 1u);
    sim::board().on_reset_request = restart;
}

} // namespace
