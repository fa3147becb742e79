// The simulated AT91SAM9263-8495 main controller board: virtual time, the bus,
// the processor, the SDRAM and every peripheral model, with the parts on the
// board's lines. One board per process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "chip/at91sam9263.h"
#include "sim/aic.h"
#include "sim/boot_links.h"
#include "sim/bus.h"
#include "sim/can.h"
#include "sim/can_bus.h"
#include "sim/cpu.h"
#include "sim/debug_led.h"
#include "sim/debug_terminal.h"
#include "sim/eeprom_24lc16.h"
#include "sim/i2c_bus.h"
#include "sim/k9f2g08uXa.h"
#include "sim/matrix.h"
#include "sim/mmu.h"
#include "sim/ohci.h"
#include "sim/pio.h"
#include "sim/pit.h"
#include "sim/pmc.h"
#include "sim/power_control.h"
#include "sim/rs485_line.h"
#include "sim/rstc.h"
#include "sim/rtt.h"
#include "sim/sdram.h"
#include "sim/shdwc.h"
#include "sim/smc.h"
#include "sim/spi.h"
#include "sim/sysc.h"
#include "sim/tc.h"
#include "sim/time.h"
#include "sim/udp.h"
#include "sim/usart.h"
#include "sim/usb_host.h"
#include "sim/wdt.h"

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

    // Peripheral models. The PMC comes first: the others take the master
    // clock from it.
    Pmc pmc;
    Aic aic;
    Pio pioa{0};
    Pio piob{1};
    Pio pioc{2};
    Pio piod{3};
    Pio pioe{4};
    Pit pit;
    Tc tc;
    Smc smc0{"SMC0"};
    Smc smc1{"SMC1"};
    Matrix matrix;
    Rstc rstc;
    Shdwc shdwc;
    Wdt wdt;
    Rtt rtt0{"RTT0", SyscSource::Rtt0};
    Rtt rtt1{"RTT1", SyscSource::Rtt1};
    Spi spi1{"SPI1"};
    CanBus can_bus; // the CAN bus to the module boards
    CanController can{can_bus};
    // The processor's table walk, for tests of the memory map.
    Mmu mmu;

    // Parts on the board's lines: the boot-strap links, the debug LED on
    // PB24, and what the reset and shutdown controllers do to the board.
    BootLinks boot_links{piob};
    DebugLed debug_led{piob, 24};
    PowerControl power;

    // PIO controller by index, 0 = PIOA ... 4 = PIOE.
    Pio& pio(unsigned index);
    Usart usart0{"USART0", at91::kIdUs0};
    Usart usart1{"USART1", at91::kIdUs1};
    Usart usart2{"USART2", at91::kIdUs2};
    // USART by index, 0 = USART0 ... 2 = USART2.
    Usart& usart(unsigned index);
    // The debug unit, on the system controller's interrupt.
    Usart dbgu{"DBGU", at91::kIdSysc, Usart::Kind::Dbgu};

    // Parts on the board's lines.
    static constexpr unsigned kI2cSda = 4; // PB4
    static constexpr unsigned kI2cScl = 5; // PB5
    I2cBus i2c;                            // open drain, pulled up on the board
    Eeprom24lc16 eeprom;                   // the parameter EEPROM on the I2C bus
    // The 2 Gbit NAND part on EBI0 chip select 3 (ready/busy PA22, chip enable PD15).
    K9f2g08 nand;
    // The RS-485 DMX lines of USART0 (PA26-PA28), USART1 (PD0, PD1, PD7) and
    // USART2 (PD2, PD3, PD5): the ports "DmxDev0" to "DmxDev2".
    Rs485Line dmx0{"dmx0"};
    Rs485Line dmx1{"dmx1"};
    Rs485Line dmx2{"dmx2"};
    // DMX line by USART index.
    Rs485Line& dmx_line(unsigned index);
    // The terminal on the debug port (PC31 DTXD, PC30 DRXD): the console.
    DebugTerminal terminal;

    // The USB ports: the device port with a host on its connector, whose
    // VBUS the board senses on PA25, and the host port's controller.
    static constexpr unsigned kUsbVbusSense = 25; // PA25
    Udp udp;
    UsbHost usb_host;
    Ohci ohci;

    // What a reset or shutdown command does to the board (the controllers
    // record every request themselves).
    std::function<void(const ResetRequest&)> on_reset_request;
    std::function<void()> on_shutdown_request;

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
    using SyscSource = sim::SyscSource;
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

// The one board, made at the first call. Inline: every bus access and
// busy-wait cycle asks for it.
Board& make_board();
extern Board* g_board;
inline Board& board()
{
    return g_board != nullptr ? *g_board : make_board();
}

} // namespace sim
