// Real-Time Timer of the AT91SAM9263 (RTT0 and RTT1), as its datasheet
// describes it: a 32-bit counter of slow-clock periods divided by RTPRES (0
// means 65536; 32768 gives 1 Hz), restarted at 0 by RTTRST, which also reloads
// the prescaler; RTTINC on every increment and ALMS when the counter reaches
// the alarm value + 1, both cleared by reading RTT_SR and raising the system
// controller's interrupt where RTTINCIEN and ALMIEN enable them. The counter is
// derived from virtual time when read; an event is scheduled only for a status
// bit that an enabled interrupt waits for.
#pragma once

#include <cstdint>
#include <string>

#include "chip/at91sam9263_rtt.h"
#include "sim/model.h"
#include "sim/sysc.h"
#include "sim/time.h"

namespace sim {

class Rtt : public Model {
  public:
    Rtt(std::string name, SyscSource line);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

  private:
    uint32_t prescaler() const;
    void sync();
    void schedule();
    void update();

    SyscSource line_;
    uint32_t mr_;
    uint32_t ar_;
    uint32_t vr_;
    uint32_t sr_;
    // Counting since the epoch with the prescaler loaded then.
    Picoseconds epoch_;
    uint64_t counted_;
    uint32_t loaded_prescaler_;
    EventId event_;
};

} // namespace sim
