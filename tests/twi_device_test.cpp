// "TwiDev0": requests in a status record, outcomes in the status register and
// the counters, data through "_twibuf0", as a client of the device sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_sw_i2c.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "platform/host/harness.h"
#include "platform/host/registry.h"
#include "sim/board.h"
#include "support/eeprom_images.h"
#include "support/i2c_register_slave.h"
#include "support/scl_wait.h"

namespace {

using sim::Eeprom24lc16;
using test::Bytes;
using test::get_eeprom;
using test::put_eeprom;
using test::store_image;

constexpr uint8_t kSlave = 0x3A;

TwiRequest request(uint8_t slave, uint8_t sub_length, uint32_t address, uint16_t count)
{
    return TwiRequest{100, slave, sub_length, address, count, 0};
}

class TwiDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EXPECT_TRUE(sim::board().bus_errors.empty());
        platform::power_on();
        sim::board().eeprom.erase();
    }
    void TearDown() override { EXPECT_TRUE(sim::board().bus_errors.empty()); }

    // Sets the device up as the board initialisation does and publishes it and
    // its region as the kernel's start-up does; the client requests both.
    void start()
    {
        ASSERT_EQ(dev_at91sam926x_twi_init(1), 0u);
        platform::publish_system_resources();
        Object o = nullptr;
        ASSERT_EQ(RequestResource(&o, "TwiDev0", KCFG_SYSTEM_PASSWORD), Success);
        dev = o;
        Object r = nullptr;
        ASSERT_EQ(RequestResource(&r, "_twibuf0", KCFG_SYSTEM_PASSWORD), Success);
        Address first = 0;
        Address last = 0;
        ASSERT_EQ(GetMemoryRegionAddresses(r, &first, &last), Success);
        ASSERT_EQ(last - first + 1, 4096u);
        buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
        take_notification();
    }

    Value reg(Value n)
    {
        Value v = 0xDEADBEEF;
        EXPECT_EQ(ReadIODeviceRegister(dev, n, &v), Success) << "register " << n;
        return v;
    }
    Value status() { return reg(TWI_REG_STATUS); }
    void submit(Value kind, const TwiRequest& q, Value length = sizeof(TwiRequest))
    {
        EXPECT_EQ(WriteIODeviceStatus(dev, kind, &q, length), Success);
        EXPECT_TRUE(take_notification()) << "kind " << kind;
    }
    static bool take_notification()
    {
        platform::IODeviceObject* d = platform::find_iodevice("TwiDev0");
        const bool n = d != nullptr && d->notified;
        if (d != nullptr) {
            d->notified = false;
        }
        return n;
    }
    // A stuck line set or freed after the bus was idle a while, as the 24LC16 needs.
    static void idle() { sim::board().events.advance_to(sim::board().events.now() + sim::us(10)); }
    static void settle() { sim::board().events.advance_to(sim::board().events.now() + Eeprom24lc16::kWriteCycle); }

    IODevice dev = nullptr;
    uint8_t* buffer = nullptr; // the client's view of "_twibuf0"
};

TEST_F(TwiDeviceTest, SetUpRegistersTheDeviceAndLoadsTheStore)
{
    put_eeprom(1024, store_image(1, {{9, {10, 1, 2, 3}}}));
    start();
    EXPECT_EQ(platform::registered_iodevices(), std::vector<std::string>{"TwiDev0"});
    EXPECT_EQ(status(), TWI_ST_NONE);
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 0u);
    EXPECT_EQ(reg(TWI_REG_WRITE_COUNT), 0u);
    uint8_t data[15];
    uint8_t length = 0;
    EXPECT_EQ(readNetParameter(9, data, &length), 0);
    EXPECT_EQ(std::memcmp(data, "\x0A\x01\x02\x03", 4), 0);
    // The buffer operations are empty; the status read delivers nothing.
    EXPECT_EQ(ReadIODeviceBuffer(dev, 0, 0, 0, 4), OperationNotImplemented);
    EXPECT_EQ(WriteIODeviceBuffer(dev, 0, 0, 0, 4), OperationNotImplemented);
    unsigned char record[12] = {};
    EXPECT_EQ(ReadIODeviceStatus(dev, 1, record, sizeof record), Success);
    EXPECT_TRUE(sim::board().console.empty());
}

// A registration that fails ends the set-up with 1, silently, with the store
// not loaded.
TEST_F(TwiDeviceTest, FailedRegistrationLeavesTheStoreUnloaded)
{
    // The store of an earlier test in this process is forgotten first.
    sim::board().eeprom.power_off();
    InitEEpromParameters();
    sim::board().eeprom.power_on();
    put_eeprom(0, store_image(1, {{9, {10, 1, 2, 3}}}));
    static IODeviceVectorStruct other = {};
    ASSERT_EQ(RegisterIODeviceVector(&other, "TwiDev0"), Success);
    EXPECT_EQ(dev_at91sam926x_twi_init(1), 1u);
    uint8_t data[15];
    uint8_t length = 0;
    EXPECT_EQ(readNetParameter(9, data, &length), 1);
    EXPECT_TRUE(sim::board().console.empty());
}

TEST_F(TwiDeviceTest, RegisterNumbers)
{
    start();
    for (Value n = 0; n < 40; ++n) {
        Value v = 0;
        const bool readable = n == 7 || n == 9 || n == 10 || n == 15 || n == 16;
        EXPECT_EQ(ReadIODeviceRegister(dev, n, &v), readable ? 0u : 1u) << "read " << n;
        if (n != TWI_REG_SET_STATUS && n != TWI_REG_BUS_RESET) {
            EXPECT_EQ(WriteIODeviceRegister(dev, n, 0x1234), n < 20 ? 0u : 1u) << "write " << n;
        }
    }
    EXPECT_EQ(status(), TWI_ST_NONE) << "no write had an effect";
    EXPECT_FALSE(take_notification());

    EXPECT_EQ(WriteIODeviceRegister(dev, TWI_REG_SET_STATUS, 0), Success);
    EXPECT_EQ(status(), TWI_ST_SET);
    EXPECT_TRUE(take_notification());
}

// Register 16 reads the lines as they are; register 11 releases them, SCL first.
TEST_F(TwiDeviceTest, LineLevelsAndBusReset)
{
    start();
    EXPECT_EQ(reg(TWI_REG_LINES), 0x30u);
    test::I2cRegisterSlave holder(0x10, 0);
    holder.plug(&sim::board().i2c);
    idle();
    holder.hold(sim::I2cLine::Sda, true);
    sim::board().bus.start_trace(at91::kPiobBase, at91::kPiobBase + 0x1FF);
    EXPECT_EQ(reg(TWI_REG_LINES), 0x20u);
    std::vector<sim::Access> trace = sim::board().bus.stop_trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_FALSE(trace[0].write);
    EXPECT_EQ(trace[0].address, at91::kPiobBase + at91::PIO_PDSR);
    idle();
    holder.hold(sim::I2cLine::Sda, false);
    idle();

    // A transfer that timed out left SCL driven low: the bus reset frees it.
    holder.hold(sim::I2cLine::Scl, true);
    submit(TWI_KIND_I2C_WRITE, request(0x10, 0, 0, 0));
    EXPECT_EQ(status(), TWI_ST_BUS_BUSY);
    idle();
    holder.hold(sim::I2cLine::Scl, false);
    idle();
    test::I2cRegisterSlave stretcher(kSlave, 0);
    stretcher.stretch_after = 1;
    stretcher.stretch = sim::ms(1);
    stretcher.plug(&sim::board().i2c);
    std::memset(buffer, 0x55, 4);
    submit(TWI_KIND_I2C_WRITE, request(kSlave, 0, 0, 2));
    EXPECT_EQ(status(), TWI_ST_CLOCK_TIMEOUT);
    sim::board().events.advance_to(sim::board().events.now() + sim::ms(2));
    EXPECT_EQ(reg(TWI_REG_LINES), 0x00u) << "SCL and the first data bit still driven low";
    sim::board().bus.start_trace(at91::kPiobBase, at91::kPiobBase + 0x1FF);
    EXPECT_EQ(WriteIODeviceRegister(dev, TWI_REG_BUS_RESET, 0), Success);
    trace = sim::board().bus.stop_trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].address, at91::kPiobBase + at91::PIO_ODR);
    EXPECT_EQ(trace[0].value, 0x20u);
    EXPECT_EQ(trace[2].address, at91::kPiobBase + at91::PIO_ODR);
    EXPECT_EQ(trace[2].value, 0x10u);
    EXPECT_EQ(reg(TWI_REG_LINES), 0x30u);
}

// I2C requests to any slave, with 0 to 3 sub-address bytes; the status while
// the request runs is seen from the bus.
TEST_F(TwiDeviceTest, I2cRequests)
{
    struct Case {
        Value kind;
        uint8_t sub_length;
        uint32_t address;
        uint16_t count;
        const char* transcript;
        Value running;
        Value done;
    };
    const Case cases[] = {
        {TWI_KIND_I2C_READ, 0, 0, 2, "S R3A r00+ r01- P", TWI_ST_I2C_READ, TWI_ST_I2C_READ_DONE},
        {TWI_KIND_I2C_READ, 1, 0x12345678, 1, "S W3A 78 S R3A r78- P", TWI_ST_I2C_READ, TWI_ST_I2C_READ_DONE},
        {TWI_KIND_I2C_READ, 2, 0x12345678, 1, "S W3A 56 78 S R3A r78- P", TWI_ST_I2C_READ, TWI_ST_I2C_READ_DONE},
        {TWI_KIND_I2C_READ, 3, 0x12345678, 2, "S W3A 34 56 78 S R3A r78+ r79- P", TWI_ST_I2C_READ,
         TWI_ST_I2C_READ_DONE},
        {TWI_KIND_I2C_WRITE, 0, 0, 2, "S W3A C0 C1 P", TWI_ST_I2C_WRITE, TWI_ST_I2C_WRITE_DONE},
        {TWI_KIND_I2C_WRITE, 1, 0x0F, 1, "S W3A 0F C0 P", TWI_ST_I2C_WRITE, TWI_ST_I2C_WRITE_DONE},
        {TWI_KIND_I2C_WRITE, 2, 0x1234, 0, "S W3A 12 34 P", TWI_ST_I2C_WRITE, TWI_ST_I2C_WRITE_DONE},
        {TWI_KIND_I2C_WRITE, 3, 0xFF123456, 1, "S W3A 12 34 56 C0 P", TWI_ST_I2C_WRITE, TWI_ST_I2C_WRITE_DONE},
    };
    start();
    for (const Case& c : cases) {
        test::I2cRegisterSlave slave(kSlave, c.sub_length);
        for (unsigned i = 0; i < 256; ++i) {
            slave.memory[i] = static_cast<uint8_t>(i);
        }
        slave.plug(&sim::board().i2c);
        for (unsigned i = 0; i < 8; ++i) {
            buffer[i] = static_cast<uint8_t>(0xC0 + i);
        }
        Value running = 0;
        sim::board().i2c.watch([&](bool, bool) {
            if (running == 0) {
                running = status();
            }
        });
        submit(c.kind, request(kSlave, c.sub_length, c.address, c.count));
        sim::board().i2c.clear_watchers();
        EXPECT_EQ(running, c.running) << c.transcript;
        EXPECT_EQ(status(), c.done) << c.transcript;
        EXPECT_EQ(slave.text(), c.transcript);
        if (c.kind == TWI_KIND_I2C_READ) {
            EXPECT_EQ(reg(TWI_REG_READ_COUNT), c.count);
            EXPECT_EQ(buffer[0], c.sub_length == 0 ? 0 : 0x78) << "the bytes read are at the start of the region";
        } else {
            EXPECT_EQ(reg(TWI_REG_WRITE_COUNT), c.count);
            EXPECT_EQ(reg(TWI_REG_READ_COUNT), 0u);
        }
    }
}

// Each failure code of the bus has its status value, whatever the kind.
TEST_F(TwiDeviceTest, FailuresAndTheirStatusValues)
{
    struct Case {
        const char* name;
        Value kind;
        uint8_t slave;
        unsigned nack_byte;
        unsigned stretch_after;
        sim::Picoseconds stretch;
        bool hold_scl;
        bool hold_sda;
        Value status;
        Value counter; // register 9 (reads) or 10 (writes)
    };
    const Case cases[] = {
        {"absent slave, read", TWI_KIND_I2C_READ, 0x11, 0, 0, 0, false, false, TWI_ST_ADDRESS_NACK, 3},
        {"absent slave, write", TWI_KIND_I2C_WRITE, 0x11, 0, 0, 0, false, false, TWI_ST_ADDRESS_NACK, 3},
        {"sub-address", TWI_KIND_I2C_READ, kSlave, 1, 0, 0, false, false, TWI_ST_SUBADDRESS_NACK, 3},
        {"data byte", TWI_KIND_I2C_WRITE, kSlave, 2, 0, 0, false, false, TWI_ST_DATA_NACK, 3},
        {"clock stretch", TWI_KIND_I2C_WRITE, kSlave, 0, 2, sim::ms(1), false, false, TWI_ST_CLOCK_TIMEOUT, 3},
        {"stretch in the stop", TWI_KIND_I2C_WRITE, kSlave, 0, 5, sim::ms(1), false, false, TWI_ST_STOP_TIMEOUT, 3},
        {"SCL held low", TWI_KIND_I2C_READ, kSlave, 0, 0, 0, true, false, TWI_ST_BUS_BUSY, 3},
        {"SDA held low", TWI_KIND_I2C_WRITE, kSlave, 0, 0, 0, false, true, TWI_ST_FAILED, 3},
        {"read cut short", TWI_KIND_I2C_READ, kSlave, 0, 4, sim::us(200), false, false, TWI_ST_I2C_READ_DONE, 1},
    };
    start();
    for (const Case& c : cases) {
        test::I2cRegisterSlave slave(kSlave, 1);
        for (unsigned i = 0; i < 256; ++i) {
            slave.memory[i] = static_cast<uint8_t>(0x80 | i);
        }
        slave.nack_byte = c.nack_byte;
        slave.stretch_after = c.stretch_after;
        slave.stretch = c.stretch;
        slave.plug(&sim::board().i2c);
        idle();
        slave.hold(sim::I2cLine::Scl, c.hold_scl);
        slave.hold(sim::I2cLine::Sda, c.hold_sda);
        submit(c.kind, request(c.slave, 1, 0x20, 3));
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_EQ(reg(c.kind == TWI_KIND_I2C_READ ? TWI_REG_READ_COUNT : TWI_REG_WRITE_COUNT), c.counter) << c.name;
        sim::board().events.advance_to(sim::board().events.now() + sim::ms(2));
        slave.hold(sim::I2cLine::Scl, false);
        slave.hold(sim::I2cLine::Sda, false);
        idle();
        // What a client does after a failed request: the bus reset.
        EXPECT_EQ(WriteIODeviceRegister(dev, TWI_REG_BUS_RESET, 0), Success);
        idle();
    }
}

// The clock-stretch limit through the device: a write whose first data bit
// the master reads low 100 times is done (9); 101 times is the time-out (17).
TEST_F(TwiDeviceTest, ClockStretchLimit)
{
    // Status of a write of one byte whose first data bit is stretched once.
    const auto write = [this](sim::Picoseconds stretch, Value* outcome) {
        SetUp();
        start();
        test::I2cRegisterSlave slave(kSlave, 0);
        slave.stretch_after = 1;
        slave.stretch = stretch;
        slave.stretch_clocks = 1;
        slave.plug(&sim::board().i2c);
        buffer[0] = 0xA5;
        test::SclWait wait = test::record_scl_wait([&] { submit(TWI_KIND_I2C_WRITE, request(kSlave, 0, 0, 1)); });
        *outcome = status();
        return wait;
    };
    Value outcome = 0;
    const test::SclWait held = write(sim::ms(1), &outcome);
    EXPECT_EQ(outcome, TWI_ST_CLOCK_TIMEOUT);
    ASSERT_EQ(held.low_readings.size(), 101u);
    const Value cases[][2] = {{100, TWI_ST_I2C_WRITE_DONE}, {101, TWI_ST_CLOCK_TIMEOUT}};
    for (const auto& c : cases) {
        const test::SclWait wait = write(held.stretch_for(c[0]), &outcome);
        EXPECT_EQ(wait.low_readings.size(), c[0]);
        EXPECT_EQ(outcome, c[1]) << c[0] << " low readings";
    }
}

// The parts of a request the client does not name keep what the last request
// set; only the first 12 bytes of a longer record count.
TEST_F(TwiDeviceTest, RequestRecordIsCopiedOverTheLastOne)
{
    start();
    for (unsigned i = 0; i < 8; ++i) {
        sim::board().eeprom.program(0x40 + i, reinterpret_cast<const uint8_t*>("ABCDEFGH") + i, 1);
    }
    submit(TWI_KIND_EEPROM_READ, request(0, 0, 0x40, 3));
    EXPECT_EQ(status(), TWI_ST_EEPROM_READ_DONE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "ABC");
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 3u);
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 0u) << "the counter is cleared by reading";

    // Four bytes: address 0x40 and count 3 from before.
    std::memset(buffer, 0, 8);
    const TwiRequest shorter = request(0, 0, 0x9999, 99);
    submit(TWI_KIND_EEPROM_READ, shorter, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("ABC\0", 4));
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 3u);

    // A 20-byte record: bytes 12 on are not the device's.
    unsigned char longer[20];
    const TwiRequest q = request(0, 0, 0x43, 2);
    std::memcpy(longer, &q, sizeof q);
    std::memset(longer + 12, 0xFF, 8);
    EXPECT_EQ(WriteIODeviceStatus(dev, TWI_KIND_EEPROM_READ, longer, sizeof longer), Success);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "DE");
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 2u);

    // Kind 7 and unknown kinds run nothing and keep the status, but notify.
    take_notification();
    for (Value kind : {0u, 7u, 9u, 100u}) {
        submit(kind, request(0, 0, 0x40, 1));
        EXPECT_EQ(status(), TWI_ST_EEPROM_READ_DONE) << kind;
    }
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 0u);
}

TEST_F(TwiDeviceTest, EepromRequests)
{
    start();
    // Kind 5 from the region, kind 2 back into it.
    const char text[] = "parameter EEPROM!";
    std::memcpy(buffer, text, 17);
    Value running = 0;
    sim::board().eeprom.on_programmed = [&](unsigned, uint8_t) {
        if (running == 0) {
            running = status();
        }
    };
    submit(TWI_KIND_EEPROM_WRITE, request(0, 0, 0x3F8, 17));
    settle();
    EXPECT_EQ(running, TWI_ST_EEPROM_WRITE) << "seen while the first page is programmed";
    EXPECT_EQ(status(), TWI_ST_EEPROM_WRITE_DONE);
    EXPECT_EQ(reg(TWI_REG_WRITE_COUNT), 17u);
    EXPECT_EQ(get_eeprom(0x3F8, 17), Bytes(text, text + 17));
    std::memset(buffer, 0, 32);
    running = 0;
    sim::board().i2c.watch([&](bool, bool) {
        if (running == 0) {
            running = status();
        }
    });
    submit(TWI_KIND_EEPROM_READ, request(0, 0, 0x103F8, 17)); // the low 16 bits are the address
    sim::board().i2c.clear_watchers();
    EXPECT_EQ(running, TWI_ST_EEPROM_READ);
    EXPECT_EQ(status(), TWI_ST_EEPROM_READ_DONE);
    EXPECT_EQ(std::memcmp(buffer, text, 17), 0);
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 17u);

    // Outside the range: nothing written, the counter shows the requested count.
    std::memset(buffer, 0x77, 16);
    submit(TWI_KIND_EEPROM_WRITE, request(0, 0, 2040, 16));
    EXPECT_EQ(status(), TWI_ST_FAILED);
    EXPECT_EQ(reg(TWI_REG_WRITE_COUNT), 16u);
    EXPECT_EQ(get_eeprom(2040, 8), Bytes(8, 0xFF));
    submit(TWI_KIND_EEPROM_READ, request(0, 0, 2047, 2));
    EXPECT_EQ(status(), TWI_ST_FAILED);
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 2u);
    sim::board().eeprom.on_programmed = nullptr;
}

// The store through the device: an erased part, its first image by a raw
// write and a re-check, a parameter write and its commit.
TEST_F(TwiDeviceTest, ParameterStoreRequests)
{
    start();
    EXPECT_EQ(reg(TWI_REG_CHECK), TWI_ST_CHECK_EMPTY);
    EXPECT_EQ(status(), TWI_ST_NONE) << "the re-check keeps the status";
    submit(TWI_KIND_PARAMETER_WRITE, request(0, 0, 0x21, 2));
    EXPECT_EQ(status(), TWI_ST_FULL);
    EXPECT_EQ(reg(TWI_REG_WRITE_COUNT), 2u);
    submit(TWI_KIND_COMMIT, request(0, 0, 0, 0));
    EXPECT_EQ(status(), TWI_ST_FAILED);

    const Bytes first = store_image(1, {});
    std::memcpy(buffer, first.data(), first.size());
    submit(TWI_KIND_EEPROM_WRITE, request(0, 0, 0, static_cast<uint16_t>(first.size())));
    settle();
    EXPECT_EQ(reg(TWI_REG_CHECK), TWI_ST_CHECK_LOADED);
    EXPECT_EQ(status(), TWI_ST_EEPROM_WRITE_DONE);

    const uint8_t value[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(buffer, value, 6);
    submit(TWI_KIND_PARAMETER_WRITE, request(0, 0, 0x10021, 6)); // identifier 0x21
    EXPECT_EQ(status(), TWI_ST_PARAMETER_WRITE_DONE);
    EXPECT_EQ(reg(TWI_REG_WRITE_COUNT), 6u);
    EXPECT_EQ(get_eeprom(1024, 6), Bytes(6, 0xFF)) << "only the RAM image changed";

    // Found: the data at the start of the region, the count's low byte the
    // length. Not found: 27 and the requested count.
    std::memset(buffer, 0, 16);
    submit(TWI_KIND_PARAMETER_READ, request(0, 0, 0x21, 0));
    EXPECT_EQ(status(), TWI_ST_PARAMETER_READ_DONE);
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 6u);
    EXPECT_EQ(std::memcmp(buffer, value, 6), 0);
    submit(TWI_KIND_PARAMETER_READ, request(0, 0, 0x21, 0x1200));
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 0x1206u);
    submit(TWI_KIND_PARAMETER_READ, request(0, 0, 0x22, 5));
    EXPECT_EQ(status(), TWI_ST_FAILED);
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 5u);

    Value running = 0;
    sim::board().eeprom.on_programmed = [&](unsigned, uint8_t) {
        if (running == 0) {
            running = status();
        }
    };
    submit(TWI_KIND_COMMIT, request(0, 0, 0, 0));
    EXPECT_EQ(running, TWI_ST_COMMIT);
    EXPECT_EQ(status(), TWI_ST_COMMIT);
    settle();
    sim::board().eeprom.on_programmed = nullptr;
    EXPECT_EQ(get_eeprom(1024, 16), store_image(1, {{0x21, {1, 2, 3, 4, 5, 6}}}));
    EXPECT_EQ(get_eeprom(0, 6), Bytes(6, 0xFF));

    // A damaged part: the re-check fails and leaves the status alone.
    sim::board().eeprom.program(test::part_address(1024) + 9, value, 1);
    EXPECT_EQ(reg(TWI_REG_CHECK), TWI_ST_FAILED);
    EXPECT_EQ(status(), TWI_ST_COMMIT);
}

// Requests the device cannot run safely are refused with status 27 and move
// nothing: a count beyond "_twibuf0", a sub-address longer than 3 bytes, a
// parameter of more than 15 bytes or with the end marker's identifier.
TEST_F(TwiDeviceTest, RequestsBeyondTheRegionOrTheFormatAreRefused)
{
    put_eeprom(0, store_image(1, {}));
    start();
    test::I2cRegisterSlave slave(kSlave, 1);
    slave.plug(&sim::board().i2c);
    struct Case {
        const char* name;
        Value kind;
        TwiRequest q;
        Value counter;
    };
    const Case cases[] = {
        {"read of 4097 bytes", TWI_KIND_I2C_READ, request(kSlave, 1, 0, 4097), TWI_REG_READ_COUNT},
        {"write of 65535 bytes", TWI_KIND_I2C_WRITE, request(kSlave, 0, 0, 0xFFFF), TWI_REG_WRITE_COUNT},
        {"sub-address of 4 bytes, read", TWI_KIND_I2C_READ, request(kSlave, 4, 0, 2), TWI_REG_READ_COUNT},
        {"sub-address of 200 bytes, write", TWI_KIND_I2C_WRITE, request(kSlave, 200, 0, 2), TWI_REG_WRITE_COUNT},
        {"parameter of 16 bytes", TWI_KIND_PARAMETER_WRITE, request(0, 0, 0x30, 16), TWI_REG_WRITE_COUNT},
        {"identifier 0xFFF", TWI_KIND_PARAMETER_WRITE, request(0, 0, 0xFFF, 1), TWI_REG_WRITE_COUNT},
    };
    for (const Case& c : cases) {
        std::memset(buffer, 0xAB, 4096);
        submit(c.kind, c.q);
        EXPECT_EQ(status(), TWI_ST_FAILED) << c.name;
        EXPECT_EQ(reg(c.counter), c.q.count) << c.name;
        EXPECT_EQ(slave.text(), "") << c.name << ": nothing on the bus";
        EXPECT_EQ(buffer[0], 0xAB) << c.name;
    }
    uint8_t data[15];
    uint8_t length = 0;
    EXPECT_EQ(readEEpromParameter(0x30, data, &length), 1);
    // The whole region is usable: 4096 bytes from the 24LC16, which counts on
    // through its array.
    sim::board().eeprom.power_off();
    slave.unplug();
    sim::board().eeprom.power_on();
    for (unsigned a = 0; a < Eeprom24lc16::kSize; ++a) {
        const uint8_t v = static_cast<uint8_t>(a ^ (a >> 8));
        sim::board().eeprom.program(a, &v, 1);
    }
    submit(TWI_KIND_I2C_READ, request(0x50, 1, 0, 4096));
    EXPECT_EQ(status(), TWI_ST_I2C_READ_DONE);
    EXPECT_EQ(reg(TWI_REG_READ_COUNT), 4096u);
    EXPECT_EQ(buffer[4095], static_cast<uint8_t>(2047 ^ 7));
    EXPECT_EQ(buffer[2048], 0);
}

} // namespace
