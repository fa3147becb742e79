// DMX512 reception: the port's interrupt handler with its fixed order of
// tests, the receive state machine from one break to the next, the start-code
// dispatch, the judgement of each DMX frame at the next break, the delivery of
// the fixture's slots with event 1, and the error counting. The PDC moves
// every byte; the processor looks at a frame only at its boundaries.
#include <string.h>

#include "at91sam9263_pdc.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_usart.h"
#include "at91sam926x_dmx.h"
#include "at91sam926x_dmx_access.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/iodevice.h"

using namespace at91;

namespace {

constexpr Value kLineErrors = US_OVRE | US_FRAME | US_PARE;
constexpr Value kSecondStretch = kDmxFrameBytes - kDmxHeaderBytes; // 497

void lineError(DmxDevice* dev)
{
    // A frame is being received from the end of its break on: a corrupted byte
    // among its first 16 would otherwise be judged and delivered with it.
    if (dev->subState == kDmxSubHeader || dev->subState == kDmxSubRdm || dev->subState == kDmxSubDmxSlots) {
        // It is dropped until the next break.
        ++dev->errorCount;
        dev->errorFlag = kDmxErrorLine;
        dev->candidateRepeats = 0;
        dev->candidateLength = kDmxDroppedCandidate;
        forceDmxBreakState(dev);
    } else if ((csr(dev) & US_RXBRK) == 0) {
        usartWrite(dev, US_CR, US_RSTSTA);
        dev->candidateRepeats = 0;
        dev->candidateLength = kDmxDroppedCandidate;
    }
}

void rdmTimeout(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, US_TIMEOUT);
    usartWrite(dev, US_RTOR, 0);
    usartWrite(dev, US_CR, US_STTTO);
    if ((dev->mode == kDmxModeDmx || dev->mode == kDmxModeRdm) && dev->subState == kDmxSubRdm) {
        handleRdmHeaderEnd(dev);
    }
}

Value firmwareInterrupt(DmxDevice* dev)
{
    Value status = csr(dev);
    if ((status & (US_ENDRX | US_RXBUFF)) == (US_ENDRX | US_RXBUFF)) {
        if (dev->subState == kDmxSubFirmwareHeader) {
            handleFirmwareHeaderEnd(dev);
        } else if (dev->subState == kDmxSubFirmwareChunks) {
            handleFirmwarePayloadNext(dev);
        } else {
            switchUartToDmxReceiver(dev);
        }
        return 0;
    }
    status = csr(dev);
    if ((status & (US_RXBRK | kLineErrors)) != 0) {
        forceDmxBreakState(dev);
        if ((status & US_RXBRK) != 0) {
            // The break has begun: its end, the next RXBRK, starts no frame;
            // the break after it does.
            dev->subState = kDmxSubInBreak;
        }
        return 0;
    }
    usartWrite(dev, US_CR, US_RSTSTA);
    return 1;
}

} // namespace

extern "C" Value dmxInterruptHandler(void* context, Address argument)
{
    if (context == nullptr && argument == 0) {
        return 1;
    }
    const DmxIrqHandler* handler = reinterpret_cast<const DmxIrqHandler*>(static_cast<uintptr_t>(argument));
    DmxDevice* dev = handler != nullptr ? handler->device : nullptr;
    if (dev == nullptr) {
        return 1;
    }
    if (dev->mode == kDmxModeFirmware) {
        return firmwareInterrupt(dev);
    }
    if ((csr(dev) & US_RXBRK) != 0) {
        usartWrite(dev, US_CR, US_RSTSTA);
        if (dev->subState == kDmxSubInBreak) {
            // The break ends: the first 16 bytes follow, unless the break cut
            // a frame (mode 2). The receive DMA is stopped then, and the port
            // waits for the next break, which starts the next frame.
            dev->subState = dev->mode == kDmxModeForcedWait ? kDmxSubWaitBreak : kDmxSubHeader;
        } else {
            (void)read32(dev->usart + US_RHR); // the break's zero character
            dev->subState = kDmxSubInBreak;
            handleBreak(dev);
        }
        return 0;
    }
    if ((csr(dev) & kLineErrors) != 0) {
        lineError(dev);
        return 0;
    }
    if ((csr(dev) & US_TIMEOUT) != 0) {
        rdmTimeout(dev);
        return 0;
    }
    Value status = csr(dev);
    if ((status & US_ENDRX) != 0 && (status & US_RXBUFF) == 0) {
        if (dev->subState == kDmxSubHeader) {
            handleRxHeaderStart(dev);
        } else {
            forceDmxBreakState(dev);
        }
        return 0;
    }
    if (dev->mode == kDmxModeDmx || dev->mode == kDmxModeRdm) {
        status = csr(dev);
        if ((status & (US_ENDRX | US_RXBUFF)) == (US_ENDRX | US_RXBUFF)) {
            if (dev->subState == kDmxSubDmxSlots) {
                handleRxFrame(dev);
            } else if (dev->subState == kDmxSubRdm) {
                handleRdmHeaderEnd(dev);
            } else {
                forceDmxBreakState(dev);
            }
        }
        return 0;
    }
    if (dev->mode == kDmxModeTransmit) {
        dmxTransmitInterrupt(dev);
        return 0;
    }
    usartWrite(dev, US_CR, US_RSTSTA);
    return 1;
}

void handleBreak(DmxDevice* dev)
{
    ++dev->breaks;
    usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
    // What is still open in the receive channel tells how much of the frame
    // that has just ended arrived. While the first stretch is open, the
    // second one still waits in the next counter.
    const Value open = read32(dev->pdc + PERIPH_RCR);
    const Value second = read32(dev->pdc + PERIPH_RNCR);
    const Value remaining = second != 0 ? kSecondStretch + open : open;
    swapLocalBuffers(dev);
    pdcWrite(dev, PERIPH_RPR, bus_address(dev->rxBuffer));
    pdcWrite(dev, PERIPH_RNPR, bus_address(dev->rxBuffer + kDmxHeaderBytes));
    pdcWrite(dev, PERIPH_RCR, kDmxHeaderBytes);
    pdcWrite(dev, PERIPH_RNCR, kSecondStretch);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTEN);
    dev->mode = kDmxModeDmx;
    usartWrite(dev, US_IER, US_ENDRX | US_RXBUFF);
    dev->subState = kDmxSubInBreak;
    if (dev->packetType != kDmxPacketDmx) {
        return; // the frame that ended was no DMX frame
    }
    if (validateLastframe(dev, remaining) == 0) {
        ++dev->errorCount;
        dev->errorFlag = kDmxErrorInvalidFrame;
        return;
    }
    ++dev->goodFrames;
    ++dev->framesSinceRead;
    dev->errorFlag = kDmxErrorNone;
    deliverFrame(dev);
}

Value validateLastframe(DmxDevice* dev, Value remaining)
{
    const Value length = remaining <= kDmxFrameBytes ? kDmxFrameBytes - remaining : 0;
    const bool dmx = dev->lastFrame[0] == kDmxStartCodeDmx;
    if (length < kDmxMinFrameBytes || length < dev->endSlot) {
        return 0;
    }
    if (length == dev->frameLength) {
        if (!dmx) {
            return 0;
        }
        dev->candidateRepeats = 0;
        dev->candidateLength = length;
        return 1;
    }
    if (length != dev->candidateLength) {
        dev->candidateLength = length;
        dev->candidateRepeats = 0;
        return 0;
    }
    ++dev->candidateRepeats;
    if (dev->candidateRepeats <= kDmxCandidateRepeatsMax && dmx) {
        dev->frameLength = length;
        return 1;
    }
    return 0;
}

// Every deliveryDivider-th valid frame: the slots endSlot - slotCount up to
// endSlot - 1 to offset 0 of the shared region, event 1. A slot count larger
// than endSlot is clamped to the frame bytes that exist (from the start code).
void deliverFrame(DmxDevice* dev)
{
    if (dev->deliveryDivider == 0) {
        return;
    }
    if (dev->dividerCount < dev->deliveryDivider) {
        ++dev->dividerCount;
        return;
    }
    dev->dividerCount = 1;
    dev->event = kDmxEventSlots;
    const Value start = dev->endSlot > dev->slotCount ? dev->endSlot - dev->slotCount : 0;
    const Value count = dev->endSlot - start;
    ASP_FlushCaches(bus_address(dev->lastFrame + start), count);
    memcpy(dev->sharedBuffer, dev->lastFrame + start, count);
    INTERRUPT_IODeviceNotifyTask(&dev->vector);
}

void handleRxHeaderStart(DmxDevice* dev)
{
    ASP_FlushCaches(bus_address(dev->rxBuffer), kDmxHeaderBytes);
    dev->startCode = dev->rxBuffer[0];
    usartWrite(dev, US_IDR, US_ENDRX);
    switch (dev->startCode) {
    case kDmxStartCodeDmx:
        dev->subState = kDmxSubDmxSlots;
        dev->packetType = kDmxPacketDmx;
        break;
    case kDmxStartCodeRdm:
        if (dev->rdmEnabled == 0) {
            forceDmxBreakState(dev);
            break;
        }
        usartWrite(dev, US_RTOR, kDmxRdmTimeoutBits);
        usartWrite(dev, US_IER, US_TIMEOUT);
        usartWrite(dev, US_CR, US_STTTO);
        dev->mode = kDmxModeRdm;
        dev->packetType = kDmxPacketRdm;
        dev->subState = kDmxSubRdm;
        break;
    case kDmxStartCodeFirmware:
        if (dev->firmwareEnabled == 0) {
            forceDmxBreakState(dev);
            break;
        }
        pdcWrite(dev, PERIPH_RCR, 1); // the 17th byte completes the firmware header
        dev->mode = kDmxModeFirmware;
        dev->packetType = kDmxPacketFirmware;
        dev->subState = kDmxSubFirmwareHeader;
        dev->frameLength = 0;
        dev->candidateLength = 0;
        dev->candidateRepeats = 0;
        break;
    default:
        forceDmxBreakState(dev);
        break;
    }
}

void handleRxFrame(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
    dev->subState = kDmxSubWaitBreak; // judged with 513 bytes at the next break
}

void forceDmxBreakState(DmxDevice* dev)
{
    pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTDIS | PERIPH_TXTDIS);
    usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
    usartWrite(dev, US_CR, US_RSTSTA);
    dev->subState = kDmxSubWaitBreak;
    dev->mode = kDmxModeForcedWait;
    dev->packetType = kDmxPacketForcedWait;
    ++dev->errorCount;
}

void switchUartToDmxReceiver(DmxDevice* dev)
{
    // TXD idles at mark and belongs to the USART; the line driver is off.
    pioWrite(dev, PIO_SODR, dev->txdPinMask);
    pioWrite(dev, PIO_SODR, dev->txdPinMask);
    pioWrite(dev, PIO_PDR, dev->txdPinMask);
    pioWrite(dev, PIO_OER, dev->txdPinMask);
    pioWrite(dev, PIO_CODR, dev->rtsPinMask);

    dmxRestartReceiver(dev, 16 * dev->baudRate);
    usartWrite(dev, US_IER, US_RXBRK | US_FRAME);
    usartWrite(dev, US_CR, US_RXEN);
}

void swapLocalBuffers(DmxDevice* dev)
{
    uint8_t* const t = dev->lastFrame;
    dev->lastFrame = dev->rxBuffer;
    dev->rxBuffer = t;
}
