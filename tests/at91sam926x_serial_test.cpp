// The console serial driver on the simulated board: creation of the ports and
// its register order, the baud-rate divisor, transmission through THR and the
// PDC with the transmitter's hand-over, reception in byte and PDC mode, line
// errors, line settings, the resets, the handler on the system controller's
// shared vector, and the kernel's console through the DBGU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "at91sam9263-8495-mainController.h"
#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_dbgu.h"
#include "at91sam9263_pdc.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_usart.h"
#include "at91sam926x_serial.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/registry.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

extern "C" int kernel_printf(const char* format, ...);

namespace {

// The system controller's sources share this vector, the DBGU among them. The USART ports have
// their own: 11 plus the port number, 12 to 14.
constexpr Value kVector6 = 6;

// A register write as the trace shows it: the offset from a block and the value.
struct Write {
    // The full bus address, as writes_of copies it from the trace; the expected lists therefore
    // add the unit's base themselves.
    uint32_t address;
    uint32_t value;
    bool operator==(const Write& o) const { return address == o.address && value == o.value; }
};
// Lets a failed comparison print readable registers: address 0x40 with value 0xAC shows as
// {00000040=AC}.
std::ostream& operator<<(std::ostream& os, const Write& w)
{
    char text[32];
    std::snprintf(text, sizeof text, "{%08X=%X}", w.address, w.value);
    return os << text;
}

bool in(uint32_t address, uint32_t base, uint32_t size)
{
    // Compares the distance from base instead of base + size, which could wrap for a block at the
    // top of the address space: 0xFFFFFF00 + 0x100 is 0 in 32 bits. The end is exclusive.
    return address >= base && address - base < size;
}

// The writes of a trace to the DBGU, the PIO controllers and PMC_PCER.
std::vector<Write> writes_of(const std::vector<sim::Access>& trace, uint32_t unit = kDbguBase, uint32_t size = 0x200)
{
    // Keeps the order of the trace but drops reads and writes to other blocks, such as the AIC. An
    // equal list therefore fixes the sequence within these blocks and says nothing about the rest;
    // tests that demand silence look at the raw trace.
    std::vector<Write> w;
    for (const sim::Access& a : trace) {
        if (a.write && (in(a.address, unit, size) || in(a.address, kPioaBase, 5 * kPioStride) ||
                        a.address == kPmcBase + PMC_PCER)) {
            w.push_back(Write{a.address, a.value});
        }
    }
    return w;
}

// Writes of the PDC's stop and reset as the driver does them on a unit.
std::vector<Write> pdc_stop(uint32_t unit)
{
    // Both channels are disabled before their pointers and counters are cleared, so no transfer
    // runs on half-cleared registers.
    const uint32_t p = unit + kPeriphPdcOffset;
    return {{p + PERIPH_PTCR, PERIPH_RXTDIS},
            {p + PERIPH_PTCR, PERIPH_TXTDIS},
            {p + PERIPH_TNPR, 0},
            {p + PERIPH_TNCR, 0},
            {p + PERIPH_RNPR, 0},
            {p + PERIPH_RNCR, 0},
            {p + PERIPH_TPR, 0},
            {p + PERIPH_TCR, 0},
            {p + PERIPH_RPR, 0},
            {p + PERIPH_RCR, 0}};
}
std::vector<Write> pdc_reset(uint32_t unit)
{
    // The stop sequence followed by both enables. With the counters at 0 the channels move nothing
    // until a count is written. Creation and the start of a PDC transfer show this form, while the
    // hand-back of an idle transmitter shows the bare stop.
    std::vector<Write> w = pdc_stop(unit);
    w.push_back({unit + kPeriphPdcOffset + PERIPH_PTCR, PERIPH_RXTEN});
    w.push_back({unit + kPeriphPdcOffset + PERIPH_PTCR, PERIPH_TXTEN});
    return w;
}
std::vector<Write> operator+(std::vector<Write> a, const std::vector<Write>& b)
{
    // The left operand is a copy, so appending to it leaves the caller's list alone. The tests use
    // this to join fixed writes and PDC sequences in the order expected.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Address address_of(const void* p)
{
    return static_cast<Address>(reinterpret_cast<uintptr_t>(p));
}

// Memory that the PDC can reach.
uint8_t* sdram(uint32_t offset)
{
    // Buffers longer than one byte lie here because the PDC fetches or stores them itself.
    // One-byte buffers pass through the data registers by the processor and can be ordinary
    // variables.
    return sim::board().sdram.at(offset);
}

uint32_t dbgu(uint32_t offset)
{
    return read32(kDbguBase + offset);
}

SerialPort* port_record(Value port)
{
    // Finds the port by the name it was registered under, port 1 as "SerialDev1". The device's
    // vector must point at the start of the port's record for the cast to hold. Null if the port
    // was not created.
    char name[16];
    std::snprintf(name, sizeof name, "SerialDev%u", static_cast<unsigned>(port));
    platform::IODeviceObject* d = platform::find_iodevice(name);
    return d != nullptr ? reinterpret_cast<SerialPort*>(d->vector) : nullptr;
}

sim::DmxByteFormat terminal_format()
{
    sim::DmxByteFormat f;
    // The bit time is in picoseconds, so 1e12 divided by it is the baud rate: 8680556 ps gives
    // about 115200. Taking it from the unit keeps an injected error at the port's own rate, so the
    // error seen is the one asked for.
    f.baud = 1e12 / static_cast<double>(sim::board().dbgu.bit_time());
    f.stop_bits = 1;
    return f;
}

std::string received_text()
{
    std::string s;
    for (const sim::SerialCharacter& c : sim::board().terminal.received()) {
        s.push_back(static_cast<char>(c.value));
    }
    return s;
}

// The board with its clocks and interrupt controllers up, as after
// BSP_Initialize; the console created at 115200 unless a test creates ports
// itself. Interrupts stay masked until a test becomes a task.
class SerialDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Order matters: power_on gives a fresh board, and BSP_Initialize then brings up the
        // clocks. Creating a port without the latter panics, as SerialDriverClock shows.
        platform::power_on();
        BSP_Initialize();
    }

    SerialPort* console()
    {
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. A caller may thus get null after a recorded failure.
        EXPECT_EQ(0u, dev_at91sam926x_serial_init(0, 115200));
        SerialPort* p = port_record(0);
        EXPECT_NE(nullptr, p);
        return p;
    }

    // The console with interrupts taken: the test runs as a task.
    SerialPort* running_console()
    {
        // The port is created while interrupts are still masked; attaching the task afterwards
        // lets its handler run.
        SerialPort* p = console();
        platform::attach_application_task();
        return p;
    }

    // The timeout is simulated time. A character at 115200 baud is 10 bits, about 87 us, so the
    // default of 20 ms covers some 230 characters; longer transfers must pass their own limit.
    static bool wait(const std::function<bool()>& condition, sim::Picoseconds timeout = sim::ms(20))
    {
        return platform::run_until(condition, timeout);
    }

    // Empties both rings (the framework's own receive buffer included).
    static void empty_rings(SerialPort* p) { ASSERT_EQ(0u, serialReset(&p->device, 3)); }
};

TEST_F(SerialDriver, ConsoleCreationProgramsTheDbguInOrder)
{
    sim::board().bus.start_trace();
    EXPECT_EQ(0u, dev_at91sam926x_serial_init(0, 115200));
    const std::vector<Write> w = writes_of(sim::board().bus.stop_trace());
    const uint32_t d = kDbguBase;
    // The order is the point: interrupts off first, then the unit reset, rate, PDC and mode, then
    // pins and clock, and the receiver, transmitter and interrupt enables last, so that nothing
    // can fire on a half-configured port.
    const std::vector<Write> expected =
        std::vector<Write>{{d + DBGU_IDR, 0xFFFFFFFF}, {d + DBGU_CR, 0xAC}, {d + DBGU_BRGR, 54}, {d + 0x28, 0}} +
        pdc_reset(d) +
        std::vector<Write>{{d + DBGU_MR, 0x8C0},
                           {kPiocBase + PIO_ASR, 0xC0000000},
                           {kPiocBase + PIO_BSR, 0},
                           {kPiocBase + PIO_PDR, 0xC0000000},
                           {kPmcBase + PMC_PCER, 0x2},
                           // the framework's first one-byte receive post touches nothing
                           {d + DBGU_CR, DBGU_TXEN},
                           {d + DBGU_CR, DBGU_RXEN},
                           {d + DBGU_IER, 0xE1}};
    EXPECT_EQ(expected, w);

    SerialPort* p = port_record(0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, p->port);
    EXPECT_STREQ("DEBUG", p->label);
    EXPECT_STREQ("Console Interrupt", p->interruptName);
    EXPECT_EQ(1u, p->transmitterIdle);
    EXPECT_EQ(115200u, p->baudRate);
    EXPECT_EQ(kVector6, p->chain.vector);
    // The handler gets the chain record and finds its port through this argument, so it must be
    // the address of the port's own record.
    EXPECT_EQ(address_of(p), p->chain.argument);
    EXPECT_NE(0u, read32(kAicBase + AIC_IMR) & (1u << kIdSysc)); // vector 6 enabled
    EXPECT_EQ(1u, p->receiveRing.tail - p->receiveRing.head);    // the framework's buffer
    // After "TwiDev0", which the board initialisation registered.
    EXPECT_EQ((std::vector<std::string>{"TwiDev0", "SerialDev0"}), platform::registered_iodevices());
}

TEST_F(SerialDriver, UsartPortsProgramTheirUnitPinsAndClock)
{
    // The pins of a port are split between peripheral A and B, and PIO_PDR must release the union
    // of both: for port 2, 0x3 | 0x580 = 0x583. The clock mask is the unit's bit in PMC_PCER, 0x80
    // for bit 7.
    struct Case {
        Value port;
        uint32_t unit;
        uint32_t pio;
        uint32_t asr, bsr, pdr, pcer;
        unsigned source;
    } cases[] = {
        {1, kUsart0Base, kPioaBase, 0x7C000000, 0, 0x7C000000, 0x80, kIdUs0},
        {2, kUsart1Base, kPiodBase, 0x3, 0x580, 0x583, 0x100, kIdUs1},
        {3, kUsart2Base, kPiodBase, 0xC, 0x260, 0x26C, 0x200, kIdUs2},
    };
    // The three ports are created on one board in turn. Each must produce the console's sequence
    // on its own unit, without the presence of the earlier ones changing it.
    for (const Case& c : cases) {
        sim::board().bus.start_trace();
        EXPECT_EQ(0u, dev_at91sam926x_serial_init(c.port, 57600)) << c.port;
        const std::vector<Write> w = writes_of(sim::board().bus.stop_trace(), c.unit, 0x4000);
        const std::vector<Write> expected =
            std::vector<Write>{
                {c.unit + US_IDR, 0xFFFFFFFF}, {c.unit + US_CR, 0xAC}, {c.unit + US_BRGR, 109}, {c.unit + US_TTGR, 0}} +
            pdc_reset(c.unit) +
            std::vector<Write>{{c.unit + US_MR, 0x8C0},   {c.pio + PIO_ASR, c.asr},      {c.pio + PIO_BSR, c.bsr},
                               {c.pio + PIO_PDR, c.pdr},  {kPmcBase + PMC_PCER, c.pcer}, {c.unit + US_CR, US_TXEN},
                               {c.unit + US_CR, US_RXEN}, {c.unit + US_IER, 0xE1}};
        EXPECT_EQ(expected, w) << c.port;
        SerialPort* p = port_record(c.port);
        ASSERT_NE(nullptr, p) << c.port;
        // Ports 1, 2 and 3 sit on vectors 12, 13 and 14.
        EXPECT_EQ(11 + c.port, p->chain.vector);
        EXPECT_NE(0u, read32(kAicBase + AIC_IMR) & (1u << c.source)) << c.port;
    }
}

TEST_F(SerialDriver, PortFourChangesNothing)
{
    // 4 is the first number past the last port. 0xFFFFFFFF would pass an upper limit checked as
    // signed, where it is -1. The trace spans both calls and includes reads.
    sim::board().bus.start_trace();
    EXPECT_NE(0u, dev_at91sam926x_serial_init(4, 115200));
    EXPECT_NE(0u, dev_at91sam926x_serial_init(0xFFFFFFFF, 115200));
    EXPECT_TRUE(sim::board().bus.stop_trace().empty());
    EXPECT_EQ(std::vector<std::string>{"TwiDev0"}, platform::registered_iodevices()); // the board's own
}

TEST(SerialDriverClock, NoMasterClockIsAKernelPanic)
{
    // A plain TEST instead of the fixture, whose SetUp would start the clocks.
    platform::power_on(); // the clocks never computed: the master clock reads 0
    EXPECT_THROW(dev_at91sam926x_serial_init(0, 115200), sim::Halt);
    // The line identifies which panic was raised; a halt for another reason does not pass.
    EXPECT_EQ(435u, platform::panic_line());
}

TEST_F(SerialDriver, DivisorRoundsTheTenthsToTheNearest)
{
    // The driver works in tenths: x / 10, plus one if the last digit is 5 or more. 542 gives 54,
    // 1085 gives 109 and 52096 gives 5210. At 7000000 baud x is 8, which rounds up to 1, so this
    // rate does not end in a divisor of 0.
    SerialPort* p = console();
    struct Case {
        Value baud;
        uint32_t divisor; // x = floor(MCK x 10 / (baud x 16))
    } cases[] = {
        {115200, 54}, // x 542: down
        {57600, 109}, // x 1085: a five goes up
        {460800, 14}, // x 135
        {300, 20838}, // x 208384: down
        {1200, 5210}, // x 52096: up
        {9600, 651},  // x 6512
        {7000000, 1}, // x 8
    };
    for (const Case& c : cases) {
        const SerialSettings s = {c.baud, 8, SerialStopBits1, SerialParityNone};
        ASSERT_EQ(0u, serialSetSettings(&p->device, &s)) << c.baud;
        EXPECT_EQ(c.divisor, dbgu(DBGU_BRGR)) << c.baud;
        // The record keeps the rate asked for, not the slightly different one that the divisor
        // yields.
        EXPECT_EQ(c.baud, p->baudRate);
    }
    // The bit time the unit then runs at is 16 master clocks per divisor step.
    const SerialSettings s = {115200, 8, SerialStopBits1, SerialParityNone};
    ASSERT_EQ(0u, serialSetSettings(&p->device, &s));
    const uint64_t mck = sim::board().pmc.master_clock_hz(); // the board's own clock
    // Adding mck / 2 before the division rounds to the nearest picosecond. The product is 8.64e14,
    // well inside 64 bits.
    EXPECT_EQ((16ull * 54 * 1000000000000ull + mck / 2) / mck, sim::board().dbgu.bit_time());
}

TEST_F(SerialDriver, OneByteGoesThroughThrAndTheIdleTransmitterIsHandedBack)
{
    SerialPort* p = running_console();
    static const char byte = 'A';
    Buffer b = {DataBuffer | LastBuffer, address_of(&byte), 1, 0};
    sim::board().bus.start_trace();
    EXPECT_EQ(0u, serialPostTransmit(&p->device, &b, 1, SerialBuffersClient, 0));
    const std::vector<Write> posted = writes_of(sim::board().bus.stop_trace());
    // THR is filled before the interrupt is enabled: on an idle transmitter TXEMPTY is already
    // set, so the other order could interrupt at once and report the buffer before its byte was
    // sent.
    EXPECT_EQ((std::vector<Write>{{kDbguBase + DBGU_THR, 'A'}, {kDbguBase + DBGU_IER, DBGU_TXEMPTY}}), posted);
    // 0 means that a transmission is under way and the interrupt drives the ring; 1 means that the
    // next post must start the hardware itself.
    EXPECT_EQ(0u, p->transmitterIdle);
    EXPECT_NE(0u, dbgu(DBGU_IMR) & DBGU_TXEMPTY);

    // Counted as a difference, because the vector is shared and may have been taken before.
    const uint64_t before = platform::vector_dispatches(kVector6);
    sim::board().bus.start_trace();
    ASSERT_TRUE(wait([&] { return p->transmitterIdle == 1; }));
    const std::vector<Write> handed_back = writes_of(sim::board().bus.stop_trace());
    // The interrupt is masked first. TXEMPTY stays set while the transmitter is idle, so leaving
    // it enabled would bring the handler back again and again.
    const std::vector<Write> idle = std::vector<Write>{{kDbguBase + DBGU_IDR, DBGU_TXEMPTY}} + pdc_stop(kDbguBase);
    EXPECT_EQ(idle, handed_back);
    EXPECT_EQ(0u, dbgu(DBGU_IMR) & DBGU_TXEMPTY);
    EXPECT_EQ(1u, b.Transferred);
    EXPECT_EQ(1u, platform::vector_dispatches(kVector6) - before);
    EXPECT_EQ("A", received_text());
}

TEST_F(SerialDriver, MultiByteBufferGoesThroughThePdcWithOneInterrupt)
{
    SerialPort* p = running_console();
    const char text[] = "Hello, world";
    uint8_t* mem = sdram(0x200000);
    // 12 characters, without the terminating zero.
    std::memcpy(mem, text, 12);
    Buffer b = {DataBuffer | LastBuffer, address_of(mem), 12, 0};
    sim::board().bus.start_trace();
    EXPECT_EQ(0u, serialPostTransmit(&p->device, &b, 1, SerialBuffersClient, 0));
    const uint32_t pdc = kDbguBase + kPeriphPdcOffset;
    // The PDC is reset before the pointer and count go in. The next pair is written as 0, so the
    // channel stops after these 12 bytes, and TXEMPTY is enabled last, once there is something to
    // send.
    const std::vector<Write> expected = pdc_reset(kDbguBase) + std::vector<Write>{{pdc + PERIPH_TPR, address_of(mem)},
                                                                                  {pdc + PERIPH_TCR, 12},
                                                                                  {pdc + PERIPH_TNPR, 0},
                                                                                  {pdc + PERIPH_TNCR, 0},
                                                                                  {pdc + PERIPH_PTCR, PERIPH_TXTEN},
                                                                                  {kDbguBase + DBGU_IER, DBGU_TXEMPTY}};
    EXPECT_EQ(expected, writes_of(sim::board().bus.stop_trace()));

    const uint64_t before = platform::vector_dispatches(kVector6);
    ASSERT_TRUE(wait([&] { return p->transmitterIdle == 1; }));
    EXPECT_EQ(12u, b.Transferred);
    // The PDC refills THR by itself, so the transmitter runs empty once, after the twelfth byte.
    EXPECT_EQ(1u, platform::vector_dispatches(kVector6) - before);
    EXPECT_EQ("Hello, world", received_text());
}

TEST_F(SerialDriver, SecondPostWhileSendingIsOnlyQueuedAndStartedByTheInterrupt)
{
    SerialPort* p = running_console();
    static const char a = 'a', b = 'b';
    Buffer first = {DataBuffer | LastBuffer, address_of(&a), 1, 0};
    Buffer second = {DataBuffer | LastBuffer, address_of(&b), 1, 0};
    // This post finds the transmitter idle and starts it. The next one comes before any simulated
    // time has passed, so the first byte is still going out.
    ASSERT_EQ(0u, serialPostTransmit(&p->device, &first, 1, SerialBuffersClient, 0));
    sim::board().bus.start_trace();
    EXPECT_EQ(0u, serialPostTransmit(&p->device, &second, 1, SerialBuffersClient, 0));
    EXPECT_TRUE(sim::board().bus.stop_trace().empty()); // not even a register read
    // tail minus head is the number of queued buffers. The first one stays in the ring until its
    // byte is out.
    EXPECT_EQ(2u, p->transmitRing.tail - p->transmitRing.head);

    sim::board().bus.start_trace();
    ASSERT_TRUE(wait([&] { return p->transmitterIdle == 1; }));
    const std::vector<Write> w = writes_of(sim::board().bus.stop_trace());
    // Guards the two indexed writes below. The later writes, which hand the idle transmitter back,
    // are covered by the one-byte test.
    ASSERT_GE(w.size(), 2u);
    // The first TXEMPTY puts the second byte into THR.
    EXPECT_EQ((Write{kDbguBase + DBGU_THR, 'b'}), w[0]);
    EXPECT_EQ((Write{kDbguBase + DBGU_IER, DBGU_TXEMPTY}), w[1]);
    EXPECT_EQ(1u, first.Transferred);
    EXPECT_EQ(1u, second.Transferred);
    EXPECT_EQ("ab", received_text());
}

TEST_F(SerialDriver, BufferLongerThanThePdcCounterGoesOutWhole)
{
    SerialPort* p = running_console();
    constexpr Value kLength = 70000; // beyond the 16-bit counter
    uint8_t* mem = sdram(0x300000);
    for (Value i = 0; i < kLength; ++i) {
        // The digits repeat every 10 bytes. The second part begins at offset 65535 with '5', so a
        // restart from the beginning of the buffer, which starts with '0', would show.
        mem[i] = static_cast<uint8_t>('0' + i % 10);
    }
    Buffer b = {DataBuffer | LastBuffer, address_of(mem), kLength, 0};
    sim::board().bus.start_trace();
    ASSERT_EQ(0u, serialPostTransmit(&p->device, &b, 1, SerialBuffersClient, 0));
    const std::vector<Write> w = writes_of(sim::board().bus.stop_trace());
    // Looks for this one write, as the counter holds 65535 at most; the remaining 4465 bytes have
    // to follow in another transfer.
    EXPECT_NE(w.end(), std::find(w.begin(), w.end(), Write{kDbguBase + kPeriphPdcOffset + PERIPH_TCR, 65535}));
    // 70000 characters at about 87 us take roughly 6.1 s, so the default timeout would be far too
    // short.
    ASSERT_TRUE(wait([&] { return p->transmitterIdle == 1; }, sim::seconds(8)));
    EXPECT_EQ(kLength, b.Transferred);
    const std::string got = received_text();
    ASSERT_EQ(kLength, got.size());
    EXPECT_EQ(0, std::memcmp(got.data(), mem, kLength));
}

TEST_F(SerialDriver, ByteModeHandsEachByteToTheFramework)
{
    SerialPort* p = running_console();
    // Cleared after creation, so that a true value at the end can come only from the received
    // bytes.
    platform::find_iodevice("SerialDev0")->notified = false;
    const uint64_t before = platform::vector_dispatches(kVector6);
    sim::board().terminal.type({'h', 'i'});
    // inputCount is the number of bytes that the framework holds for a reader. Waiting for both
    // means that the read below need not block.
    ASSERT_TRUE(wait([&] { return p->device.inputCount == 2; }));
    char text[3] = {};
    EXPECT_EQ(2u, SerialReadCharacters(&p->device, text, 2));
    EXPECT_STREQ("hi", text);
    EXPECT_EQ(2u, platform::vector_dispatches(kVector6) - before); // one interrupt per byte
    EXPECT_TRUE(platform::find_iodevice("SerialDev0")->notified);
}

TEST_F(SerialDriver, PdcModeFillsTheBufferWithOneInterrupt)
{
    SerialPort* p = running_console();
    // The buffer has to be at the head of the ring for the post to start the PDC at once.
    empty_rings(p);
    uint8_t* mem = sdram(0x400000);
    Buffer b = {DataBuffer | LastBuffer, address_of(mem), 16, 0};
    sim::board().bus.start_trace();
    ASSERT_EQ(0u, serialPostReceive(&p->device, &b, 1, SerialBuffersClient, 0));
    const uint32_t pdc = kDbguBase + kPeriphPdcOffset;
    // RXRDY is masked and RXBUFF enabled after the channel is set up. While the PDC collects the
    // bytes, RXRDY would interrupt for each of them, whereas RXBUFF reports the full buffer.
    const std::vector<Write> expected = pdc_reset(kDbguBase) + std::vector<Write>{{pdc + PERIPH_RPR, address_of(mem)},
                                                                                  {pdc + PERIPH_RCR, 16},
                                                                                  {pdc + PERIPH_RNPR, 0},
                                                                                  {pdc + PERIPH_RNCR, 0},
                                                                                  {pdc + PERIPH_PTCR, PERIPH_RXTEN},
                                                                                  {kDbguBase + DBGU_IDR, DBGU_RXRDY},
                                                                                  {kDbguBase + DBGU_IER, DBGU_RXBUFF}};
    EXPECT_EQ(expected, writes_of(sim::board().bus.stop_trace()));

    const std::string text = "sixteen bytes!!!";
    const uint64_t before = platform::vector_dispatches(kVector6);
    sim::board().terminal.type(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(wait([&] { return b.Transferred == 16; }));
    EXPECT_EQ(0, std::memcmp(mem, text.data(), 16));
    EXPECT_EQ(1u, platform::vector_dispatches(kVector6) - before);
    // Back in byte mode.
    EXPECT_EQ(DBGU_RXRDY, dbgu(DBGU_IMR) & (DBGU_RXRDY | DBGU_RXBUFF));
    // 0 says that no PDC receive is in progress; while one is, the field holds the length of the
    // current part.
    EXPECT_EQ(0u, p->receiveCount);
}

TEST_F(SerialDriver, ReceiveBufferLongerThanOneReportIsFilledWhole)
{
    SerialPort* p = running_console();
    empty_rings(p);
    uint8_t* mem = sdram(0x500000);
    Buffer b = {DataBuffer | LastBuffer, address_of(mem), 200, 0};
    ASSERT_EQ(0u, serialPostReceive(&p->device, &b, 1, SerialBuffersClient, 0));
    // A single PDC part is 128 bytes at most, so 200 bytes need a second part of 72, started by
    // the interrupt while the terminal keeps sending.
    EXPECT_EQ(128u, p->receiveCount);
    std::vector<uint8_t> text(200);
    for (size_t i = 0; i < text.size(); ++i) {
        // Multiplying by 7 gives 200 different byte values, so a byte lost or stored twice where
        // the parts meet shifts the pattern and fails the comparison.
        text[i] = static_cast<uint8_t>(i * 7);
    }
    sim::board().terminal.type(text);
    // 200 characters take about 17 ms, too close to the default limit of 20 ms.
    ASSERT_TRUE(wait([&] { return b.Transferred == 200; }, sim::ms(100)));
    EXPECT_EQ(0, std::memcmp(mem, text.data(), 200));
}

TEST_F(SerialDriver, ByteWithNoBufferPostedIsDroppedAndServed)
{
    SerialPort* p = running_console();
    // Takes away the framework's buffer too, so the byte arrives with nowhere to go.
    empty_rings(p);
    const uint64_t before = platform::vector_dispatches(kVector6);
    const uint64_t unhandled = platform::unhandled_interrupts();
    sim::board().terminal.type({'z'});
    ASSERT_TRUE(wait([] { return sim::board().terminal.line().idle(); }));
    // The line being idle means that the character has arrived; the extra time lets its interrupt
    // run, and lets a repeated one show itself.
    platform::run_for(sim::us(100));
    // The handler has to read the byte even though it drops it. Otherwise RXRDY stays set and the
    // interrupt returns without end.
    EXPECT_EQ(1u, platform::vector_dispatches(kVector6) - before); // served once, not again and again
    EXPECT_EQ(unhandled, platform::unhandled_interrupts());
    EXPECT_EQ(0u, dbgu(DBGU_SR) & DBGU_RXRDY);
    EXPECT_EQ(0u, p->device.inputCount);

    // The next buffer posted gets the next byte.
    static char c = 0;
    Buffer b = {DataBuffer | LastBuffer, address_of(&c), 1, 0};
    ASSERT_EQ(0u, serialPostReceive(&p->device, &b, 1, SerialBuffersClient, 0));
    sim::board().terminal.type({'y'});
    ASSERT_TRUE(wait([&] { return b.Transferred == 1; }));
    EXPECT_EQ('y', c);
}

TEST_F(SerialDriver, LineErrorResetsBothSidesWithoutNotification)
{
    SerialPort* p = running_console();
    platform::find_iodevice("SerialDev0")->notified = false;
    // Covers the DBGU with its PDC registers; the loop below then keeps just the writes to the
    // control register, in order.
    sim::board().bus.start_trace(kDbguBase, kDbguBase + 0x1FF);
    sim::board().terminal.line().framing_error('q', terminal_format());
    // A failed byte raises no count to wait for, so the test waits for the line and then gives the
    // handler time.
    ASSERT_TRUE(wait([] { return sim::board().terminal.line().idle(); }));
    platform::run_for(sim::us(100));
    std::vector<uint32_t> cr;
    for (const sim::Access& a : sim::board().bus.stop_trace()) {
        if (a.write && a.address == kDbguBase + DBGU_CR) {
            cr.push_back(a.value);
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{0x100, 0x4, 0x10, 0x8, 0x40}), cr);
    EXPECT_FALSE(platform::find_iodevice("SerialDev0")->notified);
    EXPECT_EQ(0u, p->device.inputCount); // the byte in error is lost
    // The error flag must be cleared as well, or the handler would find the same error on its next
    // call.
    EXPECT_EQ(0u, dbgu(DBGU_SR) & (DBGU_FRAME | DBGU_RXRDY));

    // The port receives again.
    sim::board().terminal.type({'k'});
    // A good byte arriving through the framework's buffer proves that the receiver was enabled
    // again and that the buffer survived the error.
    ASSERT_TRUE(wait([&] { return p->device.inputCount == 1; }));
}

TEST_F(SerialDriver, InvalidLineSettingsTouchNothing)
{
    SerialPort* p = console();
    // One bad field per row. A rate of 0 would be a division by zero, and 0x10000000 times 16 is
    // 2^32, which wraps to 0 in 32 bits and would lead to the same division.
    const SerialSettings cases[] = {
        {115200, 9, SerialStopBits1, SerialParityNone},
        {115200, 4, SerialStopBits1, SerialParityNone},
        {115200, 8, 3, SerialParityNone},
        {115200, 8, SerialStopBits1, 3},
        {0, 8, SerialStopBits1, SerialParityNone},
        {0x10000000, 8, SerialStopBits1, SerialParityNone},
    };
    for (const SerialSettings& s : cases) {
        sim::board().bus.start_trace();
        EXPECT_EQ(1u, serialSetSettings(&p->device, &s)) << s.dataBits << " " << s.stopBits << " " << s.parity;
        // The raw trace is empty, so the settings are rejected before the first register access
        // and the line keeps running undisturbed.
        EXPECT_TRUE(sim::board().bus.stop_trace().empty());
    }
    EXPECT_EQ(1u, serialSetSettings(&p->device, nullptr));
    EXPECT_EQ(1u, serialSetSettings(nullptr, &cases[0]));
    // The record must not take over the rate of a rejected request either.
    EXPECT_EQ(115200u, p->baudRate);
}

TEST_F(SerialDriver, ValidLineSettingsReprogramTheUnitInOrder)
{
    SerialPort* p = console();
    const SerialSettings s = {57600, 7, SerialStopBits2, SerialParityOdd};
    sim::board().bus.start_trace();
    ASSERT_EQ(0u, serialSetSettings(&p->device, &s));
    const uint32_t d = kDbguBase;
    // Unlike creation, this begins by disabling transmitter and receiver, since the port may be in
    // use, and it leaves out the pins and the clock, which are already set. The divisor 109
    // belongs to 57600.
    const std::vector<Write> expected =
        std::vector<Write>{{d + DBGU_CR, DBGU_TXDIS}, {d + DBGU_CR, DBGU_RXDIS}, {d + DBGU_IDR, 0xFFFFFFFF},
                           {d + DBGU_CR, 0xAC},       {d + DBGU_BRGR, 109},      {d + 0x28, 0}} +
        pdc_reset(d) +
        std::vector<Write>{
            {d + DBGU_MR, 0x2280}, {d + DBGU_CR, DBGU_TXEN}, {d + DBGU_CR, DBGU_RXEN}, {d + DBGU_IER, 0xE1}};
    EXPECT_EQ(expected, writes_of(sim::board().bus.stop_trace()));
    // The DBGU keeps only the parity: 8 data bits and 1 stop bit whatever was asked.
    SerialSettings got{};
    // The mode was written in full with 7 data bits and 2 stop bits; what comes back reflects what
    // the unit can do, not the request.
    ASSERT_EQ(0u, serialGetSettings(&p->device, &got));
    EXPECT_EQ(57600u, got.baudRate);
    EXPECT_EQ(8u, got.dataBits);
    EXPECT_EQ(SerialStopBits1, got.stopBits);
    EXPECT_EQ(SerialParityOdd, got.parity);
}

TEST_F(SerialDriver, SettingsAreReadFromTheModeRegister)
{
    // One port of each kind: the DBGU, whose mode has just a parity field, and a USART, where
    // length, stop bits and parity all count.
    SerialPort* console_port = console();
    ASSERT_EQ(0u, dev_at91sam926x_serial_init(1, 115200));
    SerialPort* usart = port_record(1);
    ASSERT_NE(nullptr, usart);
    write32(kPmcBase + PMC_PCER, PMC_PID(kIdUs0)); // so that USART0 takes a mode
    struct Case {
        SerialPort* port;
        uint32_t mode;
        Error answer;
        Value data_bits, stop_bits, parity;
    } cases[] = {
        {console_port, US_CHRL_5 | US_NBSTOP_2 | US_PAR_ODD, 0, 8, 0, 1}, // the DBGU has no such fields
        {console_port, US_PAR_EVEN, 0, 8, 0, 2},
        {console_port, US_PAR_NONE, 0, 8, 0, 0},
        {console_port, 0x5u << 9, 0, 8, 0, 0}, // the other no-parity value
        {console_port, US_PAR_MARK, 1, 0, 0, 0},
        {console_port, US_PAR_SPACE, 1, 0, 0, 0},
        {usart, US_CHRL_6 | US_NBSTOP_1_5 | US_PAR_NONE, 0, 6, 1, 0},
        {usart, US_CHRL_7 | US_NBSTOP_2 | US_PAR_EVEN, 0, 7, 2, 2},
        {usart, US_CHRL_8 | (0x3u << 12) | US_PAR_NONE, 1, 0, 0, 0}, // reserved stop-bit code
        {usart, US_CHRL_8 | US_PAR_MULTIDROP, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Written behind the driver's back, so an answer taken from remembered settings would
        // fail.
        write32(c.port->registers + US_MR, c.mode);
        SerialSettings s{};
        EXPECT_EQ(c.answer, serialGetSettings(&c.port->device, &s)) << std::hex << c.mode;
        // With answer 1 the fields are not looked at: mark, space and multidrop parity and the
        // reserved stop-bit code have no counterpart in the settings.
        if (c.answer == 0) {
            // The mode register holds no rate, so it comes from the port's record.
            EXPECT_EQ(115200u, s.baudRate);
            EXPECT_EQ(c.data_bits, s.dataBits) << std::hex << c.mode;
            EXPECT_EQ(c.stop_bits, s.stopBits) << std::hex << c.mode;
            EXPECT_EQ(c.parity, s.parity) << std::hex << c.mode;
        }
    }
}

TEST_F(SerialDriver, ResetEmptiesTheChosenRingsAndResetsOneSide)
{
    SerialPort* p = console(); // interrupts stay masked: nothing completes by itself
    // Bit 0 of which empties the transmit ring and bit 1 the receive ring. The hardware reset
    // covers one side: the transmitter if bit 0 is set, otherwise the receiver. So 3 empties both
    // rings but resets the transmitter alone, and 0 empties none yet still resets the receiver.
    struct Case {
        Value which;
        std::vector<uint32_t> cr;
        bool receive_emptied, transmit_emptied;
    } cases[] = {
        {1, {DBGU_RSTTX, DBGU_TXEN}, false, true},
        {2, {DBGU_RSTRX, DBGU_RXEN}, true, false},
        {3, {DBGU_RSTTX, DBGU_TXEN}, true, true},
        {0, {DBGU_RSTRX, DBGU_RXEN}, false, false},
    };
    static char in = 0, out = 'o';
    // Records stay with the rings until they complete: they outlive the rows.
    Buffer rx = {DataBuffer | LastBuffer, address_of(&in), 1, 0};
    Buffer tx = {DataBuffer | LastBuffer, address_of(&out), 1, 0};
    for (const Case& c : cases) {
        // Each row starts from empty rings; what the previous row left queued would blur the
        // checks below.
        empty_rings(p);
        ASSERT_EQ(0u, serialPostReceive(&p->device, &rx, 1, SerialBuffersClient, 0));
        ASSERT_EQ(0u, serialPostTransmit(&p->device, &tx, 1, SerialBuffersClient, 0));
        sim::board().bus.start_trace(kDbguBase, kDbguBase + 0x1FF);
        EXPECT_EQ(0u, serialReset(&p->device, c.which));
        std::vector<uint32_t> cr;
        for (const sim::Access& a : sim::board().bus.stop_trace()) {
            if (a.write && a.address == kDbguBase + DBGU_CR) {
                cr.push_back(a.value);
            }
        }
        EXPECT_EQ(c.cr, cr) << c.which;
        // Equal head and tail mean an empty ring. Comparing with the expected flag also catches a
        // ring that was emptied though it was not chosen.
        EXPECT_EQ(c.receive_emptied, p->receiveRing.head == p->receiveRing.tail) << c.which;
        EXPECT_EQ(c.transmit_emptied, p->transmitRing.head == p->transmitRing.tail) << c.which;
    }
    EXPECT_EQ(1u, serialReset(nullptr, 3));
}

TEST_F(SerialDriver, HandlerAnswersOneWhenTheDbguHasNothingPending)
{
    SerialPort* p = console();
    int context = 0;
    // The answer steers the chain: 0 means that an event was served, 1 that the next handler on
    // the vector should be asked.
    EXPECT_EQ(1u, serialInterruptHandler(&context, address_of(&p->chain)));
    EXPECT_EQ(1u, serialInterruptHandler(nullptr, 0));
    // A chain record with argument 0 has no port behind it; the handler must answer 1 instead of
    // following it.
    ChainedHandler empty{serialInterruptHandler, 0, kVector6, nullptr, 0};
    EXPECT_EQ(1u, serialInterruptHandler(&context, address_of(&empty)));
}

TEST_F(SerialDriver, HandlerServesOneEventPerCallInItsOrder)
{
    SerialPort* p = console(); // interrupts masked: the test calls the handler
    int context = 0;
    const Address chain = address_of(&p->chain);
    static const char byte = 'T';
    Buffer b = {DataBuffer | LastBuffer, address_of(&byte), 1, 0};
    ASSERT_EQ(0u, serialPostTransmit(&p->device, &b, 1, SerialBuffersClient, 0));
    sim::board().terminal.type({'r'});
    // Long enough for one character in each direction at the same time, about 87 us. With
    // interrupts masked both events stay pending.
    platform::run_for(sim::us(300)); // the byte is out and one is in
    // Without both flags set the calls below would not show an order.
    ASSERT_EQ(DBGU_TXEMPTY | DBGU_RXRDY, dbgu(DBGU_SR) & (DBGU_TXEMPTY | DBGU_RXRDY));
    EXPECT_EQ(0u, serialInterruptHandler(&context, chain));
    EXPECT_EQ(1u, p->transmitterIdle); // the empty transmitter first
    EXPECT_EQ(0u, p->device.inputCount);
    EXPECT_EQ(0u, serialInterruptHandler(&context, chain));
    EXPECT_EQ(1u, p->device.inputCount); // then the byte
    // Both events are used up, so the third call passes the interrupt on.
    EXPECT_EQ(1u, serialInterruptHandler(&context, chain));

    // A line error comes before everything else.
    ASSERT_EQ(0u, serialPostTransmit(&p->device, &b, 1, SerialBuffersClient, 0));
    sim::board().terminal.line().framing_error('e', terminal_format());
    platform::run_for(sim::us(300));
    ASSERT_NE(0u, dbgu(DBGU_SR) & DBGU_TXEMPTY);
    ASSERT_NE(0u, dbgu(DBGU_SR) & DBGU_FRAME);
    EXPECT_EQ(0u, serialInterruptHandler(&context, chain));
    // Still busy: this call dealt with the error and returned, although TXEMPTY was pending as
    // well.
    EXPECT_EQ(0u, p->transmitterIdle);
    // Clearing the error also discards the received byte, so RXRDY does not lead to a second
    // service for it.
    EXPECT_EQ(0u, dbgu(DBGU_SR) & (DBGU_FRAME | DBGU_RXRDY));
    EXPECT_EQ(0u, serialInterruptHandler(&context, chain)); // now the transmitter
    EXPECT_EQ(1u, p->transmitterIdle);
}

int g_other_calls = 0;
Value other_system_source(void*, Address)
{
    ++g_other_calls;
    // The handler has to drop its source, or the shared vector would be entered again as soon as
    // it returns.
    sim::board().set_sysc_source(sim::SyscSource::Rstc, false);
    return 0;
}

TEST_F(SerialDriver, ChainOnVectorSixGoesOnPastAnIdleConsole)
{
    SerialPort* p = console();
    // Static storage keeps the record valid for as long as the chain links to it.
    static ChainedHandler other{other_system_source, 0, kVector6, nullptr, 0};
    ASSERT_EQ(0u, SetChainedExceptionHandler(&other, "other"));
    platform::attach_application_task();
    platform::run_for(sim::ms(1)); // the console idle
    // Starts after the console has gone quiet, so a write seen here could come only from its
    // handler being asked about an interrupt that is not its own.
    sim::board().bus.start_trace(kDbguBase, kDbguBase + 0x1FF);
    sim::board().set_sysc_source(sim::SyscSource::Rstc, true);
    // The interrupt reaches the console's handler, which finds nothing pending and answers 1, so
    // the chain moves on to the other one.
    platform::run_for(sim::us(10));
    EXPECT_EQ(1, g_other_calls);
    EXPECT_TRUE(writes_of(sim::board().bus.stop_trace()).empty()); // the console only looked
    EXPECT_EQ(1u, p->transmitterIdle);
}

TEST_F(SerialDriver, PollServesOnePendingEvent)
{
    SerialPort* p = console(); // interrupts masked: only the poll serves the port
    sim::board().terminal.type({'p'});
    platform::run_for(sim::ms(1));
    // Time alone must not deliver the byte: with interrupts masked it waits in the receiver until
    // the poll.
    EXPECT_EQ(0u, p->device.inputCount);
    EXPECT_EQ(0u, serialPoll(&p->device));
    EXPECT_EQ(1u, p->device.inputCount);
    // The port's polled field must be back at 0 when the poll returns.
    EXPECT_EQ(0u, p->polled);
    EXPECT_EQ(1u, serialPoll(nullptr));
}

TEST_F(SerialDriver, SettingsChangeRestartsACutTransmission)
{
    SerialPort* p = running_console();
    static const char byte = 'R';
    Buffer b = {DataBuffer | LastBuffer, address_of(&byte), 1, 0};
    ASSERT_EQ(0u, serialPostTransmit(&p->device, &b, 1, SerialBuffersClient, 0));
    // 20 us is a little over two of the ten bits at 115200, so the change hits the character in
    // the middle.
    platform::run_for(sim::us(20)); // part of the character is out
    const SerialSettings s = {57600, 8, SerialStopBits1, SerialParityNone};
    // Reprogramming disables the transmitter and cuts the character off. The buffer is still in
    // the ring, so the driver has to send it again from the start.
    ASSERT_EQ(0u, serialSetSettings(&p->device, &s));
    ASSERT_TRUE(wait([&] { return p->transmitterIdle == 1; }));
    EXPECT_EQ(1u, b.Transferred);
    // Exactly one character: the fragment must not count as one, and the byte must not arrive
    // twice.
    ASSERT_EQ(1u, sim::board().terminal.received().size());
    EXPECT_EQ('R', sim::board().terminal.received()[0].value);
    EXPECT_EQ(sim::board().dbgu.bit_time(), sim::board().terminal.received()[0].bit_time); // at the new rate
}

TEST_F(SerialDriver, PdcReceiveAndLongTransmitShareThePort)
{
    SerialPort* p = running_console();
    empty_rings(p);
    uint8_t* in = sdram(0x600000);
    uint8_t* out = sdram(0x610000);
    std::memcpy(out, "12345", 5);
    Buffer rx = {DataBuffer | LastBuffer, address_of(in), 8, 0};
    Buffer tx = {DataBuffer | LastBuffer, address_of(out), 5, 0};
    // The receive is posted first and so takes the PDC. Starting a PDC transmit afterwards would
    // begin with a reset of both channels and wipe out the running receive.
    ASSERT_EQ(0u, serialPostReceive(&p->device, &rx, 1, SerialBuffersClient, 0));
    ASSERT_EQ(0u, serialPostTransmit(&p->device, &tx, 1, SerialBuffersClient, 0));
    // The receive keeps the PDC; the transmit goes byte by byte.
    EXPECT_EQ(8u, read32(kDbguBase + kPeriphPdcOffset + PERIPH_RCR));
    sim::board().terminal.type({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    // The two directions run at once, so the test waits for both before it looks at either.
    ASSERT_TRUE(wait([&] { return rx.Transferred == 8 && p->transmitterIdle == 1; }));
    EXPECT_EQ(0, std::memcmp(in, "abcdefgh", 8));
    EXPECT_EQ(5u, tx.Transferred);
    EXPECT_EQ("12345", received_text());
}

TEST_F(SerialDriver, ResetStopsAPdcReceiveIntoTheFailedBuffer)
{
    SerialPort* p = running_console();
    empty_rings(p);
    uint8_t* in = sdram(0x700000);
    Buffer rx = {DataBuffer | LastBuffer, address_of(in), 8, 0};
    ASSERT_EQ(0u, serialPostReceive(&p->device, &rx, 1, SerialBuffersClient, 0));
    // The PDC already holds the buffer's address at this point. Emptying the ring is not enough;
    // the channel must be stopped too, or it would write into memory that its owner has back.
    ASSERT_EQ(0u, serialReset(&p->device, SerialResetReceive));
    sim::board().terminal.type({'a', 'b'});
    ASSERT_TRUE(wait([] { return sim::board().terminal.line().idle(); }));
    platform::run_for(sim::us(100));
    EXPECT_EQ(0u, in[0]); // nothing went into the failed buffer
    EXPECT_EQ(0u, rx.Transferred);
    // The port returns to one interrupt per byte, so the next posted buffer can be served.
    EXPECT_EQ(DBGU_RXRDY, dbgu(DBGU_IMR) & (DBGU_RXRDY | DBGU_RXBUFF));
}

// The kernel's console: after BSP_InitializeDevices every character the
// kernel prints goes out on the DBGU at 115200 baud, and the board's console
// is exactly what the DBGU sent.
TEST(KernelConsole, KernelOutputIsWhatTheDbguSends)
{
    platform::boot();
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    const std::string sent = received_text();
    EXPECT_NE(std::string::npos, sent.find("INTEGRITY v5.0.11\n"));
    EXPECT_NE(std::string::npos, sent.find("Starting boot module \"Resource Manager\"\n"));
    const std::string& console = sim::board().console;
    // Guards the subtraction in the next line, which would wrap if the console were the shorter
    // one.
    ASSERT_GE(console.size(), sent.size());
    // Compared with the end of the console, because the console may hold text from before the port
    // took over.
    EXPECT_EQ(sent, console.substr(console.size() - sent.size()));
    const uint64_t mck = sim::board().pmc.master_clock_hz(); // the board's own clock
    // The expected bit time for divisor 54, calculated as in the divisor test.
    const sim::Picoseconds bit = (16ull * 54 * 1000000000000ull + mck / 2) / mck;
    for (const sim::SerialCharacter& c : sim::board().terminal.received()) {
        ASSERT_EQ(bit, c.bit_time);
        ASSERT_EQ(-1, c.parity);
    }

    // Printed from a task now, it shows only as the port sends it.
    const size_t shown = console.size();
    // The call queues the text without letting simulated time pass, so the console has not grown
    // when it returns. The ten characters then need under 1 ms of the 10 ms allowed.
    kernel_printf("late line\n");
    EXPECT_EQ(shown, console.size());
    ASSERT_TRUE(platform::drain_console(sim::ms(10)));
    EXPECT_EQ("late line\n", console.substr(shown));
}

TEST(KernelConsole, PanicLineLeavesThePortBeforeTheHalt)
{
    platform::boot();
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    // Not drained, so these characters are still queued when the panic begins.
    kernel_printf("before\n");
    EXPECT_THROW(INTERRUPT_PanicHelper(nullptr, 722), sim::Halt);
    const std::string& console = sim::board().console;
    // Searching for both lines as one string proves that the queued text went out first, that the
    // panic line follows directly and that both left the port before the halt.
    EXPECT_NE(std::string::npos, console.find("before\nINTERRUPT_Panic(NULL, 722) Called\n"));
}

TEST(KernelConsole, ClientsOfSerialDev0PostTheirOwnBuffers)
{
    platform::boot();
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    IODevice dev = nullptr;
    ASSERT_EQ(Success, RequestResource(&dev, "SerialDev0", KCFG_SYSTEM_PASSWORD));

    uint8_t* mem = sdram(0x800000);
    std::memcpy(mem, "one two ", 8);
    // The list ends at the entry that carries LastBuffer; the first entry lacks it, so the driver
    // goes on to the second.
    Buffer out[2] = {{DataBuffer, address_of(mem), 4, 0}, {DataBuffer | LastBuffer, address_of(mem + 4), 4, 0}};
    const size_t shown = sim::board().console.size();
    ASSERT_EQ(Success, WriteIODeviceBuffers(dev, 0, 0, out));
    // A notification says that something happened on the device, not that the whole list is
    // finished, so the transfer count decides when to stop.
    while (out[1].Transferred != 4) {
        ASSERT_EQ(Success, SynchronousReceive(dev, nullptr));
    }
    EXPECT_EQ(4u, out[0].Transferred);
    // Gives a character still on the line time to reach the console.
    platform::run_for(sim::us(200));
    EXPECT_EQ("one two ", sim::board().console.substr(shown));

    // Offset 16 keeps the received bytes clear of the eight that were sent.
    Buffer in = {DataBuffer | LastBuffer, address_of(mem + 16), 4, 0};
    ASSERT_EQ(Success, ReadIODeviceBuffers(dev, 0, 0, &in));
    sim::board().terminal.type({'r', 'e', 'a', 'd'});
    while (in.Transferred != 4) {
        ASSERT_EQ(Success, SynchronousReceive(dev, nullptr));
    }
    EXPECT_EQ(0, std::memcmp(mem + 16, "read", 4));

    // One buffer at a time is the character mode again.
    char text[3] = {};
    sim::board().terminal.type({'o', 'k'});
    // Reads two characters through the framework; the third byte of text stays 0 and ends the
    // string.
    ASSERT_EQ(Success, ReadIODeviceBuffer(dev, 0, 0, address_of(text), 2));
    EXPECT_STREQ("ok", text);
    Value baud = 0;
    EXPECT_EQ(Success, ReadIODeviceRegister(dev, SerialRegisterBaudRate, &baud));
    EXPECT_EQ(115200u, baud);
}

} // namespace
