// kernelimage's board control, run as a user runs it: a reset or shutdown
// requested through "CpuDev" restarts the board (or ends the run when asked)
// or powers it off, and bad option values are refused.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct RunResult {
    int status;
    std::string output; // standard output and error
};

std::string program()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "";
    }
    std::string self(path, static_cast<size_t>(n));
    // The test programs live in build/<preset>/tests, the runner beside that directory.
    self.erase(self.rfind('/'));
    return self.substr(0, self.rfind('/')) + "/kernelimage-performance";
}

RunResult run(const std::string& arguments)
{
    const std::string command = program() + " " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    RunResult r{-1, ""};
    if (p == nullptr) {
        return r;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) {
        r.output.append(buffer, got);
    }
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(KernelimageBoardControl, ResetAndShutdownThroughCpuDev)
{
    ASSERT_EQ(0, access(program().c_str(), X_OK)) << program();
    struct Case {
        const char* arguments;
        int status;
        size_t boots;
        const char* says;
    };
    const Case cases[] = {
        {"--cpudev 1@0.01 --run-for 0.05", 0, 2,
         "the board was reset (reset: full reset (processor, peripherals and NRST) by software); it starts again"},
        {"--cpudev 3@0.01 --run-for 0.05", 0, 2, "the board was reset (reset: processor reset by software)"},
        {"--cpudev 1@0.01 --on-reset exit --run-for 0.05", 0, 1, "ending as --on-reset exit asks"},
        {"--cpudev 5@0.01 --run-for 0.05", 0, 1, "the board shut down"},
        {"--cpudev 2@0.01 --run-for 0.05", 0, 1, "\"CpuDev\" answered 0"},
        {"--cpudev 6 --run-for 0.05", 0, 1, "\"CpuDev\" answered 1"},
        {"--led --run-for 0.01", 0, 1, "debug LED PB24 on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult r = run(c.arguments);
        EXPECT_EQ(c.status, r.status) << r.output;
        EXPECT_EQ(c.boots, count(r.output, "INTEGRITY v5.0.11")) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.says)) << r.output;
    }
}

TEST(KernelimageBoardControl, BadValuesAreRefused)
{
    for (const char* arguments : {"--pin PF3=low", "--pin PA32=high", "--pin PB3=weak", "--pin PB3", "--link PB13-PB14",
                                  "--cpudev", "--cpudev x", "--cpudev 1@-1", "--on-reset maybe"}) {
        SCOPED_TRACE(arguments);
        const RunResult r = run(arguments);
        EXPECT_EQ(2, r.status) << r.output;
        EXPECT_EQ(0u, count(r.output, "INTEGRITY")) << r.output;
    }
}

TEST(KernelimageBoardControl, PinLevelsAndLinksAreTakenOnTheBoard)
{
    const RunResult r = run("--link PB13-PB12 --link PB18-PB14 --pin PB12=low --pin PD4=low --run-for 0.01");
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("--pin PB12 left out: a fitted boot-strap link holds it")) << r.output;
}

} // namespace
