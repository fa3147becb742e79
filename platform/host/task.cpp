// Tasks, semaphores, local mutexes and the synchronous receive.
#include "kernel/task.h"

#include <deque>
#include <string>
#include <vector>

#include "kernel/stdio.h"
#include "platform/host/hrtimer_service.h"
#include "platform/host/scheduler.h"
#include "sim/halt.h"

namespace platform {

namespace {

// The count and the queue are never both in use: a task queues only when the count is 0, and a
// release raises the count only when nobody waits. Code that touches either must keep this, or a
// unit could lie free while a task sleeps for it.
struct SemaphoreObject : ObjectStruct {
    SemaphoreObject() : ObjectStruct(ObjectKind::KernelSemaphore) {}
    Value count = 0;
    std::deque<TaskRecord*> waiters;
};

// A mutex without an owner has no waiters, since tasks queue only behind an owner and a release
// clears the owner only when the queue is empty.
struct LocalMutexObject : ObjectStruct {
    LocalMutexObject() : ObjectStruct(ObjectKind::KernelLocalMutex) {}
    TaskRecord* owner = nullptr;
    std::deque<TaskRecord*> waiters;
};

// Takes the waiter of highest priority, first come first served among equals.
TaskRecord* take_waiter(std::deque<TaskRecord*>& waiters)
{
    // The queue must not be empty, as the first entry is dereferenced unconditionally; both
    // release functions check this before they call.
    auto best = waiters.begin();
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        // Strictly greater, so the earliest of equals is kept: with priorities 5, 9, 9 in the
        // queue, the second entry is taken and the third stays.
        if ((*it)->priority > (*best)->priority) {
            best = it;
        }
    }
    TaskRecord* t = *best;
    waiters.erase(best);
    return t;
}

// Creations the harness makes fail (fail_task_creation, fail_semaphore_creation,
// fail_mutex_creation).
struct CreationFaults {
    std::vector<std::string> tasks;           // CreateANSICTask of a task of this name
    std::vector<std::string> semaphoreOwners; // CreateSemaphore called by a task of this name
    std::vector<std::string> mutexOwners;     // CreateLocalMutex called by a task of this name
};

CreationFaults& creation_faults()
{
    static CreationFaults* f = new CreationFaults();
    return *f;
}

bool listed(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// For calls that may block or own something: without a current task there is nothing to suspend,
// so the board halts instead of returning null.
TaskRecord* self_task()
{
    TaskRecord* t = current_task();
    if (t == nullptr) {
        sim::halt("kernel: a task call outside any task");
    }
    return t;
}

} // namespace

void fail_task_creation(const char* name)
{
    creation_faults().tasks.push_back(name);
}
void fail_semaphore_creation(const char* task_name)
{
    creation_faults().semaphoreOwners.push_back(task_name);
}
void fail_mutex_creation(const char* task_name)
{
    creation_faults().mutexOwners.push_back(task_name);
}
void reset_creation_faults()
{
    creation_faults() = CreationFaults();
}

} // namespace platform

using namespace platform;

extern "C" {

Error CreateANSICTask(Value priority, void (*entry)(void), Value stackSize, const char* name, Task* task)
{
    if (entry == nullptr || task == nullptr) {
        return IllegalObject;
    }
    if (priority > 255) {
        return IllegalPriority;
    }
    // The null test comes first because listed takes a std::string, which must not be built from a
    // null pointer.
    if (name != nullptr && listed(creation_faults().tasks, name)) {
        return ResourceNotAvailable;
    }
    *task = new_task(name, priority, entry, stackSize);
    return Success;
}

Error RunTask(Task task)
{
    TaskRecord* t = object_as<TaskRecord>(task, ObjectKind::KernelTask);
    if (t == nullptr) {
        return IllegalObject;
    }
    start_task(t);
    return Success;
}

Error CloseANSICTask(Task task)
{
    TaskRecord* t = object_as<TaskRecord>(task, ObjectKind::KernelTask);
    if (t == nullptr) {
        return IllegalObject;
    }
    // A task that closes itself halts; one that never ran is simply
    // forgotten; any other keeps running.
    if (t == current_task()) {
        exit_current(0);
    }
    if (t->state == TaskState::Created) {
        t->state = TaskState::Done;
    }
    return Success;
}

void Exit(Value status)
{
    exit_current(status);
}

int usleep(unsigned int microseconds)
{
    sleep_current(microseconds);
    return 0;
}

Error CreateSemaphore(Value initialCount, Semaphore* semaphore)
{
    if (semaphore == nullptr) {
        return IllegalObject;
    }
    TaskRecord* caller = current_task();
    // Creation outside a task has no name to match and so cannot be made to fail this way.
    if (caller != nullptr && listed(creation_faults().semaphoreOwners, caller->name)) {
        return ResourceNotAvailable;
    }
    SemaphoreObject* s = new SemaphoreObject();
    s->count = initialCount;
    *semaphore = s;
    return Success;
}

Error WaitForSemaphore(Semaphore semaphore)
{
    SemaphoreObject* s = object_as<SemaphoreObject>(semaphore, ObjectKind::KernelSemaphore);
    if (s == nullptr) {
        return IllegalObject;
    }
    // A free unit is taken without asking for the current task, so this path also works where
    // self_task would halt.
    if (s->count > 0) {
        --s->count;
        return Success;
    }
    TaskRecord* self = self_task();
    // State and queue entry are set before the switch, so that a later release can find this task.
    // The count is not looked at again after waking: the release hands its unit directly to the
    // waiter.
    self->state = TaskState::Blocked;
    s->waiters.push_back(self);
    block_current();
    return Success;
}

Error ReleaseSemaphore(Semaphore semaphore)
{
    SemaphoreObject* s = object_as<SemaphoreObject>(semaphore, ObjectKind::KernelSemaphore);
    if (s == nullptr) {
        return IllegalObject;
    }
    if (s->waiters.empty()) {
        ++s->count;
        return Success;
    }
    // The count stays as it is here. With count 0 and one waiter, a release leaves 0 and the
    // waiter returns Success; raising it as well would let a second task through on the same unit.
    make_ready(take_waiter(s->waiters));
    preempt_if_needed();
    return Success;
}

Error Close(Object object)
{
    if (object == nullptr) {
        return IllegalObject;
    }
    // Kernel objects of this system live until power-off; closing forgets the handle only.
    return Success;
}

Error CreateLocalMutex(LocalMutex* mutex)
{
    if (mutex == nullptr) {
        return IllegalObject;
    }
    TaskRecord* caller = current_task();
    if (caller != nullptr && listed(creation_faults().mutexOwners, caller->name)) {
        return ResourceNotAvailable;
    }
    *mutex = new LocalMutexObject();
    return Success;
}

Error WaitForLocalMutex(LocalMutex mutex)
{
    LocalMutexObject* m = object_as<LocalMutexObject>(mutex, ObjectKind::KernelLocalMutex);
    if (m == nullptr) {
        return IllegalObject;
    }
    TaskRecord* self = self_task();
    if (m->owner == nullptr) {
        m->owner = self;
        return Success;
    }
    // Queuing behind itself would block the task for good, since only the owner can release.
    if (m->owner == self) {
        return IllegalObject; // not recursive
    }
    self->state = TaskState::Blocked;
    m->waiters.push_back(self);
    // On return this task already is the owner, as the release set it before making the task
    // ready.
    block_current();
    return Success;
}

Error ReleaseLocalMutex(LocalMutex mutex)
{
    LocalMutexObject* m = object_as<LocalMutexObject>(mutex, ObjectKind::KernelLocalMutex);
    if (m == nullptr || m->owner != current_task()) {
        return IllegalObject;
    }
    if (m->waiters.empty()) {
        m->owner = nullptr;
        return Success;
    }
    // Ownership passes straight to the next waiter.
    m->owner = take_waiter(m->waiters);
    // The owner is changed before the wake and the possible preemption, so no other task can find
    // the mutex free in between.
    make_ready(m->owner);
    preempt_if_needed();
    return Success;
}

void CheckSuccessHelper(Error error)
{
    if (error == Success) {
        return;
    }
    kernel_printf("CheckSuccess failed with error %u\n", static_cast<unsigned>(error));
    // The task halts for good: it waits on nothing that will ever wake it.
    TaskRecord* self = self_task();
    self->state = TaskState::Blocked;
    block_current();
}

Error SynchronousReceive(Connection object, Buffer* message)
{
    // On a semaphore: waits until it can be taken.
    if (object_as<SemaphoreObject>(object, ObjectKind::KernelSemaphore) != nullptr) {
        return WaitForSemaphore(object);
    }
    IODeviceObject* d = object_as<IODeviceObject>(object, ObjectKind::KernelIODevice);
    if (d == nullptr) {
        return IllegalObject;
    }
    (void)message;
    // A flag, not a counter: several notifications before a receive end in one Success. A caller
    // therefore has to look at the device's data again in a loop, as serial_read_buffer does.
    if (d->notified) {
        d->notified = false;
        return Success;
    }
    TaskRecord* self = self_task();
    // A device holds a single waiter; a second task is refused before its state is touched, so it
    // keeps running.
    if (d->waiter != nullptr) {
        return TooManyOutstandingRequests;
    }
    // Nothing here clears the waiter after the wake, so the side that notifies has to, or the next
    // blocking receive is refused.
    d->waiter = self;
    self->state = TaskState::Blocked;
    block_current();
    return Success;
}

} // extern "C"
