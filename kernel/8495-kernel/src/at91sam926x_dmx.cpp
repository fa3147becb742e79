// DMX512/RDM port device: the three ports on USART0-2, their initialisation
// (ports 2 and 3 from the board-user-init table), the shared regions, and the
// register and status operations through which the application drives a port.
#include "at91sam926x_dmx.h"

#include <stddef.h>
#include <string.h>

#include "at91sam9263.h"
#include "at91sam9263_pdc.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_usart.h"
#include "at91sam926x.h"
#include "at91sam926x_dmx_access.h"
#include "hw.h"
#include "kernel/dma.h"
#include "kernel/interrupt.h"
#include "kernel/stdio.h"
#include "kernel/tables.h"

using namespace at91;

#ifndef KCFG_DMX_PRODUCT_TAG
#error "KCFG_DMX_PRODUCT_TAG: the product tag of the configuration"
#endif

// Clock value that dmxBaudDivisor divides, shared by the ports. It is 0 until an initialisation
// has read the master clock, and goes back to 0 for a short while during a later one; a divisor
// computed then comes out as 0.
Value main_clock_freq;

namespace {

constexpr Value kPanicNoMasterClock = 1574;
constexpr Value kDmxRegionAttributes = 0x507;
// The memory map entries below hold the size less one, not the size itself.
constexpr Value kDmxRegionSizeMinusOne = kDmxSharedSize - 1;
constexpr Value kDmxRegionAlignment = 0xFFFFF000; // 4 KB
constexpr Value kPdcStopBoth = PERIPH_RXTDIS | PERIPH_TXTDIS;

// Fixed resources of a port.
struct DmxPortResources {
    const char* deviceName;
    const char* interruptName;
    const char* regionName;
    Address usart;
    Address pio;
    Value txdPinMask;
    Value rtsPinMask;
    // Lines handed to peripheral A; bsr holds those for peripheral B. pdr is the union of both,
    // for port 2 0x3 | 0x580 = 0x583, so a line added to one of them has to go into pdr as well.
    Value asr;
    Value bsr;
    Value pdr;
    Value peripheralId;
};

// Indexed by port number less one, so port 1 is "DmxDev0". The region names must match the
// reserved memory entries below letter for letter, because the initialisation finds its region by
// comparing strings.
const DmxPortResources kPorts[kDmxPorts] = {
    {"DmxDev0", "DmxDev0 Interrupt", "_dmxbuf0", kUsart0Base, kPioaBase, PIO_LINE(26), PIO_LINE(28), 0x7C000000, 0,
     0x7C000000, kIdUs0},
    {"DmxDev1", "DmxDev1 Interrupt", "_dmxbuf1", kUsart1Base, kPiodBase, PIO_LINE(0), PIO_LINE(7), 0x3, 0x580, 0x583,
     kIdUs1},
    {"DmxDev2", "DmxDev2 Interrupt", "_dmxbuf2", kUsart2Base, kPiodBase, PIO_LINE(2), PIO_LINE(5), 0xC, 0x260, 0x26C,
     kIdUs2},
};

// Static storage starts zeroed, so a port that was never initialised has a null deviceName;
// get_thisDev relies on that to skip it.
DmxDevice g_dmxDevices[kDmxPorts];

// Per port: two receive buffers and the transmit buffer, reached by the PDC.
uint8_t g_dmxLocalBuffers[kDmxPorts][3][kDmxBufferSize] KERNEL_DMA_MEMORY;

const char g_productTag[] = KCFG_DMX_PRODUCT_TAG;

// Reads a counter that the interrupt handler also increments and resets it to
// 0 in one step, so that no increment falls between the read and the reset.
Value readAndReset(Value* word)
{
    // The mask of all ones replaces the whole word, and the result is the word's content from
    // before the change.
    return INTERRUPT_AtomicModify(word, ~Value{0}, 0);
}

// Run by the initialisation before the port's vector is enabled, so the handler starts from a
// complete record. The slot count, the RDM identifiers and the firmware chunk length are not reset
// here and keep their values when a port is initialised again.
void writeDefaults(DmxDevice* dev)
{
    dev->mode = kDmxModeNeverStarted;
    dev->packetType = kDmxPacketNone;
    dev->event = kDmxEventNone;
    dev->subState = kDmxSubWaitBreak;
    dev->errorCount = 0;
    dev->errorFlag = kDmxErrorNone;
    dev->rdmChecksumErrors = 0;
    dev->rdmPackets = 0;
    dev->goodFrames = 0;
    dev->reserved = 0;
    dev->breaks = 0;
    dev->frameLength = kDmxMaxSlots;
    dev->candidateLength = 0;
    dev->candidateRepeats = 0;
    dev->deliveryDivider = 0;
    dev->dividerCount = 1;
    dev->framesSinceRead = 0;
    dev->startCode = 0;
    // With no bit set, command 5 is ignored until reception has been started or one of registers
    // 10 to 13 has been written.
    dev->configured = 0;
    dev->endSlot = 1;
    dev->rdmMuted = 0;
    dev->rdmEnabled = 0;
    dev->firmwareEnabled = 0;
    dev->txFrame = nullptr;
    dev->txLength = 0;
    dev->ackTimerSent = 0;
    dev->txWaitEmpty = 0;
    dev->productTag = g_productTag;
}

// Register 3: the port's commands.
void stopPort(DmxDevice* dev)
{
    // The sources are masked before the PDC and the line are stopped, so that stopping them does
    // not raise these interrupts. The mode stays as it was, and register 3 still answers it after
    // a stop.
    usartWrite(dev, US_IDR, kDmxUsartSources);
    pdcWrite(dev, PERIPH_PTCR, kPdcStopBoth);
    usartWrite(dev, US_CR, US_TXDIS);
    usartWrite(dev, US_CR, US_RXDIS);
    usartWrite(dev, US_CR, US_RSTSTA);
}

// Changes the state words while the USART sources are masked, so that the handler does not act on
// a half-changed state, and switches the USART last. The error and frame counters run on; just the
// error flag is cleared.
void startDmxReception(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, kDmxUsartSources);
    dev->errorFlag = kDmxErrorNone;
    dev->mode = kDmxModeDmx;
    dev->packetType = kDmxPacketNone;
    dev->event = kDmxEventNone;
    dev->subState = kDmxSubWaitBreak;
    dev->configured |= kDmxConfiguredStarted;
    switchUartToDmxReceiver(dev);
}

void command(DmxDevice* dev, Value value)
{
    // One of these bits is enough for command 5: after a write to register 11 alone, for example,
    // the transmitter can be started without a reception before it.
    constexpr uint8_t kAnyConfigured = kDmxConfiguredStarted | kDmxConfiguredEndSlot | kDmxConfiguredSlotCount |
                                       kDmxConfiguredRdmMaker | kDmxConfiguredRdmDevice;
    switch (value) {
    case 1:
        stopPort(dev);
        break;
    case 3:
        startDmxReception(dev);
        break;
    case 5:
        if ((dev->configured & kAnyConfigured) != 0) {
            dmxTransmitterOnly(dev);
        }
        break;
    case 7:
        dmxSendRdmAnswer(dev);
        break;
    default:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Shared regions: 4 KB each, page aligned, found by name in the memory map.

RESERVED_MEMORY_ENTRY(dmxbuf0buffers) = {kDmxRegionAttributes, kDmxRegionSizeMinusOne, kDmxRegionAlignment, "_dmxbuf0"};
RESERVED_MEMORY_ENTRY(dmxbuf1buffers) = {kDmxRegionAttributes, kDmxRegionSizeMinusOne, kDmxRegionAlignment, "_dmxbuf1"};
RESERVED_MEMORY_ENTRY(dmxbuf2buffers) = {kDmxRegionAttributes, kDmxRegionSizeMinusOne, kDmxRegionAlignment, "_dmxbuf2"};

// Ports 2 and 3 start at 250000 baud, after the raw NAND device and the system
// controller's clock, before the pin device.
BSP_USER_INIT_ENTRY(DmxDevice, initDmxDevice, BspInitDmx);

extern "C" Error initDmxDevice(void)
{
    // The results are dropped on purpose of order: a port that could not be set up does not keep
    // the next one from being tried, and the start-up hook still answers Success.
    dev_at91sam926x_dmx_init(2, 250000);
    dev_at91sam926x_dmx_init(3, 250000);
    return Success;
}

// ---------------------------------------------------------------------------
// Set-up steps shared by the initialisation and every switch of the USART.

// The nearest whole divisor of the master clock by the rate value (16 times
// the baud rate, or the firmware line's rate value), a half counting up.
Value dmxBaudDivisor(Value rate)
{
    if (rate == 0) {
        return 0; // no rate: the baud rate generator stays off
    }
    // Scaling by ten keeps one decimal digit for the rounding. With a clock of 100000000 and a
    // rate of 6000000, q is 166, so the result is 16 + 1 = 17; a rate of 4000000 (250000 baud)
    // gives 250 and exactly 25. Ten times the clock must fit in a Value, which for 32 bits means a
    // clock of at most 429496729.
    const Value q = (10 * main_clock_freq) / rate;
    return q / 10 + (q % 10 >= 5 ? 1 : 0);
}

// Leaves receiver and transmitter reset and disabled, with every source in kDmxUsartAll masked;
// whoever needs a direction has to enable it afterwards. The rate is taken as it is, so a caller
// with a baud rate multiplies by 16 first.
void dmxResetUsart(DmxDevice* dev, Value rate)
{
    usartWrite(dev, US_IDR, kDmxUsartAll);
    usartWrite(dev, US_CR, US_RSTRX | US_RSTTX | US_RXDIS | US_TXDIS);
    usartWrite(dev, US_BRGR, dmxBaudDivisor(rate));
    usartWrite(dev, US_TTGR, 0);
}

// Both channels are stopped before their registers change. The next pointers and counters are
// cleared ahead of the current ones, since the PDC reloads from the next set when a current
// counter runs out.
void dmxResetPdc(DmxDevice* dev)
{
    pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTDIS);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_TXTDIS);
    pdcWrite(dev, PERIPH_TNPR, 0);
    pdcWrite(dev, PERIPH_TNCR, 0);
    pdcWrite(dev, PERIPH_RNPR, 0);
    pdcWrite(dev, PERIPH_RNCR, 0);
    pdcWrite(dev, PERIPH_TPR, 0);
    pdcWrite(dev, PERIPH_TCR, 0);
    pdcWrite(dev, PERIPH_RPR, 0);
    pdcWrite(dev, PERIPH_RCR, 0);
    // Enabling the channels here moves no data: the counters are 0, and a transfer begins once a
    // count is written.
    pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTEN);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_TXTEN);
}

void dmxRestartReceiver(DmxDevice* dev, Value rate)
{
    usartWrite(dev, US_IDR, kDmxUsartSources);
    usartWrite(dev, US_CR, US_TXDIS);
    usartWrite(dev, US_CR, US_RSTTX);
    usartWrite(dev, US_CR, US_TXEN);
    usartWrite(dev, US_CR, US_RSTRX);
    usartWrite(dev, US_CR, US_RXEN);

    // This disables both directions again after the enables above, so receiver and transmitter are
    // off when the function returns, while the PDC channels are on with zero counts.
    dmxResetUsart(dev, rate);
    dmxResetPdc(dev);

    usartWrite(dev, US_MR, kDmxUsartMode);
    // Clears the error and break flags that the USART latched before the switch, so that they are
    // not taken for events of the new reception.
    usartWrite(dev, US_CR, US_RSTSTA);
}

// ---------------------------------------------------------------------------
// Initialisation.

extern "C" const MemoryMapEntry* findMemoryRegionByName(const char* name)
{
    Value count = 0;
    const MemoryMapEntry* table = nullptr;
    if (name == nullptr || BSP_GetMemoryMap(&count, &table) != Success || table == nullptr) {
        return nullptr;
    }
    for (Value i = 0; i < count; ++i) {
        // Entries without a name are passed over and the first match wins. The answer points into
        // the kernel's own table, not to a copy.
        if (table[i].name != nullptr && strcmp(table[i].name, name) == 0) {
            return &table[i];
        }
    }
    return nullptr;
}

// Sets a port up from the hardware outwards: record, USART and PDC, pins, registration, and the
// interrupt vector last. Answers 0 on success and 1 for a bad port number, an absent region or a
// failed registration.
extern "C" Error dev_at91sam926x_dmx_init(Value port, Value baud)
{
    // A bad port number changes nothing, not even the master clock value that
    // the running ports compute their divisors from.
    if (port < 1 || port > kDmxPorts) {
        return 1;
    }
    const DmxPortResources& r = kPorts[port - 1];
    // Without its shared region the port could deliver nothing: it is not set up.
    const MemoryMapEntry* region = findMemoryRegionByName(r.regionName);
    if (region == nullptr) {
        return 1;
    }
    main_clock_freq = 0;
    DmxDevice* dev = &g_dmxDevices[port - 1];
    dev->deviceName = r.deviceName;
    dev->interruptName = r.interruptName;
    dev->usart = r.usart;
    dev->pdc = r.usart + kPeriphPdcOffset;
    dev->pio = r.pio;
    dev->txdPinMask = r.txdPinMask;
    dev->rtsPinMask = r.rtsPinMask;
    // The region's first address is used directly as a pointer, without a mapping step in between.
    dev->sharedBuffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(region->first));
    dev->rxBuffer = g_dmxLocalBuffers[port - 1][0];
    dev->lastFrame = g_dmxLocalBuffers[port - 1][1];
    dev->txBuffer = g_dmxLocalBuffers[port - 1][2];
    dev->port = port;

    const Value mck = GetMasterClock();
    if (mck == 0) {
        INTERRUPT_PanicHelper(nullptr, kPanicNoMasterClock);
    }
    // Must be set before dmxResetUsart below, which computes the divisor from it.
    main_clock_freq = mck;

    // USART and PDC to their idle state.
    dmxResetUsart(dev, 16 * baud);
    dmxResetPdc(dev);
    usartWrite(dev, US_MR, kDmxUsartMode);
    usartWrite(dev, US_TTGR, 0);
    dev->baudRate = baud;

    // The pins to the USART, then its peripheral clock on.
    pioWrite(dev, PIO_ASR, r.asr);
    // The peripheral is chosen before PIO_PDR hands the lines over, so they do not pass through
    // the wrong function. Port 1 writes 0 here, which selects no line.
    pioWrite(dev, PIO_BSR, r.bsr);
    pioWrite(dev, PIO_PDR, r.pdr);
    write32(kPmcBase + PMC_PCER, 1u << r.peripheralId);

    // The RS-485 driver enable back as a PIO output, low: line driver off.
    pioWrite(dev, PIO_PER, dev->rtsPinMask);
    // The low level is latched before PIO_OER turns the output on, so the driver enable does not
    // pulse high. The line has to be taken back because the pdr mask above includes it.
    pioWrite(dev, PIO_CODR, dev->rtsPinMask);
    pioWrite(dev, PIO_PER, dev->rtsPinMask);
    pioWrite(dev, PIO_OER, dev->rtsPinMask);

    dev->vector.Open = dmxCreate;
    dev->vector.ReadRegister = dmxReadRegister;
    dev->vector.WriteRegister = dmxWriteRegister;
    dev->vector.ReadStatus = dmxReadStatus;
    dev->vector.WriteStatus = dmxWriteStatus;
    dev->vector.Name = dev->deviceName;
    const Error e = RegisterIODeviceVector(&dev->vector, dev->deviceName);
    // On this path the vector has not been enabled and the defaults have not been written, though
    // the USART and the pins are already set up.
    if (e != Success) {
        printf("Error %d Registering Dmx IODeviceVector\n", static_cast<int>(e));
        return 1;
    }

    const Value vector = port + kDmxVectorOffset;
    dev->irqHandler.handler = dmxInterruptHandler;
    dev->irqHandler.device = dev;
    dev->irqHandler.vector = vector;
    dev->irqHandler.reserved = 0;
    writeDefaults(dev);

    // The handler receives the bus address of irqHandler and reaches the port through its device
    // field. The record must therefore never move, which the static array ensures.
    SetExceptionHandler(vector, dmxInterruptHandler, bus_address(&dev->irqHandler), dev->interruptName);
    EnableVector(vector);
    return 0;
}

// ---------------------------------------------------------------------------
// IODevice operations.

extern "C" DmxDevice* get_thisDev(IODeviceVector device)
{
    if (device == nullptr || device->Name == nullptr) {
        return nullptr;
    }
    for (Value i = 0; i < kDmxPorts; ++i) {
        DmxDevice* dev = &g_dmxDevices[i];
        // Matches by name rather than by the vector's address, so a caller's copy of the vector
        // finds the same port. The null test keeps strcmp away from ports not yet initialised.
        if (dev->deviceName != nullptr && strcmp(dev->deviceName, device->Name) == 0) {
            return dev;
        }
    }
    return nullptr;
}

// Opening changes nothing: the port was made ready by the initialisation, and a running reception
// or transmission goes on.
extern "C" Error dmxCreate(IODeviceVector device)
{
    return 0;
}

// Registers 4, 8, 9 and 17 are cleared by reading, so two readers would take counts from each
// other; the other registers leave the record untouched. When the answer is 1, *value has not been
// written.
extern "C" Error dmxReadRegister(IODeviceVector device, Value reg, Value* value)
{
    DmxDevice* dev = get_thisDev(device);
    if (dev == nullptr || value == nullptr) {
        return 1;
    }
    switch (reg) {
    case 1:
        *value = dev->event;
        break;
    case 3:
        *value = dev->mode;
        break;
    case 4:
        *value = readAndReset(&dev->framesSinceRead);
        break;
    case 5:
        *value = dev->frameLength;
        break;
    case 6:
        *value = dev->startCode;
        break;
    case 7:
        *value = dev->deliveryDivider;
        break;
    case 8:
        *value = readAndReset(&dev->errorCount);
        break;
    case 9:
        *value = readAndReset(&dev->errorFlag);
        break;
    // One less than the stored end slot: 0 after the defaults, 24 after a write of 25. The stored
    // value is never below 1, so the subtraction cannot wrap.
    case 10:
        *value = dev->endSlot - 1;
        break;
    case 11:
        *value = dev->slotCount;
        break;
    case 12:
        *value = dev->rdmManufacturerId;
        break;
    case 13:
        *value = dev->rdmDeviceId;
        break;
    case 14:
        *value = dev->rdmMuted;
        break;
    case 15:
        *value = dev->rdmEnabled;
        break;
    case 16:
        *value = dev->firmwareEnabled;
        break;
    case 17:
        *value = readAndReset(&dev->firmwareChunkLength);
        break;
    default:
        return 1; // 0, 2 and 18 and above
    }
    return 0;
}

extern "C" Error dmxWriteRegister(IODeviceVector device, Value reg, Value value)
{
    DmxDevice* dev = get_thisDev(device);
    if (dev == nullptr) {
        return 1;
    }
    switch (reg) {
    case 3:
        command(dev, value);
        break;
    case 7:
        dev->deliveryDivider = value;
        // Restarts the count, so that a new divider does not inherit the remainder of the old one.
        dev->dividerCount = 1;
        break;
    case 10:
        // A value outside 1 to kDmxFrameBytes leaves the end slot as it was, but still sets the
        // configured bit and answers 0.
        if (value >= 1 && value <= kDmxFrameBytes) {
            dev->endSlot = value;
        }
        dev->configured |= kDmxConfiguredEndSlot;
        break;
    case 11:
        dev->slotCount = value > kDmxMaxSlots ? kDmxMaxSlots : value;
        dev->configured |= kDmxConfiguredSlotCount;
        break;
    case 12:
        // Keeps the low 16 bits: 0x12345678 is stored as 0x5678.
        dev->rdmManufacturerId = static_cast<uint16_t>(value);
        dev->configured |= kDmxConfiguredRdmMaker;
        // The response is rebuilt after either half of the identifier changes, so registers 12 and
        // 13 may be written in any order; after the second write it holds both.
        initializeDiscoveryResponce(dev->rdmManufacturerId, dev->rdmDeviceId);
        break;
    case 13:
        dev->rdmDeviceId = value;
        dev->configured |= kDmxConfiguredRdmDevice;
        initializeDiscoveryResponce(dev->rdmManufacturerId, dev->rdmDeviceId);
        break;
    case 14:
        // Stored as 0 or 1, so a write of 5 reads back as 1.
        dev->rdmMuted = value != 0 ? 1 : 0;
        break;
    case 15:
        dev->rdmEnabled = value != 0 ? 1 : 0;
        break;
    case 16:
        dev->firmwareEnabled = value != 0 ? 1 : 0;
        break;
    case 18:
        // In any other mode the write is accepted without effect.
        if (dev->mode == kDmxModeFirmware) {
            handleFirmwarePayloadFlush(dev);
        }
        break;
    default:
        break; // accepted and ignored
    }
    return 0;
}

extern "C" Error dmxReadStatus(IODeviceVector device, Value kind, Address buffer, Value length)
{
    DmxDevice* dev = get_thisDev(device);
    if (dev == nullptr) {
        return 1;
    }
    const Value* block = nullptr;
    if (kind == 1) {
        block = &dev->mode; // the state words, then the first two statistics words
    } else if (kind == 2) {
        block = &dev->rdmChecksumErrors;
    }
    // An unknown kind or a zero buffer address copies nothing and still answers 0. A longer
    // request is cut to the block size, and copying does not reset the counters as the register
    // reads do.
    if (block != nullptr && buffer != 0) {
        memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(buffer)), block,
               length < kDmxStatusBlockBytes ? length : kDmxStatusBlockBytes);
    }
    return 0;
}

// Accepts every call and changes nothing.
extern "C" Error dmxWriteStatus(IODeviceVector device, Value kind, Address buffer, Value length)
{
    return 0;
}

// The status blocks are copies of adjacent record words.
static_assert(offsetof(DmxDevice, rdmChecksumErrors) - offsetof(DmxDevice, mode) == 6 * sizeof(Value),
              "state block: six state words, then the RDM counters");
// Seven words lie between the first and the last field, which makes eight with the last one. A
// field inserted or moved within either block would shift what readers of the status receive, so
// the build stops instead.
static_assert(offsetof(DmxDevice, candidateRepeats) - offsetof(DmxDevice, rdmChecksumErrors) == 7 * sizeof(Value),
              "statistics block: eight words");
