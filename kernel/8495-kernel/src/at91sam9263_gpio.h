// The pin device "GpioDev0": the 160 lines of PIOA-PIOE as inputs, outputs,
// peripheral lines and event sources, reached through register calls with
// pin words.
#pragma once

#include "kernel/iodevice.h"
#include "kernel/types.h"

// Pin word (GpioPinConfig): the value of every register and every event.
constexpr Value kGpioPortShift = 0; // 0 PIOA ... 4 PIOE
constexpr Value kGpioPortMask = 0x7u << kGpioPortShift;
constexpr Value kGpioPinShift = 3; // line 0-31
constexpr Value kGpioPinMask = 0x1Fu << kGpioPinShift;
constexpr Value kGpioTypeShift = 8; // pin type 0-15
constexpr Value kGpioTypeMask = 0xFu << kGpioTypeShift;
constexpr Value kGpioStateShift = 12; // 0 none, 1 high, 2 low, 3 toggle
constexpr Value kGpioStateMask = 0x3u << kGpioStateShift;

enum GpioPinType : Value {
    GpioInput = 0,
    GpioInputPullUp = 1,
    GpioEventRising = 2,
    GpioEventRisingFiltered = 3, // with pull-up and glitch filter
    GpioEventFalling = 4,
    GpioEventFallingFiltered = 5,
    GpioEventChange = 6,
    GpioEventChangeFiltered = 7,
    GpioOutput = 8,
    GpioPeripheral = 9,
    GpioPio = 10,
    GpioPioPullUp = 11,
};

enum GpioPinState : Value {
    GpioStateNone = 0,
    GpioStateHigh = 1,
    GpioStateLow = 2,
    GpioStateToggle = 3,
};

// Registers of the device.
constexpr Value kGpioRegPin = 1;    // read: selected pin's type and level; write: configure
constexpr Value kGpioRegEvent = 2;  // read: oldest event; write: set the state
constexpr Value kGpioRegSelect = 3; // write: select the pin that read register 1 reports

constexpr Value GpioPinWord(Value port, Value pin, Value type, Value state)
{
    return (port << kGpioPortShift) | (pin << kGpioPinShift) | (type << kGpioTypeShift) | (state << kGpioStateShift);
}

extern "C" {
// Board-user-init hook: sets the device up and registers it.
Error gpioDeviceInit(void);
Error gpioCreate(IODeviceVector device);
Error gpioReadRegister(IODeviceVector device, Value reg, Value* value);
Error gpioWriteRegister(IODeviceVector device, Value reg, Value value);
// Handler of an event line's vector; the argument is the line's table index.
Value gpioPinInterruptHandler(void* context, Address index);
}
