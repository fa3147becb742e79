// A DMX source on a port's line, from the command line or a script file, and
// the runner's line of the port's statistics block (read through the port's
// device as the application reads it). Once the kernel has booted the runner
// starts each port that has a source as the application's port manager would
// (every frame delivered, slot 1 only, so that frames of any valid length
// count; RDM and firmware off) and attaches the source.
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
#include "sim/board.h"
#include "tools/kernelimage/options.h"

namespace runner {

namespace {

struct DmxPortStimulus {
    bool used = false;
    std::vector<std::string> items; // script lines, or one "frame ..." for --dmx
    IODevice device = nullptr;
};
DmxPortStimulus g_ports[3];
bool g_stats = false;
bool g_hooked = false;

bool parse_number(const std::string& text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0';
}

bool parse_uint(const std::string& text, unsigned long* value)
{
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 0);
    return end != text.c_str() && *end == '\0';
}

sim::Picoseconds micros(double us)
{
    return static_cast<sim::Picoseconds>(us * 1e6);
}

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
    if (word == "break" || word == "mark") {
        std::string t;
        if (!(in >> t) || !parse_number(t, &number) || number < 0) {
            return false;
        }
        word == "break" ? source.space(micros(number)) : source.mark(micros(number));
        return true;
    }
    if (word == "bytes" || word == "framing-error") {
        std::vector<uint8_t> data;
        std::string b;
        while (in >> b) {
            if (!parse_uint(b, &whole) || whole > 255) {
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
        if (!(in >> t) || !parse_number(t, &number) || number < 0) {
            return false;
        }
        in >> seed;
        if (!parse_uint(seed, &whole)) {
            return false;
        }
        source.noise(micros(number), static_cast<uint32_t>(whole));
        return true;
    }
    if (word != "frame") {
        return false;
    }
    std::string t;
    if (!(in >> t) || !parse_uint(t, &whole) || whole > 4096) {
        return false;
    }
    sim::DmxFrame f;
    f.slots.assign(whole, 0);
    for (size_t n = 0; n < f.slots.size(); ++n) {
        f.slots[n] = static_cast<uint8_t>(n + 1);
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
        if (!parse_number(value, &number) || number < 0) {
            return false;
        }
        if (key == "start" && parse_uint(value, &whole) && whole <= 255) {
            f.start_code = static_cast<uint8_t>(whole);
        } else if (key == "count") {
            count = static_cast<uint64_t>(number);
        } else if (key == "break") {
            f.break_time = micros(number);
        } else if (key == "mab") {
            f.mark_after_break = micros(number);
        } else if (key == "gap") {
            f.format.gap = micros(number);
        } else if (key == "baud" && number >= 1000) {
            f.format.baud = number;
        } else if (key == "value" && parse_uint(value, &whole) && whole <= 255) {
            f.slots.assign(f.slots.size(), static_cast<uint8_t>(whole));
        } else if (key == "error" && number <= 4096) {
            f.framing_error_at = static_cast<int>(number);
        } else {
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
    unsigned long n = 0;
    if (!parse_uint(argument.substr(0, colon), &n) || n < 1 || n > 2) {
        return false;
    }
    *port = static_cast<unsigned>(n);
    *rest = argument.substr(colon + 1);
    return true;
}

const char* const kNames[3] = {"DmxDev0", "DmxDev1", "DmxDev2"};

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
    for (unsigned port = 1; port <= 2; ++port) {
        DmxPortStimulus& p = g_ports[port];
        if (!p.used || p.device == nullptr) {
            continue;
        }
        if (!g_stats) {
            continue;
        }
        Value s[8] = {};
        Value errors = 0, frames = 0;
        ReadIODeviceStatus(p.device, 2, s, sizeof s);
        ReadIODeviceRegister(p.device, 8, &errors);
        ReadIODeviceRegister(p.device, 4, &frames);
        std::printf("[%7.3f s] %s: good frames %u, breaks %u, frame length %u, candidate %u (%u), "
                    "RDM %u/%u; last second: %u frames, %u errors\n",
                    seconds, kNames[port], s[2], s[4], s[5], s[6], s[7], s[1], s[0], frames, errors);
        std::fflush(stdout);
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

} // namespace

bool dmx_stream_option(const std::string& argument)
{
    unsigned port = 0;
    std::string rest;
    if (!split_port(argument, &port, &rest)) {
        return false;
    }
    unsigned long slots = 0, start = 0;
    const size_t colon = rest.find(':');
    if (!parse_uint(rest.substr(0, colon), &slots) || slots > 4096) {
        return false;
    }
    if (colon != std::string::npos && (!parse_uint(rest.substr(colon + 1), &start) || start > 255)) {
        return false;
    }
    g_ports[port].used = true;
    g_ports[port].items.push_back("frame " + std::to_string(slots) + " start=" + std::to_string(start) +
                                  " count=forever");
    hook();
    return true;
}

bool dmx_script_option(const std::string& argument)
{
    unsigned port = 0;
    std::string path;
    if (!split_port(argument, &port, &path)) {
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "kernelimage: cannot read %s\n", path.c_str());
        return false;
    }
    // Every line is checked now, on a scratch source, so that a bad script is refused at once.
    sim::DmxSource check(nullptr);
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!queue_item(check, line)) {
            std::fprintf(stderr, "kernelimage: %s:%u: not understood: %s\n", path.c_str(), number, line.c_str());
            return false;
        }
        g_ports[port].items.push_back(line);
    }
    g_ports[port].used = true;
    hook();
    return true;
}

bool dmx_stats_option(const std::string&)
{
    g_stats = true;
    return true;
}

} // namespace runner
