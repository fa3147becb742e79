// USB device controller driver for the AT91SAM926x USB device port (UDP):
// the IODevice "USBDeviceController". A client configures endpoints with a
// status write, posts read and write buffer lists per endpoint, stalls,
// halts and resets endpoints and sets the device address with register
// writes, and collects completions and bus events with a status read after
// each notification.
#pragma once

#include <stdint.h>

#include "kernel/iodevice.h"
#include "kernel/types.h"

constexpr Value kUdcEndpoints = 8;
constexpr Value kUdcBufferRecords = 16;
constexpr Value kUdcBanks = 2; // FIFO banks of a dual-bank endpoint

// Completion status and bus event (status kind 2).
struct UdcStatus {
    Value kind;
    Value detail;
    Value transferred;
    Value tag;
};
static_assert(sizeof(UdcStatus) == 16, "the status record is 16 bytes");

// Status kinds and details.
constexpr Value kUdcStatusNone = 0;
constexpr Value kUdcStatusRead = 1;        // detail 0 complete, 2 a SETUP packet
constexpr Value kUdcStatusWrite = 2;       // detail 0 complete
constexpr Value kUdcStatusReadEnded = 13;  // detail 1 by a SETUP, 2 by the reset operation
constexpr Value kUdcStatusWriteEnded = 14; // detail 1 by host data or SETUP, 2 by the reset operation
constexpr Value kUdcStatusBusEvent = 19;   // word 3: 0 end of bus reset, 1 suspend, 2 resume

// Endpoint configuration record (status kind 1, 24 bytes, little-endian).
struct UdcEndpointConfig {
    int16_t endpoint; // 0-7, or -1: the driver chooses
    uint16_t unused0;
    Value direction; // 0 IN (device to host), 1 OUT
    Value type;      // 0 control, 1 isochronous, 2 bulk, 3 interrupt, 4 disable
    uint16_t maxPacket;
    uint16_t unused1;
    Value reserved; // must be 0
    Value unused2;
};
static_assert(sizeof(UdcEndpointConfig) == 24, "the configuration record is 24 bytes");

// Start record handed to at91initUDC.
struct UdcStartRecord {
    Value (*vbusSense)(void);        // non-zero while VBUS is present
    void (*pullUpControl)(Value on); // none (0) when the pull-up is wired on
};

struct UdcEndpoint {
    uint8_t number;
    uint8_t endFlag;   // write: zero-length packet after the data; read: a short packet ends it
    uint8_t direction; // 1 read (from the host), 0 write (to the host)
    Buffer buffers[kUdcBufferRecords];
    Value transferred;
    Value current; // buffer record index, modulo 16
    Value tag;     // endpoint argument of the buffer operation
    Value inProgress;
    Value abort; // load no further IN packets
    Value fifoSize;
    Value dualBank;
    Value configured;
    Value typeCode; // UDP EPTYPE
    Value loadedBanks;
    Value bankBytes[kUdcBanks]; // bytes of each loaded IN packet, the oldest first
    Value maxPacket;
    Value nextBank; // 1: bank 0 is acknowledged next
    Value halted;
    UdcStatus status;
};

struct UdcDevice {
    IODeviceVectorStruct vector;
    Value (*vbusSense)(void);
    void (*pullUpControl)(Value on);
    void (*clockOn)(void);
    Value connected;
    const char* name;
    Address registers;
    Value lastReported;
    Value busResetEvent;
    Value suspendEvent;
    Value resumeEvent;
    Value lastConfigured;
    UdcEndpoint endpoints[kUdcEndpoints];
};

extern "C" {
// Starts the driver: 0, or the error of the device's registration.
Value at91initUDC(const UdcStartRecord* start);

// The IODevice operations.
Error udcOpen(IODeviceVector device);
Error udcReadBuffer(IODeviceVector device, Value flags, Value endpoint, Address address, Value length);
Error udcWriteBuffer(IODeviceVector device, Value flags, Value endpoint, Address address, Value length);
Error udcReadBuffers(IODeviceVector device, Value flags, Value endpoint, Buffer* buffers);
Error udcWriteBuffers(IODeviceVector device, Value flags, Value endpoint, Buffer* buffers);
Error udcReadRegister(IODeviceVector device, Value reg, Value* value);
Error udcWriteRegister(IODeviceVector device, Value reg, Value value);
Error udcReadStatus(IODeviceVector device, Value kind, Address buffer, Value length);
Error udcWriteStatus(IODeviceVector device, Value kind, Address buffer, Value length);
Error udcReset(IODeviceVector device);

// Vector 29: the argument is the device record; answers 0.
Value udcInterruptHandler(void* context, Address argument);
}
