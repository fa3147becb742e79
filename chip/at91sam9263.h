// AT91SAM9263 memory map and peripheral identifiers.
// Register offsets and bit names of each peripheral live in their own header
// next to this one (at91sam9263_aic.h, at91sam9263_pio.h, ...).
#pragma once

#include <stdint.h>

namespace at91 {

// External bus interface 0 and 1 windows.
constexpr uint32_t kSramBase = 0x00300000;  // 80 KB internal SRAM
constexpr uint32_t kSramSize = 80 * 1024;
constexpr uint32_t kOhciBase = 0x00A00000;  // USB host (OHCI) registers
constexpr uint32_t kSdramBase = 0x20000000; // EBI0 chip select 1
constexpr uint32_t kNandBase = 0x40000000;  // EBI0 chip select 3
constexpr uint32_t kEbi1Cs0Base = 0x70000000;
constexpr uint32_t kUncachedAliasOffset = 0x80000000;

// Peripheral register blocks.
constexpr uint32_t kTc012Base = 0xFFF7C000;
constexpr uint32_t kUdpBase = 0xFFF78000;
constexpr uint32_t kUsart0Base = 0xFFF8C000;
constexpr uint32_t kUsart1Base = 0xFFF90000;
constexpr uint32_t kUsart2Base = 0xFFF94000;
constexpr uint32_t kSpi1Base = 0xFFFA8000;
constexpr uint32_t kCanBase = 0xFFFAC000;

// System controller.
constexpr uint32_t kSmc0Base = 0xFFFFE400;
constexpr uint32_t kSmc1Base = 0xFFFFEA00;
constexpr uint32_t kMatrixBase = 0xFFFFEC00;
constexpr uint32_t kDbguBase = 0xFFFFEE00;
constexpr uint32_t kAicBase = 0xFFFFF000;
constexpr uint32_t kPioaBase = 0xFFFFF200;
constexpr uint32_t kPiobBase = 0xFFFFF400;
constexpr uint32_t kPiocBase = 0xFFFFF600;
constexpr uint32_t kPiodBase = 0xFFFFF800;
constexpr uint32_t kPioeBase = 0xFFFFFA00;
constexpr uint32_t kPmcBase = 0xFFFFFC00;
constexpr uint32_t kRstcBase = 0xFFFFFD00;
constexpr uint32_t kShdwcBase = 0xFFFFFD10;
constexpr uint32_t kRtt0Base = 0xFFFFFD20;
constexpr uint32_t kPitBase = 0xFFFFFD30;
constexpr uint32_t kWdtBase = 0xFFFFFD40;
constexpr uint32_t kRtt1Base = 0xFFFFFD50;

// Peripheral identifiers (AIC source numbers, PMC_PCER bits).
constexpr uint32_t kIdFiq = 0;
constexpr uint32_t kIdSysc = 1;
constexpr uint32_t kIdPioa = 2;
constexpr uint32_t kIdPiob = 3;
constexpr uint32_t kIdPiocde = 4;
constexpr uint32_t kIdUs0 = 7;
constexpr uint32_t kIdUs1 = 8;
constexpr uint32_t kIdUs2 = 9;
constexpr uint32_t kIdMci0 = 10;
constexpr uint32_t kIdMci1 = 11;
constexpr uint32_t kIdCan = 12;
constexpr uint32_t kIdTwi = 13;
constexpr uint32_t kIdSpi0 = 14;
constexpr uint32_t kIdSpi1 = 15;
constexpr uint32_t kIdTc012 = 19;
constexpr uint32_t kIdUdp = 24;
constexpr uint32_t kIdUhp = 29;
constexpr uint32_t kIdIrq0 = 30;
constexpr uint32_t kIdIrq1 = 31;

} // namespace at91
