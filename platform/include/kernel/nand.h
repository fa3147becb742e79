// The flash file system's NAND layer: the board-interface and
// chip-driver records found in two link-time tables, the caller's NAND
// interface record that the layer fills at a binding, and the layer's calls.
// Every record is a list of 32-bit words (function addresses, a name, counts).
#pragma once

#include "kernel/types.h"

struct NandInterface;

// A NAND board interface: moves bytes through the part's latches, reads its
// ready line and selects it. Nine words, in this order.
struct NandBoardInterface {
    // count byte reads of the data latch into buffer; 0.
    Value (*readBytes)(NandInterface* iface, uint8_t* buffer, Value count);
    // count byte writes of buffer to the data latch; 0.
    Value (*writeBytes)(NandInterface* iface, const uint8_t* buffer, Value count);
    // One command cycle, then waits until the part is ready: 0; 1 when it
    // was still busy at the wait's bound.
    Value (*command)(NandInterface* iface, Value command);
    // count address cycles; 0.
    Value (*address)(NandInterface* iface, const uint8_t* bytes, Value count);
    // Non-zero while the part is busy.
    Value (*busy)(NandInterface* iface);
    // on non-zero: takes the part (locks it) and selects it; 0: deselects and releases it.
    void (*chipEnable)(NandInterface* iface, Value on);
    // Once, when the flash file system starts; gets the record itself.
    void (*init)(const NandBoardInterface* board);
    const char* name;
    Value spare; // 0
};

// A NAND chip driver. Fourteen words, in this order.
struct NandChipDriver {
    Value (*readPage)(NandInterface* iface, Value block, Value page, Value column, Value length, uint8_t* buffer,
                      Value begin, Value end);
    Value (*programPage)(NandInterface* iface, Value block, Value page, Value column, Value length,
                         const uint8_t* buffer, Value begin, Value end);
    Value (*eraseBlock)(NandInterface* iface, Value block);
    Value (*blockIsBad)(NandInterface* iface, Value block);
    Value (*pagesPerBlock)(NandInterface* iface);
    Value (*pageSize)(NandInterface* iface);
    Value (*spareSize)(NandInterface* iface);
    Value (*maxBadBlocks)(NandInterface* iface);
    // Non-zero accepts the part with these ID bytes.
    Value (*probe)(const NandChipDriver* driver, Value makerId, Value deviceId);
    // 0: ready.
    Value (*init)(NandInterface* iface);
    Value geometry[4]; // filled in the caller's copy by init
};

// The caller's NAND interface record, filled by the layer at a binding.
struct NandInterface {
    NandChipDriver chip;      // copy of the accepted chip driver
    NandBoardInterface board; // copy of the board interface
    Value blockCount;
    uint8_t makerId;
    uint8_t deviceId;
};

static_assert(sizeof(NandBoardInterface) == 9 * 4, "a board interface is nine words");
static_assert(sizeof(NandChipDriver) == 14 * 4, "a chip driver is fourteen words");

extern "C" {
// Null-terminated tables: the board's interface; the board's chip driver
// first, the layer's own drivers after it.
extern const NandBoardInterface* const __ghstable_nand_physical[];
extern const NandChipDriver* const __ghstable_nand_chip[];

// Calls every board interface's init in table order (once, when the flash file system starts).
void nand_initialize_board_interfaces(void);
// Binds iface to the board interface of that name and the first chip driver
// that accepts the part's ID and is ready after its init: 0 bound, 1 failed.
Value nand_initialize_by_name(NandInterface* iface, const char* name);
}
