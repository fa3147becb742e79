// Tasks on the simulated board: one host thread per task, of which exactly one
// holds the processor at a time. The highest-priority ready task runs; a task
// that blocks hands the processor on, and when no task is ready the blocking
// thread runs the idle loop (virtual time jumps to the next event).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/host/objects.h"

namespace platform {

enum class TaskState { Created, Ready, Blocked, Done };

struct TaskRecord : ObjectStruct {
    TaskRecord() : ObjectStruct(ObjectKind::KernelTask) {}
    std::string name;
    Value priority = 0;
    void (*entry)() = nullptr;
    size_t stack_size = 0;
    TaskState state = TaskState::Created;
    bool started = false;   // its thread exists
    bool ending = false;    // the power-on ends it: its thread unwinds
    bool attached = false;  // a thread of the harness, not created by the kernel
    bool irq_masked = false; // the task's own CPSR I bit
    uint64_t ready_order = 0;
    std::condition_variable turn;
    Value exit_status = 0;
    bool timed_out = false; // set when a timed wait ended by time
    // Set while the task sleeps in a wait whose next step, when it is woken,
    // touches only host state (no bus access, no virtual time): called in its
    // place on the thread that holds the processor, it either blocks the task
    // again and answers true, exactly as the task would have, or changes
    // nothing and answers false (the task then runs). It saves two thread
    // switches per wake-up of a polling wait.
    std::function<bool()> wake_step;
};

// The task that holds the processor (null before the first task exists).
TaskRecord* current_task();

// Makes a task ready (from a task, an interrupt handler or an event).
void make_ready(TaskRecord* task);
// Blocks the calling task until make_ready; runs other tasks or idles meanwhile.
void block_current();
// Gives the processor to a higher-priority ready task, if there is one.
void preempt_if_needed();

TaskRecord* new_task(const char* name, Value priority, void (*entry)(), size_t stack_size);
void start_task(TaskRecord* task);
// The calling thread becomes a task of its own (the harness).
TaskRecord* attach_thread(const char* name, Value priority);
// Ends the calling task (never returns).
[[noreturn]] void exit_current(Value status);

// Ends every task of the run (their threads unwind and are joined): the first
// step of a power-on.
void end_tasks();
// Forgets the tasks of the run before.
void reset_scheduler();
// Wakes every thread so that it unwinds after a halt.
void halt_all();

} // namespace platform
