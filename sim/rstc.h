// Reset Controller of the AT91SAM9263, as its datasheet describes it: RSTC_CR
// commands (processor, peripheral and external reset) and RSTC_MR writes take
// effect only with the key 0xA5 in bits 31-24, other writes are ignored;
// RSTC_SR reports the last reset type (general reset at power-on) and the NRST
// level; the user-reset interrupt on the system controller's line. What a reset
// does to the board is the Board's on_reset_request hook; the controller
// records every request, also the watchdog's.
#pragma once

#include <cstdint>
#include <vector>

#include "chip/at91sam9263_rstc.h"
#include "sim/model.h"
#include "sim/time.h"

namespace sim {

struct ResetRequest {
    enum class Source { Software, Watchdog };
    Source source;
    bool processor;
    bool peripherals;
    bool external; // NRST asserted
    Picoseconds time;
};

class Rstc : public Model {
  public:
    Rstc();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    const std::vector<ResetRequest>& requests() const { return requests_; }

    // A watchdog fault with WDRSTEN: a processor reset only (WDRPROC), or the
    // processor, the peripherals and NRST.
    void watchdog_reset(bool processor_only);

  private:
    void request(const ResetRequest& r);
    void update();

    uint32_t mr_;
    uint32_t sr_;
    std::vector<ResetRequest> requests_;
};

} // namespace sim
