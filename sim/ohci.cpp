/*
 * Stores the controller's registers in an array indexed by offset / 4 and accepts aligned word
 * accesses only. A write changes nothing beyond its own array slot.
 */
#include "sim/ohci.h"

namespace sim {

using namespace at91;

Ohci::Ohci() : Model("UHP")
{
    reset();
}

void Ohci::reset()
{
    for (uint32_t& r : registers_) {
        r = 0;
    }
    registers_[HcRevision / 4] = OHCI_REVISION_10;
}

uint32_t Ohci::read(uint32_t offset, unsigned size)
{
    if (size != 4 || offset >= UHP_REGISTERS_END || (offset & 3u) != 0) {
        bad_access(offset, false);
    }
    return registers_[offset / 4];
}

void Ohci::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4 || offset >= UHP_REGISTERS_END || (offset & 3u) != 0) {
        bad_access(offset, true);
    }
    // A write to the revision register is dropped without an error.
    if (offset != HcRevision) {
        registers_[offset / 4] = value;
    }
}

} // namespace sim
