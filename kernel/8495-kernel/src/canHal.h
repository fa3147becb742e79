// CAN controller layer: brings the AT91SAM9263's CAN controller up from a node
// configuration, keeps a claim per mailbox, moves CAN records into and out of
// the 16 mailboxes and splits the controller's interrupt into calls of a
// mailbox handler and an error handler. No task, no device, no lock: every
// operation runs in its caller's context.
#pragma once

#include "kernel/types.h"

constexpr Value kCanHalMailboxes = 16;

// Power modes.
constexpr Value kCanPowerOff = 0;
constexpr Value kCanPowerLow = 1;
constexpr Value kCanPowerOn = 2;

// Identifier formats.
constexpr Value kCanFormat11Bit = 0;
constexpr Value kCanFormat29Bit = 1;

// The four accepted bit-timing words (CAN_BR): 1 Mbit/s, 500, 250 and 125
// kbit/s at a 100 MHz master clock.
constexpr Value kCanBitTiming1M = 0x43754;
constexpr Value kCanBitTiming500k = 0x93376;
constexpr Value kCanBitTiming250k = 0x183165;
constexpr Value kCanBitTiming125k = 0x313066;

// Object types of a CAN record.
constexpr Value kCanObjTransmit = 1; // data frame out, data loaded
constexpr Value kCanObjReceive = 2;  // receive (also: a received data frame)
constexpr Value kCanObjConsumer = 3; // remote frame out, answer in (also: a received remote frame)
constexpr Value kCanObjProducer = 4; // answers a remote frame
constexpr Value kCanObjRemote = 5;   // remote frame out of a transmit mailbox

// Length-and-flags byte: bits 0-3 data length code, bit 4 remote frame; it
// goes into bits 16-23 of CAN_MCR.
constexpr uint8_t kCanLengthMask = 0x0F;
constexpr uint8_t kCanRemoteFlag = 0x10;

// The CAN record: 24 bytes, little-endian, the same layout as the
// application's.
struct CanObject {
    Value type;
    Value identifier;
    Value mask;
    uint8_t lengthAndFlags;
    uint8_t data[8];
    uint8_t filler[3];
};
static_assert(sizeof(CanObject) == 24, "CanObject is 24 bytes");
static_assert(offsetof(CanObject, identifier) == 4, "CanObject layout");
static_assert(offsetof(CanObject, mask) == 8, "CanObject layout");
static_assert(offsetof(CanObject, lengthAndFlags) == 12, "CanObject layout");
static_assert(offsetof(CanObject, data) == 13, "CanObject layout");

typedef void (*CanMailboxHandler)(Value mailbox); // mailbox 0-15, in the interrupt
typedef void (*CanErrorHandler)(Value bit);       // CAN_SR bit 16-28, in the interrupt

struct CanNodeConfig {
    Value bitTiming;
    Value powerMode;
    Value identifierFormat;
    CanMailboxHandler mailboxHandler;
    CanErrorHandler errorHandler;
    Value mailboxModes[kCanHalMailboxes]; // CAN_MMR of mailbox 0-15
};
static_assert(sizeof(CanNodeConfig) == 21 * 4, "CanNodeConfig is 21 words");

extern "C" {
void canHal_ConfigNode(const CanNodeConfig* config);
void canHal_SetBaudrate(Value bitTiming);
void canHal_SetPowermode(Value mode);
void canHal_UpdateCanPowerMode(Value mode);
void canHal_SetFormat(Value format);

void canHal_SetObj(Value mailbox, CanObject* object);
void canHal_GetObj(Value mailbox, CanObject* object, uint8_t* data, uint8_t* length);
Value canHal_RequestObj(Value mailbox);
Value canHal_ChkObjSent(Value mailbox);
Value canHal_ChkObjNewData(Value mailbox);
void canHal_ObjTxEnable(Value mailbox);
void canHal_SetObjValid(Value mailbox);
void canHal_ObjRxEnable(Value mailbox);
void canHal_loadData(Value mailbox, const uint8_t* data);
void canHal_DelObj(Value mailbox);

Value canHal_Interrupt(void* context, Address argument);
}
