// kernelimage run as a user runs it, from the tests: the program beside the
// test programs' directory, its arguments through the shell, its exit status
// and what it printed on standard output (the console) and standard error
// (the runner's reports and errors); and any shell command, as the tests that
// run other programs need.
#pragma once

#include <string>

namespace test {

struct RunResult {
    int status;
    std::string out;    // standard output
    std::string err;    // standard error
    std::string output; // both, standard output first
};

// How a run is made: standard input from a file; merged, standard error in
// the same pipe as standard output (out and output then hold both, as a
// terminal shows them); the configuration's program.
struct RunOptions {
    bool merged = false;
    std::string input = "/dev/null";
    std::string config = "performance";
};

// The path of kernelimage-<config> in the build directory.
std::string kernelimage_program(const std::string& config = "performance");
// Runs a shell command: its exit status, and what it printed on standard
// output in out and output.
RunResult run_command(const std::string& command);
// Runs it with the arguments (shell words).
RunResult run_kernelimage(const std::string& arguments, const RunOptions& options = RunOptions());
// How often what occurs in text.
size_t count_of(const std::string& text, const std::string& what);
// A file with the text, in a fresh temporary directory; remove_scratch() takes both away.
std::string scratch_file(const std::string& name, const std::string& text);
void remove_scratch(const std::string& path);

} // namespace test
