// The flash file system's NAND layer: the two link-time tables,
// the board interfaces' init and the binding by name, and the layer's own chip
// driver for large-page 8-bit parts, probed after the board's.
#include <cstring>

#include "hw.h"
#include "kernel/nand.h"

extern "C" {
// The layer's own driver, after the board's in the table.
extern const NandChipDriver __ghsentry_nand_chip_large_page;
// The board's entries.
extern const NandBoardInterface __ghsentry_nand_physical_at91sam;
extern const NandChipDriver __ghsentry_nand_chip_K9F2G08UXA;
}

namespace platform {
namespace {

// The layer's own driver: a large-page part (64 pages of 2048 + 64 bytes per
// block) with an 8-bit bus and no internal ECC, of 1, 2 or 4 Gbit by its
// device ID, whatever its maker. Pages in pieces as the board's driver does.
constexpr Value kOnfiCmdRead = 0x00;
constexpr Value kOnfiCmdReadConfirm = 0x30;
constexpr Value kOnfiCmdRandomOut = 0x05;
constexpr Value kOnfiCmdRandomOutConfirm = 0xE0;
constexpr Value kOnfiCmdProgram = 0x80;
constexpr Value kOnfiCmdRandomIn = 0x85;
constexpr Value kOnfiCmdProgramConfirm = 0x10;
constexpr Value kOnfiCmdErase = 0x60;
constexpr Value kOnfiCmdEraseConfirm = 0xD0;
constexpr Value kOnfiCmdStatus = 0x70;
// Bounds the wait by a count of polls, so a part that stays busy ends in a failure answer and not
// in an endless loop.
constexpr Value kReadyPolls = 100000;
constexpr Value kReadyPollDelay = 20;

// Blocks of 64 pages with 2048 data bytes: 0xDA gives 2048 blocks, 268435456 bytes or 2 Gbit. The
// answer 0 marks an unknown device, which both probe and init rely on.
Value blocks_of_device(Value device)
{
    switch (device) {
    case 0xF1:
        return 1024;
    case 0xDA:
        return 2048;
    case 0xDC:
        return 4096;
    default:
        return 0;
    }
}

bool generic_wait_ready(NandInterface* iface)
{
    for (Value polls = 0; polls < kReadyPolls; ++polls) {
        if (iface->board.busy(iface) == 0) {
            return true;
        }
        cpu_spin(kReadyPollDelay);
    }
    return false;
}

void generic_address(NandInterface* iface, Value block, Value page, Value column, uint8_t out[5])
{
    // Two column bytes, then three row bytes, low byte first. Block 1500, page 5, column 2048
    // gives row 96005 (0x17705) and the bytes 00 08 05 77 01. The geometry must be set by init
    // before this is used.
    const Value row = block * iface->chip.geometry[0] + page;
    out[0] = static_cast<uint8_t>(column);
    out[1] = static_cast<uint8_t>((column >> 8) & 0x0F);
    out[2] = static_cast<uint8_t>(row);
    out[3] = static_cast<uint8_t>(row >> 8);
    out[4] = static_cast<uint8_t>((row >> 16) & 0x07);
}

Value generic_status(NandInterface* iface, bool ready)
{
    iface->board.command(iface, kOnfiCmdStatus);
    uint8_t status = 0;
    iface->board.readBytes(iface, &status, 1);
    // Bit 0 of the status is the part's fail flag. After a timeout the answer is 1 whatever the
    // status says.
    return ready ? (status & 1u) : 1u;
}

Value generic_read_page(NandInterface* iface, Value block, Value page, Value column, Value length, uint8_t* buffer,
                        Value begin, Value end)
{
    uint8_t a[5];
    generic_address(iface, block, page, column, a);
    // The first piece selects the part and sends the full address. Later pieces only move the
    // column within the page already loaded, so they must follow on the same page with the part
    // still selected.
    if (begin != 0) {
        iface->board.chipEnable(iface, 1);
        generic_wait_ready(iface);
        iface->board.command(iface, kOnfiCmdRead);
        iface->board.address(iface, a, 5);
        iface->board.command(iface, kOnfiCmdReadConfirm);
    } else {
        iface->board.command(iface, kOnfiCmdRandomOut);
        iface->board.address(iface, a, 2);
        iface->board.command(iface, kOnfiCmdRandomOutConfirm);
    }
    const bool ready = generic_wait_ready(iface);
    // The bytes are read even after a timeout, so the buffer may be filled although the answer is
    // 1.
    iface->board.readBytes(iface, buffer, length);
    // The part stays selected until the last piece; a sequence without an end piece leaves it
    // selected.
    if (end != 0) {
        iface->board.chipEnable(iface, 0);
    }
    return ready ? 0 : 1;
}

Value generic_program_page(NandInterface* iface, Value block, Value page, Value column, Value length,
                           const uint8_t* buffer, Value begin, Value end)
{
    uint8_t a[5];
    generic_address(iface, block, page, column, a);
    if (begin != 0) {
        iface->board.chipEnable(iface, 1);
        generic_wait_ready(iface);
        iface->board.command(iface, kOnfiCmdProgram);
        iface->board.address(iface, a, 5);
    } else {
        iface->board.command(iface, kOnfiCmdRandomIn);
        iface->board.address(iface, a, 2);
    }
    iface->board.writeBytes(iface, buffer, length);
    // Earlier pieces only load the part's page register and always answer 0. Programming starts
    // with the confirm command of the last piece, whose answer stands for the whole page.
    if (end == 0) {
        return 0;
    }
    iface->board.command(iface, kOnfiCmdProgramConfirm);
    const Value failed = generic_status(iface, generic_wait_ready(iface));
    iface->board.chipEnable(iface, 0);
    return failed;
}

Value generic_erase_block(NandInterface* iface, Value block)
{
    uint8_t a[5];
    generic_address(iface, block, 0, 0, a);
    iface->board.chipEnable(iface, 1);
    generic_wait_ready(iface);
    iface->board.command(iface, kOnfiCmdErase);
    // An erase takes the three row bytes only, so the two column bytes are skipped.
    iface->board.address(iface, a + 2, 3);
    iface->board.command(iface, kOnfiCmdEraseConfirm);
    const Value failed = generic_status(iface, generic_wait_ready(iface));
    iface->board.chipEnable(iface, 0);
    return failed;
}

Value generic_block_is_bad(NandInterface* iface, Value block)
{
    for (Value page = 0; page < 2; ++page) {
        uint8_t mark = 0xFF;
        // Column 2048 is the first spare byte. Any value other than 0xFF there in page 0 or 1
        // marks the block bad, and so does a failed read.
        if (generic_read_page(iface, block, page, iface->chip.geometry[1], 1, &mark, 1, 1) != 0 || mark != 0xFF) {
            return 1;
        }
    }
    return 0;
}

Value generic_pages_per_block(NandInterface* iface)
{
    return iface->chip.geometry[0];
}
Value generic_page_size(NandInterface* iface)
{
    return iface->chip.geometry[1];
}
Value generic_spare_size(NandInterface* iface)
{
    return iface->chip.geometry[2];
}
Value generic_max_bad_blocks(NandInterface* iface)
{
    // Two percent, rounded down: 2048 blocks allow 40. It is 0 until init has set the block count.
    return iface->blockCount / 50;
}

Value generic_probe(const NandChipDriver* driver, Value makerId, Value deviceId)
{
    // The maker is ignored, so this accepts any part with a listed device ID. It must stay behind
    // more specific drivers in the table.
    return blocks_of_device(deviceId) != 0 ? 1 : 0;
}

Value generic_init(NandInterface* iface)
{
    // Relies on the caller having stored the device ID in the interface first.
    const Value blocks = blocks_of_device(iface->deviceId);
    if (blocks == 0) {
        return 1;
    }
    iface->chip.geometry[0] = 64;
    iface->chip.geometry[1] = 2048;
    iface->chip.geometry[2] = 64;
    iface->chip.geometry[3] = 0;
    iface->blockCount = blocks;
    return 0;
}

} // namespace
} // namespace platform

extern "C" {

// The entries are positional and must follow the field order of NandChipDriver. The geometry stays
// zero in this constant record; init fills it in each interface's own copy.
const NandChipDriver __ghsentry_nand_chip_large_page = {
    platform::generic_read_page,
    platform::generic_program_page,
    platform::generic_erase_block,
    platform::generic_block_is_bad,
    platform::generic_pages_per_block,
    platform::generic_page_size,
    platform::generic_spare_size,
    platform::generic_max_bad_blocks,
    platform::generic_probe,
    platform::generic_init,
    {0, 0, 0, 0},
};

const NandBoardInterface* const __ghstable_nand_physical[] = {&__ghsentry_nand_physical_at91sam, nullptr};
// The order decides: the first driver whose probe and init both accept the part is used, so the
// board's driver goes before the general one. The null entry ends the search loops.
const NandChipDriver* const __ghstable_nand_chip[] = {&__ghsentry_nand_chip_K9F2G08UXA,
                                                      &__ghsentry_nand_chip_large_page, nullptr};

void nand_initialize_board_interfaces(void)
{
    for (const NandBoardInterface* const* b = __ghstable_nand_physical; *b != nullptr; ++b) {
        if ((*b)->init != nullptr) {
            (*b)->init(*b);
        }
    }
}

// Answers 0 when a board interface of that name exists and a chip driver took the part, otherwise
// 1. The board interfaces' init is not called here; nand_initialize_board_interfaces does that.
Value nand_initialize_by_name(NandInterface* iface, const char* name)
{
    if (iface == nullptr || name == nullptr) {
        return 1;
    }
    const NandBoardInterface* board = nullptr;
    for (const NandBoardInterface* const* b = __ghstable_nand_physical; *b != nullptr; ++b) {
        if ((*b)->name != nullptr && std::strcmp((*b)->name, name) == 0) {
            board = *b;
            break;
        }
    }
    if (board == nullptr) {
        return 1;
    }
    // The interface gets its own copy of the board record, which must be in place before the ID is
    // read through it.
    iface->board = *board;
    const uint8_t id_address = 0x00;
    uint8_t id[2] = {0, 0};
    iface->board.chipEnable(iface, 1);
    iface->board.command(iface, 0x90);
    iface->board.address(iface, &id_address, 1);
    iface->board.readBytes(iface, id, 2);
    iface->board.chipEnable(iface, 0);
    for (const NandChipDriver* const* c = __ghstable_nand_chip; *c != nullptr; ++c) {
        // A driver without a probe function is passed over, never taken as a match.
        if ((*c)->probe == nullptr || (*c)->probe(*c, id[0], id[1]) == 0) {
            continue;
        }
        // The driver record is copied before init runs, because init writes the geometry into the
        // copy and reads the IDs stored here. If init fails, the next matching driver overwrites
        // the copy.
        iface->chip = **c;
        iface->makerId = id[0];
        iface->deviceId = id[1];
        if (iface->chip.init(iface) == 0) {
            return 0;
        }
    }
    return 1;
}

} // extern "C"
