// The system device "CpuDev": the boot-strap links sensed at start-up, and
// the reset and shutdown commands.
#pragma once

#include "kernel/iodevice.h"
#include "kernel/types.h"

// Boot-strap value: a bit per fitted link.
constexpr Value kBootLinkPb13Pb12 = 1u << 0;
constexpr Value kBootLinkPb18Pb14 = 1u << 1;

// Registers of the device.
constexpr Value kCpuRegBootStrap = 1;      // read
constexpr Value kCpuRegFullReset = 1;      // write
constexpr Value kCpuRegExternalReset = 2;  // write
constexpr Value kCpuRegProcessorReset = 3; // write
constexpr Value kCpuRegResetCommand4 = 4;  // write
constexpr Value kCpuRegShutdown = 5;       // write

extern "C" {
// Senses the two boot-strap links and answers the boot-strap value.
Value GetCpuBootPinConfig(void);
// Board-user-init hook: senses the links and registers the device.
Error cpuDeviceInit(void);
Error cpuCreate(IODeviceVector device);
Error cpuReadRegister(IODeviceVector device, Value reg, Value* value);
Error cpuWriteRegister(IODeviceVector device, Value reg, Value value);
}
