// Bus matrix of the AT91SAM9263 with its chip configuration registers, as the
// datasheet describes them: master and slave configurations, the priority
// registers, the remap control, the TCM configuration and the chip-select
// assignments of the two external bus interfaces (EBI0_CSA, EBI1_CSA). All
// are kept as written; arbitration and remapping shape nothing on the
// simulated bus. Power-on state is what the loader leaves: EBI0 chip select 1
// assigned to the SDRAM controller.
#pragma once

#include <cstdint>

#include "chip/at91sam9263_matrix.h"
#include "sim/model.h"

namespace sim {

class Matrix : public Model {
  public:
    Matrix();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    uint32_t ebi0_csa() const { return ebi0_csa_; }
    uint32_t ebi1_csa() const { return ebi1_csa_; }

  private:
    uint32_t mcfg_[at91::MATRIX_MASTERS];
    uint32_t scfg_[at91::MATRIX_SLAVES];
    uint32_t pras_[at91::MATRIX_SLAVES];
    uint32_t prbs_[at91::MATRIX_SLAVES];
    uint32_t mrcr_;
    uint32_t tcmr_;
    uint32_t ebi0_csa_;
    uint32_t ebi1_csa_;
};

} // namespace sim
