// The translation-table areas that the link map reserves for the board, and
// the kernel's table of 32 MB slots of virtual space.
#pragma once

#include "kernel/types.h"

constexpr Value kPageTableEntries = 4096;    // first level: one word per megabyte
constexpr Value kVectorRemapEntries = 256;   // coarse table of the top megabyte
constexpr Value kDomainSlots = 128;          // one word per 32 MB slot
constexpr Value kDomainReserved = 0xFFFFFFFF; // slot reserved for the kernel

extern "C" {
extern uint32_t PageTable[kPageTableEntries];       // section ".pagetable", 16 KB aligned
extern uint32_t PtVectorRemap[kVectorRemapEntries]; // section ".ptvectorremap", 1 KB aligned
extern Value Domains[kDomainSlots];
}
