// Parallel Input/Output controller of the AT91SAM9263 (PIOA-PIOE, one instance
// each), as its datasheet describes it: per line the PIO or peripheral A/B
// control, the output driver and its data latch (with ODSR write enable), the
// open-drain multi-drive mode, the pull-up (enabled at reset), the glitch filter
// setting (kept and readable; the filter itself is not timed), and the input
// change detection whose flags (PIO_ISR, cleared by reading) raise the
// controller's interrupt where PIO_IMR enables them. PIOC, PIOD and PIOE share
// one interrupt source.
//
// The level of a pin is resolved from everything that drives it: the PIO's
// output driver (only low when multi-drive is on), the selected peripheral's
// output while the peripheral owns the line (multi-drive applies as well), and
// one external driver per line (a part on the board or a test). A low driver
// wins over a high one; with nothing driving, the internal pull-up or a board
// resistor gives high, else the line floats and reads 0.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "chip/at91sam9263_pio.h"
#include "sim/model.h"

namespace sim {

enum class Drive { Float, Low, High };

class Pio : public Model {
  public:
    using Drive = sim::Drive;
    using Listener = std::function<void(bool level)>;

    // index 0 = PIOA ... 4 = PIOE.
    explicit Pio(unsigned index);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    unsigned index() const { return index_; }
    unsigned peripheral_id() const;

    // Resolved level of a pin.
    bool level(unsigned line) const { return ((levels_ >> line) & 1u) != 0; }
    uint32_t levels() const { return levels_; }

    // An external part (or a test) drives the pin: one external driver per line.
    // Power-on (reset) releases every external drive; board pull-ups,
    // peripheral drives and listeners stay.
    void drive_external(unsigned line, Drive d);
    // A pull-up resistor on the board for this line.
    void set_board_pullup(unsigned line, bool present);
    // What the line's peripheral function drives; applies while the peripheral owns the line.
    void set_peripheral_drive(unsigned line, Drive d);

    bool peripheral_owns(unsigned line) const { return ((psr_ >> line) & 1u) == 0; }
    char peripheral_function(unsigned line) const { return ((absr_ >> line) & 1u) != 0 ? 'B' : 'A'; }

    // Called on every change of the resolved level of the line, in the order of the changes.
    void on_change(unsigned line, Listener cb);

    // What the controller itself drives on the line (PIO output or peripheral),
    // and whether a pull-up (internal or on the board) holds it high.
    Drive chip_drive(unsigned line) const;
    bool pulled_up(unsigned line) const { return (((~pusr_ | board_pullups_) >> line) & 1u) != 0; }
    // Called whenever the pins are resolved again (a register write, a driver
    // or pull-up change), before the levels are taken: a part wired between
    // lines derives what it drives from the settings on the other end.
    void on_resolve(std::function<void()> cb) { resolvers_.push_back(std::move(cb)); }

    // The controller's own interrupt output: a change flag that PIO_IMR enables.
    bool interrupt() const { return (isr_ & imr_) != 0; }

  private:
    uint32_t resolve_levels() const;
    // Re-resolves every pin after a change of a driver or a setting: change
    // flags for every line whose level moved, the interrupt, the listeners.
    void resolve();
    void notify(uint32_t changed);
    void update();

    unsigned index_;
    // Registers.
    uint32_t psr_;  // 1: PIO controls the line
    uint32_t osr_;  // output driver enabled
    uint32_t ifsr_; // glitch filter enabled
    uint32_t odsr_; // output data latch
    uint32_t imr_;  // change interrupt enabled
    uint32_t isr_;  // change detected since the last read
    uint32_t mdsr_; // multi-drive (open drain)
    uint32_t pusr_; // 1: pull-up disabled
    uint32_t absr_; // 1: peripheral B selected
    uint32_t owsr_; // ODSR write enabled
    // The pins.
    uint32_t levels_ = 0;
    uint32_t board_pullups_ = 0;
    // External and peripheral drives, one bit per line for each level.
    uint32_t external_low_ = 0;
    uint32_t external_high_ = 0;
    uint32_t peripheral_low_ = 0;
    uint32_t peripheral_high_ = 0;
    std::vector<Listener> listeners_[at91::PIO_LINES];
    std::vector<std::function<void()>> resolvers_;
    std::deque<std::pair<unsigned, bool>> notifications_;
    bool notifying_ = false;
};

} // namespace sim
