// AT91SAM9263 USB Host Port (UHP, peripheral 29): an OHCI controller whose
// operational registers sit at the start of kOhciBase's 1 MB window, with two
// root hub ports.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t UHP_WINDOW_SIZE = 0x100000;
constexpr uint32_t UHP_PORTS = 2;

constexpr uint32_t HcRevision = 0x00; // read only: OHCI 1.0
constexpr uint32_t HcControl = 0x04;
constexpr uint32_t HcCommandStatus = 0x08;
constexpr uint32_t HcInterruptStatus = 0x0C;
constexpr uint32_t HcInterruptEnable = 0x10;
constexpr uint32_t HcInterruptDisable = 0x14;
constexpr uint32_t HcHCCA = 0x18;
constexpr uint32_t HcPeriodCurrentED = 0x1C;
constexpr uint32_t HcControlHeadED = 0x20;
constexpr uint32_t HcControlCurrentED = 0x24;
constexpr uint32_t HcBulkHeadED = 0x28;
constexpr uint32_t HcBulkCurrentED = 0x2C;
constexpr uint32_t HcDoneHead = 0x30;
constexpr uint32_t HcFmInterval = 0x34;
constexpr uint32_t HcFmRemaining = 0x38;
constexpr uint32_t HcFmNumber = 0x3C;
constexpr uint32_t HcPeriodicStart = 0x40;
constexpr uint32_t HcLSThreshold = 0x44;
constexpr uint32_t HcRhDescriptorA = 0x48;
constexpr uint32_t HcRhDescriptorB = 0x4C;
constexpr uint32_t HcRhStatus = 0x50;
constexpr uint32_t HcRhPortStatus(unsigned port)
{
    return 0x54 + 4 * port;
} // port 0 or 1
constexpr uint32_t UHP_REGISTERS_END = 0x5C;

constexpr uint32_t OHCI_REVISION_10 = 0x10;
constexpr uint32_t OHCI_MIE = 1u << 31; // HcInterruptEnable/Disable: master interrupt enable

} // namespace at91
