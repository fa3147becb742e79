// The high-resolution timer framework on a one-shot timer of the test's own:
// arming for the next tick or an earlier alarm, never 2^17 counts or more, the
// 64 Hz tick, and task sleeps that end on time.
#include <gtest/gtest.h>

#include <vector>

#include "hw.h"
#include "kernel/hrtimer.h"
#include "kernel/interrupt.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/hrtimer_service.h"
#include "sim/board.h"
#include "support/fake_interrupt_controller.h"

using testing_support::FakeController;

namespace {

// A timestamp of 6.25 MHz (a master clock of 100 MHz divided by 16).
constexpr uint64_t kRate = 6250000;
constexpr Value kTimerSource = 19;
FakeController g_root;
std::vector<Value> g_armings;
sim::EventId g_pending = 0;

void timestamp(uint64_t* out)
{
    *out = sim::board().events.now() * kRate / 1000000000000ull;
}

void one_shot(Value counts)
{
    g_armings.push_back(counts);
    sim::board().events.cancel(g_pending);
    g_pending = sim::board().events.after(counts * 1000000000000ull / kRate,
                                          [] { testing_support::fake_raise(g_root, kTimerSource); });
}

Value timer_handler(void*, Address)
{
    testing_support::fake_raise(g_root, kTimerSource, false);
    INTERRUPT_HighResTimerInterrupt();
    return 0;
}

class HighResTimer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        platform::power_on();
        g_armings.clear();
        g_root = FakeController{};
        testing_support::init_fake_controller(g_root, 5);
        ASSERT_EQ(Success, RegisterInterruptController(&g_root.record, 0));
        SetExceptionHandler(24, timer_handler, 0, "timer");
        SetExceptionPriority(24, 256);
        EnableVector(24);
        TheHighResTimerDriver = HighResTimerDriver{timestamp, one_shot, 0, 0x04000000, 0, kRate / 64, 0};
    }
};

TEST_F(HighResTimer, RefusesADriverRecordWithoutRoutinesOrRate)
{
    TheHighResTimerDriver.countsPerInterval = 0;
    EXPECT_NE(Success, HighResTimerInitialize());
    TheHighResTimerDriver = HighResTimerDriver{};
    EXPECT_NE(Success, HighResTimerInitialize());
    EXPECT_TRUE(g_armings.empty());
}

TEST_F(HighResTimer, TicksAt64HzWithArmingsOfOneIntervalAtMost)
{
    ASSERT_EQ(Success, HighResTimerInitialize());
    ASSERT_EQ((std::vector<Value>{kRate / 64}), g_armings);
    EXPECT_EQ(kRate / 64 * 64, platform::timestamp_rate());
    platform::start_standard_tick();
    platform::attach_application_task();
    platform::run_for(sim::seconds(2) + sim::ms(1));
    EXPECT_EQ(128u, platform::tick_count());
    for (Value counts : g_armings) {
        EXPECT_LT(counts, 1u << 17);
        EXPECT_LE(counts, kRate / 64);
    }
}

uint64_t g_woke_at;
void sleeper()
{
    usleep(3000);
    g_woke_at = sim::board().events.now();
}

TEST_F(HighResTimer, AnAlarmBeforeTheNextTickArmsTheTimerEarlier)
{
    ASSERT_EQ(Success, HighResTimerInitialize());
    platform::attach_application_task(5);
    platform::run_for(sim::ms(1));
    Task t;
    CreateANSICTask(50, sleeper, 0x1000, "sleeper", &t);
    const sim::Picoseconds started = sim::board().events.now();
    RunTask(t);
    platform::run_for(sim::ms(20));
    // Woken at the alarm plus the handler's own time, not at the next tick (15.6 ms).
    EXPECT_GE(g_woke_at, started + sim::ms(3));
    EXPECT_LT(g_woke_at, started + sim::ms(3) + sim::us(20));
    EXPECT_LT(g_armings[1], kRate / 64);
}

} // namespace
