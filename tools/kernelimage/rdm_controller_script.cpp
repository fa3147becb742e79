// An RDM controller on a port's line, run from a script, and the few things
// that the application's side of the port does in answer. Once the kernel has
// booted the runner sets the port up as the application's port manager does
// for RDM (the luminaire's UID in registers 12 and 13, RDM on, DMX reception
// started; no DMX delivery), starts a port task that waits on the device as
// the application's does, and runs the script in a task of its own: requests
// one after the other, 5 ms apart (more with `wait`), register writes in
// between. After each request it reports the request, the port's events and
// the application's answer as the port task saw them, and what the port sent
// back, read from the line's capture: the driver's own answers (the discovery
// answer, ACK_TIMER when no application answers in time) and the
// application's, with the time of every part from the end of the request.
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
// The application's side:
//   answer US ack [BYTE...]      after the event 4 of the request above, wait US, place an
//                                ACK answer to it (UIDs exchanged, the response class, the bytes
//                                as parameter data, checksum) at offset 0x400, write register 3 = 7
//   answer US raw BYTE...        the same with the bytes as they are
//   register N VALUE             write port register N (14 = 1 mutes the luminaire for discovery)
#include "tools/kernelimage/rdm_controller_script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "at91sam926x_dmx_rdm.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "sim/board.h"
#include "sim/rdm_controller.h"
#include "tools/kernelimage/options.h"
#include "tools/kernelimage/runner_io.h"

namespace runner {

namespace {

constexpr sim::Picoseconds kAnswerTime = sim::ms(5);
constexpr unsigned long long kMaxWait = 10000000; // us
constexpr size_t kMaxRaw = 4096;                  // bytes of a raw request
constexpr size_t kAnswerOffset = 0x400;
constexpr size_t kMaxAnswer = 257;       // what the port sends of the region
constexpr size_t kRequestOffset = 0x200; // the decoded header of the request

struct Step {
    enum Kind { Request, Wait, Register } kind = Request;
    std::string text;           // the script line
    std::vector<uint8_t> frame; // Request: the bytes
    unsigned long long wait = 0;
    Value reg = 0, value = 0; // Register
    // Request: the application's answer after event 4.
    bool answer = false;
    bool answer_raw = false;
    std::vector<uint8_t> answer_bytes; // the parameter data, or the raw frame
    unsigned long long answer_delay = 0;
    std::string answer_text;
};

// What the port task saw of one request.
struct Wake {
    Value event;
    sim::Picoseconds at;
};
struct Seen {
    std::vector<Wake> wakes;
    sim::Picoseconds answered_at = 0; // register 3 = 7 written; 0: not
    std::vector<uint8_t> answer;
};

struct Script {
    unsigned port = 0;
    sim::RdmUid uid{0x00A1, 0xC0000001};
    sim::RdmUid controller{0x7A70, 0x00000001};
    std::vector<Step> steps;
    bool started = false;
    IODevice device = nullptr;
    uint8_t* region = nullptr;
    sim::RdmController* line = nullptr;
    const Step* current = nullptr; // the request on the line
    Seen seen;
};
Script g_script;

const char* const kNames[3] = {"DmxDev0", "DmxDev1", "DmxDev2"};
const char* const kRegions[3] = {"_dmxbuf0", "_dmxbuf1", "_dmxbuf2"};

bool parse_number(const std::string& text, unsigned long long max, unsigned long long* value)
{
    return parse_whole(text, max, value);
}

bool parse_bytes(std::istringstream& in, std::vector<uint8_t>* bytes)
{
    std::string word;
    unsigned long long v = 0;
    while (in >> word) {
        if (!parse_number(word, 255, &v)) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// "answer US ack|raw [BYTE...]" for the request step above it.
bool parse_answer(std::istringstream& in, const std::string& line, Script* script)
{
    std::string delay, how;
    if (script->steps.empty() || script->steps.back().kind != Step::Request || script->steps.back().answer) {
        return false; // an answer follows its request, once
    }
    Step& request = script->steps.back();
    if (!(in >> delay >> how) || !parse_number(delay, kMaxWait, &request.answer_delay) ||
        (how != "ack" && how != "raw") || !parse_bytes(in, &request.answer_bytes)) {
        return false;
    }
    request.answer_raw = how == "raw";
    if (request.answer_raw ? request.answer_bytes.empty() || request.answer_bytes.size() > kMaxAnswer
                           : request.answer_bytes.size() > 231) {
        return false;
    }
    request.answer = true;
    request.answer_text = line;
    return true;
}

// One script line into the script; false when it is not understood.
bool parse_line(const std::string& line, Script* script)
{
    std::istringstream in(line);
    std::string word, a, b;
    if (!(in >> word) || word[0] == '#') {
        return true;
    }
    Step step;
    step.text = line;
    unsigned long long v = 0;
    if (word == "uid" || word == "controller") {
        sim::RdmUid uid;
        if (!(in >> a) || !sim::RdmUid::parse(a, &uid) || (in >> b)) {
            return false;
        }
        (word == "uid" ? script->uid : script->controller) = uid;
        return true;
    }
    if (word == "answer") {
        return parse_answer(in, line, script);
    }
    if (word == "wait") {
        if (!(in >> a) || !parse_number(a, kMaxWait, &step.wait) || (in >> b)) {
            return false;
        }
        step.kind = Step::Wait;
    } else if (word == "register") {
        unsigned long long value = 0;
        if (!(in >> a >> b) || !parse_number(a, 0xFFFFFFFFull, &v) || !parse_number(b, 0xFFFFFFFFull, &value) ||
            (in >> word)) {
            return false;
        }
        step.kind = Step::Register;
        step.reg = static_cast<Value>(v);
        step.value = static_cast<Value>(value);
    } else if (word == "raw") {
        if (!parse_bytes(in, &step.frame) || step.frame.empty() || step.frame.size() > kMaxRaw) {
            return false;
        }
    } else if (word == "branch") {
        sim::RdmUid lower, upper;
        if (!(in >> a >> b) || !sim::RdmUid::parse(a, &lower) || !sim::RdmUid::parse(b, &upper) || (in >> word)) {
            return false;
        }
        sim::RdmRequest r = sim::RdmRequest::unique_branch(lower, upper);
        r.source = script->controller;
        step.frame = r.frame();
    } else if (word == "get" || word == "set" || word == "discovery") {
        sim::RdmRequest r;
        r.source = script->controller;
        r.command_class = word == "get"   ? sim::kRdmClassGet
                          : word == "set" ? sim::kRdmClassSet
                                          : sim::kRdmClassDiscovery;
        if (!(in >> a >> b) || !sim::RdmUid::parse(a, &r.destination) || !parse_number(b, 0xFFFF, &v) ||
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

double seconds(sim::Picoseconds t)
{
    return static_cast<double>(t) / 1e12;
}

double from_end(sim::Picoseconds t)
{
    return (static_cast<double>(t) - static_cast<double>(g_script.line->request_end())) / 1e6;
}

// The application's ACK answer to the request that the port placed at 0x200.
std::vector<uint8_t> ack_answer(const std::vector<uint8_t>& data)
{
    RdmHeader h{};
    std::memcpy(&h, g_script.region + kRequestOffset, sizeof h);
    sim::RdmRequest r;
    r.start_code = h.startCode;
    r.sub_start_code = h.subStartCode;
    r.destination = sim::RdmUid{h.sourceManufacturerId, h.sourceDeviceId};
    r.source = sim::RdmUid{h.destinationManufacturerId, h.destinationDeviceId};
    r.transaction = h.transactionNumber;
    r.port_id = 0; // response type ACK
    r.message_count = 0;
    r.sub_device = h.subDevice;
    r.command_class = static_cast<uint8_t>(h.commandClass + 1);
    r.parameter_id = h.parameterId;
    r.data = data;
    return r.frame();
}

// The application's port task: every event of the port, and the answer to an event 4.
void port_task()
{
    Script& s = g_script;
    for (;;) {
        if (SynchronousReceive(s.device, nullptr) != Success) {
            Exit(0);
        }
        Value state[6] = {};
        ReadIODeviceStatus(s.device, 1, state, sizeof state);
        s.seen.wakes.push_back(Wake{state[2], sim::board().events.now()});
        const Step* step = s.current;
        if (state[2] != 4 || step == nullptr || !step->answer || s.seen.answered_at != 0) {
            continue;
        }
        if (step->answer_delay != 0) {
            usleep(static_cast<unsigned>(step->answer_delay));
        }
        const std::vector<uint8_t> frame = step->answer_raw ? step->answer_bytes : ack_answer(step->answer_bytes);
        std::memcpy(s.region + kAnswerOffset, frame.data(), frame.size());
        s.seen.answer = frame;
        s.seen.answered_at = sim::board().events.now();
        WriteIODeviceRegister(s.device, 3, 7);
    }
}

const char* event_name(Value event)
{
    switch (event) {
    case 4:
        return "the port task wakes: event 4, a request for the luminaire";
    case 5:
        return "the port task wakes: event 5, the driver sent ACK_TIMER";
    case 6:
        return "the port task wakes: event 6, a broadcast request";
    default:
        return "the port task wakes";
    }
}

void report_request(const Step& step)
{
    const sim::RdmController& c = *g_script.line;
    const sim::RdmController::Answer a = c.answer();
    const Seen& seen = g_script.seen;
    std::string text = format("[%10.6f s] %s <- %s (%zu bytes)\n", seconds(c.request_end()), kNames[g_script.port],
                              printable(step.text).c_str(), step.frame.size());
    // What the application's side did, in time order.
    std::vector<std::pair<sim::Picoseconds, std::string>> side;
    for (const Wake& w : seen.wakes) {
        side.emplace_back(w.at, format("%10.1f us  %s\n", from_end(w.at), event_name(w.event)));
    }
    if (seen.answered_at != 0) {
        side.emplace_back(seen.answered_at,
                          format("%10.1f us  the application's answer, %zu bytes, register 3 = 7 (%s)\n",
                                 from_end(seen.answered_at), seen.answer.size(), printable(step.answer_text).c_str()));
    }
    std::stable_sort(side.begin(), side.end(),
                     [](const std::pair<sim::Picoseconds, std::string>& x,
                        const std::pair<sim::Picoseconds, std::string>& y) { return x.first < y.first; });
    for (const auto& s : side) {
        text += s.second;
    }
    if (step.answer && seen.answered_at == 0) {
        text += "            no event 4: the application did not answer\n";
    } else if (seen.answered_at != 0 && a.bytes != seen.answer) {
        text += "            the port did not send the application's answer\n";
    }
    if (a.sent && a.driver_on < 0) {
        text += "            the port's driver came on while the request was still being sent\n";
    }
    text += sim::RdmController::describe(a);
    report("%s", text.c_str());
}

// How long after a request its report waits: 5 ms, or until the
// application's answer has been placed and sent whole.
sim::Picoseconds answer_time(const Step& step)
{
    if (!step.answer) {
        return kAnswerTime;
    }
    // The port sends its message length byte + 2 bytes of the region (at
    // most 257; the byte may be older than a raw answer this short).
    const std::vector<uint8_t>& a = step.answer_bytes;
    const size_t bytes = !step.answer_raw ? 26 + a.size() : a.size() > 2 ? a[2] + 2u : 257u;
    const sim::Picoseconds sent = sim::us(step.answer_delay) + sim::ms(1) + bytes * sim::RdmController::kCharacter;
    return sent + sim::ms(1) > kAnswerTime ? sent + sim::ms(1) : kAnswerTime;
}

void run_script()
{
    Script& s = g_script;
    sim::RdmController controller(sim::board().dmx_line(s.port));
    s.line = &controller;
    for (const Step& step : s.steps) {
        switch (step.kind) {
        case Step::Wait:
            usleep(static_cast<unsigned>(step.wait));
            break;
        case Step::Register: {
            const Error e = WriteIODeviceRegister(s.device, step.reg, step.value);
            report("[%10.6f s] %s: the application writes register %u = %u (answer %u)\n",
                   seconds(sim::board().events.now()), kNames[s.port], step.reg, step.value, e);
            break;
        }
        case Step::Request: {
            s.seen = Seen{};
            s.current = &step;
            const sim::Picoseconds end = controller.send(step.frame);
            const sim::Picoseconds now = sim::board().events.now();
            const sim::Picoseconds until = end + answer_time(step);
            if (until > now) {
                usleep(static_cast<unsigned>((until - now + sim::us(1) - 1) / sim::us(1)));
            }
            s.current = nullptr;
            report_request(step);
            break;
        }
        }
    }
    s.line = nullptr;
    report("[%10.6f s] %s: RDM script done\n", seconds(sim::board().events.now()), kNames[s.port]);
}

void script_task()
{
    run_script();
    Exit(0);
}

// In the runner's task once the kernel has booted: the port, its task and the script's task.
void booted()
{
    Script& s = g_script;
    if (s.started) {
        return;
    }
    s.started = true;
    Object region = nullptr;
    Address first = 0, last = 0;
    if (RequestResource(&s.device, kNames[s.port], KCFG_SYSTEM_PASSWORD) != Success ||
        RequestResource(&region, kRegions[s.port], KCFG_SYSTEM_PASSWORD) != Success ||
        GetMemoryRegionAddresses(region, &first, &last) != Success) {
        report("kernelimage: no device %s\n", kNames[s.port]);
        return;
    }
    s.region = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
    WriteIODeviceRegister(s.device, 7, 0);
    WriteIODeviceRegister(s.device, 16, 0);
    WriteIODeviceRegister(s.device, 3, 1);
    WriteIODeviceRegister(s.device, 12, s.uid.manufacturer);
    WriteIODeviceRegister(s.device, 13, s.uid.device);
    WriteIODeviceRegister(s.device, 15, 1);
    WriteIODeviceRegister(s.device, 3, 3);
    report("[%10.6f s] %s: RDM on, UID %s; %zu script items\n", seconds(sim::board().events.now()), kNames[s.port],
           s.uid.text().c_str(), s.steps.size());
    constexpr Value kPortTaskPriority = 150;
    constexpr Value kScriptPriority = 120;
    Task task = nullptr;
    if (CreateANSICTask(kPortTaskPriority, port_task, 0x4000, s.port == 1 ? "Serial1 In" : "Serial2 In", &task) ==
        Success) {
        (void)RunTask(task);
    }
    if (CreateANSICTask(kScriptPriority, script_task, 0x10000, "rdm_script", &task) == Success) {
        (void)RunTask(task);
    }
}

} // namespace

bool rdm_script_option(const std::string& argument)
{
    if (g_script.port != 0) {
        return option_error("one RDM script per run (there is one on " + std::string(kNames[g_script.port]) + ")");
    }
    const size_t colon = argument.find(':');
    unsigned long long port = 0;
    if (colon == std::string::npos || !parse_number(argument.substr(0, colon), 2, &port) || port < 1) {
        return false;
    }
    const std::string path = argument.substr(colon + 1);
    std::vector<std::string> lines;
    std::string error;
    if (!read_script(path, &lines, &error)) {
        return option_error(error);
    }
    for (size_t n = 0; n < lines.size(); ++n) {
        if (!parse_line(lines[n], &g_script)) {
            g_script = Script{};
            return option_error(path + ":" + std::to_string(n + 1) + ": not understood: " + printable(lines[n]));
        }
    }
    if (!claim_dmx_port(static_cast<unsigned>(port), "--rdm-script " + argument)) {
        g_script = Script{};
        return false;
    }
    g_script.port = static_cast<unsigned>(port);
    add_booted(booted);
    return true;
}

} // namespace runner
