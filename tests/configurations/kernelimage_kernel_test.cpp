// The kernel-side board hooks of the kernel main file: the flash range table
// per configuration (two records with the raw range reported, one without),
// the pin set-up that every call of the range hook runs, how the flash file
// system stand-in takes its devices and its opening from the table, and the
// exit status of the kernel-space main. Run on every configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_spi.h"
#include "hw.h"
#include "kernel/flash.h"
#include "kernelimage_kernel.h"
#include "platform/host/flash_fs.h"
#include "platform/host/harness.h"
#include "platform/host/registry.h"
#include "sim/board.h"

using namespace at91;

namespace {

constexpr uint32_t kConfigLines = 0x00E00000; // PB21-PB23

#if KCFG_NAND_RAW_RANGE
constexpr Value kExpectedCount = 2;
#else
constexpr Value kExpectedCount = 1;
#endif

struct Record {
    Value firstWord, firstBlock, lastBlock, rangeType, instance;
    const char* boardInterface;
};

const Record kFileSystemRecord = {0x04000000, 512, 0xFFFFFFFF, 2, 0, "K9Fx NAND Flash Chip"};
const Record kRawRecord = {0x04000000, 8, 511, 1, 0, "K9Fx NAND Flash Chip"};

void expect_record(const Record& expected, const FlashDeviceRange& r)
{
    EXPECT_EQ(expected.firstWord, r.firstWord);
    EXPECT_EQ(expected.firstBlock, r.firstBlock);
    EXPECT_EQ(expected.lastBlock, r.lastBlock);
    EXPECT_EQ(expected.rangeType, r.rangeType);
    EXPECT_EQ(expected.instance, r.instance);
    EXPECT_STREQ(expected.boardInterface, r.boardInterface);
}

class FlashRanges : public ::testing::Test {
protected:
    void SetUp() override { platform::power_on(); }
};

TEST_F(FlashRanges, TableHoldsTheFileSystemRecordFirstAndTheRawRecordOnlyWhereReported)
{
    Value count = 0xDEADBEEF;
    const FlashDeviceRange* table = User_GetFlashDeviceRanges(&count);
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(kExpectedCount, count);
    expect_record(kFileSystemRecord, table[0]);
#if KCFG_NAND_RAW_RANGE
    expect_record(kRawRecord, table[1]);
#endif
    // The same constant table at every call.
    Value again = 0;
    EXPECT_EQ(table, User_GetFlashDeviceRanges(&again));
    EXPECT_EQ(count, again);
}

// Blocks 0-7 lie in no range; 511 belongs to the raw area, 512 to the file
// system. The raw area is the same in both configurations, reported or not.
TEST_F(FlashRanges, LayoutOfThePart)
{
    Value count = 0;
    const FlashDeviceRange* table = User_GetFlashDeviceRanges(&count);
    auto covering = [&](Value block) {
        std::vector<Value> types;
        for (Value i = 0; i < count; ++i) {
            const Value last = table[i].lastBlock == kLastBlockOfPart ? 2047 : table[i].lastBlock;
            if (block >= table[i].firstBlock && block <= last) {
                types.push_back(table[i].rangeType);
            }
        }
        return types;
    };
    for (Value block = 0; block < 8; ++block) {
        EXPECT_TRUE(covering(block).empty()) << "block " << block;
    }
    EXPECT_EQ(std::vector<Value>{2}, covering(512));
    EXPECT_EQ(std::vector<Value>{2}, covering(2047));
#if KCFG_NAND_RAW_RANGE
    EXPECT_EQ(std::vector<Value>{1}, covering(8));
    EXPECT_EQ(std::vector<Value>{1}, covering(511));
#else
    EXPECT_TRUE(covering(8).empty());
    EXPECT_TRUE(covering(511).empty());
#endif
    EXPECT_EQ(sizeof(FlashDeviceRange), 24u);
}

// The pin set-up, in its order, one write per step: SPI1 off, then PB21-PB23
// as PIO inputs with pull-ups and every other PIOB pull-up off.
TEST_F(FlashRanges, EveryCallRunsThePinSetUp)
{
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        // Another part has pulled lines up, driven PB21-PB23 and enabled SPI1.
        write32(kSpi1Base + SPI_CR, SPI_SPIEN);
        write32(kPiobBase + PIO_PUER, 0xFFFFFFFF);
        write32(kPiobBase + PIO_OER, kConfigLines);
        write32(kPiobBase + PIO_PDR, kConfigLines);
        write32(kPiobBase + PIO_IER, kConfigLines);
        ASSERT_NE(0u, read32(kSpi1Base + SPI_SR) & SPI_SPIENS);

        sim::board().bus.start_trace();
        Value count = 0;
        (void)User_GetFlashDeviceRanges(&count);
        const std::vector<sim::Access> trace = sim::board().bus.stop_trace();

        const std::vector<std::pair<uint32_t, uint32_t>> expected = {
            {kSpi1Base + SPI_CR, SPI_SPIDIS},    {kPiobBase + PIO_IDR, kConfigLines},
            {kPiobBase + PIO_PUDR, 0xFF1FFFFF},  {kPiobBase + PIO_PUER, kConfigLines},
            {kPiobBase + PIO_ODR, kConfigLines}, {kPiobBase + PIO_PER, kConfigLines},
        };
        ASSERT_EQ(expected.size(), trace.size());
        for (size_t i = 0; i < trace.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(trace[i].write);
            EXPECT_EQ(expected[i].first, trace[i].address);
            EXPECT_EQ(expected[i].second, trace[i].value);
        }
        EXPECT_EQ(0u, read32(kSpi1Base + SPI_SR) & SPI_SPIENS);
        EXPECT_EQ(0xFF1FFFFFu, read32(kPiobBase + PIO_PUSR)); // set bit: pull-up off
        EXPECT_EQ(kConfigLines, read32(kPiobBase + PIO_PSR) & kConfigLines);
        EXPECT_EQ(0u, read32(kPiobBase + PIO_OSR) & kConfigLines);
        EXPECT_EQ(0u, read32(kPiobBase + PIO_IMR) & kConfigLines);
        for (unsigned line = 21; line <= 23; ++line) {
            EXPECT_TRUE(sim::board().piob.pulled_up(line)) << "PB" << line;
            EXPECT_FALSE(sim::board().piob.peripheral_owns(line)) << "PB" << line;
        }
    }
}

TEST_F(FlashRanges, PinSetUpAnswersNothingItsCallerUses)
{
    sim::board().bus.start_trace();
    (void)GetHardwarePinConfig();
    EXPECT_EQ(6u, sim::board().bus.stop_trace().size());
}

// The booted board: the flash file system stand-in takes its devices and its
// opening from the table, and every time it asks, the pin set-up runs.
class FlashRangesBooted : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::power_on();
        sim::board().nand.factory_new();
        sim::board().bus.start_trace(kPiobBase + PIO_PUDR, kPiobBase + PIO_PUDR);
        platform::boot();
        for (const sim::Access& a : sim::board().bus.stop_trace()) {
            if (a.write && a.value == 0xFF1FFFFF) {
                ++pin_set_ups_;
            }
        }
    }
    unsigned pin_set_ups_ = 0;
};

TEST_F(FlashRangesBooted, OnlyWlfsDev0IsCreatedAndItsRangeEndsAtBlock2047)
{
    std::vector<std::string> file_system_devices;
    for (const std::string& name : platform::registered_iodevices()) {
        if (name.compare(0, 7, "WLFSDev") == 0) {
            file_system_devices.push_back(name);
        }
    }
    EXPECT_EQ(std::vector<std::string>{"WLFSDev0"}, file_system_devices);
    EXPECT_TRUE(platform::flash_fs_created(0));
    EXPECT_FALSE(platform::flash_fs_created(1));
    // Instance 0 opened over blocks 512 to 2047: 0xFFFFFFFF read as the last block.
    ASSERT_TRUE(platform::flash_fs_open(0));
    EXPECT_EQ(1536u, platform::flash_fs_volume_blocks(0));
    EXPECT_EQ(512u, platform::flash_fs_physical_block(0, 0));
    EXPECT_EQ(2047u, platform::flash_fs_physical_block(0, 1535));
    EXPECT_EQ(kLastBlockOfPart, platform::flash_fs_physical_block(0, 1536));
    // One range: the raw record is no part of the volume.
    EXPECT_NE(nullptr, platform::flash_fs_nand(0, 0));
    EXPECT_EQ(nullptr, platform::flash_fs_nand(0, 1));
}

TEST_F(FlashRangesBooted, EveryLookUpOfTheTableRanThePinSetUp)
{
    // At least the count of instances, the look-up of instance 0 and its opening.
    EXPECT_GE(platform::flash_fs_range_calls(), 3u);
    EXPECT_EQ(platform::flash_fs_range_calls(), pin_set_ups_);
    // The last hook of the table leaves PB21-PB23 as the set-up makes them,
    // whatever the earlier hooks did to PIOB.
    EXPECT_EQ(0u, read32(kPiobBase + PIO_PUSR) & kConfigLines);
    EXPECT_EQ(kConfigLines, read32(kPiobBase + PIO_PSR) & kConfigLines);
    EXPECT_EQ(0u, read32(kPiobBase + PIO_OSR) & kConfigLines);
    EXPECT_EQ(0u, read32(kSpi1Base + SPI_SR) & SPI_SPIENS);
}

// The kernel's initial task calls main last, after the boot modules; main
// ends that task with exit status 0.
TEST(KernelMain, EndsTheInitialTaskWithExitStatusZero)
{
    platform::power_on();
    platform::boot();
    Value status = 0xDEADBEEF;
    ASSERT_TRUE(platform::initial_task_exit_status(&status));
    EXPECT_EQ(0u, status);
}

} // namespace
