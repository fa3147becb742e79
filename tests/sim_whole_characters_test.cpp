// Receivers take the characters of a run on their line whole where the run
// fits their bit rate and format, and sample bit by bit elsewhere. Each
// scenario here runs twice on a freshly booted board, once so and once with
// every character sampled bit by bit, and both runs must give the same
// register accesses of the port (values and times, so the same interrupts at
// the same times), the same wake-ups of the port task and the same capture of
// what the port drove on its line.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/usart.h"
#include "support/case_name.h"
#include "support/dmx_firmware.h"
#include "support/rdm_port.h"

namespace {

using sim::ms;
using sim::us;
using test::DmxPort;

struct Record {
    std::vector<sim::Access> accesses;
    std::vector<Value> events;
    std::vector<sim::Edge> port_output;
    std::vector<std::pair<sim::Picoseconds, sim::Picoseconds>> spans;
    uint64_t interrupts = 0;
    uint64_t taken_whole = 0;
};

struct Scenario {
    const char* what;
    uint32_t base; // the serial unit whose registers are traced
    bool fits;     // some characters fit the receiver
    // Runs on a booted board; returns the port task's events.
    std::function<std::vector<Value>()> run;
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.what;
}

std::vector<Value> events_of(const DmxPort& port)
{
    std::vector<Value> events;
    for (const DmxPort::Wake& w : port.wakes()) {
        events.push_back(w.event);
    }
    return events;
}

sim::DmxFrame frame_with(unsigned slots, int framing_error_at = -1, sim::Picoseconds gap = 0)
{
    sim::DmxFrame f = test::dmx_frame(slots, 0, static_cast<uint8_t>(slots));
    f.framing_error_at = framing_error_at;
    f.format.gap = gap;
    return f;
}

std::vector<Value> dmx_frames()
{
    DmxPort port(1);
    port.configure(512, 1);
    port.start_port_task();
    for (const unsigned slots : {512u, 24u, 1u, 200u}) {
        port.send(frame_with(slots));
    }
    port.send(frame_with(100, 37));        // a low stop bit in the middle
    port.send(frame_with(64, 0));          // ... at the start code
    port.send(frame_with(80, -1, us(13))); // gaps between the slots
    sim::DmxFrame zero = frame_with(40, 12);
    zero.slots[11] = 0; // a zero slot with a low stop bit: a break inside the frame
    port.send(zero);
    port.source().noise(us(300), 7);
    port.send(frame_with(512), 3);
    sim::DmxFrame one_stop = frame_with(30);
    one_stop.format.stop_bits = 1;
    port.send(one_stop);
    DmxPort::run(ms(2));
    // A frame cut off in the middle by the sender.
    port.send(frame_with(300));
    platform::run_for(ms(5));
    port.source().stop();
    port.send_and_run(frame_with(16));
    return events_of(port);
}

std::vector<Value> dmx_rates()
{
    DmxPort port(1);
    port.configure(512, 1);
    port.start_port_task();
    sim::DmxFrame slow = frame_with(20);
    slow.format.baud = 249000; // samples still inside their bits
    port.send(slow);
    sim::DmxFrame off = frame_with(20);
    off.format.baud = 230400; // too far off: garbage and framing errors
    port.send(off);
    sim::DmxFrame parity = frame_with(20);
    parity.format.parity = 0;
    port.send(parity);
    port.send_and_run(frame_with(50));
    return events_of(port);
}

std::vector<Value> rdm_exchanges()
{
    test::RdmPort port;
    port.start_task();
    sim::RdmRequest get;
    get.destination = test::kOurUid;
    get.command_class = sim::kRdmClassGet;
    get.parameter_id = sim::kRdmPidDeviceInfo;
    port.exchange(sim::RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF})); // the discovery answer
    port.exchange(get);                                                          // ACK_TIMER
    port.answer_with({0x12, 0x34});
    get.transaction = 1;
    port.exchange(get); // answered at once after event 4
    port.answer_with({0x56}, us(700), true);
    get.transaction = 2;
    port.exchange(get); // answered late, after the ACK_TIMER
    sim::RdmRequest mute;
    mute.destination = test::kOurUid;
    mute.command_class = sim::kRdmClassDiscovery;
    mute.parameter_id = sim::kRdmPidDiscMute;
    port.exchange(mute); // answered by the application
    std::vector<Value> events;
    for (const test::RdmPort::Wake& w : port.task_wakes()) {
        events.push_back(w.event);
    }
    return events;
}

std::vector<Value> firmware(double baud)
{
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field("8495"));
    test::send_image(port, test::image_bytes(1300), baud);
    DmxPort::run(ms(3));
    return events_of(port);
}

std::vector<Value> console()
{
    sim::DebugTerminal& terminal = sim::board().terminal;
    const std::string typed = "help\r\nversion\r\n";
    for (int round = 0; round < 3; ++round) {
        terminal.type(std::vector<uint8_t>(typed.begin(), typed.end()));
        terminal.service();
        platform::run_for(ms(20));
    }
    return {};
}

const Scenario kScenarios[] = {
    {"DmxFramesOfSeveralLengthsAndErrors", at91::kUsart1Base, true, dmx_frames},
    {"DmxAtOtherRatesAndWithParity", at91::kUsart1Base, true, dmx_rates},
    {"RdmExchangesWithEveryAnswerKind", at91::kUsart1Base, true, rdm_exchanges},
    {"FirmwareAtItsRate", at91::kUsart1Base, true, [] { return firmware(test::kFirmwareBaud); }},
    {"FirmwareAtTheWrongRate", at91::kUsart1Base, true, [] { return firmware(115200); }},
    {"ConsoleTraffic", at91::kDbguBase, true, console},
};

Record run(const Scenario& s, bool whole)
{
    sim::set_whole_characters(whole);
    test::boot_board();
    sim::Board& board = sim::board();
    sim::Usart& unit = s.base == at91::kDbguBase ? board.dbgu : board.usart1;
    const uint64_t interrupts = board.cpu.interrupts_taken();
    const uint64_t taken_whole = unit.characters_taken_whole();
    board.bus.start_trace(s.base, s.base + (s.base == at91::kDbguBase ? 0x1FF : 0x3FFF));
    Record r;
    r.events = s.run();
    r.accesses = board.bus.stop_trace();
    r.interrupts = board.cpu.interrupts_taken() - interrupts;
    r.taken_whole = unit.characters_taken_whole() - taken_whole;
    for (const sim::Edge& e : board.dmx1.port_output().edges()) {
        r.port_output.push_back(e);
    }
    for (const sim::Rs485Line::Span& span : board.dmx1.capture_spans()) {
        r.spans.emplace_back(span.on, span.off);
    }
    sim::set_whole_characters(true);
    return r;
}

class WholeCharactersTest : public ::testing::TestWithParam<Scenario> {
protected:
    void TearDown() override { sim::set_whole_characters(true); }
};

TEST_P(WholeCharactersTest, GiveWhatBitSamplingGives)
{
    const Scenario& s = GetParam();
    const Record whole = run(s, true);
    const Record bits = run(s, false);
    EXPECT_EQ(bits.taken_whole, 0u);
    if (s.fits) {
        EXPECT_GT(whole.taken_whole, 0u) << "nothing was taken whole";
    }
    ASSERT_FALSE(bits.accesses.empty());
    EXPECT_EQ(whole.accesses.size(), bits.accesses.size());
    for (size_t i = 0; i < std::min(whole.accesses.size(), bits.accesses.size()); ++i) {
        const sim::Access& a = whole.accesses[i];
        const sim::Access& b = bits.accesses[i];
        ASSERT_TRUE(a == b) << "access " << i << ": " << (a.write ? "write" : "read") << " 0x" << std::hex << a.address
                            << " = 0x" << a.value << std::dec << " at " << a.time
                            << " ps, sampled: " << (b.write ? "write" : "read") << " 0x" << std::hex << b.address
                            << " = 0x" << b.value << std::dec << " at " << b.time << " ps";
    }
    EXPECT_EQ(whole.events, bits.events);
    EXPECT_EQ(whole.interrupts, bits.interrupts);
    ASSERT_EQ(whole.port_output.size(), bits.port_output.size());
    for (size_t i = 0; i < whole.port_output.size(); ++i) {
        EXPECT_EQ(whole.port_output[i].time, bits.port_output[i].time) << "edge " << i;
        EXPECT_EQ(whole.port_output[i].level, bits.port_output[i].level) << "edge " << i;
    }
    EXPECT_EQ(whole.spans, bits.spans);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WholeCharactersTest, ::testing::ValuesIn(kScenarios), test::CaseName());

} // namespace
