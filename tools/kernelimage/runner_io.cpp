/*
 * Queues report text and releases it to standard error only where it cannot cut a console line in
 * two, and checks the values and script files that options name. A report prints at once or starts
 * a chain of looks, run as events on the board's virtual clock, that ends when the queue is
 * printed. The end of the run needs one last flush, since pending looks may not fire by then.
 * Refusals travel separately: a check stores its message, and the caller takes it once.
 */
#include "tools/kernelimage/runner_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim/board.h"

namespace runner {

namespace {

std::string g_waiting;                // reports held while the console is inside a line
bool g_watching = false;              // a look at the console is scheduled
size_t g_console_seen = 0;            // the console's length at the last look
sim::Picoseconds g_console_still = 0; // since when it has not grown
std::string g_option_error;           // the message of the last refused value
// Indexed by port number; an empty string means that the port is free.
std::string g_port_owner[3];

constexpr sim::Picoseconds kConsoleLook = sim::ms(1);
// A line that the console leaves unfinished this long (a prompt) is not being
// printed: the reports wait no longer.
constexpr sim::Picoseconds kConsoleIdle = sim::ms(100);

bool console_at_line_start()
{
    const std::string& c = sim::board().console;
    return c.empty() || c.back() == '\n';
}

void print_waiting()
{
    std::fputs(g_waiting.c_str(), stderr);
    std::fflush(stderr);
    g_waiting.clear();
}

// Runs as an event and schedules itself again until the text is out, so at most one look is
// pending.
void look_at_console()
{
    g_watching = false;
    if (g_waiting.empty()) {
        return;
    }
    const sim::Picoseconds now = sim::board().events.now();
    const size_t length = sim::board().console.size();
    // A clock behind the remembered time means the board has started again; the idle period then
    // counts from now. With the console still since 250 ms, the look at 350 ms prints even in
    // mid-line.
    if (length != g_console_seen || now < g_console_still) {
        g_console_seen = length;
        g_console_still = now;
    }
    if (console_at_line_start() || now - g_console_still >= kConsoleIdle) {
        print_waiting();
        return;
    }
    g_watching = true;
    sim::board().events.after(kConsoleLook, look_at_console);
}

} // namespace

std::string vformat(const char* format, va_list args)
{
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

std::string format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Text joins the queue even when it can print at once, so earlier reports stay ahead of it.
    g_waiting += vformat(format, args);
    va_end(args);
    if (console_at_line_start()) {
        print_waiting();
    } else if (!g_watching) {
        g_watching = true;
        g_console_seen = sim::board().console.size();
        g_console_still = sim::board().events.now();
        sim::board().events.after(kConsoleLook, look_at_console);
    }
}

void flush_reports()
{
    g_watching = false; // a look scheduled before a power-on is gone with its events
    if (!g_waiting.empty()) {
        if (!console_at_line_start()) {
            std::fputc('\n', stderr); // the console's last line stays unfinished
        }
        print_waiting();
    }
}

bool option_error(const std::string& message)
{
    g_option_error = message;
    return false;
}

std::string take_option_error()
{
    std::string m;
    // The swap leaves the stored message empty, so it cannot turn up again for a later option.
    m.swap(g_option_error);
    return m;
}

// Lines are appended to what the vector holds, and those read before a failure stay in it. An
// empty file succeeds and adds none.
bool read_script(const std::string& path, std::vector<std::string>* lines, std::string* error)
{
    // Checked before opening, because opening a directory as a stream can succeed on Linux.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + " is not a file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        lines->push_back(line);
    }
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

std::string printable(const std::string& line)
{
    std::string out;
    for (const char ch : line) {
        // Without the unsigned step, a byte such as 0xE9 could be sign-extended and not come out
        // as \xE9.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

bool parse_whole(const std::string& text, unsigned long long max, unsigned long long* value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false; // no sign, no blank: strtoull would take "-1" as its wrapped value
    }
    char* end = nullptr;
    // strtoull reports overflow through errno and never clears it, so an old error would refuse a
    // good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    *value = v;
    return true;
}

bool parse_micros(const std::string& text, double* us)
{
    // The first character also keeps out "inf" and "nan", which strtod accepts. A lone "." passes
    // here but converts nothing, so the end check refuses it.
    if (text.empty() || ((text[0] < '0' || text[0] > '9') && text[0] != '.')) {
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxMicroseconds) {
        return false;
    }
    *us = v;
    return true;
}

// The port is used directly as an index and must be 1 or 2. A claim lasts for the whole run, and a
// second one is refused even from the same option.
bool claim_dmx_port(unsigned port, const std::string& option)
{
    std::string& owner = g_port_owner[port];
    if (!owner.empty()) {
        return option_error("DmxDev" + std::to_string(port) + " has a source already (" + owner +
                            "): one source per port");
    }
    owner = option;
    return true;
}

} // namespace runner
