// The terminal on the debug port: what it shows of the DBGU's DTXD and when,
// and what it types on DRXD, at the DBGU's own rate, once the port can take it.
#include <gtest/gtest.h>

#include <string>

#include "at91sam9263.h"
#include "at91sam9263_dbgu.h"
#include "at91sam9263_pio.h"
#include "sim/board.h"

using namespace at91;

namespace {

// Passes characters between the simulated DBGU and the terminal in both directions, by programming
// registers as firmware would and moving virtual time on. After the power-on in SetUp the pins
// belong to the PIO and the port has no bit rate, so a test needs both route_pins and start_dbgu
// before a character can pass. The tests for waiting and for silence leave out one or both.
class DebugTerminalTest : public ::testing::Test {
protected:
    void SetUp() override { sim::board().power_on(); }

    static void write(uint32_t address, uint32_t value) { sim::board().bus.write32(address, value); }
    static uint32_t read(uint32_t address) { return sim::board().bus.read32(address); }
    static void route_pins() { write(kPiocBase + PIO_PDR, PIO_LINE(30) | PIO_LINE(31)); }
    static void start_dbgu(uint32_t divisor)
    {
        // The rate and the format are set before the receiver and transmitter are enabled. Bit
        // time grows with the divisor: 27 gives bits half as long as 54.
        write(kDbguBase + DBGU_BRGR, divisor);
        write(kDbguBase + DBGU_MR, DBGU_PAR_NONE);
        write(kDbguBase + DBGU_CR, DBGU_RXEN | DBGU_TXEN);
    }
    static void run_to(sim::Picoseconds t) { sim::board().events.advance_to(t); }
};

TEST_F(DebugTerminalTest, ShowsACharacterOnceItsStopBitIsOut)
{
    route_pins();
    start_dbgu(54);
    const sim::Picoseconds bit = sim::board().dbgu.bit_time();
    const sim::Picoseconds start = sim::board().events.now();
    write(kDbguBase + DBGU_THR, 'x');
    // Without parity a character takes ten bits: start, eight data bits and stop. The two looks
    // lie 100 ns on either side of that end.
    run_to(start + 10 * bit - sim::ns(100));
    EXPECT_EQ("", sim::board().console);
    run_to(start + 10 * bit + sim::ns(100));
    EXPECT_EQ("x", sim::board().console);
    ASSERT_EQ(1u, sim::board().terminal.received().size());
    EXPECT_EQ(bit, sim::board().terminal.received()[0].bit_time);

    // A character cut by a transmitter reset never shows.
    write(kDbguBase + DBGU_THR, 'y');
    write(kDbguBase + DBGU_CR, DBGU_RSTTX);
    // Twice the length of a character, so a 'y' that was merely late would have shown by now.
    run_to(sim::board().events.now() + 20 * bit);
    EXPECT_EQ("x", sim::board().console);
}

TEST_F(DebugTerminalTest, ShowsNothingWhileDtxdIsAPioLine)
{
    start_dbgu(54); // the pins left with the PIO
    write(kDbguBase + DBGU_THR, 'x');
    run_to(sim::ms(1));
    EXPECT_EQ("", sim::board().console);
}

TEST_F(DebugTerminalTest, TypedCharactersWaitForThePortAndArriveAtItsRate)
{
    sim::board().terminal.type({'q'});
    EXPECT_EQ(1u, sim::board().terminal.waiting()); // no bit rate, pins not routed
    start_dbgu(27);
    // Called by hand so that the queue can be checked at once, without letting time pass.
    sim::board().terminal.service();
    EXPECT_EQ(1u, sim::board().terminal.waiting());
    route_pins();
    sim::board().terminal.service();
    EXPECT_EQ(0u, sim::board().terminal.waiting());
    const sim::Picoseconds bit = sim::board().dbgu.bit_time();
    // Ten bits for the character and one to spare.
    run_to(sim::board().events.now() + 11 * bit);
    EXPECT_EQ(DBGU_RXRDY, read(kDbguBase + DBGU_SR) & (DBGU_RXRDY | DBGU_FRAME | DBGU_PARE));
    EXPECT_EQ(static_cast<uint32_t>('q'), read(kDbguBase + DBGU_RHR));
}

TEST_F(DebugTerminalTest, KeyboardIsLookedAtUntilItEndsAndAgainAfterAPowerOn)
{
    int looks = 0;
    // The last look returns false but still types its 'k'; none is left waiting at the end.
    sim::board().terminal.attach_keyboard(
        [&looks](std::vector<uint8_t>& typed) {
            ++looks;
            typed.push_back('k');
            return looks < 3;
        },
        sim::ms(10));
    route_pins();
    start_dbgu(54);
    run_to(sim::ms(100));
    EXPECT_EQ(3, looks);
    EXPECT_EQ(0u, sim::board().terminal.waiting());
    // A power-on starts the looks again.
    sim::board().power_on();
    route_pins();
    start_dbgu(54);
    // Time counts from the new power-on. The fourth look returns false as well, so the count stays
    // at 4.
    run_to(sim::ms(15));
    EXPECT_EQ(4, looks);
    // The callback refers to the local looks, so it must be gone before the test returns.
    sim::board().terminal.attach_keyboard(nullptr, 0);
}

} // namespace
