// The DMX port device as the application reaches it: the ports after the
// board's start-up, their resources, the register table, the read-and-reset
// registers, the status blocks, the baud divisor's rounding, and the
// initialisation's failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_usart.h"
#include "at91sam926x.h"
#include "at91sam926x_dmx.h"
#include "hw.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/tables.h"
#include "platform/host/harness.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "support/dmx_firmware.h"
#include "support/dmx_port.h"

extern "C" const BspUserInitEntry __ghsentry_bspuserinit_DmxDevice;
extern "C" const ReservedMemoryEntry __ghsentry_reservedmem_dmxbuf0buffers;
extern "C" const ReservedMemoryEntry __ghsentry_reservedmem_dmxbuf1buffers;
extern "C" const ReservedMemoryEntry __ghsentry_reservedmem_dmxbuf2buffers;

namespace {

using test::DmxPort;

class DmxDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { test::boot_board(); }
};

TEST_F(DmxDeviceTest, BoardStartsPortsTwoAndThree)
{
    EXPECT_EQ(__ghsentry_bspuserinit_DmxDevice.init, &initDmxDevice);
    EXPECT_EQ(__ghsentry_bspuserinit_DmxDevice.order, Value{BspInitDmx});
    Object o = nullptr;
    EXPECT_EQ(Success, RequestResource(&o, "DmxDev1", KCFG_SYSTEM_PASSWORD));
    EXPECT_EQ(Success, RequestResource(&o, "DmxDev2", KCFG_SYSTEM_PASSWORD));
    EXPECT_NE(Success, RequestResource(&o, "DmxDev0", KCFG_SYSTEM_PASSWORD)) << "port 1 is never started";
    for (const ReservedMemoryEntry* e : {&__ghsentry_reservedmem_dmxbuf0buffers, &__ghsentry_reservedmem_dmxbuf1buffers,
                                         &__ghsentry_reservedmem_dmxbuf2buffers}) {
        EXPECT_EQ(e->attributes, 0x507u);
        EXPECT_EQ(e->sizeMinusOne, 0xFFFu);
        EXPECT_EQ(e->alignmentMask, 0xFFFFF000u);
        const MemoryMapEntry* m = findMemoryRegionByName(e->name);
        ASSERT_NE(m, nullptr) << e->name;
        EXPECT_EQ(m->first & 0xFFFu, 0u);
        EXPECT_EQ(m->last - m->first, 0xFFFu);
    }
    EXPECT_EQ(findMemoryRegionByName("_dmxbuf3"), nullptr);
    EXPECT_EQ(findMemoryRegionByName(nullptr), nullptr);

    // Pins: TXD, RXD and the two further pins to the USARTs, the driver enables PIO outputs at low.
    sim::Pio& piod = sim::board().piod;
    for (unsigned line : {0u, 1u, 8u, 10u, 2u, 3u, 6u, 9u}) {
        EXPECT_TRUE(piod.peripheral_owns(line)) << "PD" << line;
    }
    for (unsigned line : {7u, 5u}) {
        EXPECT_FALSE(piod.peripheral_owns(line)) << "PD" << line;
        EXPECT_FALSE(piod.level(line)) << "PD" << line;
    }
    EXPECT_EQ(piod.peripheral_function(1), 'A');
    EXPECT_EQ(piod.peripheral_function(8), 'B');
    EXPECT_TRUE(sim::board().pmc.peripheral_clock_enabled(at91::kIdUs1));
    EXPECT_TRUE(sim::board().pmc.peripheral_clock_enabled(at91::kIdUs2));
    EXPECT_FALSE(sim::board().pmc.peripheral_clock_enabled(at91::kIdUs0));
    // The initialisation writes the USART before its clock runs; register 3 = 3 sets it up.
    EXPECT_EQ(sim::board().bus.read32(at91::kUsart1Base + at91::US_BRGR), 0u);
    DmxPort port(1);
    port.set(3, 3);
    EXPECT_EQ(sim::board().bus.read32(at91::kUsart1Base + at91::US_BRGR), 25u);
    EXPECT_EQ(sim::board().bus.read32(at91::kUsart1Base + at91::US_MR), 0x8C1u);
}

TEST_F(DmxDeviceTest, DefaultsAfterInitialisation)
{
    DmxPort port(1);
    EXPECT_EQ(port.reg(3), 0u);
    EXPECT_EQ(port.reg(5), 512u);
    EXPECT_EQ(port.reg(10), 0u);
    EXPECT_EQ(port.reg(7), 0u);
    EXPECT_EQ(port.reg(1), 0u);
    EXPECT_EQ(sim::board().bus.read32(at91::kUsart1Base + at91::US_IMR), 0u) << "no interrupt until started";
    // Frames on the line are not received before register 3 = 3.
    port.send_and_run(test::dmx_frame(512), 3);
    EXPECT_EQ(port.statistics().breaks, 0u);
    EXPECT_EQ(port.reg(4), 0u);
    Value v = 0;
    ASSERT_EQ(0u, ReadIODeviceStatus(port.device, 2, &v, 4));
}

TEST_F(DmxDeviceTest, RegisterWritesAndReadBack)
{
    struct Case {
        Value reg;
        Value value;
        Value read; // register read back
        Value expected;
    };
    const Case cases[] = {
        {10, 101, 10, 100},
        {10, 0, 10, 100},
        {10, 514, 10, 100},
        {10, 513, 10, 512},
        {11, 50, 11, 50},
        {11, 1000, 11, 512},
        {7, 3, 7, 3},
        {12, 0x1234A1, 12, 0x34A1},
        {13, 0xC0000001, 13, 0xC0000001},
        {14, 5, 14, 1},
        {14, 0, 14, 0},
        {15, 7, 15, 1},
        {16, 0xFFFFFFFF, 16, 1},
        {16, 0, 16, 0},
        // Writes of registers that are not in the table are accepted and change nothing.
        {1, 9, 1, 0},
        {5, 9, 5, 512},
        {17, 9, 17, 0},
        {0, 9, 3, 0},
        {1000, 9, 3, 0},
        {3, 99, 3, 0},
        {18, 1, 3, 0},
    };
    DmxPort port(1);
    for (const Case& c : cases) {
        port.set(c.reg, c.value);
        EXPECT_EQ(port.reg(c.read), c.expected) << "write " << c.reg << " = " << c.value;
    }
    for (Value n : {0u, 2u, 18u, 19u, 0xFFFFFFFFu}) {
        Value v = 77;
        EXPECT_EQ(port.read_register(n, &v), 1u) << "read " << n;
        EXPECT_EQ(v, 77u);
    }
}

TEST_F(DmxDeviceTest, ReadAndResetRegisters)
{
    DmxPort port(1);
    port.configure(8, 1);
    // Two invalid frames (too short), then full frames: frames since read, errors and the flag rise.
    port.send(test::dmx_frame(20));
    port.send(test::dmx_frame(20));
    port.send_and_run(test::dmx_frame(512), 4);
    EXPECT_EQ(port.reg(4), 2u);
    EXPECT_EQ(port.reg(4), 0u);
    EXPECT_EQ(port.reg(8), 3u);
    EXPECT_EQ(port.reg(8), 0u);
    port.send_and_run(test::dmx_frame(20), 2);
    EXPECT_EQ(port.reg(9), 2u);
    EXPECT_EQ(port.reg(9), 0u);
    // A firmware chunk gives register 17 its length.
    test::enable_firmware(port);
    test::send_firmware_header(port, test::tag_field("ZDORVAP"));
    test::send_image(port, test::image_bytes(500));
    DmxPort::run();
    EXPECT_EQ(port.reg(17), 500u);
    EXPECT_EQ(port.reg(17), 0u);
}

TEST_F(DmxDeviceTest, StatusBlocks)
{
    DmxPort port(1);
    port.configure(8, 1);
    port.send_and_run(test::dmx_frame(512), 4);
    unsigned char state[32];
    std::memset(state, 0xAA, sizeof state);
    ASSERT_EQ(0u, ReadIODeviceStatus(port.device, 1, state, 32));
    Value words[8];
    std::memcpy(words, state, sizeof words);
    EXPECT_EQ(words[0], 3u); // mode
    EXPECT_EQ(words[1], 3u); // packet type
    EXPECT_EQ(words[2], 1u); // event
    EXPECT_EQ(words[3], 0u); // a full buffer: waiting for the break
    EXPECT_EQ(words[6], 0u); // RDM checksum errors
    EXPECT_EQ(words[7], 0u); // RDM packets
    const DmxPort::Statistics s = port.statistics();
    EXPECT_EQ(s.goodFrames, 2u);
    EXPECT_EQ(s.reserved, 0u);
    EXPECT_EQ(s.breaks, 4u);
    EXPECT_EQ(s.frameLength, 513u);
    EXPECT_EQ(s.candidateLength, 513u);
    // A short read gets the first bytes; another kind leaves the buffer alone.
    unsigned char few[6] = {0, 0, 0, 0, 0xAA, 0xAA};
    ASSERT_EQ(0u, ReadIODeviceStatus(port.device, 1, few, 4));
    EXPECT_EQ(few[0], 3u);
    EXPECT_EQ(few[4], 0xAAu);
    IODeviceVectorStruct same{};
    same.Name = "DmxDev1"; // the driver finds its port by the name
    unsigned char untouched[8];
    std::memset(untouched, 0x5C, sizeof untouched);
    EXPECT_EQ(0u, dmxReadStatus(&same, 3, bus_address(untouched), 8));
    for (unsigned char b : untouched) {
        EXPECT_EQ(b, 0x5C);
    }
    EXPECT_EQ(0u, WriteIODeviceStatus(port.device, 1, untouched, 8));
    EXPECT_EQ(port.reg(3), 3u);
}

TEST_F(DmxDeviceTest, OperationsOnOtherDevicesAnswerOne)
{
    IODeviceVectorStruct other{};
    other.Name = "DmxDev9";
    Value v = 0;
    unsigned char buffer[4];
    EXPECT_EQ(dmxReadRegister(&other, 3, &v), 1u);
    EXPECT_EQ(dmxWriteRegister(&other, 3, 3), 1u);
    EXPECT_EQ(dmxReadStatus(&other, 1, bus_address(buffer), 4), 1u);
    EXPECT_EQ(dmxWriteStatus(&other, 1, bus_address(buffer), 4), 0u);
    EXPECT_EQ(dmxCreate(&other), 0u);
    EXPECT_EQ(get_thisDev(nullptr), nullptr);
    other.Name = "DmxDev0"; // port 1 has no name: never initialised
    EXPECT_EQ(get_thisDev(&other), nullptr);
    other.Name = "DmxDev2";
    ASSERT_NE(get_thisDev(&other), nullptr);
    EXPECT_EQ(get_thisDev(&other)->port, 3u);
}

TEST_F(DmxDeviceTest, InitialisationFailures)
{
    // A bad port number changes nothing: a restart still sets the baud rate.
    const Value mck = main_clock_freq;
    EXPECT_EQ(dev_at91sam926x_dmx_init(0, 250000), 1u);
    EXPECT_EQ(dev_at91sam926x_dmx_init(4, 250000), 1u);
    EXPECT_EQ(main_clock_freq, mck);
    DmxPort(2).set(3, 3);
    EXPECT_EQ(sim::board().bus.read32(at91::kUsart2Base + at91::US_BRGR), 25u);
    // A second initialisation of port 2: the registration fails.
    sim::board().console.clear();
    EXPECT_EQ(dev_at91sam926x_dmx_init(2, 250000), 1u);
    ASSERT_TRUE(platform::drain_console(sim::seconds(1))); // the console sends it
    EXPECT_NE(sim::board().console.find("Error 121 Registering Dmx IODeviceVector\n"), std::string::npos);
    // The port that was registered first still works.
    DmxPort port(1);
    port.configure(8, 1);
    port.send_and_run(test::dmx_frame(512), 3);
    EXPECT_EQ(port.statistics().goodFrames, 1u);
}

// The divisor for 16 x 250000 baud is the nearest whole number to MCK /
// 4,000,000, a tenth of 5 and more counting up (q = floor(10 x MCK / R)).
TEST_F(DmxDeviceTest, BaudDivisorRounding)
{
    struct Case {
        Value mck;
        Value divisor;
    };
    const Case cases[] = {
        {98000000, 25},  // q 245
        {97999999, 24},  // q 244
        {101999999, 25}, // q 254
        {102000000, 26}, // q 255
        {100000000, 25}, // q 250
    };
    DmxPort port(1);
    const Value mck = main_clock_freq;
    for (const Case& c : cases) {
        main_clock_freq = c.mck;
        port.set(3, 3);
        EXPECT_EQ(sim::board().bus.read32(at91::kUsart1Base + at91::US_BRGR), c.divisor) << c.mck;
    }
    main_clock_freq = mck;
}

TEST(DmxDeviceStartTest, MasterClockZeroIsFatal)
{
    platform::power_on();
    platform::attach_application_task();
    // The clocks were never computed: GetMasterClock answers 0.
    EXPECT_THROW(dev_at91sam926x_dmx_init(2, 250000), sim::Halt);
    EXPECT_NE(sim::board().console.find("INTERRUPT_Panic(NULL, 1574) Called"), std::string::npos);
}

} // namespace
