// Link-time tables: entries that the linker collects and the kernel walks.
#pragma once

#include "kernel/types.h"

// Board-user-init hooks run in this order at initialisation.
enum BspUserInitOrder : Value {
    BspInitRawNand = 10,
    BspInitSystemClock = 20,
    BspInitDmx = 30,
    BspInitGpio = 40,
    BspInitCan = 50,
    BspInitCpu = 60,
    BspInitSdCard = 70,
    BspInitFlashFileSystem = 80,
};

struct BspUserInitEntry {
    Error (*init)(void);
    Value order;
    const char* name;
};

// A boot module starts after the modules named in its prerequisites.
// prerequisite(name) answers 0 when a missing or failed prerequisite may be ignored.
struct BootModuleEntry {
    Error (*start)(void);
    Value (*prerequisite)(const char* name);
    const char* displayName;
    const char* const* prerequisites; // null-terminated list of display names
};

// A region of memory the kernel reserves at start-up.
struct ReservedMemoryEntry {
    Value attributes;
    Value sizeMinusOne;
    Value alignmentMask;
    const char* name;
};

constexpr Value kMemoryRead = 0x1;
constexpr Value kMemoryWrite = 0x2;
constexpr Value kMemoryExecute = 0x4;
constexpr Value kMemoryCached = 0x8;

#define KERNEL_TABLE_ENTRY(table) extern "C" __attribute__((used, section(table), aligned(4)))

#define BSP_USER_INIT_ENTRY(ident, function, order)                                                \
    KERNEL_TABLE_ENTRY("ghstable_bspuserinit")                                                     \
    const BspUserInitEntry __ghsentry_bspuserinit_##ident = {function, order, #ident}

#define BOOT_MODULE_ENTRY(ident)                                                                   \
    KERNEL_TABLE_ENTRY("ghstable_bootmodule") const BootModuleEntry __ghsentry_boot_module_##ident

#define RESERVED_MEMORY_ENTRY(ident)                                                               \
    KERNEL_TABLE_ENTRY("ghstable_reservedmem")                                                     \
    const ReservedMemoryEntry __ghsentry_reservedmem_##ident

// A named region in a kernel section ".mr_<attributes>_<name>".
struct NamedRegionEntry {
    const char* name;
    Address start;
    Value size;
};
#define KERNEL_STRINGIFY_(x) #x
#define KERNEL_STRINGIFY(x) KERNEL_STRINGIFY_(x)
#if defined(KERNEL_HOST)
#define KERNEL_NAMED_REGION(symbol, attributes, name, size)                                        \
    __attribute__((section(".mr_" #attributes "_" #name), aligned(4096))) unsigned char symbol[size]; \
    KERNEL_TABLE_ENTRY("ghstable_namedregion")                                                     \
    const NamedRegionEntry __ghsentry_namedregion_##symbol = {#name, (Address)(uintptr_t)symbol, size}
#else
#define KERNEL_NAMED_REGION(symbol, attributes, name, size)                                        \
    __attribute__((section(".mr_" #attributes "_" #name), aligned(4096))) unsigned char symbol[size]
#endif

// The kernel's memory map of named regions.
struct MemoryMapEntry {
    const char* name;
    Address first;
    Address last;
    Value attributes;
};

extern "C" {
Error BSP_GetMemoryMap(Value* count, const MemoryMapEntry** table);
// Sets up the boot table's address spaces; the kernel's initial task calls it.
void SetupBootTables(void);
}
