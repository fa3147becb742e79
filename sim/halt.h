// Halting the simulated system: a kernel panic, a bus error, a deadlock, a
// power-off. Simulated code is unwound with sim::Halt; the harness sees why.
#pragma once

#include <string>

namespace sim {

struct Halt {
    std::string reason;
};

[[noreturn]] void halt(const std::string& reason);
extern bool g_halted;
inline bool halted()
{
    return g_halted;
}
void clear_halt();
const std::string& halt_reason();

// A software error seen by the board (an access no model owns, an offset a
// peripheral does not have): recorded, printed and the system halts.
[[noreturn]] void bus_error(const std::string& what);

} // namespace sim
