#include "sim/board.h"

#include <cstdio>

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_can.h"
#include "sim/halt.h"

namespace sim {

Board::Board() { map_models(); }

Board::~Board() = default;

void Board::map_models()
{
    bus.clear();
    bus.map(Sdram::kBoardBase, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kBoardBase + Sdram::kAliasOffset, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kHostBase, Sdram::kMaxSize, &sdram);
    bus.map(Sdram::kHostBase + Sdram::kAliasOffset, Sdram::kMaxSize, &sdram);
    bus.map(at91::kCanBase, at91::CAN_BLOCK_SIZE, &can);
}

void Board::power_on()
{
    clear_halt();
    events.reset();
    cpu.reset();
    sdram.clear();
    map_models();
    can_bus.reset();
    can.reset();
    console.clear();
    bus_errors.clear();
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
