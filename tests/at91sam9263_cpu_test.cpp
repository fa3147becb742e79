// The system device "CpuDev" and the system controller's clock hook on the
// simulated board: the boot-strap links sensed at start-up with every link
// fitting, the register numbers, and the reset and shutdown commands with
// their keyed writes and what they do to the board.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ShutDownController.h"
#include "at91sam9263.h"
#include "at91sam9263_cpu.h"
#include "at91sam9263_gpio.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_rstc.h"
#include "at91sam9263_shdwc.h"
#include "at91sam9263_spi.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/tables.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "support/booted_device.h"
#include "support/user_init_table.h"

using namespace at91;
using sim::Drive;

namespace {

// With the default mask a three-member initializer demands the exact value. A mask of 0, as the
// shutdown status read uses, leaves the value open while address and direction still count.
struct Expected {
    uint32_t address;
    uint32_t value; // written value; for a read the bits of mask
    bool write;
    uint32_t mask = 0xFFFFFFFF;
};

// Compares position by position, so a missing, extra or reordered access fails. The size check is
// an ASSERT so that the loop cannot index past the shorter list; it leaves only this helper, and
// the calling test goes on.
void expect_trace(const std::vector<Expected>& expected, const std::vector<sim::Access>& t)
{
    ASSERT_EQ(expected.size(), t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].address, t[i].address);
        EXPECT_EQ(expected[i].write, t[i].write);
        EXPECT_EQ(expected[i].value & expected[i].mask, t[i].value & expected[i].mask);
    }
}

class CpuDev : public test::BootedDevice {
public:
    CpuDev() : BootedDevice("CpuDev") {}
};

// ---------------------------------------------------------------------------
// Hooks

TEST(CpuHooks, SystemControllerClockHookWritesOnlyPmcPcer)
{
    platform::power_on();
    sim::Bus& bus = sim::board().bus;
    // Traced without an address range, so an access to any other controller during the hook would
    // fail the size check as well.
    bus.start_trace();
    EXPECT_EQ(Success, ShutDownControllerInit());
    expect_trace({{kPmcBase + PMC_PCER, 0x00000002, true}}, bus.stop_trace());
}

TEST(CpuHooks, HooksTakeTheirPlacesInTheBoardUserInitTable)
{
    const BspUserInitEntry* clock = test::user_init_entry(ShutDownControllerInit);
    const BspUserInitEntry* cpu = test::user_init_entry(cpuDeviceInit);
    const BspUserInitEntry* raw_nand = test::user_init_entry("nandflash");
    const BspUserInitEntry* dmx = test::user_init_entry("DmxDevice");
    const BspUserInitEntry* gpio = test::user_init_entry(gpioDeviceInit);
    const BspUserInitEntry* can = test::user_init_entry("CanDevice");
    const BspUserInitEntry* file_system = test::user_init_entry("flash_file_system");
    // A failed lookup ends the test here, before the order comparisons dereference the pointers.
    for (const BspUserInitEntry* e : {clock, cpu, raw_nand, dmx, gpio, can, file_system}) {
        ASSERT_NE(nullptr, e);
    }
    // Second (after the raw NAND device, before the DMX ports) and sixth, the
    // last of the board's own before the platform's devices (the simulated
    // kernel has the flash file system's, no SD card's).
    EXPECT_EQ(static_cast<Value>(BspInitSystemClock), clock->order);
    EXPECT_GT(clock->order, raw_nand->order);
    EXPECT_LT(clock->order, dmx->order);
    EXPECT_EQ(static_cast<Value>(BspInitCpu), cpu->order);
    EXPECT_GT(cpu->order, gpio->order);
    EXPECT_GT(cpu->order, can->order);
    EXPECT_LT(cpu->order, file_system->order);
}

TEST_F(CpuDev, FailedRegistrationIsPrintedAndTheValueStays)
{
    // The fixture has booted already, so this second registration is the one that fails. The hook
    // still answers Success, and the failure shows on the console only.
    EXPECT_EQ(Success, cpuDeviceInit());
    // The console sends the line at its rate.
    const std::string line = "Error 121 Registering CpuDev IODeviceVector\n\r";
    EXPECT_TRUE(
        platform::run_until([&] { return sim::board().console.find(line) != std::string::npos; }, sim::seconds(1)))
        << sim::board().console;
    // Starts at a value the device would not give here, so the 0 below must come from the read
    // itself.
    Value value = 0xFF;
    EXPECT_EQ(Success, read(kCpuRegBootStrap, &value));
    EXPECT_EQ(0u, value);
}

TEST_F(CpuDev, OpenDoesNothing)
{
    sim::Bus& bus = sim::board().bus;
    bus.start_trace();
    IODevice again = nullptr;
    EXPECT_EQ(Success, RequestResource(&again, "CpuDev", KCFG_SYSTEM_PASSWORD));
    EXPECT_TRUE(bus.stop_trace().empty());
}

// ---------------------------------------------------------------------------
// Boot-strap links

constexpr uint32_t kPb12 = PIO_LINE(12), kPb13 = PIO_LINE(13), kPb14 = PIO_LINE(14), kPb18 = PIO_LINE(18);

// One fitting and what sensing makes of it. PB13-PB12 counts as bit 0 of value and PB18-PB14 as
// bit 1, so both links give 3. The two last members are the levels the driving lines are left at;
// with PB12 held low by a fault, value is 0 and yet PB13 ends high.
struct LinkCase {
    const char* name;
    bool pb13_pb12, pb18_pb14;
    bool pb12_held_low; // a fault on the sensed line, not a link
    Value value;
    bool pb13_high, pb18_high;
};
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class CpuLinks : public CpuDev, public ::testing::WithParamInterface<LinkCase> {
public:
    // The links and the outside level must be in place before the boot, because the value read
    // through the device is the one sensed at start-up.
    void before_boot() override
    {
        const LinkCase& c = GetParam();
        sim::board().boot_links.pb13_pb12.fit(c.pb13_pb12);
        sim::board().boot_links.pb18_pb14.fit(c.pb18_pb14);
        if (c.pb12_held_low) {
            sim::board().piob.drive_external(12, Drive::Low);
        }
    }
    // Links stay fitted through power-on: the cases that follow get none.
    void TearDown() override
    {
        sim::board().boot_links.pb13_pb12.fit(false);
        sim::board().boot_links.pb18_pb14.fit(false);
    }
};

TEST_P(CpuLinks, AreSensedAtStartUp)
{
    const LinkCase& c = GetParam();
    // What the start-up sensed, as the application reads it.
    Value value = 0xFF;
    // The start-up result is checked before the direct call below senses the links again and
    // drives the lines anew.
    ASSERT_EQ(Success, read(kCpuRegBootStrap, &value));
    EXPECT_EQ(c.value, value);
    sim::Pio& piob = sim::board().piob;
    EXPECT_EQ(c.pb13_high, piob.level(13));
    EXPECT_EQ(c.pb18_high, piob.level(18));

    // The sensing step by step: each level read at once after the write before it.
    sim::Bus& bus = sim::board().bus;
    bus.start_trace();
    EXPECT_EQ(c.value, GetCpuBootPinConfig());
    // PB12 has its pull-up and PB13 is driven low, so PB12 first reads low either through the link
    // or because something outside holds it down.
    const bool pb12_low_first = c.pb13_pb12 || c.pb12_held_low;
    std::vector<Expected> expected = {
        {kSpi1Base + SPI_CR, SPI_SPIDIS, true},   {kPiobBase + PIO_IDR, 0x00047000, true},
        {kPiobBase + PIO_PUDR, 0xFFFFAFFF, true}, {kPiobBase + PIO_PUER, 0x00005000, true},
        {kPiobBase + PIO_ODR, 0x00005000, true},  {kPiobBase + PIO_PER, 0x00005000, true},
        {kPiobBase + PIO_PER, 0x00042000, true},  {kPiobBase + PIO_OER, 0x00042000, true},
        {kPiobBase + PIO_CODR, 0x00042000, true}, {kPiobBase + PIO_PDSR, pb12_low_first ? 0 : kPb12, false, kPb12},
    };
    // A low PB12 is not yet proof of a link. PB13 is raised and PB12 read again: it follows if the
    // link is fitted and stays low if it is held. PB13 is left high in both cases, which is why
    // pb13_high can be true with value 0.
    if (pb12_low_first) {
        expected.push_back({kPiobBase + PIO_SODR, kPb13, true});
        expected.push_back({kPiobBase + PIO_PDSR, c.pb13_pb12 ? kPb12 : 0, false, kPb12});
    }
    // PB14 is sensed second, by the same two steps with PB18. Here no case holds the line low from
    // outside, so a low first read means the link and the second read is high.
    expected.push_back({kPiobBase + PIO_PDSR, c.pb18_pb14 ? 0 : kPb14, false, kPb14});
    if (c.pb18_pb14) {
        expected.push_back({kPiobBase + PIO_SODR, kPb18, true});
        expected.push_back({kPiobBase + PIO_PDSR, kPb14, false, kPb14});
    }
    expect_trace(expected, bus.stop_trace());

    // PB13 and PB18 stay outputs; only PB12 and PB14 keep their pull-ups.
    EXPECT_EQ(0xFFFFAFFFu, piob.read(PIO_PUSR, 4));
    // Masked to the four link lines, because other lines of this port may be outputs too.
    EXPECT_EQ(kPb13 | kPb18, piob.read(PIO_OSR, 4) & (kPb12 | kPb13 | kPb14 | kPb18));
    // Same levels as after the start-up: sensing a second time ends in the same state.
    EXPECT_EQ(c.pb13_high, piob.level(13));
    EXPECT_EQ(c.pb18_high, piob.level(18));
}

INSTANTIATE_TEST_SUITE_P(EveryFitting, CpuLinks,
                         ::testing::Values(LinkCase{"NoLink", false, false, false, 0, false, false},
                                           LinkCase{"Pb13Pb12Only", true, false, false, 1, true, false},
                                           LinkCase{"Pb18Pb14Only", false, true, false, 2, false, true},
                                           LinkCase{"BothLinks", true, true, false, 3, true, true},
                                           LinkCase{"Pb12HeldLowNoLink", false, false, true, 0, true, false}),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Registers

TEST_F(CpuDev, RegisterNumbersOutsideTheSetAreRefused)
{
    sim::Bus& bus = sim::board().bus;
    // Refused reads must leave the caller's variable alone, hence the 0x1234 put in before each
    // one.
    for (Value reg : {0u, 2u, 3u, 5u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(reg);
        Value value = 0x1234;
        bus.start_trace();
        EXPECT_EQ(1u, read(reg, &value));
        EXPECT_TRUE(bus.stop_trace().empty());
        EXPECT_EQ(0x1234u, value);
    }
    // This list differs from the read list because a number that is a command would reset or shut
    // down the board.
    for (Value reg : {0u, 6u, 7u, 0x80000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(reg);
        bus.start_trace();
        EXPECT_EQ(1u, write(reg, 0));
        EXPECT_TRUE(bus.stop_trace().empty());
    }
    // Commands take effect some 31 us after their write, so the absence of an effect can only be
    // judged after letting time pass.
    platform::run_for(sim::ms(1));
    EXPECT_EQ(sim::PowerControl::Effect::None, sim::board().power.effect());
}

using Effect = sim::PowerControl::Effect;

// effect is what happens to the board, the flags are what the reset controller was asked for. They
// can differ: the external reset is requested but has no effect on the board. The last three flags
// are compared only if requested is true.
struct CommandCase {
    std::string name;
    Value reg;
    Value value; // written with the command, never looked at
    std::vector<Expected> accesses;
    Effect effect;
    bool requested;                        // the reset controller heard a command ...
    bool processor, peripherals, external; // ... for these
};
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<CommandCase> command_cases()
{
    // In the RSTC_CR words the low bits select the targets: 0x0D is 0x01, 0x04 and 0x08 together
    // and asks for all three resets, 0x01 alone for the processor, 0x08 alone for the external
    // one. 0x02 is written but gives no request.
    const CommandCase commands[] = {
        {"FullReset",
         kCpuRegFullReset,
         0,
         {{kRstcBase + RSTC_MR, 0xA5000F01, true}, {kRstcBase + RSTC_CR, 0xA500000D, true}},
         Effect::Reset,
         true,
         true,
         true,
         true},
        {"ExternalReset",
         kCpuRegExternalReset,
         0,
         {{kRstcBase + RSTC_MR, 0xA5000F01, true}, {kRstcBase + RSTC_CR, 0xA5000008, true}},
         Effect::None,
         true,
         false,
         false,
         true},
        {"ProcessorReset",
         kCpuRegProcessorReset,
         0,
         {{kRstcBase + RSTC_CR, 0xA5000001, true}},
         Effect::Reset,
         true,
         true,
         false,
         false},
        {"CommandWord4",
         kCpuRegResetCommand4,
         0,
         {{kRstcBase + RSTC_CR, 0xA5000002, true}},
         Effect::None,
         false,
         false,
         false,
         false},
        {"Shutdown",
         kCpuRegShutdown,
         0,
         {{kShdwcBase + SHDW_CR, 0xA5000001, true},
          {kShdwcBase + SHDW_MR, 0x0000F002, true},
          {kShdwcBase + SHDW_SR, 0, false, 0}},
         Effect::Shutdown,
         false,
         false,
         false,
         false},
    };
    std::vector<CommandCase> cases;
    for (const CommandCase& c : commands) {
        // Each command is repeated with three values while its expected accesses stay the same,
        // which makes 15 cases and shows that the value does not reach the registers.
        for (Value value : {0u, 0xFFFFFFFFu, 0x12345678u}) {
            CommandCase v = c;
            v.value = value;
            // Underscore, eight hex digits and the terminator take 10 bytes. The suffix also keeps
            // the test names distinct, as in Shutdown_12345678.
            char suffix[16];
            snprintf(suffix, sizeof suffix, "_%08X", value);
            v.name += suffix;
            cases.push_back(v);
        }
    }
    return cases;
}

class CpuCommand : public CpuDev, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CpuCommand, WritesItsKeyedWordsInOrderAndActsOnTheSlowClock)
{
    const CommandCase& c = GetParam();
    sim::Board& board = sim::board();
    // The range spans the reset and shutdown controllers only, so accesses elsewhere during the
    // call are not counted.
    board.bus.start_trace(kRstcBase, kShdwcBase + 0xF);
    // Taken before the write, as the delay checked at the end is measured from here.
    const sim::Picoseconds written = board.events.now();
    EXPECT_EQ(Success, write(c.reg, c.value));
    expect_trace(c.accesses, board.bus.stop_trace());

    const std::vector<sim::ResetRequest>& r = board.rstc.requests();
    // Must hold before r[0] is used below.
    ASSERT_EQ(c.requested ? 1u : 0u, r.size());
    if (c.requested) {
        EXPECT_EQ(c.processor, r[0].processor);
        EXPECT_EQ(c.peripherals, r[0].peripherals);
        EXPECT_EQ(c.external, r[0].external);
    }

    // The controllers act on their slow clock: the task has its answer first.
    if (c.effect == Effect::None) {
        // Far longer than the delay of a command that does act, so a late reset would show.
        platform::run_for(sim::ms(5));
        EXPECT_FALSE(sim::halted());
        return;
    }
    // A reset or shutdown leaves run_for as an exception. The trace and the requests were
    // therefore checked before time was allowed to run.
    EXPECT_THROW(platform::run_for(sim::ms(5)), sim::Halt);
    EXPECT_EQ(c.effect, board.power.effect());
    // Position 0 means that the reason begins with this word.
    EXPECT_EQ(0u, sim::halt_reason().find(c.effect == Effect::Reset ? "reset:" : "shutdown:"));
    // The window fits one period of a 32.768 kHz slow clock, about 30.5 us.
    EXPECT_GT(board.power.time() - written, sim::us(30));
    EXPECT_LT(board.power.time() - written, sim::us(32));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CpuCommand, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& i) { return i.param.name; });

} // namespace
