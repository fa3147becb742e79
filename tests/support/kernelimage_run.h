// kernelimage run as a user runs it, from the tests: the program beside the
// test programs' directory, its arguments through the shell, its exit status
// and what it printed on standard output (the console) and standard error
// (the runner's reports and errors).
#pragma once

#include <string>

namespace test {

struct RunResult {
    int status;
    std::string out;    // standard output
    std::string err;    // standard error
    std::string output; // both, standard output first
};

// The path of kernelimage-performance in the build directory.
std::string kernelimage_program();
// Runs it with the arguments (shell words) and standard input from /dev/null;
// merged: standard error goes to the same pipe as standard output (out and
// output then hold both, as a terminal shows them).
RunResult run_kernelimage(const std::string& arguments, bool merged = false);
// How often what occurs in text.
size_t count_of(const std::string& text, const std::string& what);
// A file with the text, in a fresh temporary directory; remove_scratch() takes both away.
std::string scratch_file(const std::string& name, const std::string& text);
void remove_scratch(const std::string& path);

} // namespace test
