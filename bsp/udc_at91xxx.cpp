// USB device controller driver for the UDP. One transfer per endpoint: the
// client's buffer records are copied into the endpoint record, and the
// interrupt handler moves the data between them and the endpoint's FIFO one
// packet at a time (the UDP has no DMA: one FDR access per byte). A dual-bank
// IN endpoint keeps its next packet loaded while the current one is on the
// bus. Completions and bus events wait in the device record until the status
// read collects them.
//
// Every CSR update of a running endpoint starts from the value just read
// with the five write-zero-to-clear status bits written 1 (so they stay) and
// TXPKTRDY and FORCESTALL written 0, then changes only its own bit.
#include "udc_at91xxx.h"

#include <string.h>

#include "at91sam9263.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_udp.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/iodevice.h"
#include "tk_at91sam926x_interrupt.h"

namespace {

using namespace at91;

constexpr Value kVector = AicVector(kIdUdp); // 29
constexpr const char kDeviceName[] = "USBDeviceController";
constexpr const char kInterruptName[] = "USB Device Controller";

constexpr uint32_t kBusEvents = UDP_RXSUSP | UDP_RXRSM | UDP_ENDBUSRES; // 0x1300
constexpr uint32_t kAllInterrupts = 0xFFFFFFFF;
constexpr uint32_t kCsrStatusKept = 0x4F; // the status bits written 1, TXPKTRDY and FORCESTALL 0
// CsrBase replaces these seven bits with 0x4F. The difference, 0x30, is TXPKTRDY and FORCESTALL,
// so both go out as 0 unless the caller adds them back.
constexpr uint32_t kCsrLowBits = 0x7F;
constexpr uint32_t kSetupDirection = 0x80; // bit 7 of bmRequestType: device to host

// The two entries of size 0 make Fits refuse those endpoints. The sizes also steer the automatic
// choice in Configure, which takes the smallest FIFO that fits.
constexpr Value kFifoSize[kUdcEndpoints] = {8, 64, 64, 8, 256, 256, 0, 0};
constexpr Value kDualBank[kUdcEndpoints] = {0, 1, 1, 0, 1, 1, 0, 0};
constexpr Value kEndpointsWithFifo = 6;
constexpr Value kEndpoint0MaxPacket = 8;

constexpr Value kBufferTypeSingle = LastBuffer | DataBuffer; // 0x81

// Transfer types and directions of the configuration record.
constexpr Value kTypeControl = 0;
constexpr Value kTypeIsochronous = 1;
constexpr Value kTypeDisable = 4;
constexpr Value kDirectionOut = 1;
constexpr int kChooseEndpoint = -1;

// Status kinds.
constexpr Value kStatusKindConfigure = 1;
constexpr Value kStatusKindCompletion = 2;
constexpr Value kStatusKindMask = 0xFFFF;
constexpr Value kBusEventReset = 0;
constexpr Value kBusEventSuspend = 1;
constexpr Value kBusEventResume = 2;
constexpr Value kDetailComplete = 0;
constexpr Value kDetailBySetup = 1;
constexpr Value kDetailSetupRead = 2;
// Shares the value 2 with kDetailSetupRead. The status kind tells them apart: kDetailSetupRead
// goes with a completed read, this one with an ended read or write.
constexpr Value kDetailByReset = 2;

// Buffer operation flags.
constexpr Value kReadShortPacketEnds = 1u << 0;
constexpr Value kWriteZeroLengthPacket = 1u << 0;
constexpr Value kWriteZeroLengthOnly = 1u << 1;
// Only the low byte of the endpoint argument selects the endpoint. The whole argument is kept as
// the tag and comes back in the status.
constexpr Value kEndpointNumberMask = 0xFF;

// Registers.
constexpr Value kRegAddress = 1;
constexpr Value kRegVbus = 2;
constexpr Value kRegConnect = 3;
constexpr Value kRegReserved4 = 4;
constexpr Value kRegReserved5 = 5;
constexpr Value kRegEndpointCount = 6;
constexpr Value kRegStallOnce = 8;
constexpr Value kRegHalt = 9;
constexpr Value kRegHaltToo = 10;
constexpr Value kRegClearHalt = 11;
constexpr Value kRegClearHaltToo = 12;
constexpr Value kRegEndTransfer = 13;
constexpr Value kRegEndTransferToo = 14;
constexpr Value kRegFrameNumber = 17;
constexpr Value kRegReserved18 = 18;
constexpr Value kRegEndpointRecords = 19;
constexpr Value kRegBufferRecords = 20;
constexpr Value kRegLastConfigured = 21;

constexpr Error kRefused = 1;

// EPTYPE codes by direction (IN, OUT) and transfer type 0-3.
constexpr Value kTypeCode[2][4] = {
    {UDP_EPTYPE_CTRL, UDP_EPTYPE_ISO_IN, UDP_EPTYPE_BULK_IN, UDP_EPTYPE_INT_IN},
    {UDP_EPTYPE_CTRL, UDP_EPTYPE_ISO_OUT, UDP_EPTYPE_BULK_OUT, UDP_EPTYPE_INT_OUT},
};

// The one device record, shared by the driver calls and the interrupt handler. Transfer start and
// reset mask the endpoint's interrupt while they change its state.
UdcDevice Udc;

UdcDevice* DeviceOf(IODeviceVector device)
{
    return reinterpret_cast<UdcDevice*>(device);
}

uint32_t Reg(const UdcDevice* d, uint32_t offset)
{
    return d->registers + offset;
}

uint8_t* Bytes(Address address)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

bool IsLast(const Buffer& b)
{
    return (b.BufferType & LastBuffer) != 0;
}

// Relies on the IN codes lying above the control and OUT codes. A control endpoint is neither an
// IN nor an OUT type, so it passes the direction check for reads and writes alike.
bool IsInType(Value typeCode)
{
    return typeCode >= UDP_EPTYPE_ISO_IN;
}

bool IsOutType(Value typeCode)
{
    return typeCode >= UDP_EPTYPE_ISO_OUT && typeCode <= UDP_EPTYPE_INT_OUT;
}

void Notify(UdcDevice* d)
{
    INTERRUPT_IODeviceNotifyTask(&d->vector);
}

// Takes a snapshot of the byte count and tag. A kind other than kUdcStatusNone marks the transfer
// as over for the interrupt handler, but inProgress stays set until udcReadStatus collects the
// status, so the endpoint's single status slot cannot be overwritten by a new transfer.
void SetStatus(UdcEndpoint* ep, Value kind, Value detail)
{
    ep->status.kind = kind;
    ep->status.detail = detail;
    ep->status.transferred = ep->transferred;
    ep->status.tag = ep->tag;
}

void DisableEndpointInterrupt(UdcDevice* d, const UdcEndpoint* ep)
{
    write32(Reg(d, UDP_IDR), UDP_EPINT(ep->number));
}

void EnableEndpointInterrupt(UdcDevice* d, const UdcEndpoint* ep)
{
    write32(Reg(d, UDP_IER), UDP_EPINT(ep->number));
}

// The CSR write rule: the value just read, status bits kept, TXPKTRDY and
// FORCESTALL written 0.
uint32_t CsrBase(UdcDevice* d, const UdcEndpoint* ep)
{
    return (read32(Reg(d, UDP_CSR(ep->number))) & ~kCsrLowBits) | kCsrStatusKept;
}

void CsrSet(UdcDevice* d, const UdcEndpoint* ep, uint32_t bits)
{
    write32(Reg(d, UDP_CSR(ep->number)), CsrBase(d, ep) | bits);
}

// A status bit named here is written 0, which acknowledges it; the others are written 1 and
// survive. TXPKTRDY is written 0 as a side effect, so an acknowledgement must come before a new
// packet is marked ready.
void CsrClear(UdcDevice* d, const UdcEndpoint* ep, uint32_t bits)
{
    write32(Reg(d, UDP_CSR(ep->number)), CsrBase(d, ep) & ~bits);
}

// The reset bit has to be released again. The second write of 0 does that and leaves the FIFO
// empty.
void PulseEndpointReset(UdcDevice* d, const UdcEndpoint* ep)
{
    write32(Reg(d, UDP_RST_EP), UDP_EP(ep->number));
    write32(Reg(d, UDP_RST_EP), 0);
}

// Drops any running transfer without a status, so the client gets no completion for it. The CSR is
// left to the caller.
void ResetEndpoint(UdcDevice* d, UdcEndpoint* ep)
{
    ep->configured = 0;
    ep->inProgress = 0;
    ep->abort = 0;
    ep->loadedBanks = 0;
    // 1 means that bank 0 is the next to be read and 0 means bank 1; ReadOutPacket flips it after
    // each packet of a dual-bank endpoint.
    ep->nextBank = 1;
    memset(&ep->status, 0, sizeof ep->status);
    PulseEndpointReset(d, ep);
}

void ResetAllEndpoints(UdcDevice* d)
{
    for (Value n = 0; n < kUdcEndpoints; ++n) {
        // Set before ResetEndpoint, which uses the number to address the endpoint's reset bit.
        d->endpoints[n].number = static_cast<uint8_t>(n);
        ResetEndpoint(d, &d->endpoints[n]);
    }
    // Endpoint 0 stays usable after a bus reset, since the host must be able to enumerate the
    // device before any endpoint is configured.
    UdcEndpoint* ep0 = &d->endpoints[0];
    ep0->configured = 1;
    ep0->maxPacket = kEndpoint0MaxPacket;
    ep0->typeCode = UDP_EPTYPE_CTRL;
    d->lastReported = 0;
    d->busResetEvent = 0;
    d->suspendEvent = 0;
    d->resumeEvent = 0;
    // Endpoint interrupts stay masked until a transfer, a stall or a halt enables the one it
    // needs.
    write32(Reg(d, UDP_IDR), UDP_EPINT_ALL);
}

void udcClockOn(void)
{
    write32(kPmcBase + PMC_SCER, PMC_UDP);
}

// ---------------------------------------------------------------------------
// Data

void CountLoadedBank(UdcEndpoint* ep, Value bytes)
{
    if (ep->loadedBanks < kUdcBanks) {
        ep->bankBytes[ep->loadedBanks] = bytes;
    }
    ++ep->loadedBanks;
}

// Copies the next IN packet into the FIFO: 1 when a bank was loaded (a
// zero-length packet counts), 0 when the list is done.
Value LoadInPacket(UdcDevice* d, UdcEndpoint* ep)
{
    Buffer* b = &ep->buffers[ep->current];
    if (IsLast(*b) && b->Transferred >= b->Length) {
        if (ep->endFlag == 0) {
            return 0;
        }
        ep->endFlag = 0;
        CountLoadedBank(ep, 0);
        return 1;
    }
    const uint32_t fdr = Reg(d, UDP_FDR(ep->number));
    Value n = 0;
    while (n < ep->maxPacket) {
        b = &ep->buffers[ep->current];
        const Value left = b->Length - b->Transferred;
        const Value take = left < ep->maxPacket - n ? left : ep->maxPacket - n;
        const uint8_t* p = Bytes(b->TheAddress + b->Transferred);
        for (Value i = 0; i < take; ++i) {
            write32(fdr, p[i]);
        }
        if (take != 0) {
            ASP_FlushCaches(b->TheAddress + b->Transferred, take);
        }
        b->Transferred += take;
        n += take;
        if (b->Transferred < b->Length || IsLast(*b)) {
            break;
        }
        ep->current = (ep->current + 1) % kUdcBufferRecords;
    }
    CountLoadedBank(ep, n);
    ep->transferred += n;
    return 1;
}

// Marks the loaded bank ready and loads what the next bank can hold.
void StartIn(UdcDevice* d, UdcEndpoint* ep)
{
    // Both a client call and the interrupt handler come here. The mask keeps a completion from
    // changing loadedBanks halfway through.
    DisableEndpointInterrupt(d, ep);
    // A bank loaded ahead is released first, so the bus need not wait while the next packet is
    // copied byte by byte.
    if (ep->loadedBanks == 1) {
        CsrSet(d, ep, UDP_TXPKTRDY);
    }
    // A count of 1 after loading means nothing was ready before, so this packet goes out now and a
    // dual-bank endpoint loads one more. For 200 bytes at 64 with two banks: load 64, release,
    // load 64; then each completion releases one and loads the next, 64 and 8. A write being
    // aborted releases what is loaded but adds nothing.
    if (ep->abort == 0 && LoadInPacket(d, ep) == 1 && ep->loadedBanks == 1) {
        CsrSet(d, ep, UDP_TXPKTRDY);
        if (ep->dualBank != 0) {
            (void)LoadInPacket(d, ep);
        }
    }
    EnableEndpointInterrupt(d, ep);
}

// Puts the IN packets that an endpoint reset flushed from the FIFO back into
// the list, the newest first: each bank's bytes back onto the records they
// came from, a zero-length packet back onto the end flag. The oldest sent
// banks stay counted.
void RequeueFlushedPackets(UdcEndpoint* ep, Value sent)
{
    while (ep->loadedBanks > sent) {
        --ep->loadedBanks;
        Value bytes = ep->loadedBanks < kUdcBanks ? ep->bankBytes[ep->loadedBanks] : 0;
        if (bytes == 0) {
            ep->endFlag = 1;
            continue;
        }
        ep->transferred -= bytes;
        for (Value i = 0; i < kUdcBufferRecords && bytes != 0; ++i) {
            Buffer* b = &ep->buffers[ep->current];
            const Value back = b->Transferred < bytes ? b->Transferred : bytes;
            b->Transferred -= back;
            bytes -= back;
            if (bytes != 0) {
                ep->current = (ep->current + kUdcBufferRecords - 1) % kUdcBufferRecords;
            }
        }
    }
}

// Copies the received packet (or SETUP) into the records and hands the bank
// back: true while the read goes on.
bool ReadOutPacket(UdcDevice* d, UdcEndpoint* ep, uint32_t csr)
{
    const uint32_t fdr = Reg(d, UDP_FDR(ep->number));
    const Value n = (csr & UDP_RXBYTECNT_MASK) >> UDP_RXBYTECNT_SHIFT;
    Value copied = 0;
    uint32_t first = 0;
    while (copied < n) {
        Buffer* b = &ep->buffers[ep->current];
        const Value room = b->Length - b->Transferred;
        const Value take = room < n - copied ? room : n - copied;
        uint8_t* p = Bytes(b->TheAddress + b->Transferred);
        for (Value i = 0; i < take; ++i) {
            const uint32_t v = read32(fdr);
            // Only the packet's first byte matches. For a SETUP it is bmRequestType, needed below
            // for the direction of the data stage.
            if (copied + i == 0) {
                first = v;
            }
            p[i] = static_cast<uint8_t>(v);
        }
        if (take != 0) {
            ASP_FlushCaches(b->TheAddress + b->Transferred, take);
        }
        b->Transferred += take;
        copied += take;
        if (b->Transferred < b->Length || IsLast(*b)) {
            break;
        }
        ep->current = (ep->current + 1) % kUdcBufferRecords;
    }
    ep->transferred += copied;
    // The rest of the packet must leave the FIFO before the bank is handed back. These bytes are
    // not counted in transferred.
    for (Value i = copied; i < n; ++i) {
        const uint32_t v = read32(fdr); // beyond the posted list: discarded
        if (i == 0) {
            first = v;
        }
    }

    if (ep->typeCode == UDP_EPTYPE_CTRL && (csr & UDP_RXSETUP) != 0) {
        // The direction is written while RXSETUP still stands and the flag is cleared by a second
        // write, because the UDP needs DIR settled before the setup stage is acknowledged. A first
        // byte of 0x80 sets DIR, 0x00 clears it.
        const uint32_t base = CsrBase(d, ep);
        write32(Reg(d, UDP_CSR(ep->number)), (first & kSetupDirection) != 0 ? base | UDP_DIR : base & ~UDP_DIR);
        CsrClear(d, ep, UDP_RXSETUP);
    } else {
        // Clearing the flag gives the bank back to the UDP, so it comes after the last FIFO read.
        // Dual-bank endpoints must release their banks in turn: nextBank 1 releases bank 0, then 0
        // releases bank 1.
        CsrClear(d, ep, ep->dualBank != 0 && ep->nextBank == 0 ? UDP_RX_DATA_BK1 : UDP_RX_DATA_BK0);
        if (ep->dualBank != 0) {
            ep->nextBank ^= 1;
        }
    }

    const Buffer& current = ep->buffers[ep->current];
    if (IsLast(current) && current.Transferred >= current.Length) {
        return false;
    }
    // The test uses the packet's size, not the bytes stored. With kReadShortPacketEnds and
    // maxPacket 64, a packet of 10 bytes ends the read and one of 64 lets it go on; without the
    // flag only a full list ends it.
    return ep->endFlag == 0 || n >= ep->maxPacket;
}

// Whether host data (a SETUP or an OUT packet) waits in a control
// endpoint's FIFO. A write started then is ended by it at once; a packet
// loaded beside it would be cancelled when the data is acknowledged (the
// CSR write rule writes TXPKTRDY 0) and its bytes would stay in the FIFO,
// ahead of the next write's.
bool HostDataWaits(UdcDevice* d, const UdcEndpoint* ep)
{
    const uint32_t received = UDP_RXSETUP | UDP_RX_DATA_BK0 | UDP_RX_DATA_BK1;
    return ep->typeCode == UDP_EPTYPE_CTRL && (read32(Reg(d, UDP_CSR(ep->number))) & received) != 0;
}

// ---------------------------------------------------------------------------
// Interrupt

// The write has nothing loaded any more: its completion.
void EndWrite(UdcDevice* d, UdcEndpoint* ep)
{
    const Buffer& current = ep->buffers[ep->current];
    const bool unsent = !IsLast(current) || current.Transferred < current.Length;
    if (ep->abort != 0 && unsent) {
        SetStatus(ep, kUdcStatusWriteEnded, kDetailByReset);
    } else {
        SetStatus(ep, kUdcStatusWrite, kDetailComplete);
    }
    Notify(d);
    DisableEndpointInterrupt(d, ep);
}

void ServeTxComplete(UdcDevice* d, UdcEndpoint* ep)
{
    if (ep->loadedBanks != 0) {
        --ep->loadedBanks;
        ep->bankBytes[0] = ep->bankBytes[1];
    }
    CsrClear(d, ep, UDP_TXCOMP);
    if (ep->inProgress == 0 || ep->status.kind != kUdcStatusNone || ep->direction != 0) {
        // A packet of a transfer that was ended: nothing more to send.
        if (ep->loadedBanks == 0) {
            DisableEndpointInterrupt(d, ep);
        }
        return;
    }
    StartIn(d, ep);
    if (ep->loadedBanks == 0) {
        EndWrite(d, ep);
    }
}

void ServeReceived(UdcDevice* d, UdcEndpoint* ep, uint32_t csr)
{
    // With no read to take the data, only the interrupt is masked. The flag stays in the CSR, so
    // the interrupt comes as soon as udcReadBuffers enables it again.
    if (ep->inProgress == 0 || ep->status.kind != kUdcStatusNone) {
        DisableEndpointInterrupt(d, ep); // the data waits in the FIFO for a read
        return;
    }
    if (ep->direction == 1) {
        if (!ReadOutPacket(d, ep, csr)) {
            SetStatus(ep, kUdcStatusRead, kDetailComplete);
            Notify(d);
            DisableEndpointInterrupt(d, ep);
        }
        return;
    }
    // Host data during a write on a control endpoint means the host has left the data stage. The
    // write ends with the count loaded so far, and the packet stays in the FIFO for the next read.
    SetStatus(ep, kUdcStatusWriteEnded, kDetailBySetup);
    Notify(d);
    DisableEndpointInterrupt(d, ep);
    ep->loadedBanks = 0;
}

void ServeSetup(UdcDevice* d, UdcEndpoint* ep, uint32_t csr)
{
    // A running write, or a read that already holds data, is ended and the SETUP stays in the FIFO
    // for the next read. A read still empty takes the SETUP as its data and completes with
    // kDetailSetupRead. With no transfer running, the SETUP simply waits.
    if (ep->inProgress != 0 && ep->status.kind == kUdcStatusNone) {
        if (ep->direction == 0) {
            SetStatus(ep, kUdcStatusWriteEnded, kDetailBySetup);
            ep->loadedBanks = 0;
        } else if (ep->transferred != 0) {
            SetStatus(ep, kUdcStatusReadEnded, kDetailBySetup);
            ep->loadedBanks = 0;
        } else {
            (void)ReadOutPacket(d, ep, csr);
            SetStatus(ep, kUdcStatusRead, kDetailSetupRead);
        }
        Notify(d);
    }
    DisableEndpointInterrupt(d, ep);
}

// The task side turns an endpoint's interrupt off while it sets up a
// transfer there or takes its completion, and keeps it off after a
// completion: off with a transfer in progress and no completion pending
// means the task side is at work on the endpoint. The handler keeps off it;
// what the port did meanwhile is served once the task side enables the
// interrupt again.
bool TaskSideAtWork(const UdcEndpoint* ep, uint32_t imr)
{
    return (imr & UDP_EPINT(ep->number)) == 0 && ep->inProgress != 0 && ep->status.kind == kUdcStatusNone;
}

void ServeEndpoint(UdcDevice* d, UdcEndpoint* ep)
{
    // One snapshot serves all the tests below. TXCOMP goes first, so that a write whose last
    // packet has just been taken completes normally before an OUT packet or SETUP seen with it
    // could end it.
    const uint32_t csr = read32(Reg(d, UDP_CSR(ep->number)));
    if ((csr & UDP_TXCOMP) != 0) {
        ServeTxComplete(d, ep);
    }
    if ((csr & (UDP_RX_DATA_BK0 | UDP_RX_DATA_BK1)) != 0) {
        ServeReceived(d, ep, csr);
    }
    if ((csr & UDP_RXSETUP) != 0) {
        ServeSetup(d, ep, csr);
    }
    // The base value writes FORCESTALL 0, which ends a one-time stall after it was sent. A halted
    // endpoint gets the bit written back and goes on stalling until its halt is cleared.
    if ((csr & UDP_STALLSENT) != 0) {
        const uint32_t v = CsrBase(d, ep) & ~UDP_STALLSENT;
        write32(Reg(d, UDP_CSR(ep->number)), ep->halted != 0 ? v | UDP_FORCESTALL : v);
    }
}

// ---------------------------------------------------------------------------
// Transfers

// Copies the client's list up to and including its last record: the number
// of records, or 0 when none of the first 16 is the last.
Value CopyBufferList(UdcEndpoint* ep, const Buffer* list, Value* total)
{
    *total = 0;
    // The records are copied, so the client's list may go away after the call, but the memory they
    // point to must stay until the transfer ends. Progress is counted in the copies alone.
    for (Value i = 0; i < kUdcBufferRecords; ++i) {
        ep->buffers[i] = list[i];
        ep->buffers[i].Transferred = 0;
        *total += list[i].Length;
        if (IsLast(list[i])) {
            return i + 1;
        }
    }
    return 0;
}

// The checks a read and a write share: 0 to go on, else the answer.
Error CheckTransfer(UdcDevice* d, Value argument, bool read, Value flags, Value allowedFlags)
{
    const Value n = argument & kEndpointNumberMask;
    if (n >= kUdcEndpoints) {
        return IllegalBlockNumber;
    }
    const UdcEndpoint* ep = &d->endpoints[n];
    if (ep->configured == 0 || (read ? IsInType(ep->typeCode) : IsOutType(ep->typeCode))) {
        return IllegalBlockNumber;
    }
    // Also true for a finished transfer whose status has not been read, so a client must collect
    // each completion before it starts the next transfer.
    if (ep->inProgress != 0) {
        return TooManyOutstandingRequests;
    }
    if (ep->halted != 0) {
        return UserSuspended;
    }
    if ((flags & ~allowedFlags) != 0) {
        return IllegalBlockType;
    }
    return Success;
}

// Callers fill the records and endFlag first and keep the endpoint's interrupt masked, so the
// handler does not see a half-prepared transfer.
void StartTransfer(UdcEndpoint* ep, Value direction, Value argument)
{
    ep->direction = static_cast<uint8_t>(direction);
    ep->transferred = 0;
    ep->current = 0;
    ep->abort = 0;
    ep->tag = argument;
    ep->inProgress = 1;
}

// ---------------------------------------------------------------------------
// Endpoint configuration

bool PowerOfTwoOrZero(Value v)
{
    // 64 & 63 is 0 and passes, 48 & 47 is 32 and fails; 0 passes as well. udcWriteBuffers relies
    // on this when it uses maxPacket - 1 as a mask.
    return (v & (v - 1)) == 0;
}

// A control endpoint must have a single bank, which leaves endpoints 0 and 3 for that type.
bool Fits(const UdcEndpoint* ep, Value type, Value maxPacket)
{
    return ep->fifoSize != 0 && !(type == kTypeControl && ep->dualBank != 0) && maxPacket <= ep->fifoSize;
}

Error Configure(UdcDevice* d, const UdcEndpointConfig& c)
{
    if (c.endpoint < kChooseEndpoint || c.endpoint >= static_cast<int>(kUdcEndpoints)) {
        return IllegalBlockNumber;
    }
    if (c.type > kTypeDisable) {
        return IllegalBlockType;
    }
    if (c.direction > kDirectionOut) {
        return kRefused;
    }
    if (c.type == kTypeDisable) {
        if (c.endpoint == kChooseEndpoint) {
            return kRefused;
        }
        // Disabling drops a running transfer without a status; the zero CSR then takes away the
        // endpoint's enable bit and type.
        UdcEndpoint* ep = &d->endpoints[c.endpoint];
        ResetEndpoint(d, ep);
        write32(Reg(d, UDP_CSR(ep->number)), 0);
        return Success;
    }
    if (c.type != kTypeIsochronous && !PowerOfTwoOrZero(c.maxPacket)) {
        return IllegalLength;
    }
    if (c.reserved != 0) {
        return kRefused;
    }
    UdcEndpoint* ep = nullptr;
    if (c.endpoint == kChooseEndpoint) {
        for (Value n = 0; n < kUdcEndpoints; ++n) {
            UdcEndpoint* e = &d->endpoints[n];
            // Takes the smallest free FIFO that is large enough, the lower number on a tie. With
            // only endpoint 0 in use, a bulk endpoint of 64 bytes gets number 1, since 3 is too
            // small and 2 is no smaller than 1.
            if (e->configured == 0 && Fits(e, c.type, c.maxPacket) && (ep == nullptr || e->fifoSize < ep->fifoSize)) {
                ep = e;
            }
        }
        if (ep == nullptr) {
            return kRefused;
        }
    } else {
        // An endpoint named outright may already be configured; it is then set up anew and its
        // running transfer is lost.
        ep = &d->endpoints[c.endpoint];
        if (!Fits(ep, c.type, c.maxPacket)) {
            return kRefused;
        }
    }
    ResetEndpoint(d, ep);
    ep->maxPacket = c.maxPacket;
    // The checks above leave direction 0-1 and type 0-3, which keeps both indexes inside the
    // table. Direction 1 with type 2 gives UDP_EPTYPE_BULK_OUT.
    ep->typeCode = kTypeCode[c.direction][c.type];
    ep->configured = 1;
    write32(Reg(d, UDP_CSR(ep->number)), UDP_EPEDS | (ep->typeCode << UDP_EPTYPE_SHIFT));
    // A client that let the driver choose reads the number back from register 21.
    d->lastConfigured = ep->number;
    return Success;
}

// ---------------------------------------------------------------------------
// Registers 8-14

// Loads a write again after its packets were flushed: none while host data
// waits on a control endpoint (its interrupt ends the write), and the
// completion at once when an aborted write has nothing more to send.
void RestartIn(UdcDevice* d, UdcEndpoint* ep)
{
    if (HostDataWaits(d, ep)) {
        EnableEndpointInterrupt(d, ep);
        return;
    }
    StartIn(d, ep);
    if (ep->loadedBanks == 0) {
        EndWrite(d, ep);
    }
}

// RST_EP empties the FIFO and resets the data toggle; a transfer in progress
// goes on. A read takes its next packet from bank 0. A write goes on from
// its first byte that has not gone out: a packet the host has taken, whose
// TXCOMP is not served yet, stays counted; the packets flushed are loaded
// again. The endpoint's interrupt is off meanwhile.
void ClearHalt(UdcDevice* d, UdcEndpoint* ep)
{
    const bool running = ep->inProgress != 0 && ep->status.kind == kUdcStatusNone;
    Value sent = 0;
    if (running) {
        DisableEndpointInterrupt(d, ep);
        if (ep->direction == 0) {
            // The packet marked ready cancelled first: what the host has
            // taken by then shows as TXCOMP, and nothing more goes out.
            CsrClear(d, ep, UDP_TXPKTRDY);
            if (ep->loadedBanks != 0 && (read32(Reg(d, UDP_CSR(ep->number))) & UDP_TXCOMP) != 0) {
                sent = 1;
            }
        }
    }
    PulseEndpointReset(d, ep);
    ep->nextBank = 1; // the emptied FIFO fills bank 0 first
    const uint32_t v = CsrBase(d, ep);
    write32(Reg(d, UDP_CSR(ep->number)), v & ~UDP_EPEDS);
    write32(Reg(d, UDP_CSR(ep->number)), v);
    ep->halted = 0;
    if (!running) {
        return;
    }
    if (ep->direction == 0) {
        RequeueFlushedPackets(ep, sent);
        if (ep->loadedBanks == 0) {
            RestartIn(d, ep);
            return;
        }
    }
    EnableEndpointInterrupt(d, ep);
}

Error EndpointRegister(UdcDevice* d, Value reg, Value number)
{
    if (number >= kUdcEndpoints) {
        return IllegalAddress;
    }
    UdcEndpoint* ep = &d->endpoints[number];
    switch (reg) {
    case kRegStallOnce:
        if (ep->typeCode != UDP_EPTYPE_CTRL || ep->inProgress != 0) {
            return kRefused;
        }
        CsrSet(d, ep, UDP_FORCESTALL);
        EnableEndpointInterrupt(d, ep);
        return Success;
    case kRegHalt:
    case kRegHaltToo:
        if (ep->inProgress != 0) {
            return kRefused;
        }
        ep->halted = 1;
        CsrSet(d, ep, UDP_FORCESTALL);
        EnableEndpointInterrupt(d, ep);
        return Success;
    case kRegClearHalt:
    case kRegClearHaltToo:
        ClearHalt(d, ep);
        return Success;
    case kRegEndTransfer:
    case kRegEndTransferToo:
        if (ep->configured == 0) {
            return IllegalAddress;
        }
        ep->inProgress = 0;
        ep->abort = 0;
        memset(&ep->status, 0, sizeof ep->status);
        // Loaded IN packets are flushed, so that the next write starts on
        // an empty FIFO and no completion of the old one is left behind.
        if ((read32(Reg(d, UDP_CSR(ep->number))) & UDP_TXPKTRDY) != 0 || ep->loadedBanks != 0) {
            CsrClear(d, ep, UDP_TXPKTRDY | UDP_TXCOMP);
            PulseEndpointReset(d, ep);
            ep->loadedBanks = 0;
        }
        return Success;
    default:
        return IllegalRegisterNumber;
    }
}

} // namespace

extern "C" {

Value at91initUDC(const UdcStartRecord* start)
{
    UdcDevice* d = &Udc;
    d->clockOn = udcClockOn;
    d->registers = kUdpBase;
    d->name = kDeviceName;
    for (Value n = 0; n < kUdcEndpoints; ++n) {
        d->endpoints[n].fifoSize = kFifoSize[n];
        d->endpoints[n].dualBank = kDualBank[n];
    }
    d->vbusSense = start->vbusSense;
    d->pullUpControl = start->pullUpControl;

    (void)SetExceptionHandler(kVector, udcInterruptHandler, bus_address(d), kInterruptName);
    (void)EnableVector(kVector);

    ResetAllEndpoints(d);
    // With pull-up control the device starts detached, and the host sees it only after the client
    // writes register 3. Without it the connection counts as permanent and that write is refused.
    if (d->pullUpControl != nullptr) {
        d->pullUpControl(0);
        d->connected = 0;
    } else {
        d->connected = 1;
    }
    d->clockOn();
    write32(Reg(d, UDP_GLB_STAT), 0);
    // Masks everything first, then lets only the bus events through; endpoint interrupts follow
    // with their transfers.
    write32(Reg(d, UDP_IDR), kAllInterrupts);
    write32(Reg(d, UDP_IER), kBusEvents);

    IODeviceVectorStruct& v = d->vector;
    v.Open = udcOpen;
    v.ReadBuffer = udcReadBuffer;
    v.WriteBuffer = udcWriteBuffer;
    v.ReadBuffers = udcReadBuffers;
    v.WriteBuffers = udcWriteBuffers;
    v.ReadRegister = udcReadRegister;
    v.WriteRegister = udcWriteRegister;
    v.ReadStatus = udcReadStatus;
    v.WriteStatus = udcWriteStatus;
    v.Reset = udcReset;
    v.RequiresReset = 1;
    v.NoCacheSynchronise = 0;
    v.Name = d->name;
    return RegisterIODeviceVector(&d->vector, d->name);
}

Error udcOpen(IODeviceVector)
{
    return Success;
}

Error udcReadBuffer(IODeviceVector device, Value flags, Value endpoint, Address address, Value length)
{
    // A record on the stack is enough here, because udcReadBuffers copies it before it returns.
    Buffer b = {kBufferTypeSingle, address, length, 0};
    return udcReadBuffers(device, flags, endpoint, &b);
}

Error udcWriteBuffer(IODeviceVector device, Value flags, Value endpoint, Address address, Value length)
{
    Buffer b = {kBufferTypeSingle, address, length, 0};
    return udcWriteBuffers(device, flags, endpoint, &b);
}

Error udcReadBuffers(IODeviceVector device, Value flags, Value endpoint, Buffer* buffers)
{
    UdcDevice* d = DeviceOf(device);
    if (d->busResetEvent != 0) {
        return Success; // dropped: the client learns of the reset from the status read
    }
    const Error e = CheckTransfer(d, endpoint, true, flags, kReadShortPacketEnds);
    if (e != Success) {
        return e;
    }
    UdcEndpoint* ep = &d->endpoints[endpoint & kEndpointNumberMask];
    // Written only after CheckTransfer has ruled out a running transfer, whose own end condition
    // would otherwise change.
    ep->endFlag = static_cast<uint8_t>(flags & kReadShortPacketEnds);
    Value total = 0;
    if (CopyBufferList(ep, buffers, &total) == 0) {
        return TooManyBuffers;
    }
    DisableEndpointInterrupt(d, ep);
    StartTransfer(ep, 1, endpoint);
    // Data or a SETUP that came before the read is still flagged in the CSR and is delivered as
    // soon as the interrupt is enabled.
    EnableEndpointInterrupt(d, ep);
    return Success;
}

Error udcWriteBuffers(IODeviceVector device, Value flags, Value endpoint, Buffer* buffers)
{
    UdcDevice* d = DeviceOf(device);
    if (d->busResetEvent != 0) {
        // Dropped like a read: Success here does not promise a completion until the reset event
        // has been collected.
        return Success;
    }
    const Error e = CheckTransfer(d, endpoint, false, flags, kWriteZeroLengthPacket | kWriteZeroLengthOnly);
    if (e != Success) {
        return e;
    }
    UdcEndpoint* ep = &d->endpoints[endpoint & kEndpointNumberMask];
    Value total = 0;
    if (CopyBufferList(ep, buffers, &total) == 0) {
        return TooManyBuffers;
    }
    // Turns the list into one empty last record. kWriteZeroLengthPacket must be given too: without
    // it endFlag stays 0 and the empty write is answered with IllegalLength.
    if ((flags & kWriteZeroLengthOnly) != 0) {
        ep->buffers[0].BufferType |= LastBuffer;
        ep->buffers[0].Length = 0;
        total = 0;
    }
    ep->endFlag = 0;
    if ((flags & kWriteZeroLengthPacket) != 0) {
        if (ep->typeCode == UDP_EPTYPE_ISO_IN) {
            return kRefused;
        }
        // Only data that fills its last packet needs a zero-length one to show its end. At
        // maxPacket 64, 128 bytes leave 0 and get one; 130 leave 2, and that short packet already
        // ends the transfer. A total of 0 sends just the empty packet.
        ep->endFlag = ((ep->maxPacket - 1) & total) == 0 ? 1 : 0;
    }
    if (total == 0 && ep->endFlag == 0) {
        return IllegalLength;
    }
    DisableEndpointInterrupt(d, ep);
    StartTransfer(ep, 0, endpoint);
    if (HostDataWaits(d, ep)) {
        EnableEndpointInterrupt(d, ep); // nothing loaded: the interrupt ends the write
    } else {
        StartIn(d, ep);
    }
    return Success;
}

Error udcReadRegister(IODeviceVector device, Value reg, Value* value)
{
    UdcDevice* d = DeviceOf(device);
    switch (reg) {
    case kRegAddress:
        *value = read32(Reg(d, UDP_FADDR)) & UDP_FADD_MASK;
        return Success;
    case kRegVbus:
        if (d->vbusSense == nullptr) {
            return IllegalRegisterNumber;
        }
        *value = d->vbusSense() != 0 ? 1 : 0;
        return Success;
    case kRegConnect:
        *value = d->connected;
        return Success;
    case kRegReserved4:
    case kRegReserved5:
        *value = 0;
        return Success;
    case kRegEndpointCount:
        *value = kEndpointsWithFifo;
        return Success;
    case kRegFrameNumber:
        *value = read32(Reg(d, UDP_FRM_NUM)) & UDP_FRM_NUM_MASK;
        return Success;
    case kRegReserved18:
        *value = 1;
        return Success;
    case kRegEndpointRecords:
        *value = kUdcEndpoints;
        return Success;
    case kRegBufferRecords:
        *value = kUdcBufferRecords;
        return Success;
    case kRegLastConfigured:
        *value = d->lastConfigured;
        return Success;
    default:
        return IllegalRegisterNumber;
    }
}

Error udcWriteRegister(IODeviceVector device, Value reg, Value value)
{
    UdcDevice* d = DeviceOf(device);
    switch (reg) {
    case kRegAddress:
        if ((value & UDP_FADD_MASK) == 0) {
            return IllegalAddress;
        }
        // Takes effect at once, so it belongs after the status stage of SET_ADDRESS, which the
        // host still runs at the old address. The register's other bits are kept.
        write32(Reg(d, UDP_FADDR), (read32(Reg(d, UDP_FADDR)) & ~UDP_FADD_MASK) | (value & UDP_FADD_MASK));
        write32(Reg(d, UDP_GLB_STAT), read32(Reg(d, UDP_GLB_STAT)) | UDP_FADDEN);
        return Success;
    case kRegConnect:
        if (d->pullUpControl == nullptr) {
            return IllegalRegisterNumber;
        }
        d->pullUpControl(value != 0 ? 1 : 0);
        d->connected = value != 0 ? 1 : 0;
        return Success;
    case kRegEndpointRecords:
        // The count is fixed; writing the same value is accepted and any other is refused.
        return value == kUdcEndpoints ? Success : kRefused;
    default:
        if (reg >= kRegStallOnce && reg <= kRegEndTransferToo) {
            return EndpointRegister(d, reg, value);
        }
        return IllegalRegisterNumber;
    }
}

Error udcReadStatus(IODeviceVector device, Value kind, Address buffer, Value length)
{
    UdcDevice* d = DeviceOf(device);
    if ((kind & kStatusKindMask) != kStatusKindCompletion) {
        return IllegalStatusNumber;
    }
    if (length != sizeof(UdcStatus)) {
        return IllegalLength;
    }
    UdcStatus s = {kUdcStatusNone, 0, 0, 0};
    if (d->busResetEvent != 0) {
        s = {kUdcStatusBusEvent, 0, 0, kBusEventReset};
        d->busResetEvent = 0;
    } else if (d->suspendEvent != 0) {
        s = {kUdcStatusBusEvent, 0, 0, kBusEventSuspend};
        d->suspendEvent = 0;
    } else if (d->resumeEvent != 0) {
        s = {kUdcStatusBusEvent, 0, 0, kBusEventResume};
        d->resumeEvent = 0;
    } else {
        for (Value i = 1; i <= kUdcEndpoints; ++i) {
            UdcEndpoint* ep = &d->endpoints[(d->lastReported + i) % kUdcEndpoints];
            if (ep->status.kind != kUdcStatusNone) {
                // The handler keeps off the endpoint while its status and
                // in-progress flag are cleared: its interrupt is off (since
                // the completion) and stays off.
                DisableEndpointInterrupt(d, ep);
                s = ep->status;
                memset(&ep->status, 0, sizeof ep->status);
                ep->inProgress = 0;
                d->lastReported = ep->number;
                break;
            }
        }
    }
    memcpy(Bytes(buffer), &s, sizeof s);
    return Success;
}

Error udcWriteStatus(IODeviceVector device, Value kind, Address buffer, Value length)
{
    UdcDevice* d = DeviceOf(device);
    if ((kind & kStatusKindMask) != kStatusKindConfigure) {
        return IllegalStatusNumber;
    }
    if (length != sizeof(UdcEndpointConfig)) {
        return IllegalLength;
    }
    UdcEndpointConfig c;
    memcpy(&c, Bytes(buffer), sizeof c);
    return Configure(d, c);
}

Error udcReset(IODeviceVector device)
{
    UdcDevice* d = DeviceOf(device);
    for (Value n = 0; n < kUdcEndpoints; ++n) {
        UdcEndpoint* ep = &d->endpoints[n];
        DisableEndpointInterrupt(d, ep);
        for (Buffer& b : ep->buffers) {
            // Nothing is copied through these records any more: a read ended below has its status
            // set, and an aborted write loads no further packet.
            b.TheAddress = 0;
        }
        if (ep->inProgress != 0 && ep->status.kind == kUdcStatusNone) {
            // A read can end at once, with the bytes it has. A write may have packets in the FIFO,
            // so it is only marked; ServeTxComplete lets them go out and then reports the end.
            if (ep->direction == 1) {
                SetStatus(ep, kUdcStatusReadEnded, kDetailByReset);
                Notify(d);
            } else {
                ep->abort = 1;
                EnableEndpointInterrupt(d, ep);
            }
        }
    }
    return Success;
}

Value udcInterruptHandler(void*, Address argument)
{
    UdcDevice* d = reinterpret_cast<UdcDevice*>(static_cast<uintptr_t>(argument));
    const uint32_t isr = read32(Reg(d, UDP_ISR));
    const uint32_t imr = read32(Reg(d, UDP_IMR));
    if ((isr & UDP_RXSUSP) != 0) {
        d->suspendEvent = 1;
        d->resumeEvent = 0;
        Notify(d);
        write32(Reg(d, UDP_IDR), UDP_RXSUSP);
        write32(Reg(d, UDP_ICR), UDP_RXSUSP);
    }
    if ((isr & UDP_RXRSM) != 0) {
        d->clockOn();
        d->resumeEvent = 1;
        d->suspendEvent = 0;
        Notify(d);
        write32(Reg(d, UDP_IER), UDP_RXSUSP);
        write32(Reg(d, UDP_ICR), UDP_RXSUSP);
        write32(Reg(d, UDP_ICR), UDP_RXRSM);
    }
    if ((isr & UDP_ENDBUSRES) != 0) {
        write32(Reg(d, UDP_CSR(0)), UDP_EPEDS);
        write32(Reg(d, UDP_IER), kBusEvents);
        ResetAllEndpoints(d);
        d->busResetEvent = 1;
        Notify(d);
        write32(Reg(d, UDP_ICR), UDP_ENDBUSRES);
    }
    for (Value n = 0; n < kUdcEndpoints; ++n) {
        UdcEndpoint* ep = &d->endpoints[n];
        if ((isr & UDP_EPINT(n)) != 0 && !TaskSideAtWork(ep, imr)) {
            ServeEndpoint(d, ep);
        }
    }
    return 0;
}

} // extern "C"
