// The TC model: the RC compare interrupt at the right virtual time, counting in
// capture and waveform modes (RC trigger, stop and disable on RC compare,
// overflow, RA/RB compare), the clock selection, the synchronous trigger and a
// master-clock change.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_tc.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

// The master clock after power-on, 200,049,177 Hz halved by MDIV 1. It must match the PMC model,
// as the expected times and counts are computed from it.
constexpr uint64_t kLoaderMck = 100024588;
// With MCK = slow clock, TIMER_CLOCK3 (MCK/32) counts 1024 times a second.
constexpr sim::Picoseconds kTick = 976562500;

class TcTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static void write(unsigned ch, uint32_t offset, uint32_t value)
    {
        sim::board().bus.write32(kTc012Base + TC_CHANNEL(ch) + offset, value);
    }
    static uint32_t read(unsigned ch, uint32_t offset)
    {
        return sim::board().bus.read32(kTc012Base + TC_CHANNEL(ch) + offset);
    }
    // Writes PRES 0 and MDIV 0 too, so MCK is the full 32,768 Hz.
    static void slow_mck() { sim::board().bus.write32(kPmcBase + PMC_MCKR, PMC_CSS_SLOW); }
    // Starts channel ch with a software trigger; answers the time the counter started.
    static sim::Picoseconds start(unsigned ch)
    {
        write(ch, TC_CCR, TC_CLKEN);
        // Read between the two writes: the enable has already cost bus time, and the counter
        // starts when the trigger write begins.
        const sim::Picoseconds t0 = sim::board().events.now();
        write(ch, TC_CCR, TC_SWTRG);
        return t0;
    }
    static void run_to(sim::Picoseconds t) { sim::board().events.advance_to(t); }
    static bool irq() { return sim::board().aic.source_level(kIdTc012); }
};

// The high-resolution timer's one-shot: MCK/32, RC compare, CPCS interrupt.
TEST_F(TcTest, RcCompareInterruptAtTheRightTime)
{
    write(0, TC_CCR, TC_CLKDIS);
    write(0, TC_IDR, 0xFF);
    // Reading the status clears it, so no old flag can raise the interrupt when it is enabled
    // below.
    read(0, TC_SR);
    write(0, TC_CMR, TC_CLKS_TIMER_CLOCK3);
    write(0, TC_RC, 50000);
    write(0, TC_CCR, TC_CLKEN);
    write(0, TC_IER, TC_CPCS);
    const sim::Picoseconds t0 = sim::board().events.now();
    write(0, TC_CCR, TC_SWTRG);
    // 50,000 counts of 32 master clocks each, in picoseconds and rounded up to the first one at
    // which the count is reached, about 15.996 ms. The product of 1.6 x 10^18 still fits in 64
    // bits.
    const sim::Picoseconds due = t0 + (50000ull * 32 * 1000000000000ull + kLoaderMck - 1) / kLoaderMck;
    run_to(due - 1);
    EXPECT_FALSE(irq());
    EXPECT_EQ(read(0, TC_CV), 49999u);
    run_to(due);
    EXPECT_TRUE(irq());
    // This read returns CPCS and clears it, which also drops the interrupt line. CLKSTA shows a
    // state, not an event, and stays until the clock is disabled.
    EXPECT_EQ(read(0, TC_SR), TC_CPCS | TC_CLKSTA);
    EXPECT_FALSE(irq());
    EXPECT_EQ(read(0, TC_SR), TC_CLKSTA);
    // One shot: the clock switched off, the counter holds.
    write(0, TC_IDR, TC_CPCS);
    write(0, TC_CCR, TC_CLKDIS);
    const uint32_t held = read(0, TC_CV);
    run_to(due + sim::ms(10));
    EXPECT_EQ(read(0, TC_CV), held);
    EXPECT_EQ(read(0, TC_SR), 0u);
}

// RC is 10 in each case. A counter that restarts at RC runs through 0 to 10, which is 11 ticks, so
// after 25 ticks it has wrapped twice and stands at 25 - 22 = 3. Without a restart it passes RC
// and goes on to 65,535.
TEST_F(TcTest, CountingModes)
{
    struct Case {
        const char* name;
        uint32_t cmr; // TCCLKS is TIMER_CLOCK3
        uint32_t ra, rb;
        uint64_t ticks;
        uint32_t cv;
        uint32_t sr;
    };
    const uint32_t wave = TC_WAVE;
    const Case cases[] = {
        {"capture, RC compare only flags", 0, 0, 0, 25, 25, TC_CPCS | TC_CLKSTA},
        {"capture, before the compare", 0, 0, 0, 9, 9, TC_CLKSTA},
        {"capture, CPCTRG resets at RC", TC_CPCTRG, 0, 0, 25, 3, TC_CPCS | TC_CLKSTA},
        {"capture, overflow", 0, 0, 0, 65536 + 5, 5, TC_COVFS | TC_CPCS | TC_CLKSTA},
        {"capture, RA/RB are capture registers", 0, 5, 6, 25, 25, TC_CPCS | TC_CLKSTA},
        {"waveform UP, RA and RB compare", wave, 5, 20, 25, 25, TC_CPAS | TC_CPBS | TC_CPCS | TC_CLKSTA},
        {"waveform UP, RB not reached", wave, 5, 30, 25, 25, TC_CPAS | TC_CPCS | TC_CLKSTA},
        {"waveform UP_RC, RA and RB above RC never match", wave | TC_WAVSEL_UP_RC, 12, 13, 25, 3, TC_CPCS | TC_CLKSTA},
        {"waveform UP_RC, RA 0 matches at each restart", wave | TC_WAVSEL_UP_RC, 0, 13, 25, 3,
         TC_CPAS | TC_CPCS | TC_CLKSTA},
        {"waveform CPCSTOP holds at RC", wave | TC_CPCSTOP, 0, 0, 25, 10, TC_CPCS | TC_CLKSTA},
        {"waveform CPCDIS switches the clock off", wave | TC_CPCDIS, 0, 0, 25, 10, TC_CPCS},
        {"waveform UP_RC and CPCSTOP", wave | TC_WAVSEL_UP_RC | TC_CPCSTOP, 0, 0, 25, 10, TC_CPCS | TC_CLKSTA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh board, as flags and modes of the case before would change the
        // result.
        SetUp();
        slow_mck();
        write(1, TC_CMR, c.cmr | TC_CLKS_TIMER_CLOCK3);
        write(1, TC_RA, c.ra);
        write(1, TC_RB, c.rb);
        write(1, TC_RC, 10);
        const sim::Picoseconds t0 = start(1);
        run_to(t0 + c.ticks * kTick);
        EXPECT_EQ(read(1, TC_CV), c.cv);
        EXPECT_EQ(read(1, TC_SR), c.sr);
        // In capture mode software cannot write RA, so it still reads 0.
        EXPECT_EQ(read(1, TC_RA), (c.cmr & TC_WAVE) != 0 ? c.ra : 0u);
        // A trigger starts a stopped counter again from 0 (a disabled one needs CLKEN).
        const sim::Picoseconds t1 = start(1);
        // Three ticks stay below RC, so the result is the same in each mode.
        run_to(t1 + 3 * kTick);
        EXPECT_EQ(read(1, TC_CV), 3u);
    }
}

// An event is queued only for an enabled interrupt whose status can occur. With CPCTRG and RC 100
// the count never gets near 65,536, so enabling COVFS alone queues nothing, while CPCS does until
// it is disabled again.
TEST_F(TcTest, EventOnlyForAStatusThatCanBeReached)
{
    slow_mck();
    write(2, TC_CMR, TC_CPCTRG | TC_CLKS_TIMER_CLOCK3);
    write(2, TC_RC, 100);
    write(2, TC_IER, TC_COVFS); // the RC trigger keeps the counter from overflowing
    start(2);
    EXPECT_TRUE(sim::board().events.empty());
    write(2, TC_IER, TC_CPCS);
    EXPECT_FALSE(sim::board().events.empty());
    write(2, TC_IDR, TC_CPCS);
    EXPECT_TRUE(sim::board().events.empty());
}

TEST_F(TcTest, ClockSelection)
{
    struct Case {
        uint32_t tcclks;
        uint32_t cv_after_10ms; // at the loader MCK, 16 bits
    };
    // 10 ms is a hundredth of a second, hence the / 100. The two fastest clocks wrap the 16-bit
    // counter: MCK / 2 gives 500,122 counts, which leaves 41,370. TIMER_CLOCK5 is the slow clock,
    // 327.68 counts cut to 327.
    const Case cases[] = {
        {TC_CLKS_TIMER_CLOCK1, static_cast<uint32_t>((kLoaderMck / 2 / 100) % 65536)},
        {TC_CLKS_TIMER_CLOCK2, static_cast<uint32_t>((kLoaderMck / 8 / 100) % 65536)},
        {TC_CLKS_TIMER_CLOCK3, static_cast<uint32_t>(kLoaderMck / 32 / 100)},
        {TC_CLKS_TIMER_CLOCK4, static_cast<uint32_t>(kLoaderMck / 128 / 100)},
        {TC_CLKS_TIMER_CLOCK5, 327},
        {TC_CLKS_XC0, 0}, // no external clock on this board
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tcclks);
        SetUp();
        write(0, TC_CMR, c.tcclks);
        const sim::Picoseconds t0 = start(0);
        run_to(t0 + sim::ms(10));
        EXPECT_EQ(read(0, TC_CV), c.cv_after_10ms);
    }
}

TEST_F(TcTest, SyncTriggersEveryChannelAndBlockModeIsKept)
{
    slow_mck();
    for (unsigned ch = 0; ch < TC_CHANNELS; ++ch) {
        write(ch, TC_CMR, TC_CLKS_TIMER_CLOCK3);
        // The channels start one after the other, so only a common restart can bring them to the
        // same count below.
        start(ch);
    }
    run_to(sim::board().events.now() + 40 * kTick);
    const sim::Picoseconds t0 = sim::board().events.now();
    // Restarts all channels from 0; the 40 ticks already counted must be gone.
    sim::board().bus.write32(kTc012Base + TC_BCR, TC_SYNC);
    run_to(t0 + 7 * kTick);
    for (unsigned ch = 0; ch < TC_CHANNELS; ++ch) {
        EXPECT_EQ(read(ch, TC_CV), 7u) << ch;
    }
    // The block mode is only stored and read back here.
    sim::board().bus.write32(kTc012Base + TC_BMR, 0x15);
    EXPECT_EQ(sim::board().bus.read32(kTc012Base + TC_BMR), 0x15u);
}

TEST_F(TcTest, MasterClockChangeKeepsTheCount)
{
    slow_mck();
    write(0, TC_CMR, TC_CLKS_TIMER_CLOCK3);
    const sim::Picoseconds t0 = start(0);
    run_to(t0 + 100 * kTick);
    const sim::Picoseconds t1 = sim::board().events.now();
    sim::board().bus.write32(kPmcBase + PMC_MCKR, PMC_CSS_SLOW | (1u << PMC_MDIV_SHIFT)); // half the rate
    // At half the rate the same stretch of time yields 50 counts, added to the 100 from before:
    // 150. A restart would give 50, and a count recomputed from t0 at the new rate would give 100.
    run_to(t1 + 100 * kTick);
    EXPECT_EQ(read(0, TC_CV), 150u);
}

TEST_F(TcTest, UnknownOffsetsAreBusErrors)
{
    for (uint32_t offset : {0x08u, 0x0Cu, 0x30u, 0x3Cu, 0x48u, 0xBCu, 0xC8u, 0xFCu}) {
        SCOPED_TRACE(offset);
        EXPECT_THROW(sim::board().bus.read32(kTc012Base + offset), sim::Halt);
        sim::clear_halt();
    }
    // TC_BCR is write-only and TC_CV read-only; these two and the eight offsets above make ten
    // errors.
    EXPECT_THROW(sim::board().bus.read32(kTc012Base + TC_BCR), sim::Halt);
    sim::clear_halt();
    EXPECT_THROW(write(0, TC_CV, 0), sim::Halt);
    sim::clear_halt();
    EXPECT_EQ(sim::board().bus_errors.size(), 10u);
}

} // namespace
