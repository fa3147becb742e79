// The kernel's serial device framework. A serial driver owns the hardware of a
// port; the framework owns the port's IODevice ("SerialDev<port>"), its buffer
// rings, its character and buffer modes, its line-settings registers and the
// notification of the task waiting on the device. The driver hands the
// framework a table of operations and reports what the hardware has received
// and sent; the framework calls the driver's operations with the driver's port
// record, which begins with the framework's SerialDevice record.
#pragma once

#include "kernel/iodevice.h"
#include "kernel/types.h"

struct SerialDevice;

// Line settings as the driver's get and set operations exchange them.
struct SerialSettings {
    Value baudRate;
    Value dataBits; // 5 to 8
    Value stopBits; // SerialStopBits...
    Value parity;   // SerialParity...
};
enum : Value { SerialStopBits1 = 0, SerialStopBits1_5 = 1, SerialStopBits2 = 2 };
enum : Value { SerialParityNone = 0, SerialParityOdd = 1, SerialParityEven = 2 };

// Registers of a serial IODevice.
enum : Value {
    SerialRegisterDriver = 24,   // served by the driver's register operation, when it has one
    SerialRegisterDataBits = 35, // the line settings, through the driver's get and set operations
    SerialRegisterStopBits = 36,
    SerialRegisterParity = 37,
    SerialRegisterBaudRate = 38,
};

// The sides of a port that the driver's reset operation resets.
constexpr Value SerialResetTransmit = 0x1;
constexpr Value SerialResetReceive = 0x2;

// Who posted the buffers of a ring record (the kind word of a post): the
// framework's own one-byte buffers of its character modes, or a client's list.
enum : Value { SerialBuffersCharacter = 0, SerialBuffersClient = 1 };

// Buffer records that may be outstanding in one direction of a port.
constexpr Value kSerialRingRecords = 32;
// Bytes that one report of received bytes may carry.
constexpr Value kSerialMaxReceived = 128;

// One outstanding buffer: the record as posted (Transferred counts the bytes
// done), the poster's record that learns the result, and the post's kind and
// argument.
struct SerialRingRecord {
    Buffer record;
    Buffer* origin;
    Value kind;
    Value argument;
};

// The outstanding buffers of one direction, oldest first. head and tail count
// records completed and posted since the port was created; the post side
// moves only tail and the completion side only head.
struct SerialBufferRing {
    SerialRingRecord records[kSerialRingRecords];
    Value head;
    Value tail;
};

// The driver's table (18 words). SerialDeviceInit copies it.
struct SerialDriverTable {
    Value version; // 1
    Error (*PostReceive)(SerialDevice* device, Buffer* records, Value count, Value kind, Value argument);
    Error (*PostTransmit)(SerialDevice* device, Buffer* records, Value count, Value kind, Value argument);
    Error (*GetSettings)(SerialDevice* device, SerialSettings* settings);
    Error (*SetSettings)(SerialDevice* device, const SerialSettings* settings);
    Error (*Poll)(SerialDevice* device);
    Error (*Reset)(SerialDevice* device, Value which);
    // Alignment masks that buffers must meet (0: any address, any length).
    Value receiveAddressMask;
    Value receiveLengthMask;
    Value transmitAddressMask;
    Value transmitLengthMask;
    // 0: the hardware does not keep client buffers coherent; the driver must
    // have a reset operation.
    Value ioCoherent;
    // 1: the framework cleans and invalidates the caches over each byte of its
    // own that it hands to the driver (the hardware reaches memory directly).
    Value cacheMaintenance;
    // Register SerialRegisterDriver: served by DriverRegister when the flag is
    // set (write 0: read into value; write 1: write value); else it answers 1.
    Value driverRegisterFlag;
    Error (*DriverRegister)(SerialDevice* device, Value write, Value* value);
    // Registers the framework does not serve itself (null: they answer 151).
    Error (*ReadRegister)(SerialDevice* device, Value reg, Value* value);
    Error (*WriteRegister)(SerialDevice* device, Value reg, Value value);
    // Taken as 0 for version 1: the framework registers the IODevice.
    Value flags;
};
static_assert(sizeof(SerialDriverTable) == 18 * 4, "the driver table is 18 words");

constexpr Value kSerialDriverTableVersion = 1;

// Bytes of the framework's character output and input queues.
constexpr Value kSerialOutputQueue = 2048;
constexpr Value kSerialInputQueue = 256;
constexpr Value kSerialNameMax = 16;

// The framework's record of a serial device; a driver's port record begins
// with it. The IODevice vector comes first, so the device is the record.
struct SerialDevice {
    IODeviceVectorStruct device;
    SerialDriverTable driver;
    Value port;
    const char* label;
    char name[kSerialNameMax];
    Value receiveMode;  // SerialBuffers...: character input or a client's buffers
    Value transmitMode; // SerialBuffers...: character output or a client's buffers
    Value report;       // something to tell the task waiting on the device
    // Character output: queued characters, and the one-byte buffer in flight.
    unsigned char output[kSerialOutputQueue];
    Value outputHead;
    Value outputCount;
    Value outputDropped;
    Value outputBusy;
    unsigned char outputByte;
    Buffer outputRecord;
    // Character input: the one-byte buffer kept posted, and the received characters.
    Value inputPosted;
    unsigned char inputByte;
    Buffer inputRecord;
    unsigned char input[kSerialInputQueue];
    Value inputHead;
    Value inputCount;
    Value inputDropped;
};

extern "C" {
// Copies the table, sets up the device and registers it as "SerialDev<port>",
// then posts the first one-byte receive buffer through the driver. Port 0 is
// the kernel's console from then on.
Error SerialDeviceInit(SerialDevice* device, const SerialDriverTable* table, Value port, const char* label);

// Appends count records to the ring: 0, or 205 when the ring would hold more
// than 32 outstanding records, 86 or 206 for a record without bytes or
// address; nothing is queued on an error.
Error SerialBufferPostBuffers(SerialBufferRing* ring, Buffer* records, Value count, Value kind, Value argument);
// Copies n received bytes (at most 128, else 86 and nothing copied) into the
// oldest receive buffers, completing each that becomes full; 1 when bytes were
// dropped because no receive buffer was posted.
Error SerialBufferBytesReceived(SerialDevice* device, SerialBufferRing* ring, const unsigned char* bytes, Value n);
// Counts n bytes as sent on the oldest transmit buffers, completing each that is done.
Error SerialBufferBytesSent(SerialDevice* device, SerialBufferRing* ring, Value n);
// The oldest record not yet completed: 0, or 1 when there is none (or its address is 0).
Error SerialBufferCurrentBuffer(SerialBufferRing* ring, Buffer** record);
// Fails every outstanding record of the rings that which selects
// (SerialResetReceive, SerialResetTransmit), empties them and notifies.
Error SerialBufferHandleReset(SerialDevice* device, SerialBufferRing* receive, SerialBufferRing* transmit, Value which);
// Wakes the task waiting on the device when the framework has something to report.
void SerialNotifyTask(SerialDevice* device);

// The framework's character output and input (the console of port 0).
// Output queues the characters, each to go out as a one-byte transmit buffer;
// it waits for room when called from a task, and drops what does not fit
// otherwise. Input answers the number of received characters taken.
Value SerialWriteCharacters(SerialDevice* device, const char* text, Value length);
Value SerialReadCharacters(SerialDevice* device, char* text, Value length);
}
