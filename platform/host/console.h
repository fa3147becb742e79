// Where the kernel's console output goes on the simulated board.
#pragma once

#include <cstddef>

namespace platform {

using ConsoleSink = void (*)(const char* text, size_t length);
// A console driver takes over the kernel's output (null: back to the debug port).
void set_console_sink(ConsoleSink sink);
void console_write(const char* text, size_t length);

} // namespace platform
