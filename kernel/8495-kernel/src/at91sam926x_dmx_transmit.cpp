// RDM answer transmission: the port's USART turned into an RS-485 transmitter,
// the turnaround wait, the leading mark, the break and the mark after break
// timed by the USART itself (the PDC shifts a counted number of characters
// out while the PIO holds TXD at the wanted level, so only their duration
// reaches the line), the answer sent by DMA, and the port handed back to
// reception. A step ends when its last character has left the transmitter:
// ENDTX, then TXEMPTY. No timer and no busy wait.
#include <string.h>

#include "at91sam9263_pdc.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_usart.h"
#include "at91sam926x_dmx_access.h"
#include "at91sam926x_dmx_rdm.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/iodevice.h"

using namespace at91;

namespace {

constexpr Value kTxUsartMode = 0x28C1; // RS485, MCK, 8 data bits, no parity, 2 stop bits

// Timed steps, in characters of the transmit format (11 bit periods).
constexpr Value kTurnaroundCharacters = 15;
constexpr Value kMarkCharacters = 1;
constexpr Value kBreakCharacters = 5;
constexpr Value kMarkAfterBreakCharacters = 1;

enum class Level { Mark, Space };

// n characters at the given level: the PIO drives TXD, the transmitter
// shifts characters from the discovery answer's memory that never reach the
// line, and ENDTX starts the end detection.
void timedStep(DmxDevice* dev, Level level, Value characters, Value subState)
{
    pioWrite(dev, level == Level::Mark ? PIO_SODR : PIO_CODR, dev->txdPinMask);
    pioWrite(dev, PIO_OER, dev->txdPinMask);
    pioWrite(dev, PIO_PER, dev->txdPinMask);
    pdcWrite(dev, PERIPH_TPR, bus_address(g_rdmDiscoveryAnswer));
    pdcWrite(dev, PERIPH_TCR, characters);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_TXTEN);
    usartWrite(dev, US_IER, US_ENDTX);
    dev->subState = subState;
}

// The turnaround wait has ended and the application has not asked for its
// answer: ACK_TIMER for a GET or SET; any other request is left unanswered
// and the line is given back.
void turnaroundDone(DmxDevice* dev)
{
    if (!rdmRequestTakesAckTimer()) {
        switchUartToDmxReceiver(dev);
        dev->packetType = kDmxPacketRdm;
        dev->subState = kDmxSubWaitBreak;
        return;
    }
    dev->ackTimerSent = 1;
    generateTimedNack(dev);
    transmitMarkBreakMark(dev);
    dev->event = kDmxEventAckTimer;
    INTERRUPT_IODeviceNotifyTask(&dev->vector);
}

// The port's interrupt stays off while the task restarts the transmitter, so
// that a step end in the handler and the restart cannot interleave.
void holdPortInterrupt(const DmxDevice* dev)
{
    DisableVector(dev->port + kDmxVectorOffset);
}
void releasePortInterrupt(const DmxDevice* dev)
{
    EnableVector(dev->port + kDmxVectorOffset);
}

} // namespace

void switchUartToDmxTransmitter(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, kDmxUsartSources);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTDIS | PERIPH_TXTDIS);
    pdcWrite(dev, PERIPH_TCR, 0);

    usartWrite(dev, US_CR, US_RXDIS);
    usartWrite(dev, US_CR, US_RSTTX);
    usartWrite(dev, US_CR, US_TXEN);
    usartWrite(dev, US_CR, US_RSTRX);
    usartWrite(dev, US_CR, US_RXEN);

    dmxResetUsart(dev, 16 * dev->baudRate);
    dmxResetPdc(dev);
    usartWrite(dev, US_MR, kTxUsartMode);
    usartWrite(dev, US_CR, US_RSTSTA);

    pioWrite(dev, PIO_SODR, dev->rtsPinMask); // the RS-485 driver is on from here
    usartWrite(dev, US_CR, US_TXEN);
    // Whatever step was running is gone: the next one starts by waiting for ENDTX.
    dev->txWaitEmpty = 0;
}

void transmitWaitVas(DmxDevice* dev)
{
    switchUartToDmxTransmitter(dev);
    timedStep(dev, Level::Mark, kTurnaroundCharacters, kDmxSubTxTurnaround);
}

void transmitMarkBreakMark(DmxDevice* dev)
{
    switchUartToDmxTransmitter(dev);
    timedStep(dev, Level::Mark, kMarkCharacters, kDmxSubTxMark);
}

void transmitDiscoveryResponce(DmxDevice* dev)
{
    dev->txFrame = g_rdmDiscoveryAnswer;
    dev->txLength = kRdmDiscoveryAnswerBytes;
    dev->mode = kDmxModeTransmit;
    switchUartToDmxTransmitter(dev);
    handleTxBreakDone(dev); // no break: the mark, then the answer
}

void handleTxMark1Done(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, US_ENDTX);
    timedStep(dev, Level::Space, kBreakCharacters, kDmxSubTxBreak);
}

void handleTxBreakDone(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, US_ENDTX);
    timedStep(dev, Level::Mark, kMarkAfterBreakCharacters, kDmxSubTxMarkAfterBreak);
}

void handleTxRdmDataStart(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, US_ENDTX);
    // TXD back to the USART, which idles at mark.
    pioWrite(dev, PIO_SODR, dev->txdPinMask);
    pioWrite(dev, PIO_PDR, dev->txdPinMask);
    pioWrite(dev, PIO_OER, dev->txdPinMask);
    if (dev->txFrame == nullptr || dev->txLength == 0) {
        switchUartToDmxReceiver(dev);
        dev->subState = kDmxSubWaitBreak;
        return;
    }
    pdcWrite(dev, PERIPH_TPR, bus_address(dev->txFrame));
    pdcWrite(dev, PERIPH_TCR, dev->txLength);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_TXTEN);
    usartWrite(dev, US_IER, US_ENDTX);
    dev->subState = kDmxSubTxRdmData;
}

void handleTxRdmDataDone(DmxDevice* dev)
{
    dev->txFrame = nullptr;
    dev->txLength = 0;
    switchUartToDmxReceiver(dev);
    // The next break must not judge a DMX frame; the mode stays 7 until then.
    dev->packetType = kDmxPacketRdm;
    dev->subState = kDmxSubWaitBreak;
}

void handleTxDmxDataDone(DmxDevice* dev)
{
    usartWrite(dev, US_CR, US_RSTSTA);
}

void dmxTransmitInterrupt(DmxDevice* dev)
{
    if ((csr(dev) & US_ENDTX) == 0) {
        return;
    }
    if (dev->txWaitEmpty == 0) {
        // The DMA has handed over the last character; it is still being shifted out.
        usartWrite(dev, US_IDR, US_ENDTX);
        usartWrite(dev, US_IER, US_TXEMPTY);
        dev->txWaitEmpty = 1;
        return;
    }
    usartWrite(dev, US_IDR, US_TXEMPTY);
    dev->txWaitEmpty = 0;
    switch (dev->subState) {
    case kDmxSubTxTurnaround:
        turnaroundDone(dev);
        break;
    case kDmxSubTxMark:
        handleTxMark1Done(dev);
        break;
    case kDmxSubTxBreak:
        handleTxBreakDone(dev);
        break;
    case kDmxSubTxMarkAfterBreak:
        handleTxRdmDataStart(dev);
        break;
    case kDmxSubTxRdmData:
        handleTxRdmDataDone(dev);
        break;
    case kDmxSubTxDmxData:
        handleTxDmxDataDone(dev);
        break;
    default:
        switchUartToDmxReceiver(dev);
        break;
    }
}

// Register 3 = 7, in the writing task: the application's answer at offset
// 0x400, unless the driver has answered the request with ACK_TIMER already.
// A running turnaround wait or transmission is cut off and the answer starts
// again from the leading mark.
void dmxSendRdmAnswer(DmxDevice* dev)
{
    holdPortInterrupt(dev);
    if (dev->ackTimerSent == 0) {
        // The message length byte and the checksum: at most 257 bytes.
        const Value length = dev->sharedBuffer[kDmxSharedAnswerLength] + 2;
        memcpy(dev->txBuffer, dev->sharedBuffer + kDmxSharedAnswer, length);
        dev->txFrame = dev->txBuffer;
        dev->txLength = length;
        ASP_FlushCaches(bus_address(dev->txFrame), dev->txLength);
        dev->mode = kDmxModeTransmit;
        dev->event = kDmxEventAnswerSending;
        transmitMarkBreakMark(dev);
    }
    releasePortInterrupt(dev);
}

// Register 3 = 5, in the writing task: transmit mode alone.
void dmxTransmitterOnly(DmxDevice* dev)
{
    holdPortInterrupt(dev);
    switchUartToDmxTransmitter(dev);
    releasePortInterrupt(dev);
}
