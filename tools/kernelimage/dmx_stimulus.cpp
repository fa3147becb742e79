// A DMX source on a port's line, from the command line or a script file, and
// the runner's line of the port's statistics block (read through the port's
// device as the application reads it). Once the kernel has booted the runner
// starts each port that has a source as the application's port manager would
// (every frame delivered, slot 1 only, so that frames of any valid length
// count; RDM and firmware off), starts a port task that waits on the device
// as the application's does and counts the frames delivered to it (event 1),
// and attaches the source. One source per port.
//
// Script: one item per line, '#' starts a comment; times in microseconds.
//   frame SLOTS [start=N] [count=N|forever] [break=US] [mab=US] [baud=B] [gap=US] [value=N] [error=BYTE]
//   break US          the line at space
//   mark US           the line at mark
//   bytes N ...       bytes at 250000 baud, 2 stop bits
//   framing-error N   a byte with a low stop bit
//   noise US [SEED]   random pulses
#include "tools/kernelimage/dmx_stimulus.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "sim/board.h"
#include "tools/kernelimage/options.h"
#include "tools/kernelimage/runner_io.h"

namespace runner {

namespace {

struct DmxPortStimulus {
    bool used = false;
    std::vector<std::string> items; // script lines, or one "frame ..." for --dmx
    IODevice device = nullptr;
    uint64_t deliveries = 0; // event 1 wake-ups of the port task
};
DmxPortStimulus g_ports[3];
bool g_stats = false;
bool g_hooked = false;

bool parse_byte(const std::string& text, unsigned long* value)
{
    unsigned long long v = 0;
    if (!parse_whole(text, 255, &v)) {
        return false;
    }
    *value = static_cast<unsigned long>(v);
    return true;
}

sim::Picoseconds micros(double us)
{
    return static_cast<sim::Picoseconds>(us * 1e6);
}

// Frames of one item at most (a larger count is as good as forever).
constexpr unsigned long long kMaxCount = 1000000000000ull;
constexpr double kMinBaud = 1000, kMaxBaud = 10000000;

// Queues one script item on the source; false when the line is not understood.
bool queue_item(sim::DmxSource& source, const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') {
        return true;
    }
    double number = 0;
    unsigned long whole = 0;
    std::string extra;
    if (word == "break" || word == "mark") {
        std::string t;
        if (!(in >> t) || !parse_micros(t, &number) || (in >> extra)) {
            return false;
        }
        word == "break" ? source.space(micros(number)) : source.mark(micros(number));
        return true;
    }
    if (word == "bytes" || word == "framing-error") {
        std::vector<uint8_t> data;
        std::string b;
        while (in >> b) {
            if (!parse_byte(b, &whole)) {
                return false;
            }
            data.push_back(static_cast<uint8_t>(whole));
        }
        if (data.empty()) {
            return false;
        }
        if (word == "bytes") {
            source.bytes(data);
        } else {
            for (uint8_t v : data) {
                source.framing_error(v);
            }
        }
        return true;
    }
    if (word == "noise") {
        std::string t, seed = "1";
        unsigned long long s = 0;
        if (!(in >> t) || !parse_micros(t, &number)) {
            return false;
        }
        in >> seed;
        if (!parse_whole(seed, 0xFFFFFFFFull, &s) || (in >> extra)) {
            return false;
        }
        source.noise(micros(number), static_cast<uint32_t>(s));
        return true;
    }
    if (word != "frame") {
        return false;
    }
    std::string t;
    unsigned long long n = 0;
    if (!(in >> t) || !parse_whole(t, 4096, &n)) {
        return false;
    }
    whole = static_cast<unsigned long>(n);
    sim::DmxFrame f;
    f.slots.assign(whole, 0);
    for (size_t i = 0; i < f.slots.size(); ++i) {
        f.slots[i] = static_cast<uint8_t>(i + 1);
    }
    f.break_time = sim::us(92);
    f.mark_after_break = sim::us(12);
    uint64_t count = 1;
    while (in >> t) {
        const size_t eq = t.find('=');
        if (eq == std::string::npos) {
            return false;
        }
        const std::string key = t.substr(0, eq), value = t.substr(eq + 1);
        if (key == "count" && value == "forever") {
            count = sim::DmxSource::kEndless;
            continue;
        }
        bool good = false;
        if (key == "start") {
            good = parse_byte(value, &whole);
            f.start_code = static_cast<uint8_t>(whole);
        } else if (key == "count") {
            good = parse_whole(value, kMaxCount, &n);
            count = n;
        } else if (key == "break" || key == "mab" || key == "gap") {
            good = parse_micros(value, &number);
            (key == "break" ? f.break_time : key == "mab" ? f.mark_after_break : f.format.gap) = micros(number);
        } else if (key == "baud") {
            char* end = nullptr;
            number = std::strtod(value.c_str(), &end);
            good = !value.empty() && *end == '\0' && number >= kMinBaud && number <= kMaxBaud;
            f.format.baud = number;
        } else if (key == "value") {
            good = parse_byte(value, &whole);
            f.slots.assign(f.slots.size(), static_cast<uint8_t>(whole));
        } else if (key == "error") {
            good = parse_whole(value, 4096, &n);
            f.framing_error_at = static_cast<int>(n);
        }
        if (!good) {
            return false;
        }
    }
    source.frame(f, count);
    return true;
}

// Port number of "1:..." or "2:...", and the rest.
bool split_port(const std::string& argument, unsigned* port, std::string* rest)
{
    const size_t colon = argument.find(':');
    if (colon == std::string::npos || colon + 1 >= argument.size()) {
        return false;
    }
    unsigned long long n = 0;
    if (!parse_whole(argument.substr(0, colon), 2, &n) || n < 1) {
        return false;
    }
    *port = static_cast<unsigned>(n);
    *rest = argument.substr(colon + 1);
    return true;
}

const char* const kNames[3] = {"DmxDev0", "DmxDev1", "DmxDev2"};

// The application's port task: woken by every event of the port.
void port_task(unsigned port)
{
    DmxPortStimulus& p = g_ports[port];
    for (;;) {
        if (SynchronousReceive(p.device, nullptr) != Success) {
            Exit(0);
        }
        Value state[6] = {};
        ReadIODeviceStatus(p.device, 1, state, sizeof state);
        if (state[2] == 1) {
            ++p.deliveries;
        }
    }
}

void start_port_task(unsigned port)
{
    constexpr Value kPortTaskPriority = 150;
    Task task = nullptr;
    void (*entry)() = port == 1 ? [] { port_task(1); } : [] { port_task(2); };
    if (CreateANSICTask(kPortTaskPriority, entry, 0x4000, port == 1 ? "Serial1 In" : "Serial2 In", &task) == Success) {
        (void)RunTask(task);
    }
}

void start_port(unsigned port)
{
    DmxPortStimulus& p = g_ports[port];
    if (RequestResource(&p.device, kNames[port], KCFG_SYSTEM_PASSWORD) != Success) {
        std::fprintf(stderr, "kernelimage: no device %s\n", kNames[port]);
        p.device = nullptr;
        return;
    }
    WriteIODeviceRegister(p.device, 7, 1);
    WriteIODeviceRegister(p.device, 15, 0);
    WriteIODeviceRegister(p.device, 16, 0);
    WriteIODeviceRegister(p.device, 3, 1);
    WriteIODeviceRegister(p.device, 11, 1);
    WriteIODeviceRegister(p.device, 10, 2);
    WriteIODeviceRegister(p.device, 3, 3);
    p.deliveries = 0;
    start_port_task(port);
    for (const std::string& item : p.items) {
        queue_item(sim::board().dmx_line(port).source(), item);
    }
}

void booted()
{
    for (unsigned port = 1; port <= 2; ++port) {
        if (g_ports[port].used) {
            start_port(port);
        }
    }
}

void periodic(double seconds)
{
    if (!g_stats) {
        return;
    }
    for (unsigned port = 1; port <= 2; ++port) {
        DmxPortStimulus& p = g_ports[port];
        if (!p.used || p.device == nullptr) {
            continue;
        }
        Value s[8] = {};
        Value errors = 0, frames = 0, flag = 0;
        ReadIODeviceStatus(p.device, 2, s, sizeof s);
        ReadIODeviceRegister(p.device, 8, &errors);
        ReadIODeviceRegister(p.device, 9, &flag);
        ReadIODeviceRegister(p.device, 4, &frames);
        report("[%7.3f s] %s: good frames %u, breaks %u, frame length %u, candidate %u (%u), "
               "RDM %u/%u, deliveries %llu; last second: %u frames, %u errors, error flag %u\n",
               seconds, kNames[port], s[2], s[4], s[5], s[6], s[7], s[1], s[0],
               static_cast<unsigned long long>(p.deliveries), frames, errors, flag);
    }
}

void hook()
{
    if (!g_hooked) {
        g_hooked = true;
        add_booted(booted);
        add_periodic(periodic);
    }
}

bool add_source(unsigned port, const std::string& option, const std::vector<std::string>& items)
{
    if (!claim_dmx_port(port, option)) {
        return false;
    }
    g_ports[port].used = true;
    g_ports[port].items = items;
    hook();
    return true;
}

} // namespace

bool dmx_stream_option(const std::string& argument)
{
    unsigned port = 0;
    std::string rest;
    if (!split_port(argument, &port, &rest)) {
        return false;
    }
    unsigned long long slots = 0, start = 0;
    const size_t colon = rest.find(':');
    if (!parse_whole(rest.substr(0, colon), 4096, &slots)) {
        return false;
    }
    if (colon != std::string::npos && !parse_whole(rest.substr(colon + 1), 255, &start)) {
        return false;
    }
    return add_source(port, "--dmx " + argument,
                      {"frame " + std::to_string(slots) + " start=" + std::to_string(start) + " count=forever"});
}

bool dmx_script_option(const std::string& argument)
{
    unsigned port = 0;
    std::string path;
    if (!split_port(argument, &port, &path)) {
        return false;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!read_script(path, &lines, &error)) {
        return option_error(error);
    }
    // Every line is checked now, on a scratch source, so that a bad script is refused at once.
    sim::DmxSource check(nullptr);
    for (size_t n = 0; n < lines.size(); ++n) {
        if (!queue_item(check, lines[n])) {
            return option_error(path + ":" + std::to_string(n + 1) + ": not understood: " + printable(lines[n]));
        }
    }
    return add_source(port, "--dmx-script " + argument, lines);
}

bool dmx_stats_option(const std::string&)
{
    g_stats = true;
    return true;
}

} // namespace runner
