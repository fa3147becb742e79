/*
 * Keeps the two ends of each fitted wire in agreement. Whenever a PIO controller resolves its
 * lines, settle() works out what each end contributes and drives that onto the opposite end. Both
 * links use the same controller, so one change settles both.
 */
#include "sim/boot_links.h"

namespace sim {

namespace {
constexpr unsigned kPb12 = 12;
constexpr unsigned kPb13 = 13;
constexpr unsigned kPb14 = 14;
constexpr unsigned kPb18 = 18;
} // namespace

Wire::Wire(Pio& a, unsigned line_a, Pio& b, unsigned line_b) : a_(a), line_a_(line_a), b_(b), line_b_(line_b)
{
    a_.on_resolve([this] { settle(); });
    if (&b_ != &a_) {
        b_.on_resolve([this] { settle(); });
    }
}

Drive Wire::end_drive(const Pio& pio, unsigned line)
{
    const Drive d = pio.chip_drive(line);
    if (d == Drive::Float && pio.pulled_up(line)) {
        return Drive::High;
    }
    return d;
}

void Wire::fit(bool fitted)
{
    fitted_ = fitted;
    settle();
}

void Wire::settle()
{
    // Driving an end re-resolves its controller, which asks the wire again:
    // the answer does not depend on what the wire drives, so once is enough.
    if (settling_) {
        return;
    }
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(settling_);

    // Crosswise, from the chip's own settings and not the resulting pin level, or a level could
    // hold itself up. If PB13 drives low and PB12 has only its pull-up, PB12 receives Low and PB13
    // receives High.
    const Drive to_a = fitted_ ? end_drive(b_, line_b_) : Drive::Float;
    const Drive to_b = fitted_ ? end_drive(a_, line_a_) : Drive::Float;
    if (to_a != to_a_) {
        to_a_ = to_a;
        a_.drive_external(line_a_, to_a);
    }
    if (to_b != to_b_) {
        to_b_ = to_b;
        b_.drive_external(line_b_, to_b);
    }
}

void Wire::reset()
{
    // Without this, settle() would see no change and leave the released ends undriven.
    to_a_ = Drive::Float;
    to_b_ = Drive::Float;
    settle();
}

BootLinks::BootLinks(Pio& piob) : pb13_pb12(piob, kPb13, piob, kPb12), pb18_pb14(piob, kPb18, piob, kPb14) {}

void BootLinks::reset()
{
    pb13_pb12.reset();
    pb18_pb14.reset();
}

} // namespace sim
