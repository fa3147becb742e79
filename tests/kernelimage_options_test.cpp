// kernelimage's options and script files, given bad values as a user might:
// each is refused before the board starts, with exit status 2 and one line on
// standard error that says what is wrong; and the combinations that cannot
// work together (two sources on one port's line, two RDM scripts) are refused
// the same way.
#include <gtest/gtest.h>

#include <string>

#include "support/kernelimage_run.h"

namespace {

// One run that must be refused. A row that names RDM but leaves rdm_script null gets the text of
// long_raw_answer() instead.
struct BadCase {
    const char* what;
    const char* arguments;  // "DMX" and "RDM" stand for the script files below
    const char* dmx_script; // contents, or null
    const char* rdm_script; // contents, or null
    // For script errors the number between colons is the script line: a bad break on the second
    // line gives ":2:", so the row also shows that the first line was taken.
    const char* says;       // part of the error line
};

// A valid script for the rows about clashing sources: the conflict has to be the error, not the
// script's contents.
const char kGoodRdm[] = "get 00A1:C0000001 0x0060\n";

// The large negative numbers would look valid if they wrapped to 32 bits: -4294966783 + 4294967296
// is 513, a slot count that other rows use, and -4294967295 becomes 1. These rows expect a refusal
// instead. In the row with raw bytes, says holds backslashes as text, because the message must
// show the bytes escaped.
const BadCase kBadCases[] = {
    {"run-for NaN", "--run-for nan", nullptr, nullptr, "bad value \"nan\" for --run-for"},
    {"run-for infinite", "--run-for inf", nullptr, nullptr, "for --run-for"},
    {"run-for negative", "--run-for -1", nullptr, nullptr, "for --run-for"},
    {"frame count too large", "--dmx-script 1:DMX", "frame 24 count=1e30\n", nullptr, ":1: not understood"},
    {"frame count not whole", "--dmx-script 1:DMX", "frame 24 count=2.5\n", nullptr, ":1: not understood"},
    {"infinite break", "--dmx-script 1:DMX", "frame 24\nframe 24 break=inf\n", nullptr, ":2: not understood"},
    {"NaN break", "--dmx-script 1:DMX", "frame 24 break=nan\n", nullptr, ":1: not understood"},
    {"break too long", "--dmx-script 1:DMX", "break 1.8e13\n", nullptr, ":1: not understood: break 1.8e13"},
    {"mark too long", "--dmx-script 1:DMX", "mark 2e13\n", nullptr, ":1: not understood"},
    {"NaN mark after break", "--dmx-script 1:DMX", "frame 24 mab=nan\n", nullptr, ":1: not understood"},
    {"gap too long", "--dmx-script 1:DMX", "frame 24 gap=1e14\n", nullptr, ":1: not understood"},
    {"noise too long", "--dmx-script 1:DMX", "noise 1e20\n", nullptr, ":1: not understood"},
    {"infinite baud", "--dmx-script 1:DMX", "frame 24 baud=inf\n", nullptr, ":1: not understood"},
    {"negative byte", "--dmx-script 1:DMX", "bytes 1 -255\n", nullptr, ":1: not understood"},
    {"binary line shown escaped", "--dmx-script 1:DMX", "frame 24\n\x01\xFF\x7F bad\n", nullptr,
     ":2: not understood: \\x01\\xFF\\x7F bad"},
    {"DMX script is a directory", "--dmx-script 1:/tmp", nullptr, nullptr, "/tmp is not a file"},
    {"RDM script is a directory", "--rdm-script 1:/tmp", nullptr, nullptr, "/tmp is not a file"},
    {"absent DMX script", "--dmx-script 2:/nonexistent/script", nullptr, nullptr, "cannot read /nonexistent/script"},
    {"negative slot count wraps no more", "--dmx 1:-4294966783", nullptr, nullptr, "for --dmx"},
    {"negative start code", "--dmx 1:24:-1", nullptr, nullptr, "for --dmx"},
    {"negative CpuDev register", "--cpudev -1", nullptr, nullptr, "for --cpudev"},
    {"negative CpuDev register, large", "--cpudev -4294967295", nullptr, nullptr, "for --cpudev"},
    {"two streams on one port", "--dmx 1:513 --dmx 1:24", nullptr, nullptr,
     "--dmx: DmxDev1 has a source already (--dmx 1:513): one source per port"},
    {"a stream and a script on one port", "--dmx 2:24 --dmx-script 2:DMX", "frame 24\n", nullptr,
     "DmxDev2 has a source already (--dmx 2:24)"},
    {"a DMX stream and an RDM script on one port", "--dmx 1:24 --rdm-script 1:RDM", nullptr, kGoodRdm,
     "DmxDev1 has a source already (--dmx 1:24)"},
    {"an RDM script and a DMX script on one port", "--rdm-script 1:RDM --dmx-script 1:DMX", "frame 24\n", kGoodRdm,
     "DmxDev1 has a source already (--rdm-script 1:"},
    {"a second RDM script", "--rdm-script 1:RDM --rdm-script 2:RDM", nullptr, kGoodRdm,
     "one RDM script per run (there is one on DmxDev1)"},
    {"a flag given a value", "--dmx-stats=1", nullptr, nullptr, "--dmx-stats takes no value"},
    {"a recording into a directory", "--vcd /tmp", nullptr, nullptr, "--vcd: /tmp: Is a directory"},
    {"a recording nowhere", "--vcd /nonexistent/board.vcd", nullptr, nullptr, "--vcd: /nonexistent/board.vcd: No such"},
    {"two recordings", "--vcd /dev/null --vcd /dev/null", nullptr, nullptr,
     "--vcd: one recording per run (there is one to /dev/null)"},
    {"an answer before any request", "--rdm-script 1:RDM", nullptr, "answer 100 ack\n", ":1: not understood"},
    {"two answers to one request", "--rdm-script 1:RDM", nullptr,
     "get 00A1:C0000001 0x0060\nanswer 1 ack\nanswer 2 ack\n", ":3: not understood"},
    {"an answer of no kind", "--rdm-script 1:RDM", nullptr, "get 00A1:C0000001 0x0060\nanswer 100 maybe\n",
     ":2: not understood"},
    {"a raw answer without bytes", "--rdm-script 1:RDM", nullptr, "get 00A1:C0000001 0x0060\nanswer 0 raw\n",
     ":2: not understood"},
    {"a raw answer longer than the port sends", "--rdm-script 1:RDM", nullptr, nullptr, ":2: not understood"},
    {"a register without value", "--rdm-script 1:RDM", nullptr, "register 14\n", ":1: not understood"},
    {"a negative register", "--rdm-script 1:RDM", nullptr, "register -1 0\n", ":1: not understood"},
    {"a negative wait", "--rdm-script 1:RDM", nullptr, "wait -5\n", ":1: not understood"},
};

std::string long_raw_answer()
{
    std::string s = "get 00A1:C0000001 0x0060\nanswer 0 raw";
    for (int i = 0; i < 258; ++i) {
        s += " 0xCC";
    }
    return s + "\n";
}

// Replaces each occurrence, as the row with two RDM scripts needs: both options get the same path.
// The match is case-sensitive, so "--rdm-script" itself is left alone.
std::string replace(std::string text, const std::string& word, const std::string& by)
{
    // The search goes on after the inserted text, so a path that holds the word is not replaced
    // again.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size())) {
        text.replace(at, word.size(), by);
    }
    return text;
}

TEST(KernelimageOptions, BadInputGetsOneClearLine)
{
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.what);
        // Empty means that no file was made for this row, which the clean-up at the end of the
        // loop relies on.
        std::string dmx, rdm;
        std::string arguments = c.arguments;
        if (c.dmx_script != nullptr) {
            dmx = test::scratch_file("dmx.script", c.dmx_script);
            arguments = replace(arguments, "DMX", dmx);
        }
        // Chosen for each row, but written to a file only when the arguments name RDM.
        const std::string rdm_text = c.rdm_script != nullptr ? c.rdm_script : long_raw_answer();
        if (arguments.find("RDM") != std::string::npos) {
            rdm = test::scratch_file("rdm.script", rdm_text);
            arguments = replace(arguments, "RDM", rdm);
        }
        // The added --run-for bounds a run that is accepted by mistake. It stands last, so the
        // rows with a bad --run-for have a good one after it and must be refused all the same.
        const test::RunResult r = test::run_kernelimage(arguments + " --run-for 0.01");
        // EXPECT rather than ASSERT from here on: a failed check must not leave the loop before
        // the scratch files are removed.
        EXPECT_EQ(2, r.status) << r.output;
        EXPECT_EQ(1u, test::count_of(r.err, "\n")) << r.err;
        // rfind from position 0 can match only at the start: a begins-with test.
        EXPECT_EQ(0u, r.err.rfind("kernelimage: ", 0)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_TRUE(r.out.empty()) << "the board never starts: " << r.out;
        // unsigned char keeps a byte such as 0xFF at 255; from a signed char the message would
        // print it as 4294967295.
        for (unsigned char ch : r.err) {
            EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << "raw byte " << unsigned(ch) << " in " << r.err;
        }
        if (!dmx.empty()) {
            test::remove_scratch(dmx);
        }
        if (!rdm.empty()) {
            test::remove_scratch(rdm);
        }
    }
}

// What may go together does: a source on each port, an RDM script beside a DMX source on the other port.
TEST(KernelimageOptions, OneSourcePerPortIsAccepted)
{
    const std::string rdm = test::scratch_file("rdm.script", kGoodRdm);
    // Each element is made a std::string, since a braced list in a for loop needs one type. The
    // runs share the RDM script, so it is removed after the loop.
    for (const std::string arguments : {std::string("--dmx 1:24 --dmx 2:513:0x17"), "--dmx 2:24 --rdm-script 1:" + rdm,
                                        std::string("--dmx-stats --dmx 1:24")}) {
        SCOPED_TRACE(arguments);
        const test::RunResult r = test::run_kernelimage(arguments + " --run-for 0.02");
        EXPECT_EQ(0, r.status) << r.output;
        // One banner shows that the board did start, and did so once.
        EXPECT_EQ(1u, test::count_of(r.out, "INTEGRITY v5.0.11")) << r.output;
    }
    test::remove_scratch(rdm);
}

} // namespace
