#include "sim/pio.h"

#include "chip/at91sam9263.h"
#include "sim/board.h"

namespace sim {

using namespace at91;

namespace {
const char* const kNames[PIO_CONTROLLERS] = {"PIOA", "PIOB", "PIOC", "PIOD", "PIOE"};
}

Pio::Pio(unsigned index) : Model(kNames[index]), index_(index)
{
    reset();
}

unsigned Pio::peripheral_id() const
{
    switch (index_) {
    case 0:
        return kIdPioa;
    case 1:
        return kIdPiob;
    default:
        return kIdPiocde;
    }
}

void Pio::reset()
{
    psr_ = 0xFFFFFFFF; // every line a PIO input
    osr_ = 0;
    ifsr_ = 0;
    odsr_ = 0;
    imr_ = 0;
    isr_ = 0;
    mdsr_ = 0;
    pusr_ = 0; // every pull-up enabled
    absr_ = 0;
    owsr_ = 0;
    external_low_ = 0;
    external_high_ = 0;
    // Board resistors, peripheral outputs and the listeners stay. The pins settle to their reset levels without raising
    // change flags; the parts on the lines still hear of the changes.
    const uint32_t now = resolve_levels();
    const uint32_t changed = now ^ levels_;
    levels_ = now;
    notify(changed);
}

namespace {

// A line's drive from its bits in a low and a high mask.
Drive drive_of(uint32_t low, uint32_t high, uint32_t bit)
{
    return (low & bit) != 0 ? Drive::Low : ((high & bit) != 0 ? Drive::High : Drive::Float);
}

void set_drive(uint32_t& low, uint32_t& high, unsigned line, Drive d)
{
    const uint32_t bit = 1u << line;
    low = d == Drive::Low ? (low | bit) : (low & ~bit);
    high = d == Drive::High ? (high | bit) : (high & ~bit);
}

} // namespace

Pio::Drive Pio::chip_drive(unsigned line) const
{
    const uint32_t bit = 1u << line;
    Drive d;
    if ((psr_ & bit) != 0) {
        d = (osr_ & bit) == 0 ? Drive::Float : ((odsr_ & bit) != 0 ? Drive::High : Drive::Low);
    } else {
        d = drive_of(peripheral_low_, peripheral_high_, bit);
    }
    if ((mdsr_ & bit) != 0 && d == Drive::High) {
        d = Drive::Float; // open drain: only the low level is driven
    }
    return d;
}

// All lines at once: a low driver (the controller's or the external one) wins,
// then a high one; a line nothing drives is high where a pull-up holds it and
// floats to 0 elsewhere.
uint32_t Pio::resolve_levels() const
{
    const uint32_t pio_out = psr_ & osr_;
    const uint32_t chip_low = (pio_out & ~odsr_) | (~psr_ & peripheral_low_);
    const uint32_t chip_high = ((pio_out & odsr_) | (~psr_ & peripheral_high_)) & ~mdsr_;
    const uint32_t low = chip_low | external_low_;
    const uint32_t pulled_up = ~pusr_ | board_pullups_;
    return ~low & (chip_high | external_high_ | pulled_up);
}

void Pio::resolve()
{
    for (const std::function<void()>& r : resolvers_) {
        r();
    }
    const uint32_t now = resolve_levels();
    const uint32_t changed = now ^ levels_;
    if (changed == 0) {
        return;
    }
    levels_ = now;
    // Input change detection works whatever controls the line.
    isr_ |= changed;
    update();
    notify(changed);
}

void Pio::notify(uint32_t changed)
{
    for (uint32_t lines = changed; lines != 0; lines &= lines - 1) {
        const unsigned line = static_cast<unsigned>(__builtin_ctz(lines));
        if (!listeners_[line].empty()) {
            notifications_.emplace_back(line, level(line));
        }
    }
    // A listener may drive lines itself: its changes are heard after the ones
    // already queued, so every listener sees the levels in the order they came.
    if (notifying_) {
        return;
    }
    notifying_ = true;
    try {
        while (!notifications_.empty()) {
            const std::pair<unsigned, bool> n = notifications_.front();
            notifications_.pop_front();
            for (const Listener& cb : listeners_[n.first]) {
                cb(n.second);
            }
        }
    } catch (...) {
        // A listener halted the system: the queue goes with it.
        notifications_.clear();
        notifying_ = false;
        throw;
    }
    notifying_ = false;
}

// The interrupt source of this controller is the OR of the controllers that share it.
void Pio::update()
{
    Board& b = board();
    bool level = false;
    for (unsigned n = 0; n < PIO_CONTROLLERS; ++n) {
        const Pio& pio = b.pio(n);
        if (pio.peripheral_id() == peripheral_id()) {
            level = level || pio.interrupt();
        }
    }
    b.set_irq_source(peripheral_id(), level);
}

void Pio::drive_external(unsigned line, Drive d)
{
    if (line >= PIO_LINES) {
        return;
    }
    set_drive(external_low_, external_high_, line, d);
    resolve();
}

void Pio::set_board_pullup(unsigned line, bool present)
{
    if (line >= PIO_LINES) {
        return;
    }
    board_pullups_ = present ? (board_pullups_ | (1u << line)) : (board_pullups_ & ~(1u << line));
    resolve();
}

void Pio::set_peripheral_drive(unsigned line, Drive d)
{
    if (line >= PIO_LINES) {
        return;
    }
    set_drive(peripheral_low_, peripheral_high_, line, d);
    resolve();
}

void Pio::on_change(unsigned line, Listener cb)
{
    if (line < PIO_LINES) {
        listeners_[line].push_back(std::move(cb));
    }
}

uint32_t Pio::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    switch (offset) {
    case PIO_PSR:
        return psr_;
    case PIO_OSR:
        return osr_;
    case PIO_IFSR:
        return ifsr_;
    case PIO_ODSR:
        return odsr_;
    case PIO_PDSR:
        return levels_;
    case PIO_IMR:
        return imr_;
    case PIO_ISR: {
        // Read to clear: every change flag of the controller.
        const uint32_t value = isr_;
        isr_ = 0;
        update();
        return value;
    }
    case PIO_MDSR:
        return mdsr_;
    case PIO_PUSR:
        return pusr_;
    case PIO_ABSR:
        return absr_;
    case PIO_OWSR:
        return owsr_;
    default:
        bad_access(offset, false);
    }
}

void Pio::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    switch (offset) {
    case PIO_PER:
        psr_ |= value;
        break;
    case PIO_PDR:
        psr_ &= ~value;
        break;
    case PIO_OER:
        osr_ |= value;
        break;
    case PIO_ODR:
        osr_ &= ~value;
        break;
    case PIO_IFER:
        ifsr_ |= value;
        break;
    case PIO_IFDR:
        ifsr_ &= ~value;
        break;
    case PIO_SODR:
        odsr_ |= value;
        break;
    case PIO_CODR:
        odsr_ &= ~value;
        break;
    case PIO_ODSR:
        odsr_ = (odsr_ & ~owsr_) | (value & owsr_);
        break;
    case PIO_IER:
        imr_ |= value;
        update();
        return;
    case PIO_IDR:
        imr_ &= ~value;
        update();
        return;
    case PIO_MDER:
        mdsr_ |= value;
        break;
    case PIO_MDDR:
        mdsr_ &= ~value;
        break;
    case PIO_PUDR:
        pusr_ |= value;
        break;
    case PIO_PUER:
        pusr_ &= ~value;
        break;
    case PIO_ASR:
        absr_ &= ~value;
        break;
    case PIO_BSR:
        absr_ |= value;
        break;
    case PIO_OWER:
        owsr_ |= value;
        break;
    case PIO_OWDR:
        owsr_ &= ~value;
        break;
    default:
        bad_access(offset, true);
    }
    resolve();
}

} // namespace sim
