// RDM responder half of the DMX port driver: the decoded request header that
// the application reads from the shared region, the discovery answer kept
// ready for DISC_UNIQUE_BRANCH, and the operations that the request handling
// (at91sam926x_dmx_rdm.cpp) and the answer transmission
// (at91sam926x_dmx_transmit.cpp) share.
#pragma once

#include "at91sam926x_dmx.h"

// Request on the wire: byte offsets of its fields (numbers big-endian).
enum : Value {
    kRdmSubStartCode = 1,
    kRdmMessageLength = 2,
    kRdmDestinationUid = 3,
    kRdmSourceUid = 9,
    kRdmTransactionNumber = 15,
    kRdmPortId = 16, // in an answer: the response type
    kRdmMessageCount = 17,
    kRdmSubDevice = 18,
    kRdmCommandClass = 20,
    kRdmParameterId = 21,
    kRdmParameterDataLength = 23,
    kRdmParameterData = 24,
};

// Command classes, parameter ids and response types used by the driver.
constexpr uint8_t kRdmDiscoveryCommand = 0x10;
constexpr uint8_t kRdmGetCommand = 0x20;
constexpr uint8_t kRdmGetCommandResponse = 0x21;
constexpr uint8_t kRdmSetCommand = 0x30;
constexpr uint8_t kRdmSetCommandResponse = 0x31;
constexpr uint16_t kRdmDiscUniqueBranch = 0x0001;
constexpr uint8_t kRdmResponseAckTimer = 0x01;

constexpr uint16_t kRdmAllManufacturers = 0xFFFF;
constexpr Value kRdmAllDevices = 0xFFFFFFFF;

// validateUidPacketDestination.
enum : Value {
    kRdmNotForUs = 0,
    kRdmForOurUid = 1,
    kRdmBroadcast = 2,
};
// validateDiscoveryBounds: the UID lies within the bounds.
constexpr Value kRdmWithinBounds = 4;

// The ACK_TIMER answer: 26 bytes of message and its checksum; the estimated
// response time in units of 100 ms.
constexpr Value kRdmAckTimerMessageLength = 26;
constexpr Value kRdmAckTimerBytes = kRdmAckTimerMessageLength + 2;
constexpr uint16_t kRdmAckTimerDelay = 0x000A; // one second

// The discovery answer: 24 encoded bytes at the start of its memory.
constexpr Value kRdmDiscoveryAnswerBytes = 24;
constexpr Value kRdmDiscoveryMemoryBytes = 100;

// Decoded request header, as the application reads it at offset 0x200 of the
// shared region: numbers in the processor's byte order, reserved bytes 0.
struct RdmHeader {
    uint8_t startCode;
    uint8_t subStartCode;
    uint8_t messageLength;
    uint8_t reserved3;
    uint16_t destinationManufacturerId;
    uint16_t reserved6;
    Value destinationDeviceId;
    uint16_t sourceManufacturerId;
    uint16_t reserved14;
    Value sourceDeviceId;
    uint8_t transactionNumber;
    uint8_t portId;
    uint8_t messageCount;
    uint8_t reserved23;
    uint16_t subDevice;
    uint8_t commandClass;
    uint8_t reserved27;
    uint16_t parameterId;
    uint8_t parameterDataLength;
    uint8_t reserved31;
    // Inside the driver the address of frame byte 24; 0 in the shared region.
    const uint8_t* parameterData;
    uint16_t checksum;
    uint16_t reserved38;
};
static_assert(sizeof(RdmHeader) == 40, "RdmHeader is a 40-byte format");
static_assert(offsetof(RdmHeader, destinationDeviceId) == 8 && offsetof(RdmHeader, sourceDeviceId) == 16 &&
                  offsetof(RdmHeader, subDevice) == 24 && offsetof(RdmHeader, parameterId) == 28 &&
                  offsetof(RdmHeader, parameterData) == 32 && offsetof(RdmHeader, checksum) == 36,
              "RdmHeader layout");

// The discovery answer's memory, shared by all ports; the timed transmit
// steps give it to the transmit DMA as their (unseen) source.
extern uint8_t g_rdmDiscoveryAnswer[kRdmDiscoveryMemoryBytes];

// Request handling (at91sam926x_dmx_rdm.cpp).
void decodeRdmHeader(const uint8_t* frame);
uint16_t calculateRdmCrc(const uint8_t* bytes, Value length);
Value validateRdmCrc(const uint8_t* frame);
Value validateUidPacketDestination(const DmxDevice* dev, const RdmHeader* header);
void decodeRdmPacket(DmxDevice* dev, Value destination);
Value validateDiscoveryBounds(const uint8_t* bounds, uint16_t manufacturerId, Value deviceId);
void generateTimedNack(DmxDevice* dev);
// Whether the request of the last decoded header gets ACK_TIMER when the
// application does not answer in time.
bool rdmRequestTakesAckTimer(void);

// Answer transmission (at91sam926x_dmx_transmit.cpp).
void transmitWaitVas(DmxDevice* dev);
void transmitDiscoveryResponce(DmxDevice* dev);
void handleTxMark1Done(DmxDevice* dev);
void handleTxBreakDone(DmxDevice* dev);
void handleTxRdmDataStart(DmxDevice* dev);
void handleTxRdmDataDone(DmxDevice* dev);
void handleTxDmxDataDone(DmxDevice* dev);
