// The ARM926EJ-S memory management unit's table walk (ARMv5 short
// descriptors), as the processor would do it for a privileged access: the
// first-level table at the translation table base (fault, 1 MB section, coarse
// or fine second-level table), coarse tables with 64 KB large and 4 KB small
// pages, fine tables with large, small and 1 KB tiny pages, the domain check
// against the domain access control value (client: check AP; manager: no check)
// and the access permissions with the control register's S and R bits. With the
// MMU off addresses are flat. The table words are read from memory through the
// 32-bit addresses in the translation table base and the descriptors (host
// memory on the simulated board).
#pragma once

#include <cstdint>

namespace sim {

struct Translation {
    bool fault;
    uint32_t physical;
    bool cacheable, bufferable;
    int domain;             // -1 with the MMU off or on a first-level fault
    const char* fault_kind; // null without a fault
};

class Mmu {
  public:
    static constexpr uint32_t kAllClient = 0x55555555;

    void reset() { dacr = kAllClient; }

    // Translates a privileged read or write at the processor's present CP15
    // control and translation table base.
    Translation translate(uint32_t virtual_address, bool write = false) const;

    // Reads a word at a virtual address through the translation and the bus;
    // a fault halts the board as a data abort.
    uint32_t read32(uint32_t virtual_address) const;

    // Domain access control register (CP15 c3).
    uint32_t dacr = kAllClient;
};

} // namespace sim
