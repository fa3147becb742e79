// The board's data that the kernel and its network code find by symbol name:
// the layout table read at start-up, the board location word, the network
// configuration NetDevs, which the board initialisation fills from the EEPROM
// parameter store (declared with its record in kernel/net.h), and the weak
// hook that pulls in the boot tables.
#pragma once

#include "kernel/net.h"
#include "kernel/types.h"

// The image's layout (56 bytes): the version word 5, then addresses that the
// link fills in. A link map that does not define a symbol leaves 0.
struct GlobalTable {
    Value version;
    const void* imageStart;
    const void* textEnd;
    const void* dataEnd;
    const void* bssStart;
    const void* imageEnd;
    const void* kernelStaticsStart;
    const void* kernelStaticsEnd;
    const void* namedRegionsStart;
    const void* namedRegionsEnd;
    Value spare[4];
};
static_assert(sizeof(GlobalTable) == 56, "the layout table is 56 bytes");

extern "C" {
extern GlobalTable TheGlobalTable;
extern Value hardcode_board_location;

// Calls the kernel's SetupBootTables; nothing calls it.
void ForceInBootTable(void);
}
