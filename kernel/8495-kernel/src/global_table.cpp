// The board's data objects that the kernel and its network code find by
// symbol name, and the weak hook that pulls the boot tables into the image.
#include "global_table.h"

#include "kernel/tables.h"

// The layout symbols of the link. The GNU link maps define the first five;
// the kernel statics and the named regions come from the image's own link
// map. Weak, so that a link map without one leaves its field 0.
extern "C" {
extern const char __executable_start[] __attribute__((weak));
extern const char __etext[] __attribute__((weak));
extern const char _edata[] __attribute__((weak));
extern const char __bss_start[] __attribute__((weak));
extern const char _end[] __attribute__((weak));
extern const char __kernel_statics_start[] __attribute__((weak));
extern const char __kernel_statics_end[] __attribute__((weak));
extern const char __kernel_mr_start[] __attribute__((weak));
extern const char __kernel_mr_end[] __attribute__((weak));
}

namespace {

constexpr Value kGlobalTableVersion = 5;
constexpr Value kBoardLocation = 1;

} // namespace

extern "C" {

GlobalTable TheGlobalTable = {
    kGlobalTableVersion,
    __executable_start,     // image start
    __etext,                // end of the code
    _edata,                 // end of the initialised data
    __bss_start,            // start of the zeroed data
    _end,                   // image end
    __kernel_statics_start, // the kernel side's static storage
    __kernel_statics_end,
    __kernel_mr_start, // the named memory regions
    __kernel_mr_end,
    {0, 0, 0, 0},
};

Value hardcode_board_location = kBoardLocation;

// The built-in network settings; the board initialisation overwrites those of
// the first entry that the EEPROM parameter store holds.
NetDev NetDevs[kNetDevCount] = {
    {
        {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
        {0, 0},
        0x0A000001, // 10.0.0.1
        0,
        0xFFFFFF00, // 255.255.255.0
        0,
        0,
        "tk8495",
        {},
    },
};

__attribute__((weak)) void ForceInBootTable(void)
{
    SetupBootTables();
}

} // extern "C"
