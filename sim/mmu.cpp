/*
 * Walks the ARM translation tables in software to turn a virtual address into a physical one.
 * translate takes the control register and table base from the board's CPU, reads up to two
 * descriptors, and returns either the address with its C and B bits or a fault text. read32 sends
 * a good address to the bus and a fault to bus_error.
 */
#include "sim/mmu.h"

#include <cstdio>

#include "sim/board.h"
#include "sim/halt.h"

namespace sim {

namespace {

// CP15 control register.
constexpr uint32_t kControlM = 1u << 0;
constexpr uint32_t kControlS = 1u << 8;
constexpr uint32_t kControlR = 1u << 9;

// Descriptor types, bits 1-0.
constexpr uint32_t kTypeMask = 0x3;
constexpr uint32_t kFirstFault = 0, kFirstSection = 2, kFirstFine = 3; // 1: coarse table
constexpr uint32_t kSecondFault = 0, kSecondLarge = 1, kSecondSmall = 2, kSecondTiny = 3;
constexpr uint32_t kB = 1u << 2;
constexpr uint32_t kC = 1u << 3;
constexpr uint32_t kDomainShift = 5;
constexpr uint32_t kDomainMask = 0xFu << 5;
constexpr uint32_t kSectionApShift = 10;

// Domain access values.
constexpr uint32_t kClient = 1, kManager = 3; // 0 no access, 2 reserved: domain faults

// Descriptors come straight from host memory at their own address, not through the bus, so the
// tables must be mapped there in this process.
uint32_t table_word(uint32_t address)
{
    return *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
}

// Privileged access under AP: 1-3 read/write; 0 read-only with S or R, else none.
bool permitted(uint32_t ap, bool write, uint32_t control)
{
    if (ap != 0) {
        return true;
    }
    const bool s = (control & kControlS) != 0;
    const bool r = (control & kControlR) != 0;
    // Exactly one of S and R opens AP 0 to reads; with both set it stays closed.
    return !write && s != r;
}

Translation fault(const char* kind, int domain)
{
    return Translation{true, 0, false, false, domain, kind};
}

} // namespace

Translation Mmu::translate(uint32_t va, bool write) const
{
    const Cpu& cpu = board().cpu;
    const uint32_t control = cpu.control();
    if ((control & kControlM) == 0) {
        return Translation{false, va, false, false, -1, nullptr};
    }
    // A zero base counts as no table; the walk would otherwise read host memory near null.
    if ((cpu.ttb() & 0xFFFFC000) == 0) {
        return fault("translation fault (section)", -1);
    }
    // One word per megabyte: with the base at 0x20004000, address 0xC0123456 has its descriptor at
    // 0x20007004.
    const uint32_t first = table_word((cpu.ttb() & 0xFFFFC000) | ((va >> 20) << 2));
    const uint32_t type = first & kTypeMask;
    if (type == kFirstFault) {
        return fault("translation fault (section)", -1);
    }
    const int domain = static_cast<int>((first & kDomainMask) >> kDomainShift);
    const uint32_t access = (dacr >> (2 * domain)) & 3u;

    if (type == kFirstSection) {
        if (access != kClient && access != kManager) {
            return fault("domain fault (section)", domain);
        }
        if (access == kClient && !permitted((first >> kSectionApShift) & 3u, write, control)) {
            return fault("permission fault (section)", domain);
        }
        return Translation{
            false, (first & 0xFFF00000) | (va & 0x000FFFFF), (first & kC) != 0, (first & kB) != 0, domain, nullptr};
    }

    const bool fine = type == kFirstFine;
    // Fine entries cover 1 KB and coarse ones 4 KB: 0xC0123456 takes entry 0x8D or 0x23.
    const uint32_t second = fine ? table_word((first & 0xFFFFF000) | (((va >> 10) & 0x3FF) << 2))
                                 : table_word((first & 0xFFFFFC00) | (((va >> 12) & 0xFF) << 2));
    // The switch below would take this type as a tiny page, which a coarse table cannot hold.
    if (!fine && (second & kTypeMask) == kSecondTiny) {
        return fault("translation fault (page)", domain);
    }
    uint32_t physical, ap;
    switch (second & kTypeMask) {
    case kSecondFault:
        return fault("translation fault (page)", domain);
    case kSecondLarge:
        physical = (second & 0xFFFF0000) | (va & 0xFFFF);
        ap = (second >> (4 + 2 * ((va >> 14) & 3u))) & 3u;
        break;
    case kSecondSmall:
        physical = (second & 0xFFFFF000) | (va & 0xFFF);
        // Each quarter of the page has its own AP pair: offset 0x456 lies in the second, so bits
        // 7-6 apply.
        ap = (second >> (4 + 2 * ((va >> 10) & 3u))) & 3u;
        break;
    default: // kSecondTiny, fine tables only
        physical = (second & 0xFFFFFC00) | (va & 0x3FF);
        ap = (second >> 4) & 3u;
        break;
    }
    // Checked after the second descriptor, so a missing page gives a translation fault even where
    // the domain allows no access.
    if (access != kClient && access != kManager) {
        return fault("domain fault (page)", domain);
    }
    if (access == kClient && !permitted(ap, write, control)) {
        return fault("permission fault (page)", domain);
    }
    return Translation{false, physical, (second & kC) != 0, (second & kB) != 0, domain, nullptr};
}

uint32_t Mmu::read32(uint32_t va) const
{
    const Translation t = translate(va, false);
    if (t.fault) {
        char text[128];
        std::snprintf(text, sizeof text, "data abort: read of virtual 0x%08X, %s", va, t.fault_kind);
        // This must not return, or the read below would go to physical address 0.
        bus_error(text);
    }
    return board().bus.read32(t.physical);
}

} // namespace sim
