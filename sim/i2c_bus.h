// The board's I2C bus: two open-drain lines, SDA and SCL, with pull-ups on the
// board. A part on the bus can only pull a line low or let it go, so a line is
// high unless something pulls it low (wired-AND). On the board the lines are
// PB4 (SDA) and PB5 (SCL); once the bus is connected to the PIO, the level of a
// line is the pin level that the PIO resolves from its own driver, the parts'
// pulls (its external drive) and the pull-ups. Unconnected, the bus resolves
// the parts' pulls against its pull-ups by itself.
#pragma once

#include <functional>
#include <vector>

namespace sim {

class Pio;

enum class I2cLine : unsigned { Sda = 0, Scl = 1 };

class I2cBus {
  public:
    // A part on the bus: it sees every change of the lines and may pull them.
    class Device {
      public:
        virtual ~Device() = default;
        // Called after every change of either line, with both levels.
        virtual void lines_changed(bool sda, bool scl) = 0;
    };

    void attach(Device* device);
    void detach(Device* device);

    // device pulls line low (true) or lets it go (false).
    void pull(Device* device, I2cLine line, bool low);
    bool pulled_by(const Device* device, I2cLine line) const;

    bool level(I2cLine line) const;
    bool sda() const { return level(I2cLine::Sda); }
    bool scl() const { return level(I2cLine::Scl); }

    // Connects the bus to two pins of a PIO controller; the board's pull-ups
    // on them are fitted at reset().
    void connect(Pio* pio, unsigned sda_line, unsigned scl_line);

    // An observer of every change (a waveform recorder, a test); not a part.
    using Watcher = std::function<void(bool sda, bool scl)>;
    void watch(Watcher watcher) { watchers_.push_back(std::move(watcher)); }
    void clear_watchers() { watchers_.clear(); }

    // Power-on: nothing pulls, the pull-ups are fitted, the parts stay
    // attached (they reset themselves), watchers are dropped.
    void reset();

  private:
    struct Pull {
        Device* device;
        bool low[2];
    };
    bool any_pull(I2cLine line) const;
    void update();
    void pin_changed(I2cLine line, bool level);
    void notify();

    std::vector<Pull> pulls_;
    std::vector<Watcher> watchers_;
    Pio* pio_ = nullptr;
    unsigned pin_[2] = {0, 0};
    bool settling_ = false; // reset in progress: nobody hears of the changes
    bool sda_ = true;
    bool scl_ = true;
    bool notifying_ = false;
    bool changed_again_ = false;
};

} // namespace sim
