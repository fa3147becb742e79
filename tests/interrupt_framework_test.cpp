// The interrupt-controller framework: priorities and level masks, enabling,
// dispatch with chained handlers and through a cascaded controller, the end
// of interrupt order, and atomic operations against an interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "hw.h"
#include "kernel/interrupt.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "sim/board.h"
#include "support/fake_interrupt_controller.h"

using testing_support::fake_raise;
using testing_support::FakeController;
using testing_support::init_fake_controller;

namespace {

// The handlers are plain functions, so they reach a test only through these globals: each logs its
// argument in g_calls and finds the controllers through the two pointers. The pointers refer to
// members of the running fixture, so they hold only until that test ends.
std::vector<int> g_calls;
FakeController* g_root;
FakeController* g_child;

// A handler that serves its device drops the device's request.
void serve_device()
{
    // Both controllers are cleared whole, not just the line in service, so a second line pending
    // at the same time would be lost too.
    g_child->pending = 0;
    fake_raise(*g_root, 0, false);
    g_root->pending = 0;
    fake_raise(*g_root, 0, false);
}

Value answer_not_mine(void*, Address arg)
{
    // The comma expression logs the call and then answers 1, which lets a chain go on to its next
    // handler.
    return g_calls.push_back(static_cast<int>(arg)), 1;
}
Value answer_handled(void*, Address arg)
{
    g_calls.push_back(static_cast<int>(arg));
    serve_device();
    return 0;
}

class InterruptFramework : public ::testing::Test {
  protected:
    void SetUp() override
    {
        platform::power_on();
        g_calls.clear();
        // The number is the controller's first vector: root source n is vector 5 + n, and child
        // source n is vector 37 + n. So vector 12 is root source 7, and vector 44 is child source
        // 7.
        init_fake_controller(root, 5);
        init_fake_controller(child, 37);
        g_root = &root;
        g_child = &child;
        ASSERT_EQ(Success, RegisterInterruptController(&root.record, 0));
    }
    // A bus access: an interrupt point.
    static void touch() { (void)read32(0x20000000); }

    FakeController root;
    FakeController child;
};

TEST_F(InterruptFramework, PrioritiesSetTheLevelMasksBelowTheirLevel)
{
    struct Case {
        Value priority;
        Error result;
        Value first_clear_level;
    } cases[] = {
        {0, Success, 0}, {256, Success, 16}, {257, Success, 16}, {511, Success, 31}, {512, IllegalPriority, 0}};
    for (const Case& c : cases) {
        const Error e = SetExceptionPriority(6, c.priority);
        EXPECT_EQ(c.result, e) << c.priority;
        if (e != Success) {
            continue;
        }
        for (Value l = 0; l < 32; ++l) {
            // Vector 6 is root source 1, hence bit 1 of each mask.
            EXPECT_EQ(l < c.first_clear_level, (root.record.levelMask[l] >> 1 & 1) != 0) << c.priority << " " << l;
        }
    }
    // Vector 200 belongs to no registered controller, and vector 3 lies below the root's first
    // one.
    EXPECT_EQ(IllegalVector, SetExceptionPriority(200, 256));
    EXPECT_EQ(IllegalVector, EnableVector(3));
}

TEST_F(InterruptFramework, CascadeGetsTheTopPriorityAndRefusesAnyOther)
{
    ASSERT_EQ(Success, RegisterInterruptController(&child.record, 7));
    EXPECT_EQ(511u, platform::vector_priority(7));
    EXPECT_EQ(1u << 2, root.record.enabledMask); // parent source 2 enabled
    EXPECT_EQ(0u, child.record.enabledMask);     // every line starts disabled
    EXPECT_EQ(25u, SetExceptionPriority(7, 256));
    EXPECT_EQ(Success, SetExceptionPriority(7, 511));
    FakeController orphan;
    init_fake_controller(orphan, 69);
    // Vector 70 would be the orphan's own source 1, and no controller registered so far covers it,
    // so there is no parent to attach to.
    EXPECT_EQ(182u, RegisterInterruptController(&orphan.record, 70));
}

// A chained handler finds its argument in its chain record.
Value chained_not_mine(void*, Address record)
{
    return answer_not_mine(nullptr, reinterpret_cast<ChainedHandler*>(record)->argument);
}
Value chained_handled(void*, Address record)
{
    return answer_handled(nullptr, reinterpret_cast<ChainedHandler*>(record)->argument);
}

TEST_F(InterruptFramework, ChainRunsUntilAHandlerAnswersZero)
{
    // The handlers are given the address of their record, so the records must live for as long as
    // the vector can be dispatched.
    ChainedHandler first{chained_not_mine, 1, 12, nullptr, 0};
    ChainedHandler second{chained_handled, 2, 12, nullptr, 0};
    ChainedHandler third{chained_handled, 3, 12, nullptr, 0};
    ASSERT_EQ(Success, SetChainedExceptionHandler(&first, "first"));
    ASSERT_EQ(Success, SetChainedExceptionHandler(&second, "second"));
    ASSERT_EQ(Success, SetChainedExceptionHandler(&third, "third"));
    SetExceptionPriority(12, 256);
    EnableVector(12);
    platform::attach_application_task();
    fake_raise(root, 7);
    touch();
    fake_raise(root, 7, false);
    // The first answers 1, so the second runs; that one answers 0, so the third is never called.
    // Source 7 is still ended just once, however many handlers ran.
    EXPECT_EQ((std::vector<int>{1, 2}), g_calls);
    EXPECT_EQ((std::vector<int>{7}), root.end_of_interrupts);
    EXPECT_EQ(0u, root.record.currentLevel); // back at the level it interrupted
}

TEST_F(InterruptFramework, SourceAtLevelZeroNeverInterrupts)
{
    ASSERT_EQ(Success, SetExceptionHandler(12, answer_handled, 9, "h"));
    EnableVector(12); // priority still 0
    platform::attach_application_task();
    fake_raise(root, 7);
    touch();
    EXPECT_TRUE(g_calls.empty());
    // Priority 16 is the lowest that gives level 1. The line has stayed raised, so the next bus
    // access delivers the request that was held back.
    SetExceptionPriority(12, 16);
    touch();
    fake_raise(root, 7, false);
    EXPECT_EQ((std::vector<int>{9}), g_calls);
}

Value child_line_handler(void*, Address arg)
{
    return answer_handled(nullptr, arg);
}

TEST_F(InterruptFramework, CascadedLineReachesItsOwnVectorAndEndsChildFirst)
{
    ASSERT_EQ(Success, RegisterInterruptController(&child.record, 7));
    SetExceptionHandler(44, child_line_handler, 44, "line 7");
    SetExceptionPriority(44, 256);
    EnableVector(44);
    platform::attach_application_task();
    // Setting the child's pending bit does not drive the root, so the test raises root source 2 by
    // hand. Registration has already enabled that source and given it its priority.
    child.pending = 1u << 7;
    fake_raise(root, 2);
    touch();
    EXPECT_EQ((std::vector<int>{44}), g_calls);
    EXPECT_EQ((std::vector<int>{7}), child.end_of_interrupts);
    EXPECT_EQ((std::vector<int>{2}), root.end_of_interrupts);
    fake_raise(root, 2, false);
    EXPECT_EQ(1u, platform::vector_dispatches(44));
}

TEST_F(InterruptFramework, CascadeWithNothingPendingEndsOnlyAtTheRoot)
{
    ASSERT_EQ(Success, RegisterInterruptController(&child.record, 7));
    platform::attach_application_task();
    fake_raise(root, 2);
    touch();
    // The child had no source to hand out and so none to end, but the root did accept source 2 and
    // has to end it.
    EXPECT_TRUE(child.end_of_interrupts.empty());
    EXPECT_EQ((std::vector<int>{2}), root.end_of_interrupts);
}

// A counter shared by a task and a handler that interrupts it at bus accesses.
Value g_word;
// Interrupts count in the upper half of g_word and the task in the lower, so one word shows whose
// updates survived. The line is lowered before returning, or the same request would interrupt
// again.
Value adder(void*, Address)
{
    INTERRUPT_AtomicModify(&g_word, 0, 0x10000);
    fake_raise(*g_root, 7, false);
    return 0;
}

TEST_F(InterruptFramework, AtomicModifyNeverLosesAnUpdateToAnInterrupt)
{
    SetExceptionHandler(12, adder, 0, "adder");
    SetExceptionPriority(12, 256);
    EnableVector(12);
    platform::attach_application_task();
    // An interrupt every 150 ns while the task counts.
    auto storm = [this] {
        std::function<void()> tick = [this, &tick] {
            fake_raise(root, 7);
            sim::board().events.after(sim::ns(150), tick);
        };
        return tick;
    };
    auto tick = storm();
    sim::board().events.after(sim::ns(150), tick);

    // A plain read-modify-write with a bus access in the middle loses updates ...
    g_word = 0;
    for (int i = 0; i < 100; ++i) {
        // An interrupt taken in touch() adds 0x10000 to g_word after v was read, and the store of
        // v + 1 then wipes it out.
        const Value v = g_word;
        touch();
        g_word = v + 1;
    }
    const Value lost_plain = g_word;
    EXPECT_LT(lost_plain >> 16, 50u);
    // ... the atomic one, with the same interrupt points, never does.
    g_word = 0;
    // The dispatch count also includes the first loop, so only the difference belongs to this one.
    const uint64_t before = platform::vector_dispatches(12);
    for (int i = 0; i < 100; ++i) {
        INTERRUPT_AtomicModify(&g_word, 0, 1);
        touch();
    }
    const Value interrupts = static_cast<Value>(platform::vector_dispatches(12) - before);
    // Without enough interrupts the exact sum below would prove nothing.
    EXPECT_GT(interrupts, 20u);
    // With 40 interrupts the word would be 0x280064: 40 above, 100 below. The task's 100 steps
    // cannot carry into the upper half.
    EXPECT_EQ(100u + (interrupts << 16), g_word);

    Value flag = 0;
    // The answer is the value found: the first call finds 0 and stores 1, the second finds 1.
    EXPECT_EQ(0u, INTERRUPT_TestAndSet(&flag, 0, 1));
    EXPECT_EQ(1u, INTERRUPT_TestAndSet(&flag, 0, 1));
    EXPECT_EQ(1u, flag);
    Value bits = 0xF0F0;
    // The mask is cleared, then the last argument added, and the old value returned: 0xF0F0
    // without 0x00F0 is 0xF000, plus 5 is 0xF005.
    EXPECT_EQ(0xF0F0u, INTERRUPT_AtomicModify(&bits, 0x00F0, 5));
    EXPECT_EQ(0xF005u, bits);
}

} // namespace
