// RDM request handling. Until the responder half of RDM is built here, the
// port drops every RDM request at its end and waits for the next break, and
// the UID registers only keep the UID.
#include "at91sam9263_pdc.h"
#include "at91sam9263_usart.h"
#include "at91sam926x_dmx.h"
#include "hw.h"

using namespace at91;

void handleRdmHeaderEnd(DmxDevice* dev)
{
    write32(dev->usart + US_IDR, US_ENDRX | US_RXBUFF);
    write32(dev->pdc + PERIPH_PTCR, PERIPH_RXTDIS | PERIPH_TXTDIS);
    dev->subState = kDmxSubWaitBreak;
}

void initializeDiscoveryResponce(uint16_t manufacturerId, Value deviceId) {}
