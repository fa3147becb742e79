// DMX512/RDM port device: the port record that every file of the driver works
// on, the port's fixed values, and the operations the files share.
//   at91sam926x_dmx.cpp           ports, initialisation, register and status operations
//   at91sam926x_dmx_receive.cpp   interrupt handler and DMX512 reception
//   at91sam926x_dmx_rdm.cpp       RDM request handling
//   at91sam926x_dmx_transmit.cpp  RDM answer transmission
//   at91sam926x_dmx_firmware.cpp  firmware reception over the DMX line
#pragma once

#include "kernel/interrupt.h"
#include "kernel/iodevice.h"
#include "kernel/tables.h"
#include "kernel/types.h"

constexpr Value kDmxPorts = 3;
constexpr Value kDmxBufferSize = 520;   // each local buffer
constexpr Value kDmxSharedSize = 4096;  // each shared region
constexpr Value kDmxFrameBytes = 513;   // start code and 512 slots
constexpr Value kDmxHeaderBytes = 16;   // first receive stretch after a break
constexpr Value kDmxMinFrameBytes = 32; // no valid frame is shorter
constexpr Value kDmxMaxSlots = 512;
constexpr Value kDmxVectorOffset = 11;     // vector = port + 11
constexpr Value kDmxRdmTimeoutBits = 22;   // end of an RDM request
constexpr Value kDmxDroppedCandidate = 10; // a candidate length no frame can have
constexpr Value kDmxCandidateRepeatsMax = 10;
constexpr Value kDmxStatusBlockBytes = 32;

// Shared region offsets.
constexpr Value kDmxSharedRdmHeader = 0x200;
constexpr Value kDmxSharedRdmData = 0x228;
constexpr Value kDmxSharedAnswer = 0x400;
constexpr Value kDmxSharedAnswerLength = 0x402;

// USART register values the driver writes.
constexpr Value kDmxUsartMode = 0x8C1;      // RS485, MCK, 8 data bits, no parity, 1 stop bit, 16-fold
constexpr Value kDmxUsartSources = 0x43FFF; // every interrupt source the driver uses
constexpr Value kDmxUsartAll = 0xFFFFFFFF;

// mode (register 3, state word 0).
enum : Value {
    kDmxModeNeverStarted = 0,
    kDmxModeForcedWait = 2,
    kDmxModeDmx = 3,
    kDmxModeRdm = 4,
    kDmxModeTransmit = 7,
    kDmxModeFirmware = 8,
};

// packetType (state word 1).
enum : Value {
    kDmxPacketNone = 0,
    kDmxPacketForcedWait = 2,
    kDmxPacketDmx = 3,
    kDmxPacketRdm = 4,
    kDmxPacketFirmware = 8,
};

// subState (state word 3).
enum : Value {
    kDmxSubWaitBreak = 0,
    kDmxSubInBreak = 1,
    kDmxSubHeader = 2,
    kDmxSubRdm = 3,
    kDmxSubDmxSlots = 4,
    kDmxSubTxTurnaround = 5,
    kDmxSubTxMark = 6,
    kDmxSubTxBreak = 7,
    kDmxSubTxMarkAfterBreak = 8,
    kDmxSubTxRdmData = 9,
    kDmxSubTxDmxData = 10,
    kDmxSubFirmwareHeader = 11,
    kDmxSubFirmwareSwitch = 12,
    kDmxSubFirmwareChunks = 14,
};

// event (register 1, state word 2).
enum : Value {
    kDmxEventNone = 0,
    kDmxEventSlots = 1,
    kDmxEventAnswerSending = 3,
    kDmxEventRdmRequest = 4,
    kDmxEventAckTimer = 5,
    kDmxEventRdmBroadcast = 6,
    kDmxEventFirmwareStart = 7,
    kDmxEventFirmwareChunk = 8,
    kDmxEventFirmwarePartial = 9,
};

// errorFlag (register 9, state word 5).
enum : Value {
    kDmxErrorNone = 0,
    kDmxErrorLine = 1,
    kDmxErrorInvalidFrame = 2,
};

// Start codes.
constexpr uint8_t kDmxStartCodeDmx = 0x00;
constexpr uint8_t kDmxStartCodeRdm = 0xCC;
constexpr uint8_t kDmxStartCodeFirmware = 0xBB;

// configured bits.
constexpr uint8_t kDmxConfiguredStarted = 1u << 0;   // register 3 = 3
constexpr uint8_t kDmxConfiguredEndSlot = 1u << 1;   // register 10
constexpr uint8_t kDmxConfiguredSlotCount = 1u << 2; // register 11
constexpr uint8_t kDmxConfiguredRdmMaker = 1u << 3;  // register 12
constexpr uint8_t kDmxConfiguredRdmDevice = 1u << 4; // register 13

struct DmxDevice;

// The handler record given to the kernel: the handler, its argument (the port
// record), the vector and 0.
struct DmxIrqHandler {
    ExceptionHandler handler;
    DmxDevice* device;
    Value vector;
    Value reserved;
};

// One port. The state words and the statistics words stand together in this
// order: the status operation copies them as blocks.
struct DmxDevice {
    IODeviceVectorStruct vector; // first member: the record is what the kernel hands over
    Value port;
    const char* deviceName;
    const char* interruptName;
    Address usart;
    Address pdc;
    Address pio;
    Value txdPinMask;
    Value rtsPinMask;
    // State words (status kind 1: these six, then the first two statistics words).
    Value mode;
    Value packetType;
    Value event;
    Value subState;
    Value errorCount;
    Value errorFlag;
    // Statistics words (status kind 2).
    Value rdmChecksumErrors;
    Value rdmPackets;
    Value goodFrames;
    Value reserved;
    Value breaks;
    Value frameLength;
    Value candidateLength;
    Value candidateRepeats;
    Value deliveryDivider;
    Value dividerCount;
    Value framesSinceRead;
    uint8_t startCode;
    Value slotCount;
    Value endSlot;
    uint8_t* sharedBuffer;
    uint8_t* lastFrame;
    uint8_t* rxBuffer;
    uint8_t configured;
    Value baudRate;
    DmxIrqHandler irqHandler;
    uint16_t rdmManufacturerId;
    Value rdmDeviceId;
    uint8_t rdmMuted;
    uint8_t rdmEnabled;
    uint8_t* txFrame;
    Value txLength;
    uint8_t* txBuffer;
    Value ackTimerSent;
    Value txWaitEmpty;
    uint8_t firmwareEnabled;
    Value firmwareChunkLength;
    const char* productTag;
};

extern "C" {
// Kernel-facing operations.
Error dev_at91sam926x_dmx_init(Value port, Value baud);
Error initDmxDevice(void);
Error dmxCreate(IODeviceVector device);
Error dmxReadRegister(IODeviceVector device, Value reg, Value* value);
Error dmxWriteRegister(IODeviceVector device, Value reg, Value value);
Error dmxReadStatus(IODeviceVector device, Value kind, Address buffer, Value length);
Error dmxWriteStatus(IODeviceVector device, Value kind, Address buffer, Value length);
Value dmxInterruptHandler(void* context, Address argument);
DmxDevice* get_thisDev(IODeviceVector device);
const MemoryMapEntry* findMemoryRegionByName(const char* name);
}

// The master clock, shared by all ports (0 until a port is initialised).
extern Value main_clock_freq;

// Shared set-up steps (at91sam926x_dmx.cpp).
Value dmxBaudDivisor(Value rate);
// US_IDR all, US_CR resets and disables, US_BRGR for the rate value, US_TTGR 0.
void dmxResetUsart(DmxDevice* dev, Value rate);
// Both PDC channels stopped, their eight pointers and counters 0, then enabled.
void dmxResetPdc(DmxDevice* dev);
// The port's sources off, the transmitter and receiver reset, the USART and
// the PDC reset for the rate value, the receive mode and the status reset;
// the receiver is then enabled by the caller.
void dmxRestartReceiver(DmxDevice* dev, Value rate);

// Reception (at91sam926x_dmx_receive.cpp).
void handleBreak(DmxDevice* dev);
Value validateLastframe(DmxDevice* dev, Value remaining);
void deliverFrame(DmxDevice* dev);
void handleRxHeaderStart(DmxDevice* dev);
void handleRxFrame(DmxDevice* dev);
void forceDmxBreakState(DmxDevice* dev);
void switchUartToDmxReceiver(DmxDevice* dev);
void swapLocalBuffers(DmxDevice* dev);

// RDM request handling (at91sam926x_dmx_rdm.cpp).
void handleRdmHeaderEnd(DmxDevice* dev);
void initializeDiscoveryResponce(uint16_t manufacturerId, Value deviceId);

// RDM answer transmission (at91sam926x_dmx_transmit.cpp).
void switchUartToDmxTransmitter(DmxDevice* dev);
void transmitMarkBreakMark(DmxDevice* dev);
// Register 3 = 7 (send the answer at offset 0x400) and 3 = 5 (transmit mode).
void dmxSendRdmAnswer(DmxDevice* dev);
void dmxTransmitterOnly(DmxDevice* dev);
// The handler's branch while mode is 7.
void dmxTransmitInterrupt(DmxDevice* dev);

// Firmware reception (at91sam926x_dmx_firmware.cpp).
void handleFirmwareHeaderEnd(DmxDevice* dev);
void switchUartToFwReceiver(DmxDevice* dev);
void handleFirmwarePayloadNext(DmxDevice* dev);
void handleFirmwarePayloadFlush(DmxDevice* dev);
