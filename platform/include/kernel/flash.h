// The flash file system's range record: which erase blocks of a NAND part it
// may use, and under which instance.
#pragma once

#include "kernel/types.h"

struct FlashDeviceRange {
    Value firstWord;            // not read by the flash file system
    Value firstBlock;           // first erase block of the range
    Value lastBlock;            // last erase block, inclusive; kLastBlockOfPart: the part's last block
    Value rangeType;            // kRangeFlashFileSystem or kRangeRaw
    Value instance;             // flash-file-system instance of a file-system range
    const char* boardInterface; // name of the NAND board interface the range lies on
};
static_assert(sizeof(FlashDeviceRange) == 24, "FlashDeviceRange is six words");

constexpr Value kLastBlockOfPart = 0xFFFFFFFF;
constexpr Value kRangeRaw = 1;
constexpr Value kRangeFlashFileSystem = 2;
constexpr Value kMaxFlashInstances = 16;

extern "C" {
// The board's range table: stores the number of records at count and answers
// the table. A weak symbol of the board; the flash file system
// calls it whenever it needs the table (to count its instances, to learn
// whether one exists, at every opening) and finds no range when it is absent.
const FlashDeviceRange* User_GetFlashDeviceRanges(Value* count) __attribute__((weak));
}
