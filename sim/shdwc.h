// Shutdown Controller of the AT91SAM9263, as its datasheet describes it:
// SHDW_CR with the key 0xA5 in bits 31-24 and SHDW shuts the board down (other
// writes are ignored); SHDW_MR holds the wake-up settings; SHDW_SR reports the
// wake-up causes and is cleared by reading. What a shutdown does to the board
// is the Board's on_shutdown_request hook; the controller counts the requests.
#pragma once

#include <cstdint>

#include "chip/at91sam9263_shdwc.h"
#include "sim/model.h"

namespace sim {

class Shdwc : public Model {
  public:
    Shdwc();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    unsigned shutdown_requests() const { return requests_; }

  private:
    uint32_t mr_;
    uint32_t sr_;
    unsigned requests_;
};

} // namespace sim
