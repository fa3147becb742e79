// The kernel services that drivers and the application rely on: IODevice
// registration and calls, the resource manager and its password, device
// notification and the synchronous receive, task scheduling by priority,
// semaphores and local mutexes, and the panic.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_pio.h"
#include "kernel/interrupt.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/registry.h"
#include "sim/board.h"
#include "sim/halt.h"

namespace {

std::vector<std::string> g_log;

struct TestDevice {
    IODeviceVectorStruct vector;
    Value reg[4];
    unsigned opens;
    unsigned char status[32];
};
TestDevice g_dev;

Error dev_open(IODeviceVector)
{
    return ++g_dev.opens, Success;
}
Error dev_read_register(IODeviceVector, Value n, Value* v)
{
    if (n >= 4) {
        return IllegalRegisterNumber;
    }
    *v = g_dev.reg[n];
    return Success;
}
Error dev_write_register(IODeviceVector, Value n, Value v)
{
    if (n >= 4) {
        return IllegalRegisterNumber;
    }
    g_dev.reg[n] = v;
    return Success;
}
Error dev_read_status(IODeviceVector, Value kind, Address buffer, Value length)
{
    // A careless driver that fills a whole record whatever the length asked.
    memcpy(reinterpret_cast<void*>(buffer), g_dev.status, sizeof g_dev.status);
    return kind == 1 ? Success : IllegalStatusNumber;
}

class KernelServices : public ::testing::Test {
  protected:
    void SetUp() override
    {
        platform::power_on();
        g_log.clear();
        g_dev = TestDevice{};
        g_dev.vector.Open = dev_open;
        g_dev.vector.ReadRegister = dev_read_register;
        g_dev.vector.WriteRegister = dev_write_register;
        g_dev.vector.ReadStatus = dev_read_status;
    }

    IODevice request(const char* name)
    {
        Object o = nullptr;
        EXPECT_EQ(Success, RequestResource(&o, name, KCFG_SYSTEM_PASSWORD));
        return o;
    }
};

TEST_F(KernelServices, DeviceIsReachableByNameOnlyAfterPublication)
{
    ASSERT_EQ(Success, RegisterIODeviceVector(&g_dev.vector, "TestDev0"));
    Object o = nullptr;
    EXPECT_EQ(ResourceNotAvailable, RequestResource(&o, "TestDev0", KCFG_SYSTEM_PASSWORD));

    platform::publish_system_resources();
    IODevice dev = request("TestDev0");
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(1u, g_dev.opens); // every request opens the device

    EXPECT_EQ(Success, WriteIODeviceRegister(dev, 2, 0xCAFE));
    Value v = 0;
    EXPECT_EQ(Success, ReadIODeviceRegister(dev, 2, &v));
    EXPECT_EQ(0xCAFEu, v);
    EXPECT_EQ(IllegalRegisterNumber, ReadIODeviceRegister(dev, 9, &v));
    EXPECT_EQ(OperationNotImplemented, WriteIODeviceStatus(dev, 1, "x", 1));
}

TEST_F(KernelServices, SecondRegistrationOfANameIsRefused)
{
    TestDevice other{};
    ASSERT_EQ(Success, RegisterIODeviceVector(&g_dev.vector, "TestDev0"));
    EXPECT_EQ(121u, RegisterIODeviceVector(&other.vector, "TestDev0"));
    EXPECT_EQ(IllegalLength, RegisterIODeviceVector(&other.vector, "ANameOfThirtyTwoCharactersLong_X"));
    EXPECT_EQ(std::vector<std::string>{"TestDev0"}, platform::registered_iodevices());
}

TEST_F(KernelServices, WrongPasswordIsRefused)
{
    ASSERT_EQ(Success, RegisterIODeviceVector(&g_dev.vector, "TestDev0"));
    platform::publish_system_resources();
    const std::string almost = std::string(KCFG_SYSTEM_PASSWORD).substr(0, 14);
    struct Case {
        const char* password;
    } cases[] = {{nullptr}, {""}, {almost.c_str()}, {"wrong-password!"}};
    for (const Case& c : cases) {
        Object o = nullptr;
        EXPECT_EQ(PasswordIncorrect, RequestResource(&o, "TestDev0", c.password));
        EXPECT_EQ(nullptr, o);
    }
    EXPECT_EQ(0u, g_dev.opens);
}

TEST_F(KernelServices, StatusRecordsAreOneToThirtyTwoBytesAndNeverOverrunTheClient)
{
    ASSERT_EQ(Success, RegisterIODeviceVector(&g_dev.vector, "TestDev0"));
    platform::publish_system_resources();
    IODevice dev = request("TestDev0");
    memset(g_dev.status, 0xAB, sizeof g_dev.status);
    unsigned char client[8] = {};
    unsigned char guard[8] = {};
    EXPECT_EQ(Success, ReadIODeviceStatus(dev, 1, client, 4));
    EXPECT_EQ(0xAB, client[3]);
    EXPECT_EQ(0, client[4]);
    EXPECT_EQ(0, guard[0]);
    unsigned char big[40] = {};
    EXPECT_EQ(IllegalLength, ReadIODeviceStatus(dev, 1, big, 0));
    EXPECT_EQ(IllegalLength, ReadIODeviceStatus(dev, 1, big, 33));
    EXPECT_EQ(Success, ReadIODeviceStatus(dev, 1, big, 32));
    EXPECT_EQ(IllegalStatusNumber, ReadIODeviceStatus(dev, 7, big, 32));
}

// Notifications from interrupt level, before and after the task waits.
TEST_F(KernelServices, NotificationBeforeTheWaitIsNotLost)
{
    ASSERT_EQ(Success, RegisterIODeviceVector(&g_dev.vector, "TestDev0"));
    platform::publish_system_resources();
    platform::attach_application_task();
    IODevice dev = request("TestDev0");

    INTERRUPT_IODeviceNotifyTask(&g_dev.vector);
    const sim::Picoseconds t0 = sim::board().events.now();
    EXPECT_EQ(Success, SynchronousReceive(dev, nullptr));
    EXPECT_EQ(t0, sim::board().events.now()); // no wait at all

    sim::board().events.after(sim::ms(3), [] { INTERRUPT_IODeviceNotifyTask(&g_dev.vector); });
    EXPECT_EQ(Success, SynchronousReceive(dev, nullptr));
    // Woken at the notification, give or take the access that put the processor to sleep.
    EXPECT_GE(sim::board().events.now(), t0 + sim::ms(3));
    EXPECT_LT(sim::board().events.now(), t0 + sim::ms(3) + sim::us(1));
}

void record_task(const char* name)
{
    g_log.push_back(name);
}
void task_low()
{
    record_task("low");
}
void task_mid()
{
    record_task("mid");
}
void task_high()
{
    record_task("high");
}
void task_mid2()
{
    record_task("mid2");
}

TEST_F(KernelServices, ReadyTasksRunByPriorityThenInTurn)
{
    platform::attach_application_task(5);
    Task t[4];
    ASSERT_EQ(Success, CreateANSICTask(10, task_low, 0x1000, "low", &t[0]));
    ASSERT_EQ(Success, CreateANSICTask(50, task_mid, 0x1000, "mid", &t[1]));
    ASSERT_EQ(Success, CreateANSICTask(90, task_high, 0x1000, "high", &t[2]));
    ASSERT_EQ(Success, CreateANSICTask(50, task_mid2, 0x1000, "mid2", &t[3]));
    // Made ready by a task of lower priority than all of them: each preempts it at once.
    for (Task task : t) {
        ASSERT_EQ(Success, RunTask(task));
    }
    EXPECT_EQ((std::vector<std::string>{"low", "mid", "high", "mid2"}), g_log);
}

Semaphore g_sem;
void waiter_high()
{
    WaitForSemaphore(g_sem);
    record_task("high woke");
}
void waiter_low()
{
    WaitForSemaphore(g_sem);
    record_task("low woke");
}

TEST_F(KernelServices, SemaphoreWakesTheHighestPriorityWaiterFirst)
{
    platform::attach_application_task(5);
    ASSERT_EQ(Success, CreateSemaphore(0, &g_sem));
    Task a, b;
    CreateANSICTask(20, waiter_low, 0x1000, "a", &a);
    CreateANSICTask(30, waiter_high, 0x1000, "b", &b);
    RunTask(a);
    RunTask(b);
    EXPECT_TRUE(g_log.empty());
    ReleaseSemaphore(g_sem);
    EXPECT_EQ(std::vector<std::string>{"high woke"}, g_log);
    ReleaseSemaphore(g_sem);
    EXPECT_EQ((std::vector<std::string>{"high woke", "low woke"}), g_log);
}

LocalMutex g_mutex;
void contender()
{
    record_task("contender waits");
    CheckSuccessHelper(WaitForLocalMutex(g_mutex));
    record_task("contender owns");
    CheckSuccessHelper(ReleaseLocalMutex(g_mutex));
}

TEST_F(KernelServices, LocalMutexBlocksUntilReleasedAndHandsOverOwnership)
{
    platform::attach_application_task(5);
    ASSERT_EQ(Success, CreateLocalMutex(&g_mutex));
    ASSERT_EQ(Success, WaitForLocalMutex(g_mutex));
    Task t;
    CreateANSICTask(40, contender, 0x1000, "contender", &t);
    RunTask(t);
    // The higher-priority contender ran and blocked on the mutex.
    EXPECT_EQ(std::vector<std::string>{"contender waits"}, g_log);
    g_log.push_back("owner releases");
    EXPECT_EQ(Success, ReleaseLocalMutex(g_mutex));
    EXPECT_EQ((std::vector<std::string>{"contender waits", "owner releases", "contender owns"}), g_log);
    // Released by its new owner, the mutex is free again.
    EXPECT_EQ(Success, WaitForLocalMutex(g_mutex));
    EXPECT_EQ(IllegalObject, ReleaseLocalMutex(nullptr));
}

void failing_check()
{
    CheckSuccessHelper(86);
    record_task("went on");
}

TEST_F(KernelServices, CheckSuccessHaltsTheTaskWithItsCode)
{
    platform::attach_application_task(5);
    Task t;
    CreateANSICTask(40, failing_check, 0x1000, "check", &t);
    RunTask(t);
    platform::run_for(sim::ms(1));
    EXPECT_TRUE(g_log.empty());
    EXPECT_NE(std::string::npos, sim::board().console.find("CheckSuccess failed with error 86"));
}

void sleeper()
{
    usleep(2500);
    record_task("slept");
}

TEST_F(KernelServices, UsleepWaitsInVirtualTime)
{
    platform::attach_application_task(5);
    Task t;
    CreateANSICTask(40, sleeper, 0x1000, "sleeper", &t);
    RunTask(t);
    platform::run_for(sim::us(2400));
    EXPECT_TRUE(g_log.empty());
    platform::run_for(sim::us(200));
    EXPECT_EQ(std::vector<std::string>{"slept"}, g_log);
}

// A task that sets a flag at a given virtual time, either busy (reading a
// register all along, so that the waiting harness preempts it at every check)
// or asleep (the board idles between the checks).
struct FlagSetter {
    bool busy;
    sim::Picoseconds at;
};
FlagSetter g_setter;
bool g_flag;

void set_flag_at()
{
    sim::Board& b = sim::board();
    if (g_setter.busy) {
        while (b.events.now() < g_setter.at) {
            b.bus.read32(at91::kPiobBase + at91::PIO_PDSR);
        }
    } else {
        usleep(static_cast<unsigned>(g_setter.at / sim::us(1)));
    }
    g_flag = true;
    for (unsigned i = 0; g_setter.busy && i < 20000; ++i) {
        b.bus.read32(at91::kPiobBase + at91::PIO_PDSR);
    }
}

struct WaitOutcome {
    bool held;
    sim::Picoseconds returned_at;
    uint64_t accesses;
    bool operator==(const WaitOutcome& o) const
    {
        return held == o.held && returned_at == o.returned_at && accesses == o.accesses;
    }
};

WaitOutcome wait_for_flag(bool host_only, sim::Picoseconds timeout)
{
    platform::power_on();
    g_flag = false;
    platform::attach_application_task(100);
    Task t;
    EXPECT_EQ(Success, CreateANSICTask(10, set_flag_at, 0x1000, "setter", &t));
    EXPECT_EQ(Success, RunTask(t));
    const bool held = platform::run_until([] { return g_flag; }, timeout, host_only);
    return WaitOutcome{held, sim::board().events.now(), sim::board().bus.accesses()};
}

// A wait on host state makes its checks without switching to the waiting
// task: it must return at the same check, with the same answer, having let
// the other task make the same accesses, as the plain wait.
TEST_F(KernelServices, AWaitOnHostStateReturnsWhenAndAsThePlainWaitDoes)
{
    const struct Case {
        bool busy;
        sim::Picoseconds at;
        sim::Picoseconds timeout;
    } cases[] = {
        {true, sim::us(250), sim::ms(2)},   // set between two checks
        {true, sim::us(300), sim::ms(2)},   // set at a check's time
        {true, sim::ms(3), sim::ms(1)},     // never within the timeout
        {true, sim::ms(3), sim::us(150)},   // the timeout between two checks
        {false, sim::us(250), sim::ms(2)},  // asleep: the board idles meanwhile
        {false, sim::us(300), sim::ms(2)},  // set at a check's time
        {false, sim::ms(3), sim::us(1050)}, // never within the timeout
    };
    for (const Case& c : cases) {
        g_setter = FlagSetter{c.busy, c.at};
        const WaitOutcome plain = wait_for_flag(false, c.timeout);
        const WaitOutcome host = wait_for_flag(true, c.timeout);
        EXPECT_EQ(c.at < c.timeout, plain.held) << c.busy << " " << c.at;
        EXPECT_TRUE(plain == host) << (c.busy ? "busy" : "asleep") << " setter at " << c.at << " ps: plain wait "
                                   << plain.held << " at " << plain.returned_at << " ps after " << plain.accesses
                                   << " accesses, host-state wait " << host.held << " at " << host.returned_at
                                   << " ps after " << host.accesses;
    }
}

TEST_F(KernelServices, PanicPrintsItsLineAndHaltsTheSystem)
{
    platform::attach_application_task();
    EXPECT_THROW(INTERRUPT_PanicHelper(nullptr, 454), sim::Halt);
    EXPECT_TRUE(sim::halted());
    EXPECT_EQ(454u, platform::panic_line());
    EXPECT_NE(std::string::npos, sim::board().console.find("INTERRUPT_Panic(NULL, 454) Called\n"));
    // Nothing runs any more: the next bus access or wait unwinds too.
    EXPECT_THROW(platform::run_for(sim::ms(1)), sim::Halt);
}

void panicking_task()
{
    INTERRUPT_PanicHelper(nullptr, 1574);
}

TEST_F(KernelServices, PanicInAnotherTaskHaltsTheWaitingHarness)
{
    platform::attach_application_task(5);
    Task t;
    CreateANSICTask(40, panicking_task, 0x1000, "panics", &t);
    EXPECT_THROW(RunTask(t), sim::Halt);
    EXPECT_EQ(1574u, platform::panic_line());
}

TEST_F(KernelServices, DeadlockIsAnErrorWithTheVirtualTime)
{
    platform::attach_application_task(5);
    ASSERT_EQ(Success, CreateSemaphore(0, &g_sem));
    sim::board().events.advance_to(sim::ms(7));
    EXPECT_THROW(WaitForSemaphore(g_sem), sim::Halt);
    EXPECT_NE(std::string::npos, sim::halt_reason().find("deadlock"));
    EXPECT_NE(std::string::npos, sim::halt_reason().find("0.007"));
}

unsigned host_threads()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "Threads:") {
            unsigned n = 0;
            status >> n;
            return n;
        }
    }
    return 0;
}

void waits_for_ever()
{
    WaitForSemaphore(g_sem);
    record_task("woke after the power-on");
}

// A power-on ends the tasks of the run before: their threads go, and none of
// them runs on. A task blocked in a wait and one made ready but never run.
TEST_F(KernelServices, PowerOnEndsTheTasksOfTheRunBefore)
{
    unsigned threads = 0;
    for (int boot = 0; boot < 2000; ++boot) {
        platform::boot();
        ASSERT_EQ(Success, CreateSemaphore(0, &g_sem));
        Task waiting, ready;
        ASSERT_EQ(Success, CreateANSICTask(150, waits_for_ever, 0x1000, "port", &waiting));
        ASSERT_EQ(Success, RunTask(waiting));
        ASSERT_EQ(Success, CreateANSICTask(50, waits_for_ever, 0x1000, "low", &ready));
        ASSERT_EQ(Success, RunTask(ready));
        if (boot == 0) {
            threads = host_threads();
        }
    }
    EXPECT_LE(host_threads(), threads);
    EXPECT_TRUE(g_log.empty());
}

} // namespace
