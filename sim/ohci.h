// The USB host port's OHCI controller (UHP, peripheral 29, window at
// 0x00A00000) as plain registers: the operational registers of an OHCI 1.0
// controller with two root hub ports hold what is written; HcRevision reads
// 0x10. Nothing is scheduled and no interrupt is raised: the board's USB host
// stack is not part of the simulation. Any other offset of the window is a
// bus error.
#pragma once

#include <cstdint>

#include "chip/at91sam9263_uhp.h"
#include "sim/model.h"

namespace sim {

class Ohci : public Model {
public:
    Ohci();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

private:
    uint32_t registers_[at91::UHP_REGISTERS_END / 4];
};

} // namespace sim
