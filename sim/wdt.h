// Watchdog Timer of the AT91SAM9263, reduced to its registers: WDT_MR can be
// written once after a reset (later writes are ignored; reset value: running,
// WDV 0xFFF = 16 s, WDRSTEN); WDT_CR restarts the counter only with the key
// 0xA5 and WDRSTT; WDT_SR is cleared by reading. The down-counter (slow clock /
// 128) is derived from virtual time for a restart outside the WDD window
// (WDERR, and a reset request with WDRSTEN). The underflow itself is not timed:
// an event 16 s after every power-on would hold off the detection of a
// deadlock on the simulated board.
#pragma once

#include <cstdint>

#include "chip/at91sam9263_wdt.h"
#include "sim/model.h"
#include "sim/time.h"

namespace sim {

class Wdt : public Model {
  public:
    Wdt();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    bool enabled() const { return (mr_ & at91::WDT_WDDIS) == 0; }
    bool mode_written() const { return mr_written_; }
    unsigned restarts() const { return restarts_; }
    // The down-counter now (it stops at 0).
    uint32_t counter() const;

  private:
    void fault(uint32_t status);
    void update();

    uint32_t mr_;
    bool mr_written_;
    uint32_t sr_;
    Picoseconds restarted_;
    unsigned restarts_;
};

} // namespace sim
