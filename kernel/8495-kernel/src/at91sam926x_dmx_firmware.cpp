// Firmware reception over the DMX line: a frame with start code 0xBB whose
// next 16 bytes carry this product's tag switches the port's USART to the
// firmware line rate, and the image then arrives as a stream of 500-byte
// chunks, each handed to the application at offset 0 of the shared region
// with event 8. The driver does not look into the image; the application
// fetches a last, partial chunk with register 18 and ends the transfer with
// register 3 = 3.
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

// The rate value of the firmware line: with 16-fold oversampling the line
// runs at 2,000,000 / 16 = 125,000 baud.
constexpr Value kFirmwareRateValue = 2000000;
constexpr Value kChunkBytes = 500;
constexpr Value kTagFieldBytes = 16;

// The receive DMA on rxBuffer for the next chunk; RXBUFF alone ends it.
void armChunk(DmxDevice* dev)
{
    pdcWrite(dev, PERIPH_RPR, bus_address(dev->rxBuffer));
    pdcWrite(dev, PERIPH_RCR, kChunkBytes);
    pdcWrite(dev, PERIPH_RNCR, 1);
    pdcWrite(dev, PERIPH_RNCR, 0);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTEN);
    dev->subState = kDmxSubFirmwareChunks;
    usartWrite(dev, US_IER, US_RXBUFF);
}

// The chunk just ended (lastFrame) to offset 0 of the shared region.
void deliverChunk(DmxDevice* dev, Value event)
{
    ASP_FlushCaches(bus_address(dev->lastFrame), dev->firmwareChunkLength);
    memcpy(dev->sharedBuffer, dev->lastFrame, dev->firmwareChunkLength);
    dev->event = event;
    INTERRUPT_IODeviceNotifyTask(&dev->vector);
}

} // namespace

void switchUartToFwReceiver(DmxDevice* dev)
{
    // TXD idles at mark and belongs to the USART; the line driver stays off.
    pioWrite(dev, PIO_SODR, dev->txdPinMask);
    pioWrite(dev, PIO_PDR, dev->txdPinMask);
    pioWrite(dev, PIO_OER, dev->txdPinMask);
    pioWrite(dev, PIO_CODR, dev->rtsPinMask);

    dmxRestartReceiver(dev, kFirmwareRateValue);
    usartWrite(dev, US_CR, US_RXEN);
}

void handleFirmwareHeaderEnd(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
    ASP_FlushCaches(bus_address(dev->rxBuffer), kDmxBufferSize);
    // The tag field is a zero-terminated string: the comparison stops at the
    // tag's end, so the bytes after its terminating zero are not looked at.
    if (strncmp(reinterpret_cast<const char*>(dev->rxBuffer + 1), dev->productTag, kTagFieldBytes) != 0) {
        // Another product's image: back to DMX at the next break, at the DMX rate.
        pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTDIS | PERIPH_TXTDIS);
        usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
        dev->mode = kDmxModeDmx;
        dev->subState = kDmxSubWaitBreak;
        return;
    }
    dev->subState = kDmxSubFirmwareSwitch;
    switchUartToFwReceiver(dev);
    swapLocalBuffers(dev); // the header stays behind in lastFrame
    pdcWrite(dev, PERIPH_RPR, bus_address(dev->rxBuffer));
    pdcWrite(dev, PERIPH_RCR, kChunkBytes);
    pdcWrite(dev, PERIPH_RNCR, 0);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTEN);
    dev->subState = kDmxSubFirmwareChunks;
    usartWrite(dev, US_IER, US_RXBUFF);
    dev->event = kDmxEventFirmwareStart;
    dev->firmwareChunkLength = 0;
    INTERRUPT_IODeviceNotifyTask(&dev->vector);
}

void handleFirmwarePayloadNext(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
    dev->firmwareChunkLength = kChunkBytes - read32(dev->pdc + PERIPH_RCR);
    swapLocalBuffers(dev);
    // The next chunk streams in while this one is handed over.
    armChunk(dev);
    deliverChunk(dev, kDmxEventFirmwareChunk);
}

void handleFirmwarePayloadFlush(DmxDevice* dev)
{
    if (dev->subState != kDmxSubFirmwareChunks) {
        // Still the header at the DMX rate: no chunk has begun.
        return;
    }
    usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
    dev->firmwareChunkLength = kChunkBytes - read32(dev->pdc + PERIPH_RCR);
    swapLocalBuffers(dev);
    pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTDIS | PERIPH_TXTDIS);
    armChunk(dev);
    deliverChunk(dev, kDmxEventFirmwarePartial);
}
