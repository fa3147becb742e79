// The board's start-up hooks, memory map and board initialisation.
#pragma once

#include "kernel/flash.h"
#include "kernel/types.h"

// Physical memory range as the kernel's memory-table builder reads it.
struct BspPhysicalMemoryRange {
    Value attributes;
    Value reserved0;
    Address first;
    Address last;
    Value reserved1;
    Value reserved2;
};

// Board memory property: a range and the offset of its uncached alias.
struct BspBoardMemoryProperty {
    Value kind;
    Address first;
    Address last;
    Value aliasOffset;
    Value reserved;
};

// SDRAM sizes that BSP_GetMemoryBankSize reports, in KB.
constexpr Value kSdram32MbKb = 0x8000;
constexpr Value kSdram64MbKb = 0x10000;

extern "C" {
// Builds the page tables and the kernel's slot table, then switches MMU, high
// vectors and caches on.
Value BSP_MMUAndCacheInitialization(void);
// SDRAM size in KB of bank (low, high); only bank 0 exists: 0, else 1.
Value BSP_GetMemoryBankSize(Value bankLow, Value bankHigh, Value* sizeKb);
Address BSP_VirtualToPhysical(Address address);
Address BSP_PhysicalToVirtual(Address address);
// Declined: the kernel does these by its own means.
Error BSP_PhysicalSafeRead(Value a, Value b, Value c, Value d);
Error BSP_PhysicalSafeWrite(Value a, Value b, Value c, Value d);
Error BSP_PhysicalFill(Value a, Value b, Value c, Value d);
// Board default of the flash file system's ranges (replaced by the kernel's hook).
const FlashDeviceRange* BSP_GetFlashDeviceRanges(Value* count);

extern BspPhysicalMemoryRange BSP_PhysicalMemoryRanges[];
extern const Value BSP_PhysicalMemoryRangesLength;
extern const BspBoardMemoryProperty BSP_BoardMemoryProperties[];
extern const Value BSP_NumberOfBoardMemoryProperties;

// Board initialisation: clocks, interrupt controllers, timestamp and timer,
// "TwiDev0" with the parameter store, and the network settings in NetDevs.
void BSP_Initialize(void);
// The board's devices: the console on the debug unit, then the USB host and
// device ports; answers what the device port's set-up answers.
Value BSP_InitializeDevices(void);
}
