// The kernel main file: the board's flash ranges with the pin set-up that
// goes with them, and the kernel-space main.
// - User_GetFlashDeviceRanges tells the flash file system which blocks of the
//   NAND part it may use: blocks 0-7 lie in no range, 8-511 are the raw area
//   of "NfIodev0", 512 to the end of the part are instance 0 ("WLFSDev0").
//   The raw area is reported as a type 1 record only where KCFG_NAND_RAW_RANGE
//   is set (the performance configuration); it keeps its role in both.
// - GetHardwarePinConfig sets up the three hardware-configuration lines
//   PB21-PB23 as PIO inputs with pull-ups and keeps SPI1 disabled; it runs on
//   every call of the range hook.
// - main ends the kernel's initial task at once.
#include "kernelimage_kernel.h"

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_spi.h"
#include "hw.h"
#include "kernel/task.h"

#ifndef KCFG_NAND_RAW_RANGE
#error "KCFG_NAND_RAW_RANGE must be set by the configuration"
#endif

namespace {

using namespace at91;

constexpr uint32_t kPb21 = PIO_LINE(21);
constexpr uint32_t kPb22 = PIO_LINE(22);
constexpr uint32_t kPb23 = PIO_LINE(23);
constexpr uint32_t kConfigLines = kPb21 | kPb22 | kPb23; // 0x00E00000

// Every record of this board carries this first word; nothing reads it.
constexpr Value kRangeFirstWord = 0x04000000;

constexpr Value kFileSystemFirstBlock = 512;
#if KCFG_NAND_RAW_RANGE
// The raw area: reported only with the raw range, it keeps its role without it.
constexpr Value kRawFirstBlock = 8;
constexpr Value kRawLastBlock = 511;
#endif

const char kBoardInterfaceName[] = "K9Fx NAND Flash Chip";

const FlashDeviceRange kFlashDeviceRanges[] = {
    {kRangeFirstWord, kFileSystemFirstBlock, kLastBlockOfPart, kRangeFlashFileSystem, 0, kBoardInterfaceName},
#if KCFG_NAND_RAW_RANGE
    {kRangeFirstWord, kRawFirstBlock, kRawLastBlock, kRangeRaw, 0, kBoardInterfaceName},
#endif
};

constexpr Value kFlashDeviceRangeCount = sizeof kFlashDeviceRanges / sizeof kFlashDeviceRanges[0];
static_assert(kFlashDeviceRangeCount == (KCFG_NAND_RAW_RANGE ? 2 : 1), "one record, two with the raw range");

} // namespace

extern "C" {

// The pin set-up of the hardware-configuration lines, one register write per
// step. The pull-up disable mask is the complement of PB21-PB23: the pull-ups
// of the other 29 PIOB lines go off as well.
Value GetHardwarePinConfig(void)
{
    write32(kSpi1Base + SPI_CR, SPI_SPIDIS);
    write32(kPiobBase + PIO_IDR, kConfigLines);
    write32(kPiobBase + PIO_PUDR, ~kConfigLines);
    write32(kPiobBase + PIO_PUER, kConfigLines);
    write32(kPiobBase + PIO_ODR, kConfigLines);
    write32(kPiobBase + PIO_PER, kConfigLines);
    return 0;
}

// Takes the place of the board-support default BSP_GetFlashDeviceRanges.
__attribute__((weak)) const FlashDeviceRange* User_GetFlashDeviceRanges(Value* count)
{
    (void)GetHardwarePinConfig();
    *count = kFlashDeviceRangeCount;
    return kFlashDeviceRanges;
}

int main(int argc, char** argv, char** envp)
{
    Exit(0);
    return 0;
}

} // extern "C"
