// Timer/Counter block TC0-TC2 of the AT91SAM9263, as its datasheet describes
// it: per channel a 16-bit counter clocked by MCK/2, /8, /32, /128 or the slow
// clock (the external clocks XC0-XC2 are not connected on this board), the
// clock enable (CLKEN/CLKDIS) and start/stop (triggers start it; RC compare
// stops or disables it in waveform mode with CPCSTOP/CPCDIS), the software and
// synchronous triggers, the RC compare trigger (CPCTRG in capture mode, WAVSEL
// UP_RC in waveform mode), RA/RB/RC compare and overflow status (cleared by
// reading TC_SR) and the interrupt of the three channels on one source. The
// counter is derived from virtual time when read; an event is scheduled only for
// a status bit that an enabled interrupt waits for. TIOA/TIOB and the capture
// inputs are not connected; the up/down waveform modes are not modelled.
#pragma once

#include <cstdint>

#include "chip/at91sam9263_tc.h"
#include "sim/model.h"
#include "sim/time.h"

namespace sim {

class Tc : public Model {
  public:
    Tc();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    void master_clock_changed(uint32_t hz);

    // The counter of channel n now.
    uint32_t counter(unsigned channel);

  private:
    struct Channel {
        uint32_t cmr, ra, rb, rc, imr;
        uint32_t sr; // status bits 0-7
        uint32_t cv;
        bool enabled; // CLKSTA
        bool stopped; // stopped by a compare until the next trigger
        // Counting since the epoch at the clock selected then.
        Picoseconds epoch;
        uint64_t counted;
        uint64_t hz;
        uint32_t divider;
        EventId event;
    };

    static bool running(const Channel& c) { return c.enabled && !c.stopped && c.hz != 0; }
    // Runs the counter for up to ticks periods, stopping early once a status bit
    // of stop_mask is set; answers the periods run.
    static uint64_t advance(Channel& c, uint64_t ticks, uint32_t stop_mask);
    void restart_epoch(Channel& c);
    void sync(Channel& c);
    void trigger(Channel& c);
    void check_mode(unsigned n);
    void schedule(unsigned n);
    void update();

    Channel ch_[at91::TC_CHANNELS];
    uint32_t bmr_;
};

} // namespace sim
