// The PIT model: counting MCK/16 in virtual time, the 32-bit PIT_PIIR and its
// wrap, read-to-clear of PIT_PIVR, the interrupt at the period's end, the stop
// at the end of a period, and a master-clock change while it counts.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_pit.h"
#include "at91sam9263_pmc.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

constexpr uint32_t kLoaderMck = 100024588;
// MCK = slow clock: one PIT count every 16 / 32768 s, 2048 counts a second.
constexpr uint32_t kSlowMckr = PMC_CSS_SLOW;
constexpr sim::Picoseconds kSlowCount = 488281250; // ps

class PitTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kPitBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kPitBase + offset); }
    // Starts the PIT and answers the time it started counting.
    static sim::Picoseconds start(uint32_t mr)
    {
        const sim::Picoseconds t0 = sim::board().events.now();
        write(PIT_MR, mr);
        return t0;
    }
    static void run_to(sim::Picoseconds t) { sim::board().events.advance_to(t); }
    static bool sysc() { return sim::board().aic.source_level(kIdSysc); }
};

TEST_F(PitTest, CountsMasterClockBySixteen)
{
    struct Case {
        const char* name;
        bool slow_mck; // MCK = slow clock, else the loader's
        sim::Picoseconds elapsed;
        uint32_t piir;
    };
    const Case cases[] = {
        {"loader MCK, 1 s", false, sim::seconds(1), static_cast<uint32_t>(kLoaderMck / 16)},
        {"loader MCK, 10 s", false, sim::seconds(10), static_cast<uint32_t>(10ull * kLoaderMck / 16)},
        {"loader MCK, 1 us", false, sim::us(1), 6},
        {"slow MCK, 1 s", true, sim::seconds(1), 2048},
        {"slow MCK, just before the third count", true, 3 * kSlowCount - 1, 2},
        {"slow MCK, the third count", true, 3 * kSlowCount, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(read(PIT_MR), PIT_PIV_MASK); // reset value: PIV all ones, stopped
        if (c.slow_mck) {
            sim::board().bus.write32(kPmcBase + PMC_MCKR, kSlowMckr);
        }
        const sim::Picoseconds t0 = start(PIT_PITEN | PIT_PIV_MASK);
        run_to(t0 + c.elapsed);
        EXPECT_EQ(read(PIT_PIIR), c.piir);
    }
}

// With PIV 0xFFFFF, PICNT and CPIV together are one 32-bit count that wraps.
TEST_F(PitTest, ImageRegisterWrapsAfterTwoToTheThirtyTwoCounts)
{
    const sim::Picoseconds t0 = start(PIT_PITEN | PIT_PIV_MASK);
    run_to(t0 + sim::seconds(686));
    const uint32_t before = read(PIT_PIIR);
    EXPECT_EQ(before, static_cast<uint32_t>(686ull * kLoaderMck / 16));
    run_to(t0 + sim::seconds(700));
    const uint32_t after = read(PIT_PIIR);
    EXPECT_EQ(after, static_cast<uint32_t>(700ull * kLoaderMck / 16 - (1ull << 32)));
    EXPECT_LT(after, before);
    EXPECT_EQ(read(PIT_SR), PIT_PITS);
}

TEST_F(PitTest, ValueRegisterClearsPicntAndPitsImageRegisterDoesNot)
{
    sim::board().bus.write32(kPmcBase + PMC_MCKR, kSlowMckr);
    const sim::Picoseconds t0 = start(PIT_PITEN | 999);
    EXPECT_EQ(read(PIT_SR), 0u);
    run_to(t0 + 2500 * kSlowCount);
    EXPECT_EQ(read(PIT_PIIR), (2u << PIT_PICNT_SHIFT) | 500);
    EXPECT_EQ(read(PIT_PIIR), (2u << PIT_PICNT_SHIFT) | 500);
    EXPECT_EQ(read(PIT_SR), PIT_PITS);
    EXPECT_EQ(read(PIT_PIVR), (2u << PIT_PICNT_SHIFT) | 500);
    EXPECT_EQ(read(PIT_SR), 0u);
    EXPECT_EQ(read(PIT_PIIR), 500u);
    run_to(t0 + 3000 * kSlowCount);
    EXPECT_EQ(read(PIT_PIVR), 1u << PIT_PICNT_SHIFT);
}

TEST_F(PitTest, InterruptAtTheEndOfEachPeriodWhileEnabled)
{
    sim::board().bus.write32(kPmcBase + PMC_MCKR, kSlowMckr);
    sim::Picoseconds t0 = start(PIT_PITEN | 999);
    EXPECT_TRUE(sim::board().events.empty()); // no interrupt enabled: nothing scheduled
    write(PIT_MR, PIT_PITEN | PIT_PITIEN | 999);
    run_to(t0 + 1000 * kSlowCount - 1);
    EXPECT_FALSE(sysc());
    run_to(t0 + 1000 * kSlowCount);
    EXPECT_TRUE(sysc());
    EXPECT_TRUE(sim::board().events.empty()); // PITS stays until read: no further event
    run_to(t0 + 1500 * kSlowCount);
    read(PIT_PIVR);
    EXPECT_FALSE(sysc());
    run_to(t0 + 2000 * kSlowCount - 1);
    EXPECT_FALSE(sysc());
    run_to(t0 + 2000 * kSlowCount);
    EXPECT_TRUE(sysc());
    write(PIT_MR, PIT_PITEN | 999); // PITIEN off drops the line, PITS stays
    EXPECT_FALSE(sysc());
    EXPECT_EQ(read(PIT_SR), PIT_PITS);
}

TEST_F(PitTest, DisablingStopsAtTheEndOfThePeriod)
{
    sim::board().bus.write32(kPmcBase + PMC_MCKR, kSlowMckr);
    const sim::Picoseconds t0 = start(PIT_PITEN | 999);
    run_to(t0 + 1500 * kSlowCount);
    write(PIT_MR, 999);
    run_to(t0 + 1999 * kSlowCount);
    EXPECT_EQ(read(PIT_PIIR), (1u << PIT_PICNT_SHIFT) | 999);
    run_to(t0 + 5000 * kSlowCount);
    EXPECT_EQ(read(PIT_PIIR), 2u << PIT_PICNT_SHIFT);
    // Enabled again, it starts from 0 at once.
    const sim::Picoseconds t1 = start(PIT_PITEN | 999);
    run_to(t1 + 10 * kSlowCount);
    EXPECT_EQ(read(PIT_PIIR), (2u << PIT_PICNT_SHIFT) | 10);
}

TEST_F(PitTest, MasterClockChangeKeepsWhatWasCounted)
{
    sim::board().bus.write32(kPmcBase + PMC_MCKR, kSlowMckr);
    const sim::Picoseconds t0 = start(PIT_PITEN | PIT_PIV_MASK);
    run_to(t0 + sim::seconds(1));
    const sim::Picoseconds t1 = sim::board().events.now();
    sim::board().bus.write32(kPmcBase + PMC_MCKR, kSlowMckr | (1u << PMC_MDIV_SHIFT)); // half the rate
    run_to(t1 + sim::seconds(1));
    EXPECT_EQ(read(PIT_PIIR), 2048u + 1024u);
}

TEST_F(PitTest, UnknownOffsetsAreBusErrors)
{
    EXPECT_THROW(write(PIT_SR, 0), sim::Halt);
    sim::clear_halt();
    EXPECT_THROW(write(PIT_PIIR, 0), sim::Halt);
    sim::clear_halt();
    EXPECT_EQ(sim::board().bus_errors.size(), 2u);
}

} // namespace
