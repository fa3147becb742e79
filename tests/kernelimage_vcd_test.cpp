// kernelimage --vcd, decoded by sigrok-cli as a user would decode it: a DMX
// frame on DmxDev2's line, the RDM answers the port sent on DmxDev1 and the
// parameter store's read at boot on the I2C pair are the bytes that the
// runner reported (its --dmx-stats line, its RDM report, the console's
// "IP Address" line from the stored settings), the console's transmit line is
// what the runner printed and its receive line what was typed, and every line
// is in the file under its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/eeprom_images.h"
#include "support/kernelimage_run.h"
#include "support/sigrok_decode.h"

namespace {

using test::Bytes;

// The bytes of the hex runs in the runner's RDM report ("...: FE FE AA ...").
Bytes reported_bytes(const std::string& err)
{
    Bytes bytes;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(" bytes to ");
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream hex(line.substr(line.find(": ", at) + 2));
        unsigned b;
        while (hex >> std::hex >> b) {
            bytes.push_back(static_cast<uint8_t>(b));
        }
    }
    return bytes;
}

TEST(KernelimageVcd, TheDumpDecodesToWhatTheRunnerReported)
{
    if (!test::sigrok_installed()) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    const std::string dmx = test::scratch_file("dmx.script", "frame 40 value=0x5A count=forever\n");
    const std::string rdm = test::scratch_file("rdm.script", "branch 0000:00000000 FFFF:FFFFFFFF\n"
                                                             "get 00A1:C0000001 0x0060\n");
    Bytes eeprom(2048, 0xFF);
    const Bytes image = test::store_image(3, {{9, {10, 9, 8, 7}}, {0x123, Bytes(12, 0x5A)}});
    std::copy(image.begin(), image.end(), eeprom.begin());
    const std::string image_file = test::scratch_file("eeprom.bin", std::string(eeprom.begin(), eeprom.end()));
    const std::string vcd = test::scratch_file("board.vcd", "");
    const std::string typed = test::scratch_file("typed", "abc\r");
    const test::RunResult r =
        test::run_kernelimage("--run-for 0.3 --dmx-stats --vcd " + vcd + " --dmx-script 2:" + dmx +
                                  " --rdm-script 1:" + rdm + " --eeprom-image " + image_file,
                              {false, typed, "performance"});
    ASSERT_EQ(0, r.status) << r.output;

    std::ifstream in(vcd);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* name : {"DmxDev1_source", "DmxDev1_de", "DmxDev1_txd", "DmxDev1_rxd", "DmxDev1_bus",
                             "DmxDev2_source", "DmxDev2_de", "DmxDev2_txd", "DmxDev2_rxd", "DmxDev2_bus", "i2c_scl",
                             "i2c_sda", "can_tx", "can_rx", "console_dtxd", "console_drxd"}) {
        EXPECT_NE(std::string::npos, text.str().find(std::string(" ") + name + " $end")) << name;
    }
    const std::string& dump = text.str();
    const size_t last_stamp = dump.rfind("\n#");
    ASSERT_NE(std::string::npos, last_stamp);
    EXPECT_GE(std::stoull(dump.substr(last_stamp + 2)), 30000000u) << "the dump goes on to the end, after 0.3 s";

    // DMX: every whole frame is the script's; there are as many as the port counted breaks.
    const std::vector<Bytes> frames = test::uart_frames(vcd, "DmxDev2_bus");
    Bytes expected(41, 0x5A);
    expected[0] = 0x00;
    unsigned good = 0, breaks = 0;
    const size_t stats = r.err.find("] DmxDev2: good frames");
    ASSERT_NE(std::string::npos, stats) << r.err;
    ASSERT_EQ(2, std::sscanf(r.err.c_str() + stats, "] DmxDev2: good frames %u, breaks %u", &good, &breaks)) << r.err;
    EXPECT_EQ(good + 2, breaks) << "the first break judges nothing, the first frame adopts the length";
    ASSERT_GT(frames.size(), 100u);
    // The statistics are read at the end of the run, just before the recording ends.
    EXPECT_GE(frames.size() - 1, breaks);
    EXPECT_LE(frames.size() - 1, breaks + 1);
    for (size_t n = 1; n + 1 < frames.size(); ++n) {
        EXPECT_EQ(expected, frames[n]) << "frame " << n;
    }

    // RDM: what the port drove on its TXD is the answers the runner reported.
    Bytes sent;
    for (const Bytes& f : test::uart_frames(vcd, "DmxDev1_txd")) {
        sent.insert(sent.end(), f.begin(), f.end());
    }
    const Bytes reported = reported_bytes(r.err);
    EXPECT_EQ(24u + 28u, reported.size()) << r.err;
    EXPECT_EQ(reported, sent);

    // The parameter store at boot: its header and image read from the part,
    // the IP address that the console shows among them.
    unsigned no_reply = 0;
    const std::vector<test::EepromOperation> ops = test::eeprom_operations(vcd, "i2c_scl", "i2c_sda", &no_reply);
    EXPECT_NE(std::string::npos, r.out.find("IP Address: 10.9.8.7\n")) << r.out;
    bool image_read = false;
    for (const test::EepromOperation& op : ops) {
        SCOPED_TRACE(test::show({op}));
        ASSERT_TRUE(op.read);
        const unsigned address = ((op.part >> 8) << 8) | (op.part & 0xFF);
        ASSERT_LE(address + op.data.size(), eeprom.size());
        EXPECT_EQ(Bytes(eeprom.begin() + address, eeprom.begin() + address + op.data.size()), op.data);
        image_read = image_read || (address == 0 && op.data == image);
    }
    EXPECT_TRUE(image_read) << test::show(ops);

    // The console: what the debug port shifted out at 115200 baud is what the runner printed.
    std::string console;
    for (const Bytes& f : test::uart_frames(vcd, "console_dtxd", 115200, 1)) {
        console.append(f.begin(), f.end());
    }
    EXPECT_EQ(r.out, console);
    std::string keys;
    for (const Bytes& f : test::uart_frames(vcd, "console_drxd", 115200, 1)) {
        keys.append(f.begin(), f.end());
    }
    EXPECT_EQ("abc\r", keys) << "what was typed, on the debug port's receive line";

    for (const std::string& f : {dmx, rdm, image_file, vcd, typed}) {
        test::remove_scratch(f);
    }
}

// A reset starts the board's time from 0 again; the dump goes on, later in
// time, and holds the console of both starts.
TEST(KernelimageVcd, TheRecordingGoesOnOverAReset)
{
    if (!test::sigrok_installed()) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    const std::string vcd = test::scratch_file("board.vcd", "");
    const test::RunResult r = test::run_kernelimage("--cpudev 1@0.01 --run-for 0.05 --vcd " + vcd);
    ASSERT_EQ(0, r.status) << r.output;
    ASSERT_EQ(2u, test::count_of(r.out, "INTEGRITY v5.0.11")) << r.out;
    std::string console;
    for (const Bytes& f : test::uart_frames(vcd, "console_dtxd", 115200, 1)) {
        console.append(f.begin(), f.end());
    }
    // The character that the reset cut short is on the line, but never shown.
    size_t differ = 0;
    while (differ < r.out.size() && differ < console.size() && r.out[differ] == console[differ]) {
        ++differ;
    }
    if (console.size() == r.out.size() + 1) {
        console.erase(differ, 1);
    }
    EXPECT_EQ(r.out, console);
    std::ifstream in(vcd);
    std::string line;
    unsigned long long last = 0;
    bool ordered = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') {
            const unsigned long long t = std::stoull(line.substr(1));
            ordered = ordered && t >= last;
            last = t;
        }
    }
    EXPECT_TRUE(ordered) << "time stamps never go back";
    EXPECT_GE(last, 5000000u) << "the whole run, 0.05 s of it after the first boot";
    test::remove_scratch(vcd);
}

} // namespace
