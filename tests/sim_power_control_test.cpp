// What the reset and shutdown controllers do to the board: a processor reset
// restarts it and a shutdown turns it off, one slow-clock period after the
// command; other commands leave it running.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "at91sam9263.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_rstc.h"
#include "at91sam9263_shdwc.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;
using Effect = sim::PowerControl::Effect;

namespace {

// In picoseconds: 10^12 / 32,768 is about 30.5 us.
constexpr sim::Picoseconds kSlowClock = sim::seconds(1) / kSlowClockHz;

// Both registers act only with 0xA5 in the top byte. In RSTC_CR, 0xD is the processor, peripheral
// and external bits together; only a command with the processor bit ends the run, so the external
// and peripheral resets alone expect Effect::None.
TEST(PowerControl, CommandsAndTheirEffects)
{
    struct Case {
        const char* what;
        std::function<void()> command;
        Effect effect;
        const char* reason;
    };
    sim::Board& b = sim::board();
    // The commands are stored as lambdas because each has to run after the power-on of its own
    // turn in the loop. They hold the board by reference.
    const Case cases[] = {
        {"full reset", [&] { b.bus.write32(kRstcBase + RSTC_CR, 0xA500000D); }, Effect::Reset,
         "reset: full reset (processor, peripherals and NRST) by software"},
        {"processor reset", [&] { b.bus.write32(kRstcBase + RSTC_CR, 0xA5000001); }, Effect::Reset,
         "reset: processor reset by software"},
        {"watchdog, processor only", [&] { b.rstc.watchdog_reset(true); }, Effect::Reset,
         "reset: processor reset by the watchdog"},
        {"watchdog, whole chip", [&] { b.rstc.watchdog_reset(false); }, Effect::Reset,
         "reset: full reset (processor, peripherals and NRST) by the watchdog"},
        {"shutdown", [&] { b.bus.write32(kShdwcBase + SHDW_CR, 0xA5000001); }, Effect::Shutdown,
         "shutdown: SHDN asserted, the board is off"},
        {"external reset only", [&] { b.bus.write32(kRstcBase + RSTC_CR, 0xA5000008); }, Effect::None, ""},
        {"peripheral reset only", [&] { b.bus.write32(kRstcBase + RSTC_CR, 0xA5000004); }, Effect::None, ""},
        {"bit 1 only", [&] { b.bus.write32(kRstcBase + RSTC_CR, 0xA5000002); }, Effect::None, ""},
        {"reset without the key", [&] { b.bus.write32(kRstcBase + RSTC_CR, 0x5A00000D); }, Effect::None, ""},
        {"shutdown without the key", [&] { b.bus.write32(kShdwcBase + SHDW_CR, 0x00000001); }, Effect::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.power_on();
        // Taken before the command: the controller's delay counts from the start of the bus write,
        // not from its end.
        const sim::Picoseconds at = b.events.now();
        c.command();
        // The processor runs on until the controller acts.
        b.events.advance_to(at + kSlowClock - sim::ns(100));
        // 100 ns before the period is over nothing may have happened yet, even for a command that
        // will take effect.
        EXPECT_EQ(Effect::None, b.power.effect());
        if (c.effect == Effect::None) {
            // 10 ms is hundreds of slow-clock periods, so an effect that was merely late would
            // show as well.
            b.events.advance_to(at + sim::ms(10));
            EXPECT_FALSE(sim::halted());
            continue;
        }
        // The controller acts from a queued event, so the halt is thrown out of advance_to and not
        // out of the command.
        EXPECT_THROW(b.events.advance_to(at + sim::ms(10)), sim::Halt);
        EXPECT_EQ(c.effect, b.power.effect());
        EXPECT_EQ(c.reason, b.power.reason());
        EXPECT_EQ(c.reason, sim::halt_reason());
        EXPECT_EQ(at + kSlowClock, b.power.time());
    }
}

// The reset is written first and is still pending when the shutdown command arrives; the shutdown
// must neither replace it nor add to it.
TEST(PowerControl, FirstCommandWinsAndPowerOnForgetsIt)
{
    sim::Board& b = sim::board();
    b.power_on();
    b.bus.write32(kRstcBase + RSTC_CR, 0xA5000001);
    b.bus.write32(kShdwcBase + SHDW_CR, 0xA5000001);
    // 1 ms is an absolute time, so this relies on power_on setting virtual time back to an earlier
    // value.
    EXPECT_THROW(b.events.advance_to(sim::ms(1)), sim::Halt);
    EXPECT_EQ(Effect::Reset, b.power.effect());

    b.power_on();
    EXPECT_EQ(Effect::None, b.power.effect());
    EXPECT_FALSE(sim::halted());
    // The same shutdown command that lost above now takes effect, so nothing of the earlier reset
    // is left.
    b.bus.write32(kShdwcBase + SHDW_CR, 0xA5000001);
    EXPECT_THROW(b.events.advance_to(sim::ms(1)), sim::Halt);
    EXPECT_EQ(Effect::Shutdown, b.power.effect());
}

} // namespace
