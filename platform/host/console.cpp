// The kernel's formatted output. Until a console driver registers itself the
// text goes straight to what the board shows on its debug port.
#include <cstdarg>
#include <cstdio>

#include "platform/host/console.h"
#include "sim/board.h"

namespace platform {

namespace {
ConsoleSink g_sink = nullptr;
}

void set_console_sink(ConsoleSink sink) { g_sink = sink; }

void console_write(const char* text, size_t length)
{
    if (g_sink != nullptr) {
        g_sink(text, length);
    } else {
        sim::board().console_write(text, length);
    }
}

} // namespace platform

extern "C" int kernel_printf(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) {
        platform::console_write(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    }
    return n;
}
