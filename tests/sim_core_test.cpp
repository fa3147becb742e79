// The simulated board's core: deterministic virtual time, the bus and its
// errors, the trace, and the processor's interrupt points.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "support/fake_interrupt_controller.h"

namespace {

// Checks the event queue on its own, then the global board through bus accesses and interrupts,
// and last compares two whole runs. The tests that use the board power it on first, because they
// share it along with g_root and g_counter. Interrupts work in pairs: an event or a bus hook
// raises source 3 of g_root, and the handler lowers it and then touches memory, so the trace shows
// when it ran. run_scenario folds its trace into one number, and run_in_child gives each run a
// process of its own, so that neither inherits tasks or counts from the other.
TEST(EventQueue, FiresByTimeThenByOrderOfScheduling)
{
    sim::EventQueue q;
    std::vector<int> order;
    // The numbers pushed are the expected places in the firing order: the two events at 1 us give
    // 1 and 2, the two at 5 us give 3 and 4, and 99 would betray the cancelled one.
    q.at(sim::us(5), [&] { order.push_back(3); });
    q.at(sim::us(1), [&] { order.push_back(1); });
    const sim::EventId dropped = q.at(sim::us(2), [&] { order.push_back(99); });
    q.at(sim::us(5), [&] { order.push_back(4); });
    q.at(sim::us(1), [&] { order.push_back(2); });
    q.cancel(dropped);
    // A target between two events: the clock must end at the 4 us asked for, not at 1 us where the
    // last event fired.
    q.advance_to(sim::us(4));
    EXPECT_EQ((std::vector<int>{1, 2}), order);
    EXPECT_EQ(sim::us(4), q.now());
    q.advance_to(sim::us(10));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), order);
    EXPECT_TRUE(q.empty());
}

TEST(Bus, AnAccessNoModelOwnsIsAnErrorTheTestSees)
{
    platform::power_on();
    struct Case {
        std::function<void()> access;
        const char* text;
    } cases[] = {
        {[] { (void)read32(0x10000000); }, "32-bit read of 0x10000000"},
        {[] { write8(0x00000004, 1); }, "8-bit write of 0x00000004"},
        {[] { (void)read32(0x20000002); }, "unaligned 32-bit read of 0x20000002"},
    };
    for (const Case& c : cases) {
        // The check for exactly one error holds in the later cases because power-on clears the
        // list.
        platform::power_on();
        EXPECT_THROW(c.access(), sim::Halt);
        ASSERT_EQ(1u, sim::board().bus_errors.size());
        EXPECT_NE(std::string::npos, sim::board().bus_errors[0].find(c.text)) << sim::board().bus_errors[0];
    }
}

TEST(Bus, TraceRecordsAccessesWithTheirTime)
{
    platform::power_on();
    sim::Bus& bus = sim::board().bus;
    bus.start_trace(0x20000000, 0x200000FF);
    write32(0x20000010, 0x12345678);
    (void)read8(0x20000011);
    (void)read32(0x20001000); // outside the traced window
    const std::vector<sim::Access> t = bus.stop_trace();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ((sim::Access{0, 0x20000010, 0x12345678, 4, true}), t[0]);
    // An access is stamped with the time it starts, so the write has 0 and this read one
    // access_cost. Memory is little-endian: byte 1 of 0x12345678 is 0x56.
    EXPECT_EQ((sim::Access{sim::board().cpu.access_cost, 0x20000011, 0x56, 1, false}), t[1]);
}

// A small system: two tasks, a periodic interrupt and memory traffic.
testing_support::FakeController g_root;
// Shared by both workers and not reset by run_scenario, whose check for 100 therefore needs a
// process in which no worker has run before.
Value g_counter;

// A powered-on board with the fake controller as the root and the handler on
// its source 3 (vector 8).
void power_on_with_a_fake_root(ExceptionHandler handler, const char* name)
{
    platform::power_on();
    g_root = testing_support::FakeController{};
    testing_support::init_fake_controller(g_root, 5);
    RegisterInterruptController(&g_root.record, 0);
    SetExceptionHandler(8, handler, 0, name);
    SetExceptionPriority(8, 300);
    EnableVector(8);
}

Value memory_handler(void*, Address)
{
    testing_support::fake_raise(g_root, 3, false);
    write32(0x20000300, 7);
    return 0;
}

// A test can have an interrupt come just before a chosen access: its handler
// runs before that access and not again at the next one.
TEST(Bus, InterruptBeforeAChosenAccess)
{
    power_on_with_a_fake_root(memory_handler, "memory");
    platform::attach_application_task(5);
    sim::Bus& bus = sim::board().bus;
    bus.interrupt_before(0x20000014, [] { testing_support::fake_raise(g_root, 3); });
    // The window reaches 0x200003FF so that the write of memory_handler at 0x20000300 is recorded
    // too.
    bus.start_trace(0x20000000, 0x200003FF);
    write32(0x20000010, 1);
    write32(0x20000014, 2);
    write32(0x20000014, 3);
    std::vector<uint32_t> addresses;
    for (const sim::Access& a : bus.stop_trace()) {
        addresses.push_back(a.address);
    }
    EXPECT_EQ((std::vector<uint32_t>{0x20000010, 0x20000300, 0x20000014, 0x20000014}), addresses);
}

Value tick_handler(void*, Address)
{
    testing_support::fake_raise(g_root, 3, false);
    write32(0x20000100, read32(0x20000100) + 1);
    return 0;
}

// Two tasks of 50 rounds bring g_counter to 100. Since the value written comes from the shared
// counter, the trace also shows how the tasks took turns.
void worker()
{
    for (int i = 0; i < 50; ++i) {
        write32(0x20000200 + 4 * (i % 8), g_counter++);
        usleep(7);
    }
}

uint64_t run_scenario()
{
    power_on_with_a_fake_root(tick_handler, "tick");
    // The lambda refers to the local tick that it schedules again, so the event queue must not run
    // on after run_scenario returns; run_in_child exits the process soon after that.
    std::function<void()> tick = [&tick] {
        testing_support::fake_raise(g_root, 3);
        sim::board().events.after(sim::ns(3100), tick);
    };
    sim::board().events.after(sim::ns(3100), tick);
    platform::attach_application_task(5);
    sim::board().bus.start_trace();
    Task a, b;
    CreateANSICTask(20, worker, 0x1000, "a", &a);
    CreateANSICTask(20, worker, 0x1000, "b", &b);
    RunTask(a);
    RunTask(b);
    platform::run_for(sim::ms(2));
    // Both workers are done, and the periodic interrupt ran all along.
    if (g_counter != 100 || sim::board().bus.trace().size() < 1000) {
        // Zero marks a failed run. In 2 ms a tick every 3.1 us comes about 645 times with two
        // accesses each, so a trace past 1000 cannot come from the workers' 100 writes alone.
        return 0;
    }
    uint64_t hash = 1469598103934665603ull;
    for (const sim::Access& x : sim::board().bus.trace()) {
        for (uint64_t v : {x.time, uint64_t{x.address}, uint64_t{x.value}, uint64_t{x.size}, uint64_t{x.write}}) {
            // Xor before the multiplication, with unsigned wrap-around, makes the result depend on
            // the order of the accesses and not just on their contents.
            hash = (hash ^ v) * 1099511628211ull;
        }
    }
    return hash ^ sim::board().bus.trace().size();
}

uint64_t run_in_child()
{
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    const pid_t pid = fork();
    if (pid == 0) {
        uint64_t h = 0;
        try {
            h = run_scenario();
        } catch (const sim::Halt& halt) {
            fprintf(stderr, "scenario halted: %s\n", halt.reason.c_str());
        }
        (void)!write(fds[1], &h, sizeof h);
        // _exit skips the exit handlers and stdio buffers that the child inherited from the test
        // process, which would otherwise run or be flushed twice.
        _exit(0);
    }
    uint64_t h = 0;
    EXPECT_EQ(static_cast<ssize_t>(sizeof h), read(fds[0], &h, sizeof h));
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    close(fds[1]);
    return h;
}

TEST(Determinism, TheSameRunGivesTheSameTraceEveryTime)
{
    const uint64_t first = run_in_child();
    const uint64_t second = run_in_child();
    // Two halted runs would both send 0 and compare equal, so zero is ruled out first.
    EXPECT_NE(0u, first);
    EXPECT_EQ(first, second);
}

} // namespace
