// The debug LED on PB24: lit only while the PIO drives the pin high.
#include <gtest/gtest.h>

#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "sim/board.h"

using namespace at91;

namespace {

TEST(DebugLed, LitOnlyWhileDrivenHigh)
{
    constexpr uint32_t kLed = PIO_LINE(24);
    struct Case {
        const char* what;
        bool output, latch, open_drain, pio;
        bool lit;
    };
    const Case cases[] = {
        {"input with its pull-up", false, true, false, true, false},
        {"output low", true, false, false, true, false},
        {"output high", true, true, false, true, true},
        {"open drain released", true, true, true, true, false},
        {"given to a peripheral", true, true, false, false, false},
    };
    sim::Board& board = sim::board();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.power_on();
        // All four settings are written in each case, so the result does not rest on the
        // registers' power-on values.
        board.bus.write32(kPiobBase + (c.latch ? PIO_SODR : PIO_CODR), kLed);
        board.bus.write32(kPiobBase + (c.open_drain ? PIO_MDER : PIO_MDDR), kLed);
        board.bus.write32(kPiobBase + (c.pio ? PIO_PER : PIO_PDR), kLed);
        board.bus.write32(kPiobBase + (c.output ? PIO_OER : PIO_ODR), kLed);
        EXPECT_EQ(c.lit, board.debug_led.lit());
    }
}

TEST(DebugLed, ReportsEveryChangeOnceAndGoesDarkAtPowerOn)
{
    sim::Board& board = sim::board();
    board.power_on();
    std::vector<bool> seen;
    board.debug_led.on_change([&](bool lit) { seen.push_back(lit); });
    constexpr uint32_t kLed = PIO_LINE(24);
    board.bus.write32(kPiobBase + PIO_OER, kLed);
    board.bus.write32(kPiobBase + PIO_SODR, kLed);
    board.bus.write32(kPiobBase + PIO_SODR, kLed);
    board.bus.write32(kPiobBase + PIO_CODR, kLed);
    board.bus.write32(kPiobBase + PIO_SODR, kLed);
    board.power_on();
    // Enabling the output with the latch still low reports nothing, nor does the repeated
    // PIO_SODR. The last false comes from power_on, which keeps the callback.
    EXPECT_EQ((std::vector<bool>{true, false, true, false}), seen);
    EXPECT_FALSE(board.debug_led.lit());
    // The callback refers to the local seen, and the board outlives this test, so it is removed
    // before seen goes away.
    board.debug_led.on_change(nullptr);
}

} // namespace
