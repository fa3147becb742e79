// RDM answer transmission on "DmxDev1", as the line shows it: the line timing
// of each kind of answer (turnaround wait, mark, break, mark after break,
// data; the discovery answer without break), the application's answer during
// and after the turnaround wait, exactly one whole answer when the answer
// and the end of the wait meet, restarts while a step waits for TXEMPTY,
// answer lengths, the return to reception, and transmit mode alone, which
// only a configured port takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "at91sam9263_usart.h"
#include "platform/host/harness.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "support/case_name.h"
#include "support/rdm_port.h"

namespace {

using sim::Picoseconds;
using sim::RdmController;
using sim::RdmRequest;
using sim::us;
using test::kOurUid;
using test::RdmPort;

constexpr Picoseconds kCharacter = RdmController::kCharacter; // 44 us at 250000 baud
// The simulated interrupt latency and the handler's work before a step
// starts (measured at 1-2 us: some 40 bus accesses of 40 ns).
constexpr Picoseconds kLatency = us(5);
constexpr int64_t kNone = -1;

class TransmitTest : public ::testing::Test {
protected:
    void SetUp() override { test::boot_board(); }
};

RdmRequest get_request(uint8_t transaction = 1)
{
    RdmRequest r;
    r.destination = kOurUid;
    r.transaction = transaction;
    return r;
}

// Runs the board to the time `at` after the end of the last request.
void run_to(const RdmPort& port, Picoseconds at)
{
    const Picoseconds t = port.controller.request_end() + at;
    const Picoseconds now = sim::board().events.now();
    ASSERT_GE(t, now);
    platform::run_for(t - now);
}

uint32_t usart1_imr()
{
    return sim::board().usart1.read(at91::US_IMR, 4);
}

// ---------------------------------------------------------------------------
// Line timing, from the end of the request's last character.

struct TimingCase {
    const char* what;
    bool discovery;
    bool answer_at_once; // the port task answers as soon as it wakes
    // Expected times in microseconds (kNone: no such part).
    int64_t driver_on, break_start, break_length, mark_after_break, first_byte;
    size_t bytes;
};

class LineTimingTest : public TransmitTest, public ::testing::WithParamInterface<TimingCase> {};

void expect_near(int64_t measured, int64_t expected_us, Picoseconds tolerance, const char* part, const char* what)
{
    if (expected_us == kNone) {
        EXPECT_EQ(measured, kNone) << part << ": " << what;
        return;
    }
    const int64_t expected = expected_us * static_cast<int64_t>(us(1));
    EXPECT_LE(std::llabs(measured - expected), static_cast<int64_t>(tolerance))
        << part << " at " << measured / 1e6 << " us, expected " << expected_us << " us: " << what;
}

TEST_P(LineTimingTest, FollowsTheTimingTable)
{
    const TimingCase& c = GetParam();
    RdmPort port;
    port.start_task();
    if (c.answer_at_once) {
        port.answer_with({1, 2, 3});
    }
    const RdmController::Answer a =
        port.exchange(c.discovery ? RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF}) : get_request());
    SCOPED_TRACE(RdmController::describe(a));
    ASSERT_TRUE(a.sent) << c.what;
    // Each part starts within the interrupt latency of its time: well within
    // a character, so that one character more or less in any interval shows.
    expect_near(a.driver_on, c.driver_on, kLatency, "driver on", c.what);
    expect_near(a.break_start, c.break_start, kLatency, "break", c.what);
    expect_near(a.first_byte, c.first_byte, kLatency, "first byte", c.what);
    // The intervals are whole characters counted by the USART: only the
    // latency of the next step's start adds to them.
    if (c.break_length != kNone) {
        EXPECT_GE(a.break_length, c.break_length * static_cast<int64_t>(us(1))) << c.what;
        EXPECT_LE(a.break_length, c.break_length * static_cast<int64_t>(us(1)) + static_cast<int64_t>(kLatency))
            << c.what;
        EXPECT_GE(a.mark_after_break, c.mark_after_break * static_cast<int64_t>(us(1))) << c.what;
        EXPECT_LE(a.mark_after_break, c.mark_after_break * static_cast<int64_t>(us(1)) + static_cast<int64_t>(kLatency))
            << c.what;
    }
    ASSERT_EQ(a.bytes.size(), c.bytes) << c.what;
    // The bytes follow each other without a gap: data by DMA.
    EXPECT_LE(a.end - a.first_byte, static_cast<int64_t>(c.bytes * kCharacter + kLatency)) << c.what;
    EXPECT_EQ(a.spans, 1u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Answers, LineTimingTest,
                         ::testing::Values(
                             // Turnaround 88 + 660, mark to 792, break to 1012, mark after break to 1056.
                             TimingCase{"unanswered request: ACK_TIMER", false, false, 88, 792, 220, 44, 1056, 28},
                             // The mark from 88 to 132, then the 24 bytes.
                             TimingCase{"discovery answer", true, false, 88, kNone, kNone, kNone, 132, 24},
                             // The answer starts at the register write, just after the wake-up at about 88.
                             TimingCase{"answer written at once after event 4", false, true, 88, 132, 220, 44, 396,
                                        29}),
                         test::CaseName());

// ---------------------------------------------------------------------------
// The application's answer and the turnaround wait.

TEST_F(TransmitTest, AnswerDuringTheTurnaroundWait)
{
    RdmPort port;
    port.start_task();
    port.answer_with({0xAB}, us(300));
    const RdmController::Answer a = port.exchange(get_request());
    ASSERT_EQ(port.task_wakes().size(), 1u) << "no event 5";
    const RdmPort::Wake& w = port.task_wakes()[0];
    EXPECT_EQ(a.bytes, test::rdm_answer(w.header, {0xAB}));
    EXPECT_EQ(port.reg(1), 3u) << "event 3, not notified";
    // Mark, break and mark after break from the moment of the register write.
    const int64_t written = static_cast<int64_t>(w.answered_at - port.controller.request_end());
    EXPECT_GE(a.break_start - written, static_cast<int64_t>(kCharacter));
    EXPECT_LE(a.break_start - written, static_cast<int64_t>(kCharacter + kLatency));
    EXPECT_GE(a.break_length, static_cast<int64_t>(5 * kCharacter));
    EXPECT_GE(a.mark_after_break, static_cast<int64_t>(kCharacter));
    EXPECT_EQ(a.spans, 1u) << "the driver stays on from the turnaround wait into the answer";
}

TEST_F(TransmitTest, LateAnswerIsIgnoredUntilTheNextRequest)
{
    RdmPort port;
    port.start_task();
    port.answer_with({0xAB}, sim::ms(1));
    RdmController::Answer a = port.exchange(get_request(1));
    ASSERT_EQ(port.task_wakes().size(), 2u);
    EXPECT_EQ(port.task_wakes()[0].event, 4u);
    EXPECT_EQ(port.task_wakes()[1].event, 5u);
    EXPECT_NE(port.task_wakes()[0].answered_at, 0u);
    EXPECT_EQ(a.bytes.size(), 28u) << "ACK_TIMER alone";
    EXPECT_EQ(a.spans, 1u);
    EXPECT_EQ(port.reg(1), 5u);

    // Written again after event 5: nothing leaves, the call still answers 0.
    const size_t spans = port.line().capture_spans().size();
    port.set(3, 7);
    platform::run_for(sim::ms(3));
    EXPECT_EQ(port.line().capture_spans().size(), spans);
    EXPECT_EQ(port.reg(1), 5u);

    // After the next event 4 the same write sends again.
    port.answer_with({0xCD});
    a = port.exchange(get_request(2));
    ASSERT_EQ(port.task_wakes().size(), 3u);
    EXPECT_EQ(a.bytes, test::rdm_answer(port.task_wakes()[2].header, {0xCD}));
}

// The application's answer to a GET DEVICE_INFO request of the test's controller.
std::vector<uint8_t> device_info_answer(uint8_t transaction)
{
    RdmHeader request{};
    request.sourceManufacturerId = 0x7A70;
    request.sourceDeviceId = 1;
    request.destinationManufacturerId = kOurUid.manufacturer;
    request.destinationDeviceId = kOurUid.device;
    request.transactionNumber = transaction;
    request.commandClass = sim::kRdmClassGet;
    request.parameterId = sim::kRdmPidDeviceInfo;
    return test::rdm_answer(request, {0x11, 0x22});
}

// The test writes register 3 = 7 itself at times around the end of the wait:
// before it the application's answer leaves, after it ACK_TIMER, and never
// both, a mixture, or an answer cut short. Last, the wait ends while the
// write starts the answer, just after its test of the ACK_TIMER flag: the
// answer, once begun, leaves whole and alone.
TEST_F(TransmitTest, AnswerAndTheEndOfTheWaitExcludeEachOther)
{
    RdmPort port;
    port.start_task();
    unsigned answers = 0, ack_timers = 0;
    bool ack_timer_seen = false;
    const Picoseconds during_the_write = us(801);
    for (Picoseconds at = us(700); at <= during_the_write; at += us(1) / 2) {
        const bool interrupted = at == during_the_write;
        const uint8_t transaction = static_cast<uint8_t>(at / us(1));
        SCOPED_TRACE("register 3 = 7 at " + std::to_string(at / 1e6) + " us");
        const size_t wakes = port.task_wakes().size();
        port.controller.send(get_request(transaction));
        run_to(port, interrupted ? us(740) : at);
        const std::vector<uint8_t> answer = device_info_answer(transaction);
        port.place_answer(answer);
        if (interrupted) {
            const Picoseconds wait_over = port.controller.request_end() + us(760);
            sim::board().bus.interrupt_before(at91::kUsart1Base + at91::US_IDR,
                                              [wait_over] { sim::board().events.advance_to(wait_over); });
        }
        port.set(3, 7);
        run_to(port, sim::ms(3));
        const RdmController::Answer a = port.controller.answer();
        ASSERT_EQ(a.spans, 1u);
        unsigned breaks = 0;
        for (const RdmController::Part& p : a.parts) {
            breaks += p.kind == RdmController::Part::Break ? 1 : 0;
        }
        ASSERT_EQ(breaks, 1u) << RdmController::describe(a);
        const bool event5 = port.task_wakes().size() == wakes + 2 && port.task_wakes().back().event == 5;
        if (a.bytes == answer) {
            ++answers;
            EXPECT_TRUE(interrupted || !ack_timer_seen) << "the answer after ACK_TIMER";
            EXPECT_FALSE(event5);
            EXPECT_EQ(port.reg(1), 3u);
        } else {
            EXPECT_FALSE(interrupted) << "ACK_TIMER after the answer had begun";
            ASSERT_EQ(a.bytes.size(), 28u) << RdmController::describe(a);
            EXPECT_EQ(a.bytes[16], 0x01) << "ACK_TIMER";
            EXPECT_EQ(a.bytes[15], transaction);
            EXPECT_EQ(sim::rdm_checksum(a.bytes.data(), 26), (a.bytes[26] << 8) | a.bytes[27]);
            EXPECT_TRUE(event5);
            EXPECT_EQ(port.reg(1), 5u);
            ++ack_timers;
            ack_timer_seen = true;
        }
    }
    EXPECT_GT(answers, 0u);
    EXPECT_GT(ack_timers, 0u);
}

// A restart while a step waits for TXEMPTY still begins with a whole leading
// mark: the first step of the new answer waits for its ENDTX again. The
// restart cuts off the turnaround wait, or the application's first answer
// (written 100 us after the request) in its break or its data.
struct RestartCase {
    const char* what;
    bool first_answer;
    Picoseconds from; // after the end of the request
};

class RestartTest : public TransmitTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartTest, RestartWhileAStepWaitsForTxEmpty)
{
    const RestartCase& c = GetParam();
    RdmPort port;
    std::vector<uint8_t> answer = {0xCC, 0x01, 0x18, 1,  2,  3,  4,  5,  6,  7,  8,  9,    10,
                                   11,   12,   13,   14, 15, 16, 17, 18, 19, 20, 21, 0x00, 0x00};
    port.controller.send(get_request());
    if (c.first_answer) {
        run_to(port, us(100));
        port.place_answer(std::vector<uint8_t>(40, 0x55));
        port.set(3, 7);
    }
    run_to(port, c.from);
    ASSERT_TRUE(platform::run_until([] { return (usart1_imr() & at91::US_TXEMPTY) != 0; }, sim::ms(2))) << c.what;
    answer[24] = static_cast<uint8_t>(c.from / us(1));
    port.place_answer(answer);
    const Picoseconds written = sim::board().events.now();
    port.set(3, 7);
    run_to(port, sim::ms(8));
    // The parts of the restarted answer: its break is the last one.
    const RdmController::Answer a = port.controller.answer();
    const RdmController::Part* brk = nullptr;
    for (const RdmController::Part& p : a.parts) {
        if (p.kind == RdmController::Part::Break) {
            brk = &p;
        }
    }
    ASSERT_NE(brk, nullptr) << c.what << "\n" << RdmController::describe(a);
    const int64_t lead =
        brk->start + static_cast<int64_t>(port.controller.request_end()) - static_cast<int64_t>(written);
    EXPECT_GE(lead, static_cast<int64_t>(kCharacter)) << "a whole leading mark: " << c.what;
    EXPECT_LE(lead, static_cast<int64_t>(kCharacter + kLatency)) << c.what;
    EXPECT_GE(brk->duration, 5 * kCharacter) << c.what;
    ASSERT_GE(a.bytes.size(), answer.size());
    EXPECT_EQ(std::vector<uint8_t>(a.bytes.end() - static_cast<long>(answer.size()), a.bytes.end()), answer) << c.what;
    EXPECT_EQ(port.reg(1), 3u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Steps, RestartTest,
                         ::testing::Values(RestartCase{"turnaround wait", false, us(600)},
                                           RestartCase{"break of the first answer", true, us(150)},
                                           RestartCase{"data of the first answer", true, us(4000)}),
                         test::CaseName());

// ---------------------------------------------------------------------------
// Answer lengths, reception after an answer, transmit mode alone.

struct LengthCase {
    const char* what;
    uint8_t message_length;
    size_t sent;
};

class AnswerLengthTest : public TransmitTest, public ::testing::WithParamInterface<LengthCase> {};

// The driver takes the length from the message length byte alone and sends
// whatever is there, with or without a pending request.
TEST_P(AnswerLengthTest, SendsMessageLengthAndChecksum)
{
    const LengthCase& c = GetParam();
    RdmPort port;
    std::vector<uint8_t> frame(300);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    frame[2] = c.message_length;
    port.place_answer(frame);
    const Picoseconds start = sim::board().events.now();
    port.set(3, 7);
    EXPECT_EQ(port.reg(3), 7u) << c.what;
    platform::run_for(sim::ms(15));
    const std::vector<uint8_t> bytes = port.line().captured_bytes(RdmController::kBit);
    EXPECT_EQ(bytes, std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(c.sent))) << c.what;
    ASSERT_FALSE(port.line().capture_spans().empty());
    EXPECT_GE(port.line().capture_spans().back().on, start);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AnswerLengthTest,
                         ::testing::Values(LengthCase{"message length 24", 24, 26},
                                           LengthCase{"message length 255", 255, 257},
                                           LengthCase{"message length 0", 0, 2}),
                         test::CaseName());

TEST_F(TransmitTest, AfterAnAnswerThePortWaitsForABreak)
{
    RdmPort port;
    port.exchange(get_request());
    EXPECT_EQ(port.reg(3), 7u);
    EXPECT_EQ(port.state().subState, 0u);
    EXPECT_EQ(port.state().packetType, 4u);
    EXPECT_FALSE(port.line().driver_enabled());
    // Bytes without a break are not received.
    port.source().bytes(std::vector<uint8_t>(40, 0));
    test::DmxPort::run();
    EXPECT_EQ(port.reg(3), 7u);
    EXPECT_EQ(port.statistics().breaks, 1u);
    EXPECT_EQ(port.reg(6), 0xCCu) << "no start code was taken";
    // The next break starts reception; the frame after it is judged at the one after.
    port.set(7, 1);
    port.send_and_run(test::dmx_frame(511), 3);
    EXPECT_EQ(port.reg(3), 3u);
    EXPECT_EQ(port.statistics().goodFrames, 2u) << "the answer was not judged as a DMX frame";
    EXPECT_EQ(port.reg(8), 0u);

    // A request answered by the application leaves the ACK_TIMER flag clear:
    // an answer written again during DMX reception cuts the frame off, and
    // the next break does not judge what it cut as a DMX frame either.
    port.start_task();
    port.answer_with({0x01});
    port.exchange(get_request(2));
    port.send_and_run(test::dmx_frame(511), 2);
    port.send(test::dmx_frame(511));
    platform::run_for(sim::ms(5));
    ASSERT_EQ(port.state().packetType, 3u);
    port.set(3, 7);
    platform::run_for(sim::ms(30));
    EXPECT_EQ(port.state().packetType, 4u);
    EXPECT_EQ(port.state().subState, 0u);
    const Value good = port.statistics().goodFrames;
    port.send_and_run(test::dmx_frame(511), 2);
    EXPECT_EQ(port.reg(8), 0u) << "the cut frame was judged";
    EXPECT_EQ(port.statistics().goodFrames, good + 1);
}

TEST_F(TransmitTest, TransmitModeAlone)
{
    // Never configured: nothing happens.
    test::DmxPort unconfigured(2);
    unconfigured.set(3, 5);
    EXPECT_FALSE(unconfigured.line().driver_enabled());

    RdmPort port;
    // The console has sent the boot messages: only the tick interrupts from here on.
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    const test::DmxPort::State before = port.state();
    const uint64_t dispatches = sim::board().cpu.interrupts_taken();
    port.set(3, 5);
    platform::run_for(sim::ms(2));
    EXPECT_TRUE(port.line().driver_enabled());
    EXPECT_EQ(port.state().mode, before.mode);
    EXPECT_EQ(port.state().subState, before.subState);
    EXPECT_EQ(usart1_imr(), 0u) << "every port interrupt stays off";
    EXPECT_TRUE(port.line().captured_bytes(RdmController::kBit).empty());
    EXPECT_LT(sim::board().cpu.interrupts_taken() - dispatches, 5u) << "the tick only";
    // Register 3 = 3 gives the line back and receives again.
    port.set(3, 3);
    EXPECT_FALSE(port.line().driver_enabled());
    port.exchange(get_request());
    EXPECT_EQ(port.statistics().rdmPackets, 1u);
}

struct ConfiguredCase {
    const char* what;
    std::vector<std::pair<Value, Value>> writes; // register, value
    bool transmits;
};

class TransmitModeConfiguredTest : public TransmitTest, public ::testing::WithParamInterface<ConfiguredCase> {};

// Register 3 = 5 switches to the transmitter once any of register 3 = 3 and
// registers 10 to 13 was written; the other registers configure nothing.
TEST_P(TransmitModeConfiguredTest, NeedsAConfiguredPort)
{
    const ConfiguredCase& c = GetParam();
    test::DmxPort port(1);
    for (const std::pair<Value, Value>& w : c.writes) {
        port.set(w.first, w.second);
    }
    port.set(3, 5);
    EXPECT_EQ(port.line().driver_enabled(), c.transmits) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, TransmitModeConfiguredTest,
    ::testing::Values(ConfiguredCase{"register 3 = 3", {{3, 3}}, true}, ConfiguredCase{"register 10", {{10, 9}}, true},
                      ConfiguredCase{"register 10 out of range", {{10, 0}}, true},
                      ConfiguredCase{"register 11", {{11, 8}}, true}, ConfiguredCase{"register 12", {{12, 0xA1}}, true},
                      ConfiguredCase{"register 13", {{13, 1}}, true},
                      ConfiguredCase{
                          "registers 7, 14, 15, 16 and 3 = 1", {{7, 1}, {14, 1}, {15, 1}, {16, 1}, {3, 1}}, false}),
    test::CaseName());

} // namespace
