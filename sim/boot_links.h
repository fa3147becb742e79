// The two boot-strap links of the main controller board: fittable wires
// between PB13 and PB12 and between PB18 and PB14. A fitted wire joins its two
// pins into one net, so that whatever holds one end appears on the other: the
// controller's driver of that end (PIO output or peripheral), or else its
// pull-up, which keeps the net high while nothing drives it. A low driver wins
// over a high one, as on any pin. The wire is the external driver of both its
// pins while it is fitted and releases them when it is taken off. Links are
// part of the board: they stay fitted through power-on.
#pragma once

#include "sim/pio.h"

namespace sim {

class Wire {
public:
    Wire(Pio& a, unsigned line_a, Pio& b, unsigned line_b);

    void fit(bool fitted);
    bool fitted() const { return fitted_; }

    // Derives what the wire drives on each end from the other end's settings.
    void settle();
    // At power-on the controllers have let go of every external drive: the
    // wire takes its ends up again.
    void reset();

private:
    // What one end puts on the net, apart from the wire itself.
    static Drive end_drive(const Pio& pio, unsigned line);

    Pio& a_;
    unsigned line_a_;
    Pio& b_;
    unsigned line_b_;
    bool fitted_ = false;
    bool settling_ = false;
    Drive to_a_ = Drive::Float;
    Drive to_b_ = Drive::Float;
};

struct BootLinks {
    explicit BootLinks(Pio& piob);
    // At power-on: the pins at their reset settings, the fittings as they are.
    void reset();

    Wire pb13_pb12; // boot-strap value bit 0
    Wire pb18_pb14; // boot-strap value bit 1
};

} // namespace sim
