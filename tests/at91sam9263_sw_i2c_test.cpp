// The software I2C bus on PB4/PB5: the eight transfers on the wire, their
// result codes and counts, and how the layer drives the PIO lines. Every
// transfer also runs past the 24LC16 on the bus, which checks the timing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_sw_i2c.h"
#include "hw.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "support/i2c_register_slave.h"
#include "support/scl_wait.h"

namespace {

using test::I2cRegisterSlave;

constexpr uint32_t kPiob = at91::kPiobBase;
constexpr uint8_t kSlave = 0x3A; // 7-bit address of the test slave
constexpr uint8_t kAddress = kSlave << 1;

class SwI2cTest : public ::testing::Test {
protected:
    // No part on the bus saw a timing error (the 24LC16 checks every transfer).
    void SetUp() override
    {
        EXPECT_TRUE(sim::board().bus_errors.empty());
        platform::power_on();
        TWIInit();
    }
    void TearDown() override { EXPECT_TRUE(sim::board().bus_errors.empty()); }
    static bool sda() { return sim::board().i2c.sda(); }
    static bool scl() { return sim::board().i2c.scl(); }
    static void run_for(sim::Picoseconds t) { sim::board().events.advance_to(sim::board().events.now() + t); }
    static std::vector<sim::Access> piob_trace(const std::function<void()>& action)
    {
        sim::board().bus.start_trace(kPiob, kPiob + at91::kPioStride - 1);
        action();
        return sim::board().bus.stop_trace();
    }
};

// Register file contents with bit 7 set, so that a slave that was addressed
// for reading and got no clock leaves SDA free for the stop.
void fill(I2cRegisterSlave& s)
{
    for (unsigned i = 0; i < 256; ++i) {
        s.memory[i] = static_cast<uint8_t>(0x80 | i);
    }
}

// The bus timing's proportions as the lines show them: every start's hold
// (SDA falling to SCL falling) and every stop's set-up (SCL rising to SDA
// rising) against the time SCL is high in a data bit: W20 against two W1,
// 201 against 22 loop iterations, with the bit's register accesses about 8.3.
struct LineChange {
    sim::Picoseconds time;
    bool sda, scl;
};
void expect_bit_timing_proportions(const std::vector<LineChange>& changes, const char* name)
{
    std::vector<sim::Picoseconds> start_holds, stop_setups, bit_highs;
    bool sda = true, scl = true, sda_changed_while_high = false;
    sim::Picoseconds start = 0, scl_rise = 0;
    for (const LineChange& c : changes) {
        if (c.sda != sda && scl && c.scl) {
            if (!c.sda) {
                start = c.time;
            } else {
                stop_setups.push_back(c.time - scl_rise);
            }
            sda_changed_while_high = true;
        }
        if (c.scl && !scl) {
            scl_rise = c.time;
            sda_changed_while_high = false;
        } else if (!c.scl && scl) {
            if (start != 0) {
                start_holds.push_back(c.time - start);
                start = 0;
            } else if (!sda_changed_while_high) {
                bit_highs.push_back(c.time - scl_rise);
            }
        }
        sda = c.sda;
        scl = c.scl;
    }
    ASSERT_FALSE(bit_highs.empty()) << name;
    ASSERT_FALSE(start_holds.empty()) << name;
    ASSERT_EQ(stop_setups.size(), 1u) << name;
    const double bit_high = static_cast<double>(bit_highs[0]);
    for (sim::Picoseconds high : bit_highs) {
        EXPECT_NEAR(static_cast<double>(high), bit_high, bit_high * 0.05) << name;
    }
    std::vector<sim::Picoseconds> long_ones = start_holds;
    long_ones.push_back(stop_setups[0]);
    for (sim::Picoseconds t : long_ones) {
        const double ratio = static_cast<double>(t) / bit_high;
        EXPECT_GT(ratio, 7.5) << name;
        EXPECT_LT(ratio, 9.5) << name;
    }
}

struct TransferCase {
    const char* name;
    unsigned sub_bytes; // of the slave
    std::function<int(uint8_t* data, uint16_t* count)> run;
    uint16_t count;
    const char* transcript;
    uint16_t count_after;
};

TEST_F(SwI2cTest, TransfersOnTheWire)
{
    const uint8_t a = kAddress;
    const uint8_t a_read_bit = kAddress | 1; // bit 0 is replaced by the direction
    const TransferCase cases[] = {
        {"write", 0, [&](uint8_t* d, uint16_t* n) { return TWIWrite(a, d, n); }, 2, "S W3A 11 22 P", 2},
        {"write sub1", 1, [&](uint8_t* d, uint16_t* n) { return TWIWriteSub1(a_read_bit, 0x05, d, n); }, 1,
         "S W3A 05 11 P", 1},
        {"write sub2", 2, [&](uint8_t* d, uint16_t* n) { return TWIWriteSub2(a, 0x1234, d, n); }, 2,
         "S W3A 12 34 11 22 P", 2},
        {"write sub3 sends 24 bits", 3, [&](uint8_t* d, uint16_t* n) { return TWIWriteSub3(a, 0xAB123456, d, n); }, 1,
         "S W3A 12 34 56 11 P", 1},
        {"write of nothing", 1, [&](uint8_t* d, uint16_t* n) { return TWIWriteSub1(a, 0x05, d, n); }, 0, "S W3A 05 P",
         0},
        {"read", 0, [&](uint8_t* d, uint16_t* n) { return TWIRead(a, d, n); }, 3, "S R3A r80+ r81+ r82- P", 3},
        {"read sub1", 1, [&](uint8_t* d, uint16_t* n) { return TWIReadSub1(a_read_bit, 0x10, d, n); }, 2,
         "S W3A 10 S R3A r90+ r91- P", 2},
        {"read sub2", 2, [&](uint8_t* d, uint16_t* n) { return TWIReadSub2(a, 0x0120, d, n); }, 1,
         "S W3A 01 20 S R3A rA0- P", 1},
        {"read sub3 sends 24 bits", 3, [&](uint8_t* d, uint16_t* n) { return TWIReadSub3(a, 0xFF000030, d, n); }, 2,
         "S W3A 00 00 30 S R3A rB0+ rB1- P", 2},
        {"read of nothing", 0, [&](uint8_t* d, uint16_t* n) { return TWIRead(a, d, n); }, 0, "S R3A P", 0},
    };
    for (const TransferCase& c : cases) {
        SetUp();
        I2cRegisterSlave slave(kSlave, c.sub_bytes);
        fill(slave);
        slave.plug(&sim::board().i2c);
        std::vector<LineChange> changes;
        sim::board().i2c.watch([&changes](bool sda, bool scl) {
            changes.push_back({sim::board().events.now(), sda, scl});
        });
        uint8_t data[8] = {0x11, 0x22, 0x33, 0, 0, 0, 0, 0};
        uint16_t count = c.count;
        int result = -1;
        const std::vector<sim::Access> trace = piob_trace([&] { result = c.run(data, &count); });
        sim::board().i2c.clear_watchers();
        expect_bit_timing_proportions(changes, c.name);
        EXPECT_EQ(result, TWI_OK) << c.name;
        EXPECT_EQ(count, c.count_after) << c.name;
        EXPECT_EQ(slave.text(), c.transcript) << c.name;
        if (std::string(c.transcript).find(" r") != std::string::npos) {
            // The bytes read are the slave's, in order.
            const size_t first = std::string(c.transcript).find(" r") + 2;
            EXPECT_EQ(data[0], std::stoi(std::string(c.transcript).substr(first, 2), nullptr, 16)) << c.name;
        }
        // Both lines idle afterwards; the lines are only ever released or
        // driven low (output latch cleared), and nothing else of PIOB is used.
        EXPECT_TRUE(sda() && scl()) << c.name;
        for (const sim::Access& x : trace) {
            const uint32_t offset = x.address - kPiob;
            if (x.write) {
                EXPECT_TRUE(offset == at91::PIO_PER || offset == at91::PIO_OER || offset == at91::PIO_ODR ||
                            offset == at91::PIO_CODR)
                    << c.name << " offset " << offset;
                EXPECT_TRUE(x.value == 0x10 || x.value == 0x20) << c.name;
            } else {
                EXPECT_EQ(offset, at91::PIO_PDSR) << c.name;
            }
        }
    }
}

TEST_F(SwI2cTest, ReadAcknowledgesAllButTheLastByte)
{
    I2cRegisterSlave slave(kSlave, 1);
    fill(slave);
    slave.plug(&sim::board().i2c);
    uint8_t data[6] = {};
    uint16_t count = 6;
    ASSERT_EQ(TWIReadSub1(kAddress, 0x40, data, &count), TWI_OK);
    EXPECT_EQ(slave.text(), "S W3A 40 S R3A rC0+ rC1+ rC2+ rC3+ rC4+ rC5- P");
    EXPECT_EQ(std::vector<uint8_t>(data, data + 6), (std::vector<uint8_t>{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}));
}

// A failure before the data phase ends the transfer at once: no stop, the
// count as it was. A not-acknowledge leaves both lines released.
TEST_F(SwI2cTest, NotAcknowledgedBytesAndTheirCodes)
{
    struct Case {
        const char* name;
        unsigned nack_byte;
        bool nack_address;
        bool write;
        int result;
        const char* transcript;
    };
    const Case cases[] = {
        {"address, write", 0, true, true, TWI_ADDRESS_NACK, "S W3A"},
        {"address, read", 0, true, false, TWI_ADDRESS_NACK, "S W3A"},
        {"first sub-address byte, write", 1, false, true, TWI_SUBADDRESS_NACK, "S W3A 12"},
        {"second sub-address byte, read", 2, false, false, TWI_SUBADDRESS_NACK, "S W3A 12 34"},
        {"second data byte", 4, false, true, TWI_DATA_NACK, "S W3A 12 34 11 22"},
    };
    for (const Case& c : cases) {
        SetUp();
        I2cRegisterSlave slave(kSlave, 2);
        fill(slave);
        slave.nack_byte = c.nack_byte;
        slave.nack_address = c.nack_address;
        slave.plug(&sim::board().i2c);
        uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
        uint16_t count = 3;
        const int r =
            c.write ? TWIWriteSub2(kAddress, 0x1234, data, &count) : TWIReadSub2(kAddress, 0x1234, data, &count);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(count, 3) << c.name;
        EXPECT_EQ(slave.text(), c.transcript) << c.name;
        EXPECT_TRUE(sda() && scl()) << c.name;
        if (!c.write) {
            EXPECT_EQ(data[0], 0x11) << c.name << ": nothing read";
        }
    }
    // Nobody at the address: 5 within the address byte.
    SetUp();
    uint16_t count = 1;
    uint8_t byte = 0;
    EXPECT_EQ(TWIRead(0x22, &byte, &count), TWI_ADDRESS_NACK);
    EXPECT_EQ(count, 1);
}

// A device that stretches the clock beyond 101 readings of SCL.
TEST_F(SwI2cTest, ClockStretchTimeOuts)
{
    {
        // In a write: 2 at the first data bit; no stop, the count as it was,
        // and SCL stays driven low by the master.
        I2cRegisterSlave slave(kSlave, 0);
        slave.stretch_after = 1;
        slave.stretch = sim::ms(1);
        slave.plug(&sim::board().i2c);
        uint8_t data[2] = {0x11, 0x22};
        uint16_t count = 2;
        EXPECT_EQ(TWIWrite(kAddress, data, &count), TWI_CLOCK_TIMEOUT);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(slave.text(), "S W3A");
        run_for(sim::ms(2));
        EXPECT_FALSE(scl());
        EXPECT_EQ(read32(kPiob + at91::PIO_OSR) & 0x20, 0x20u);
    }
    {
        // In a read: the bytes read before it, and the stop's result.
        SetUp();
        I2cRegisterSlave slave(kSlave, 0);
        fill(slave);
        slave.stretch_after = 3; // address and two bytes
        slave.stretch = sim::us(200);
        slave.plug(&sim::board().i2c);
        uint8_t data[4] = {};
        uint16_t count = 4;
        EXPECT_EQ(TWIRead(kAddress, data, &count), TWI_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(data[0], 0x80);
        EXPECT_EQ(data[1], 0x81);
    }
    {
        // A short stretch is waited for, bit by bit.
        SetUp();
        I2cRegisterSlave slave(kSlave, 0);
        fill(slave);
        slave.stretch_after = 1;
        slave.stretch = sim::us(50);
        slave.plug(&sim::board().i2c);
        uint8_t data[2] = {};
        uint16_t count = 2;
        EXPECT_EQ(TWIRead(kAddress, data, &count), TWI_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(slave.text(), "S R3A r80+ r81- P");
    }
    {
        // Still stretching when the repeated start comes: 3 at once.
        SetUp();
        I2cRegisterSlave slave(kSlave, 1);
        slave.stretch_after = 2;
        slave.stretch = sim::us(50);
        slave.plug(&sim::board().i2c);
        uint8_t data[2] = {};
        uint16_t count = 2;
        EXPECT_EQ(TWIReadSub1(kAddress, 0x07, data, &count), TWI_BUS_BUSY);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(slave.text(), "S W3A 07");
        run_for(sim::us(100));
    }
    {
        // In the stop: 4, SDA stays driven low and SCL released.
        SetUp();
        I2cRegisterSlave slave(kSlave, 1);
        slave.stretch_after = 2; // address and the sub-address byte
        slave.stretch = sim::ms(1);
        slave.plug(&sim::board().i2c);
        uint16_t count = 0;
        EXPECT_EQ(TWIWriteSub1(kAddress, 0x01, nullptr, &count), TWI_STOP_TIMEOUT);
        run_for(sim::ms(2));
        EXPECT_TRUE(scl());
        EXPECT_FALSE(sda());
    }
}

// The limit of the clock wait: a stretch of the first data bit that the
// master reads low 100 times and then high completes the transfer; one it
// reads low 101 times fails with 2.
TEST_F(SwI2cTest, ClockStretchLimit)
{
    // A write whose first data bit is stretched once, for `stretch`.
    const auto write = [this](sim::Picoseconds stretch, int* result, std::string* text) {
        SetUp();
        I2cRegisterSlave slave(kSlave, 0);
        slave.stretch_after = 1;
        slave.stretch = stretch;
        slave.stretch_clocks = 1;
        slave.plug(&sim::board().i2c);
        uint8_t data = 0xA5;
        uint16_t count = 1;
        test::SclWait wait = test::record_scl_wait([&] { *result = TWIWrite(kAddress, &data, &count); });
        *text = slave.text();
        return wait;
    };
    // Held beyond the wait: the master's readings, the same in every run.
    int result = -1;
    std::string text;
    const test::SclWait held = write(sim::ms(1), &result, &text);
    EXPECT_EQ(result, TWI_CLOCK_TIMEOUT);
    ASSERT_EQ(held.low_readings.size(), 101u);

    struct Case {
        size_t readings;
        int result;
        const char* transcript;
    };
    const Case cases[] = {{100, TWI_OK, "S W3A A5 P"}, {101, TWI_CLOCK_TIMEOUT, "S W3A"}};
    for (const Case& c : cases) {
        const test::SclWait wait = write(held.stretch_for(c.readings), &result, &text);
        EXPECT_EQ(wait.low_readings.size(), c.readings);
        EXPECT_EQ(result, c.result) << c.readings << " low readings";
        EXPECT_EQ(text, c.transcript) << c.readings << " low readings";
    }
}

// With SCL held low by another device every transfer answers 3 and only
// releases and reads SCL.
TEST_F(SwI2cTest, SclHeldLowIsABusyBus)
{
    I2cRegisterSlave stuck(0x10, 0);
    stuck.plug(&sim::board().i2c);
    stuck.hold(sim::I2cLine::Scl, true);
    const std::function<int(uint8_t*, uint16_t*)> transfers[] = {
        [](uint8_t* d, uint16_t* n) { return TWIWrite(kAddress, d, n); },
        [](uint8_t* d, uint16_t* n) { return TWIWriteSub1(kAddress, 1, d, n); },
        [](uint8_t* d, uint16_t* n) { return TWIWriteSub2(kAddress, 1, d, n); },
        [](uint8_t* d, uint16_t* n) { return TWIWriteSub3(kAddress, 1, d, n); },
        [](uint8_t* d, uint16_t* n) { return TWIRead(kAddress, d, n); },
        [](uint8_t* d, uint16_t* n) { return TWIReadSub1(kAddress, 1, d, n); },
        [](uint8_t* d, uint16_t* n) { return TWIReadSub2(kAddress, 1, d, n); },
        [](uint8_t* d, uint16_t* n) { return TWIReadSub3(kAddress, 1, d, n); },
    };
    for (const auto& transfer : transfers) {
        uint8_t data[2] = {1, 2};
        uint16_t count = 2;
        int r = -1;
        const std::vector<sim::Access> trace = piob_trace([&] { r = transfer(data, &count); });
        EXPECT_EQ(r, TWI_BUS_BUSY);
        EXPECT_EQ(count, 2);
        ASSERT_EQ(trace.size(), 3u);
        EXPECT_TRUE(trace[0].write && trace[0].address == kPiob + at91::PIO_ODR && trace[0].value == 0x20);
        EXPECT_TRUE(trace[1].write && trace[1].address == kPiob + at91::PIO_PER && trace[1].value == 0x20);
        EXPECT_TRUE(!trace[2].write && trace[2].address == kPiob + at91::PIO_PDSR);
    }
    EXPECT_TRUE(sda());
    run_for(sim::us(10));
    stuck.hold(sim::I2cLine::Scl, false);
}

// A device that holds SDA low after the stop gets up to 102 clock pulses.
TEST_F(SwI2cTest, StopRecoversAHeldSda)
{
    struct Case {
        unsigned hold_clocks; // 0: held for good
        int result;
        unsigned recovery_pulses;
    };
    // The transfer itself has ten falling SCL edges (start, eight bits, the
    // acknowledge) before the stop; each recovery pulse samples SDA after one more.
    const Case cases[] = {{15, TWI_OK, 5}, {11, TWI_OK, 1}, {111, TWI_OK, 101}, {0, TWI_SDA_STUCK, 102}};
    for (const Case& c : cases) {
        SetUp();
        I2cRegisterSlave stuck(0x10, 0);
        stuck.plug(&sim::board().i2c);
        if (c.hold_clocks == 0) {
            stuck.hold(sim::I2cLine::Sda, true);
        } else {
            stuck.hold_sda_for_clocks(c.hold_clocks);
        }
        unsigned rising = 0;
        bool last_scl = true;
        sim::board().i2c.watch([&](bool, bool s) {
            if (s && !last_scl) {
                ++rising;
            }
            last_scl = s;
        });
        uint16_t count = 0;
        // SDA held low reads as an acknowledge of the address.
        EXPECT_EQ(TWIWrite(kAddress, nullptr, &count), c.result) << c.hold_clocks;
        // Rising edges: eight bits and the acknowledge, the stop, the pulses,
        // and SCL released at the end.
        EXPECT_EQ(rising, 9 + 1 + c.recovery_pulses + 1) << c.hold_clocks;
        EXPECT_TRUE(scl());
        sim::board().i2c.clear_watchers();
        run_for(sim::us(10));
        stuck.hold(sim::I2cLine::Sda, false);
        run_for(sim::us(10));
    }
}

TEST_F(SwI2cTest, InitReleasesSclThenSda)
{
    const std::vector<sim::Access> trace = piob_trace([] { TWIInit(); });
    ASSERT_EQ(trace.size(), 4u);
    const uint32_t expect[4][2] = {
        {at91::PIO_ODR, 0x20}, {at91::PIO_PER, 0x20}, {at91::PIO_ODR, 0x10}, {at91::PIO_PER, 0x10}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(trace[i].write);
        EXPECT_EQ(trace[i].address, kPiob + expect[i][0]);
        EXPECT_EQ(trace[i].value, expect[i][1]);
    }
}

} // namespace
