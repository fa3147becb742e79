/*
 * Keeps the wake-up mode and status as plain registers and passes each keyed shutdown command to
 * the board at once, within the register write.
 */
#include "sim/shdwc.h"

#include "sim/board.h"

namespace sim {

using namespace at91;

Shdwc::Shdwc() : Model("SHDWC")
{
    reset();
}

void Shdwc::reset()
{
    mr_ = SHDW_MR_RESET;
    sr_ = 0;
    // The count starts over too, so it covers only the time since the last reset.
    requests_ = 0;
}

uint32_t Shdwc::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    switch (offset) {
    case SHDW_MR:
        return mr_;
    case SHDW_SR: {
        // Read to clear: the wake-up causes.
        const uint32_t value = sr_;
        sr_ = 0;
        return value;
    }
    default:
        bad_access(offset, false);
    }
}

void Shdwc::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    switch (offset) {
    case SHDW_CR:
        if ((value & SHDW_KEY_MASK) == SHDW_KEY && (value & SHDW_SHDW) != 0) {
            // Counting comes first, so the hook already sees this request in shutdown_requests(),
            // and a board with no hook set still has it counted.
            ++requests_;
            Board& b = board();
            if (b.on_shutdown_request) {
                b.on_shutdown_request();
            }
        }
        break;
    case SHDW_MR:
        mr_ = value & SHDW_MR_MASK;
        break;
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
