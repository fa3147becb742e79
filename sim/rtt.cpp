#include "sim/rtt.h"

#include "chip/at91sam9263_pmc.h"
#include "sim/board.h"
#include "sim/ticks.h"

namespace sim {

using namespace at91;

Rtt::Rtt(std::string name, SyscSource line) : Model(std::move(name)), line_(line)
{
    reset();
}

void Rtt::reset()
{
    mr_ = RTT_MR_RESET;
    ar_ = RTT_AR_RESET;
    vr_ = 0;
    sr_ = 0;
    epoch_ = 0;
    counted_ = 0;
    loaded_prescaler_ = prescaler();
    event_ = 0; // the event queue is reset with the board
}

uint32_t Rtt::prescaler() const
{
    const uint32_t rtpres = mr_ & RTT_RTPRES_MASK;
    return rtpres == 0 ? 0x10000 : rtpres;
}

// Folds the increments since the last look into VR, RTTINC and ALMS.
void Rtt::sync()
{
    const uint64_t total = ticks_in(board().events.now() - epoch_, kSlowClockHz, loaded_prescaler_);
    const uint64_t n = total - counted_;
    counted_ = total;
    if (n == 0) {
        return;
    }
    sr_ |= RTT_RTTINC;
    // The alarm value + 1 passed on the way from VR to VR + n (modulo 2^32)?
    const uint32_t to_alarm = ar_ + 1 - vr_; // increments until VR = AR + 1 (0 means 2^32)
    if (to_alarm == 0 ? n >= (1ull << 32) : n >= to_alarm) {
        sr_ |= RTT_ALMS;
    }
    vr_ += static_cast<uint32_t>(n);
}

void Rtt::update()
{
    const bool alarm = (sr_ & RTT_ALMS) != 0 && (mr_ & RTT_ALMIEN) != 0;
    const bool increment = (sr_ & RTT_RTTINC) != 0 && (mr_ & RTT_RTTINCIEN) != 0;
    board().set_sysc_source(line_, alarm || increment);
}

void Rtt::schedule()
{
    EventQueue& q = board().events;
    if (event_ != 0) {
        q.cancel(event_);
        event_ = 0;
    }
    uint64_t wait = ~0ull; // increments until an enabled status bit is set
    if ((mr_ & RTT_RTTINCIEN) != 0 && (sr_ & RTT_RTTINC) == 0) {
        wait = 1;
    }
    if ((mr_ & RTT_ALMIEN) != 0 && (sr_ & RTT_ALMS) == 0) {
        const uint32_t to_alarm = ar_ + 1 - vr_;
        const uint64_t n = to_alarm == 0 ? (1ull << 32) : to_alarm;
        wait = n < wait ? n : wait;
    }
    if (wait == ~0ull) {
        return;
    }
    const Picoseconds dt = time_of_ticks(counted_ + wait, kSlowClockHz, loaded_prescaler_);
    if (dt >= kForever - epoch_) {
        return; // beyond the end of virtual time (an alarm centuries away)
    }
    event_ = q.at(epoch_ + dt, [this] {
        event_ = 0;
        sync();
        update();
        schedule();
    });
}

uint32_t Rtt::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    sync();
    switch (offset) {
    case RTT_MR:
        return mr_;
    case RTT_AR:
        return ar_;
    case RTT_VR:
        return vr_;
    case RTT_SR: {
        // Read to clear: ALMS and RTTINC.
        const uint32_t value = sr_;
        sr_ = 0;
        update();
        schedule();
        return value;
    }
    default:
        bad_access(offset, false);
    }
}

void Rtt::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    sync();
    switch (offset) {
    case RTT_MR:
        mr_ = value & (RTT_RTPRES_MASK | RTT_ALMIEN | RTT_RTTINCIEN);
        if ((value & RTT_RTTRST) != 0 || prescaler() != loaded_prescaler_) {
            // A restart clears the counter; the divider restarts with the prescaler.
            if ((value & RTT_RTTRST) != 0) {
                vr_ = 0;
            }
            epoch_ = board().events.now();
            counted_ = 0;
            loaded_prescaler_ = prescaler();
        }
        break;
    case RTT_AR:
        ar_ = value;
        break;
    default:
        bad_access(offset, true);
    }
    update();
    schedule();
}

} // namespace sim
