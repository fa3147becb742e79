#include "sim/board.h"

#include <cstdio>

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_pio.h"
#include "chip/at91sam9263_usart.h"
#include "sim/halt.h"

namespace sim {

Board::Board()
{
    map_models();
    set_irq_receiver([this](unsigned source, bool level) { aic.set_source(source, level); });
    eeprom.plug(&i2c);
    dmx0.wire(&usart0, &pioa, 26, 27, 28);
    dmx1.wire(&usart1, &piod, 0, 1, 7);
    dmx2.wire(&usart2, &piod, 2, 3, 5);
}

Board::~Board() = default;

void Board::map_models()
{
    bus.clear();
    bus.map(Sdram::kBoardBase, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kBoardBase + Sdram::kAliasOffset, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kHostBase, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kHostBase + Sdram::kAliasOffset, Sdram::kMaxSize, &sdram);
    bus.map(at91::kAicBase, 0x200, &aic);
    for (unsigned n = 0; n < at91::PIO_CONTROLLERS; ++n) {
        bus.map(at91::kPioaBase + n * at91::kPioStride, at91::kPioStride, &pio(n));
    }
    bus.map(at91::kUsart0Base, at91::kUsartBlockSize, &usart0);
    bus.map(at91::kUsart1Base, at91::kUsartBlockSize, &usart1);
    bus.map(at91::kUsart2Base, at91::kUsartBlockSize, &usart2);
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
    sysc_levels_ = level ? (sysc_levels_ | bit) : (sysc_levels_ & ~bit);
    set_irq_source(at91::kIdSysc, sysc_levels_ != 0);
}

void Board::power_on()
{
    clear_halt();
    events.reset();
    cpu.reset();
    sdram.clear();
    map_models();
    i2c.reset();
    eeprom.power_on();
    console.clear();
    bus_errors.clear();

    sysc_levels_ = 0;
    aic.reset();
    for (unsigned n = 0; n < at91::PIO_CONTROLLERS; ++n) {
        pio(n).reset();
    }
    // What the loader leaves behind: on a 32 MB board the upper data lines
    // PD16-PD31 are not on peripheral A.
    if (sdram_size != Sdram::kMaxSize) {
        piod.write(at91::PIO_BSR, 0xFFFF0000, 4);
    }
    for (unsigned n = 0; n < 3; ++n) {
        usart(n).reset();
        dmx_line(n).reset();
    }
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

Board& board()
{
    static Board* instance = new Board();
    return *instance;
}

} // namespace sim
