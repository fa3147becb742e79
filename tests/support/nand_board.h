// The booted board with its NAND part: the flash file system's volume opened
// over ranges like the board's (blocks 512 to the end, raw area 8-511) and
// its IO task running, and a NAND interface of the test's own bound to the board
// interface, as a second caller beside the file system's IO task.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kernel/flash.h"
#include "kernel/nand.h"
#include "sim/k9f2g08uXa.h"

namespace test {

// The board's layout: the volume from block 512 to the part's last block, then the raw area 8-511.
const FlashDeviceRange* board_like_ranges(Value* count);

class NandBoard : public ::testing::Test {
public:
    void SetUp() override;
    // Fits the part in before the boot (its maker, faults, contents).
    virtual void before_boot() {}
    // Whether the part fitted binds (the volume opens and nand_ is bound).
    virtual bool part_binds() const { return true; }

    static sim::K9f2g08& part();
    // The part's log of the calls made by f (cleared first).
    template <typename F> std::string log_of(F f)
    {
        part().start_log();
        f();
        return part().log_text();
    }

    NandInterface nand_{};
};

} // namespace test
