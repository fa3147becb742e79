// The CAN device "CanDev0" on the CAN controller layer.
//
// Mailbox plan: 1 sends the transmit queue, 2 sends a remote request's remote
// frame and 3 receives its answer, 4 and 5 receive every frame, 6 sends the
// single shot; 0 and 7-15 stay disabled.
#include "at91sam9263_can.h"

#include <string.h>

#include "at91sam9263.h"
#include "kernel/interrupt.h"
#include "kernel/stdio.h"
#include "kernel/tables.h"
#include "tk_at91sam926x_interrupt.h"

namespace {

constexpr Value kMailboxQueue = 1;
constexpr Value kMailboxRemoteOut = 2;
constexpr Value kMailboxRemoteIn = 3;
constexpr Value kMailboxReceiveA = 4;
constexpr Value kMailboxReceiveB = 5;
constexpr Value kMailboxSingleShot = 6;
constexpr Value kCanVector = AicVector(at91::kIdCan);

constexpr Value kExactMask = 0x1FFFFFFF; // all 29 identifier bits must match
constexpr Value kStoreAll = 0xFFFFFFFF;
constexpr Value kMinusOne = 0xFFFFFFFF;
constexpr Value kSlotMask = kCanRingEntries - 1;
constexpr int32_t kWriterSwitch = 64; // below: write, then count
constexpr int32_t kReaderSwitch = 64; // above: read, then count (65 and more)
constexpr int32_t kRingFull = static_cast<int32_t>(kCanRingEntries);
constexpr int32_t kHighFrom = 90;
constexpr int32_t kFullFrom = 127;
constexpr Value kStallLimit = 51; // the 52nd stalled evaluation resets the channel
constexpr Value kRecordLength = sizeof(CanObject);
constexpr Value kEntryLength = sizeof(CanRxEntry);
// Length-and-flags bits the controller takes as commands (abort, transfer) or reserves.
constexpr uint8_t kRecordFlags = kCanLengthMask | kCanRemoteFlag;

struct CanRxRing {
    Value read;
    Value write;
    Value count; // signed, 0-128 at rest
    Value tags[kCanRingEntries];
    CanObject records[kCanRingEntries];
};

struct CanTxRing {
    Value read;
    Value write;
    Value count;
    CanObject records[kCanRingEntries];
};

struct CanDevice {
    IODeviceVectorStruct vector;
    CanNodeConfig config;
    // Transmit channel.
    Value txIdle; // 1 idle, 0 a record is being sent on mailbox 1
    Value level;
    Value lastReportedLevel;
    Value txCompleted;
    Value txCompletedSaved; // at the last evaluation with 90 or more queued
    Value stallCount;
    Value remoteIdle;     // 1 idle, 0 a remote request is pending
    Value rxDisabled;     // 1 disabled, 0 enabled
    Value singleShotIdle; // 1 idle, 0 a single shot is pending
    CanRxRing rx;
    CanTxRing tx;
    CanObject remoteTemplate;
    CanObject singleShotTemplate;
    Value errors; // bit n: CAN_SR bit n was reported
};

CanDevice canDevice;

void atomic_store(Value* word, Value value)
{
    INTERRUPT_AtomicModify(word, kStoreAll, value);
}
Value atomic_read(Value* word)
{
    return INTERRUPT_AtomicModify(word, 0, 0);
}
int32_t atomic_count(Value* count)
{
    return static_cast<int32_t>(atomic_read(count));
}
int32_t count_add(Value* count, Value addend)
{
    return static_cast<int32_t>(INTERRUPT_AtomicModify(count, 0, addend));
}

// The slot of an index that advances by one, modulo 128.
Value advance(Value* index)
{
    return INTERRUPT_AtomicModify(index, ~kSlotMask, 1) & kSlotMask;
}

void* pointer_of(Address address)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Rings without a lock: an index advance claims a slot, the count is changed
// atomically. A writer below 64 entries writes and then counts, at 64 or more
// it counts first; a reader above 64 reads and then counts, at 64 or less it
// counts first. So a reader never takes a slot that a writer is still filling.
bool tx_put(const CanObject& record)
{
    CanTxRing& r = canDevice.tx;
    if (atomic_count(&r.count) < kWriterSwitch) {
        r.records[advance(&r.write)] = record;
        count_add(&r.count, 1);
        return true;
    }
    if (count_add(&r.count, 1) >= kRingFull) {
        count_add(&r.count, kMinusOne);
        return false;
    }
    r.records[advance(&r.write)] = record;
    return true;
}

bool tx_take(CanObject* record)
{
    CanTxRing& r = canDevice.tx;
    if (atomic_count(&r.count) > kReaderSwitch) {
        *record = r.records[advance(&r.read)];
        count_add(&r.count, kMinusOne);
        return true;
    }
    if (count_add(&r.count, kMinusOne) <= 0) {
        count_add(&r.count, 1);
        return false;
    }
    *record = r.records[advance(&r.read)];
    return true;
}

// A null record is a level entry: the tag alone. A full ring drops the entry;
// the waiting task is woken all the same.
void rx_put(Value tag, const CanObject* record)
{
    CanRxRing& r = canDevice.rx;
    if (atomic_count(&r.count) < kWriterSwitch) {
        const Value slot = advance(&r.write);
        r.tags[slot] = tag;
        if (record != nullptr) {
            r.records[slot] = *record;
        }
        count_add(&r.count, 1);
    } else if (count_add(&r.count, 1) >= kRingFull) {
        count_add(&r.count, kMinusOne);
    } else {
        const Value slot = advance(&r.write);
        r.tags[slot] = tag;
        if (record != nullptr) {
            r.records[slot] = *record;
        }
    }
    INTERRUPT_IODeviceNotifyTask(&canDevice.vector);
}

bool rx_take(CanRxEntry* entry)
{
    CanRxRing& r = canDevice.rx;
    Value slot = 0;
    if (atomic_count(&r.count) > kReaderSwitch) {
        slot = advance(&r.read);
        entry->tag = r.tags[slot];
        entry->object = r.records[slot];
        count_add(&r.count, kMinusOne);
        return true;
    }
    if (count_add(&r.count, kMinusOne) <= 0) {
        count_add(&r.count, 1);
        return false;
    }
    slot = advance(&r.read);
    entry->tag = r.tags[slot];
    entry->object = r.records[slot];
    return true;
}

Value level_tag(Value level)
{
    return level == kCanLevelLow ? kCanTagLevelLow : (level == kCanLevelHigh ? kCanTagLevelHigh : kCanTagLevelFull);
}

// Sending has stalled: abort mailbox 1 and drop the queue.
void reset_transmit_channel()
{
    CanDevice& d = canDevice;
    d.stallCount = 0;
    d.txIdle = 1;
    canHal_DelObj(kMailboxQueue);
    d.tx.read = 0;
    d.tx.write = 0;
    d.tx.count = 0;
    d.level = kCanLevelLow;
    d.lastReportedLevel = kCanLevelLow;
    d.txCompleted = 0;
    d.txCompletedSaved = 0;
    d.stallCount = 0;
}

// Marks a flow busy and gives its mailbox the transfer command. Until the
// command the mailbox, already set up, reads ready: a CAN interrupt in between
// would take that for the completion of a frame not yet sent. The CAN vector
// stays off across the two steps; an interrupt that came meanwhile is taken
// after them.
void start_transfer(Value* busyFlag, Value mailbox)
{
    (void)DisableVector(kCanVector);
    atomic_store(busyFlag, 0);
    canHal_ObjTxEnable(mailbox);
    (void)EnableVector(kCanVector);
}

// Register 1.
Error send_queue()
{
    CanDevice& d = canDevice;
    int32_t queued = atomic_count(&d.tx.count);
    if (queued < 0) {
        queued = 0; // a reader's or writer's claim in progress
    } else if (queued > kRingFull) {
        queued = kRingFull;
    }
    if (queued < static_cast<int32_t>(kCanLevelLow)) {
        d.level = kCanLevelLow;
    } else if (queued >= kHighFrom) {
        if (atomic_read(&d.txCompleted) == d.txCompletedSaved) {
            d.stallCount = d.stallCount + 1;
            if (d.stallCount > kStallLimit) {
                reset_transmit_channel();
            }
        }
        d.txCompletedSaved = atomic_read(&d.txCompleted);
        d.level = queued >= kFullFrom ? kCanLevelFull : kCanLevelHigh;
    }
    if (d.level != d.lastReportedLevel) {
        d.lastReportedLevel = d.level;
        rx_put(level_tag(d.level), nullptr);
    }

    if (atomic_read(&d.txIdle) == 0) {
        return 0; // the running chain sends the queue
    }
    if (canHal_RequestObj(kMailboxQueue) == 0) {
        return 1;
    }
    CanObject record;
    if (!tx_take(&record)) {
        canHal_DelObj(kMailboxQueue);
        return 1;
    }
    canHal_SetObj(kMailboxQueue, &record);
    start_transfer(&d.txIdle, kMailboxQueue);
    return 0;
}

// Register 2.
Error start_remote_request()
{
    CanDevice& d = canDevice;
    if (atomic_read(&d.remoteIdle) == 0) {
        return 1;
    }
    const Value out = canHal_RequestObj(kMailboxRemoteOut);
    const Value in = canHal_RequestObj(kMailboxRemoteIn);
    if (out == 0 || in == 0) {
        canHal_DelObj(kMailboxRemoteIn);
        canHal_DelObj(kMailboxRemoteOut);
        return 1;
    }
    d.remoteTemplate.type = kCanObjRemote;
    d.remoteTemplate.mask = kExactMask;
    canHal_SetObj(kMailboxRemoteOut, &d.remoteTemplate);
    d.remoteTemplate.type = kCanObjReceive;
    d.remoteTemplate.mask = kExactMask;
    canHal_SetObj(kMailboxRemoteIn, &d.remoteTemplate);
    atomic_store(&d.remoteIdle, 0);
    canHal_ObjRxEnable(kMailboxRemoteIn);
    canHal_ObjTxEnable(kMailboxRemoteOut);
    return 0;
}

// Register 4.
void enable_reception()
{
    CanDevice& d = canDevice;
    if (atomic_read(&d.rxDisabled) == 0) {
        return;
    }
    CanObject everything = {};
    everything.type = kCanObjReceive; // identifier 0, mask 0: every 29-bit identifier
    canHal_SetObj(kMailboxReceiveA, &everything);
    canHal_SetObj(kMailboxReceiveB, &everything);
    atomic_store(&d.rxDisabled, 0);
    canHal_ObjRxEnable(kMailboxReceiveA);
    canHal_ObjRxEnable(kMailboxReceiveB);
}

// Register 5.
void disable_reception()
{
    CanDevice& d = canDevice;
    if (atomic_read(&d.rxDisabled) != 0) {
        return;
    }
    atomic_store(&d.rxDisabled, 1);
    canHal_DelObj(kMailboxReceiveA);
    canHal_DelObj(kMailboxReceiveB);
}

// Register 6.
Error start_single_shot()
{
    CanDevice& d = canDevice;
    if (atomic_read(&d.singleShotIdle) == 0) {
        return 1;
    }
    if (canHal_RequestObj(kMailboxSingleShot) == 0) {
        canHal_DelObj(kMailboxSingleShot);
        return 1;
    }
    canHal_SetObj(kMailboxSingleShot, &d.singleShotTemplate);
    start_transfer(&d.singleShotIdle, kMailboxSingleShot);
    return 0;
}

void read_mailbox(Value mailbox, CanObject* record)
{
    canHal_GetObj(mailbox, record, record->data, &record->lengthAndFlags);
}

// A record from the application: its flags byte keeps the length code and the
// remote flag only, so that no command bit of CAN_MCR comes with it.
void take_record(Address buffer, CanObject* record)
{
    memcpy(record, pointer_of(buffer), kRecordLength);
    record->lengthAndFlags = static_cast<uint8_t>(record->lengthAndFlags & kRecordFlags);
}

void can_config()
{
    CanNodeConfig& c = canDevice.config;
    c.bitTiming = kCanBitTiming1M;
    c.powerMode = kCanPowerOn;
    c.identifierFormat = kCanFormat29Bit;
    c.mailboxHandler = can_rxTxInterruptHandler;
    c.errorHandler = can_errorInterruptHandler;
    for (Value n = 0; n < kCanHalMailboxes; ++n) {
        c.mailboxModes[n] = 0;
    }
    canHal_ConfigNode(&c);
}

} // namespace

extern "C" {

void can_rxTxInterruptHandler(Value mailbox)
{
    CanDevice& d = canDevice;
    switch (mailbox) {
    case kMailboxQueue: {
        if (atomic_read(&d.txIdle) != 0 || canHal_ChkObjSent(kMailboxQueue) == 0) {
            return;
        }
        INTERRUPT_AtomicModify(&d.txCompleted, 0, 1);
        CanObject record;
        if (tx_take(&record)) {
            canHal_SetObj(kMailboxQueue, &record);
            canHal_ObjTxEnable(kMailboxQueue);
        } else {
            canHal_DelObj(kMailboxQueue);
            atomic_store(&d.txIdle, 1);
        }
        return;
    }
    case kMailboxRemoteIn:
        if (atomic_read(&d.remoteIdle) != 0 || canHal_ChkObjNewData(kMailboxRemoteIn) == 0) {
            return;
        }
        read_mailbox(kMailboxRemoteIn, &d.remoteTemplate);
        canHal_DelObj(kMailboxRemoteOut);
        canHal_DelObj(kMailboxRemoteIn);
        rx_put(kCanTagRemoteAnswer, &d.remoteTemplate);
        atomic_store(&d.remoteIdle, 1);
        return;
    case kMailboxReceiveA:
    case kMailboxReceiveB: {
        CanObject record = {};
        read_mailbox(mailbox, &record);
        canHal_SetObjValid(mailbox);
        if (atomic_read(&d.rxDisabled) != 0) {
            return;
        }
        rx_put(kCanTagReceived, &record);
        return;
    }
    case kMailboxSingleShot: {
        // Mailbox 6 stands ready as soon as it is set up; only a started single shot completes.
        if (atomic_read(&d.singleShotIdle) != 0) {
            return;
        }
        CanObject record = {};
        read_mailbox(kMailboxSingleShot, &record);
        canHal_DelObj(kMailboxSingleShot);
        rx_put(kCanTagSingleShotDone, &record);
        atomic_store(&d.singleShotIdle, 1);
        return;
    }
    default:
        return; // mailbox 2 sent its remote frame; 0 and 7-15 are not used
    }
}

void can_errorInterruptHandler(Value bit)
{
    INTERRUPT_AtomicModify(&canDevice.errors, 1u << bit, 1u << bit);
}

Error can_create(IODeviceVector device)
{
    (void)device;
    return 0;
}

Error can_readRegister(IODeviceVector device, Value reg, Value* value)
{
    (void)device;
    (void)value;
    return reg == kCanRegNone ? 0 : 1;
}

Error can_writeRegister(IODeviceVector device, Value reg, Value value)
{
    (void)device;
    (void)value;
    CanDevice& d = canDevice;
    switch (reg) {
    case kCanRegNone:
        return 0;
    case kCanRegSend:
        return send_queue();
    case kCanRegRemoteRequest:
        return start_remote_request();
    case kCanRegRemoteCancel:
        canHal_DelObj(kMailboxRemoteOut);
        canHal_DelObj(kMailboxRemoteIn);
        atomic_store(&d.remoteIdle, 1);
        return 0;
    case kCanRegReceiveOn:
        enable_reception();
        return 0;
    case kCanRegReceiveOff:
        disable_reception();
        return 0;
    case kCanRegSingleShot:
        return start_single_shot();
    case kCanRegSingleShotCancel:
        canHal_DelObj(kMailboxSingleShot);
        atomic_store(&d.singleShotIdle, 1);
        return 0;
    default:
        return 1;
    }
}

Error can_writeStatus(IODeviceVector device, Value kind, Address buffer, Value length)
{
    (void)device;
    CanDevice& d = canDevice;
    if (kind == kCanStatusNone) {
        return 0;
    }
    if (kind > kCanStatusSingleShot || length != kRecordLength) {
        return 1;
    }
    switch (kind) {
    case kCanStatusQueue: {
        CanObject record;
        take_record(buffer, &record);
        record.type = kCanObjTransmit;
        record.mask = kExactMask;
        return tx_put(record) ? 0 : 1;
    }
    case kCanStatusRemote:
        take_record(buffer, &d.remoteTemplate);
        d.remoteTemplate.mask = kExactMask;
        return 0;
    default:
        take_record(buffer, &d.singleShotTemplate);
        d.singleShotTemplate.type = kCanObjTransmit;
        d.singleShotTemplate.mask = kExactMask;
        return 0;
    }
}

Error can_readStatus(IODeviceVector device, Value kind, Address buffer, Value length)
{
    (void)device;
    if (kind == kCanStatusNone) {
        return 0;
    }
    if (kind != kCanStatusQueue || length != kEntryLength) {
        return 1;
    }
    CanRxEntry entry;
    if (!rx_take(&entry)) {
        return 1;
    }
    memcpy(pointer_of(buffer), &entry, kEntryLength);
    return 0;
}

Error can_init(void)
{
    CanDevice& d = canDevice;
    can_config();

    d.txIdle = 1;
    d.level = kCanLevelLow;
    d.lastReportedLevel = kCanLevelLow;
    d.txCompleted = 0;
    d.txCompletedSaved = 0;
    d.stallCount = 0;
    d.remoteIdle = 1;
    d.rxDisabled = 1;
    d.singleShotIdle = 1;
    d.rx.read = 0;
    d.rx.write = 0;
    d.rx.count = 0;
    d.tx.read = 0;
    d.tx.write = 0;
    d.tx.count = 0;
    d.remoteTemplate = CanObject{};
    d.singleShotTemplate = CanObject{};

    IODeviceVectorStruct& v = d.vector;
    v.Open = can_create;
    v.ReadBuffer = nullptr;
    v.WriteBuffer = nullptr;
    v.ReadBuffers = nullptr;
    v.WriteBuffers = nullptr;
    v.ReadRegister = can_readRegister;
    v.WriteRegister = can_writeRegister;
    v.ReadStatus = can_readStatus;
    v.WriteStatus = can_writeStatus;
    v.Reset = nullptr;
    v.RequiresReset = 0;
    v.NoCacheSynchronise = 0;
    v.Name = "CanDev0";
    const Error e = RegisterIODeviceVector(&v, "CanDev0");
    if (e != 0) {
        printf("Error %d Registering Can IODeviceVector\n", static_cast<int>(e));
    }
    return 0;
}

} // extern "C"

BSP_USER_INIT_ENTRY(CanDevice, can_init, BspInitCan);
