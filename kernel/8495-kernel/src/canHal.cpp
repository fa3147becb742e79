// CAN controller layer on the AT91SAM9263's CAN controller.
#include "canHal.h"

#include "at91sam9263.h"
#include "at91sam9263_can_controller.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "tk_at91sam926x_interrupt.h"

using namespace at91;

namespace {

constexpr Value kCanVector = AicVector(kIdCan); // 17
constexpr const char* kInterruptName = "canHal_Interrupt";
// PA13 and PA14 give the mask 0x6000, used for both the peripheral selection and the release from
// the PIO.
constexpr Value kCanPins = PIO_LINE(13) | PIO_LINE(14); // PA13 CANTX, PA14 CANRX, peripheral A
constexpr Value kStoreAll = 0xFFFFFFFF;                 // clear mask of an atomic store
constexpr Value kMailboxEvents = CAN_MB_ALL;
constexpr Value kErrorEvents =
    CAN_ERRA | CAN_WARN | CAN_ERRP | CAN_BOFF | CAN_CERR | CAN_SERR | CAN_AERR | CAN_FERR | CAN_BERR;
constexpr unsigned kFirstErrorBit = 16;
constexpr unsigned kMcrFlagsShift = 16; // the length-and-flags byte in CAN_MCR
constexpr unsigned kMaxDataBytes = 8;
// Polls of CAN_SR while waiting for SLEEP or WAKEUP: about 20 ms, well past
// the synchronisation on a busy bus at 125 kbit/s. A controller that cannot
// synchronise (bus held dominant) keeps trying by itself after the wait.
constexpr unsigned kPowerModePolls = 40000;
// 40000 polls of 100 cycles make 4,000,000 cycles of waiting, without the register reads; the 20
// ms above correspond to 200 MHz.
constexpr uint32_t kPowerModePollCycles = 100;

// What the kernel gets for the interrupt: handler, name, vector, a zero word.
struct CanInterruptRecord {
    ExceptionHandler handler;
    const char* name;
    Value vector;
    Value zero;
};

// State shared by the callers and the interrupt. The words that both sides may touch go through
// the atomic helpers; the power mode and the stored flags are plain writes, so callers must not
// race on them.
struct CanHal {
    Value mailboxHandler; // CanMailboxHandler, stored atomically
    Value errorHandler;   // CanErrorHandler, stored atomically
    Value bitTiming;
    Value powerMode;
    Value format;
    // canHal_SetObj keeps the byte here because writing it to CAN_MCR belongs to the start of a
    // transfer, which canHal_ObjTxEnable does later.
    uint8_t storedFlags[kCanHalMailboxes]; // length-and-flags byte for CAN_MCR
    Value claim[kCanHalMailboxes];         // 0 free, 1 claimed
    // Lives in static storage because its address is handed to SetExceptionHandler as the
    // handler's argument.
    CanInterruptRecord interrupt;
    Value installed;
    Value interruptCount;
};

// Zero at start: power off, 11-bit format, all mailboxes free, no handler installed.
CanHal canHal;

uint32_t can_reg(uint32_t offset)
{
    return kCanBase + offset;
}
uint32_t mailbox_reg(Value mailbox, uint32_t offset)
{
    return kCanBase + CAN_MB(mailbox) + offset;
}

void atomic_store(Value* word, Value value)
{
    INTERRUPT_AtomicModify(word, kStoreAll, value);
}
// Clears no bits and sets none, so the word stays as it is and its old value comes back.
Value atomic_read(Value* word)
{
    return INTERRUPT_AtomicModify(word, 0, 0);
}

// A plain list check; canHal_SetBaudrate silently ignores any other word and keeps the previous
// timing.
bool accepted_bit_timing(Value word)
{
    return word == kCanBitTiming1M || word == kCanBitTiming500k || word == kCanBitTiming250k ||
           word == kCanBitTiming125k;
}

// Busy-waits until one of the bits shows in CAN_SR, or the polls run out.
void wait_for_status(uint32_t bits)
{
    for (unsigned poll = 0; poll < kPowerModePolls; ++poll) {
        if ((read32(can_reg(CAN_SR)) & bits) != 0) {
            return;
        }
        cpu_spin(kPowerModePollCycles);
    }
}

// A remote request is sent from an ordinary transmit mailbox; only the remote flag in its stored
// byte tells it from a data frame. An unknown type leaves the mailbox disabled.
uint32_t mot_of_type(Value type)
{
    switch (type) {
    case kCanObjTransmit:
    case kCanObjRemote:
        return CAN_MOT_TX;
    case kCanObjReceive:
        return CAN_MOT_RX;
    case kCanObjConsumer:
        return CAN_MOT_CONSUMER;
    case kCanObjProducer:
        return CAN_MOT_PRODUCER;
    default:
        return CAN_MOT_DIS;
    }
}

} // namespace

extern "C" {

// Changes the controller without recording the mode, so that canHal_SetBaudrate can switch off for
// a moment and return to canHal.powerMode. An unknown mode changes nothing, and a wait that runs
// out is not reported.
void canHal_UpdateCanPowerMode(Value mode)
{
    const uint32_t mr = read32(can_reg(CAN_MR));
    switch (mode) {
    case kCanPowerOff:
        write32(can_reg(CAN_MR), mr & ~CAN_CANEN);
        break;
    case kCanPowerLow:
        write32(can_reg(CAN_MR), mr | CAN_LPM);
        wait_for_status(CAN_SLEEP);
        break;
    case kCanPowerOn:
        // The peripheral clock must run before the controller can take the mode write and
        // synchronise.
        write32(kPmcBase + PMC_PCER, PMC_PID(kIdCan));
        // Leaving low power clears LPM; otherwise the controller would never wake.
        write32(can_reg(CAN_MR), (mr & ~CAN_LPM) | CAN_CANEN);
        wait_for_status(CAN_WAKEUP);
        break;
    default:
        break;
    }
}

void canHal_SetPowermode(Value mode)
{
    canHal_UpdateCanPowerMode(mode);
    canHal.powerMode = mode;
}

// CAN_BR may only be changed while the controller is disabled, hence the switch-off around the
// write. The last recorded mode is restored even when the word was refused.
void canHal_SetBaudrate(Value bitTiming)
{
    canHal_UpdateCanPowerMode(kCanPowerOff);
    if (accepted_bit_timing(bitTiming)) {
        atomic_store(&canHal.bitTiming, bitTiming);
        write32(can_reg(CAN_BR), bitTiming);
    }
    canHal_UpdateCanPowerMode(canHal.powerMode);
}

// Affects later canHal_SetObj calls only; mailboxes already set up keep the format they were
// given.
void canHal_SetFormat(Value format)
{
    atomic_store(&canHal.format, format);
}

// Can be called again to reset the timing, power mode, format and all mailboxes, which also drops
// every claim. The handlers in the configuration count on the first call only.
void canHal_ConfigNode(const CanNodeConfig* config)
{
    write32(kPmcBase + CKGR_MOR, read32(kPmcBase + CKGR_MOR) | CKGR_MOSCEN);
    canHal_SetBaudrate(config->bitTiming);
    canHal_SetPowermode(config->powerMode);
    canHal_SetFormat(config->identifierFormat);

    // Peripheral A is selected before PIO_PDR hands the pins over. These registers act on 1 bits,
    // so the zero written to PIO_BSR selects nothing.
    write32(kPioaBase + PIO_ASR, kCanPins);
    write32(kPioaBase + PIO_BSR, 0);
    write32(kPioaBase + PIO_PDR, kCanPins);

    // All sources go off first, so that no mailbox event interrupts while the mailboxes are being
    // rewritten.
    write32(can_reg(CAN_IDR), 0xFFFFFFFF);
    for (Value n = 0; n < kCanHalMailboxes; ++n) {
        write32(mailbox_reg(n, CAN_MCR), 0);
        write32(mailbox_reg(n, CAN_MMR), config->mailboxModes[n]);
        write32(mailbox_reg(n, CAN_MAM), 0);
        write32(mailbox_reg(n, CAN_MID), 0);
        write32(mailbox_reg(n, CAN_MDL), 0);
        write32(mailbox_reg(n, CAN_MDH), 0);
        write32(mailbox_reg(n, CAN_MCR), 0);
        atomic_store(&canHal.claim[n], 0);
    }

    // The first configuration installs the handlers and the interrupt for good.
    if (INTERRUPT_TestAndSet(&canHal.installed, 0, 1) != 0) {
        return;
    }
    atomic_store(&canHal.mailboxHandler, 0);
    atomic_store(&canHal.errorHandler, 0);
    if (config->mailboxHandler != nullptr) {
        atomic_store(&canHal.mailboxHandler, static_cast<Value>(reinterpret_cast<uintptr_t>(config->mailboxHandler)));
    }
    if (config->errorHandler != nullptr) {
        atomic_store(&canHal.errorHandler, static_cast<Value>(reinterpret_cast<uintptr_t>(config->errorHandler)));
    }
    canHal.interrupt.handler = canHal_Interrupt;
    canHal.interrupt.name = kInterruptName;
    canHal.interrupt.vector = kCanVector;
    canHal.interrupt.zero = 0;
    // The vector is enabled last, after the handler words and the record are filled in, so the
    // first interrupt already finds them.
    SetExceptionHandler(kCanVector, canHal_Interrupt,
                        static_cast<Address>(reinterpret_cast<uintptr_t>(&canHal.interrupt)), kInterruptName);
    EnableVector(kCanVector);
}

// Always reads eight bytes, whatever the frame length, so the buffer must hold that many. The
// first byte goes lowest: 11 22 33 44 hex becomes 0x44332211 in CAN_MDL.
void canHal_loadData(Value mailbox, const uint8_t* data)
{
    write32(mailbox_reg(mailbox, CAN_MDL),
            uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
    write32(mailbox_reg(mailbox, CAN_MDH),
            uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24);
}

// Prepares a mailbox but starts no transmission; canHal_ObjTxEnable does that with the byte stored
// here. The mailbox number must be below 16, since it indexes storedFlags directly.
void canHal_SetObj(Value mailbox, CanObject* object)
{
    const bool extended = atomic_read(&canHal.format) == kCanFormat29Bit;
    const uint8_t flags = object->lengthAndFlags;
    // The mailbox is disabled while its identifier and mask change, so that it cannot match a
    // frame against a half-written filter.
    write32(mailbox_reg(mailbox, CAN_MMR), CAN_MOT_DIS);
    if (extended) {
        write32(mailbox_reg(mailbox, CAN_MID), object->identifier | CAN_MIDE);
        write32(mailbox_reg(mailbox, CAN_MAM), object->mask | CAN_MIDE);
    } else {
        // An 11-bit identifier sits in the upper part of the field, at bits 18-28: 0x123 becomes
        // 0x048C0000. CAN_MIDE in the mask makes the format bit count in the comparison, so 29-bit
        // frames do not match.
        write32(mailbox_reg(mailbox, CAN_MID), object->identifier << CAN_MIDVA_SHIFT);
        write32(mailbox_reg(mailbox, CAN_MAM), (object->mask << CAN_MIDVA_SHIFT) | CAN_MIDE);
    }
    write32(mailbox_reg(mailbox, CAN_MMR), mot_of_type(object->type));
    switch (object->type) {
    case kCanObjTransmit:
        canHal_loadData(mailbox, object->data);
        canHal.storedFlags[mailbox] = flags;
        break;
    case kCanObjConsumer:
        object->lengthAndFlags = static_cast<uint8_t>(flags | kCanRemoteFlag);
        canHal.storedFlags[mailbox] = flags;
        break;
    case kCanObjRemote:
        canHal.storedFlags[mailbox] = static_cast<uint8_t>(flags | kCanRemoteFlag);
        break;
    default:
        canHal.storedFlags[mailbox] = flags;
        break;
    }
}

// Copies a frame out without re-arming the mailbox; that takes a CAN_MTCR write, as in
// canHal_ObjTxEnable. Only the reported number of bytes is written to data, so the rest of the
// caller's buffer keeps its old content.
void canHal_GetObj(Value mailbox, CanObject* object, uint8_t* data, uint8_t* length)
{
    const uint32_t msr = read32(mailbox_reg(mailbox, CAN_MSR));
    const uint8_t dlc = static_cast<uint8_t>((msr & CAN_MDLC_MASK) >> CAN_MDLC_SHIFT);
    // A code of 9-15 carries 8 data bytes: 8 is what is reported and copied.
    const uint8_t count = dlc > kMaxDataBytes ? kMaxDataBytes : dlc;
    *length = count;
    uint8_t bytes[kMaxDataBytes];
    const uint32_t mdl = read32(mailbox_reg(mailbox, CAN_MDL));
    const uint32_t mdh = read32(mailbox_reg(mailbox, CAN_MDH));
    for (unsigned i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(mdl >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>(mdh >> (8 * i));
    }
    for (unsigned i = 0; i < count; ++i) {
        data[i] = bytes[i];
    }
    object->type = (msr & CAN_MRTR) != 0 ? kCanObjConsumer : kCanObjReceive;
    const uint32_t mid = read32(mailbox_reg(mailbox, CAN_MID));
    const uint32_t mam = read32(mailbox_reg(mailbox, CAN_MAM));
    // The format comes from the mailbox itself, not from canHal.format, which may have changed
    // since the set-up.
    if ((mid & CAN_MIDE) != 0) {
        object->identifier = mid & ~CAN_MIDE;
        object->mask = mam;
    } else {
        object->identifier = mid >> CAN_MIDVA_SHIFT;
        object->mask = mam >> CAN_MIDVA_SHIFT;
    }
}

// Swaps in a 1 and looks at the old word in one atomic step, so of two competing callers only one
// gets 1. The other gets 0 until canHal_DelObj frees the mailbox.
Value canHal_RequestObj(Value mailbox)
{
    const Value old = INTERRUPT_AtomicModify(&canHal.claim[mailbox], kStoreAll, 1);
    return old == 0 ? 1 : 0;
}

// CAN_MRDY means sent for a transmit mailbox and received for a receive mailbox, so
// canHal_ChkObjNewData can use the same test.
Value canHal_ChkObjSent(Value mailbox)
{
    return (read32(mailbox_reg(mailbox, CAN_MSR)) & CAN_MRDY) != 0 ? 1 : 0;
}

Value canHal_ChkObjNewData(Value mailbox)
{
    return canHal_ChkObjSent(mailbox);
}

// Starts the transfer with the byte from canHal_SetObj, which must have run before. A remote frame
// of length 8 has the byte 0x18 and puts 0x180000 into CAN_MCR beside CAN_MTCR.
void canHal_ObjTxEnable(Value mailbox)
{
    write32(mailbox_reg(mailbox, CAN_MCR), uint32_t(canHal.storedFlags[mailbox]) << kMcrFlagsShift | CAN_MTCR);
    write32(can_reg(CAN_IER), CAN_MBX(mailbox));
}

void canHal_SetObjValid(Value mailbox)
{
    canHal_ObjTxEnable(mailbox);
}

// Only turns the mailbox interrupt on; the mailbox mode comes from canHal_SetObj or the node
// configuration. Needed again after each event, because canHal_Interrupt turns the source off.
void canHal_ObjRxEnable(Value mailbox)
{
    write32(can_reg(CAN_IER), CAN_MBX(mailbox));
}

// Interrupt off, pending transfer aborted, mode disabled, and only then the claim released, so
// that the next owner never gets a mailbox still in use.
void canHal_DelObj(Value mailbox)
{
    write32(can_reg(CAN_IDR), CAN_MBX(mailbox));
    write32(mailbox_reg(mailbox, CAN_MCR), CAN_MACR);
    write32(mailbox_reg(mailbox, CAN_MMR), read32(mailbox_reg(mailbox, CAN_MMR)) & ~CAN_MOT_MASK);
    atomic_store(&canHal.claim[mailbox], 0);
}

// One read of CAN_SR; every mailbox event in it first, lowest mailbox first,
// then the error events from bit 16 up. Each source is turned off before its
// handler runs; the user turns it on again.
Value canHal_Interrupt(void* context, Address argument)
{
    (void)context;
    (void)argument;
    Value status = read32(can_reg(CAN_SR));
    INTERRUPT_AtomicModify(&canHal.interruptCount, 0, 1);

    const CanMailboxHandler onMailbox =
        reinterpret_cast<CanMailboxHandler>(static_cast<uintptr_t>(atomic_read(&canHal.mailboxHandler)));
    // Ends as soon as no mailbox bit is left: with bits 0 and 3 set the handler gets 0, then 3,
    // and the loop stops.
    for (Value n = 0; (status & kMailboxEvents) != 0; ++n) {
        if ((status & (1u << n)) != 0) {
            write32(can_reg(CAN_IDR), 1u << n);
            // Clearing the bit in the local copy is what lets the loop end, even with no handler
            // installed.
            INTERRUPT_AtomicModify(&status, 1u << n, 0);
            if (onMailbox != nullptr) {
                onMailbox(n);
            }
        }
    }
    const CanErrorHandler onError =
        reinterpret_cast<CanErrorHandler>(static_cast<uintptr_t>(atomic_read(&canHal.errorHandler)));
    for (Value n = kFirstErrorBit; (status & kErrorEvents) != 0; ++n) {
        if ((status & (1u << n)) != 0) {
            write32(can_reg(CAN_IDR), 1u << n);
            INTERRUPT_AtomicModify(&status, 1u << n, 0);
            if (onError != nullptr) {
                onError(n);
            }
        }
    }
    return 0;
}

} // extern "C"
