// kernelimage's control of the board itself: external levels on pins, the
// fitted boot-strap links, the debug LED shown on the way, a reset or
// shutdown command given through "CpuDev" as the application would, and what
// the runner does when the board resets (starts again, or ends) or shuts
// down (ends with status 0).
#include "tools/kernelimage/board_control.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "sim/board.h"
#include "tools/kernelimage/options.h"
#include "tools/kernelimage/runner_io.h"

namespace runner {

namespace {

struct PinLevel {
    std::string name;
    unsigned port;
    unsigned line;
    sim::Drive drive;
};

// What the options asked for. The option functions fill it in, and attach(), booted(),
// command_task() and after_halt() read it later, so the order of options on the command line
// doesn't matter between pins and links.
struct BoardControl {
    std::vector<PinLevel> pins;
    bool link_pb13_pb12 = false;
    bool link_pb18_pb14 = false;
    bool show_led = false;
    bool exit_on_reset = false;
    // The CpuDev command: register and virtual time after the boot.
    bool command = false;
    Value command_register = 0;
    double command_at = 0;
    // Belongs to the run, not to one boot: once set it is never cleared.
    bool command_given = false;
};

BoardControl& control()
{
    // Made on first use and never deleted, so the settings and the command_given flag outlast a
    // board reset.
    static BoardControl* c = new BoardControl();
    return *c;
}

double now_seconds()
{
    // The event clock counts picoseconds: 2,500,000,000 becomes 0.0025 s.
    return static_cast<double>(sim::board().events.now()) / 1e12;
}

// "PD4" -> port 3, line 4.
bool parse_pin_name(const std::string& name, unsigned* port, unsigned* line)
{
    if (name.size() < 3 || name.size() > 4 || name[0] != 'P' || name[1] < 'A' || name[1] > 'E') {
        return false;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(name.c_str() + 2, &end, 10);
    // strtoul would accept a sign or a space before the number, so the first character must be a
    // digit. A line runs from 0 to 31: "PA31" passes, "PA32" and "PA3x" do not.
    if (*end != '\0' || n > 31 || name[2] < '0' || name[2] > '9') {
        return false;
    }
    *port = static_cast<unsigned>(name[1] - 'A');
    *line = static_cast<unsigned>(n);
    return true;
}

// True if a fitted link already joins this pin to another. Both links are on port B (port 1), so
// PB13 counts only while the PB13-PB12 link is fitted.
bool pin_of_fitted_link(const PinLevel& p)
{
    const BoardControl& c = control();
    if (p.port != 1) {
        return false;
    }
    return (c.link_pb13_pb12 && (p.line == 13 || p.line == 12)) || (c.link_pb18_pb14 && (p.line == 18 || p.line == 14));
}

void attach()
{
    BoardControl& c = control();
    sim::Board& board = sim::board();
    for (const PinLevel& p : c.pins) {
        if (pin_of_fitted_link(p)) {
            report("kernelimage: --pin %s left out: a fitted boot-strap link holds it\n", p.name.c_str());
            continue;
        }
        board.pio(p.port).drive_external(p.line, p.drive);
    }
    // Both links are set on each call, also to "not fitted", so the board follows the options.
    board.boot_links.pb13_pb12.fit(c.link_pb13_pb12);
    board.boot_links.pb18_pb14.fit(c.link_pb18_pb14);
    if (c.show_led) {
        board.debug_led.on_change(
            [](bool lit) { report("kernelimage: %.6f s: debug LED PB24 %s\n", now_seconds(), lit ? "on" : "off"); });
    }
}

// The application's system wrapper, as the runner plays it: one command,
// written with the value 0.
void command_task()
{
    BoardControl& c = control();
    // Seconds become microseconds: 1.5 sleeps 1,500,000. The 4000 s limit in cpudev_option() keeps
    // the product at 4,000,000,000, within 32 unsigned bits.
    usleep(static_cast<unsigned>(c.command_at * 1e6));
    IODevice device = nullptr;
    const Error requested = RequestResource(&device, "CpuDev", KCFG_SYSTEM_PASSWORD);
    if (requested != Success) {
        report("kernelimage: %.6f s: \"CpuDev\" not available (error %u)\n", now_seconds(), requested);
        Exit(0);
    }
    report("kernelimage: %.6f s: writing register %u of \"CpuDev\"\n", now_seconds(), c.command_register);
    const Error answer = WriteIODeviceRegister(device, c.command_register, 0);
    report("kernelimage: %.6f s: \"CpuDev\" answered %u\n", now_seconds(), answer);
    Exit(0);
}

// The command is given once, after the first boot.
void booted()
{
    BoardControl& c = control();
    if (!c.command || c.command_given) {
        return;
    }
    // Set before the task runs, because the write may itself reset the board. The next boot then
    // finds the flag set and gives no second command, which would otherwise reset the board again
    // and again.
    c.command_given = true;
    constexpr Value kApplicationPriority = 100;
    constexpr Value kStack = 0x4000;
    Task task = nullptr;
    if (CreateANSICTask(kApplicationPriority, command_task, kStack, "cpudev_command", &task) == Success) {
        (void)RunTask(task);
    }
}

// The parts go on the board when an option asks for them.
void attach_once()
{
    // Several options may call this; the flag keeps the callbacks from being registered twice.
    static bool attached = false;
    if (!attached) {
        attached = true;
        add_attach(attach);
        add_booted(booted);
    }
}

} // namespace

bool pin_option(const std::string& arg)
{
    attach_once();
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    PinLevel p;
    p.name = arg.substr(0, eq);
    const std::string level = arg.substr(eq + 1);
    if (!parse_pin_name(p.name, &p.port, &p.line)) {
        return false;
    }
    if (level == "high") {
        p.drive = sim::Drive::High;
    } else if (level == "low") {
        p.drive = sim::Drive::Low;
    } else if (level == "float") {
        p.drive = sim::Drive::Float;
    } else {
        return false;
    }
    // Stored only after the name and level have both parsed. Levels are applied in option order,
    // so for a repeated pin the last one is driven last.
    control().pins.push_back(p);
    return true;
}

bool link_option(const std::string& arg)
{
    attach_once();
    if (arg == "PB13-PB12") {
        control().link_pb13_pb12 = true;
    } else if (arg == "PB18-PB14") {
        control().link_pb18_pb14 = true;
    } else {
        return false;
    }
    return true;
}

bool led_option(const std::string&)
{
    attach_once();
    control().show_led = true;
    return true;
}

// Registers no callback, as nothing goes on the board: only after_halt() reads the choice.
bool on_reset_option(const std::string& arg)
{
    if (arg != "reboot" && arg != "exit") {
        return false;
    }
    control().exit_on_reset = arg == "exit";
    return true;
}

// "REGISTER" or "REGISTER@SECONDS".
bool cpudev_option(const std::string& arg)
{
    attach_once();
    BoardControl& c = control();
    const size_t at = arg.find('@');
    const std::string reg = arg.substr(0, at);
    unsigned long long n = 0;
    if (!parse_whole(reg, 0xFFFFFFFFull, &n)) {
        return false;
    }
    char* end = nullptr;
    double seconds = 0;
    if (at != std::string::npos) {
        const std::string t = arg.substr(at + 1);
        seconds = std::strtod(t.c_str(), &end);
        // An empty time, as in "5@", needs its own test because strtod leaves end on the
        // terminator there too. Writing !(seconds >= 0) refuses NaN as well as negative values.
        if (t.empty() || *end != '\0' || !(seconds >= 0) || seconds > 4000) {
            return false;
        }
    }
    c.command = true;
    c.command_register = static_cast<Value>(n);
    c.command_at = seconds;
    return true;
}

// Turns the effect recorded by the power control into the runner's next step. The time printed is
// the one the power control holds, not the current event time.
AfterHalt after_halt(const std::string& reason)
{
    const sim::PowerControl& power = sim::board().power;
    const double at = static_cast<double>(power.time()) / 1e12;
    switch (power.effect()) {
    case sim::PowerControl::Effect::Reset:
        if (control().exit_on_reset) {
            std::fprintf(stderr, "kernelimage: %.6f s: the board was reset (%s); ending as --on-reset exit asks\n", at,
                         reason.c_str());
            return AfterHalt::Exit;
        }
        std::fprintf(stderr, "kernelimage: %.6f s: the board was reset (%s); it starts again\n", at, reason.c_str());
        return AfterHalt::Reboot;
    case sim::PowerControl::Effect::Shutdown:
        std::fprintf(stderr, "kernelimage: %.6f s: the board shut down (%s)\n", at, reason.c_str());
        return AfterHalt::Exit;
    default:
        // Neither a reset nor a shutdown: nothing is printed here, and the reason is left to the
        // caller.
        return AfterHalt::Fail;
    }
}

} // namespace runner
