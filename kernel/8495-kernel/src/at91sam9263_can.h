// The CAN device "CanDev0": the application's way to the CAN bus of the
// module boards. It queues records and sends them back to back through one
// mailbox, asks for remote frames, sends single shots outside the queue,
// receives every frame while reception is enabled, and hands all that comes
// back, with the transmit queue's level, to the application as tagged entries.
#pragma once

#include "canHal.h"
#include "kernel/iodevice.h"

constexpr Value kCanRingEntries = 128;

// Registers (write; read register 0 only).
constexpr Value kCanRegNone = 0;
constexpr Value kCanRegSend = 1;          // level report, stall watchdog, start the queue
constexpr Value kCanRegRemoteRequest = 2; // send the remote-request template, wait for the answer
constexpr Value kCanRegRemoteCancel = 3;
constexpr Value kCanRegReceiveOn = 4;
constexpr Value kCanRegReceiveOff = 5;
constexpr Value kCanRegSingleShot = 6; // send the single-shot template
constexpr Value kCanRegSingleShotCancel = 7;

// Status kinds.
constexpr Value kCanStatusNone = 0;
constexpr Value kCanStatusQueue = 1;      // write: a record into the transmit ring; read: an entry
constexpr Value kCanStatusRemote = 2;     // write: the remote-request template
constexpr Value kCanStatusSingleShot = 3; // write: the single-shot template

// Tags of received entries.
constexpr Value kCanTagLevelLow = 0;  // transmit queue level 38
constexpr Value kCanTagLevelHigh = 1; // 89
constexpr Value kCanTagLevelFull = 2; // 127
constexpr Value kCanTagRemoteAnswer = 3;
constexpr Value kCanTagReceived = 4;
constexpr Value kCanTagSingleShotDone = 5;

// Transmit queue levels.
constexpr Value kCanLevelLow = 38;
constexpr Value kCanLevelHigh = 89;
constexpr Value kCanLevelFull = 127;

// The record of status read kind 1: 28 bytes.
struct CanRxEntry {
    Value tag;
    CanObject object;
};
static_assert(sizeof(CanRxEntry) == 28, "CanRxEntry is 28 bytes");
static_assert(offsetof(CanRxEntry, object) == 4, "CanRxEntry layout");

extern "C" {
Error can_init(void);

Error can_create(IODeviceVector device);
Error can_readRegister(IODeviceVector device, Value reg, Value* value);
Error can_writeRegister(IODeviceVector device, Value reg, Value value);
Error can_readStatus(IODeviceVector device, Value kind, Address buffer, Value length);
Error can_writeStatus(IODeviceVector device, Value kind, Address buffer, Value length);

void can_rxTxInterruptHandler(Value mailbox);
void can_errorInterruptHandler(Value bit);
}
