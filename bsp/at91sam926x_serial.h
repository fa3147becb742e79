// Serial driver of the kernel's serial device framework for the AT91SAM926x
// debug unit (port 0, the console) and USART0-USART2 (ports 1-3).
#pragma once

#include <stdint.h>

#include "kernel/interrupt.h"
#include "kernel/serial.h"
#include "kernel/types.h"

constexpr Value kSerialPorts = 4;

// One port: the framework's record, then the driver's state.
struct SerialPort {
    SerialDevice device;
    Value port;
    const char* label;
    const char* interruptName;
    Address registers;
    Value transmitterIdle;  // 1: no transmission runs; handed over by test-and-set
    uint16_t transmitCount; // bytes of the transfer now in the hardware
    uint16_t receiveCount;  // bytes of the PDC receive now running (0: byte mode)
    Address receiveAddress; // ... and the buffer it fills
    Value polled;           // 1 while the poll operation runs the interrupt service
    Value baudRate;         // the rate last programmed
    SerialBufferRing receiveRing;
    SerialBufferRing transmitRing;
    ChainedHandler chain;
};

extern "C" {
// Creates port (0-3) at baud rate and connects its interrupt: the result of
// enabling the vector, or non-zero without touching anything for another port.
Value dev_at91sam926x_serial_init(Value port, Value baudRate);

// Operations of the driver table; the device is the port's record.
Error serialPostReceive(SerialDevice* device, Buffer* records, Value count, Value kind, Value argument);
Error serialPostTransmit(SerialDevice* device, Buffer* records, Value count, Value kind, Value argument);
Error serialGetSettings(SerialDevice* device, SerialSettings* settings);
Error serialSetSettings(SerialDevice* device, const SerialSettings* settings);
Error serialPoll(SerialDevice* device);
Error serialReset(SerialDevice* device, Value which);

// Interrupt service of a port, one event per call; the argument is the port's
// chain record. 0: an event of this port was served, 1: nothing was pending.
Value serialInterruptHandler(void* context, Address argument);
}
