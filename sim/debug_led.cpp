/*
 * Rechecks the pin's drive whenever the Pio resolves its lines and calls the listener only when
 * the lit state changes.
 */
#include "sim/debug_led.h"

namespace sim {

DebugLed::DebugLed(Pio& pio, unsigned line) : pio_(pio), line_(line)
{
    pio_.on_resolve([this] { update(); });
}

void DebugLed::update()
{
    const bool lit = pio_.chip_drive(line_) == Drive::High;
    if (lit == lit_) {
        return;
    }
    lit_ = lit;
    if (listener_) {
        listener_(lit);
    }
}

void DebugLed::reset()
{
    update();
}

} // namespace sim
