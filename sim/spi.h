// Serial Peripheral Interface of the AT91SAM9263, reduced to what the board
// does with SPI1: SPI_CR enables, disables (SPIDIS wins over SPIEN) and resets
// it, SPI_MR holds the mode, SPI_SR shows SPIENS. No transfer is modelled;
// every other register is a bus error.
#pragma once

#include <cstdint>
#include <string>

#include "chip/at91sam9263_spi.h"
#include "sim/model.h"

namespace sim {

class Spi : public Model {
  public:
    explicit Spi(std::string name);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    bool enabled() const { return enabled_; }

  private:
    uint32_t mr_;
    bool enabled_;
};

} // namespace sim
