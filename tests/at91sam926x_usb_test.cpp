// The USB host and device set-up hooks: their register writes in order, the
// host stack and the device-controller driver started as the board starts
// them, failures passed on, and the VBUS sense. The same program is also
// built without the host stack, without the device driver and without both
// (USB_TEST_HOST_STACK, USB_TEST_DEVICE_DRIVER): the hooks then leave the
// port alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_dbgu.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_udp.h"
#include "at91sam9263_uhp.h"
#include "at91sam926x_usb.h"
#include "kernel/bus.h"
#include "kernel/iodevice.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/registry.h"
#include "platform/host/usb_host_stack.h"
#include "sim/board.h"

#ifndef USB_TEST_HOST_STACK
// Runs the USB host and device hooks on the simulated board and compares their register writes
// with fixed lists, then checks what reached the stack, the driver and the pins. A test calls
// trace, runs a hook and collects the result through writes, which also stops the trace, so it is
// taken once per run. expect_writes compares only the start of the sequence, because the stack or
// driver adds its own writes after the hook's. The two switches default to 1 and decide at compile
// time which tests exist.
#define USB_TEST_HOST_STACK 1
#endif
#ifndef USB_TEST_DEVICE_DRIVER
#define USB_TEST_DEVICE_DRIVER 1
#endif

#if USB_TEST_DEVICE_DRIVER
#include "at91sam9263-8495-mainController.h"
#endif

using namespace at91;

namespace {

struct Write {
    uint32_t address;
    uint32_t value;
};

class UsbSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::power_on();
        platform::reset_direct_bus();
#if USB_TEST_HOST_STACK
        platform::reset_ohci_stack();
#endif
    }
    void TearDown() override
    {
        // Two tests set a failure answer; resetting on both sides of each test keeps that answer
        // and the recorded calls from the next one.
        platform::reset_direct_bus();
#if USB_TEST_HOST_STACK
        platform::reset_ohci_stack();
#endif
    }
    static void trace()
    {
        sim::board().bus.start_trace();
    }
    // The writes of the trace to the PIO, PMC, UDP and OHCI registers.
    static std::vector<Write> writes()
    {
        std::vector<Write> w;
        for (const sim::Access& a : sim::board().bus.stop_trace()) {
            // The first range is a single span from PIOA through the PMC, so blocks between them
            // count too. The interrupt controller and the debug unit lie below PIOA and are left
            // out.
            const bool board = (a.address >= kPioaBase && a.address < kPmcBase + 0x100) ||
                               (a.address >= kUdpBase && a.address < kUdpBase + UDP_BLOCK_SIZE) ||
                               (a.address >= kOhciBase && a.address < kOhciBase + UHP_WINDOW_SIZE);
            if (a.write && board) {
                w.push_back(Write{a.address, a.value});
            }
        }
        return w;
    }
    static void expect_writes(const std::vector<Write>& expected, const std::vector<Write>& seen)
    {
        // Keeps the loop from indexing past seen, which may be longer than expected. A failed
        // assertion returns from this function only; the calling test goes on.
        ASSERT_LE(expected.size(), seen.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].address, seen[i].address);
            EXPECT_EQ(expected[i].value, seen[i].value);
        }
    }
};

// Bits 24 and 21, the PA24 and PA21 whose levels the host test reads back.
constexpr uint32_t kHostLines = 0x01200000;
constexpr uint32_t kSense = 0x02000000;

// The lines are set up before the clocks. 0x20000000 is bit 29, the host port's peripheral clock,
// and 0x40 is PMC_UHP.
const std::vector<Write> kHostWrites = {
    {kPioaBase + PIO_PER, kHostLines}, {kPioaBase + PIO_OER, kHostLines}, {kPioaBase + PIO_CODR, kHostLines},
    {kPmcBase + PMC_PCER, 0x20000000}, {kPmcBase + PMC_SCER, 0x40},
};
// Clocks come first because the UDP registers need them, UDP_TXVC included. PA25 then becomes an
// input with open drain and pull-up off, the glitch filter on and its interrupt off.
const std::vector<Write> kDeviceWrites = {
    {kPmcBase + PMC_PCER, 0x01000000}, {kPmcBase + PMC_SCER, 0x80},    {kUdpBase + UDP_TXVC, 0x200},
    {kPioaBase + PIO_PER, kSense},     {kPioaBase + PIO_MDDR, kSense}, {kPioaBase + PIO_ODR, kSense},
    {kPioaBase + PIO_PUDR, kSense},    {kPioaBase + PIO_IFER, kSense}, {kPioaBase + PIO_IDR, kSense},
};

#if USB_TEST_HOST_STACK

TEST_F(UsbSetup, HostHookMapsTheWindowDrivesTheLinesClocksAndStartsTheStack)
{
    trace();
    EXPECT_EQ(0u, AT91SAM926X_InitializeUSBHost());
    const std::vector<Write> seen = writes();
    expect_writes(kHostWrites, seen);
    // Then only the stack touches its controller.
    for (size_t i = kHostWrites.size(); i < seen.size(); ++i) {
        EXPECT_GE(seen[i].address, kOhciBase);
        EXPECT_LT(seen[i].address, kOhciBase + UHP_WINDOW_SIZE);
    }
    ASSERT_EQ(1u, platform::direct_bus_maps().size());
    EXPECT_EQ(kOhciBase, platform::direct_bus_maps()[0].physical);
    EXPECT_EQ(0x100000u, platform::direct_bus_maps()[0].length);
    EXPECT_EQ(0u, platform::direct_bus_maps()[0].flags);
    ASSERT_EQ(1u, platform::ohci_init_calls().size());
    const platform::OhciInitCall& c = platform::ohci_init_calls()[0];
    EXPECT_EQ(&ohci_dev0, c.controller);
    EXPECT_EQ(&directBus, c.bus);
    EXPECT_EQ(0x00A00000u, c.registers);
    // Vector numbers here are the peripheral number plus 5: the host port's clock bit 29 gives 34,
    // and the device port's bit 24 gives the 29 checked in the device test.
    EXPECT_EQ(34u, c.vector);
    EXPECT_EQ(1u, ohci_dev0.started);
    EXPECT_FALSE(sim::board().pioa.level(21));
    EXPECT_FALSE(sim::board().pioa.level(24));
    EXPECT_TRUE(sim::board().pmc.peripheral_clock_enabled(kIdUhp));
    EXPECT_TRUE(sim::board().pmc.system_clock_enabled(PMC_UHP));
}

TEST_F(UsbSetup, HostHookMapFailureTouchesNothing)
{
    // The mapping comes before the pins and clocks, so when it is refused the hook answers 1 with
    // no write made.
    platform::set_direct_bus_map_answer(IllegalAddress);
    trace();
    EXPECT_EQ(1u, AT91SAM926X_InitializeUSBHost());
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(platform::ohci_init_calls().empty());
}

TEST_F(UsbSetup, HostHookPassesTheStacksFailureOn)
{
    // The 7 must come back unchanged. The stack is called last, so all five host writes have been
    // made by then.
    platform::set_ohci_init_answer(7);
    trace();
    EXPECT_EQ(7u, AT91SAM926X_InitializeUSBHost());
    expect_writes(kHostWrites, writes()); // what was set up stays
    EXPECT_TRUE(sim::board().pmc.system_clock_enabled(PMC_UHP));
}

#else

TEST_F(UsbSetup, HostHookWithoutTheStackTouchesNothing)
{
    trace();
    // Without the stack the answer depends on the other switch: 0 if the device driver is built
    // in, 1 if neither is.
    EXPECT_EQ(USB_TEST_DEVICE_DRIVER ? 0u : 1u, AT91SAM926X_InitializeUSBHost());
    EXPECT_TRUE(sim::board().bus.stop_trace().empty());
    EXPECT_TRUE(platform::direct_bus_maps().empty());
}

#endif

#if USB_TEST_DEVICE_DRIVER

TEST_F(UsbSetup, DeviceHookClocksConnectsConfiguresTheSenseAndStartsTheDriver)
{
    trace();
    EXPECT_EQ(0u, AT91SAM926X_InitializeUSBDevice());
    const std::vector<Write> seen = writes();
    expect_writes(kDeviceWrites, seen);
    // The driver's own start follows: every endpoint reset, the endpoint
    // interrupts off, the clock on, and the bus events enabled.
    std::vector<Write> start = kDeviceWrites;
    // Each endpoint's reset bit is set and then released, which gives 16 writes; endpoint 3, for
    // example, shows as 0x08 followed by 0.
    for (unsigned n = 0; n < 8; ++n) {
        start.push_back({kUdpBase + UDP_RST_EP, 1u << n});
        start.push_back({kUdpBase + UDP_RST_EP, 0});
    }
    start.push_back({kUdpBase + UDP_IDR, 0xFF});
    // The hook has written this bit already; PMC_SCER only sets bits, so the repeat changes
    // nothing.
    start.push_back({kPmcBase + PMC_SCER, 0x80});
    start.push_back({kUdpBase + UDP_GLB_STAT, 0});
    start.push_back({kUdpBase + UDP_IDR, 0xFFFFFFFF});
    start.push_back({kUdpBase + UDP_IER, 0x1300});
    // 9 hook writes, 16 endpoint resets and 5 more make 30. Equal sizes turn the prefix comparison
    // below into an exact one.
    EXPECT_EQ(start.size(), seen.size());
    expect_writes(start, seen);
    EXPECT_NE(nullptr, platform::find_iodevice("USBDeviceController"));
    EXPECT_STREQ("USB Device Controller", platform::vector_name(29)); // the device port's handler
    EXPECT_EQ(kSense, sim::board().bus.read32(kPioaBase + PIO_IFSR) & kSense);
    // PIO_PUSR reads 1 where the pull-up is disabled, so a set bit confirms the PIO_PUDR write.
    EXPECT_EQ(kSense, sim::board().bus.read32(kPioaBase + PIO_PUSR) & kSense);
    EXPECT_TRUE(sim::board().udp.connected());

    // A second start: the driver's registration fails and the hook says so.
    EXPECT_EQ(ObjectAlreadyRegistered, AT91SAM926X_InitializeUSBDevice());
}

TEST_F(UsbSetup, VbusSenseReadsPa25)
{
    ASSERT_EQ(0u, AT91SAM926X_InitializeUSBDevice());
    EXPECT_EQ(0u, usbDeviceVbusSense());
    sim::board().usb_host.set_vbus(true);
    EXPECT_EQ(1u, usbDeviceVbusSense());
    // VBUS is still on while the pin is forced low, so the answer has to follow the present level
    // of PA25.
    sim::board().pioa.drive_external(sim::Board::kUsbVbusSense, sim::Drive::Low);
    EXPECT_EQ(0u, usbDeviceVbusSense());
}

TEST_F(UsbSetup, BoardDevicesStartTheConsoleThenHostThenDevice)
{
    // Run before the trace starts, so its own register traffic cannot be taken for one of the
    // three markers.
    BSP_Initialize();
    trace();
    EXPECT_EQ(0u, BSP_InitializeDevices());
    std::vector<sim::Access> t = sim::board().bus.stop_trace();
    // The trace length stands for "not seen", and each marker keeps its first match only. The host
    // and device are recognised by their writes to PMC_SCER.
    size_t console = t.size(), host = t.size(), device = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        const sim::Access& a = t[i];
        if (console == t.size() && a.address >= kDbguBase && a.address < kDbguBase + kDbguBlockSize) {
            console = i;
        }
        if (host == t.size() && a.write && a.address == kPmcBase + PMC_SCER && a.value == PMC_UHP) {
            host = i;
        }
        if (device == t.size() && a.write && a.address == kPmcBase + PMC_SCER && a.value == PMC_UDP) {
            device = i;
        }
    }
#if USB_TEST_HOST_STACK
    EXPECT_LT(console, host);
    EXPECT_LT(host, device);
#else
    EXPECT_EQ(t.size(), host);
    EXPECT_LT(console, device);
#endif
    // Needed on its own: the comparisons above would also pass if the device's clock write never
    // came, since its marker would then be the trace length.
    EXPECT_LT(device, t.size());
    // The board answers what the device set-up answers.
    EXPECT_EQ(ObjectAlreadyRegistered, BSP_InitializeDevices());
}

TEST_F(UsbSetup, BootRegistersTheDeviceController)
{
    platform::boot();
    const std::vector<std::string> names = platform::registered_iodevices();
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "USBDeviceController"));
#if USB_TEST_HOST_STACK
    // Exactly one call: the boot must not start the host stack twice.
    ASSERT_EQ(1u, platform::ohci_init_calls().size());
    EXPECT_EQ(34u, platform::ohci_init_calls()[0].vector);
#endif
}

#else

TEST_F(UsbSetup, DeviceHookWithoutTheDriverWritesNothing)
{
    trace();
    // The answer is 0 even when neither part is built in, where the host hook answers 1.
    EXPECT_EQ(0u, AT91SAM926X_InitializeUSBDevice());
    // The trace is taken unfiltered, so reads are ruled out as well as writes.
    EXPECT_TRUE(sim::board().bus.stop_trace().empty());
    EXPECT_TRUE(platform::registered_iodevices().empty());
    EXPECT_FALSE(sim::board().udp.connected());
}

#endif

} // namespace
