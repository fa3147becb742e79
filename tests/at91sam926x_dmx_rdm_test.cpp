// RDM request handling on "DmxDev1" with an RDM controller on the line: the
// destination rules, the checksum, the decoded header and parameter data in
// the shared region, discovery (bounds, mute, the encoded answer), the
// ACK_TIMER answer for each command class, requests that fill the buffer,
// and any bytes at all after the RDM start code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "support/case_name.h"
#include "support/rdm_port.h"

namespace {

using sim::RdmController;
using sim::RdmRequest;
using sim::RdmUid;
using test::kOurUid;
using test::RdmPort;

// Puts a simulated port through whole RDM exchanges and checks what a controller, a register
// reader and the application would each see. A test builds an RdmRequest, or takes its raw frame
// and alters it, and passes it to RdmPort::exchange. It then compares the answer on the line, the
// statistics and registers, and the events that woke the task. Tests that look at events start the
// port's task first. Event 4 goes with a request to the own UID and event 6 with a broadcast, and
// event 5 follows 4 when an ACK_TIMER is sent. The decoded header is read at region offset 0x200
// and the parameter data at 0x228.
class RdmTest : public ::testing::Test {
protected:
    // The tests compare counters with absolute values such as one packet, so each of them depends
    // on starting from a newly booted board.
    void SetUp() override { test::boot_board(); }
};

// Sets only the destination and the data. Command class, parameter and source keep the RdmRequest
// defaults, which the port answers with an ACK_TIMER when the request is for its own UID.
RdmRequest get_to(const RdmUid& destination, std::vector<uint8_t> data = {})
{
    RdmRequest r;
    r.destination = destination;
    r.data = std::move(data);
    return r;
}

struct DestinationCase {
    const char* what;
    RdmUid destination;
    bool good_checksum;
    // First event the task must see. An own-UID request raises 5 after it, which the test allows
    // for by expecting two wakes instead of one.
    Value event; // 0: none
    Value packets;
    Value checksum_errors;
};

// The fixture base boots the board and the parameter interface supplies the case, so every row of
// the table runs on its own board.
class RdmDestinationTest : public RdmTest, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(RdmDestinationTest, CountsAndDeliversOnlyWhatIsForTheLuminaire)
{
    const DestinationCase& c = GetParam();
    RdmPort port;
    port.start_task();
    std::vector<uint8_t> frame = get_to(c.destination).frame();
    if (!c.good_checksum) {
        // The checksum is the last two bytes of the frame, high byte first. Flipping the lowest
        // bit of the last byte makes it wrong by exactly one and leaves header and destination
        // intact.
        frame.back() ^= 0x01;
    }
    port.exchange(frame);
    EXPECT_EQ(port.statistics().rdmPackets, c.packets) << c.what;
    EXPECT_EQ(port.statistics().rdmChecksumErrors, c.checksum_errors) << c.what;
    if (c.event == 0) {
        EXPECT_TRUE(port.task_wakes().empty()) << c.what;
        // With no event expected, register 1 must stay 0 and register 3 must read 4, whether the
        // frame was refused for its destination or for its checksum.
        EXPECT_EQ(port.reg(1), 0u) << c.what;
        EXPECT_EQ(port.reg(3), 4u) << c.what;
    } else {
        // This has to be an ASSERT, because the next line indexes the first wake and would read
        // past an empty vector.
        ASSERT_EQ(port.task_wakes().size(), c.event == 4 ? 2u : 1u) << c.what; // event 4 is followed by 5
        EXPECT_EQ(port.task_wakes()[0].event, c.event) << c.what;
    }
}

// The last three rows fix the order of the checks. A wrong checksum counts as an error for the own
// UID and for a broadcast, but the same damage in a frame for another device changes neither
// counter, so the destination decides first.
INSTANTIATE_TEST_SUITE_P(
    Destinations, RdmDestinationTest,
    ::testing::Values(DestinationCase{"own UID", kOurUid, true, 4, 1, 0},
                      DestinationCase{"all devices", {0xFFFF, 0xFFFFFFFF}, true, 6, 1, 0},
                      DestinationCase{"all devices of our manufacturer", {0x00A1, 0xFFFFFFFF}, true, 6, 1, 0},
                      DestinationCase{"all devices of another manufacturer", {0x00A2, 0xFFFFFFFF}, true, 0, 0, 0},
                      DestinationCase{"own device id, another manufacturer", {0x00A2, 0xC0000001}, true, 0, 0, 0},
                      DestinationCase{"another device", {0x00A1, 0xC0000002}, true, 0, 0, 0},
                      DestinationCase{"own UID, wrong checksum", kOurUid, false, 0, 0, 1},
                      DestinationCase{"broadcast, wrong checksum", {0xFFFF, 0xFFFFFFFF}, false, 0, 0, 1},
                      DestinationCase{"another device, wrong checksum", {0x00A1, 0xC0000002}, false, 0, 0, 0}),
    test::CaseName());

// A long exchange costs the same per request: each request lets go of the
// capture from before it, and its answer is read from what follows.
TEST_F(RdmTest, EachRequestLetsGoOfTheCaptureBeforeIt)
{
    RdmPort port;
    for (int n = 0; n < 20; ++n) {
        const RdmController::Answer a = port.exchange(get_to(kOurUid));
        // An ACK_TIMER is 26 message bytes plus two checksum bytes, which makes 28.
        ASSERT_EQ(a.bytes.size(), 28u) << "ACK_TIMER, request " << n;
        EXPECT_EQ(a.spans, 1u) << n;
        // If old captures were kept, this would grow with n and reach 20 in the last round.
        EXPECT_EQ(port.line().capture_spans().size(), 1u) << n;
        // One answer's characters: at most an edge per bit of its 28 bytes and the timed steps.
        EXPECT_LT(port.line().port_output().edges().size(), 28u * 11 + 10) << n;
    }
}

TEST_F(RdmTest, NotForUsStopsReceptionUntilTheNextBreak)
{
    RdmPort port;
    // A foreign destination leaves subState 0, while the checksum mismatch further down leaves it
    // at 3. The two refusals end in different states although register 3 alone may not tell them
    // apart.
    port.exchange(get_to({0x00A1, 0xC0000002}));
    EXPECT_EQ(port.state().subState, 0u);
    // A checksum mismatch leaves the port receiving the frame until the next break.
    std::vector<uint8_t> bad = get_to(kOurUid).frame();
    // This flips a bit in the high checksum byte. The destination test damages the low one, so
    // between them both halves of the comparison are covered.
    bad[bad.size() - 2] ^= 0x10;
    port.exchange(bad);
    EXPECT_EQ(port.reg(3), 4u);
    EXPECT_EQ(port.state().subState, 3u);
    // The next request is handled normally.
    port.exchange(get_to(kOurUid));
    // Three frames were sent but only the last counts as a packet. The foreign one counts nowhere
    // and the damaged one only as a checksum error.
    EXPECT_EQ(port.statistics().rdmPackets, 1u);
    EXPECT_EQ(port.statistics().rdmChecksumErrors, 1u);
}

TEST_F(RdmTest, RequestIsDecodedIntoTheSharedRegion)
{
    RdmPort port;
    port.start_task();
    // The region is read-only through the accessor. The cast lets the test lay down a known
    // pattern before the port writes there.
    uint8_t* region = const_cast<uint8_t*>(port.region());
    // Any byte the port does not write keeps 0x5A, which is how the end of the copied data is
    // found below.
    std::memset(region + 0x200, 0x5A, 0x200);
    RdmRequest r;
    r.destination = kOurUid;
    // The bytes of each wide field differ from one another, so a swapped or shifted byte shows up
    // in the comparison.
    r.source = {0x1234, 0x89ABCDEF};
    r.transaction = 0x42;
    r.port_id = 3;
    r.message_count = 7;
    r.sub_device = 0x0102;
    r.command_class = sim::kRdmClassSet;
    r.parameter_id = sim::kRdmPidIdentifyDevice;
    r.data = {0x01, 0xFE, 0x33};
    const std::vector<uint8_t> frame = r.frame();
    port.exchange(r);
    ASSERT_FALSE(port.task_wakes().empty());
    EXPECT_EQ(port.task_wakes()[0].event, 4u);

    // 40 bytes, little-endian, reserved bytes and the data reference 0.
    const uint8_t header[40] = {
        0xCC,      0x01,      27, 0,                         // start code, sub-start code, message length
        0xA1,      0x00,      0,  0, 0x01, 0x00, 0x00, 0xC0, // destination
        0x34,      0x12,      0,  0, 0xEF, 0xCD, 0xAB, 0x89, // source
        0x42,      3,         7,  0, 0x02, 0x01, 0x30, 0,    // transaction, port, count, sub-device, class
        0x00,      0x10,      3,  0, 0,    0,    0,    0,    // parameter id, data length, data reference
        frame[28], frame[27], 0,  0};                        // checksum as received
    // The message length is 24 header bytes plus 3 data bytes, 27, so the checksum sits at
    // frame[27] and frame[28], high byte first. The region holds it low byte first, hence the
    // reversed indices in the expected header.
    EXPECT_EQ(0, std::memcmp(region + 0x200, header, sizeof header));
    // The data starts right behind the 40-byte header: 0x200 + 40 = 0x228, and three bytes end
    // before 0x22B.
    EXPECT_EQ(std::vector<uint8_t>(region + 0x228, region + 0x22B), r.data);
    EXPECT_EQ(region[0x22B], 0x5A) << "nothing beyond the parameter data";
}

TEST_F(RdmTest, NoParameterDataCopiesNothingButTheHeader)
{
    RdmPort port;
    port.start_task();
    uint8_t* region = const_cast<uint8_t*>(port.region());
    std::memset(region + 0x200, 0x5A, 0x200);
    RdmRequest r = get_to({0xFFFF, 0xFFFFFFFF});
    r.transaction = 9;
    port.exchange(r);
    ASSERT_EQ(port.task_wakes().size(), 1u);
    EXPECT_EQ(port.task_wakes()[0].event, 6u);
    EXPECT_EQ(region[0x200], 0xCC);
    // The transaction number is at offset 20 of the decoded header, so 0x200 + 0x14. A value of 9
    // shows that the header really comes from this request.
    EXPECT_EQ(region[0x214], 9);
    EXPECT_EQ(region[0x228], 0x5A);
    EXPECT_EQ(port.reg(3), 4u) << "a broadcast is not answered";
    EXPECT_EQ(port.state().subState, 3u);
}

// ---------------------------------------------------------------------------
// Discovery.

struct BoundsCase {
    const char* what;
    RdmUid uid;
    // Both bounds are inclusive: a UID equal to either one is answered.
    RdmUid lower, upper;
    bool answered;
};

class RdmBoundsTest : public RdmTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(RdmBoundsTest, AnswersUniqueBranchWithinTheBounds)
{
    const BoundsCase& c = GetParam();
    RdmPort port(1, c.uid);
    port.start_task();
    // The answer is checked with the task running, so the missing wake shows that the port deals
    // with this request without the application.
    const RdmController::Answer a = port.exchange(RdmRequest::unique_branch(c.lower, c.upper));
    EXPECT_EQ(a.sent, c.answered) << c.what;
    if (c.answered) {
        EXPECT_EQ(a.bytes, sim::rdm_discovery_answer(c.uid)) << c.what;
        EXPECT_EQ(a.break_start, -1) << "no break: " << c.what;
    }
    // The request counts as a packet even when the UID is out of bounds and nothing is sent.
    EXPECT_EQ(port.statistics().rdmPackets, 1u) << c.what;
    EXPECT_TRUE(port.task_wakes().empty()) << "no event: " << c.what;
}

// Manufacturer and device id are each checked against their own range, not as one 48-bit number.
// In the row named for this, 00A1:D0000000 lies numerically between 00A1:C0000000 and
// 00A2:0000000F, yet D0000000 exceeds 0000000F, so there is no answer. Joining the parts into one
// comparison would break that row.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RdmBoundsTest,
    ::testing::Values(
        BoundsCase{"all UIDs", kOurUid, {0, 0}, {0xFFFF, 0xFFFFFFFF}, true},
        BoundsCase{"UID is the lower bound", kOurUid, kOurUid, {0xFFFF, 0xFFFFFFFF}, true},
        BoundsCase{"UID is the upper bound", kOurUid, {0, 0}, kOurUid, true},
        BoundsCase{"the only UID", kOurUid, kOurUid, kOurUid, true},
        BoundsCase{"device id one below the lower", kOurUid, {0x00A1, 0xC0000002}, kOurUid, false},
        BoundsCase{"device id one above the upper", kOurUid, {0, 0}, {0x00A1, 0xC0000000}, false},
        BoundsCase{
            "parts compared each by itself", {0x00A1, 0xD0000000}, {0x00A1, 0xC0000000}, {0x00A2, 0x0000000F}, false},
        BoundsCase{"manufacturer below", kOurUid, {0x00A2, 0}, {0xFFFF, 0xFFFFFFFF}, false}),
    test::CaseName());

TEST_F(RdmTest, DiscoveryAnswerIsEncodedByteForByte)
{
    RdmPort port(1, {0x00A1, 0xC0000001});
    const RdmController::Answer a = port.exchange(RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF}));
    // Each byte b goes out twice, as b | 0xAA and b | 0x55, and ANDing the pair gives b back: C0
    // becomes EA D5. The checksum is the sum of the twelve encoded UID bytes, 0x075C, and is
    // encoded the same way, 07 as AF 57 and 5C as FE 5D.
    const std::vector<uint8_t> expected = {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xAA, // preamble, separator
                                           0xAA, 0x55, 0xAB, 0xF5,                         // 00 A1
                                           0xEA, 0xD5, 0xAA, 0x55, 0xAA, 0x55, 0xAB, 0x55, // C0 00 00 01
                                           0xAF, 0x57, 0xFE, 0x5D};                        // checksum 0x075C
    EXPECT_EQ(a.bytes, expected);
}

TEST_F(RdmTest, MutedOrAddressedUniqueBranch)
{
    RdmPort port;
    port.start_task();
    // A nonzero register 14 mutes the port: the request is still received and counted, but no
    // answer goes out.
    port.set(14, 1);
    EXPECT_FALSE(port.exchange(RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF})).sent);
    EXPECT_EQ(port.statistics().rdmPackets, 1u) << "counted while muted";
    EXPECT_EQ(port.reg(3), 4u);
    port.set(14, 0);
    // Addressed to the own UID it is discovery all the same: answered, no event.
    RdmRequest r = RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF});
    r.destination = kOurUid;
    const RdmController::Answer a = port.exchange(r);
    EXPECT_EQ(a.bytes, sim::rdm_discovery_answer(kOurUid));
    EXPECT_TRUE(port.task_wakes().empty());
    EXPECT_EQ(port.reg(1), 0u);
    EXPECT_EQ(port.statistics().rdmPackets, 2u);
}

TEST_F(RdmTest, MuteRequestsReachTheApplication)
{
    RdmPort port;
    port.start_task();
    RdmRequest mute;
    mute.command_class = sim::kRdmClassDiscovery;
    mute.parameter_id = sim::kRdmPidDiscMute;
    mute.destination = kOurUid;
    // Sending without exchange keeps control here while the turnaround wait is still running, so
    // that subState 5 can be observed. The 2 ms bound keeps a missing wake from hanging the test.
    port.controller.send(mute);
    platform::run_until([&] { return !port.task_wakes().empty(); }, sim::ms(2));
    ASSERT_EQ(port.task_wakes().size(), 1u);
    EXPECT_EQ(port.task_wakes()[0].event, 4u);
    EXPECT_EQ(port.state().subState, 5u) << "the turnaround wait runs";
    EXPECT_EQ(port.reg(3), 7u);
    // Lets the turnaround wait finish before the next request goes on the line.
    test::DmxPort::run(sim::ms(3));

    mute.destination = {0xFFFF, 0xFFFFFFFF};
    port.exchange(mute);
    // Two wakes in total also show that the unanswered mute raised no event 5.
    ASSERT_EQ(port.task_wakes().size(), 2u);
    EXPECT_EQ(port.task_wakes()[1].event, 6u);
}

TEST_F(RdmTest, DiscoveryAnswerCarriesTheUidLastWrittenOnAnyPort)
{
    RdmPort port(1, {0x1111, 0x22222222});
    test::DmxPort other(2);
    other.set(13, 0x33333333); // port 3 ("DmxDev2") keeps manufacturer id 0
    // The bounds cover every UID, so the range check cannot hide which UID the answer carries.
    const RdmController::Answer a = port.exchange(RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(a.bytes, sim::rdm_discovery_answer({0x0000, 0x33333333}));
    // Writing the port's own registers again restores its answer.
    port.set(12, 0x1111);
    // Only the manufacturer register was written, yet the device id is 0x22222222 again. One write
    // therefore puts both halves of that port's UID into the answer.
    EXPECT_EQ(port.exchange(RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF})).bytes,
              sim::rdm_discovery_answer({0x1111, 0x22222222}));
}

// ---------------------------------------------------------------------------
// ACK_TIMER.

std::vector<uint8_t> ack_timer_for(const RdmRequest& r, uint8_t response_class)
{
    // The expected answer is built by hand rather than by the port's code. Its message length 0x1A
    // is 26: 3 leading bytes, 12 for the two UIDs and the 11 appended after them.
    std::vector<uint8_t> f = {0xCC, 0x01, 0x1A};
    // The order is swapped on purpose: the source of the request becomes the destination of the
    // answer.
    for (const RdmUid& u : {r.source, r.destination}) {
        f.push_back(static_cast<uint8_t>(u.manufacturer >> 8));
        f.push_back(static_cast<uint8_t>(u.manufacturer));
        // Most significant byte first: device 0x12345678 is appended as 12 34 56 78.
        for (int s = 24; s >= 0; s -= 8) {
            f.push_back(static_cast<uint8_t>(u.device >> s));
        }
    }
    f.insert(f.end(), {r.transaction, 0x01, r.message_count, static_cast<uint8_t>(r.sub_device >> 8),
                       static_cast<uint8_t>(r.sub_device), response_class, static_cast<uint8_t>(r.parameter_id >> 8),
                       static_cast<uint8_t>(r.parameter_id), 0x02, 0x00, 0x0A});
    // The sum has to be taken before the checksum bytes are appended, since it covers only the 26
    // message bytes.
    const uint16_t sum = sim::rdm_checksum(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(sum >> 8));
    f.push_back(static_cast<uint8_t>(sum));
    return f;
}

struct AckTimerCase {
    const char* what;
    uint8_t command_class;
    uint16_t parameter_id;
    // An int rather than a byte, so that -1 can stand outside the range of real classes. A
    // response class is the request class plus one: SET 0x30 is answered with 0x31.
    int response_class; // -1: no ACK_TIMER
};

class RdmAckTimerTest : public RdmTest, public ::testing::WithParamInterface<AckTimerCase> {};

TEST_P(RdmAckTimerTest, UnansweredRequest)
{
    const AckTimerCase& c = GetParam();
    RdmPort port;
    port.start_task();
    RdmRequest r;
    r.destination = kOurUid;
    r.source = {0x7A70, 0x12345678};
    r.transaction = 0x99;
    r.message_count = 2;
    r.sub_device = 0x0203;
    r.command_class = c.command_class;
    r.parameter_id = c.parameter_id;
    // An ACK_TIMER carries two data bytes of its own, so four bytes here would expose request data
    // echoed into the answer.
    r.data = {1, 2, 3, 4};
    const RdmController::Answer a = port.exchange(r);
    std::vector<Value> events;
    for (const RdmPort::Wake& w : port.task_wakes()) {
        events.push_back(w.event);
    }
    // Without an ACK_TIMER the task gets event 4 alone and the port must release the line driver.
    // Otherwise the answer has to match byte for byte and event 5 must come exactly once.
    if (c.response_class < 0) {
        EXPECT_FALSE(a.bytes.size() > 0) << c.what << "\n" << RdmController::describe(a);
        EXPECT_EQ(events, std::vector<Value>{4}) << c.what;
        EXPECT_EQ(port.line().driver_enabled(), false) << "the line is given back: " << c.what;
        EXPECT_EQ(port.state().subState, 0u) << c.what;
    } else {
        EXPECT_EQ(a.bytes, ack_timer_for(r, static_cast<uint8_t>(c.response_class))) << c.what;
        EXPECT_EQ(events, (std::vector<Value>{4, 5})) << "event 5 once: " << c.what;
    }
    EXPECT_EQ(port.reg(3), 7u) << "mode 7 until the next break: " << c.what;
    EXPECT_EQ(port.state().packetType, 4u) << c.what;
}

// Only GET and SET have a response class here. The discovery requests and the undefined class 0x55
// still reach the task but get no automatic answer.
INSTANTIATE_TEST_SUITE_P(Classes, RdmAckTimerTest,
                         ::testing::Values(AckTimerCase{"GET", sim::kRdmClassGet, sim::kRdmPidDeviceInfo, 0x21},
                                           AckTimerCase{"SET", sim::kRdmClassSet, sim::kRdmPidIdentifyDevice, 0x31},
                                           AckTimerCase{"DISC_MUTE", sim::kRdmClassDiscovery, sim::kRdmPidDiscMute, -1},
                                           AckTimerCase{"DISC_UN_MUTE", sim::kRdmClassDiscovery, sim::kRdmPidDiscUnMute,
                                                        -1},
                                           AckTimerCase{"a class E1.20 does not define", 0x55, 0x0060, -1}),
                         test::CaseName());

TEST_F(RdmTest, UnansweredDiscoveryRequestStillTakesALateAnswer)
{
    RdmPort port;
    port.start_task();
    RdmRequest mute;
    mute.destination = kOurUid;
    mute.command_class = sim::kRdmClassDiscovery;
    mute.parameter_id = sim::kRdmPidDiscMute;
    // The answer is arranged before the exchange because the task has to act while the exchange is
    // running.
    port.answer_with({0x00, 0x00}, sim::ms(1));
    const RdmController::Answer a = port.exchange(mute);
    ASSERT_FALSE(port.task_wakes().empty());
    EXPECT_EQ(a.bytes, test::rdm_answer(port.task_wakes()[0].header, {0x00, 0x00}));
    EXPECT_EQ(a.spans, 2u) << "the turnaround wait, then the application's answer";
    // The answer's break begins later than the 1 ms delay, so it is the application's answer and
    // not something sent by the port at the end of the turnaround.
    EXPECT_GT(a.break_start, static_cast<int64_t>(sim::ms(1)));
}

// ---------------------------------------------------------------------------
// Requests that fill the receive buffer.

struct FullBufferCase {
    const char* what;
    RdmUid destination;
    // Total bytes on the line, padding included. It must be at least 257, the size of the valid
    // frame, or the resize would cut the message.
    size_t bytes;
};

class RdmFullBufferTest : public RdmTest, public ::testing::WithParamInterface<FullBufferCase> {};

// A valid 255-byte message followed by more bytes: the buffer is full after
// 513 of them and the time-out comes at the end of the frame.
TEST_P(RdmFullBufferTest, RequestThatFillsTheBufferIsHandledOnce)
{
    const FullBufferCase& c = GetParam();
    RdmPort port;
    port.start_task();
    // 231 data bytes are the most that fit: with the 24 header bytes they give 255, the largest
    // value of the one-byte message length. Two checksum bytes make 257, and the rest of the frame
    // is padding.
    RdmRequest r = get_to(c.destination, std::vector<uint8_t>(231, 0x11));
    std::vector<uint8_t> frame = r.frame();
    frame.resize(c.bytes, 0x22);
    port.exchange(frame, sim::ms(4));
    EXPECT_EQ(port.statistics().rdmPackets, 1u);
    ASSERT_FALSE(port.task_wakes().empty());
    const bool own = c.destination == kOurUid;
    EXPECT_EQ(port.task_wakes()[0].event, own ? 4u : 6u);
    // The padding after the checksum must not show up in the delivered data.
    EXPECT_EQ(port.task_wakes()[0].data, r.data);
    EXPECT_EQ(port.task_wakes().size(), own ? 2u : 1u) << "delivered once";
    // The port still takes the next request.
    port.exchange(get_to(kOurUid));
    EXPECT_EQ(port.statistics().rdmPackets, 2u);
}

// 513 bytes fill the buffer exactly, while 514 and 600 leave one or more bytes arriving after it
// is full.
INSTANTIATE_TEST_SUITE_P(Frames, RdmFullBufferTest,
                         ::testing::Values(FullBufferCase{"broadcast of 513 bytes", {0xFFFF, 0xFFFFFFFF}, 513},
                                           FullBufferCase{"broadcast of 514 bytes", {0xFFFF, 0xFFFFFFFF}, 514},
                                           FullBufferCase{"broadcast of 600 bytes", {0xFFFF, 0xFFFFFFFF}, 600},
                                           FullBufferCase{"own UID, 513 bytes", kOurUid, 513},
                                           FullBufferCase{"own UID, 600 bytes", kOurUid, 600}),
                         test::CaseName());

// ---------------------------------------------------------------------------
// Bad input.

TEST_F(RdmTest, AnyBytesAfterTheStartCodeNeverBreakThePort)
{
    RdmPort port;
    port.start_task();
    uint8_t* region = const_cast<uint8_t*>(port.region());
    // 0x328 is 0x200 plus the 40-byte header plus 256, beyond the longest data a one-byte length
    // can describe. Everything from there to 0x1000 must stay untouched.
    std::memset(region + 0x328, 0xA5, 0x1000 - 0x328);
    // A fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    auto byte = [&] { return static_cast<uint8_t>(random()); };
    for (int i = 0; i < 150; ++i) {
        // A header aimed at the luminaire (or not), any message and data
        // length, any checksum, any count of bytes up to past the buffer.
        std::vector<uint8_t> frame = get_to(i % 3 == 0 ? RdmUid{0xFFFF, 0xFFFFFFFF} : kOurUid).frame();
        // Lengths run from 1 to 300, and in every tenth round up to 700, which is past the
        // 513-byte buffer.
        const size_t length = 1 + random() % (i % 10 == 0 ? 700 : 300);
        frame.resize(length);
        for (size_t k = 1; k < length; ++k) {
            // Message length, data length and everything from byte 24 on are always random. The
            // other header bytes change one time in four, so the six destination bytes stay intact
            // in about 18 percent of the frames and the decoder is still reached.
            if (k == 2 || k == 23 || k >= 24 || random() % 4 == 0) {
                frame[k] = byte();
            }
        }
        if (i % 2 == 0 && length > 2) {
            // A checksum that matches whatever the message length says.
            const size_t ml = frame[2];
            // The two checksum bytes must fit: a message length of 100 needs a frame of at least
            // 102 bytes. Otherwise the frame keeps its random ending.
            if (ml + 2 <= length) {
                const uint16_t sum = sim::rdm_checksum(frame.data(), ml);
                frame[ml] = static_cast<uint8_t>(sum >> 8);
                frame[ml + 1] = static_cast<uint8_t>(sum);
            }
        }
        // A random message length of 0 puts the checksum into bytes 0 and 1, so the start code is
        // written back last.
        frame[0] = 0xCC;
        port.exchange(frame, sim::ms(3));
    }
    EXPECT_TRUE(sim::board().bus_errors.empty());
    for (size_t k = 0x328; k < 0x1000; ++k) {
        ASSERT_EQ(region[k], 0xA5) << "offset " << k;
    }
    // Still a working responder.
    const size_t before = port.task_wakes().size();
    port.exchange(get_to(kOurUid, {7}));
    // The random frames may already have woken the task, so the new wake is found by its index
    // after the earlier ones.
    ASSERT_GT(port.task_wakes().size(), before);
    EXPECT_EQ(port.task_wakes()[before].event, 4u);
    EXPECT_EQ(port.task_wakes()[before].data, std::vector<uint8_t>{7});
}

} // namespace
