// RDM answer transmission. Until the transmit steps are built here, a port
// asked to send goes straight back to reception and waits for the next break,
// and transmit mode alone (register 3 = 5) changes nothing.
#include "at91sam9263_usart.h"
#include "at91sam926x_dmx.h"
#include "hw.h"

using namespace at91;

void switchUartToDmxTransmitter(DmxDevice* dev) {}

void transmitMarkBreakMark(DmxDevice* dev)
{
    switchUartToDmxReceiver(dev);
}

void dmxTransmitInterrupt(DmxDevice* dev)
{
    write32(dev->usart + US_IDR, US_ENDTX | US_TXEMPTY);
    write32(dev->usart + US_CR, US_RSTSTA);
}
