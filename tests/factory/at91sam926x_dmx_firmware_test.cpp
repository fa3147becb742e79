// Firmware reception in the factory configuration: the port takes only
// transfers announced with the factory product tag.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board.h"
#include "support/case_name.h"
#include "support/dmx_firmware.h"

namespace {

using test::DmxPort;

struct TagCase {
    const char* what;
    const char* tag;
    bool accepted;
};

class FactoryFirmwareTagTest : public ::testing::TestWithParam<TagCase> {
protected:
    void SetUp() override { test::boot_board(); }
};

TEST_P(FactoryFirmwareTagTest, AcceptsOnlyTheFactoryTag)
{
    const TagCase& c = GetParam();
    DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field(c.tag, 0x41));
    const std::vector<uint8_t> image = test::image_bytes(500);
    test::send_image(port, image);
    DmxPort::run();
    if (c.accepted) {
        ASSERT_EQ(port.wakes().size(), 2u) << c.what;
        EXPECT_EQ(port.wakes()[0].event, 7u) << c.what;
        EXPECT_EQ(port.wakes()[1].event, 8u) << c.what;
        EXPECT_EQ(port.wakes()[1].region, image) << c.what;
        EXPECT_EQ(port.reg(3), 8u) << c.what;
    } else {
        // The image then reaches a port at the DMX rate: line noise to it.
        EXPECT_TRUE(port.wakes().empty()) << c.what;
        EXPECT_NE(port.reg(3), 8u) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, FactoryFirmwareTagTest,
                         ::testing::Values(TagCase{"factory tag", "ZDORVAQ", true},
                                           TagCase{"performance tag", "ZDORVAP", false}),
                         test::CaseName());

} // namespace
