// The simulated AT91SAM9263-8495 main controller board: virtual time, the bus,
// the processor, the SDRAM and every peripheral model, with the parts on the
// board's lines. One board per process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/aic.h"
#include "sim/bus.h"
#include "sim/cpu.h"
#include "sim/pio.h"
#include "sim/sdram.h"
#include "sim/time.h"

namespace sim {

class Board {
  public:
    Board();
    ~Board();

    // Power-on: time 0, every model at its reset values, lines idle.
    void power_on();

    EventQueue events;
    Bus bus;
    Cpu cpu;
    Sdram sdram;

    // Board setting, taken at power-on: the SDRAM fitted, 64 MB (32 data
    // lines) or 32 MB (16 data lines). The loader leaves PIOD's upper lines
    // PD16-PD31 on peripheral A (the upper SDRAM data lines) only on a 64 MB
    // board; on a 32 MB board they are left on peripheral B.
    uint32_t sdram_size = 64u << 20;

    // Peripheral models.
    Aic aic;
    Pio pioa{0};
    Pio piob{1};
    Pio pioc{2};
    Pio piod{3};
    Pio pioe{4};
    // PIO controller by index, 0 = PIOA ... 4 = PIOE.
    Pio& pio(unsigned index);

    // What the board shows on its debug port (the console), kept and optionally echoed.
    void console_write(const char* text, size_t length);
    std::string console;
    bool echo_console = false;

    std::vector<std::string> bus_errors;

    // Interrupt lines of the peripherals into the AIC (source = peripheral identifier).
    // The AIC model installs itself as the receiver; a model only calls set_irq_source.
    // Internal sources are active high; for the external sources 0 (FIQ), 30
    // (IRQ0) and 31 (IRQ1) the level is the pin's electrical level (idle high).
    using IrqReceiver = std::function<void(unsigned source, bool level)>;
    void set_irq_receiver(IrqReceiver receiver) { irq_receiver_ = std::move(receiver); }
    void set_irq_source(unsigned source, bool level)
    {
        if (irq_receiver_) {
            irq_receiver_(source, level);
        }
    }

    // The system controller's interrupt (source 1) is the OR of the system
    // peripherals' lines; each model sets its own.
    enum class SyscSource : unsigned { Pmc, Rstc, Rtt0, Rtt1, Pit, Wdt, Dbgu, Count };
    void set_sysc_source(SyscSource source, bool level);
    bool sysc_source(SyscSource source) const { return (sysc_levels_ >> static_cast<unsigned>(source)) & 1u; }

    // Called when the system halts (panic, bus error, deadlock, power-off).
    std::function<void()> halt_hook;
    void on_halt();

  private:
    void map_models();
    IrqReceiver irq_receiver_;
    uint32_t sysc_levels_ = 0;
};

Board& board();

} // namespace sim
