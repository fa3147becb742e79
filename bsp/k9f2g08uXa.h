// The 2 Gbit NAND chip driver: a part with an 8-bit bus from the
// maker 0xEC or 0x2C, device ID 0xDA; 2048 blocks of 64 pages of 2048 data
// and 64 spare bytes. Reads and programs pages in pieces, erases blocks, tests
// the factory bad-block marks and, for the 0x2C part with internal ECC,
// switches that ECC per block by the board's policy (build option
// KCFG_NAND_INTERNAL_ECC). It reaches the part only through the board
// interface in the caller's NandInterface and has no lock of its own.
#pragma once

#include "kernel/nand.h"
#include "kernel/types.h"

#ifndef KCFG_NAND_INTERNAL_ECC
#error "KCFG_NAND_INTERNAL_ECC must be set by the configuration"
#endif

namespace k9f2g08 {
constexpr Value kBlocks = 2048;
constexpr Value kPagesPerBlock = 64;
constexpr Value kPageSize = 2048;
constexpr Value kSpareSize = 64;
constexpr Value kMaxBadBlocks = 40;
constexpr Value kMakerSamsung = 0xEC;
constexpr Value kMakerMicron = 0x2C;
constexpr Value kDevice2Gbit = 0xDA;
// The internal-ECC policy: on below this block except block kEccOffBlock, off from it on.
constexpr Value kEccPolicyLimit = 512;
constexpr Value kEccOffBlock = 8;

// onDieEccState values.
constexpr Value kEccOff = 0;
constexpr Value kEccOn = 1;
constexpr Value kEccUndetermined = 2;
constexpr Value kEccAbsent = 3;

// The part's commands.
constexpr Value kCmdRead = 0x00;
constexpr Value kCmdReadConfirm = 0x30;
constexpr Value kCmdRandomOut = 0x05;
constexpr Value kCmdRandomOutConfirm = 0xE0;
constexpr Value kCmdProgram = 0x80;
constexpr Value kCmdRandomIn = 0x85;
constexpr Value kCmdProgramConfirm = 0x10;
constexpr Value kCmdErase = 0x60;
constexpr Value kCmdEraseConfirm = 0xD0;
constexpr Value kCmdStatus = 0x70;
constexpr Value kCmdSetFeatures = 0xEF;
constexpr Value kFeatureArrayOperation = 0x90;
constexpr Value kFeatureEccOn = 0x08;
constexpr Value kFeatureBusyDelay = 20; // loop iterations after the feature address
// A wait ready calls busy at most kReadyPolls times, kReadyPollDelay
// processor cycles apart (as the board interface's command wait, at least
// 14 ms); a part still busy then fails the operation.
constexpr Value kReadyPolls = 100000;
constexpr Value kReadyPollDelay = 20;
} // namespace k9f2g08

extern "C" {
// The driver record, first in __ghstable_nand_chip.
extern const NandChipDriver __ghsentry_nand_chip_K9F2G08UXA;

#if KCFG_NAND_INTERNAL_ECC
// The part's internal-ECC state, shared by every binding: 0 off, 1 on,
// 2 undetermined (before the first binding), 3 no internal ECC (maker 0xEC).
extern Value onDieEccState;
#endif

// A page piece: begin set selects the part and sends the full address (and
// applies the ECC policy), begin clear changes the column; end set deselects.
// 0, or 1 when the part was still busy at a ready wait's bound (callers
// ignore it).
Value k9f2g08_read_page(NandInterface* iface, Value block, Value page, Value column, Value length, uint8_t* buffer,
                        Value begin, Value end);
// 0 with end clear; with end set the status bit 0: 0 passed, 1 failed, and 1
// also when the part was still busy at the bound of the piece's wait before
// its first command or of the wait after 0x10 (a busy part ignores the
// program's commands, and its status would be the earlier operation's).
Value k9f2g08_program_page(NandInterface* iface, Value block, Value page, Value column, Value length,
                           const uint8_t* buffer, Value begin, Value end);
// Status bit 0: 0 passed, 1 failed; 1 also when the part was still busy at
// the bound of the wait before 0x60 or after 0xD0. Never applies the ECC
// policy.
Value k9f2g08_erase_block(NandInterface* iface, Value block);
// 1 when the first spare byte of page 0, or else of page 1, is not 0xFF.
Value k9f2g08_block_is_bad(NandInterface* iface, Value block);
Value k9f2g08_pages_per_block(NandInterface* iface);
Value k9f2g08_page_size(NandInterface* iface);
Value k9f2g08_spare_size(NandInterface* iface);
Value k9f2g08_max_bad_blocks(NandInterface* iface);
// 1 for maker 0xEC or 0x2C with device 0xDA, else 0.
Value k9f2g08_probe(const NandChipDriver* driver, Value makerId, Value deviceId);
// 0 ready, 1 refused (another maker or device).
Value k9f2g08_init(NandInterface* iface);
// The five address cycles of block, page and column: column 0-7, column 8-11,
// row 0-7, row 8-15, row 16 (row = block x pages per block + page).
void k9f2g08_make_address(NandInterface* iface, Value block, Value page, Value column, uint8_t address[5]);
#if KCFG_NAND_INTERNAL_ECC
// SET FEATURES 0x90: internal ECC on (non-zero) or off; the caller has selected the part.
void k9f2g08_set_on_die_ecc(NandInterface* iface, Value on);
// The internal-ECC policy for block; the part is selected.
void k9f2g08_apply_ecc_policy(NandInterface* iface, Value block);
#endif
}
