// Start-up of the processor's two USB ports: the host port (UHP, an OHCI
// controller) handed to the kernel's USB host stack, and the device port
// (UDP) clocked, connected and handed to the device-controller driver.
#pragma once

#include "kernel/types.h"

extern "C" {
// 0; 1 when the window cannot be mapped or neither USB driver is in the
// image; else the host stack's error.
Value AT91SAM926X_InitializeUSBHost(void);
// 0, also when the device-controller driver is not in the image; else the
// driver's error.
Value AT91SAM926X_InitializeUSBDevice(void);
// 1 while VBUS is present on the device port (PA25 high), else 0.
Value usbDeviceVbusSense(void);
}
