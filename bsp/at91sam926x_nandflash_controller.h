// The NAND board interface "K9Fx NAND Flash Chip": the part on
// EBI0 chip select 3 (data latch 0x40000000, address latch 0x40200000 with
// A21/ALE, command latch 0x40400000 with A22/CLE, single byte accesses), its
// ready/busy line on PA22 and its chip enable on PD15, guarded by one local
// mutex. Every operation but init ignores its NandInterface argument: every
// record bound to this interface drives the same part.
#pragma once

#include "kernel/nand.h"
#include "kernel/types.h"

namespace at91sam926x_nand {
constexpr uint32_t kDataLatch = 0x40000000;
constexpr uint32_t kAddressLatch = 0x40200000; // A21: ALE
constexpr uint32_t kCommandLatch = 0x40400000; // A22: CLE
constexpr uint32_t kReadyLine = 22;            // PIOA, input: high ready, low busy
constexpr uint32_t kReadyMask = 1u << kReadyLine;
constexpr uint32_t kChipEnableLine = 15; // PIOD, output: low selects the part
constexpr uint32_t kChipEnableMask = 1u << kChipEnableLine;
// The ready wait after a command reads PA22 at most kReadyPolls times, with a
// delay of kReadyPollDelay processor cycles between two reads: at least 14 ms
// (100 ns + one PIO read per poll), some five times the part's longest busy
// time, an erase of at most 3 ms. A part whose ready line never rises ends
// the wait there: the command answers 1 and the console shows one line
// naming the command.
constexpr uint32_t kReadyPolls = 100000;
constexpr uint32_t kReadyPollDelay = 20;
} // namespace at91sam926x_nand

extern "C" {
// The board-interface record, entered in __ghstable_nand_physical.
extern const NandBoardInterface __ghsentry_nand_physical_at91sam;
// Its name, "K9Fx NAND Flash Chip".
extern const char at91sam926x_nand_name[];

// count byte reads of the data latch into buffer, in order; 0.
Value at91sam926x_nand_read_bytes(NandInterface* iface, uint8_t* buffer, Value count);
// count byte writes of buffer, in order, to the data latch; 0.
Value at91sam926x_nand_write_bytes(NandInterface* iface, const uint8_t* buffer, Value count);
// One byte write to the command latch, then waits until busy answers 0: 0;
// 1 when the ready line stayed low for the whole bound (kReadyPolls).
Value at91sam926x_nand_command(NandInterface* iface, Value command);
// count byte writes, in order, to the address latch; no wait; 0.
Value at91sam926x_nand_address(NandInterface* iface, const uint8_t* bytes, Value count);
// 1 while PA22 is low, 0 while it is high (PIOA PIO_PDSR).
Value at91sam926x_nand_busy(NandInterface* iface);
// on non-zero: locks the mutex, then PD15 low; 0: PD15 high, then unlocks the mutex.
void at91sam926x_nand_chip_enable(NandInterface* iface, Value on);
// Once: PA22 a PIO input, PD15 a PIO output driven high, the mutex created.
// Does nothing when the mutex exists already.
void at91sam926x_nand_init(const NandBoardInterface* board);
}
