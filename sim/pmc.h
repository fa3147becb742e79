// Power Management Controller of the AT91SAM9263 with its clock generator, as
// the datasheet describes them: the system and peripheral clock enables, the
// main oscillator (16,367,660 Hz on this board) and its frequency counter, the
// two PLLs (main x (MUL + 1) / DIV, off with MUL or DIV 0), the master clock
// selection (slow clock, main clock, PLLA or PLLB, prescaled by 2^PRES, then
// divided by 2^MDIV for MCK), the programmable clocks and the status interrupt
// on the system controller's line. Disabling the processor clock (PMC_SCDR PCK)
// idles the processor until the next interrupt. The oscillator is stable and
// the PLLs lock at once.
//
// Power-on state is what the loader leaves: PLLA 110 / 9 of the main clock
// (200,049,177 Hz), PLLB for the USB clock, MCKR CSS PLLA, PRES 0, MDIV 1
// (processor clock 200,049,177 Hz, MCK 100,024,588 Hz).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "chip/at91sam9263_pmc.h"
#include "sim/model.h"

namespace sim {

class Pmc : public Model {
  public:
    using ClockListener = std::function<void(uint32_t master_clock_hz)>;

    Pmc();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    // Clock frequencies as the registers select them.
    uint32_t main_clock_hz() const;
    uint32_t plla_hz() const { return pll_hz(pllar_); }
    uint32_t pllb_hz() const { return pll_hz(pllbr_); }
    uint32_t processor_clock_hz() const;
    uint32_t master_clock_hz() const;
    bool peripheral_clock_enabled(unsigned id) const { return ((pcsr_ >> id) & 1u) != 0; }
    // A system clock of PMC_SCSR (PMC_UHP, PMC_UDP, ...) is on.
    bool system_clock_enabled(uint32_t clock) const { return (scsr_ & clock) != 0; }

    // Called after every change of the master clock with its new frequency. A
    // model that derives counters from MCK folds in what it counted at the old
    // rate up to now, then counts on at the new one.
    void on_master_clock_change(ClockListener listener) { listeners_.push_back(std::move(listener)); }

  private:
    uint32_t pll_hz(uint32_t pllr) const;
    uint32_t source_hz(uint32_t css) const;
    uint32_t sr() const;
    void clock_setting(uint32_t& reg, uint32_t value);
    void update();

    uint32_t scsr_;
    uint32_t pcsr_;
    uint32_t mor_;
    uint32_t pllar_;
    uint32_t pllbr_;
    uint32_t mckr_;
    uint32_t pck_[4];
    uint32_t imr_;
    std::vector<ClockListener> listeners_;
};

} // namespace sim
