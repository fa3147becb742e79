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

// Called once the kernel has booted, in the application's place (devices can be
// requested by name from here on).
using Booted = void (*)();
void add_booted(Booted booted);

// Called once per virtual second while the board runs (for periodic reports).
using Periodic = void (*)(double seconds);
void add_periodic(Periodic periodic);

// Called whenever the board stops: after a halt (before it is powered on
// again, or before the run ends) and at the end of the run (end_of_run true,
// once).
using Stopped = void (*)(bool end_of_run);
void add_stopped(Stopped stopped);

const std::vector<Option>& options();

} // namespace runner
