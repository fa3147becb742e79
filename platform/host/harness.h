// How tests and the kernelimage runner start and drive the kernel on the
// simulated board. Not visible to target code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/types.h"
#include "sim/time.h"

namespace platform {

// Power-on of the board and of the kernel's state: every registry empty, no task.
// The calling thread becomes the kernel's initial context (interrupts masked).
void power_on();

// The kernel's start-up as on the board (after a power-on of its own unless
// nothing but attaching parts to the board's lines happened since the last
// power_on(): no bus access, no virtual time, no task, no halt; the parts stay): early start-up (BSP_StartUp, page
// tables), BSP_Initialize, the board-user-init table, BSP_InitializeDevices,
// the banner, the tick clock, then the initial task: boot modules in
// prerequisite order and the kernel-space main. Board hooks that are not
// linked are skipped. Returns in the calling thread, which from then on is an
// application task of the given priority with interrupts enabled.
void boot(Value application_priority = 100);

// What the last boot ran: the board-user-init hooks in their order (the
// names of their table entries) and the boot modules as they started.
const std::vector<std::string>& booted_user_init_hooks();
const std::vector<std::string>& booted_modules();

// The status with which the last boot's initial task ended (what the
// kernel-space main gave Exit); false while that task has not ended.
bool initial_task_exit_status(Value* status);

// Makes the calling thread an application task without booting (unit tests of
// the kernel services); interrupts enabled.
void attach_application_task(Value priority = 100);

// The calling task waits while virtual time passes (the board runs meanwhile).
void run_for(sim::Picoseconds duration);
// Waits until condition() holds (checked every 100 us of virtual time) or the
// timeout passes; answers whether it held. A condition that reads only host
// state (no bus access) may say so with host_only: the checks that find it
// false then run without a switch to the calling task, at the same points.
bool run_until(const std::function<bool()>& condition, sim::Picoseconds timeout, bool host_only = false);

// Fault injection, cleared at power-on: CreateANSICTask of a task of this
// name, or CreateSemaphore or CreateLocalMutex called by a task of this name,
// fails with ResourceNotAvailable (the kernel out of objects).
void fail_task_creation(const char* name);
void fail_semaphore_creation(const char* task_name);
void fail_mutex_creation(const char* task_name);
void reset_creation_faults();

} // namespace platform
