// Firmware reception over the line of "DmxDev1" in the performance
// configuration: the product tag field, the switch to the firmware line rate,
// full and partial chunks with events 7, 8 and 9 and register 17, breaks and
// line errors during the header and during the chunks, streams at other
// rates, the way back with register 3 = 3, and any header after 0xBB.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "at91sam9263_usart.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "support/case_name.h"
#include "support/dmx_firmware.h"

namespace {

using sim::us;
using test::DmxPort;

class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override { test::boot_board(); }
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t count)
{
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + count));
}

// A break of 176 us and a mark after break of 12 us.
void send_break(DmxPort& port)
{
    port.source().space(us(176));
    port.source().mark(us(12));
}

// A break, the firmware start code and the tag field but for its 16th byte:
// the header's 17th byte is still awaited.
void send_header_without_its_last_byte(DmxPort& port, const std::vector<uint8_t>& field)
{
    send_break(port);
    port.source().bytes({0xBB});
    port.source().bytes(slice(field, 0, 15));
}

struct TagCase {
    const char* what;
    std::vector<uint8_t> field;
    bool accepted;
};

class FirmwareTagTest : public FirmwareTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(FirmwareTagTest, AcceptsOnlyThisProductsTag)
{
    const TagCase& c = GetParam();
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, c.field);
    DmxPort::run();
    sim::Usart& usart = sim::board().usart1;
    EXPECT_EQ(port.reg(5), 0u) << "the start code cleared the established length: " << c.what;
    if (c.accepted) {
        ASSERT_EQ(port.wakes().size(), 1u) << c.what;
        EXPECT_EQ(port.wakes()[0].event, 7u) << c.what;
        EXPECT_EQ(port.reg(3), 8u) << c.what;
        EXPECT_EQ(port.state().packetType, 8u) << c.what;
        EXPECT_EQ(port.state().subState, 14u) << c.what;
        // The divisor for the rate value 2,000,000: 125,000 baud, not 2,000,000.
        const uint64_t mck = sim::board().pmc.master_clock_hz();
        EXPECT_EQ(usart.read(at91::US_BRGR, 4), (mck + 1000000) / 2000000) << c.what;
        EXPECT_NEAR(static_cast<double>(usart.bit_time()), 8e6, 8e6 * 0.01) << c.what;
        EXPECT_EQ(usart.read(at91::US_IMR, 4), at91::US_RXBUFF) << "the only source: " << c.what;
    } else {
        EXPECT_TRUE(port.wakes().empty()) << c.what;
        EXPECT_EQ(port.reg(3), 3u) << c.what;
        EXPECT_EQ(port.state().subState, 0u) << c.what;
        EXPECT_EQ(port.reg(8), 0u) << "nothing counted: " << c.what;
        EXPECT_NEAR(static_cast<double>(usart.bit_time()), 4e6, 4e6 * 0.01) << "the DMX rate: " << c.what;
        // The next break starts DMX reception.
        port.set(7, 1);
        port.send_and_run(test::dmx_frame(511), 3);
        EXPECT_EQ(port.statistics().goodFrames, 1u) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, FirmwareTagTest,
    ::testing::Values(TagCase{"own tag, zero, any eight bytes", test::tag_field("ZDORVAP", 0xA7), true},
                      TagCase{"own tag, zeros after it", test::tag_field("ZDORVAP", 0), true},
                      TagCase{"a letter where the zero belongs", test::tag_field("ZDORVAPX"), false},
                      TagCase{"the factory tag", test::tag_field("ZDORVAQ"), false},
                      TagCase{"the tag cut short", test::tag_field("ZDORVA"), false},
                      TagCase{"lower case", test::tag_field("zdorvap"), false}),
    test::CaseName());

TEST_F(FirmwareTest, FullAndPartialChunks)
{
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field("ZDORVAP"));
    const std::vector<uint8_t> image = test::image_bytes(1250);
    test::send_image(port, image);
    DmxPort::run();
    ASSERT_EQ(port.wakes().size(), 3u);
    EXPECT_EQ(port.wakes()[0].event, 7u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(port.wakes()[1 + k].event, 8u);
        EXPECT_EQ(port.wakes()[1 + k].region, slice(image, 500 * k, 500)) << "chunk " << k;
    }
    EXPECT_EQ(port.reg(17), 500u);
    EXPECT_EQ(port.reg(17), 0u) << "the read resets it";

    // The last 250 bytes on register 18.
    port.set(18, 0);
    DmxPort::run();
    ASSERT_EQ(port.wakes().size(), 4u);
    EXPECT_EQ(port.wakes()[3].event, 9u);
    EXPECT_EQ(slice(port.wakes()[3].region, 0, 250), slice(image, 1000, 250));
    EXPECT_EQ(port.reg(17), 250u);

    // The fetch started a fresh chunk.
    const std::vector<uint8_t> more = test::image_bytes(500, 99);
    test::send_image(port, more);
    DmxPort::run();
    ASSERT_EQ(port.wakes().size(), 5u);
    EXPECT_EQ(port.wakes()[4].event, 8u);
    EXPECT_EQ(port.wakes()[4].region, more);
    EXPECT_EQ(port.reg(3), 8u);
}

TEST_F(FirmwareTest, PartialChunkBeforeAnyByte)
{
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field("ZDORVAP"));
    DmxPort::run();
    port.set(18, 1);
    DmxPort::run();
    ASSERT_EQ(port.wakes().size(), 2u);
    EXPECT_EQ(port.wakes()[1].event, 9u);
    EXPECT_EQ(port.reg(17), 0u);
}

// Event 7 starts with no chunk: a length that the last transfer left unread
// is gone.
TEST_F(FirmwareTest, StartClearsAnUnreadChunkLength)
{
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field("ZDORVAP"));
    test::send_image(port, test::image_bytes(500));
    DmxPort::run();
    ASSERT_EQ(port.wakes().size(), 2u);
    ASSERT_EQ(port.wakes()[1].event, 8u);
    port.set(3, 3); // register 17 not read
    test::send_firmware_header(port, test::tag_field("ZDORVAP"));
    DmxPort::run();
    ASSERT_EQ(port.wakes().size(), 3u);
    EXPECT_EQ(port.wakes()[2].event, 7u);
    EXPECT_EQ(port.reg(17), 0u);
}

// Register 18 while the header's 17th byte is still awaited: no chunk has
// begun, so nothing is handed over and the header goes on.
TEST_F(FirmwareTest, PartialChunkDuringTheHeaderDoesNothing)
{
    DmxPort port(1);
    test::enable_firmware(port);
    const std::vector<uint8_t> field = test::tag_field("ZDORVAP");
    send_header_without_its_last_byte(port, field);
    DmxPort::run();
    ASSERT_EQ(port.reg(3), 8u);
    ASSERT_EQ(port.state().subState, 11u);
    port.set(18, 0);
    DmxPort::run();
    EXPECT_TRUE(port.wakes().empty());
    EXPECT_EQ(port.state().subState, 11u);
    EXPECT_EQ(port.reg(17), 0u);
    port.source().bytes({field[15]});
    test::send_image(port, test::image_bytes(500));
    DmxPort::run();
    ASSERT_EQ(port.wakes().size(), 2u);
    EXPECT_EQ(port.wakes()[0].event, 7u);
    EXPECT_EQ(port.wakes()[1].event, 8u);
    EXPECT_EQ(port.wakes()[1].region, test::image_bytes(500));
}

TEST_F(FirmwareTest, PartialChunkOutsideFirmwareReceptionDoesNothing)
{
    DmxPort port(1);
    test::enable_firmware(port);
    port.set(18, 0);
    DmxPort::run();
    EXPECT_TRUE(port.wakes().empty());
    EXPECT_EQ(port.reg(3), 3u);
    EXPECT_EQ(port.reg(17), 0u);
}

TEST_F(FirmwareTest, BreakDuringChunksIsNoEnd)
{
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field("ZDORVAP"));
    const std::vector<uint8_t> image = test::image_bytes(1000);
    test::send_image(port, slice(image, 0, 200));
    send_break(port);
    test::send_image(port, slice(image, 200, 800));
    // A DMX frame on the line as well.
    port.send(test::dmx_frame(100));
    DmxPort::run();
    EXPECT_EQ(port.reg(3), 8u);
    ASSERT_GE(port.wakes().size(), 2u);
    EXPECT_EQ(port.wakes()[1].event, 8u);
    EXPECT_EQ(slice(port.wakes()[1].region, 0, 200), slice(image, 0, 200));
    EXPECT_EQ(port.reg(8), 0u) << "nothing is counted";
    port.set(3, 3);
    EXPECT_EQ(port.reg(3), 3u);
}

struct RateCase {
    const char* what;
    double baud;
};

class FirmwareRateTest : public FirmwareTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FirmwareRateTest, StreamAtAnotherRateGivesNoValidChunk)
{
    const RateCase& c = GetParam();
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field("ZDORVAP"));
    const std::vector<uint8_t> image = test::image_bytes(3000);
    test::send_image(port, image, c.baud);
    DmxPort::run();
    ASSERT_GE(port.wakes().size(), 1u);
    EXPECT_EQ(port.wakes()[0].event, 7u);
    for (size_t k = 1; k < port.wakes().size() && 500 * k <= image.size(); ++k) {
        EXPECT_NE(port.wakes()[k].region, slice(image, 500 * (k - 1), 500)) << c.what << ", chunk " << k;
    }
    // At the right rate the same stream gives its chunks.
    port.set(18, 0);
    DmxPort::run();
    const size_t wakes = port.wakes().size();
    test::send_image(port, slice(image, 0, 500));
    DmxPort::run();
    ASSERT_EQ(port.wakes().size(), wakes + 1) << c.what;
    EXPECT_EQ(port.wakes().back().region, slice(image, 0, 500)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Rates, FirmwareRateTest,
                         ::testing::Values(RateCase{"2,000,000 baud", 2000000}, RateCase{"250,000 baud", 250000},
                                           RateCase{"62,500 baud", 62500}),
                         test::CaseName());

TEST_F(FirmwareTest, RegisterThreeEqualsThreeReturnsToDmx)
{
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field("ZDORVAP"));
    test::send_image(port, test::image_bytes(700));
    DmxPort::run();
    port.set(3, 3);
    EXPECT_EQ(port.reg(3), 3u);
    EXPECT_EQ(port.reg(1), 0u);
    EXPECT_NEAR(static_cast<double>(sim::board().usart1.bit_time()), 4e6, 4e6 * 0.01);
    EXPECT_EQ(port.reg(5), 0u);
    // The established length is gone: the first frame judged is invalid, the next one valid.
    port.set(7, 1);
    port.send_and_run(test::dmx_frame(200), 3);
    EXPECT_EQ(port.statistics().goodFrames, 1u);
    EXPECT_EQ(port.reg(8), 1u);
    EXPECT_EQ(port.reg(5), 201u);
}

// A break before the 17th header byte ends the attempt.
TEST_F(FirmwareTest, BreakDuringTheHeaderCountsOneError)
{
    DmxPort port(1);
    test::enable_firmware(port);
    const std::vector<uint8_t> field = test::tag_field("ZDORVAP");
    send_header_without_its_last_byte(port, field);
    send_break(port);
    DmxPort::run();
    EXPECT_TRUE(port.wakes().empty());
    EXPECT_EQ(port.reg(8), 1u);
    EXPECT_NEAR(static_cast<double>(sim::board().usart1.bit_time()), 4e6, 4e6 * 0.01) << "the DMX rate";
    // Reception resumes at a break: of the three frames judged the first has
    // a new length, the two after it are valid.
    port.set(7, 1);
    port.send_and_run(test::dmx_frame(200), 4);
    EXPECT_EQ(port.statistics().goodFrames, 2u);
    EXPECT_EQ(port.reg(8), 1u);
    EXPECT_EQ(port.reg(5), 201u);
}

// After the break that cut the header the port waits for the next break: a
// byte with a framing error on the idle line is not counted and leaves the
// flag, and the next break starts the next frame.
TEST_F(FirmwareTest, LineErrorAfterTheBreakThatCutTheHeaderIsNotCounted)
{
    DmxPort port(1);
    test::enable_firmware(port);
    send_header_without_its_last_byte(port, test::tag_field("ZDORVAP"));
    send_break(port);
    DmxPort::run();
    EXPECT_EQ(port.state().mode, 2u);
    EXPECT_EQ(port.state().subState, 0u) << "waiting for a break";
    port.source().framing_error(0x0F);
    port.source().mark(us(100));
    DmxPort::run();
    const DmxPort::State s = port.state();
    EXPECT_EQ(s.mode, 2u);
    EXPECT_EQ(s.subState, 0u);
    EXPECT_EQ(s.errorCount, 1u) << "the break during the header only";
    EXPECT_EQ(s.errorFlag, 0u);
    port.set(7, 1);
    port.send_and_run(test::dmx_frame(200), 3);
    EXPECT_EQ(port.statistics().goodFrames, 1u);
    EXPECT_EQ(port.reg(5), 201u);
    EXPECT_EQ(port.reg(8), 2u) << "and the frame of a new length";
}

TEST_F(FirmwareTest, AnyHeaderAfterTheStartCodeNeverBreaksThePort)
{
    DmxPort port(1);
    test::enable_firmware(port);
    std::mt19937 random(4242);
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> field(1 + random() % 20);
        for (uint8_t& b : field) {
            b = static_cast<uint8_t>(random());
        }
        if (i % 4 == 0) {
            // The own tag and then anything.
            const std::vector<uint8_t> tag = test::tag_field("ZDORVAP");
            std::copy(tag.begin(), tag.begin() + std::min<size_t>(8, field.size()), field.begin());
        }
        send_firmware_header(port, field);
        test::send_image(port, test::image_bytes(random() % 700, i + 1), i % 3 == 0 ? 250000 : test::kFirmwareBaud);
        DmxPort::run();
        port.set(i % 2 == 0 ? 18 : 17, 0);
        if (port.reg(3) == 8) {
            port.set(3, 3);
        }
    }
    EXPECT_TRUE(sim::board().bus_errors.empty());
    port.set(3, 3);
    port.set(7, 1);
    const size_t wakes = port.wakes().size();
    const Value good = port.statistics().goodFrames;
    EXPECT_NE(port.reg(5), 512u) << "a firmware reception takes the established length";
    port.send_and_run(test::dmx_frame(511), 3);
    // Of the two frames judged the first has a new length, the second is
    // valid and delivered.
    EXPECT_EQ(port.reg(5), 512u);
    EXPECT_EQ(port.statistics().goodFrames, good + 1);
    EXPECT_EQ(port.wakes().size(), wakes + 1);
    EXPECT_EQ(port.wakes().back().event, 1u);
}

} // namespace
