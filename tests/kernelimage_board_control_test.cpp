// kernelimage's board control, run as a user runs it: a reset or shutdown
// requested through "CpuDev" restarts the board (or ends the run when asked)
// or powers it off, and bad option values are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/kernelimage_run.h"

namespace {

using test::RunResult;

TEST(KernelimageBoardControl, ResetAndShutdownThroughCpuDev)
{
    // Without an executable program each run below would fail for the same reason; the assertion
    // ends the test here and prints the path.
    ASSERT_EQ(0, access(test::kernelimage_program().c_str(), X_OK)) << test::kernelimage_program();
    struct Case {
        const char* arguments;
        int status;
        // How many start banners the output holds: 2 when a reset restarts the board within the
        // run, 1 when it ends, powers off or carries on.
        size_t boots;
        const char* says;
    };
    // A request at 0.01 of a 0.05 run leaves time for the second banner. Requests 1 and 3 restart
    // the board; 1 with --on-reset exit ends after one boot, still with status 0. Requests 2 and 6
    // leave the boot count at 1.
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
        const RunResult r = test::run_kernelimage(c.arguments);
        EXPECT_EQ(c.status, r.status) << r.output;
        EXPECT_EQ(c.boots, test::count_of(r.output, "INTEGRITY v5.0.11")) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.says)) << r.output;
    }
}

TEST(KernelimageBoardControl, BadValuesAreRefused)
{
    for (const char* arguments : {"--pin PF3=low", "--pin PA32=high", "--pin PB3=weak", "--pin PB3", "--link PB13-PB14",
                                  "--cpudev", "--cpudev x", "--cpudev 1@-1", "--on-reset maybe"}) {
        SCOPED_TRACE(arguments);
        const RunResult r = test::run_kernelimage(arguments);
        EXPECT_EQ(2, r.status) << r.output;
        EXPECT_EQ(0u, test::count_of(r.output, "INTEGRITY")) << r.output;
    }
}

TEST(KernelimageBoardControl, PinLevelsAndLinksAreTakenOnTheBoard)
{
    // PB12 is both linked to PB13 and given a level. The link wins: the level is dropped with a
    // message and the run still ends with status 0, unlike the refused values above.
    const RunResult r =
        test::run_kernelimage("--link PB13-PB12 --link PB18-PB14 --pin PB12=low --pin PD4=low --run-for 0.01");
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("--pin PB12 left out: a fitted boot-strap link holds it")) << r.output;
}

} // namespace
