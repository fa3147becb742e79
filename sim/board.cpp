/*
 * Joins the simulated board's models into one machine and brings them to their power-on state.
 * Construction puts the models on the bus and connects them by callbacks: interrupt levels run
 * through set_irq_source into the AIC, master clock changes from the PMC to the models that depend
 * on the rate, reset and shutdown requests to the power model. power_on can be repeated on the
 * same board: it resets the models in a fixed order and leaves those callbacks as they are.
 */
#include "sim/board.h"

#include <cstdio>

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_can_controller.h"
#include "chip/at91sam9263_dbgu.h"
#include "chip/at91sam9263_pio.h"
#include "chip/at91sam9263_usart.h"
#include "sim/halt.h"

namespace sim {

Board::Board()
{
    map_models();
    set_irq_receiver([this](unsigned source, bool level) { aic.set_source(source, level); });
    i2c.connect(&piob, kI2cSda, kI2cScl);
    eeprom.plug(&i2c);
    nand.wire(&pioa, 22, &piod, 15, &smc0, 3, &pmc);
    dmx0.wire(&usart0, &pioa, 26, 27, 28);
    dmx1.wire(&usart1, &piod, 0, 1, 7);
    dmx2.wire(&usart2, &piod, 2, 3, 5);
    for (unsigned n = 0; n < 3; ++n) {
        // Both lambdas ask the PMC when they are called, so no rate or gate state is copied here.
        // The identifiers of the three units must be consecutive: unit 2 asks for kIdUs0 + 2.
        usart(n).set_clocks([this] { return uint64_t{pmc.master_clock_hz()}; },
                            [this, n] { return pmc.peripheral_clock_enabled(at91::kIdUs0 + n); });
    }
    // The system controller's peripherals are always clocked.
    dbgu.set_clocks([this] { return uint64_t{pmc.master_clock_hz()}; }, [] { return true; });
    dbgu.set_irq_output([this](bool level) { set_sysc_source(SyscSource::Dbgu, level); });
    terminal.wire(&dbgu, &pioc, 31, 30);
    usb_host.wire(&udp, &pioa, kUsbVbusSense);
    pmc.on_master_clock_change([this](uint32_t hz) {
        pit.master_clock_changed(hz);
        tc.master_clock_changed(hz);
        can.master_clock_changed(hz);
        for (unsigned n = 0; n < 3; ++n) {
            usart(n).clocks_changed();
        }
        dbgu.clocks_changed();
    });
    on_reset_request = [this](const ResetRequest& r) { power.reset_requested(r); };
    on_shutdown_request = [this] { power.shutdown_requested(); };
}

Board::~Board() = default;

void Board::map_models()
{
    // Keeps a repeated call from adding each region twice. It also ends a running trace and
    // disarms interrupt_before, so both have to be set up after power_on.
    bus.clear();
    bus.map(Sdram::kBoardBase, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kBoardBase + Sdram::kAliasOffset, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kHostBase, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kHostBase + Sdram::kAliasOffset, Sdram::kMaxSize, &sdram);
    bus.map(at91::kTc012Base, 0x4000, &tc);
    bus.map(at91::kSpi1Base, 0x4000, &spi1);
    bus.map(at91::kSmc0Base, 0x200, &smc0);
    bus.map(at91::kSmc1Base, 0x200, &smc1);
    bus.map(at91::kMatrixBase, 0x200, &matrix);
    bus.map(at91::kDbguBase, at91::kDbguBlockSize, &dbgu);
    bus.map(at91::kAicBase, 0x200, &aic);
    for (unsigned n = 0; n < at91::PIO_CONTROLLERS; ++n) {
        bus.map(at91::kPioaBase + n * at91::kPioStride, at91::kPioStride, &pio(n));
    }
    bus.map(at91::kUsart0Base, at91::kUsartBlockSize, &usart0);
    bus.map(at91::kUsart1Base, at91::kUsartBlockSize, &usart1);
    bus.map(at91::kUsart2Base, at91::kUsartBlockSize, &usart2);
    bus.map(at91::kPmcBase, 0x100, &pmc);
    bus.map(at91::kRstcBase, 0x10, &rstc);
    bus.map(at91::kShdwcBase, 0x10, &shdwc);
    bus.map(at91::kRtt0Base, 0x10, &rtt0);
    bus.map(at91::kPitBase, 0x10, &pit);
    bus.map(at91::kWdtBase, 0x10, &wdt);
    bus.map(at91::kRtt1Base, 0x10, &rtt1);
    bus.map(at91::kCanBase, at91::CAN_BLOCK_SIZE, &can);
    bus.map(at91::kNandBase, K9f2g08::kWindowSize, &nand);
    bus.map(at91::kUdpBase, at91::UDP_BLOCK_SIZE, &udp);
    bus.map(at91::kOhciBase, at91::UHP_WINDOW_SIZE, &ohci);
}

Usart& Board::usart(unsigned index)
{
    Usart* const units[] = {&usart0, &usart1, &usart2};
    return *units[index < 3 ? index : 0];
}

Rs485Line& Board::dmx_line(unsigned index)
{
    Rs485Line* const lines[] = {&dmx0, &dmx1, &dmx2};
    return *lines[index < 3 ? index : 0];
}

Pio& Board::pio(unsigned index)
{
    Pio* const controllers[at91::PIO_CONTROLLERS] = {&pioa, &piob, &pioc, &piod, &pioe};
    return *controllers[index < at91::PIO_CONTROLLERS ? index : 0];
}

void Board::set_sysc_source(SyscSource source, bool level)
{
    const uint32_t bit = 1u << static_cast<unsigned>(source);
    // One bit per peripheral, so that one going low does not hide another: levels 0b101 with bit 0
    // falling leave 0b100, and the shared line stays high.
    sysc_levels_ = level ? (sysc_levels_ | bit) : (sysc_levels_ & ~bit);
    set_irq_source(at91::kIdSysc, sysc_levels_ != 0);
}

void Board::power_on()
{
    eeprom.power_off(); // the part hears nothing while the board resets
    clear_halt();
    events.reset();
    cpu.reset();
    sdram.clear();
    map_models();
    console.clear();
    bus_errors.clear();

    // Every model to its reset values, the clocks first. The interrupt lines
    // all start low, and the AIC forgets every level it saw.
    sysc_levels_ = 0;
    pmc.reset();
    aic.reset();
    for (unsigned n = 0; n < at91::PIO_CONTROLLERS; ++n) {
        pio(n).reset();
    }
    pit.reset();
    tc.reset();
    smc0.reset();
    smc1.reset();
    matrix.reset();
    rstc.reset();
    shdwc.reset();
    wdt.reset();
    rtt0.reset();
    rtt1.reset();
    spi1.reset();
    can_bus.reset();
    can.reset();
    mmu.reset();
    // Has to follow the PIO resets, which release external drives: the wires forget what they
    // drove and drive their ends afresh.
    boot_links.reset();
    debug_led.reset();
    power.reset();
    // What the loader leaves behind: on a 32 MB board the upper data lines
    // PD16-PD31 are not on peripheral A.
    if (sdram_size != Sdram::kMaxSize) {
        // Bits 16 to 31 select peripheral B for those lines. This must come after the PIO reset
        // above, which would undo it.
        piod.write(at91::PIO_BSR, 0xFFFF0000, 4);
    }
    for (unsigned n = 0; n < 3; ++n) {
        usart(n).reset();
        dmx_line(n).reset();
    }
    i2c.reset();
    // Powered again only once the PIO controllers and the I2C bus are at reset, so that their line
    // changes do not reach the part as traffic.
    eeprom.power_on();
    nand.reset();
    dbgu.reset();
    terminal.reset();
    udp.reset();
    usb_host.reset();
    ohci.reset();
}

void Board::console_write(const char* text, size_t length)
{
    console.append(text, length);
    if (echo_console) {
        std::fwrite(text, 1, length, stdout);
        std::fflush(stdout);
    }
}

void Board::on_halt()
{
    if (halt_hook) {
        halt_hook();
    }
}

Board* g_board = nullptr;

Board& make_board()
{
    // g_board is still null while the constructor runs, so nothing called from there may use
    // board(): it would enter this initialisation again. The instance is not deleted, so it
    // outlives other static objects at exit.
    static Board* instance = new Board();
    g_board = instance;
    return *instance;
}

} // namespace sim
