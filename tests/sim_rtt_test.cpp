// The real-time timer models: counting the slow clock through the prescaler,
// the alarm and increment status and their interrupts, the restart, and the
// board initialisation's change of the interrupt enables.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_rtt.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

class RttTest : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override { sim::board().power_on(); }
    void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(GetParam() + offset, value); }
    uint32_t read(uint32_t offset) { return sim::board().bus.read32(GetParam() + offset); }
    static void run_to(sim::Picoseconds t) { sim::board().events.advance_to(t); }
    static bool sysc() { return sim::board().aic.source_level(kIdSysc); }
};

TEST_P(RttTest, CountsSecondsAfterReset)
{
    EXPECT_EQ(read(RTT_MR), RTT_MR_RESET);
    EXPECT_EQ(read(RTT_AR), RTT_AR_RESET);
    run_to(sim::ms(3500));
    EXPECT_EQ(read(RTT_VR), 3u);
    EXPECT_EQ(read(RTT_SR), RTT_RTTINC);
    EXPECT_EQ(read(RTT_SR), 0u);
    // RTPRES 0x4000: two increments a second; without RTTRST the count goes on.
    write(RTT_MR, 0x4000);
    run_to(sim::board().events.now() + sim::seconds(2));
    EXPECT_EQ(read(RTT_VR), 7u);
    write(RTT_MR, RTT_RTTRST | 0x8000);
    EXPECT_EQ(read(RTT_VR), 0u);
}

TEST_P(RttTest, AlarmAtTheAlarmValuePlusOne)
{
    const sim::Picoseconds t0 = sim::board().events.now();
    write(RTT_MR, RTT_RTTRST | RTT_ALMIEN | 0x8000);
    write(RTT_AR, 4);
    run_to(t0 + sim::seconds(5) - 1);
    EXPECT_FALSE(sysc());
    run_to(t0 + sim::seconds(5));
    EXPECT_TRUE(sysc());
    EXPECT_EQ(read(RTT_SR), RTT_ALMS | RTT_RTTINC);
    EXPECT_FALSE(sysc());
}

TEST_P(RttTest, AlarmBeyondVirtualTimeSchedulesNothing)
{
    write(RTT_MR, RTT_ALMIEN | 0x8000); // alarm at 2^32 s with the reset value of RTT_AR
    EXPECT_TRUE(sim::board().events.empty());
    run_to(sim::seconds(100));
    EXPECT_FALSE(sysc());
}

TEST_P(RttTest, IncrementInterruptAndTheBoardsDisable)
{
    const sim::Picoseconds t0 = sim::board().events.now();
    write(RTT_MR, RTT_RTTRST | RTT_RTTINCIEN | RTT_ALMIEN | 0x8000);
    run_to(t0 + sim::seconds(1));
    EXPECT_TRUE(sysc());
    // The board initialisation clears both enables and keeps the rest.
    write(RTT_MR, read(RTT_MR) & ~(RTT_ALMIEN | RTT_RTTINCIEN));
    EXPECT_FALSE(sysc());
    EXPECT_EQ(read(RTT_MR), 0x8000u);
    run_to(t0 + sim::seconds(3));
    EXPECT_EQ(read(RTT_VR), 3u);
    EXPECT_TRUE(sim::board().events.empty());
}

TEST_P(RttTest, UnknownOffsetsAreBusErrors)
{
    EXPECT_THROW(write(RTT_VR, 0), sim::Halt);
    sim::clear_halt();
    EXPECT_THROW(write(RTT_SR, 0), sim::Halt);
    sim::clear_halt();
    EXPECT_EQ(sim::board().bus_errors.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Rtt0AndRtt1, RttTest, ::testing::Values(kRtt0Base, kRtt1Base));

} // namespace
