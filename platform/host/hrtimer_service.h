// The kernel's time: the high-resolution timer framework's alarms and tick.
#pragma once

#include <cstdint>

#include "kernel/types.h"

namespace platform {

// The calling task sleeps for the given time (kernel alarms, in virtual time).
void sleep_current(uint64_t microseconds);
// Runs the framework's work queued by the timer interrupt (after the handler).
void run_timer_work();
bool timer_work_pending();

// Registers the tick clock "StandardTick" (the kernel's 64 Hz tick).
void start_standard_tick();
uint64_t tick_count();
// Timestamp counts per second as the board's driver record gives them (0 before).
uint64_t timestamp_rate();
uint32_t timer_armings();

void reset_timers();

} // namespace platform
