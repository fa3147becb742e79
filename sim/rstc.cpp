/*
 * Serves the reset controller's registers and turns each accepted reset cause into one
 * ResetRequest. Keyed command writes and watchdog_reset() meet in request(), which logs the cause
 * and then calls the board's hook. Status and mode meet in update(), which works out the interrupt
 * line afresh; read() and write() call it after they change either.
 */
#include "sim/rstc.h"

#include "sim/board.h"

namespace sim {

using namespace at91;

namespace {
constexpr uint32_t kCommands = RSTC_PROCRST | RSTC_PERRST | RSTC_EXTRST;
constexpr uint32_t kSrPowerOn = RSTC_RSTTYP_GENERAL | RSTC_NRSTL;
} // namespace

Rstc::Rstc() : Model("RSTC")
{
    reset();
}

void Rstc::reset()
{
    mr_ = 0;
    sr_ = kSrPowerOn;
    requests_.clear();
}

void Rstc::update()
{
    board().set_sysc_source(Board::SyscSource::Rstc, (sr_ & RSTC_URSTS) && (mr_ & RSTC_URSTIEN));
}

void Rstc::request(const ResetRequest& r)
{
    // The request is logged before the hook runs, so the hook finds it in requests(). The hook
    // gets r and not the logged element, so a hook that leads to reset(), which empties the log,
    // still holds a valid request.
    requests_.push_back(r);
    Board& b = board();
    if (b.on_reset_request) {
        b.on_reset_request(r);
    }
}

void Rstc::watchdog_reset(bool processor_only)
{
    request(ResetRequest{ResetRequest::Source::Watchdog, true, !processor_only, !processor_only, board().events.now()});
}

uint32_t Rstc::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    switch (offset) {
    case RSTC_SR: {
        // Read to clear: URSTS.
        const uint32_t value = sr_;
        sr_ &= ~RSTC_URSTS;
        update();
        return value;
    }
    case RSTC_MR:
        return mr_;
    default:
        bad_access(offset, false);
    }
}

void Rstc::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    const bool keyed = (value & RSTC_KEY_MASK) == RSTC_KEY;
    switch (offset) {
    case RSTC_CR:
        // One write makes one request however many command bits it carries: PROCRST with PERRST
        // gives processor and peripherals true, external false.
        if (keyed && (value & kCommands) != 0) {
            request(ResetRequest{ResetRequest::Source::Software, (value & RSTC_PROCRST) != 0,
                                 (value & RSTC_PERRST) != 0, (value & RSTC_EXTRST) != 0, board().events.now()});
        }
        break;
    case RSTC_MR:
        if (keyed) {
            mr_ = value & RSTC_MR_MASK;
            update();
        }
        break;
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
