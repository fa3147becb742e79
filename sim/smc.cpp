/*
 * Splits a register offset into a chip select and one of four registers, and keeps each kind of
 * register in an array indexed by chip select.
 */
#include "sim/smc.h"

namespace sim {

using namespace at91;

Smc::Smc(std::string name) : Model(std::move(name))
{
    reset();
}

void Smc::reset()
{
    for (unsigned cs = 0; cs < SMC_CHIP_SELECTS; ++cs) {
        setup_[cs] = SMC_SETUP_RESET;
        pulse_[cs] = SMC_PULSE_RESET;
        cycle_[cs] = SMC_CYCLE_RESET;
        mode_[cs] = SMC_MODE_RESET;
    }
}

uint32_t Smc::read(uint32_t offset, unsigned size)
{
    // SMC_SETUP(SMC_CHIP_SELECTS) is the first offset past the last chip select, so this check
    // also keeps cs within the arrays; it counts on bad_access() not returning.
    if (size != 4 || offset >= SMC_SETUP(SMC_CHIP_SELECTS)) {
        bad_access(offset, false);
    }
    // SMC_SETUP(1) is the spacing of the chip selects: at 16 bytes each, offset 0x28 is chip
    // select 2 with remainder 8, its cycle register.
    const unsigned cs = offset / SMC_SETUP(1);
    switch (offset % SMC_SETUP(1)) {
    case SMC_SETUP(0):
        return setup_[cs];
    case SMC_PULSE(0):
        return pulse_[cs];
    case SMC_CYCLE(0):
        return cycle_[cs];
    default: // SMC_MODE
        return mode_[cs];
    }
}

void Smc::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4 || offset >= SMC_SETUP(SMC_CHIP_SELECTS)) {
        bad_access(offset, true);
    }
    const unsigned cs = offset / SMC_SETUP(1);
    switch (offset % SMC_SETUP(1)) {
    case SMC_SETUP(0):
        setup_[cs] = value & SMC_SETUP_MASK;
        break;
    case SMC_PULSE(0):
        pulse_[cs] = value & SMC_PULSE_MASK;
        break;
    case SMC_CYCLE(0):
        cycle_[cs] = value & SMC_CYCLE_MASK;
        break;
    default: // SMC_MODE
        mode_[cs] = value & SMC_MODE_MASK;
        break;
    }
}

} // namespace sim
