// The four build options of each configuration and test-only variant, as
// literal values, each checked against what the built kernel side does: the
// product tag that starts firmware reception on a DMX port, the number of
// flash ranges that the board reports, the request check of "NfIodev0", and
// the internal-ECC policy of the NAND chip driver on a part with on-die ECC.
// Run on every configuration; a configuration without a row here fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/flash.h"
#include "nandflash_iodev.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "support/booted_device.h"
#include "support/dmx_firmware.h"
#include "support/nand_board.h"

namespace {

struct Configuration {
    const char* name;
    const char* productTag;
    Value flashRanges; // 2 with the raw NAND range reported
    bool requestCheck;
    bool internalEcc;
};

const Configuration kConfigurations[] = {
    {"performance", "ZDORVAP", 2, false, true},
    {"factory", "ZDORVAQ", 1, true, true},
    {"performance_no_ecc", "ZDORVAP", 2, false, false},
    {"performance_request_check", "ZDORVAP", 2, true, true},
};

// The row of the configuration this program is built in. Without one the
// test fails, and the values answered match no configuration.
const Configuration& built()
{
    for (const Configuration& c : kConfigurations) {
        if (std::strcmp(c.name, KCFG_CONFIGURATION_NAME) == 0) {
            return c;
        }
    }
    ADD_FAILURE() << "no values for the configuration " << KCFG_CONFIGURATION_NAME;
    static const Configuration kNone = {KCFG_CONFIGURATION_NAME, "", 0, false, false};
    return kNone;
}

// Both product tags on DmxDev1: only the configuration's own starts firmware
// reception (event 7, port mode 8).
class ProductTag : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { test::boot_board(); }
};

TEST_P(ProductTag, OnlyTheConfigurationsOwnTagStartsFirmwareReception)
{
    const bool own = std::strcmp(GetParam(), built().productTag) == 0;
    test::DmxPort port(1);
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field(GetParam()));
    test::DmxPort::run();
    if (own) {
        ASSERT_EQ(1u, port.wakes().size());
        EXPECT_EQ(7u, port.wakes()[0].event);
        EXPECT_EQ(8u, port.reg(3));
    } else {
        EXPECT_TRUE(port.wakes().empty());
        EXPECT_NE(8u, port.reg(3));
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, ProductTag, ::testing::Values("ZDORVAP", "ZDORVAQ"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(FlashRanges, TheBoardReportsTheConfigurationsNumberOfRanges)
{
    platform::power_on();
    Value count = 0;
    ASSERT_NE(nullptr, User_GetFlashDeviceRanges(&count));
    EXPECT_EQ(built().flashRanges, count);
}

// Register 0 of "NfIodev0": with the request check only blocks 2-512 are taken.
class RequestCheck : public test::BootedDevice {
public:
    RequestCheck() : BootedDevice("NfIodev0") {}
};

TEST_F(RequestCheck, BlocksOutsideTwoTo512AreRefusedOnlyWithTheCheck)
{
    const Error outside = built().requestCheck ? kNfRefused : Success;
    EXPECT_EQ(outside, write(kNfWriteRegBlock, 1));
    EXPECT_EQ(outside, write(kNfWriteRegBlock, 513));
    EXPECT_EQ(Success, write(kNfWriteRegBlock, 100));
}

// A part with on-die ECC: its binding switches the ECC off, and with the
// policy a page of the raw area is read with it on again.
class InternalEcc : public test::NandBoard {
public:
    void before_boot() override { part().set_ids(sim::K9f2g08::kMakerMicron); }
};

TEST_F(InternalEcc, ARawAreaPageIsReadWithTheEccOnlyUnderThePolicy)
{
    ASSERT_FALSE(part().internal_ecc());
    uint8_t byte = 0;
    (void)log_of([&] { (void)nand_.chip.readPage(&nand_, 100, 0, 0, 1, &byte, 1, 1); });
    ASSERT_FALSE(part().operations().empty());
    ASSERT_EQ(sim::K9f2g08::Operation::Read, part().operations().back().kind);
    EXPECT_EQ(built().internalEcc, part().operations().back().ecc);
    EXPECT_EQ(built().internalEcc, part().internal_ecc());
}

} // namespace
