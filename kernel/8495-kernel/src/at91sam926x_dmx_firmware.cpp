// Firmware reception over the DMX line. Until it is built here, a firmware
// header is dropped like one with another product tag: reception stops, and
// the next break starts DMX reception again at the port's own rate.
#include "at91sam9263_pdc.h"
#include "at91sam9263_usart.h"
#include "at91sam926x_dmx.h"
#include "hw.h"

using namespace at91;

void handleFirmwareHeaderEnd(DmxDevice* dev)
{
    write32(dev->usart + US_IDR, US_ENDRX | US_RXBUFF);
    write32(dev->pdc + PERIPH_PTCR, PERIPH_RXTDIS | PERIPH_TXTDIS);
    write32(dev->usart + US_IDR, US_ENDRX | US_RXBUFF);
    dev->mode = kDmxModeDmx;
    dev->subState = kDmxSubWaitBreak;
}

void handleFirmwarePayloadNext(DmxDevice* dev)
{
    switchUartToDmxReceiver(dev);
}

void handleFirmwarePayloadFlush(DmxDevice* dev) {}
