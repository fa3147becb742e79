// The first debug LED of the main controller board, on PB24: wired from the
// pin to ground through its resistor, it is lit while the controller drives
// PB24 high (a pull-up or an open-drain output gives it no current).
#pragma once

#include <functional>

#include "sim/pio.h"

namespace sim {

class DebugLed {
public:
    using Listener = std::function<void(bool lit)>;

    DebugLed(Pio& pio, unsigned line);

    bool lit() const { return lit_; }
    // Called on every change, lit or dark.
    void on_change(Listener cb) { listener_ = std::move(cb); }
    // At power-on the pin is an input again: dark.
    void reset();

private:
    void update();

    Pio& pio_;
    unsigned line_;
    bool lit_ = false;
    Listener listener_;
};

} // namespace sim
