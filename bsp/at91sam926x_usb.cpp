// USB host and device port set-up. Both drivers are referenced weakly: an
// image built without one of them still starts, and its hook then leaves
// the port alone.
#include "at91sam926x_usb.h"

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_udp.h"
#include "at91sam9263_uhp.h"
#include "hw.h"
#include "kernel/bus.h"
#include "kernel/usb_host.h"
#include "tk_at91sam926x_interrupt.h"
#include "udc_at91xxx.h"

extern "C" {
Error OHCI_Init(OhciDevice* controller, BusObject* bus, Address registers, Value vector) __attribute__((weak));
extern OhciDevice ohci_dev0 __attribute__((weak));
Value at91initUDC(const UdcStartRecord* start) __attribute__((weak));
}

namespace {

using namespace at91;

constexpr Value kHostVector = AicVector(kIdUhp); // 34
constexpr Value kMapFlags = 0;
constexpr Value kFailed = 1;

constexpr uint32_t kHostControlLines = PIO_LINE(21) | PIO_LINE(24); // PA21, PA24
constexpr uint32_t kVbusSense = PIO_LINE(25);                       // PA25

} // namespace

extern "C" {

Value AT91SAM926X_InitializeUSBHost(void)
{
    if (OHCI_Init == nullptr) {
        return at91initUDC != nullptr ? Success : kFailed;
    }
    Address registers = 0;
    if (directBus.Map(&directBus, kOhciBase, UHP_WINDOW_SIZE, kMapFlags, &registers) != Success) {
        return kFailed;
    }
    write32(kPioaBase + PIO_PER, kHostControlLines);
    write32(kPioaBase + PIO_OER, kHostControlLines);
    write32(kPioaBase + PIO_CODR, kHostControlLines);
    write32(kPmcBase + PMC_PCER, PMC_PID(kIdUhp));
    write32(kPmcBase + PMC_SCER, PMC_UHP);
    return OHCI_Init(&ohci_dev0, &directBus, registers, kHostVector);
}

Value AT91SAM926X_InitializeUSBDevice(void)
{
    if (at91initUDC != nullptr) {
        write32(kPmcBase + PMC_PCER, PMC_PID(kIdUdp));
        write32(kPmcBase + PMC_SCER, PMC_UDP);
        // Pull-up on: the port shows itself to a host from now on. No
        // pull-up control is handed to the driver, so it stays on.
        write32(kUdpBase + UDP_TXVC, UDP_PUON);
        write32(kPioaBase + PIO_PER, kVbusSense);
        write32(kPioaBase + PIO_MDDR, kVbusSense);
        write32(kPioaBase + PIO_ODR, kVbusSense);
        write32(kPioaBase + PIO_PUDR, kVbusSense);
        write32(kPioaBase + PIO_IFER, kVbusSense);
        write32(kPioaBase + PIO_IDR, kVbusSense);
        const UdcStartRecord start = {usbDeviceVbusSense, nullptr};
        const Value e = at91initUDC(&start);
        if (e != Success) {
            return e;
        }
    }
    // No device-function start hook is part of this system.
    return Success;
}

Value usbDeviceVbusSense(void)
{
    return (read32(kPioaBase + PIO_PDSR) & kVbusSense) != 0 ? 1 : 0;
}

} // extern "C"
