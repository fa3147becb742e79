/*
 * Prepares the simulated board for NAND tests, powering it on with a factory-new part, booting it
 * over the test's flash ranges and binding the test's own interface once the file system is ready.
 */
#include "support/nand_board.h"

#include "platform/host/flash_fs.h"
#include "platform/host/harness.h"
#include "sim/board.h"

namespace test {

const FlashDeviceRange* board_like_ranges(Value* count)
{
    static const FlashDeviceRange kRanges[] = {
        {0x04000000, 512, kLastBlockOfPart, kRangeFlashFileSystem, 0, "K9Fx NAND Flash Chip"},
        {0x04000000, 8, 511, kRangeRaw, 0, "K9Fx NAND Flash Chip"},
    };
    *count = 2;
    return kRanges;
}

sim::K9f2g08& NandBoard::part()
{
    return sim::board().nand;
}

void NandBoard::SetUp()
{
    platform::power_on();
    part().factory_new();
    platform::set_flash_range_function(board_like_ranges);
    // The hook comes after factory_new(), which would otherwise undo its changes, and before the
    // boot, which must already see them.
    before_boot();
    platform::boot();
    // When the part does not bind, nand_ keeps its zeroed state and there is no wait for the
    // volume.
    if (!part_binds()) {
        return;
    }
    ASSERT_TRUE(platform::run_until([] { return platform::flash_fs_ready(0); }, sim::ms(100)));
    ASSERT_EQ(0u, nand_initialize_by_name(&nand_, "K9Fx NAND Flash Chip"));
}

} // namespace test
