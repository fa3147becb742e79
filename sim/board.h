// The simulated AT91SAM9263-8495 main controller board: virtual time, the bus,
// the processor, the SDRAM and every peripheral model, with the parts on the
// board's lines. One board per process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/can.h"
#include "sim/can_bus.h"
#include "sim/cpu.h"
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

    CanBus can_bus; // the CAN bus to the module boards
    CanController can{can_bus};

    // What the board shows on its debug port (the console), kept and optionally echoed.
    void console_write(const char* text, size_t length);
    std::string console;
    bool echo_console = false;

    std::vector<std::string> bus_errors;

    // Interrupt lines of the peripherals into the AIC (source = peripheral identifier).
    // The AIC model installs itself as the receiver; a model only calls set_irq_source.
    using IrqReceiver = std::function<void(unsigned source, bool level)>;
    void set_irq_receiver(IrqReceiver receiver) { irq_receiver_ = std::move(receiver); }
    void set_irq_source(unsigned source, bool level)
    {
        if (irq_receiver_) {
            irq_receiver_(source, level);
        }
    }

    // Called when the system halts (panic, bus error, deadlock, power-off).
    std::function<void()> halt_hook;
    void on_halt();

private:
    void map_models();
    IrqReceiver irq_receiver_;
};

Board& board();

} // namespace sim
