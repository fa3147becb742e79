// What the reset and shutdown controllers do to the main controller board. A
// reset of the processor (a software command or the watchdog) restarts the
// board, and a shutdown (SHDN asserted) turns its supply off. Both controllers
// run on the slow clock: the effect comes one slow-clock period after the
// command, and the processor runs on until then. Either effect ends the
// running system: it halts with a reason that starts "reset:" or "shutdown:",
// and whoever runs the board (a test, the runner) decides what comes next,
// usually a new power-on. An external reset alone (NRST asserted) and a
// peripheral reset without the processor leave the processor running. The
// first command wins while one is on its way.
#pragma once

#include <string>

#include "sim/rstc.h"
#include "sim/time.h"

namespace sim {

class PowerControl {
public:
    enum class Effect { None, Reset, Shutdown };

    void reset_requested(const ResetRequest& request);
    void shutdown_requested();

    // The effect that ended the system (None while it runs), with its halt
    // reason and the time it came.
    Effect effect() const { return effect_; }
    const std::string& reason() const { return reason_; }
    Picoseconds time() const { return time_; }

    // At power-on: nothing on its way, nothing happened.
    void reset();

private:
    void schedule(Effect effect, const std::string& reason);

    Effect pending_ = Effect::None;
    Effect effect_ = Effect::None;
    std::string reason_;
    Picoseconds time_ = 0;
};

} // namespace sim
