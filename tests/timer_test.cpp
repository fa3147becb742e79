// Clocks, the 64-bit timestamp and the one-shot timer of the board: the
// clock words from the PMC settings, the PIT count extended across its wrap
// (also while interrupts update it under a reader), TC0 armed by the kernel's
// timer framework and its compare interrupt, the target name and the FIQ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pit.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_tc.h"
#include "at91sam926x.h"
#include "hw.h"
#include "kernel/hrtimer.h"
#include "kernel/interrupt.h"
#include "platform/host/harness.h"
#include "platform/host/hrtimer_service.h"
#include "platform/host/interrupt_framework.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "tk_at91sam926x_interrupt.h"

using namespace at91;

namespace {

// Goes through the simulated bus like the driver's own accesses, so a read has the register's side
// effects: reading PIO_ISR or TC_SR clears the flags it returns.
uint32_t reg(uint32_t address)
{
    return sim::board().bus.read32(address);
}
void set_reg(uint32_t address, uint32_t value)
{
    sim::board().bus.write32(address, value);
}

constexpr uint32_t kTc0 = kTc012Base + TC_CHANNEL(0);
// The kernel's vector number, as SetExceptionHandler and vector_dispatches take it. It is not the
// AIC source number: the mask bit in AIC_IMR is found with kIdTc012.
constexpr Value kTc0Vector = 24;
// PIT_PIIR holds 32 bits, so each wrap of it adds this much to the 64-bit timestamp.
constexpr uint64_t kWrap = 1ull << 32;

// mul is the field's value and the PLL multiplies by one more: pll(109, 9) gives 110 x
// floor(16367660 / 9) = 200049080 Hz.
uint32_t pll(uint32_t mul, uint32_t div)
{
    return CKGR_PLLAR_ONE | (mul << CKGR_MUL_SHIFT) | (div << CKGR_DIV_SHIFT);
}
// pres and mdiv are codes, not divisors: PRES n divides by 2^n, and MDIV 0, 1, 2, 3 divide by 1,
// 2, 4, 8.
uint32_t mckr(uint32_t css, uint32_t pres, uint32_t mdiv)
{
    return css | (pres << PMC_PRES_SHIFT) | (mdiv << PMC_MDIV_SHIFT);
}

void set_clocks(uint32_t pllar, uint32_t pllbr, uint32_t mckr_value)
{
    set_reg(kPmcBase + CKGR_PLLAR, pllar);
    set_reg(kPmcBase + CKGR_PLLBR, pllbr);
    set_reg(kPmcBase + PMC_MCKR, mckr_value);
    // Must follow the three writes: the clock words are worked out from the PMC registers at this
    // call, so writes alone would leave the earlier values in use.
    CalculatePLLSettings();
}

uint64_t timestamp()
{
    uint64_t t = 0;
    BSP_GetTimestamp(&t);
    return t;
}

// Virtual time for n PIT counts (MCK/16) at the board's present master clock.
sim::Picoseconds pit_counts(uint64_t n)
{
    // 16 master clocks per count and 1e12 ps per second: at 100,024,588 Hz one count is about
    // 159,961 ps. The cast drops the fraction of a picosecond.
    return static_cast<sim::Picoseconds>(static_cast<double>(n) * 16e12 / sim::board().pmc.master_clock_hz());
}

void advance(sim::Picoseconds dt)
{
    sim::EventQueue& q = sim::board().events;
    q.advance_to(q.now() + dt);
}

// Moves on until PIT_PIIR is at or just past count (the PIT only counts up).
void advance_to_count(uint32_t count)
{
    const uint32_t now = reg(kPitBase + PIT_PIIR);
    // A count already passed could only be reached again after a wrap, and count - now would
    // underflow into a very long advance. A failed ASSERT here leaves this helper only, not the
    // calling test.
    ASSERT_LE(now, count);
    // The extra picosecond makes up for the truncation in pit_counts, which could otherwise stop
    // just short of the count.
    advance(pit_counts(count - now) + 1);
    const uint32_t at = reg(kPitBase + PIT_PIIR);
    ASSERT_GE(at, count);
    // The slack covers the position within a count at the start and the time that the register
    // reads themselves take.
    ASSERT_LE(at, count + 2);
}

// ---------------------------------------------------------------------------
// Clocks

TEST(Clocks, MasterClockComesFromThePllPrescalerAndDivider)
{
    // master_clock is worked out from a 16367660 Hz main oscillator with a truncating division at
    // each stage. PRES 7 with MDIV 1, for example: 200049080 / 128 = 1562883, and half of that is
    // 781441. Settings that give no usable PLL clock expect 0.
    struct Case {
        const char* what;
        uint32_t pllar, pllbr, mckr;
        Value master_clock;
    };
    const uint32_t plla = pll(109, 9), pllb = pll(175, 30);
    const Case cases[] = {
        {"loader setting: 110 x floor(16367660 / 9) / 2", plla, pllb, mckr(PMC_CSS_PLLA, 0, 1), 100024540},
        {"MDIV 0", plla, pllb, mckr(PMC_CSS_PLLA, 0, 0), 200049080},
        {"MDIV 2", plla, pllb, mckr(PMC_CSS_PLLA, 0, 2), 50012270},
        {"MDIV 3 divides by 8", plla, pllb, mckr(PMC_CSS_PLLA, 0, 3), 25006135},
        {"PRES 1", plla, pllb, mckr(PMC_CSS_PLLA, 1, 1), 50012270},
        {"PRES 7, the prescaler truncates first", plla, pllb, mckr(PMC_CSS_PLLA, 7, 1), 781441},
        {"PLLB: 176 x floor(16367660 / 30)", plla, pllb, mckr(PMC_CSS_PLLB, 0, 0), 96023488},
        {"slow clock", plla, pllb, mckr(PMC_CSS_SLOW, 0, 1), 0},
        {"main oscillator", plla, pllb, mckr(PMC_CSS_MAIN, 0, 0), 0},
        {"DIVA 0", pll(109, 0), pllb, mckr(PMC_CSS_PLLA, 0, 1), 0},
        {"DIVB 0 does not matter on PLLA", plla, pll(175, 0), mckr(PMC_CSS_PLLA, 0, 1), 100024540},
        {"DIVB 0 on PLLB", plla, pll(175, 0), mckr(PMC_CSS_PLLB, 0, 1), 0},
        {"a PLL beyond 32 bits of Hz is no clock", pll(2047, 1), pllb, mckr(PMC_CSS_PLLA, 0, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the registers back for each case, so that no setting is inherited from the case
        // before.
        platform::power_on();
        set_clocks(c.pllar, c.pllbr, c.mckr);
        EXPECT_EQ(c.master_clock, GetMasterClock());
    }
}

// ---------------------------------------------------------------------------
// Timestamp

TEST(Timestamp, InitializePitEnablesItAndSetsTheLongestPeriodKeepingTheInterruptEnable)
{
    // Two read-modify-write steps on PIT_MR: the first sets the enable bit 0x01000000, the second
    // fills the 20-bit period field. 0x02001234 becomes 0x03001234 and then 0x030FFFFF; bit
    // 0x02000000, the interrupt enable, is carried through both.
    struct Case {
        uint32_t mr_before;
        uint32_t first_write, second_write;
    };
    const Case cases[] = {
        {0x000FFFFF, 0x010FFFFF, 0x010FFFFF},
        {0x00000010, 0x01000010, 0x010FFFFF},
        {0x02001234, 0x03001234, 0x030FFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mr_before);
        platform::power_on();
        set_reg(kPitBase + PIT_MR, c.mr_before);
        // Started after mr_before is written, so that the trace holds InitializePIT's own accesses
        // and nothing else.
        sim::board().bus.start_trace(kPitBase, kPitBase + 0xF);
        EXPECT_EQ(0u, InitializePIT());
        const std::vector<sim::Access> t = sim::board().bus.stop_trace();
        ASSERT_EQ(4u, t.size());
        EXPECT_FALSE(t[0].write);
        EXPECT_TRUE(t[1].write);
        EXPECT_EQ(c.first_write, t[1].value);
        EXPECT_FALSE(t[2].write);
        EXPECT_TRUE(t[3].write);
        EXPECT_EQ(c.second_write, t[3].value);
        for (const sim::Access& a : t) {
            EXPECT_EQ(kPitBase + PIT_MR, a.address);
        }
    }
}

// Starts each test from the power-on clocks with the PIT counting and no application task
// attached. A test that wants interrupts enabled attaches the task itself.
class TimestampTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::power_on();
        CalculatePLLSettings();
        ASSERT_EQ(0u, InitializePIT());
    }
};

TEST_F(TimestampTest, CountsMck16AndCarriesOverTheWrapAtStartUp)
{
    // Interrupts never enabled: the reader is alone and keeps the extension itself.
    const uint64_t t0 = timestamp();
    advance(sim::ms(10));
    EXPECT_NEAR(62515.0, static_cast<double>(timestamp() - t0), 2.0); // 100,024,588 / 16 per second

    // The reads on both sides of the wrap matter: with no interrupt to update the extension, it
    // can move on only when somebody reads.
    advance_to_count(0xFFFFFF00);
    const uint64_t before = timestamp();
    EXPECT_GE(before, 0xFFFFFF00u);
    EXPECT_LT(before, kWrap);
    advance(pit_counts(0x200));
    const uint64_t after = timestamp();
    // 0x200 counts on from 0xFFFFFF00 is 2^32 + 0x100. The lower bound allows one count for
    // truncation, the upper one the slack of advance_to_count and the reads.
    EXPECT_GE(after, kWrap + 0xFF);
    EXPECT_LE(after, kWrap + 0x102);
    // A second wrap, again with a read in each epoch.
    advance_to_count(0xFFFFFFF0);
    const uint64_t late = timestamp();
    EXPECT_GE(late, kWrap + 0xFFFFFFF0u);
    advance(pit_counts(0x20));
    EXPECT_GE(timestamp(), 2 * kWrap + 0xF);
}

TEST_F(TimestampTest, AReaderBetweenTheWrapAndTheNextUpdateAddsTheWrapItself)
{
    platform::attach_application_task(); // interrupts enabled: readers no longer update
    advance_to_count(0xFFFFFFF0);
    // Leaves the stored timestamp just below the wrap, so the reads that follow find a PIT_PIIR
    // smaller than the stored count and have to add 2^32 themselves.
    INTERRUPT_HardwareTimestampUpdate();
    const uint64_t before = timestamp();
    advance(pit_counts(0x20)); // PIT_PIIR now about 0x10
    // Proves that the wrap has happened; without it the reads below would not test the carry.
    ASSERT_LT(reg(kPitBase + PIT_PIIR), 0x20u);

    std::vector<uint64_t> reads;
    reads.push_back(before);
    reads.push_back(timestamp()); // after the wrap, before any update
    reads.push_back(timestamp());
    INTERRUPT_HardwareTimestampUpdate(); // moves to the other slot
    reads.push_back(timestamp());
    advance(pit_counts(0x1000));
    INTERRUPT_HardwareTimestampUpdate(); // stays in that slot
    reads.push_back(timestamp());

    EXPECT_GE(reads[1], kWrap + 0x10);
    EXPECT_LT(reads[1], kWrap + 0x20);
    // The order must hold across the change of slot as well: a reader may not see time go back
    // when an update takes over the wrap it had added itself.
    for (size_t i = 1; i < reads.size(); ++i) {
        EXPECT_GE(reads[i], reads[i - 1]) << i;
    }
    // 0x10 counts past the wrap plus the 0x1000 just advanced; the wrap must have been added once,
    // by the update, and not lost.
    EXPECT_GE(reads.back(), kWrap + 0x1010);
}

// A PIO line interrupt that updates the timestamp, as the timer arming does.
unsigned g_updates = 0;
// Returns 0, which ends the handling of the interrupt. Each run reads PIT_PIIR once, which the
// test below relies on when it subtracts g_updates from the traced reads.
Value update_handler(void*, Address)
{
    ++g_updates;
    INTERRUPT_HardwareTimestampUpdate();
    return 0;
}

TEST_F(TimestampTest, NeverStepsBackWhileInterruptsUpdateItUnderTheReader)
{
    ASSERT_EQ(Success, AT91SAM926X_InterruptControllerInit());
    PrepareInterruptControllers();
    const Value line = 9;
    // The pin is given to the PIO and made an input; reading PIO_ISR then drops any change already
    // recorded, so that no stale interrupt comes in when the vector is enabled.
    set_reg(kPioaBase + PIO_PER, 1u << line);
    set_reg(kPioaBase + PIO_ODR, 1u << line);
    reg(kPioaBase + PIO_ISR);
    ASSERT_EQ(Success, SetExceptionHandler(kPioaFirstVector + line, update_handler, 0, "update"));
    ASSERT_EQ(Success, SetExceptionPriority(kPioaFirstVector + line, 256));
    ASSERT_EQ(Success, EnableVector(kPioaFirstVector + line));
    // Comes after the handler, priority and vector are in place, because interrupts are taken from
    // here on.
    platform::attach_application_task();

    advance_to_count(0xFFFFFF00);
    INTERRUPT_HardwareTimestampUpdate();
    // The line toggles every 1.3 us: interrupts land between the reader's accesses.
    bool low = false;
    // Schedules itself again from inside, so it is a std::function captured by reference. Each
    // change of level, in either direction, raises the PIO's change interrupt.
    std::function<void()> toggle = [&] {
        low = !low;
        sim::board().pioa.drive_external(line, low ? sim::Drive::Low : sim::Drive::Float);
        sim::board().events.after(sim::ns(1300), toggle);
    };
    sim::board().events.after(sim::ns(1300), toggle);

    // Traces this one register only. The update just above lies before the trace, so the reads
    // counted are those of timestamp() and of the handler.
    sim::board().bus.start_trace(kPitBase + PIT_PIIR, kPitBase + PIT_PIIR);
    const unsigned calls = 20000;
    uint64_t last = timestamp();
    uint64_t max_step = 0;
    for (unsigned i = 1; i < calls; ++i) {
        const uint64_t t = timestamp();
        // An ASSERT, so that the first backward step ends the test rather than reporting thousands
        // of them.
        ASSERT_GE(t, last) << "read " << i;
        max_step = std::max(max_step, t - last);
        last = t;
    }
    const size_t piir_reads = sim::board().bus.stop_trace().size();

    EXPECT_GT(g_updates, 100u);
    // The reader retried whenever an update came between its accesses.
    EXPECT_GT(piir_reads - g_updates, calls);
    // It crossed the wrap without a jump: a read costs a few hundred ns, well below 2^32 counts.
    EXPECT_GE(last, kWrap);
    EXPECT_LT(last, kWrap + 0x4000);
    // 100 counts are about 16 us; a wrap missed or added twice would show as a step of about 2^32.
    EXPECT_LT(max_step, 100u);
}

// ---------------------------------------------------------------------------
// TC0 as the framework's one-shot

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::power_on();
        CalculatePLLSettings();
        ASSERT_EQ(Success, AT91SAM926X_InterruptControllerInit());
        PrepareInterruptControllers();
        // TC0's vector, 24, is in this range, so it has a priority before the timer's
        // initialisation is called.
        for (Value v = 5; v < BSP_NumVects(); ++v) {
            SetExceptionPriority(v, 256);
        }
    }

    // Keeps the registers of channel 0, 0x40 bytes, and the peripheral clock enable. The AIC and
    // PIT accesses made in the same calls are dropped, so a test can compare the exact order of
    // the rest.
    static std::vector<sim::Access> tc0_and_pcer(const std::vector<sim::Access>& t)
    {
        std::vector<sim::Access> out;
        for (const sim::Access& a : t) {
            if ((a.address >= kTc0 && a.address < kTc0 + 0x40) || a.address == kPmcBase + PMC_PCER) {
                out.push_back(a);
            }
        }
        return out;
    }
};

struct Expected {
    uint32_t address;
    uint32_t value; // of a write; kAnyValue: not compared
    bool write;
};
// Serves as a marker in Expected::value, so a write of 0xFFFFFFFF itself cannot be checked this
// way.
constexpr uint32_t kAnyValue = 0xFFFFFFFF;

void expect_accesses(const std::vector<Expected>& expected, const std::vector<sim::Access>& t)
{
    // The sizes are asserted before indexing. A failure ends this helper, and the calling test
    // goes on.
    ASSERT_EQ(expected.size(), t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].address, t[i].address);
        EXPECT_EQ(expected[i].write, t[i].write);
        if (expected[i].write && expected[i].value != kAnyValue) {
            EXPECT_EQ(expected[i].value, t[i].value);
        }
    }
}

TEST_F(TimerTest, InitialisationPreparesTc0ThenTheFrameworkArmsOneInterval)
{
    sim::board().bus.start_trace();
    ASSERT_EQ(0u, AT91SAM926X_InitializeTimer());
    const std::vector<sim::Access> t = tc0_and_pcer(sim::board().bus.stop_trace());

    // The shift by 10 divides by 16 x 64 = 1024.
    const Value interval = 100024540u >> 10; // 97680 MCK/16 counts in 1/64 s
    // TC_CLKS_TIMER_CLOCK3 counts at MCK/32, half the PIT's rate, so RC gets half the interval:
    // 97680 >> 1 = 48840, which fits its 16 bits. The channel is stopped, masked and its status
    // read before it is set up, and the software trigger comes last because it starts the count
    // from 0.
    expect_accesses(
        {
            {kPmcBase + PMC_PCER, 0x00080000, true},
            {kTc0 + TC_CCR, TC_CLKDIS, true},
            {kTc0 + TC_IDR, 0xFF, true},
            {kTc0 + TC_SR, 0, false},
            {kTc0 + TC_CMR, TC_CLKS_TIMER_CLOCK3, true},
            {kTc0 + TC_RC, (interval >> 1) & 0xFFFF, true},
            {kTc0 + TC_CCR, TC_CLKEN, true},
            {kTc0 + TC_IER, TC_CPCS, true},
            {kTc0 + TC_CCR, TC_SWTRG, true},
        },
        t);

    const HighResTimerDriver& d = TheHighResTimerDriver;
    EXPECT_EQ(&BSP_GetTimestamp, d.GetTimestamp);
    EXPECT_EQ(&StartTimer0, d.StartOneShot);
    EXPECT_EQ(0u, d.intervalSeconds);
    // A fraction of 2^32: 0x04000000 / 2^32 = 1/64 second.
    EXPECT_EQ(0x04000000u, d.intervalFraction);
    EXPECT_EQ(0u, d.reserved0);
    EXPECT_EQ(interval, d.countsPerInterval);
    EXPECT_EQ(0u, d.reserved1);
    // The rate is built from the truncated interval: 97680 x 64 = 6251520 counts a second,
    // slightly below 100024540 / 16 = 6251533.75.
    EXPECT_EQ(uint64_t{interval} * 64, platform::timestamp_rate());
    EXPECT_EQ(1u, platform::timer_armings());
    EXPECT_NE(0u, reg(kAicBase + AIC_IMR) & (1u << kIdTc012));
}

// Runs before the chained TC0 handler and passes the interrupt on to it.
std::vector<sim::Picoseconds> g_tc0_times;
// Returning 1 says the interrupt was not handled here, so the kernel goes on to the next handler
// in the chain; 0 would keep the timer's own handler from running.
Value tc0_spy(void*, Address)
{
    g_tc0_times.push_back(sim::board().events.now());
    return 1;
}

TEST_F(TimerTest, EachCompareStopsTheTimerAndTheFrameworkArmsTheNextInterval)
{
    // Installed before the timer's initialisation so that it stands ahead of the timer's handler
    // in the chain.
    ASSERT_EQ(Success, SetExceptionHandler(kTc0Vector, tc0_spy, 0, "spy"));
    platform::attach_application_task();
    const sim::Picoseconds start = sim::board().events.now();
    ASSERT_EQ(0u, AT91SAM926X_InitializeTimer());

    sim::board().bus.start_trace(kTc0, kTc0 + 0x3F);
    // 32 intervals take 32 x 48840 x 32 master clocks, about 1.3 us less than 500 ms, so the 32nd
    // compare still falls inside the run and the 33rd does not.
    platform::run_for(sim::ms(500));
    const std::vector<sim::Access> t = sim::board().bus.stop_trace();

    // 48840 TC0 periods of 32 master clocks each.
    const double period_ps = 48840.0 * 32 * 1e12 / sim::board().pmc.master_clock_hz();
    ASSERT_EQ(32u, g_tc0_times.size());
    for (size_t i = 0; i < g_tc0_times.size(); ++i) {
        // The 3 us tolerance does not grow with i: each arming aims at the next tick of a fixed
        // grid, so the time spent in interrupts does not add up.
        EXPECT_NEAR(static_cast<double>(start) + (i + 1) * period_ps, static_cast<double>(g_tc0_times[i]), 3e6) << i;
    }
    EXPECT_EQ(32u, platform::vector_dispatches(kTc0Vector));
    // One arming at the start and one after each of the 32 compares.
    EXPECT_EQ(33u, platform::timer_armings());
    EXPECT_EQ(0u, platform::unhandled_interrupts());

    // The first interrupt: status read, compare off, clock off; then the next arming.
    expect_accesses(
        {
            {kTc0 + TC_SR, 0, false},
            {kTc0 + TC_IDR, TC_CPCS, true},
            {kTc0 + TC_CCR, TC_CLKDIS, true},
            {kTc0 + TC_RC, kAnyValue, true},
            {kTc0 + TC_CCR, TC_CLKEN, true},
            {kTc0 + TC_IER, TC_CPCS, true},
            {kTc0 + TC_CCR, TC_SWTRG, true},
        },
        std::vector<sim::Access>(t.begin(), t.begin() + 7));
    // The status read returned the compare flag, which is how the handler knows the interrupt as
    // its own.
    EXPECT_NE(0u, t[0].value & TC_CPCS);
    // Up to the next tick: one interval less the few counts the interrupt took.
    EXPECT_LE(t[3].value, 48840u);
    // 10 TC0 periods of 32 master clocks, about 3.2 us, are allowed for getting from the compare
    // to the new arming.
    EXPECT_GE(t[3].value, 48830u);
}

// RC is 16 bits wide and takes counts >> 1, so bit 17 and above are lost and an odd count rounds
// down: 0x20000 gives 0x10000, stored as 0, while 0x1FFFF gives 0xFFFF.
TEST_F(TimerTest, TheArmingTakesHalfTheCountsModulo2To17)
{
    struct Case {
        Value counts;
        uint32_t rc;
    };
    const Case cases[] = {{0x20000, 0}, {3, 1}, {2, 1}, {1, 0}, {0x1FFFF, 0xFFFF}, {97680, 48840}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts);
        sim::board().bus.start_trace();
        // Called without InitializeTimer0, so the trace shows the arming alone: one PIT read and
        // four TC0 writes.
        StartTimer0(c.counts);
        const std::vector<sim::Access> t = sim::board().bus.stop_trace();
        // The timestamp is updated first, then TC0 is armed.
        ASSERT_EQ(5u, t.size());
        EXPECT_EQ(kPitBase + PIT_PIIR, t[0].address);
        expect_accesses(
            {
                {kTc0 + TC_RC, c.rc, true},
                {kTc0 + TC_CCR, TC_CLKEN, true},
                {kTc0 + TC_IER, TC_CPCS, true},
                {kTc0 + TC_CCR, TC_SWTRG, true},
            },
            std::vector<sim::Access>(t.begin() + 1, t.end()));
    }
}

TEST_F(TimerTest, AnInterruptWithoutCompareIsNotTheTimers)
{
    // Reading the status clears a compare flag that may be set, so the handler below finds none.
    reg(kTc0 + TC_SR);
    sim::board().bus.start_trace();
    // 1 passes the interrupt on to the next handler. The single status read in the trace shows
    // that the timer was neither masked nor stopped.
    EXPECT_EQ(1u, Timer0InterruptHandler(nullptr, 0));
    const std::vector<sim::Access> t = sim::board().bus.stop_trace();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(kTc0 + TC_SR, t[0].address);
    EXPECT_FALSE(platform::timer_work_pending());
}

TEST_F(TimerTest, AHandlerThatCannotBeChainedStopsTheStart)
{
    // Takes the place in the vector's chain, which makes the second call fail. That call has
    // enabled the peripheral clock by then but touches no TC0 register.
    ASSERT_EQ(0u, InitializeTimer0());
    sim::board().bus.start_trace();
    EXPECT_EQ(1u, InitializeTimer0());
    EXPECT_EQ(1u, tc0_and_pcer(sim::board().bus.stop_trace()).size()); // the clock only
    // The failure is passed up before the framework gets a driver, so nothing is armed and the
    // timestamp rate stays 0.
    EXPECT_EQ(1u, AT91SAM926X_InitializeTimer());
    EXPECT_EQ(0u, platform::timer_armings());
    EXPECT_EQ(0u, platform::timestamp_rate());
}

// ---------------------------------------------------------------------------
// Target name (built once per run: one case per test)

struct NameCase {
    const char* what;
    uint32_t pllar, mckr;
    const char* name;
};

// Found by GoogleTest through its argument type; a failing case is then shown by its description
// instead of its raw bytes.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.what;
}

class TargetName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TargetName, ShowsTheProcessorClockInWholeMegahertzWithHalvesGoingUp)
{
    platform::power_on();
    set_clocks(GetParam().pllar, pll(175, 30), GetParam().mckr);
    EXPECT_STREQ(GetParam().name, RTOS_TargetName());
}

// The name shows the processor clock, before MDIV: 200049080 Hz gives 200. 1250 x floor(16367660 /
// 83) = 246500000 Hz is exactly a half and goes up to 247; 1121 x floor(16367660 / 139) / 8 =
// 16499999 Hz is just under one and gives 16. Cases are named by index because a test name may not
// hold the spaces in their descriptions.
INSTANTIATE_TEST_SUITE_P(
    Clocks, TargetName,
    ::testing::Values(NameCase{"loader", pll(109, 9), mckr(PMC_CSS_PLLA, 0, 1), "AT91SAM9263-8495 @ 200 MHz"},
                      NameCase{"246500000 Hz", pll(1249, 83), mckr(PMC_CSS_PLLA, 0, 1), "AT91SAM9263-8495 @ 247 MHz"},
                      NameCase{"16499999 Hz", pll(1120, 139), mckr(PMC_CSS_PLLA, 3, 0), "AT91SAM9263-8495 @ 16 MHz"},
                      NameCase{"no clock", pll(109, 9), mckr(PMC_CSS_MAIN, 0, 1), "AT91SAM9263-8495"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::to_string(info.index); });

TEST(TargetNameOnce, TheSecondCallKeepsTheTextOfTheFirst)
{
    platform::power_on();
    set_clocks(pll(109, 9), pll(175, 30), mckr(PMC_CSS_PLLA, 0, 1));
    const char* first = RTOS_TargetName();
    // A copy, because first points at the text RTOS_TargetName keeps; if a later call rewrote it
    // in place, comparing through first would not notice.
    const std::string text = first;
    set_clocks(pll(1249, 83), pll(175, 30), mckr(PMC_CSS_PLLA, 0, 1));
    // Compares the pointers; the next check compares the characters.
    EXPECT_EQ(first, RTOS_TargetName());
    EXPECT_EQ(text, RTOS_TargetName());
    EXPECT_EQ("AT91SAM9263-8495 @ 200 MHz", text);
}

// ---------------------------------------------------------------------------
// FIQ

TEST(FastInterrupt, AnFiqIsPanic454)
{
    platform::power_on();
    ASSERT_EQ(Success, AT91SAM926X_InterruptControllerInit());
    PrepareInterruptControllers();
    ASSERT_EQ(Success, SetExceptionPriority(AicVector(kIdFiq), 256));
    ASSERT_EQ(Success, EnableVector(AicVector(kIdFiq)));
    // While the processor masks FIQs, the interrupt_point below would not take one, so this has to
    // come before the pin is pulled low.
    sim::board().cpu.set_fiq_masked(false);
    // The FIQ pin is low-level sensitive: pulled low by a part on the board.
    EXPECT_THROW(
        {
            sim::board().set_irq_source(kIdFiq, false);
            sim::board().cpu.interrupt_point();
        },
        sim::Halt);
    // The panic does not return: the simulation throws sim::Halt in its place, and the line number
    // and console text are read afterwards.
    EXPECT_EQ(454u, platform::panic_line());
    EXPECT_NE(std::string::npos, sim::board().console.find("INTERRUPT_Panic(NULL, 454) Called\n"));
}

// ---------------------------------------------------------------------------
// Idle

unsigned g_wakeups = 0;
Value wake_handler(void*, Address)
{
    ++g_wakeups;
    return 0;
}

TEST(Doze, TheProcessorSleepsUntilTheNextEnabledInterrupt)
{
    platform::power_on();
    ASSERT_EQ(Success, AT91SAM926X_InterruptControllerInit());
    PrepareInterruptControllers();
    // Both pins are set up alike, but only PB5 gets a handler and an enabled vector, so PB4's
    // change is the one that must not wake the processor.
    for (unsigned line : {4u, 5u}) {
        set_reg(kPiobBase + PIO_PER, 1u << line);
        set_reg(kPiobBase + PIO_ODR, 1u << line);
    }
    reg(kPiobBase + PIO_ISR);
    const Value pb5 = kPiobFirstVector + 5;
    ASSERT_EQ(Success, SetExceptionHandler(pb5, wake_handler, 0, "wake"));
    ASSERT_EQ(Success, SetExceptionPriority(pb5, 256));
    ASSERT_EQ(Success, EnableVector(pb5));
    platform::attach_application_task();

    const sim::Picoseconds start = sim::board().events.now();
    // A change on a line whose interrupt is off does not wake it; the enabled one does.
    sim::board().events.after(sim::ms(1), [] { sim::board().piob.drive_external(4, sim::Drive::Low); });
    // Scheduled before BSP_Doze because the call returns only once an interrupt has been taken;
    // nothing after it could supply the wake-up.
    sim::board().events.after(sim::ms(2), [] { sim::board().piob.drive_external(5, sim::Drive::Low); });
    sim::board().bus.start_trace(kPmcBase, kPmcBase + 0xFF);
    BSP_Doze();
    const std::vector<sim::Access> t = sim::board().bus.stop_trace();

    // The whole sleep is one PMC write, which turns off the processor clock. No write turns it on
    // again: the interrupt does that.
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(kPmcBase + PMC_SCDR, t[0].address);
    EXPECT_EQ(PMC_PCK, t[0].value);
    EXPECT_EQ(1u, g_wakeups);
    EXPECT_GE(sim::board().events.now(), start + sim::ms(2));
    // Together with the lower bound this shows that the sleep ended at PB5's change at 2 ms, not
    // at PB4's at 1 ms, and that waking took under 5 us.
    EXPECT_LT(sim::board().events.now(), start + sim::ms(2) + sim::us(5));
}

} // namespace

// The booted kernel's tick: 64 Hz from TC0, whatever else the board does.
TEST(KernelTick, BootedKernelTicksAt64HzFromTc0)
{
    platform::boot();
    // Both counters have already moved during the boot, so the test compares differences from
    // here.
    const uint64_t ticks = platform::tick_count();
    const uint64_t tc0 = platform::vector_dispatches(kTc0Vector);
    platform::run_for(sim::seconds(5));
    // 320 ticks in 5 s, give or take one because the window may begin anywhere within a tick.
    EXPECT_NEAR(64.0 * 5, static_cast<double>(platform::tick_count() - ticks), 1.0);
    // A lower bound only: each tick needs a TC0 interrupt, but further ones would do no harm.
    EXPECT_GE(platform::vector_dispatches(kTc0Vector) - tc0, 64u * 5 - 1);
}
