// The RS-485 DMX line of a port on the board: what the DMX source puts on the
// line, how it reaches USART1 through the PIO and the transceiver, the
// capture of what the port drives while its driver is on, and the recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pdc.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_usart.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "sim/sdram.h"

using namespace at91;

namespace {

using sim::Picoseconds;
using sim::us;

constexpr uint32_t kTxd = 1u << 0;  // PD0
constexpr uint32_t kRxd = 1u << 1;  // PD1
constexpr uint32_t kDe = 1u << 7;   // PD7
constexpr Picoseconds kBit = us(4); // near enough at the board's MCK of 100,024,588 Hz
constexpr uint32_t kBuffer = sim::Sdram::kHostBase + 0x3000000;

class Rs485LineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::board().power_on();
        sim::board().bus.write32(kPmcBase + PMC_PCER, PMC_PID(kIdUs1));
    }
    static sim::Rs485Line& line() { return sim::board().dmx1; }
    static sim::DmxSource& source() { return line().source(); }
    static void usart(uint32_t offset, uint32_t value) { sim::board().bus.write32(kUsart1Base + offset, value); }
    static uint32_t usart(uint32_t offset) { return sim::board().bus.read32(kUsart1Base + offset); }
    static void pio(uint32_t offset, uint32_t value) { sim::board().bus.write32(kPiodBase + offset, value); }
    static Picoseconds now() { return sim::board().events.now(); }
    static void run_until(Picoseconds t) { sim::board().events.advance_to(t); }

    // TXD and RXD to USART1, the driver enable a PIO output at low.
    static void wire_port()
    {
        pio(PIO_ASR, kTxd | kRxd);
        pio(PIO_PDR, kTxd | kRxd);
        pio(PIO_CODR, kDe);
        pio(PIO_PER, kDe);
        pio(PIO_OER, kDe);
    }
    static void start_receiver()
    {
        usart(US_BRGR, 25);
        usart(US_MR, US_USART_MODE_RS485 | US_CHRL_8 | US_PAR_NONE | US_NBSTOP_2);
        usart(US_CR, US_RXEN | US_TXEN);
    }
    // Receives into kBuffer through the PDC; answers the bytes stored.
    static std::vector<uint8_t> received()
    {
        const uint32_t n = usart(kPeriphPdcOffset + PERIPH_RPR) - kBuffer;
        const uint8_t* p = sim::Sdram::host_pointer(kBuffer, n);
        return std::vector<uint8_t>(p, p + n);
    }
    static void arm_pdc(uint32_t count)
    {
        usart(kPeriphPdcOffset + PERIPH_RPR, kBuffer);
        usart(kPeriphPdcOffset + PERIPH_RCR, count);
        usart(kPeriphPdcOffset + PERIPH_PTCR, PERIPH_RXTEN);
    }
};

TEST_F(Rs485LineTest, RxdReachesTheUsartOnlyThroughItsPin)
{
    start_receiver();
    arm_pdc(100);
    source().bytes({1, 2, 3});
    run_until(now() + us(200));
    EXPECT_TRUE(received().empty()) << "PD1 is still a PIO input";
    wire_port();
    source().bytes({4, 5, 6});
    run_until(source().done_at() + us(10));
    EXPECT_EQ(received(), (std::vector<uint8_t>{4, 5, 6}));
}

TEST_F(Rs485LineTest, FramesArriveAsTheSourceTimesThem)
{
    wire_port();
    start_receiver();
    usart(US_IER, US_RXBRK);
    sim::DmxFrame f;
    f.start_code = 0;
    f.slots = {10, 20, 30};
    f.break_time = us(100);
    f.mark_after_break = us(12);
    const Picoseconds t0 = now();
    source().frame(f);
    EXPECT_EQ(source().done_at(), t0 + us(100) + us(12) + 4 * kBit * 11);
    run_until(t0 + kBit * 9 + kBit / 2 + sim::ns(1));
    EXPECT_TRUE(sim::board().usart1.irq_level()) << "the break begins";
    usart(US_CR, US_RSTSTA);
    arm_pdc(100);
    run_until(source().done_at() + us(10));
    EXPECT_EQ(received(), (std::vector<uint8_t>{0, 10, 20, 30}));
    EXPECT_EQ(source().frames_started(), 1u);
}

TEST_F(Rs485LineTest, LineErrorsReachTheReceiver)
{
    wire_port();
    start_receiver();
    source().framing_error(0x7F);
    run_until(source().done_at() + us(10));
    EXPECT_EQ(usart(US_CSR) & US_FRAME, US_FRAME);
    usart(US_CR, US_RSTSTA);
    // Noise: whatever it decodes to, it is the same for the same seed.
    std::vector<uint32_t> seen[2];
    for (int run = 0; run < 2; ++run) {
        SetUp();
        wire_port();
        start_receiver();
        arm_pdc(1000);
        source().noise(us(2000), 42);
        run_until(source().done_at() + us(100));
        seen[run].push_back(usart(US_CSR) & (US_FRAME | US_RXBRK | US_PARE));
        for (uint8_t b : received()) {
            seen[run].push_back(b);
        }
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_GT(seen[0].size(), 1u);
}

TEST_F(Rs485LineTest, DriverEnableClosesTheReceiverAndStartsTheCapture)
{
    wire_port();
    start_receiver();
    arm_pdc(100);
    pio(PIO_SODR, kDe);
    EXPECT_TRUE(line().driver_enabled());
    source().bytes({1, 2});
    run_until(source().done_at() + us(10));
    EXPECT_TRUE(received().empty()) << "the transceiver's receiver is off while it drives";

    // The port sends two bytes, then the PIO holds TXD at space for 5 characters.
    usart(US_THR, 0x5A);
    usart(US_THR, 0xC3);
    run_until(now() + kBit * 22 + us(1));
    pio(PIO_CODR, kTxd);
    pio(PIO_OER, kTxd);
    pio(PIO_PER, kTxd);
    const Picoseconds space_start = now() - sim::ns(40);
    run_until(now() + kBit * 55);
    pio(PIO_SODR, kTxd);
    const Picoseconds space_end = now() - sim::ns(40);
    run_until(now() + us(20));
    pio(PIO_CODR, kDe);
    EXPECT_FALSE(line().driver_enabled());
    pio(PIO_CODR, kTxd); // not captured: the driver is off

    ASSERT_FALSE(line().capture_spans().empty());
    EXPECT_NE(line().capture_spans().back().off, sim::kForever);
    EXPECT_EQ(line().captured_bytes(kBit), (std::vector<uint8_t>{0x5A, 0xC3}));
    bool found_space = false;
    for (const sim::Rs485Line::Item& i : line().captured_items(kBit)) {
        if (i.kind == sim::Rs485Line::Item::Space) {
            EXPECT_EQ(i.start, space_start);
            EXPECT_EQ(i.duration, space_end - space_start);
            found_space = true;
        }
    }
    EXPECT_TRUE(found_space);

    // The driver is off again: the source is heard.
    source().bytes({3});
    run_until(source().done_at() + us(10));
    EXPECT_EQ(received(), (std::vector<uint8_t>{3}));
}

TEST_F(Rs485LineTest, AnEndlessStreamKeepsLittleOfItself)
{
    sim::DmxFrame f;
    f.slots.assign(512, 0x80);
    f.break_time = us(92);
    source().frame(f, sim::DmxSource::kEndless);
    EXPECT_EQ(source().done_at(), sim::kForever);
    for (int n = 1; n <= 100; ++n) {
        const Picoseconds t = sim::ms(23) * n;
        source().level(t);
        source().release(t);
    }
    EXPECT_GE(source().frames_started(), 99u);
    EXPECT_LT(source().output().edges().size(), 2u * 5200);
    source().stop();
    EXPECT_TRUE(source().idle());
    EXPECT_TRUE(line().level(now() + sim::ms(50)));
}

TEST_F(Rs485LineTest, RecordsTheLineToVcd)
{
    char path[] = "/tmp/rs485_line_testXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(line().record(path, &error)) << error;
    const uint64_t t0 = now() / 1000; // in the file's unit, 1 ns
    source().bytes({0x01});
    run_until(source().done_at() + us(10));
    line().stop_recording();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    const std::string vcd = text.str();
    for (const char* name : {"dmx1_source", "dmx1_de", "dmx1_txd", "dmx1_bus"}) {
        EXPECT_NE(vcd.find(name), std::string::npos) << name;
    }
    // 0x01: start bit at 0, bit 0 high at 4 us, low again at 8 us, stop bits at 36 us.
    for (const uint64_t at : {0, 4000, 8000, 36000}) {
        const std::string stamp = "#" + std::to_string(t0 + at) + "\n";
        EXPECT_NE(vcd.find(stamp), std::string::npos) << stamp;
    }
}

} // namespace
