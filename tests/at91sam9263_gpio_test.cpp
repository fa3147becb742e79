// The pin device "GpioDev0" on the simulated board, used as the application
// uses it: requested by name, configured, driven and read with register calls,
// its events waited for and read until register 2 answers 1.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_gpio.h"
#include "at91sam9263_pio.h"
#include "hw.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/tables.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/registry.h"
#include "sim/board.h"
#include "support/booted_device.h"
#include "support/user_init_table.h"

using namespace at91;
using sim::Drive;

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>; // register offset, value

constexpr Value kPioa = 0, kPiob = 1, kPioc = 2, kPiod = 3, kPioe = 4;
constexpr uint32_t kPd4 = PIO_LINE(4);
constexpr Value kPd4Vector = 101 + 4;
constexpr Value kGpioType12 = 12;

Value pd4(Value type, Value state = GpioStateNone)
{
    return GpioPinWord(kPiod, 4, type, state);
}

uint32_t base_of(Value port)
{
    return kPioaBase + port * kPioStride;
}

// Writes to one controller's registers while fn runs.
Writes pio_writes(Value port, const std::function<void()>& fn)
{
    sim::Bus& bus = sim::board().bus;
    const uint32_t base = base_of(port);
    bus.start_trace(base, base + kPioStride - 1);
    fn();
    Writes w;
    for (const sim::Access& a : bus.stop_trace()) {
        if (a.write) {
            w.emplace_back(a.address - base, a.value);
        }
    }
    return w;
}

// Every PIO access while fn runs.
size_t pio_accesses(const std::function<void()>& fn)
{
    sim::Bus& bus = sim::board().bus;
    bus.start_trace(kPioaBase, kPioeBase + kPioStride - 1);
    fn();
    return bus.stop_trace().size();
}

uint32_t pio_reg(Value port, uint32_t offset)
{
    return sim::board().pio(port).read(offset, 4);
}

// Levels from outside that are there from before the boot (before_boot())
// raise no change.
class GpioDev : public test::BootedDevice {
public:
    GpioDev() : BootedDevice("GpioDev0") {}

    // Records the present level of a line as the application's pin read does.
    Value read_pin(Value word)
    {
        EXPECT_EQ(Success, write(kGpioRegSelect, word));
        Value value = 0;
        EXPECT_EQ(Success, read(kGpioRegPin, &value));
        return value;
    }

    // Every event that is waiting, oldest first.
    std::vector<Value> events()
    {
        std::vector<Value> out;
        Value word = 0;
        while (read(kGpioRegEvent, &word) == Success) {
            out.push_back(word);
        }
        return out;
    }

    // A level from outside on a line, and time for its interrupt.
    static void drive(Value port, unsigned line, Drive d)
    {
        sim::board().pio(port).drive_external(line, d);
        platform::run_for(sim::us(20));
    }
};

// ---------------------------------------------------------------------------
// Start-up and open

TEST(GpioStartUp, HookQuietsEveryControllerDrivesTheLedAndRegisters)
{
    platform::power_on();
    sim::Bus& bus = sim::board().bus;
    bus.start_trace(kPioaBase, kPioeBase + kPioStride - 1);
    EXPECT_EQ(Success, gpioDeviceInit());
    const std::vector<sim::Access> t = bus.stop_trace();

    struct Expected {
        uint32_t address;
        uint32_t value;
        bool write;
    };
    std::vector<Expected> expected;
    for (Value port = 0; port < PIO_CONTROLLERS; ++port) {
        expected.push_back({base_of(port) + PIO_IDR, 0xFFFFFFFF, true});
        expected.push_back({base_of(port) + PIO_ISR, 0, false});
    }
    for (uint32_t offset : {PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_PER, PIO_OER, PIO_SODR}) {
        expected.push_back({kPiobBase + offset, PIO_LINE(24), true});
    }
    ASSERT_EQ(expected.size(), t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].address, t[i].address);
        EXPECT_EQ(expected[i].write, t[i].write);
        if (expected[i].write) {
            EXPECT_EQ(expected[i].value, t[i].value);
        }
    }
    EXPECT_TRUE(sim::board().debug_led.lit());
    EXPECT_EQ(std::vector<std::string>{"GpioDev0"}, platform::registered_iodevices());
}

TEST(GpioStartUp, FailedRegistrationIsPrintedAndTheHookEndsNormally)
{
    platform::power_on();
    ASSERT_EQ(Success, gpioDeviceInit());
    sim::board().console.clear();
    EXPECT_EQ(Success, gpioDeviceInit());
    EXPECT_EQ("Error 121 Registering GpioDev0 IODeviceVector\n\r", sim::board().console);
    EXPECT_TRUE(sim::board().debug_led.lit());
}

TEST(GpioStartUp, HookIsTheFourthOfTheBoardUserInitTable)
{
    const BspUserInitEntry* found = test::user_init_entry(gpioDeviceInit);
    const BspUserInitEntry* dmx = test::user_init_entry("DmxDevice");
    const BspUserInitEntry* cpu = test::user_init_entry("CpuDevice");
    ASSERT_NE(nullptr, found);
    ASSERT_NE(nullptr, dmx);
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ(static_cast<Value>(BspInitGpio), found->order);
    EXPECT_GT(found->order, dmx->order);
    EXPECT_LT(found->order, cpu->order);
}

TEST_F(GpioDev, EveryOpenDrivesPd14Low)
{
    // The fixture's open made PD14 an output driven low.
    EXPECT_NE(0u, pio_reg(kPiod, PIO_OSR) & PIO_LINE(14));
    EXPECT_FALSE(sim::board().piod.level(14));

    // The application drives it high; the next open drives it low again,
    // with the type already recorded: one write.
    ASSERT_EQ(Success, write(kGpioRegEvent, GpioPinWord(kPiod, 14, GpioOutput, GpioStateHigh)));
    EXPECT_TRUE(sim::board().piod.level(14));
    IODevice second = nullptr;
    const Writes w =
        pio_writes(kPiod, [&] { EXPECT_EQ(Success, RequestResource(&second, "GpioDev0", KCFG_SYSTEM_PASSWORD)); });
    EXPECT_EQ((Writes{{PIO_CODR, PIO_LINE(14)}}), w);
    EXPECT_FALSE(sim::board().piod.level(14));
}

TEST(GpioOpen, FirstOpenConfiguresPd14AsAnOutput)
{
    platform::boot();
    IODevice dev = nullptr;
    const Writes w =
        pio_writes(kPiod, [&] { ASSERT_EQ(Success, RequestResource(&dev, "GpioDev0", KCFG_SYSTEM_PASSWORD)); });
    const uint32_t m = PIO_LINE(14);
    EXPECT_EQ((Writes{{PIO_IDR, m}, {PIO_IFDR, m}, {PIO_PUDR, m}, {PIO_PER, m}, {PIO_OER, m}, {PIO_CODR, m}}), w);
}

// ---------------------------------------------------------------------------
// Pin types

struct TypeCase {
    const char* name;
    Value type;
    Writes writes;
    // What the line is left with: PIO line, output, pull-up, filter, change interrupt.
    bool pio, output, pullup, filter, change;
};
void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<TypeCase> type_cases()
{
    const uint32_t m = kPd4;
    // Enabling the line's vector applies the cascade's masks: every other line
    // off, this one on.
    const Writes enable = {{PIO_IDR, ~m}, {PIO_IER, m}};
    Writes plain = {{PIO_IDR, m}, {PIO_PUDR, m}, {PIO_ODR, m}, {PIO_PER, m}};
    plain.insert(plain.end(), enable.begin(), enable.end());
    plain.emplace_back(PIO_IER, m);
    Writes filtered = {{PIO_IDR, m}, {PIO_PUER, m}, {PIO_IFER, m}, {PIO_ODR, m}, {PIO_PER, m}};
    filtered.insert(filtered.end(), enable.begin(), enable.end());
    filtered.emplace_back(PIO_IER, m);
    return {
        {"Input",
         GpioInput,
         {{PIO_IDR, m}, {PIO_IFDR, m}, {PIO_PUDR, m}, {PIO_ODR, m}, {PIO_PER, m}},
         true,
         false,
         false,
         false,
         false},
        {"InputPullUp",
         GpioInputPullUp,
         {{PIO_IDR, m}, {PIO_IFDR, m}, {PIO_PUER, m}, {PIO_ODR, m}, {PIO_PER, m}},
         true,
         false,
         true,
         false,
         false},
        {"EventRising", GpioEventRising, plain, true, false, false, true, true},
        {"EventRisingFiltered", GpioEventRisingFiltered, filtered, true, false, true, true, true},
        {"EventFalling", GpioEventFalling, plain, true, false, false, true, true},
        {"EventFallingFiltered", GpioEventFallingFiltered, filtered, true, false, true, true, true},
        {"EventChange", GpioEventChange, plain, true, false, false, true, true},
        {"EventChangeFiltered", GpioEventChangeFiltered, filtered, true, false, true, true, true},
        {"Output",
         GpioOutput,
         {{PIO_IDR, m}, {PIO_IFDR, m}, {PIO_PUDR, m}, {PIO_PER, m}, {PIO_OER, m}},
         true,
         true,
         false,
         false,
         false},
        {"Peripheral",
         GpioPeripheral,
         {{PIO_IDR, m}, {PIO_IFDR, m}, {PIO_PUDR, m}, {PIO_PDR, m}},
         false,
         true,
         false,
         false,
         false},
        {"Pio", GpioPio, {{PIO_IDR, m}, {PIO_PUDR, m}, {PIO_PER, m}}, true, true, false, true, false},
        {"PioPullUp",
         GpioPioPullUp,
         {{PIO_IDR, m}, {PIO_IFDR, m}, {PIO_PUER, m}, {PIO_PER, m}},
         true,
         true,
         true,
         false,
         false},
    };
}

// PD4, held low from outside so that configuring it raises no change.
class GpioPd4Low : public GpioDev {
public:
    void before_boot() override { sim::board().piod.drive_external(4, Drive::Low); }
};

class GpioPinType : public GpioPd4Low, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(GpioPinType, WritesItsRegistersInOrder)
{
    const TypeCase& c = GetParam();
    const uint32_t m = kPd4;
    // The line starts recorded as type 12, driven, with its glitch filter on,
    // so that what a type leaves unchanged shows.
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(kGpioType12)));
    write32(kPiodBase + PIO_IFER, m);
    write32(kPiodBase + PIO_OER, m);

    const Writes w = pio_writes(kPiod, [&] { EXPECT_EQ(Success, write(kGpioRegPin, pd4(c.type))); });
    EXPECT_EQ(c.writes, w);
    EXPECT_EQ(c.pio, (pio_reg(kPiod, PIO_PSR) & m) != 0);
    EXPECT_EQ(c.output, (pio_reg(kPiod, PIO_OSR) & m) != 0);
    EXPECT_EQ(c.pullup, (pio_reg(kPiod, PIO_PUSR) & m) == 0);
    EXPECT_EQ(c.filter, (pio_reg(kPiod, PIO_IFSR) & m) != 0);
    EXPECT_EQ(c.change, (pio_reg(kPiod, PIO_IMR) & m) != 0);
    EXPECT_EQ(c.type << kGpioTypeShift, read_pin(pd4(0)) & kGpioTypeMask);
}

INSTANTIATE_TEST_SUITE_P(EveryType, GpioPinType, ::testing::ValuesIn(type_cases()),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST_F(GpioDev, RecordedTypeIsAShortCut)
{
    // Every line starts recorded as type 0: asking for it writes nothing.
    EXPECT_EQ(0u, pio_accesses([&] { EXPECT_EQ(Success, write(kGpioRegPin, GpioPinWord(kPioa, 15, GpioInput, 0))); }));
    EXPECT_EQ(0u, read_pin(GpioPinWord(kPioa, 15, 0, 0)) & kGpioTypeMask);

    // PB24 is an output since start-up: configuring it again only sets the state.
    const Writes w = pio_writes(kPiob, [&] { EXPECT_EQ(Success, write(kGpioRegPin, 0x18C1)); });
    EXPECT_EQ((Writes{{PIO_SODR, PIO_LINE(24)}}), w);
}

TEST_F(GpioDev, TypesTwelveToFifteenAreOnlyRecorded)
{
    for (Value type = 12; type <= 15; ++type) {
        SCOPED_TRACE(type);
        const Value word = GpioPinWord(kPioa, 15, type, GpioStateHigh);
        EXPECT_EQ(0u, pio_accesses([&] { EXPECT_EQ(Success, write(kGpioRegPin, word)); }));
        EXPECT_EQ(type << kGpioTypeShift, read_pin(GpioPinWord(kPioa, 15, 0, 0)) & kGpioTypeMask);
        EXPECT_EQ(0u, pio_accesses([&] { EXPECT_EQ(Success, write(kGpioRegEvent, word)); }));
    }
}

TEST_F(GpioDev, ReadingAPinGivesItsRecordedTypeAndPresentLevel)
{
    // PA15 is an input with its pull-up since reset: high, recorded type 0.
    ASSERT_EQ(Success, write(kGpioRegSelect, 0x0178));
    Value value = 0;
    ASSERT_EQ(Success, read(kGpioRegPin, &value));
    EXPECT_EQ(0x1078u, value);

    // The selected word keeps its other bits; the level is read afresh.
    ASSERT_EQ(Success, write(kGpioRegPin, GpioPinWord(kPioa, 15, GpioPioPullUp, 0)));
    sim::board().pioa.drive_external(15, Drive::Low);
    ASSERT_EQ(Success, write(kGpioRegSelect, 0xABC00178));
    ASSERT_EQ(Success, read(kGpioRegPin, &value));
    EXPECT_EQ(0xABC02B78u, value);
}

TEST_F(GpioDev, RequestsNamingNoControllerOrNoVectorAreRefused)
{
    // Port fields 5-7 name no controller; event types on PIOC and PIOE have
    // no line vectors. Such requests answer 1 and touch nothing.
    const Value refused[] = {
        GpioPinWord(5, 3, GpioOutput, GpioStateHigh), GpioPinWord(7, 31, GpioInput, 0),
        GpioPinWord(kPioc, 4, GpioEventChange, 0),    GpioPinWord(kPioe, 9, GpioEventRisingFiltered, 0),
        GpioPinWord(kPioc, 0, GpioEventFalling, 0),
    };
    for (Value word : refused) {
        SCOPED_TRACE(word);
        EXPECT_EQ(0u, pio_accesses([&] { EXPECT_EQ(1u, write(kGpioRegPin, word)); }));
    }
    EXPECT_EQ(0u, pio_accesses([&] { EXPECT_EQ(1u, write(kGpioRegEvent, GpioPinWord(6, 1, 0, GpioStateLow))); }));
    ASSERT_EQ(Success, write(kGpioRegSelect, GpioPinWord(5, 0, 0, 0)));
    Value value = 0xCAFE;
    EXPECT_EQ(0u, pio_accesses([&] { EXPECT_EQ(1u, read(kGpioRegPin, &value)); }));
    EXPECT_EQ(0xCAFEu, value);
    EXPECT_EQ(0u, pio_reg(kPiod, PIO_IMR) & PIO_LINE(4));

    // PIOC and PIOE lines serve every other type.
    EXPECT_EQ(Success, write(kGpioRegPin, GpioPinWord(kPioc, 4, GpioOutput, GpioStateHigh)));
    EXPECT_TRUE(sim::board().pioc.level(4));
}

TEST_F(GpioDev, RegisterNumbersOutsideTheSetAreRefused)
{
    for (Value reg : {0u, 3u, 4u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(reg);
        Value value = 0x1234;
        EXPECT_EQ(0u, pio_accesses([&] { EXPECT_EQ(1u, read(reg, &value)); }));
        EXPECT_EQ(0x1234u, value);
    }
    for (Value reg : {0u, 4u, 5u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(reg);
        EXPECT_EQ(0u, pio_accesses([&] { EXPECT_EQ(1u, write(reg, 0x18C1)); }));
    }
    // Register 3 is write-only and register 1 and 2 are both ways.
    Value value = 0;
    EXPECT_EQ(Success, write(kGpioRegSelect, 0x18C1));
    EXPECT_EQ(Success, read(kGpioRegPin, &value));
    EXPECT_EQ(1u, read(kGpioRegEvent, &value)); // no event
}

// ---------------------------------------------------------------------------
// State

TEST_F(GpioDev, StatesAndTogglesFollowTheOutputLatch)
{
    const uint32_t led = PIO_LINE(24);
    struct Step {
        const char* what;
        Value state;
        bool drive_high_directly; // another path sets the latch first
        Writes writes;
        bool level;
    };
    const Step steps[] = {
        {"low", GpioStateLow, false, {{PIO_CODR, led}}, false},
        {"toggle from low", GpioStateToggle, false, {{PIO_SODR, led}}, true},
        {"toggle from high", GpioStateToggle, false, {{PIO_CODR, led}}, false},
        {"none leaves the line", GpioStateNone, false, {}, false},
        {"toggle after another path drove it high", GpioStateToggle, true, {{PIO_CODR, led}}, false},
        {"high", GpioStateHigh, false, {{PIO_SODR, led}}, true},
        {"high again", GpioStateHigh, false, {{PIO_SODR, led}}, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.drive_high_directly) {
            write32(kPiobBase + PIO_SODR, led);
        }
        const Writes w =
            pio_writes(kPiob, [&] { EXPECT_EQ(Success, write(kGpioRegEvent, GpioPinWord(kPiob, 24, 0, s.state))); });
        EXPECT_EQ(s.writes, w);
        EXPECT_EQ(s.level, sim::board().piob.level(24));
        EXPECT_EQ(s.level, sim::board().debug_led.lit());
    }
}

TEST_F(GpioDev, OnlyOutputAndPioLinesTakeAState)
{
    struct Case {
        Value type;
        bool settable;
    };
    const Case cases[] = {
        {GpioInput, false},      {GpioInputPullUp, false}, {GpioEventChange, false}, {GpioOutput, true},
        {GpioPeripheral, false}, {GpioPio, true},          {GpioPioPullUp, true},    {kGpioType12, false},
    };
    unsigned line = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Value word = GpioPinWord(kPioa, line, c.type, GpioStateNone);
        ASSERT_EQ(Success, write(kGpioRegPin, word));
        const Writes w = pio_writes(
            kPioa, [&] { EXPECT_EQ(Success, write(kGpioRegEvent, word | (GpioStateLow << kGpioStateShift))); });
        EXPECT_EQ((c.settable ? Writes{{PIO_CODR, PIO_LINE(line)}} : Writes{}), w);
        ++line;
    }
}

// ---------------------------------------------------------------------------
// Events

struct EventCase {
    const char* name;
    Value type;
    std::vector<Value> states; // state fields of the events for high, low, high
};
void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}
// The events of PD4 with the case's type, one per state field.
std::vector<Value> expected_events(const EventCase& c)
{
    std::vector<Value> expected;
    for (Value s : c.states) {
        expected.push_back(pd4(c.type, s));
    }
    return expected;
}

class GpioEventType : public GpioPd4Low, public ::testing::WithParamInterface<EventCase> {};

TEST_P(GpioEventType, EventsFollowTheTypeAndTheRecordedLevel)
{
    const EventCase& c = GetParam();
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(c.type)));
    read_pin(pd4(0)); // records low
    drive(kPiod, 4, Drive::High);
    drive(kPiod, 4, Drive::Low);
    drive(kPiod, 4, Drive::High);
    EXPECT_EQ(3u, platform::vector_dispatches(kPd4Vector));
    EXPECT_EQ(expected_events(c), events());
}

INSTANTIATE_TEST_SUITE_P(
    EveryEventType, GpioEventType,
    ::testing::Values(EventCase{"Rising", GpioEventRising, {GpioStateHigh, GpioStateHigh}},
                      EventCase{"RisingFiltered", GpioEventRisingFiltered, {GpioStateHigh, GpioStateHigh}},
                      EventCase{"Falling", GpioEventFalling, {GpioStateLow}},
                      EventCase{"FallingFiltered", GpioEventFallingFiltered, {GpioStateLow}},
                      EventCase{"Change", GpioEventChange, {GpioStateHigh, GpioStateLow, GpioStateHigh}},
                      EventCase{
                          "ChangeFiltered", GpioEventChangeFiltered, {GpioStateHigh, GpioStateLow, GpioStateHigh}}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

TEST_F(GpioDev, FirstInterruptOfAnEdgeLineWithoutARecordedLevelOnlyRecordsIt)
{
    sim::board().piod.drive_external(4, Drive::High);
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(GpioEventFalling)));
    drive(kPiod, 4, Drive::Low); // no recorded level: nothing
    EXPECT_EQ(std::vector<Value>{}, events());
    drive(kPiod, 4, Drive::High);
    drive(kPiod, 4, Drive::Low);
    drive(kPiod, 4, Drive::High);
    drive(kPiod, 4, Drive::Low);
    EXPECT_EQ((std::vector<Value>{0x2423, 0x2423}), events());
}

TEST_F(GpioDev, FallingFilteredLineWithItsPullUp)
{
    // PD4 as the user-interface board uses it, high through its pull-up.
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(GpioEventFallingFiltered)));
    EXPECT_EQ(pd4(GpioEventFallingFiltered, GpioStateHigh), read_pin(pd4(0)));
    drive(kPiod, 4, Drive::Low);
    EXPECT_EQ(std::vector<Value>{0x2523}, events());
    drive(kPiod, 4, Drive::Float); // back high through the pull-up
    EXPECT_EQ(std::vector<Value>{}, events());
}

// Two changes before the interrupt is taken: one interrupt, and the level it
// reads is the one recorded before. Change lines report it, edge lines do not.
class GpioTwoChangesOneInterrupt : public GpioPd4Low, public ::testing::WithParamInterface<EventCase> {};

TEST_P(GpioTwoChangesOneInterrupt, OnlyChangeLinesReportTheRecordedLevel)
{
    const EventCase& c = GetParam();
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(c.type)));
    read_pin(pd4(0));
    sim::board().piod.drive_external(4, Drive::High);
    sim::board().piod.drive_external(4, Drive::Low);
    platform::run_for(sim::us(20));
    EXPECT_EQ(1u, platform::vector_dispatches(kPd4Vector));
    EXPECT_EQ(expected_events(c), events());
}

INSTANTIATE_TEST_SUITE_P(SomeTypes, GpioTwoChangesOneInterrupt,
                         ::testing::Values(EventCase{"Change", GpioEventChange, {GpioStateLow}},
                                           EventCase{"ChangeFiltered", GpioEventChangeFiltered, {GpioStateLow}},
                                           EventCase{"Rising", GpioEventRising, {}},
                                           EventCase{"Falling", GpioEventFalling, {}}),
                         [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

// PD4 held low from outside since before the boot; what was recorded for it
// before it became a rising-edge line decides whether its first rise is an
// event.
struct OldLevelCase {
    const char* name;
    void (*before)(GpioDev& t);
    bool event;
};
void PrintTo(const OldLevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class GpioOldLevel : public GpioPd4Low, public ::testing::WithParamInterface<OldLevelCase> {};

TEST_P(GpioOldLevel, IsTheLastOneRecordedForTheLine)
{
    const OldLevelCase& c = GetParam();
    c.before(*this);
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(GpioEventRising)));
    drive(kPiod, 4, Drive::High);
    EXPECT_EQ(c.event ? std::vector<Value>{pd4(GpioEventRising, GpioStateHigh)} : std::vector<Value>{}, events());
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, GpioOldLevel,
    ::testing::Values(
        OldLevelCase{"NothingRecorded", [](GpioDev&) {}, false},
        OldLevelCase{"OutputSetLow", [](GpioDev& t) { t.write(kGpioRegPin, pd4(GpioOutput, GpioStateLow)); }, true},
        OldLevelCase{"OutputSetHigh", [](GpioDev& t) { t.write(kGpioRegPin, pd4(GpioOutput, GpioStateHigh)); }, false},
        OldLevelCase{"OutputWithStateNone",
                     [](GpioDev& t) {
                         t.write(kGpioRegPin, pd4(GpioOutput, GpioStateLow));
                         t.write(kGpioRegEvent, pd4(0, GpioStateNone));
                     },
                     false},
        OldLevelCase{"PioLineToggledLow",
                     [](GpioDev& t) {
                         t.write(kGpioRegPin, pd4(GpioPio, GpioStateHigh));
                         t.write(kGpioRegEvent, pd4(0, GpioStateToggle));
                     },
                     true},
        OldLevelCase{"ReadWhileLow", [](GpioDev& t) { t.read_pin(pd4(0)); }, true}),
    [](const ::testing::TestParamInfo<OldLevelCase>& i) { return std::string(i.param.name); });

TEST_F(GpioDev, ReconfiguredEventLineRaisesNoMoreEvents)
{
    sim::board().piod.drive_external(4, Drive::High);
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(GpioEventChange)));
    drive(kPiod, 4, Drive::Low);
    EXPECT_EQ(1u, events().size());
    const Writes w = pio_writes(kPiod, [&] { EXPECT_EQ(Success, write(kGpioRegPin, pd4(GpioInputPullUp))); });
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(std::make_pair(PIO_IDR, kPd4), w.front());
    // Another line's events on the same controller leave it off: it never
    // interrupts, so no level of it is recorded behind the application's back.
    ASSERT_EQ(Success, write(kGpioRegPin, GpioPinWord(kPiod, 5, GpioEventChangeFiltered, 0)));
    EXPECT_EQ(PIO_LINE(5), pio_reg(kPiod, PIO_IMR));
    const uint64_t dispatches = platform::vector_dispatches(kPd4Vector);
    drive(kPiod, 4, Drive::High);
    drive(kPiod, 4, Drive::Low);
    EXPECT_EQ(dispatches, platform::vector_dispatches(kPd4Vector));
    EXPECT_EQ(std::vector<Value>{}, events());
    // Made an event line again, it is installed and enabled again.
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(GpioEventChange)));
    drive(kPiod, 4, Drive::High);
    EXPECT_EQ(std::vector<Value>{pd4(GpioEventChange, GpioStateHigh)}, events());
}

struct CascadeLine {
    Value port;
    unsigned line;
    Value vector;
};
// (Not PD15: the flash file system's start makes it the NAND part's chip enable.)
const CascadeLine kCascadeLines[] = {{kPioa, 0, 37}, {kPioa, 31, 68}, {kPiob, 7, 76}, {kPiod, 13, 114}};

// The lines held high from before the boot.
class GpioCascades : public GpioDev {
public:
    void before_boot() override
    {
        for (const CascadeLine& c : kCascadeLines) {
            sim::board().pio(c.port).drive_external(c.line, Drive::High);
        }
    }
};

TEST_F(GpioCascades, EventLinesOfEveryCascadeHaveTheirOwnVectors)
{
    for (const CascadeLine& c : kCascadeLines) {
        SCOPED_TRACE(c.vector);
        const Value word = GpioPinWord(c.port, c.line, GpioEventChange, 0);
        ASSERT_EQ(Success, write(kGpioRegPin, word));
        drive(c.port, c.line, Drive::Low);
        EXPECT_EQ(1u, platform::vector_dispatches(c.vector));
        EXPECT_EQ(std::vector<Value>{word | (GpioStateLow << kGpioStateShift)}, events());
    }
}

TEST_F(GpioDev, WaitingTaskWakesForTheEvent)
{
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(GpioEventChangeFiltered)));
    const sim::Picoseconds start = sim::board().events.now();
    sim::board().events.after(sim::ms(3), [] { sim::board().piod.drive_external(4, Drive::Low); });
    ASSERT_EQ(Success, SynchronousReceive(dev_, nullptr));
    EXPECT_GE(sim::board().events.now() - start, sim::ms(3));
    EXPECT_EQ(std::vector<Value>{pd4(GpioEventChangeFiltered, GpioStateLow)}, events());

    // Events that came before the wait are not lost: the wait returns at once.
    drive(kPiod, 4, Drive::Float);
    drive(kPiod, 4, Drive::Low);
    const sim::Picoseconds before_wait = sim::board().events.now();
    ASSERT_EQ(Success, SynchronousReceive(dev_, nullptr));
    EXPECT_LT(sim::board().events.now() - before_wait, sim::us(10));
    EXPECT_EQ(2u, events().size());
}

TEST_F(GpioDev, FullFifoKeepsItsUnreadEventsAndDropsTheNewest)
{
    const Value pd5 = GpioPinWord(kPiod, 5, GpioEventChange, 0);
    sim::board().piod.drive_external(4, Drive::High);
    sim::board().piod.drive_external(5, Drive::High);
    ASSERT_EQ(Success, write(kGpioRegPin, pd4(GpioEventChange)));
    ASSERT_EQ(Success, write(kGpioRegPin, pd5));
    // 31 events on PD4 fill the FIFO; two on PD5 find it full.
    std::vector<Value> expected;
    for (int i = 0; i < 31; ++i) {
        const bool low = i % 2 == 0;
        drive(kPiod, 4, low ? Drive::Low : Drive::High);
        expected.push_back(pd4(GpioEventChange, low ? GpioStateLow : GpioStateHigh));
    }
    drive(kPiod, 5, Drive::Low);
    drive(kPiod, 5, Drive::High);
    EXPECT_EQ(expected, events());
    Value value = 0;
    EXPECT_EQ(1u, read(kGpioRegEvent, &value));

    // The indices are intact: the FIFO goes on working, around its end too.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<Value> more;
        for (int i = 0; i < 20; ++i) {
            const bool low = i % 2 == 0;
            drive(kPiod, 5, low ? Drive::Low : Drive::High);
            more.push_back(pd5 | ((low ? GpioStateLow : GpioStateHigh) << kGpioStateShift));
        }
        EXPECT_EQ(more, events());
    }
}

} // namespace
