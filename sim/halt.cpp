#include "sim/halt.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

bool g_halted = false;

namespace {

// Never destroyed: a task thread woken by a halt may still read the reason
// while the process that waited for the halt is already ending.
std::string& reason_text()
{
    static std::string* text = new std::string();
    return *text;
}
} // namespace

void halt(const std::string& reason)
{
    if (!g_halted) {
        g_halted = true;
        reason_text() = reason;
    }
    // The reason is copied before the board is told: on_halt() wakes the other
    // threads, and the one waiting for the halt may end the process meanwhile.
    Halt halt{reason_text()};
    board().on_halt();
    throw halt;
}

const std::string& halt_reason() { return reason_text(); }

void clear_halt()
{
    g_halted = false;
    reason_text().clear();
}

void bus_error(const std::string& what)
{
    std::fprintf(stderr, "%s at %.9f s\n", what.c_str(), static_cast<double>(board().events.now()) / 1e12);
    board().bus_errors.push_back(what);
    halt(what);
}

void Model::bad_access(uint32_t offset, bool write) const
{
    char text[128];
    std::snprintf(text, sizeof text, "bus error: %s of %s offset 0x%03X, which the peripheral does not have",
                  write ? "write" : "read", name().c_str(), offset);
    bus_error(text);
}

} // namespace sim
