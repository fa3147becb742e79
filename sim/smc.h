// Static Memory Controller of the AT91SAM9263 (SMC0 on external bus interface
// 0, SMC1 on interface 1), as its datasheet describes it: the set-up, pulse,
// cycle and mode registers of chip selects 0-7, kept as written (reserved bits
// read 0). The timings shape no access on the simulated bus.
#pragma once

#include <cstdint>
#include <string>

#include "chip/at91sam9263_smc.h"
#include "sim/model.h"

namespace sim {

class Smc : public Model {
  public:
    explicit Smc(std::string name);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    uint32_t setup(unsigned cs) const { return setup_[cs]; }
    uint32_t pulse(unsigned cs) const { return pulse_[cs]; }
    uint32_t cycle(unsigned cs) const { return cycle_[cs]; }
    uint32_t mode(unsigned cs) const { return mode_[cs]; }

  private:
    uint32_t setup_[at91::SMC_CHIP_SELECTS];
    uint32_t pulse_[at91::SMC_CHIP_SELECTS];
    uint32_t cycle_[at91::SMC_CHIP_SELECTS];
    uint32_t mode_[at91::SMC_CHIP_SELECTS];
};

} // namespace sim
