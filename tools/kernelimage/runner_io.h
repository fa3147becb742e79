// What kernelimage's parts share besides the option table: their reports
// (standard error, each one printed only at a boundary of the console's lines,
// so that console and reports never split each other), the checks of script
// files and numbers from the command line, and which part drives each DMX
// port's line.
#pragma once

#include <string>
#include <vector>

namespace runner {

// A report line (or lines) of the runner, printf-style. Printed on standard
// error at once while the console stands at the start of a line, else as
// soon as the console has finished its line (or has printed nothing for
// 100 ms of virtual time: a prompt that waits for input).
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf-style text of any length.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints what still waits (at the end of the run).
void flush_reports();

// The message of a refused option value, printed instead of "bad value";
// answers false for `return option_error(...)`.
bool option_error(const std::string& message);
// The message set by option_error() since the last call, or empty.
std::string take_option_error();

// The lines of a script file; false (with the reason) when it is no readable
// file: absent, a directory, unreadable.
bool read_script(const std::string& path, std::vector<std::string>* lines, std::string* error);
// The line as it can be shown in a message: bytes outside printable ASCII as \xNN.
std::string printable(const std::string& line);

// Numbers of the command line and of scripts: decimal or 0x hexadecimal,
// no sign, nothing after them, at most max.
bool parse_whole(const std::string& text, unsigned long long max, unsigned long long* value);
// A time in microseconds, from 0 to kMaxMicroseconds (a finite number).
constexpr double kMaxMicroseconds = 1e9; // 1000 s
bool parse_micros(const std::string& text, double* us);

// One stimulus per DMX port line ("DmxDev1" = 1, "DmxDev2" = 2): answers
// false (with option_error set) when another option has the port already.
bool claim_dmx_port(unsigned port, const std::string& option);

} // namespace runner
