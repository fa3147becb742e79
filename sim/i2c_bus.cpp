#include "sim/i2c_bus.h"

#include <algorithm>

#include "sim/halt.h"
#include "sim/pio.h"

namespace sim {

void I2cBus::attach(Device* device)
{
    for (const Pull& p : pulls_) {
        if (p.device == device) {
            return;
        }
    }
    pulls_.push_back(Pull{device, {false, false}});
}

void I2cBus::detach(Device* device)
{
    pulls_.erase(std::remove_if(pulls_.begin(), pulls_.end(), [device](const Pull& p) { return p.device == device; }),
                 pulls_.end());
    update();
}

void I2cBus::pull(Device* device, I2cLine line, bool low)
{
    for (Pull& p : pulls_) {
        if (p.device == device) {
            if (p.low[static_cast<unsigned>(line)] == low) {
                return;
            }
            p.low[static_cast<unsigned>(line)] = low;
            update();
            return;
        }
    }
}

bool I2cBus::pulled_by(const Device* device, I2cLine line) const
{
    for (const Pull& p : pulls_) {
        if (p.device == device) {
            return p.low[static_cast<unsigned>(line)];
        }
    }
    return false;
}

bool I2cBus::any_pull(I2cLine line) const
{
    for (const Pull& p : pulls_) {
        if (p.low[static_cast<unsigned>(line)]) {
            return true;
        }
    }
    return false;
}

bool I2cBus::level(I2cLine line) const
{
    return line == I2cLine::Sda ? sda_ : scl_;
}

void I2cBus::connect(Pio* pio, unsigned sda_line, unsigned scl_line)
{
    pio_ = pio;
    pin_[static_cast<unsigned>(I2cLine::Sda)] = sda_line;
    pin_[static_cast<unsigned>(I2cLine::Scl)] = scl_line;
    pio->on_change(sda_line, [this](bool level) { pin_changed(I2cLine::Sda, level); });
    pio->on_change(scl_line, [this](bool level) { pin_changed(I2cLine::Scl, level); });
}

void I2cBus::pin_changed(I2cLine line, bool level)
{
    if (line == I2cLine::Sda) {
        sda_ = level;
    } else {
        scl_ = level;
    }
    if (settling_) {
        return;
    }
    // A part that halts the system (a bus error) must not unwind through the
    // PIO's own notification: the halt is taken at the end of the access.
    try {
        notify();
    } catch (const Halt&) {
    }
}

// Connected, the PIO resolves the pin from its own driver, the parts' pulls and
// the pull-ups, and tells the bus of every change.
void I2cBus::update()
{
    if (pio_ != nullptr) {
        for (unsigned line = 0; line < 2; ++line) {
            pio_->drive_external(pin_[line], any_pull(static_cast<I2cLine>(line)) ? Drive::Low : Drive::Float);
        }
        return;
    }
    const bool sda = !any_pull(I2cLine::Sda);
    const bool scl = !any_pull(I2cLine::Scl);
    if (sda == sda_ && scl == scl_) {
        return;
    }
    sda_ = sda;
    scl_ = scl;
    notify();
}

// A part may pull a line from inside its own notification; the parts then see
// the newer levels in a further round, never a nested one.
void I2cBus::notify()
{
    if (notifying_) {
        changed_again_ = true;
        return;
    }
    struct Guard {
        I2cBus* bus;
        ~Guard() { bus->notifying_ = false; }
    } guard{this};
    notifying_ = true;
    do {
        changed_again_ = false;
        const bool sda = sda_;
        const bool scl = scl_;
        for (const Watcher& w : watchers_) {
            w(sda, scl);
        }
        for (size_t i = 0; i < pulls_.size() && !changed_again_; ++i) {
            pulls_[i].device->lines_changed(sda, scl);
        }
    } while (changed_again_);
}

void I2cBus::reset()
{
    for (Pull& p : pulls_) {
        p.low[0] = false;
        p.low[1] = false;
    }
    watchers_.clear();
    notifying_ = false;
    changed_again_ = false;
    if (pio_ != nullptr) {
        settling_ = true;
        for (unsigned line = 0; line < 2; ++line) {
            pio_->set_board_pullup(pin_[line], true);
            pio_->drive_external(pin_[line], Drive::Float);
        }
        settling_ = false;
        sda_ = pio_->level(pin_[static_cast<unsigned>(I2cLine::Sda)]);
        scl_ = pio_->level(pin_[static_cast<unsigned>(I2cLine::Scl)]);
    } else {
        sda_ = true;
        scl_ = true;
    }
}

} // namespace sim
