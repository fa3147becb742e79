// The kernel's console on the serial device framework, as tests and the runner
// see it. Once port 0 exists, kernel output is queued on it and reaches the
// board's debug port only as the port transmits it.
#pragma once

#include "kernel/types.h"
#include "sim/time.h"

namespace platform {

// Console characters queued or in flight, not yet transmitted (0 before the console exists).
Value console_pending();
// Lets the board run (from a task) until the console has sent what is queued,
// or the timeout passes; answers whether it has.
bool drain_console(sim::Picoseconds timeout);
// Sends what is queued by polling the port, interrupts masked (the panic's output).
void flush_console_polled();

} // namespace platform
