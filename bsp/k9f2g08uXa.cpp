// The 2 Gbit NAND chip driver.
#include "k9f2g08uXa.h"

#include "hw.h"
#include "kernel/stdio.h"

namespace {

using namespace k9f2g08;

// The board-interface operations, through the caller's copy.
void command(NandInterface* iface, Value byte)
{
    iface->board.command(iface, byte);
}
void address(NandInterface* iface, const uint8_t* bytes, Value count)
{
    iface->board.address(iface, bytes, count);
}
void chip_enable(NandInterface* iface, Value on)
{
    iface->board.chipEnable(iface, on);
}

// Calls busy until it answers 0: true; false when the part stayed busy for
// the whole bound (kReadyPolls calls).
bool wait_ready(NandInterface* iface)
{
    // The part is asked before the delay, so one that is already ready costs a single call and no
    // spin.
    for (Value polls = 0; polls < kReadyPolls; ++polls) {
        if (iface->board.busy(iface) == 0) {
            return true;
        }
        cpu_spin(kReadyPollDelay);
    }
    printf("NAND: the part stayed busy\n");
    return false;
}

// The part's status byte (READ STATUS), bit 0 as the answer: 0 passed, 1
// failed; a part that was not ready at a wait of the sequence fails (one still
// busy at its start has ignored the sequence's commands, and the status is
// the earlier operation's).
Value read_status(NandInterface* iface, bool ready)
{
    // The command goes out even when ready is false; only the answer is then forced to 1. The part
    // must still be selected here, which is why callers deselect it afterwards.
    command(iface, kCmdStatus);
    uint8_t status = 0;
    iface->board.readBytes(iface, &status, 1);
    return ready ? (status & 1u) : 1u;
}

} // namespace

extern "C" {

#if KCFG_NAND_INTERNAL_ECC
// While this is kEccUndetermined or kEccAbsent, k9f2g08_apply_ecc_policy matches neither of its
// branches and sends nothing.
Value onDieEccState = kEccUndetermined;
#endif

// Block 3, page 5, column 2048 gives row 3 x 64 + 5 = 197, so the cycles are 00 08 C5 00 00.
// Geometry must already be filled in by k9f2g08_init. The last row, 2047 x 64 + 63 = 0x1FFFF,
// needs 17 bits, hence the single bit in the fifth cycle. Nothing is range-checked: block 2048
// would lose its top bit in the mask and address block 0.
void k9f2g08_make_address(NandInterface* iface, Value block, Value page, Value column, uint8_t address_bytes[5])
{
    const Value row = block * iface->chip.geometry[0] + page;
    address_bytes[0] = static_cast<uint8_t>(column & 0xFF);
    address_bytes[1] = static_cast<uint8_t>((column >> 8) & 0x0F);
    address_bytes[2] = static_cast<uint8_t>(row & 0xFF);
    address_bytes[3] = static_cast<uint8_t>((row >> 8) & 0xFF);
    address_bytes[4] = static_cast<uint8_t>((row >> 16) & 0x01);
}

#if KCFG_NAND_INTERNAL_ECC
// Leaves onDieEccState alone: whoever calls this records the new state, or the policy would act on
// a stale one.
void k9f2g08_set_on_die_ecc(NandInterface* iface, Value on)
{
    const uint8_t feature = static_cast<uint8_t>(kFeatureArrayOperation);
    const uint8_t parameters[4] = {static_cast<uint8_t>(on != 0 ? kFeatureEccOn : 0), 0, 0, 0};
    command(iface, kCmdSetFeatures);
    address(iface, &feature, 1);
    for (Value i = 0; i < kFeatureBusyDelay; ++i) {
        cpu_spin(1);
    }
    for (const uint8_t p : parameters) {
        iface->board.writeBytes(iface, &p, 1);
    }
    wait_ready(iface);
}

// Sends the feature command just when the wanted state differs from the recorded one. Going
// through blocks 7, 8 and 9 switches off at 8 and on again at 9; from 512 up it stays off. It has
// to run before the page's first command, since a feature command in between would break into the
// read or program sequence.
void k9f2g08_apply_ecc_policy(NandInterface* iface, Value block)
{
    const bool wanted_on = block < kEccPolicyLimit && block != kEccOffBlock;
    if (wanted_on && onDieEccState == kEccOff) {
        k9f2g08_set_on_die_ecc(iface, 1);
        onDieEccState = kEccOn;
    } else if (!wanted_on && onDieEccState == kEccOn) {
        k9f2g08_set_on_die_ecc(iface, 0);
        onDieEccState = kEccOff;
    }
}
#endif

Value k9f2g08_read_page(NandInterface* iface, Value block, Value page, Value column, Value length, uint8_t* buffer,
                        Value begin, Value end)
{
    uint8_t cycles[5];
    k9f2g08_make_address(iface, block, page, column, cycles);
    bool ready = true;
    if (begin != 0) {
        chip_enable(iface, 1);
        ready = wait_ready(iface);
#if KCFG_NAND_INTERNAL_ECC
        if (ready) { // a busy part would ignore the feature command
            k9f2g08_apply_ecc_policy(iface, block);
        }
#endif
        command(iface, kCmdRead);
        address(iface, cycles, 5);
        command(iface, kCmdReadConfirm);
    } else {
        command(iface, kCmdRandomOut);
        // Only the two column cycles are sent, so block and page have no effect here: the piece
        // comes from the page that an earlier call with begin set has loaded.
        address(iface, cycles, 2);
        command(iface, kCmdRandomOutConfirm);
    }
    // The wait stands on the left of && so that it runs even after an earlier timeout; swapped, it
    // would be skipped and the bytes read without waiting.
    ready = wait_ready(iface) && ready;
    iface->board.readBytes(iface, buffer, length);
    if (end != 0) {
        chip_enable(iface, 0);
    }
    return ready ? 0 : 1;
}

Value k9f2g08_program_page(NandInterface* iface, Value block, Value page, Value column, Value length,
                           const uint8_t* buffer, Value begin, Value end)
{
    uint8_t cycles[5];
    k9f2g08_make_address(iface, block, page, column, cycles);
    bool ready = true;
    if (begin != 0) {
        chip_enable(iface, 1);
        ready = wait_ready(iface);
#if KCFG_NAND_INTERNAL_ECC
        if (ready) { // a busy part would ignore the feature command
            k9f2g08_apply_ecc_policy(iface, block);
        }
#endif
        command(iface, kCmdProgram);
        address(iface, cycles, 5);
    } else {
        command(iface, kCmdRandomIn);
        address(iface, cycles, 2);
    }
    iface->board.writeBytes(iface, buffer, length);
    // The data so far is only loaded into the part, which stays selected for the next piece.
    // Programming starts with the confirm command of the piece that has end set.
    if (end == 0) {
        return 0;
    }
    command(iface, kCmdProgramConfirm);
    ready = wait_ready(iface) && ready;
    const Value failed = read_status(iface, ready);
    chip_enable(iface, 0);
    return failed;
}

Value k9f2g08_erase_block(NandInterface* iface, Value block)
{
    uint8_t cycles[5];
    k9f2g08_make_address(iface, block, 0, 0, cycles);
    chip_enable(iface, 1);
    bool ready = wait_ready(iface);
    command(iface, kCmdErase);
    // Erase takes row cycles only, so the two column bytes are skipped: block 3 is row 192 and
    // sends C0 00 00.
    address(iface, cycles + 2, 3);
    command(iface, kCmdEraseConfirm);
    ready = wait_ready(iface) && ready;
    const Value failed = read_status(iface, ready);
    chip_enable(iface, 0);
    return failed;
}

Value k9f2g08_block_is_bad(NandInterface* iface, Value block)
{
    const Value spare_column = iface->chip.geometry[1];
    for (Value page = 0; page < 2; ++page) {
        uint8_t mark = 0xFF;
        // Column 2048 is the first spare byte. Each mark is a complete read of its own, selecting
        // and deselecting the part and applying the ECC policy for the block. A read that timed
        // out counts as a bad block, whatever byte it delivered.
        if (k9f2g08_read_page(iface, block, page, spare_column, 1, &mark, 1, 1) != 0 || mark != 0xFF) {
            return 1;
        }
    }
    return 0;
}

Value k9f2g08_pages_per_block(NandInterface* iface)
{
    return iface->chip.geometry[0];
}
Value k9f2g08_page_size(NandInterface* iface)
{
    return iface->chip.geometry[1];
}
Value k9f2g08_spare_size(NandInterface* iface)
{
    return iface->chip.geometry[2];
}
Value k9f2g08_max_bad_blocks(NandInterface* iface)
{
    return kMaxBadBlocks;
}

// Judges by the IDs alone and does not access the part.
Value k9f2g08_probe(const NandChipDriver* driver, Value makerId, Value deviceId)
{
    return (makerId == kMakerSamsung || makerId == kMakerMicron) && deviceId == kDevice2Gbit ? 1 : 0;
}

Value k9f2g08_init(NandInterface* iface)
{
    iface->chip.geometry[3] = 0;
#if KCFG_NAND_INTERNAL_ECC
    if (iface->makerId == kMakerMicron) {
        // k9f2g08_set_on_die_ecc expects a selected part. Switching off explicitly gives the
        // policy a known state to start from; left undetermined, it would never switch ECC on.
        chip_enable(iface, 1);
        k9f2g08_set_on_die_ecc(iface, 0);
        chip_enable(iface, 0);
        onDieEccState = kEccOff;
    } else if (iface->makerId == kMakerSamsung) {
        onDieEccState = kEccAbsent;
    } else {
        return 1;
    }
#else
    if (iface->makerId != kMakerSamsung && iface->makerId != kMakerMicron) {
        return 1;
    }
#endif
    if (iface->deviceId != kDevice2Gbit) {
        return 1;
    }
    // Reached only for an accepted maker and device; a refusal leaves these three sizes and the
    // block count as they were. Address building and the bad-block test depend on them.
    iface->chip.geometry[0] = kPagesPerBlock;
    iface->chip.geometry[1] = kPageSize;
    iface->chip.geometry[2] = kSpareSize;
    iface->chip.geometry[3] = 0;
    iface->blockCount = kBlocks;
    return 0;
}

// The entries are matched by position. Several share one signature, such as erase and the
// bad-block test, or the size queries and init, so swapping them would still compile and call the
// wrong operation.
const NandChipDriver __ghsentry_nand_chip_K9F2G08UXA = {
    k9f2g08_read_page,       k9f2g08_program_page, k9f2g08_erase_block, k9f2g08_block_is_bad,
    k9f2g08_pages_per_block, k9f2g08_page_size,    k9f2g08_spare_size,  k9f2g08_max_bad_blocks,
    k9f2g08_probe,           k9f2g08_init,         {0, 0, 0, 0},
};

} // extern "C"
