// Command-line options of kernelimage. Stimuli and images attach to the board
// through their own option entries.
#pragma once

#include <string>
#include <vector>

namespace runner {

struct Option {
    const char* name;     // "--run-for"
    const char* argument; // "SECONDS", or null for a flag
    const char* help;
    // Called with the argument (or empty) while parsing; answers false on bad input.
    bool (*apply)(const std::string& argument);
};

// Called after power-on, before the kernel boots, to attach parts to the board.
using Attach = void (*)();
void add_attach(Attach attach);

// Called once per virtual second while the board runs (for periodic reports).
using Periodic = void (*)(double seconds);
void add_periodic(Periodic periodic);

// Adds a runner piece's option to the table (from a static initialiser).
void add_option(const Option& option);

const std::vector<Option>& options();

// Called after every boot, in the runner's application task.
using Booted = void (*)();
void add_booted(Booted booted);

// What the runner does when the board halts: Fail ends with status 1 and the
// reason, Reboot powers the board on and boots it again, Exit ends with status
// 0 (the policy has said why). Without a policy every halt fails.
enum class AfterHalt { Fail, Reboot, Exit };
using HaltPolicy = AfterHalt (*)(const std::string& reason);
void set_halt_policy(HaltPolicy policy);

} // namespace runner
