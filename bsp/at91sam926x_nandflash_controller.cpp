// The NAND board interface "K9Fx NAND Flash Chip".
#include "at91sam926x_nandflash_controller.h"

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "hw.h"
#include "kernel/stdio.h"
#include "kernel/task.h"

namespace {

using namespace at91;
using namespace at91sam926x_nand;

// The handle of the local mutex that guards the part, 0 until init has created it.
LocalMutex g_mutex = nullptr;

} // namespace

extern "C" {

const char at91sam926x_nand_name[] = "K9Fx NAND Flash Chip";

Value at91sam926x_nand_read_bytes(NandInterface* iface, uint8_t* buffer, Value count)
{
    // The address stays the same for each byte: the part advances its own column with every read
    // strobe.
    for (Value i = 0; i < count; ++i) {
        buffer[i] = read8(kDataLatch);
    }
    return 0;
}

Value at91sam926x_nand_write_bytes(NandInterface* iface, const uint8_t* buffer, Value count)
{
    for (Value i = 0; i < count; ++i) {
        write8(kDataLatch, buffer[i]);
    }
    return 0;
}

Value at91sam926x_nand_command(NandInterface* iface, Value command)
{
    write8(kCommandLatch, static_cast<uint8_t>(command));
    for (uint32_t polls = 0; polls < kReadyPolls; ++polls) {
        if (at91sam926x_nand_busy(iface) == 0) {
            return 0;
        }
        cpu_spin(kReadyPollDelay);
    }
    printf("NAND: the ready line stayed low after command 0x%02X\n", static_cast<unsigned>(command & 0xFF));
    return 1;
}

Value at91sam926x_nand_address(NandInterface* iface, const uint8_t* bytes, Value count)
{
    for (Value i = 0; i < count; ++i) {
        write8(kAddressLatch, bytes[i]);
    }
    return 0;
}

Value at91sam926x_nand_busy(NandInterface* iface)
{
    return (read32(kPioaBase + PIO_PDSR) & kReadyMask) == 0 ? 1 : 0;
}

// Brackets a whole command sequence. The other operations take no lock themselves, so a caller
// selects the part first and deselects it on every way out. The mutex must exist by then, which
// init sees to.
void at91sam926x_nand_chip_enable(NandInterface* iface, Value on)
{
    if (on != 0) {
        CheckSuccessHelper(WaitForLocalMutex(g_mutex));
        write32(kPiodBase + PIO_CODR, kChipEnableMask);
    } else {
        // Deselect before unlocking: in the other order a waiting task could pull PD15 low and
        // have it raised again under its first command.
        write32(kPiodBase + PIO_SODR, kChipEnableMask);
        CheckSuccessHelper(ReleaseLocalMutex(g_mutex));
    }
}

void at91sam926x_nand_init(const NandBoardInterface* board)
{
    // The handle doubles as the mark that init has run. A second pass would raise PD15 in the
    // middle of another task's sequence and replace the mutex that task holds.
    if (g_mutex != nullptr) {
        return;
    }
    write32(kPioaBase + PIO_ODR, kReadyMask);
    write32(kPioaBase + PIO_PER, kReadyMask);
    write32(kPiodBase + PIO_PER, kChipEnableMask);
    write32(kPiodBase + PIO_OER, kChipEnableMask);
    write32(kPiodBase + PIO_SODR, kChipEnableMask);
    CheckSuccessHelper(CreateLocalMutex(&g_mutex));
}

// The entries go by position, so their order must follow the fields of NandBoardInterface.
const NandBoardInterface __ghsentry_nand_physical_at91sam = {
    at91sam926x_nand_read_bytes, at91sam926x_nand_write_bytes, at91sam926x_nand_command,
    at91sam926x_nand_address,    at91sam926x_nand_busy,        at91sam926x_nand_chip_enable,
    at91sam926x_nand_init,       at91sam926x_nand_name,        0,
};

} // extern "C"
