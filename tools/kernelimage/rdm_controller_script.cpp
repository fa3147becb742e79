// An RDM controller on a port's line, run from a script. Once the kernel has
// booted the runner sets the port up as the application's port manager does
// for RDM (the luminaire's UID in registers 12 and 13, RDM on, DMX reception
// started; no DMX delivery) and then sends the script's requests one after
// the other, 5 ms apart (more with `wait`). After each request it prints the
// request and what the port sent back, read from the line's capture: the
// driver's own answers (the discovery answer, ACK_TIMER when no application
// answers in time) with the time of every part from the end of the request.
//
// Script: one item per line, '#' starts a comment; UIDs as MMMM:DDDDDDDD in
// hexadecimal, numbers in decimal or 0x hexadecimal, times in microseconds.
//   uid UID                      the luminaire's UID (default 00A1:C0000001)
//   controller UID               the controller's UID, source of the requests (default 7A70:00000001)
//   get UID PID [BYTE...]        GET_COMMAND with the bytes as parameter data
//   set UID PID [BYTE...]        SET_COMMAND
//   discovery UID PID [BYTE...]  DISCOVERY_COMMAND (PID 2 DISC_MUTE, 3 DISC_UN_MUTE)
//   branch LOWER UPPER           DISC_UNIQUE_BRANCH to all devices
//   raw BYTE...                  any bytes after a break, as they are (no checksum added)
//   wait US                      the line at mark before the next request
#include "tools/kernelimage/rdm_controller_script.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "sim/board.h"
#include "sim/rdm_controller.h"
#include "tools/kernelimage/options.h"

namespace runner {

namespace {

constexpr sim::Picoseconds kAnswerTime = sim::ms(5);

struct Step {
    std::string text;           // the script line
    std::vector<uint8_t> frame; // a request's bytes; empty for a wait
    sim::Picoseconds wait = 0;
};

struct Script {
    unsigned port = 0;
    sim::RdmUid uid{0x00A1, 0xC0000001};
    std::vector<Step> steps;
    size_t next = 0;
    bool started = false;
    std::unique_ptr<sim::RdmController> controller;
};
Script g_script;

bool parse_uint(const std::string& text, unsigned long max, unsigned long* value)
{
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 0);
    return end != text.c_str() && *end == '\0' && *value <= max && text[0] != '-';
}

bool parse_bytes(std::istringstream& in, std::vector<uint8_t>* bytes)
{
    std::string word;
    unsigned long v = 0;
    while (in >> word) {
        if (!parse_uint(word, 255, &v)) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// One script line into the script; false when it is not understood.
bool parse_line(const std::string& line, sim::RdmUid* controller, Script* script)
{
    std::istringstream in(line);
    std::string word, a, b;
    if (!(in >> word) || word[0] == '#') {
        return true;
    }
    Step step;
    step.text = line;
    unsigned long v = 0;
    if (word == "uid" || word == "controller") {
        sim::RdmUid uid;
        if (!(in >> a) || !sim::RdmUid::parse(a, &uid) || (in >> b)) {
            return false;
        }
        (word == "uid" ? script->uid : *controller) = uid;
        return true;
    }
    if (word == "wait") {
        if (!(in >> a) || !parse_uint(a, 10000000, &v) || (in >> b)) {
            return false;
        }
        step.wait = sim::us(v);
    } else if (word == "raw") {
        if (!parse_bytes(in, &step.frame) || step.frame.empty()) {
            return false;
        }
    } else if (word == "branch") {
        sim::RdmUid lower, upper;
        if (!(in >> a >> b) || !sim::RdmUid::parse(a, &lower) || !sim::RdmUid::parse(b, &upper)) {
            return false;
        }
        sim::RdmRequest r = sim::RdmRequest::unique_branch(lower, upper);
        r.source = *controller;
        step.frame = r.frame();
    } else if (word == "get" || word == "set" || word == "discovery") {
        sim::RdmRequest r;
        r.source = *controller;
        r.command_class = word == "get"   ? sim::kRdmClassGet
                          : word == "set" ? sim::kRdmClassSet
                                          : sim::kRdmClassDiscovery;
        if (!(in >> a >> b) || !sim::RdmUid::parse(a, &r.destination) || !parse_uint(b, 0xFFFF, &v) ||
            !parse_bytes(in, &r.data) || r.data.size() > 231) {
            return false;
        }
        r.parameter_id = static_cast<uint16_t>(v);
        r.transaction = static_cast<uint8_t>(script->steps.size());
        step.frame = r.frame();
    } else {
        return false;
    }
    script->steps.push_back(step);
    return true;
}

double now_seconds()
{
    return static_cast<double>(sim::board().events.now()) / 1e12;
}

const char* const kNames[3] = {"DmxDev0", "DmxDev1", "DmxDev2"};

void run_step();

void report(const Step& step)
{
    const sim::RdmController::Answer a = g_script.controller->answer();
    std::printf("[%10.6f s] %s <- %s (%zu bytes)\n%s", static_cast<double>(g_script.controller->request_end()) / 1e12,
                kNames[g_script.port], step.text.c_str(), step.frame.size(), sim::RdmController::describe(a).c_str());
    std::fflush(stdout);
    run_step();
}

// Runs in the simulator's event context: queues the next items on the line.
void run_step()
{
    sim::DmxSource& source = sim::board().dmx_line(g_script.port).source();
    while (g_script.next < g_script.steps.size()) {
        const Step& step = g_script.steps[g_script.next++];
        if (step.frame.empty()) {
            source.mark(step.wait);
            continue;
        }
        const sim::Picoseconds end = g_script.controller->send(step.frame);
        sim::board().events.at(end + kAnswerTime, [&step] { report(step); });
        return;
    }
    std::printf("[%10.6f s] %s: RDM script done\n", now_seconds(), kNames[g_script.port]);
    std::fflush(stdout);
}

// In the runner's task once the kernel has booted: starts the port and the script.
void booted()
{
    if (g_script.started) {
        return;
    }
    g_script.started = true;
    IODevice device = nullptr;
    if (RequestResource(&device, kNames[g_script.port], KCFG_SYSTEM_PASSWORD) != Success) {
        std::fprintf(stderr, "kernelimage: no device %s\n", kNames[g_script.port]);
        return;
    }
    WriteIODeviceRegister(device, 7, 0);
    WriteIODeviceRegister(device, 16, 0);
    WriteIODeviceRegister(device, 3, 1);
    WriteIODeviceRegister(device, 12, g_script.uid.manufacturer);
    WriteIODeviceRegister(device, 13, g_script.uid.device);
    WriteIODeviceRegister(device, 15, 1);
    WriteIODeviceRegister(device, 3, 3);
    std::printf("[%10.6f s] %s: RDM on, UID %s; %zu script items\n", now_seconds(), kNames[g_script.port],
                g_script.uid.text().c_str(), g_script.steps.size());
    g_script.controller.reset(new sim::RdmController(sim::board().dmx_line(g_script.port)));
    run_step();
}

} // namespace

bool rdm_script_option(const std::string& argument)
{
    const size_t colon = argument.find(':');
    unsigned long port = 0;
    if (g_script.port != 0 || colon == std::string::npos || !parse_uint(argument.substr(0, colon), 2, &port) ||
        port < 1) {
        return false;
    }
    const std::string path = argument.substr(colon + 1);
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "kernelimage: cannot read %s\n", path.c_str());
        return false;
    }
    sim::RdmUid controller{0x7A70, 0x00000001};
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!parse_line(line, &controller, &g_script)) {
            std::fprintf(stderr, "kernelimage: %s:%u: not understood: %s\n", path.c_str(), number, line.c_str());
            return false;
        }
    }
    g_script.port = static_cast<unsigned>(port);
    add_booted(booted);
    return true;
}

} // namespace runner
