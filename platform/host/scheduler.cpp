#include "platform/host/scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "sim/board.h"
#include "sim/halt.h"

extern "C" void BSP_Doze(void) __attribute__((weak));

namespace platform {

namespace {

// Unwinds a task's thread when it exits.
struct TaskExit {};

std::mutex& big_lock()
{
    static std::mutex* m = new std::mutex();
    return *m;
}

struct Scheduler {
    std::vector<TaskRecord*> tasks;
    std::vector<std::pair<TaskRecord*, pthread_t>> threads; // every thread spawned in this run
    TaskRecord* current = nullptr;
    uint64_t ready_counter = 0;
    // The last check that found no ready task above the running one: until a
    // task becomes ready again (ready_counter moves) or another task runs, no
    // preemption can be due (tasks only leave the ready set meanwhile, and
    // priorities are fixed at creation).
    uint64_t checked_counter = 0;
    TaskRecord* checked_task = nullptr;
    bool idling = false;
    bool halting = false;
};

Scheduler& sched()
{
    static Scheduler* s = new Scheduler();
    return *s;
}

TaskRecord* best_ready()
{
    TaskRecord* best = nullptr;
    for (TaskRecord* t : sched().tasks) {
        if (t->state != TaskState::Ready) {
            continue;
        }
        if (best == nullptr || t->priority > best->priority ||
            (t->priority == best->priority && t->ready_order < best->ready_order)) {
            best = t;
        }
    }
    return best;
}

// The ready task that really runs next: a task whose wake step blocks it
// again is passed over, as if it had run and blocked at once. Only taken
// where the switch would not change the processor's interrupt mask, so that
// nothing can happen in between.
TaskRecord* runner(TaskRecord* t)
{
    while (t != nullptr && t->wake_step && t->irq_masked == sim::board().cpu.irq_masked() && t->wake_step()) {
        t = best_ready();
    }
    return t;
}

void* thread_main(void* arg);

void spawn(TaskRecord* t)
{
    // The threads of the last run end before the program's statics go: one
    // still unwinding after a halt would otherwise read them after their end.
    static const bool ended_at_exit = std::atexit(end_tasks) == 0;
    (void)ended_at_exit;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t stack = t->stack_size < (1u << 20) ? (1u << 20) : t->stack_size;
    pthread_attr_setstacksize(&attr, stack * 2);
    pthread_t id;
    if (pthread_create(&id, &attr, thread_main, t) != 0) {
        std::fprintf(stderr, "kernel: cannot create the thread of task %s\n", t->name.c_str());
        std::abort();
    }
    pthread_attr_destroy(&attr);
    sched().threads.emplace_back(t, id);
    t->started = true;
}

// Hands the processor from self to next and waits until self holds it again.
void switch_to(TaskRecord* self, TaskRecord* next)
{
    sim::Cpu& cpu = sim::board().cpu;
    std::unique_lock<std::mutex> lock(big_lock());
    if (self != nullptr) {
        self->irq_masked = cpu.irq_masked();
    }
    if (next != self) {
        sched().current = next;
        if (!next->started) {
            spawn(next);
        } else {
            next->turn.notify_one();
        }
        if (self == nullptr) {
            return;
        }
        self->turn.wait(lock, [&] { return sched().current == self || sched().halting || self->ending; });
    }
    if (self != nullptr && self->ending) {
        throw TaskExit{};
    }
    if (sched().halting) {
        // Only the harness's own thread reads the reason: a task's thread is
        // unwound and may still run while the harness powers on again and
        // clears it.
        if (self != nullptr && self->attached) {
            throw sim::Halt{sim::halt_reason()};
        }
        throw sim::Halt{};
    }
    // The task's own interrupt mask, without taking interrupts here.
    if (cpu.irq_masked() != self->irq_masked) {
        lock.unlock();
        cpu.set_irq_masked(self->irq_masked);
    }
}

// No task is ready: the calling thread is the idle task until one is.
void idle(TaskRecord* self)
{
    Scheduler& s = sched();
    sim::Cpu& cpu = sim::board().cpu;
    const bool masked = cpu.irq_masked();
    s.idling = true;
    try {
        cpu.set_irq_masked(false);
        while (runner(best_ready()) == nullptr) {
            if (BSP_Doze != nullptr && !cpu.irq_line()) {
                BSP_Doze();
            } else if (!cpu.irq_line()) {
                cpu.wait_for_interrupt();
            }
            cpu.interrupt_point();
        }
    } catch (...) {
        s.idling = false;
        throw;
    }
    s.idling = false;
    cpu.set_irq_masked(masked);
    (void)self;
}

void* thread_main(void* arg)
{
    TaskRecord* t = static_cast<TaskRecord*>(arg);
    {
        std::unique_lock<std::mutex> lock(big_lock());
        t->turn.wait(lock, [&] { return sched().current == t || sched().halting || t->ending; });
        if (sched().halting || t->ending) {
            return nullptr;
        }
    }
    try {
        sim::board().cpu.set_irq_masked(false);
        t->entry();
        exit_current(0);
    } catch (const TaskExit&) {
    } catch (const sim::Halt&) {
    }
    return nullptr;
}

void reschedule_hook()
{
    Scheduler& s = sched();
    if (s.checked_task == s.current && s.checked_counter == s.ready_counter) {
        return; // no task became ready since the last check found nothing to do
    }
    if (s.idling || s.current == nullptr || s.halting) {
        return;
    }
    preempt_if_needed();
}

} // namespace

TaskRecord* current_task() { return sched().current; }

void make_ready(TaskRecord* task)
{
    if (task->state == TaskState::Ready || task->state == TaskState::Done) {
        return;
    }
    task->state = TaskState::Ready;
    task->ready_order = ++sched().ready_counter;
    sim::board().cpu.wake();
}

void block_current()
{
    Scheduler& s = sched();
    TaskRecord* self = s.current;
    if (self == nullptr) {
        sim::halt("kernel: a blocking call outside any task");
    }
    // The caller has marked itself blocked and registered what wakes it.
    while (self->state != TaskState::Ready) {
        TaskRecord* next = runner(best_ready());
        if (next == nullptr) {
            idle(self);
            continue;
        }
        switch_to(self, next);
    }
}

void preempt_if_needed()
{
    Scheduler& s = sched();
    TaskRecord* self = s.current;
    // Only a running task is preempted; one on its way into a wait is not.
    if (self == nullptr || self->state != TaskState::Ready || s.idling || sim::board().cpu.exception_depth() != 0) {
        return;
    }
    if (s.checked_task == self && s.checked_counter == s.ready_counter) {
        return;
    }
    TaskRecord* next = best_ready();
    if (next == nullptr || next == self || next->priority <= self->priority) {
        s.checked_task = self;
        s.checked_counter = s.ready_counter;
        return;
    }
    // Stays ready, behind the tasks of its priority that are already waiting.
    self->state = TaskState::Ready;
    self->ready_order = ++s.ready_counter;
    next = runner(next);
    if (next != self) {
        switch_to(self, next);
    }
}

TaskRecord* new_task(const char* name, Value priority, void (*entry)(), size_t stack_size)
{
    TaskRecord* t = new TaskRecord();
    t->name = name != nullptr ? name : "";
    t->priority = priority;
    t->entry = entry;
    t->stack_size = stack_size;
    sched().tasks.push_back(t);
    return t;
}

void start_task(TaskRecord* task)
{
    if (task->state != TaskState::Created) {
        return;
    }
    task->state = TaskState::Blocked;
    make_ready(task);
    if (sched().current == nullptr) {
        return;
    }
    preempt_if_needed();
}

TaskRecord* attach_thread(const char* name, Value priority)
{
    TaskRecord* t = new_task(name, priority, nullptr, 0);
    t->attached = true;
    t->started = true;
    t->state = TaskState::Ready;
    t->ready_order = ++sched().ready_counter;
    TaskRecord* previous = sched().current;
    sched().current = t;
    if (previous != nullptr && previous->state == TaskState::Ready) {
        preempt_if_needed();
    }
    return t;
}

void exit_current(Value status)
{
    Scheduler& s = sched();
    TaskRecord* self = s.current;
    self->state = TaskState::Done;
    self->exit_status = status;
    if (self->attached) {
        sim::halt("kernel: the harness task exited");
    }
    for (;;) {
        TaskRecord* next = runner(best_ready());
        if (next == nullptr) {
            idle(self);
            continue;
        }
        std::unique_lock<std::mutex> lock(big_lock());
        s.current = next;
        if (!next->started) {
            spawn(next);
        } else {
            next->turn.notify_one();
        }
        break;
    }
    throw TaskExit{};
}

void end_tasks()
{
    Scheduler& s = sched();
    // Every thread of the run before unwinds, one at a time, and is gone
    // before the board starts again: a blocked or ready task never runs on.
    for (const auto& [task, id] : s.threads) {
        if (pthread_equal(id, pthread_self()) != 0) {
            continue; // the caller cannot end itself
        }
        {
            std::lock_guard<std::mutex> lock(big_lock());
            task->ending = true;
            task->turn.notify_all();
        }
        pthread_join(id, nullptr);
    }
    s.threads.clear();
}

void reset_scheduler()
{
    Scheduler& s = sched();
    s.tasks.clear(); // the records stay: every kernel object does
    s.current = nullptr;
    s.ready_counter = 0;
    s.checked_counter = 0;
    s.checked_task = nullptr;
    s.idling = false;
    s.halting = false;
    sim::board().cpu.set_reschedule_hook(reschedule_hook);
}

void halt_all()
{
    std::lock_guard<std::mutex> lock(big_lock());
    sched().halting = true;
    for (TaskRecord* t : sched().tasks) {
        t->turn.notify_all();
    }
}

} // namespace platform
