// The USART model with its PDC channels, on a test input: bit time, character
// reception and its errors, breaks, the receiver time-out, the PDC's counters
// and flags, the transmitter's timing, the interrupt line, and bad accesses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_dbgu.h"
#include "at91sam9263_pdc.h"
#include "at91sam9263_usart.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "sim/sdram.h"
#include "sim/waveform.h"

using namespace at91;

namespace {

using sim::Picoseconds;
using sim::us;

// Drives RXD from a waveform that the test writes ahead of time.
class TestInput : public sim::SerialInput {
public:
    // Any time may be asked for, including the future, because the whole waveform is written
    // before the clock gets there.
    bool level(Picoseconds t) override { return wave.level(t); }
    Picoseconds next_edge(Picoseconds t, bool to) override { return wave.next_edge(t, to); }
    // Nothing is dropped: the waveform is kept whole for the length of the test.
    void release(Picoseconds) override {}
    // Starts at mark, the idle level of a serial line, so no start bit is seen before a test
    // writes one.
    sim::Waveform wave{true};
};

// Hears TXD.
class TestOutput : public sim::SerialOutput {
public:
    void character(const sim::SerialCharacter& c) override { sent.push_back(c); }
    // Called when RSTTX cuts a character off; the count lets a test see that it happened exactly
    // once.
    void reset_output() override { ++resets; }
    std::vector<sim::SerialCharacter> sent;
    int resets = 0;
};

constexpr uint32_t kBase = kUsart1Base;
constexpr Picoseconds kBit = us(4); // 250000 baud: CD 25 at 100 MHz
// An address as the PDC sees it, 48 MiB into the SDRAM; tests reach the same bytes through
// memory().
constexpr uint32_t kBuffer = sim::Sdram::kHostBase + 0x3000000;
// A character is 1 start, 8 data and 2 stop bits, so 11 bits or 44 us at 250000 baud. The
// transmitter and PDC tests count in this unit.
constexpr uint32_t kMode8N2 = US_USART_MODE_RS485 | US_CHRL_8 | US_PAR_NONE | US_NBSTOP_2;

// The fixture borrows the board's USART1 and puts its own clocks, serial line and interrupt
// receiver in place of the board's. Register accesses still go through the board's bus, and the
// board's event queue moves time, so the PDC, timers and bus errors work as they do in the full
// board.
class UsartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::board().power_on();
        // 100 MHz and the peripheral clock on, whatever the PMC says.
        usart().set_clocks([] { return uint64_t{100000000}; }, [] { return true; });
        usart().clocks_changed();
        usart().connect(&input, &output);
        // Levels are recorded in the order reported, so irq.back() is the line's present state.
        // The vector is empty until the first report, which is why some tests check for that
        // before calling back().
        usart().set_irq_output([this](bool level) { irq.push_back(level); });
    }
    // The board's own wiring back for the cases that follow.
    void TearDown() override
    {
        sim::Board& board = sim::board();
        usart().set_clocks([&board] { return uint64_t{board.pmc.master_clock_hz()}; },
                           [&board] { return board.pmc.peripheral_clock_enabled(kIdUs1); });
        usart().connect(&board.dmx1, &board.dmx1);
        // The callback holds a pointer to this fixture, which is destroyed after the case, so it
        // must not stay with the shared board.
        usart().set_irq_output(nullptr);
    }
    static sim::Usart& usart() { return sim::board().usart1; }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kBase + offset); }
    static Picoseconds now() { return sim::board().events.now(); }
    static void run_until(Picoseconds t) { sim::board().events.advance_to(t); }
    static uint8_t* memory(uint32_t address) { return sim::Sdram::host_pointer(address, 1); }

    // 250000 baud, 8 data bits, no parity; receiver on.
    void start_receiver(uint32_t mode = kMode8N2)
    {
        // The rate and format are set before the receiver is enabled. The transmitter is enabled
        // too, though most callers only receive.
        write(US_BRGR, 25);
        write(US_MR, mode);
        write(US_CR, US_RXEN | US_TXEN);
    }
    // A character on RXD from `start` with `bit` per bit: start bit, 8 data
    // bits, the stop bit at `stop_level`, then mark.
    Picoseconds put_byte(Picoseconds start, uint8_t value, Picoseconds bit = kBit, bool stop_level = true)
    {
        // The data bits go out least significant first: bit i covers the time from 1 + i to 2 + i
        // bits after the start, and the stop bit begins at 9.
        input.wave.set(start, false);
        for (unsigned i = 0; i < 8; ++i) {
            input.wave.set(start + bit * (1 + i), ((value >> i) & 1u) != 0);
        }
        input.wave.set(start + bit * 9, stop_level);
        // Returns the line to mark even when the stop bit was sent low, so a framing error does
        // not run on into a break.
        input.wave.set(start + bit * 10, true);
        // The model is told only after the whole character is in the waveform, so it can look
        // ahead to all of its edges.
        usart().input_changed(start);
        // The result is the earliest start for the next character; passing it back in gives
        // characters with no gap between them.
        return start + bit * 11; // two stop bits
    }
    Picoseconds put_break(Picoseconds start, Picoseconds length)
    {
        // The line stays low for the whole length. To be seen as a break it has to be low through
        // the stop bit, so longer than 9.5 bits, or 38 us at this rate.
        input.wave.set(start, false);
        input.wave.set(start + length, true);
        usart().input_changed(start);
        return start + length;
    }

    TestInput input;
    TestOutput output;
    std::vector<bool> irq;
};

TEST_F(UsartTest, BitTimeFollowsTheBaudRateGenerator)
{
    struct Case {
        uint32_t brgr;
        uint32_t mode;
        Picoseconds bit;
    };
    // Times are in picoseconds: a bit is 16 x CD clocks, or 8 x CD with US_OVER. For CD 25.5 that
    // is 408 clocks of 10 ns, 4080000 ps. A bit time of 0 stands for no usable clock.
    const Case cases[] = {
        {25, 0, us(4)},                             // 16-fold oversampling: 100 MHz / 16 / 25
        {25, US_OVER, us(2)},                       // 8-fold
        {50, 0, us(8)},                             // the firmware rate: 125000 baud
        {25 | (4u << US_FP_SHIFT), 0, 4080000},     // CD + FP/8 = 25.5
        {25, US_USCLKS_MCK_DIV, us(32)},            // MCK / 8
        {0, 0, 0},                                  // CD 0: no baud rate clock
        {25, US_USCLKS_SCK, 0},                     // no SCK on this board
        {25, US_SYNC, 0},                           // synchronous mode is not modelled
        {54, 0, static_cast<Picoseconds>(8640000)}, // 115740 baud
    };
    for (const Case& c : cases) {
        write(US_BRGR, c.brgr);
        write(US_MR, c.mode);
        EXPECT_EQ(usart().bit_time(), c.bit) << "BRGR 0x" << std::hex << c.brgr << " MR 0x" << c.mode;
    }
}

TEST_F(UsartTest, ReceivesCharactersWithTheirErrors)
{
    // With a parity bit and one stop bit the character is again 11 bits, but the stop bit now
    // starts at bit 10 and its middle is at 10.5.
    start_receiver(US_CHRL_8 | US_PAR_EVEN);
    const Picoseconds t0 = now() + us(10);
    // 0x41 has an even number of ones: the parity bit is 0. Send it with 1.
    input.wave.set(t0, false);
    for (unsigned i = 0; i < 8; ++i) {
        input.wave.set(t0 + kBit * (1 + i), ((0x41 >> i) & 1u) != 0);
    }
    input.wave.set(t0 + kBit * 9, true); // wrong parity
    input.wave.set(t0 + kBit * 10, true);
    usart().input_changed(t0);
    // Checked 100 ns early because the read itself takes 40 ns of virtual time and must not reach
    // the instant it looks for.
    run_until(t0 + kBit * 10 + kBit / 2 - sim::ns(100));
    EXPECT_EQ(read(US_CSR) & US_RXRDY, 0u) << "the character is in RHR at the middle of the stop bit";
    run_until(t0 + kBit * 11);
    EXPECT_EQ(read(US_CSR) & (US_RXRDY | US_PARE | US_FRAME | US_OVRE), US_RXRDY | US_PARE);
    EXPECT_EQ(read(US_RHR), 0x41u);
    EXPECT_EQ(read(US_CSR) & US_RXRDY, 0u) << "reading RHR clears RXRDY";

    // The error flags were not reset after the first part, so PARE is still set in the check
    // below, although this mode has no parity.
    write(US_MR, kMode8N2);
    Picoseconds t = now() + us(10);
    t = put_byte(t, 0x12);
    // The character before it has not been read, so this one brings both the framing error and the
    // overrun.
    t = put_byte(t, 0x34, kBit, false); // framing error
    t = put_byte(t + us(20), 0x56);
    run_until(t + us(10));
    EXPECT_EQ(read(US_CSR) & (US_RXRDY | US_PARE | US_FRAME | US_OVRE), US_RXRDY | US_PARE | US_FRAME | US_OVRE);
    EXPECT_EQ(read(US_RHR), 0x56u) << "an overrun keeps the newest character";
    write(US_CR, US_RSTSTA);
    EXPECT_EQ(read(US_CSR) & (US_PARE | US_FRAME | US_OVRE | US_RXBRK), 0u);
}

TEST_F(UsartTest, BreakSetsRxbrkAtItsStartAndAgainAtItsEnd)
{
    start_receiver();
    write(US_IER, US_RXBRK);
    const Picoseconds t0 = now() + us(10);
    put_break(t0, us(100));
    // (A register access costs 40 ns of virtual time.)
    run_until(t0 + kBit * 9 + kBit / 2 - sim::ns(100));
    EXPECT_TRUE(irq.empty() || !irq.back());
    EXPECT_EQ(read(US_CSR) & US_RXBRK, 0u);
    run_until(t0 + kBit * 9 + kBit / 2);
    EXPECT_EQ(read(US_CSR) & (US_RXBRK | US_RXRDY | US_FRAME), US_RXBRK)
        << "the break's zero character is no received character";
    ASSERT_FALSE(irq.empty());
    EXPECT_TRUE(irq.back());
    EXPECT_EQ(read(US_RHR), 0u);
    // RXBRK has to be reset here, or its second rise at the end of the break could not be told
    // from the first.
    write(US_CR, US_RSTSTA);
    EXPECT_FALSE(irq.back());
    // The end is reported an eighth of a bit after the line returns to mark, 0.5 us here, which is
    // two of the sixteen sampling clocks in a bit.
    run_until(t0 + us(100) + kBit / 8 - sim::ns(100));
    EXPECT_EQ(read(US_CSR) & US_RXBRK, 0u);
    run_until(t0 + us(100) + kBit / 8);
    EXPECT_EQ(read(US_CSR) & US_RXBRK, US_RXBRK) << "end of break";
    EXPECT_TRUE(irq.back());
}

TEST_F(UsartTest, SamplesWithItsOwnBitTime)
{
    // A byte sent a few per cent off the receiver's rate still arrives; far off
    // it is garbage or a framing error.
    struct Case {
        double factor; // sender's bit time over the receiver's
        bool intact;
    };
    // The receiver samples at 1.5 to 9.5 of its own bits after the edge. At factor 1.03 the
    // sender's stop bit starts at 9.27, so the sample at 9.5 still hits it. At 1.2 the third data
    // bit is sampled at 3.5 / 1.2 = 2.9 sender bits, still inside the second data bit, so the
    // value is wrong.
    const Case cases[] = {{1.0, true}, {1.03, true}, {0.97, true}, {1.2, false}, {0.8, false}, {2.0, false}};
    start_receiver();
    for (const Case& c : cases) {
        const Picoseconds bit = static_cast<Picoseconds>(std::llround(kBit * c.factor));
        const Picoseconds end = put_byte(now() + us(50), 0x55 ^ 0xF0, bit);
        // The wait is taken from the sender's end of character, so even the factor 2.0 byte, 88 us
        // long, is over before the registers are read.
        run_until(end + us(50));
        // CSR is read before RHR, because reading RHR clears RXRDY.
        const uint32_t csr = read(US_CSR);
        const uint32_t value = read(US_RHR);
        write(US_CR, US_RSTSTA);
        const bool intact = (csr & US_RXRDY) != 0 && (csr & US_FRAME) == 0 && value == (0x55 ^ 0xF0);
        EXPECT_EQ(intact, c.intact) << "factor " << c.factor << " CSR 0x" << std::hex << csr << " RHR 0x" << value;
    }
}

TEST_F(UsartTest, PdcStoresTwoStretchesWithItsFlags)
{
    start_receiver();
    // The current pair takes 4 bytes and the next pair 3, with a gap in memory between them, so a
    // reload with the wrong pointer would show.
    write(kPeriphPdcOffset + PERIPH_RPR, kBuffer);
    write(kPeriphPdcOffset + PERIPH_RCR, 4);
    write(kPeriphPdcOffset + PERIPH_RNPR, kBuffer + 100);
    write(kPeriphPdcOffset + PERIPH_RNCR, 3);
    // Loading a non-zero counter clears the flags by itself; the channel is not yet enabled.
    EXPECT_EQ(read(US_CSR) & (US_ENDRX | US_RXBUFF), 0u);
    write(kPeriphPdcOffset + PERIPH_PTCR, PERIPH_RXTEN);
    EXPECT_EQ(read(kPeriphPdcOffset + PERIPH_PTSR), PERIPH_RXTEN);
    write(US_IER, US_ENDRX | US_RXBUFF);

    Picoseconds t = now() + us(10);
    for (uint8_t v = 1; v <= 4; ++v) {
        t = put_byte(t, v);
    }
    // One bit before the next character could start, and half a bit after the middle of the fourth
    // character's stop bit, when that character is stored.
    run_until(t - kBit);
    // When the first counter reaches 0 the next pair is moved in and its counter becomes 0. ENDRX
    // marks that step, while RXBUFF waits until both counters are 0.
    EXPECT_EQ(read(US_CSR) & (US_ENDRX | US_RXBUFF), US_ENDRX) << "first stretch done, next one loaded";
    EXPECT_EQ(read(kPeriphPdcOffset + PERIPH_RCR), 3u);
    EXPECT_EQ(read(kPeriphPdcOffset + PERIPH_RNCR), 0u);
    EXPECT_EQ(read(kPeriphPdcOffset + PERIPH_RPR), kBuffer + 100);
    EXPECT_TRUE(irq.back());
    // ENDRX stays set after the reload, so its interrupt has to be masked to release the line;
    // RXBUFF stays enabled for the end of the second stretch.
    write(US_IDR, US_ENDRX);
    EXPECT_FALSE(irq.back());
    // Four characters for the three places left: the last one finds the counter at 0 and stays in
    // RHR with RXRDY set.
    for (uint8_t v = 5; v <= 8; ++v) {
        t = put_byte(t, v);
    }
    run_until(t);
    EXPECT_EQ(read(US_CSR) & (US_ENDRX | US_RXBUFF | US_RXRDY), US_ENDRX | US_RXBUFF | US_RXRDY)
        << "the eighth byte waits in RHR";
    EXPECT_EQ(std::vector<uint8_t>(memory(kBuffer), memory(kBuffer) + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(memory(kBuffer + 100), memory(kBuffer + 100) + 3), (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(read(US_RHR), 8u);
    // A non-zero counter clears the flags; a disabled channel stores nothing.
    write(kPeriphPdcOffset + PERIPH_RCR, 2);
    EXPECT_EQ(read(US_CSR) & (US_ENDRX | US_RXBUFF), 0u);
    write(kPeriphPdcOffset + PERIPH_PTCR, PERIPH_RXTDIS);
    t = put_byte(now() + us(10), 0x99);
    run_until(t);
    EXPECT_EQ(read(kPeriphPdcOffset + PERIPH_RCR), 2u);
    EXPECT_EQ(read(US_CSR) & US_RXRDY, US_RXRDY);
    // Enabling the channel takes the waiting character at once.
    write(kPeriphPdcOffset + PERIPH_PTCR, PERIPH_RXTEN);
    // The character waiting in RHR is stored on enabling, which takes the counter from 2 to 1 and
    // clears RXRDY.
    EXPECT_EQ(read(kPeriphPdcOffset + PERIPH_RCR), 1u);
    EXPECT_EQ(read(US_CSR) & US_RXRDY, 0u);
}

TEST_F(UsartTest, AFullFrameThroughThePdcCostsAHandfulOfEvents)
{
    start_receiver();
    write(US_IER, US_RXBRK);
    write(kPeriphPdcOffset + PERIPH_PTCR, PERIPH_RXTEN);
    Picoseconds t = put_break(now() + us(10), us(100));
    // 12 us of mark separate the break from the first start bit, and the end of the break has to
    // be reported within them.
    t += us(12);
    std::vector<uint8_t> frame(513);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 3);
    }
    frame[0] = 0;
    for (uint8_t v : frame) {
        t = put_byte(t, v);
    }
    // The count starts after the whole frame is in the waveform, so it covers reception only.
    const uint64_t before = usart().events_fired();
    // As the DMX driver does: at the break, arm 16 + 497 bytes.
    run_until(now() + us(100));
    ASSERT_EQ(read(US_CSR) & US_RXBRK, US_RXBRK);
    write(US_CR, US_RSTSTA);
    write(kPeriphPdcOffset + PERIPH_RPR, kBuffer);
    // The second stretch follows directly on the first, so the 513 bytes end up in one piece and a
    // single compare covers them.
    write(kPeriphPdcOffset + PERIPH_RNPR, kBuffer + 16);
    write(kPeriphPdcOffset + PERIPH_RCR, 16);
    write(kPeriphPdcOffset + PERIPH_RNCR, 497);
    write(US_IER, US_ENDRX | US_RXBUFF);
    run_until(now() + us(100));
    ASSERT_EQ(read(US_CSR) & US_RXBRK, US_RXBRK) << "end of break";
    write(US_CR, US_RSTSTA);
    // This is 19.8 ms before the end, or 450 characters of 44 us, so about 63 of the 513 have
    // arrived: the 16-byte stretch is done and the 497-byte one is running.
    run_until(t - us(40) * 495);
    ASSERT_EQ(read(US_CSR) & (US_ENDRX | US_RXBUFF), US_ENDRX);
    write(US_IDR, US_ENDRX);
    run_until(t + us(10));
    ASSERT_EQ(read(US_CSR) & US_RXBUFF, US_RXBUFF);
    EXPECT_EQ(std::memcmp(memory(kBuffer), frame.data(), frame.size()), 0);
    // The limit rules out an event for each character or bit: the model has to take long runs of
    // characters in one step. Without that, a frame would cost hundreds of events.
    EXPECT_LE(usart().events_fired() - before, 5u);
}

TEST_F(UsartTest, ReceiverTimeOut)
{
    start_receiver();
    // The time-out is counted in bit periods: 22 bits are 88 us, or two characters.
    write(US_RTOR, 22);
    write(US_CR, US_STTTO);
    write(US_IER, US_TIMEOUT);
    run_until(now() + us(500));
    EXPECT_EQ(read(US_CSR) & US_TIMEOUT, 0u) << "after STTTO the count waits for a character";
    Picoseconds t = put_byte(now() + us(10), 1);
    t = put_byte(t, 2);
    // The returned time is 11 bits after the start of the second character; 2 bits less and half a
    // bit more is 9.5, where the character is received and the count starts again.
    const Picoseconds last = t - kBit * 2 + kBit / 2; // middle of the stop bit
    run_until(last + kBit * 22 - sim::ns(100));
    EXPECT_EQ(read(US_CSR) & US_TIMEOUT, 0u);
    run_until(last + kBit * 22);
    EXPECT_EQ(read(US_CSR) & US_TIMEOUT, US_TIMEOUT);
    EXPECT_TRUE(irq.back());
    write(US_CR, US_STTTO);
    EXPECT_EQ(read(US_CSR) & US_TIMEOUT, 0u);
    // RETTO starts the count at once.
    write(US_CR, US_RETTO);
    // The write has already moved the clock by its own 40 ns, so the moment it took effect is
    // 40000 ps back.
    const Picoseconds from = now() - 40000;
    run_until(from + kBit * 22 + us(1));
    EXPECT_EQ(read(US_CSR) & US_TIMEOUT, US_TIMEOUT);
    // RTOR 0 switches it off.
    write(US_CR, US_STTTO);
    write(US_RTOR, 0);
    t = put_byte(now() + us(10), 3);
    run_until(t + us(500));
    EXPECT_EQ(read(US_CSR) & US_TIMEOUT, 0u);
}

TEST_F(UsartTest, TransmitterTimesCharactersAndItsPdc)
{
    write(US_BRGR, 25);
    write(US_MR, kMode8N2);
    EXPECT_EQ(read(US_CSR) & (US_TXRDY | US_TXEMPTY), 0u) << "transmitter disabled";
    write(US_CR, US_TXEN);
    EXPECT_EQ(read(US_CSR) & (US_TXRDY | US_TXEMPTY), US_TXRDY | US_TXEMPTY);
    // The mode has two stop bits, which makes 11 bit periods or 44 us for each character.
    const Picoseconds c = kBit * 11; // 8N2
    write(US_THR, 0xA5);
    const Picoseconds t0 = now() - 40000;
    ASSERT_EQ(output.sent.size(), 1u);
    EXPECT_EQ(output.sent[0].start, t0);
    EXPECT_EQ(output.sent[0].duration(), c);
    // The character goes straight on into the shift register, so THR is free again at once, while
    // TXEMPTY stays low until the last bit has left.
    EXPECT_EQ(read(US_CSR) & (US_TXRDY | US_TXEMPTY), US_TXRDY);
    run_until(t0 + c);
    EXPECT_EQ(read(US_CSR) & US_TXEMPTY, US_TXEMPTY);

    // Five bytes through the PDC: ENDTX when the last is in THR, TXEMPTY when it has left.
    uint8_t* data = memory(kBuffer);
    for (int i = 0; i < 5; ++i) {
        data[i] = static_cast<uint8_t>(0x10 + i);
    }
    write(kPeriphPdcOffset + PERIPH_TPR, kBuffer);
    write(kPeriphPdcOffset + PERIPH_TCR, 5);
    EXPECT_EQ(read(US_CSR) & (US_ENDTX | US_TXBUFE), 0u);
    write(kPeriphPdcOffset + PERIPH_PTCR, PERIPH_TXTEN);
    const Picoseconds t1 = now() - 40000;
    write(US_IER, US_ENDTX);
    // The first byte is shifted out at t1 and the second waits in THR, so the PDC is always one
    // byte ahead. The fifth enters THR when the fourth starts, at t1 + 3 characters, and the
    // counter reaches 0 there.
    run_until(t1 + c * 3 - sim::ns(100));
    EXPECT_EQ(read(US_CSR) & US_ENDTX, 0u);
    run_until(t1 + c * 3 + us(1));
    EXPECT_EQ(read(US_CSR) & (US_ENDTX | US_TXBUFE | US_TXEMPTY), US_ENDTX | US_TXBUFE);
    EXPECT_TRUE(irq.back());
    write(US_IDR, US_ENDTX);
    write(US_IER, US_TXEMPTY);
    EXPECT_FALSE(irq.back());
    // TXEMPTY comes two characters after ENDTX, when both the shift register and THR have run
    // empty. Code that turns the line round has to wait for this one.
    run_until(t1 + c * 5 + us(1));
    EXPECT_EQ(read(US_CSR) & US_TXEMPTY, US_TXEMPTY);
    EXPECT_TRUE(irq.back());
    ASSERT_EQ(output.sent.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(output.sent[1 + i].value, 0x10 + i);
        // The PDC refills THR in time for each character, so they follow one another without a
        // gap.
        EXPECT_EQ(output.sent[1 + i].start, t1 + c * i);
    }
    // Timeguard: TG bit periods of mark after each character.
    write(US_TTGR, 3);
    write(US_THR, 1);
    // The guard time counts as part of the character: 11 + 3 = 14 bits, or 56 us.
    EXPECT_EQ(output.sent.back().duration(), c + kBit * 3);
    // RSTTX stops the character at once and disables the transmitter.
    write(US_CR, US_RSTTX);
    EXPECT_EQ(output.resets, 1);
    EXPECT_EQ(read(US_CSR) & (US_TXRDY | US_TXEMPTY), 0u);
}

TEST_F(UsartTest, ControlResetsEnablesAndDisables)
{
    start_receiver();
    run_until(put_byte(now() + us(10), 7));
    EXPECT_EQ(read(US_CSR) & US_RXRDY, US_RXRDY);
    // RSTRX throws away the waiting character as well as disabling the receiver, so US_RXEN is
    // needed before anything can be received again.
    write(US_CR, US_RSTRX);
    EXPECT_EQ(read(US_CSR) & US_RXRDY, 0u);
    run_until(put_byte(now() + us(10), 8));
    EXPECT_EQ(read(US_CSR) & US_RXRDY, 0u) << "the reset leaves the receiver disabled";
    write(US_CR, US_RXEN | US_RXDIS);
    run_until(put_byte(now() + us(10), 9));
    EXPECT_EQ(read(US_CSR) & US_RXRDY, 0u) << "disable wins";
    write(US_CR, US_RXEN);
    // Reading 10 shows that none of the characters sent while the receiver was off was kept.
    run_until(put_byte(now() + us(10), 10));
    EXPECT_EQ(read(US_RHR), 10u);
}

TEST_F(UsartTest, WritesAreIgnoredWhileThePeripheralClockIsOff)
{
    bool clock = false;
    // The clock state is read through a reference, so the test switches the clock by changing the
    // variable and then calling clocks_changed().
    usart().set_clocks([] { return uint64_t{100000000}; }, [&clock] { return clock; });
    write(US_BRGR, 25);
    write(US_MR, kMode8N2);
    write(US_IER, US_RXBRK);
    EXPECT_EQ(read(US_BRGR), 0u);
    EXPECT_EQ(read(US_MR), 0u);
    EXPECT_EQ(read(US_IMR), 0u);
    clock = true;
    usart().clocks_changed();
    write(US_BRGR, 25);
    EXPECT_EQ(read(US_BRGR), 25u);
}

TEST_F(UsartTest, BadAccessesAreBusErrors)
{
    // Write-only registers read, read-only registers written, and reserved offsets in the USART
    // and PDC ranges, up to the end of the peripheral's window.
    const struct {
        uint32_t offset;
        bool write;
    } cases[] = {
        {US_CR, false},
        {US_IER, false},
        {US_THR, false},
        {US_CSR, true},
        {US_IMR, true},
        {US_RHR, true},
        {0x2C, false},
        {0x48, true},
        {0x50, false},
        {0xFC, true},
        {kPeriphPdcOffset + PERIPH_PTCR, false},
        {kPeriphPdcOffset + PERIPH_PTSR, true},
        {kPeriphPdcOffset + 0x28, false},
        {0x3FFC, true},
    };
    for (const auto& c : cases) {
        // Each access halts the board, so it is powered on again for the next case; the error list
        // is emptied by hand so that exactly one entry has to come from this access.
        sim::board().power_on();
        sim::board().bus_errors.clear();
        if (c.write) {
            EXPECT_THROW(write(c.offset, 0), sim::Halt) << std::hex << c.offset;
        } else {
            EXPECT_THROW(read(c.offset), sim::Halt) << std::hex << c.offset;
        }
        EXPECT_EQ(sim::board().bus_errors.size(), 1u);
    }
}

TEST_F(UsartTest, PdcOutsideTheSdramIsABusError)
{
    start_receiver();
    write(kPeriphPdcOffset + PERIPH_RPR, 0x00300000); // internal SRAM: no model behind it
    write(kPeriphPdcOffset + PERIPH_RCR, 4);
    write(kPeriphPdcOffset + PERIPH_PTCR, PERIPH_RXTEN);
    // Nothing is transferred when the channel is enabled, since no character is waiting; the bad
    // address is first used when this one is complete.
    const Picoseconds t = put_byte(now() + us(10), 1);
    // The halt comes out of the event queue as time advances, with no register access involved.
    EXPECT_THROW(run_until(t), sim::Halt) << "at the transfer, not at the next access";
    ASSERT_EQ(sim::board().bus_errors.size(), 1u);
    EXPECT_NE(sim::board().bus_errors[0].find("PDC"), std::string::npos);
}

TEST(DbguModelTest, SharesTheLayoutWhereTheChipDoes)
{
    sim::board().power_on();
    // A separate model outside the board's bus, so registers are accessed directly with an
    // explicit width of 4 bytes. It still uses the board's event queue for time.
    sim::Usart dbgu("DBGU", kIdSysc, sim::Usart::Kind::Dbgu);
    TestInput input;
    dbgu.connect(&input, nullptr);
    dbgu.write(DBGU_BRGR, 25, 4);
    dbgu.write(DBGU_MR, DBGU_PAR_NONE, 4);
    dbgu.write(DBGU_CR, DBGU_RXEN, 4);
    EXPECT_EQ(dbgu.read(DBGU_CIDR, 4), kDbguChipId);
    dbgu.write(0x28, 0, 4); // the USART's TTGR offset: reserved, ignored
    EXPECT_THROW(dbgu.write(US_RTOR, 1, 4), sim::Halt);
    // The write above has halted the board, so it is powered on again. The local model is not part
    // of the board and needs its own reset and register setup.
    sim::board().power_on();
    dbgu.reset();
    dbgu.write(DBGU_BRGR, 25, 4);
    dbgu.write(DBGU_MR, DBGU_PAR_NONE, 4);
    dbgu.write(DBGU_CR, DBGU_RXEN, 4);
    // A break is a zero character with a framing error on the DBGU.
    input.wave.set(us(10), false);
    // These are absolute times, so the test counts on the power_on above having left the clock
    // before 10 us.
    input.wave.set(us(110), true);
    dbgu.input_changed(us(10));
    sim::board().events.advance_to(us(200));
    // This differs from the USART, which reports the same line signal as RXBRK, with neither RXRDY
    // nor a framing error.
    EXPECT_EQ(dbgu.read(DBGU_SR, 4) & (DBGU_RXRDY | DBGU_FRAME), DBGU_RXRDY | DBGU_FRAME);
}

} // namespace
