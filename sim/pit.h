// Periodic Interval Timer of the AT91SAM9263, as its datasheet describes it:
// the 20-bit CPIV counts MCK/16 while PITEN is set; when it has reached PIV it
// restarts at 0, PICNT (12 bits) counts the period and PITS is set, which
// raises the system controller's interrupt when PITIEN is set. PIT_PIVR
// returns both counters and clears PITS and PICNT; PIT_PIIR returns them and
// clears nothing. Clearing PITEN stops the counter only when it next restarts
// at 0. The counters are derived from virtual time when read; an event is
// scheduled only for a period end that can raise the interrupt.
#pragma once

#include <cstdint>

#include "chip/at91sam9263_pit.h"
#include "sim/model.h"
#include "sim/time.h"

namespace sim {

class Pit : public Model {
  public:
    Pit();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    // The master clock changed (Pmc listener).
    void master_clock_changed(uint32_t hz);

  private:
    uint32_t period() const { return (mr_ & at91::PIT_PIV_MASK) + 1; }
    bool pits() const { return periods_ != periods_read_; }
    uint32_t value_word() const;
    void restart_epoch();
    void sync();
    void advance(uint64_t ticks);
    void schedule();
    void update();

    uint32_t mr_;
    uint32_t cpiv_;
    uint64_t periods_;      // periods counted since power-on
    uint64_t periods_read_; // periods_ at the last PIT_PIVR read
    bool counting_;
    bool stopping_; // PITEN cleared: counts on to the end of the period
    // Counting since the epoch at the rate of the master clock then.
    Picoseconds epoch_;
    uint64_t counted_;
    uint32_t mck_;
    EventId event_;
};

} // namespace sim
