// DMX512 reception on "DmxDev1" and "DmxDev2", with real frames on the lines:
// frame length adoption and the validation rules, the delivery divider and
// the slot window, start codes the port does not take, line errors in and
// between frames, register 3 commands during reception, bad input of any
// kind, and both ports at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "at91sam9263.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "sim/board.h"
#include "support/case_name.h"
#include "support/dmx_port.h"
#include "tk_at91sam926x_interrupt.h"

namespace {

using sim::us;
using test::dmx_frame;
using test::DmxPort;

constexpr Value kDmxDev1Vector = AicVector(at91::kIdUs1);

class DmxReceptionTest : public ::testing::Test {
protected:
    void SetUp() override { test::boot_board(); }
};

TEST_F(DmxReceptionTest, FullFramesAdoptTheirLength)
{
    DmxPort port(1);
    port.configure(8, 1);
    port.start_port_task();
    port.send_and_run(dmx_frame(512), 5);
    // Judged at the next break: frames 1 to 4. The first has a new length.
    EXPECT_EQ(port.reg(5), 513u);
    EXPECT_EQ(port.reg(8), 1u);
    EXPECT_EQ(port.statistics().goodFrames, 3u);
    EXPECT_EQ(port.statistics().candidateLength, 513u);
    EXPECT_EQ(port.statistics().breaks, 5u);
    EXPECT_EQ(port.reg(9), 0u) << "the last judged frame was valid";
    ASSERT_EQ(port.wakes().size(), 3u);
    for (const DmxPort::Wake& w : port.wakes()) {
        EXPECT_EQ(w.event, 1u);
        EXPECT_EQ(w.region, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    EXPECT_EQ(port.reg(6), 0u); // start code of the last frame
}

struct ValidationCase {
    const char* what;
    unsigned slots; // of every frame but the last
    Value end_slot; // register 10
    Value good;     // valid frames among the judged ones
    Value errors;   // register 8
    Value established;
    // The port's interrupts per frame: the break's start and end, the first 16
    // bytes, and the full buffer when the frame fills it.
    uint64_t interrupts;
};

class DmxValidationTest : public DmxReceptionTest, public ::testing::WithParamInterface<ValidationCase> {};

// Four frames of one length are judged (a fifth ends them); the first of a new length is invalid.
TEST_P(DmxValidationTest, JudgesFramesAtTheNextBreak)
{
    const ValidationCase& c = GetParam();
    DmxPort port(1);
    port.configure(1, 1);
    port.set(10, c.end_slot);
    const uint64_t interrupts = platform::vector_dispatches(kDmxDev1Vector);
    port.send(dmx_frame(c.slots), 4);
    port.send_and_run(dmx_frame(512));
    EXPECT_EQ(platform::vector_dispatches(kDmxDev1Vector) - interrupts, 4 * c.interrupts + 4) << c.what;
    EXPECT_EQ(port.statistics().goodFrames, c.good) << c.what;
    EXPECT_EQ(port.reg(8), c.errors) << c.what;
    EXPECT_EQ(port.reg(5), c.established) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Frames, DmxValidationTest,
                         ::testing::Values(ValidationCase{"30 slots: always too short", 30, 2, 0, 4, 512, 3},
                                           ValidationCase{"31 slots: 32 bytes can be valid", 31, 2, 3, 1, 32, 3},
                                           ValidationCase{"100 bytes with register 10 = 101", 99, 101, 0, 4, 512, 3},
                                           ValidationCase{"101 bytes with register 10 = 101", 100, 101, 3, 1, 101, 3},
                                           ValidationCase{"the established length at once", 511, 2, 4, 0, 512, 3},
                                           ValidationCase{"more than 512 slots: 513 bytes", 600, 2, 3, 1, 513, 4}));

TEST_F(DmxReceptionTest, ALengthIsAdoptedOnlyByTwoFramesInARow)
{
    DmxPort port(1);
    port.configure(1, 1);
    port.send_and_run(dmx_frame(512), 3); // 513 established
    ASSERT_EQ(port.reg(5), 513u);
    (void)port.reg(8);
    for (int i = 0; i < 5; ++i) {
        port.send(dmx_frame(299));
        port.send(dmx_frame(512));
    }
    port.send_and_run(dmx_frame(512));
    EXPECT_EQ(port.reg(5), 513u) << "300 is never adopted";
    EXPECT_EQ(port.reg(8), 5u) << "every 300-byte frame is invalid";
    EXPECT_EQ(port.statistics().goodFrames, 1u + 5u + 1u);
}

TEST_F(DmxReceptionTest, DeliveryDivider)
{
    DmxPort port(1);
    port.configure(1, 1, 3);
    port.start_port_task(1);
    for (uint8_t k = 0; k < 10; ++k) {
        port.send(dmx_frame(512, 0, k)); // slot 1 of frame k holds 1 + k
    }
    port.send_and_run(dmx_frame(512, 0, 99));
    // Frame 0 is invalid (new length); of the valid frames 1 to 9 the 3rd, 6th and 9th are delivered.
    ASSERT_EQ(port.wakes().size(), 3u);
    EXPECT_EQ(port.wakes()[0].region[0], 1 + 3);
    EXPECT_EQ(port.wakes()[1].region[0], 1 + 6);
    EXPECT_EQ(port.wakes()[2].region[0], 1 + 9);

    port.set(7, 0);
    const Value good = port.statistics().goodFrames;
    port.send_and_run(dmx_frame(512), 4);
    EXPECT_EQ(port.wakes().size(), 3u) << "divider 0: counted, never delivered";
    EXPECT_EQ(port.statistics().goodFrames, good + 4);
    EXPECT_EQ(port.reg(4), 9u + 4u) << "never read: the valid frames before register 7 = 0 and after it";
}

struct WindowCase {
    Value slots; // register 11
    Value end;   // register 10
    std::vector<uint8_t> expected;
};

class DmxSlotWindowTest : public DmxReceptionTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(DmxSlotWindowTest, CopiesTheWindowToTheRegion)
{
    const WindowCase& c = GetParam();
    DmxPort port(1);
    port.configure(c.slots, 1);
    port.set(10, c.end);
    uint8_t* region = const_cast<uint8_t*>(port.region());
    std::fill(region, region + 600, 0xEE);
    port.send_and_run(dmx_frame(512), 3);
    EXPECT_EQ(std::vector<uint8_t>(region, region + c.expected.size()), c.expected);
    EXPECT_EQ(region[c.expected.size()], 0xEE) << "nothing copied beyond the window";
}

std::vector<uint8_t> one_to_fifty()
{
    std::vector<uint8_t> v;
    for (uint8_t n = 1; n <= 50; ++n) {
        v.push_back(n);
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Windows, DmxSlotWindowTest,
                         ::testing::Values(WindowCase{50, 51, one_to_fifty()},
                                           WindowCase{8, 108, {100, 101, 102, 103, 104, 105, 106, 107}},
                                           WindowCase{3, 513, {254, 255, 0}},
                                           // A slot count larger than register 10: clamped to the
                                           // frame's first bytes, from the start code.
                                           WindowCase{20, 5, {0, 1, 2, 3, 4}}));

TEST_F(DmxReceptionTest, NoSlotCountStillRaisesTheEvent)
{
    DmxPort port(1);
    port.set(7, 1);
    port.set(3, 3);
    port.start_port_task(4);
    std::fill(const_cast<uint8_t*>(port.region()), const_cast<uint8_t*>(port.region()) + 4, 0xEE);
    port.send_and_run(dmx_frame(512), 3);
    ASSERT_EQ(port.wakes().size(), 1u);
    EXPECT_EQ(port.wakes()[0].event, 1u);
    EXPECT_EQ(port.wakes()[0].region, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));
}

class DmxStartCodeTest : public DmxReceptionTest, public ::testing::WithParamInterface<uint8_t> {};

// 0x17 is no DMX frame; RDM (register 15 = 0) and firmware (register 16 = 0) are disabled.
TEST_P(DmxStartCodeTest, CountsOneErrorAndWaitsForTheNextBreak)
{
    const uint8_t start_code = GetParam();
    DmxPort port(1);
    port.configure(1, 1);
    port.send_and_run(dmx_frame(512), 3); // 513 established
    (void)port.reg(8);
    const Value good = port.statistics().goodFrames;
    port.send(dmx_frame(512, start_code));
    DmxPort::run(us(100));
    EXPECT_EQ(port.reg(3), 2u) << "waiting for the next break";
    EXPECT_EQ(port.reg(6), start_code);
    port.send_and_run(dmx_frame(512), 2);
    EXPECT_EQ(port.reg(8), 1u);
    // The frame before it, judged at its break, and the frame after the next break.
    EXPECT_EQ(port.statistics().goodFrames, good + 2);
    EXPECT_EQ(port.reg(3), 3u);
}

INSTANTIATE_TEST_SUITE_P(StartCodes, DmxStartCodeTest, ::testing::Values(0x17, 0xCC, 0xBB));

TEST_F(DmxReceptionTest, LineErrorInAFrame)
{
    DmxPort port(1);
    port.configure(4, 1);
    port.start_port_task(4);
    port.send_and_run(dmx_frame(512), 3);
    ASSERT_EQ(port.wakes().size(), 1u);
    (void)port.reg(8);
    sim::DmxFrame broken = dmx_frame(512, 0, 50);
    broken.framing_error_at = 200;
    port.send(broken);
    port.run(us(100));
    EXPECT_EQ(port.reg(3), 2u);
    EXPECT_EQ(port.statistics().candidateLength, 10u);
    ASSERT_EQ(port.wakes().size(), 2u) << "the broken frame's break judged the frame before";
    port.send_and_run(dmx_frame(512, 0, 60), 3);
    EXPECT_EQ(port.reg(8), 2u) << "counted twice, never judged";
    EXPECT_EQ(port.reg(9), 0u) << "the flag was 1, then a valid frame cleared it";
    // The established length survives; the aborted frame was not delivered.
    EXPECT_EQ(port.reg(5), 513u);
    ASSERT_EQ(port.wakes().size(), 4u);
    EXPECT_EQ(port.wakes()[2].region[0], 61);
}

TEST_F(DmxReceptionTest, LineErrorAmongTheFirstSixteenBytes)
{
    DmxPort port(1);
    port.configure(4, 1);
    port.send_and_run(dmx_frame(512), 3);
    (void)port.reg(8);
    sim::DmxFrame broken = dmx_frame(512);
    broken.framing_error_at = 3;
    port.send_and_run(broken);
    EXPECT_EQ(port.reg(8), 2u) << "the frame was being received: dropped";
    EXPECT_EQ(port.state().errorFlag, 1u);
    EXPECT_EQ(port.state().mode, 2u);
    EXPECT_EQ(port.state().packetType, 2u);
}

TEST_F(DmxReceptionTest, NoiseBetweenFramesIsNotCounted)
{
    DmxPort port(1);
    port.configure(4, 1);
    port.send_and_run(dmx_frame(512), 3);
    (void)port.reg(8);
    const Value good = port.statistics().goodFrames;
    // A byte with a framing error after the frame: the port waits for the break.
    port.source().framing_error(0x0F);
    port.send_and_run(dmx_frame(512), 3);
    EXPECT_EQ(port.reg(8), 0u);
    EXPECT_EQ(port.statistics().goodFrames, good + 3) << "the frame before the noise is still judged";
    EXPECT_EQ(port.reg(5), 513u);
}

TEST_F(DmxReceptionTest, RestartDuringReception)
{
    DmxPort port(1);
    port.configure(4, 1);
    port.send_and_run(dmx_frame(512), 3);
    (void)port.reg(8);
    const Value good = port.statistics().goodFrames;
    port.send(dmx_frame(512), 3);
    platform::run_for(sim::ms(10)); // into the first frame
    port.set(3, 3);
    EXPECT_EQ(port.reg(3), 3u);
    EXPECT_EQ(port.state().event, 0u);
    port.run();
    // The frame before (judged at the first break) counts; the frame in progress
    // is dropped; the first after the next break is judged at the break after it.
    EXPECT_EQ(port.statistics().goodFrames, good + 2);
    EXPECT_EQ(port.reg(8), 0u);
}

TEST_F(DmxReceptionTest, StopKeepsTheStateAndHearsNothing)
{
    DmxPort port(1);
    port.configure(4, 1);
    port.send_and_run(dmx_frame(512), 3);
    const DmxPort::Statistics before = port.statistics();
    port.set(3, 1);
    EXPECT_EQ(port.reg(3), 3u);
    EXPECT_EQ(port.reg(1), 1u);
    port.send_and_run(dmx_frame(512), 3);
    EXPECT_EQ(port.statistics().breaks, before.breaks);
    port.set(3, 3);
    port.send_and_run(dmx_frame(512), 3);
    // The first break after the start judges nothing.
    EXPECT_EQ(port.statistics().goodFrames, before.goodFrames + 2);
}

TEST_F(DmxReceptionTest, BadInputNeverBreaksThePort)
{
    DmxPort port(1);
    port.configure(512, 1);
    port.send_and_run(dmx_frame(512), 2);
    sim::DmxSource& line = port.source();
    // Breaks of any length, frames of any length, noise, bytes at other rates.
    for (sim::Picoseconds b : {sim::ns(500), us(3), us(30), us(88), sim::ms(5), sim::ms(300)}) {
        line.space(b);
        line.mark(us(20));
    }
    for (unsigned slots : {0u, 1u, 15u, 16u, 17u, 513u, 2000u}) {
        line.frame(dmx_frame(slots));
    }
    line.noise(sim::ms(20), 7);
    line.noise(sim::ms(20), 8, sim::ns(100), sim::us(400));
    sim::DmxByteFormat fast;
    fast.baud = 500000;
    line.bytes(std::vector<uint8_t>(300, 0x00), fast);
    sim::DmxByteFormat slow;
    slow.baud = 100000;
    line.bytes(std::vector<uint8_t>(100, 0x55), slow);
    sim::DmxFrame short_mab = dmx_frame(512);
    short_mab.mark_after_break = sim::ns(200);
    line.frame(short_mab);
    port.run();
    // Then proper frames again: received, delivered, within the shared region.
    port.start_port_task(4);
    port.send_and_run(dmx_frame(512, 0, 9), 4);
    ASSERT_GE(port.wakes().size(), 2u);
    EXPECT_EQ(port.wakes().back().region, (std::vector<uint8_t>{10, 11, 12, 13}));
    EXPECT_EQ(port.reg(5), 513u);
}

struct CutFrameCase {
    const char* what;
    unsigned slots; // of the frames around the cut one
};

class DmxCutFrameTest : public DmxReceptionTest, public ::testing::WithParamInterface<CutFrameCase> {};

// A break after a DMX frame's start code and five slots: the frame is too
// short, and nothing of the buffer's older bytes is delivered, also when the
// count left in the first stretch alone would give the established length
// (503 = 513 - 10).
TEST_P(DmxCutFrameTest, AFrameCutBeforeItsFirstSixteenBytesIsInvalid)
{
    const CutFrameCase& c = GetParam();
    DmxPort port(1);
    port.configure(4, 1);
    port.start_port_task(4);
    port.send_and_run(dmx_frame(c.slots), 3);
    ASSERT_EQ(port.reg(5), c.slots + 1) << c.what;
    (void)port.reg(8);
    const size_t wakes = port.wakes().size();
    port.send(dmx_frame(c.slots, 0, 40));
    port.send(dmx_frame(5, 0, 70));
    port.send(dmx_frame(c.slots, 0, 80));
    port.send_and_run(dmx_frame(c.slots, 0, 90));
    // The last of the first frames and 41.. are delivered, the cut frame counts
    // as invalid, then 81.. is delivered.
    EXPECT_EQ(port.reg(8), 1u) << c.what;
    EXPECT_EQ(port.reg(9), 0u) << c.what;
    ASSERT_EQ(port.wakes().size(), wakes + 3) << c.what;
    EXPECT_EQ(port.wakes()[wakes + 1].region[0], 41) << c.what;
    EXPECT_EQ(port.wakes()[wakes + 2].region[0], 81) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Lengths, DmxCutFrameTest,
                         ::testing::Values(CutFrameCase{"513 established", 512}, CutFrameCase{"503 established", 502}),
                         test::CaseName());

TEST_F(DmxReceptionTest, BothPortsAtOnce)
{
    DmxPort a(1);
    DmxPort b(2);
    a.configure(4, 1);
    b.configure(4, 100);
    a.start_port_task(4);
    b.start_port_task(4);
    a.send(dmx_frame(512, 0, 10), 20);
    sim::DmxFrame other = dmx_frame(200, 0, 20);
    other.format.gap = us(3);
    b.send(other, 30);
    DmxPort::run();
    EXPECT_EQ(a.statistics().goodFrames, 18u);
    EXPECT_EQ(b.statistics().goodFrames, 28u);
    EXPECT_EQ(a.reg(5), 513u);
    EXPECT_EQ(b.reg(5), 201u);
    ASSERT_EQ(a.wakes().size(), 18u);
    ASSERT_EQ(b.wakes().size(), 28u);
    EXPECT_EQ(a.wakes().back().region, (std::vector<uint8_t>{11, 12, 13, 14}));
    EXPECT_EQ(b.wakes().back().region, (std::vector<uint8_t>{120, 121, 122, 123}));
}

} // namespace
