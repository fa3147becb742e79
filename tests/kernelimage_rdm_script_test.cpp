// kernelimage's RDM scripts and reports, run as a user runs them: a whole
// discovery with the application's side played by the script (its answer to
// DISC_MUTE at a chosen delay after event 4, the mute flag in register 14),
// the timing of the application's answer on the line, an answer that the port
// starts while the controller is still sending, the runner's reports kept
// apart from the console's lines, and the statistics line of --dmx-stats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/rdm_controller.h"
#include "support/kernelimage_run.h"

namespace {

// The runner's account of each request: from its "[...] DmxDev1 <- " line to the next report.
std::vector<std::string> request_reports(const std::string& err)
{
    std::vector<std::string> blocks;
    std::istringstream in(err);
    std::string line;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            in_block = line.find(" <- ") != std::string::npos;
            if (in_block) {
                blocks.emplace_back();
            }
        }
        if (in_block) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

// The time (us from the end of the request) of the report line that holds what; NaN without one.
double time_of(const std::string& block, const std::string& what)
{
    const size_t at = block.find(what);
    if (at == std::string::npos) {
        return std::nan("");
    }
    const size_t start = block.rfind('\n', at) + 1;
    return std::strtod(block.c_str() + start, nullptr);
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (uint8_t b : bytes) {
        char t[4];
        std::snprintf(t, sizeof t, " %02X", b);
        s += t;
    }
    return s;
}

TEST(KernelimageRdmScript, DiscoveryCompletesWithTheApplicationsAnswer)
{
    const std::string script = test::scratch_file("discovery.script", "branch 0000:00000000 FFFF:FFFFFFFF\n"
                                                                      "discovery 00A1:C0000001 0x0002\n"
                                                                      "answer 200 ack 0x00 0x00\n"
                                                                      "register 14 1\n"
                                                                      "branch 0000:00000000 FFFF:FFFFFFFF\n");
    const test::RunResult r = test::run_kernelimage("--run-for 0.1 --rdm-script 1:" + script);
    test::remove_scratch(script);
    ASSERT_EQ(0, r.status) << r.output;
    const std::vector<std::string> reports = request_reports(r.err);
    ASSERT_EQ(3u, reports.size()) << r.err;

    EXPECT_NE(std::string::npos, reports[0].find("discovery answer of 00A1:C0000001")) << reports[0];

    // DISC_MUTE: the application's DISC_MUTE response (control field 0) after 200 us, with break.
    sim::RdmRequest mute;
    mute.destination = {0x7A70, 0x00000001};
    mute.source = {0x00A1, 0xC0000001};
    mute.transaction = 1;
    mute.port_id = 0;
    mute.command_class = sim::kRdmClassDiscoveryResponse;
    mute.parameter_id = sim::kRdmPidDiscMute;
    mute.data = {0x00, 0x00};
    const std::string& m = reports[1];
    EXPECT_NE(std::string::npos, m.find("28 bytes to")) << m;
    EXPECT_NE(std::string::npos, m.find(":" + hex(mute.frame()) + "\n")) << m;
    const double event = time_of(m, "event 4");
    const double answered = time_of(m, "the application's answer, 28 bytes");
    const double brk = time_of(m, "break");
    EXPECT_GE(answered - event, 200.0) << m;
    EXPECT_LT(answered - event, 210.0) << m;
    // The port's leading mark of one character time (44 us), then the break.
    EXPECT_GE(brk - answered, 44.0) << m;
    EXPECT_LT(brk - answered, 60.0) << m;
    EXPECT_EQ(std::string::npos, m.find("event 5")) << "no ACK_TIMER: " << m;

    EXPECT_NE(std::string::npos, r.err.find("DmxDev1: the application writes register 14 = 1 (answer 0)")) << r.err;
    EXPECT_NE(std::string::npos, reports[2].find("no answer")) << "muted: " << reports[2];
    EXPECT_NE(std::string::npos, r.err.find("RDM script done")) << r.err;
}

// The report waits for the application's answer: a long one is reported
// whole, a late one (after ACK_TIMER) is said to be left unsent, and neither
// spills into the next request.
TEST(KernelimageRdmScript, LongAndLateAnswersAreReportedWithTheirRequest)
{
    std::string long_answer = "answer 100 ack";
    for (int i = 0; i < 200; ++i) {
        long_answer += " 0x33";
    }
    const std::string script = test::scratch_file("answers.script", "get 00A1:C0000001 0x0060\n" + long_answer +
                                                                        "\nget 00A1:C0000001 0x0060\n"
                                                                        "answer 8000 ack 1 2 3\n"
                                                                        "get 00A1:C0000001 0x0060\n"
                                                                        "answer 0 ack 9\n");
    const test::RunResult r = test::run_kernelimage("--run-for 0.2 --rdm-script 1:" + script);
    test::remove_scratch(script);
    ASSERT_EQ(0, r.status) << r.output;
    const std::vector<std::string> reports = request_reports(r.err);
    ASSERT_EQ(3u, reports.size()) << r.err;
    EXPECT_NE(std::string::npos, reports[0].find("226 bytes to")) << reports[0];
    EXPECT_EQ(std::string::npos, reports[0].find("did not send")) << reports[0];
    EXPECT_NE(std::string::npos, reports[1].find("the port did not send the application's answer")) << reports[1];
    EXPECT_NE(std::string::npos, reports[1].find("28 bytes to")) << "ACK_TIMER: " << reports[1];
    EXPECT_NE(std::string::npos, reports[2].find("27 bytes to")) << reports[2];
    EXPECT_EQ(std::string::npos, reports[2].find("did not send")) << reports[2];
    EXPECT_EQ(1u, test::count_of(reports[2], "the application's answer")) << reports[2];
}

// A request longer than the port's receive buffer: the port takes it as ended
// when the buffer is full and starts its turnaround wait and ACK_TIMER while
// the controller still sends the rest.
TEST(KernelimageRdmScript, AnswerDuringTheRequestIsReportedWithItsTiming)
{
    sim::RdmRequest get;
    get.destination = {0x00A1, 0xC0000001};
    std::vector<uint8_t> bytes = get.frame();
    bytes.resize(600, 0x00);
    std::string line = "raw";
    for (uint8_t b : bytes) {
        line += " " + std::to_string(b);
    }
    const std::string script = test::scratch_file("long.script", line + "\n");
    const test::RunResult r = test::run_kernelimage("--run-for 0.1 --rdm-script 1:" + script);
    test::remove_scratch(script);
    ASSERT_EQ(0, r.status) << r.output;
    const std::vector<std::string> reports = request_reports(r.err);
    ASSERT_EQ(1u, reports.size()) << r.err;
    const std::string& a = reports[0];
    EXPECT_EQ(std::string::npos, a.find("no answer")) << a;
    EXPECT_NE(std::string::npos, a.find("came on while the request was still being sent")) << a;
    // The buffer is full after 513 of the 600 bytes: 87 characters of 44 us before the request's end.
    const double on = time_of(a, "driver on");
    EXPECT_LT(on, -87 * 44.0 + 44) << a;
    EXPECT_GT(on, -87 * 44.0 - 44) << a;
    EXPECT_NE(std::string::npos, a.find("28 bytes to")) << "the ACK_TIMER answer: " << a;
}

// Reports wait for the end of the console's line: run once with both streams
// in one pipe, every console line is still whole.
TEST(KernelimageRdmScript, ReportsNeverSplitConsoleLines)
{
    const std::string script = test::scratch_file("rdm.script", "branch 0000:00000000 FFFF:FFFFFFFF\n"
                                                                "get 00A1:C0000001 0x0060\n"
                                                                "get 00A1:C0000001 0x0060\n");
    const std::string arguments = "--run-for 0.1 --rdm-script 1:" + script;
    const test::RunResult apart = test::run_kernelimage(arguments);
    const test::RunResult together = test::run_kernelimage(arguments, {true, "/dev/null", "performance"});
    test::remove_scratch(script);
    ASSERT_EQ(0, apart.status) << apart.output;
    EXPECT_EQ(std::string::npos, apart.out.find(" <- ")) << "reports on standard error only";
    EXPECT_EQ(std::string::npos, apart.err.find("Starting boot module")) << apart.err;
    ASSERT_EQ(3u, request_reports(apart.err).size()) << apart.err;
    const std::string all = "\n" + together.out;
    std::istringstream console(apart.out);
    std::string line;
    size_t lines = 0;
    while (std::getline(console, line)) {
        ++lines;
        EXPECT_NE(std::string::npos, all.find("\n" + line + "\n")) << "split: " << line << "\n" << all;
    }
    EXPECT_GT(lines, 10u);
    std::istringstream reports(apart.err);
    while (std::getline(reports, line)) {
        EXPECT_NE(std::string::npos, all.find("\n" + line + "\n")) << "split: " << line;
    }
}

TEST(KernelimageRdmScript, DmxStatsShowTheErrorFlagAndTheDeliveries)
{
    struct Case {
        const char* what;
        const char* script;
        const char* at_two_seconds;
    };
    const Case cases[] = {
        {"good frames", "frame 513 count=forever\n",
         "] DmxDev2: good frames 87, breaks 89, frame length 513, candidate 513 (0), RDM 0/0, "
         "deliveries 87; last second: 44 frames, 0 errors, error flag 0\n"},
        {"a framing error in every frame after 40 good ones", "frame 513 count=40\nframe 513 count=forever error=3\n",
         "] DmxDev2: good frames 39, breaks 89, frame length 513, candidate 10 (0), RDM 0/0, "
         "deliveries 39; last second: 0 frames, 88 errors, error flag 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = test::scratch_file("dmx.script", c.script);
        const test::RunResult r = test::run_kernelimage("--run-for 2 --dmx-stats --dmx-script 2:" + script);
        test::remove_scratch(script);
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.err.find(c.at_two_seconds)) << r.err;
    }
}

} // namespace
