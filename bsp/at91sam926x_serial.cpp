// Serial driver for the debug unit (DBGU, port 0) and USART0-USART2 (ports
// 1-3) under the kernel's serial device framework. The framework owns the
// IODevice and the buffer rings; the driver moves the bytes. Single bytes go
// through the holding registers, one interrupt each; longer buffers go through
// the unit's PDC, one transfer at a time, with one interrupt per buffer. Each
// interrupt serves one event: a line error, an empty transmitter, a full PDC
// receive buffer or a received byte.
//
// The transmitter is handed between the posting task and the interrupt by the
// transmitter-idle flag alone: a post claims it with a test-and-set from 1 to
// 0, the interrupt hands it back from 0 to 1 when it finds nothing more to send.
//
// The PDC carries one direction at a time (starting a transfer stops and
// clears both channels): while a PDC receive runs, transmit buffers go byte
// by byte through THR, and while a PDC transmit runs, or older receive buffers
// are outstanding, a receive list is filled byte by byte through RXRDY. In
// polled mode the transmitter also sends one byte at a time.
//
// The DBGU's registers are laid out like the USART's where the driver uses
// them, so the USART names serve both units.
#include "at91sam926x_serial.h"

#include "at91sam9263.h"
#include "at91sam9263_pdc.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_usart.h"
#include "at91sam926x.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/serial.h"
#include "tk_at91sam926x_interrupt.h"

namespace {

using namespace at91;

constexpr Value kPanicNoMasterClock = 435;
constexpr Value kNotMine = 1;
constexpr Error kFailed = 1;

// Per-port constants: the unit, its interrupt, its pins and its clock.
struct PortConfig {
    uint32_t registers;
    const char* label;
    const char* interruptName;
    Value vector;
    bool chained; // on the system controller's shared vector
    uint32_t pio;
    uint32_t peripheralA;
    uint32_t peripheralB;
    uint32_t peripheralClock;
};

const PortConfig kPortConfig[kSerialPorts] = {
    {kDbguBase, "DEBUG", "Console Interrupt", AicVector(kIdSysc), true, kPiocBase, PIO_LINE(30) | PIO_LINE(31), 0,
     PMC_PID(kIdSysc)},
    {kUsart0Base, "USART0", "USART0 Interrupt", AicVector(kIdUs0), false, kPioaBase,
     PIO_LINE(26) | PIO_LINE(27) | PIO_LINE(28) | PIO_LINE(29) | PIO_LINE(30), 0, PMC_PID(kIdUs0)},
    {kUsart1Base, "USART1", "USART1 Interrupt", AicVector(kIdUs1), false, kPiodBase, PIO_LINE(0) | PIO_LINE(1),
     PIO_LINE(7) | PIO_LINE(8) | PIO_LINE(10), PMC_PID(kIdUs1)},
    {kUsart2Base, "USART2", "USART2 Interrupt", AicVector(kIdUs2), false, kPiodBase, PIO_LINE(2) | PIO_LINE(3),
     PIO_LINE(5) | PIO_LINE(6) | PIO_LINE(9), PMC_PID(kIdUs2)},
};

// Line errors, and the interrupts a port runs with in byte mode.
constexpr uint32_t kLineErrors = US_OVRE | US_FRAME | US_PARE;
constexpr uint32_t kByteModeInterrupts = US_RXRDY | kLineErrors;
constexpr uint32_t kAllInterrupts = 0xFFFFFFFF;
// Both sides reset and disabled.
constexpr uint32_t kResetAndDisable = US_RSTRX | US_RSTTX | US_RXDIS | US_TXDIS;
// 8 data bits, no parity, 1 stop bit, normal mode, master clock.
constexpr uint32_t kDefaultMode = US_CHRL_8 | US_PAR_NONE | US_NBSTOP_1;
// PAR 5 means no parity as well as PAR_NONE (4).
constexpr uint32_t kParNoParity = 0x5u << 9;
// The DBGU's reserved word and the USART's timeguard share this offset.
constexpr uint32_t kTimeguard = US_TTGR;

// The most the driver puts into one PDC transfer: the counters are 16 bits,
// and one report of received bytes carries at most kSerialMaxReceived.
constexpr Value kMaxTransmitTransfer = 0xFFFF;
constexpr Value kMaxReceiveTransfer = kSerialMaxReceived;
// Rates whose 16-fold does not fit in 32 bits make no divisor.
constexpr Value kMaxBaudRate = 0xFFFFFFFFu / 16;

// The ports, all zero until created.
SerialPort Ports[kSerialPorts];
// Master clock in Hz, read once at the first creation.
Value MasterClockHz;

SerialPort* PortOf(SerialDevice* device)
{
    return reinterpret_cast<SerialPort*>(device);
}

bool Usable(const SerialPort* p)
{
    return p != nullptr && p->registers != 0;
}

uint32_t Reg(const SerialPort* p, uint32_t offset)
{
    return p->registers + offset;
}

uint32_t PdcReg(const SerialPort* p, uint32_t offset)
{
    return p->registers + kPeriphPdcOffset + offset;
}

const uint8_t* Bytes(Address address)
{
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// floor(MCK x 10 / (baud x 16)), rounded to the nearest tenth's divisor.
uint32_t Divisor(Value baud)
{
    if (baud == 0 || baud > kMaxBaudRate) {
        return 0;
    }
    const uint32_t x = (MasterClockHz * 10) / (baud * 16);
    return x / 10 + (x % 10 >= 5 ? 1 : 0);
}

// Both PDC channels stopped and every pointer and counter cleared.
void PdcStop(const SerialPort* p)
{
    write32(PdcReg(p, PERIPH_PTCR), PERIPH_RXTDIS);
    write32(PdcReg(p, PERIPH_PTCR), PERIPH_TXTDIS);
    write32(PdcReg(p, PERIPH_TNPR), 0);
    write32(PdcReg(p, PERIPH_TNCR), 0);
    write32(PdcReg(p, PERIPH_RNPR), 0);
    write32(PdcReg(p, PERIPH_RNCR), 0);
    write32(PdcReg(p, PERIPH_TPR), 0);
    write32(PdcReg(p, PERIPH_TCR), 0);
    write32(PdcReg(p, PERIPH_RPR), 0);
    write32(PdcReg(p, PERIPH_RCR), 0);
}

// Stopped, cleared and both channels enabled again.
void PdcReset(const SerialPort* p)
{
    PdcStop(p);
    write32(PdcReg(p, PERIPH_PTCR), PERIPH_RXTEN);
    write32(PdcReg(p, PERIPH_PTCR), PERIPH_TXTEN);
}

// One PDC transfer in one direction; the other direction is stopped with it.
void PdcStart(const SerialPort* p, bool receive, Address address, Value length)
{
    const uint32_t pointer = receive ? PERIPH_RPR : PERIPH_TPR;
    const uint32_t counter = receive ? PERIPH_RCR : PERIPH_TCR;
    const uint32_t nextPointer = receive ? PERIPH_RNPR : PERIPH_TNPR;
    const uint32_t nextCounter = receive ? PERIPH_RNCR : PERIPH_TNCR;
    PdcReset(p);
    if (read32(PdcReg(p, counter)) == 0) {
        write32(PdcReg(p, pointer), address);
        write32(PdcReg(p, counter), length);
        write32(PdcReg(p, nextPointer), 0);
        write32(PdcReg(p, nextCounter), 0);
    } else if (read32(PdcReg(p, nextCounter)) == 0) {
        write32(PdcReg(p, nextPointer), address);
        write32(PdcReg(p, nextCounter), length);
    }
    write32(PdcReg(p, PERIPH_PTCR), receive ? PERIPH_RXTEN : PERIPH_TXTEN);
}

// A PDC transmit is running from its start until its TXEMPTY is served.
bool TransmitPdcRunning(const SerialPort* p)
{
    return p->transmitterIdle == 0 && p->transmitCount > 1;
}

// Puts the rest of a transmit buffer into the hardware: a single byte (or, in
// polled mode and while a PDC receive holds the PDC, one byte at a time)
// through THR, anything longer through the PDC. Answers whether THR took it.
bool StartTransmit(SerialPort* p, Address address, Value remaining)
{
    if (remaining <= 1 || p->polled != 0 || p->receiveCount != 0) {
        p->transmitCount = static_cast<uint16_t>(remaining <= 1 ? remaining : 1);
        write32(Reg(p, US_THR), *Bytes(address));
        return true;
    }
    const Value length = remaining < kMaxTransmitTransfer ? remaining : kMaxTransmitTransfer;
    p->transmitCount = static_cast<uint16_t>(length);
    PdcStart(p, false, address, length);
    return false;
}

Value ServeTransmitterEmpty(SerialPort* p)
{
    SerialBufferBytesSent(&p->device, &p->transmitRing, p->transmitCount);
    Buffer* next = nullptr;
    if (SerialBufferCurrentBuffer(&p->transmitRing, &next) == Success) {
        // TXEMPTY stays enabled for a PDC transfer.
        if (StartTransmit(p, next->TheAddress + next->Transferred, next->Length - next->Transferred)) {
            write32(Reg(p, US_IER), US_TXEMPTY);
        }
    } else if (INTERRUPT_TestAndSet(&p->transmitterIdle, 0, 1) == 0) {
        write32(Reg(p, US_IDR), US_TXEMPTY);
        // A PDC receive still running keeps its channel.
        if (p->receiveCount == 0) {
            PdcStop(p);
        }
    }
    SerialNotifyTask(&p->device);
    return Success;
}

Value ServeReceiveBufferFull(SerialPort* p)
{
    write32(Reg(p, US_IDR), US_RXBUFF);
    write32(Reg(p, US_IER), US_RXRDY);
    PdcStop(p);
    const Address address = p->receiveAddress;
    const Value count = p->receiveCount;
    p->receiveCount = 0;
    // The PDC has put the bytes into the posted buffer: the report completes it.
    SerialBufferBytesReceived(&p->device, &p->receiveRing, Bytes(address), count);
    SerialNotifyTask(&p->device);
    return Success;
}

Value ServeReceivedByte(SerialPort* p)
{
    const uint8_t byte = static_cast<uint8_t>(read32(Reg(p, US_RHR)));
    SerialBufferBytesReceived(&p->device, &p->receiveRing, &byte, 1);
    SerialNotifyTask(&p->device);
    return Success;
}

} // namespace

extern "C" {

Value dev_at91sam926x_serial_init(Value port, Value baudRate)
{
    if (port >= kSerialPorts) {
        return kFailed;
    }
    const PortConfig& c = kPortConfig[port];
    SerialPort* p = &Ports[port];
    p->registers = c.registers;
    p->label = c.label;
    p->interruptName = c.interruptName;
    p->transmitterIdle = 1;
    p->port = port;

    if (MasterClockHz == 0) {
        const Value mck = GetMasterClock();
        if (mck == 0) {
            INTERRUPT_PanicHelper(nullptr, kPanicNoMasterClock);
        }
        MasterClockHz = mck;
    }

    write32(Reg(p, US_IDR), kAllInterrupts);
    write32(Reg(p, US_CR), kResetAndDisable);
    write32(Reg(p, US_BRGR), Divisor(baudRate));
    write32(Reg(p, kTimeguard), 0);
    PdcReset(p);
    write32(Reg(p, US_MR), kDefaultMode);
    p->baudRate = baudRate;

    write32(c.pio + PIO_ASR, c.peripheralA);
    write32(c.pio + PIO_BSR, c.peripheralB);
    write32(c.pio + PIO_PDR, c.peripheralA | c.peripheralB);
    write32(kPmcBase + PMC_PCER, c.peripheralClock);

    const SerialDriverTable table = {
        kSerialDriverTableVersion,
        serialPostReceive,
        serialPostTransmit,
        serialGetSettings,
        serialSetSettings,
        serialPoll,
        serialReset,
        0, // receive address alignment
        0, // receive length alignment
        0, // transmit address alignment
        0, // transmit length alignment
        0, // not I/O coherent
        1, // the framework keeps the caches clean over its own bytes
        0, // no driver register
        nullptr,
        nullptr, // no further registers
        nullptr,
        0,
    };
    // Its answer is not looked at: the unit and its interrupt go on regardless.
    (void)SerialDeviceInit(&p->device, &table, port, c.label);

    write32(Reg(p, US_CR), US_TXEN);
    write32(Reg(p, US_CR), US_RXEN);
    write32(Reg(p, US_IER), kByteModeInterrupts);

    p->chain.handler = serialInterruptHandler;
    p->chain.argument = static_cast<Address>(reinterpret_cast<uintptr_t>(p));
    p->chain.vector = c.vector;
    p->chain.next = nullptr;
    if (c.chained) {
        (void)SetChainedExceptionHandler(&p->chain, c.interruptName);
    } else {
        (void)SetExceptionHandler(c.vector, serialInterruptHandler, bus_address(&p->chain), c.interruptName);
    }
    return EnableVector(c.vector);
}

Error serialPostReceive(SerialDevice* device, Buffer* records, Value count, Value kind, Value argument)
{
    SerialPort* p = PortOf(device);
    if (!Usable(p)) {
        return kFailed;
    }
    // A PDC receive fills the oldest posted buffer only.
    Buffer* current = nullptr;
    const bool ringWasEmpty = SerialBufferCurrentBuffer(&p->receiveRing, &current) != Success;
    const Error e = SerialBufferPostBuffers(&p->receiveRing, records, count, kind, argument);
    if (e != Success) {
        return e;
    }
    if (count == 0 || records[0].Length <= 1 || p->polled != 0) {
        return Success; // byte by byte through RXRDY
    }
    // Behind older buffers, or while a PDC transmit holds the PDC, the list is
    // received byte by byte too.
    if (!ringWasEmpty || p->receiveCount != 0 || TransmitPdcRunning(p)) {
        return Success;
    }
    const Value length = records[0].Length < kMaxReceiveTransfer ? records[0].Length : kMaxReceiveTransfer;
    p->receiveAddress = records[0].TheAddress;
    p->receiveCount = static_cast<uint16_t>(length);
    PdcStart(p, true, p->receiveAddress, length);
    write32(Reg(p, US_IDR), US_RXRDY);
    write32(Reg(p, US_IER), US_RXBUFF);
    return Success;
}

Error serialPostTransmit(SerialDevice* device, Buffer* records, Value count, Value kind, Value argument)
{
    SerialPort* p = PortOf(device);
    if (!Usable(p)) {
        return kFailed;
    }
    const Error e = SerialBufferPostBuffers(&p->transmitRing, records, count, kind, argument);
    if (e != Success) {
        return e;
    }
    if (count == 0 || records[0].Length == 0) {
        return Success;
    }
    // A transmission running: its interrupt starts the new buffers in turn.
    if (INTERRUPT_TestAndSet(&p->transmitterIdle, 1, 0) != 0) {
        return Success;
    }
    if ((read32(Reg(p, US_IMR)) & US_TXEMPTY) != 0 && (read32(Reg(p, US_CSR)) & US_TXEMPTY) == 0) {
        return Success;
    }
    (void)StartTransmit(p, records[0].TheAddress, records[0].Length);
    write32(Reg(p, US_IER), US_TXEMPTY);
    return Success;
}

Value serialInterruptHandler(void* context, Address argument)
{
    if (context == nullptr && argument == 0) {
        return kNotMine;
    }
    const ChainedHandler* chain = reinterpret_cast<const ChainedHandler*>(static_cast<uintptr_t>(argument));
    if (chain == nullptr) {
        return kNotMine;
    }
    SerialPort* p = reinterpret_cast<SerialPort*>(static_cast<uintptr_t>(chain->argument));
    if (!Usable(p)) {
        return kNotMine;
    }
    const uint32_t status = read32(Reg(p, US_CSR));
    if ((status & kLineErrors) != 0) {
        // The byte in error is lost and a character being sent may be cut.
        write32(Reg(p, US_CR), US_RSTSTA);
        write32(Reg(p, US_CR), US_RSTRX);
        write32(Reg(p, US_CR), US_RXEN);
        write32(Reg(p, US_CR), US_RSTTX);
        write32(Reg(p, US_CR), US_TXEN);
        return Success;
    }
    const uint32_t enabled = read32(Reg(p, US_IMR));
    if ((status & enabled & US_TXEMPTY) != 0) {
        return ServeTransmitterEmpty(p);
    }
    if ((status & enabled & US_RXBUFF) != 0) {
        return ServeReceiveBufferFull(p);
    }
    if ((status & US_RXRDY) != 0) {
        return ServeReceivedByte(p);
    }
    return kNotMine;
}

Error serialGetSettings(SerialDevice* device, SerialSettings* settings)
{
    SerialPort* p = PortOf(device);
    if (!Usable(p) || settings == nullptr) {
        return kFailed;
    }
    const uint32_t mode = read32(Reg(p, US_MR));
    SerialSettings s = {p->baudRate, 8, SerialStopBits1, SerialParityNone};
    if (p->port != 0) {
        // The DBGU has neither field: always 8 data bits and 1 stop bit.
        s.dataBits = 5 + ((mode & US_CHRL_MASK) >> 6);
        switch (mode & US_NBSTOP_MASK) {
        case US_NBSTOP_1:
            s.stopBits = SerialStopBits1;
            break;
        case US_NBSTOP_1_5:
            s.stopBits = SerialStopBits1_5;
            break;
        case US_NBSTOP_2:
            s.stopBits = SerialStopBits2;
            break;
        default:
            return kFailed;
        }
    }
    switch (mode & US_PAR_MASK) {
    case US_PAR_NONE:
    case kParNoParity:
        s.parity = SerialParityNone;
        break;
    case US_PAR_EVEN:
        s.parity = SerialParityEven;
        break;
    case US_PAR_ODD:
        s.parity = SerialParityOdd;
        break;
    default:
        return kFailed; // space, mark or multidrop
    }
    *settings = s;
    return Success;
}

Error serialSetSettings(SerialDevice* device, const SerialSettings* settings)
{
    SerialPort* p = PortOf(device);
    if (!Usable(p) || settings == nullptr) {
        return kFailed;
    }
    uint32_t mode = 0;
    switch (settings->dataBits) {
    case 5:
        mode = US_CHRL_5;
        break;
    case 6:
        mode = US_CHRL_6;
        break;
    case 7:
        mode = US_CHRL_7;
        break;
    case 8:
        mode = US_CHRL_8;
        break;
    default:
        return kFailed;
    }
    switch (settings->stopBits) {
    case SerialStopBits1:
        break;
    case SerialStopBits1_5:
        mode |= US_NBSTOP_1_5;
        break;
    case SerialStopBits2:
        mode |= US_NBSTOP_2;
        break;
    default:
        return kFailed;
    }
    switch (settings->parity) {
    case SerialParityNone:
        mode |= US_PAR_NONE;
        break;
    case SerialParityOdd:
        mode |= US_PAR_ODD;
        break;
    case SerialParityEven:
        break;
    default:
        return kFailed;
    }
    if (settings->baudRate == 0 || settings->baudRate > kMaxBaudRate) {
        return kFailed;
    }

    write32(Reg(p, US_CR), US_TXDIS);
    write32(Reg(p, US_CR), US_RXDIS);
    write32(Reg(p, US_IDR), kAllInterrupts);
    write32(Reg(p, US_CR), kResetAndDisable);
    write32(Reg(p, US_BRGR), Divisor(settings->baudRate));
    write32(Reg(p, kTimeguard), 0);
    PdcReset(p);
    write32(Reg(p, US_MR), mode);
    write32(Reg(p, US_CR), US_TXEN);
    write32(Reg(p, US_CR), US_RXEN);
    write32(Reg(p, US_IER), kByteModeInterrupts);
    // A PDC receive that was cut leaves its buffer to be filled byte by byte.
    p->receiveCount = 0;
    // A transfer that was cut starts again from its first byte not yet
    // reported as sent, at the new settings.
    if (p->transmitterIdle == 0) {
        p->transmitCount = 0;
        write32(Reg(p, US_IER), US_TXEMPTY);
    }
    p->baudRate = settings->baudRate;
    return Success;
}

Error serialReset(SerialDevice* device, Value which)
{
    SerialPort* p = PortOf(device);
    if (!Usable(p)) {
        return kFailed;
    }
    const Error e = SerialBufferHandleReset(&p->device, &p->receiveRing, &p->transmitRing, which);
    // A PDC transfer into or out of a buffer that the reset failed stops there.
    if ((which & SerialResetReceive) != 0 && p->receiveCount != 0) {
        write32(Reg(p, US_IDR), US_RXBUFF);
        write32(PdcReg(p, PERIPH_PTCR), PERIPH_RXTDIS);
        write32(Reg(p, US_IER), US_RXRDY);
        p->receiveCount = 0;
    }
    if ((which & SerialResetTransmit) != 0) {
        if (TransmitPdcRunning(p)) {
            write32(PdcReg(p, PERIPH_PTCR), PERIPH_TXTDIS);
        }
        // Nothing in the hardware belongs to a buffer any more.
        p->transmitCount = 0;
    }
    if ((which & SerialResetTransmit) != 0) {
        write32(Reg(p, US_CR), US_RSTTX);
        write32(Reg(p, US_CR), US_TXEN);
    } else {
        write32(Reg(p, US_CR), US_RSTRX);
        write32(Reg(p, US_CR), US_RXEN);
    }
    return e;
}

Error serialPoll(SerialDevice* device)
{
    SerialPort* p = PortOf(device);
    if (!Usable(p)) {
        return kFailed;
    }
    const Value polled = p->polled;
    p->polled = 1;
    (void)serialInterruptHandler(nullptr, bus_address(&p->chain));
    p->polled = polled;
    return Success;
}

} // extern "C"
