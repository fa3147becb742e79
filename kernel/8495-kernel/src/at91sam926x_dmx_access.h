// Register access of a DMX port: the port's USART, its PDC channels and the
// PIO controller of its pins, each at the base held in the port record. Only
// the driver's own files include this.
#pragma once

#include "at91sam9263_usart.h"
#include "at91sam926x_dmx.h"
#include "hw.h"

static inline Value csr(const DmxDevice* dev)
{
    return read32(dev->usart + at91::US_CSR);
}
static inline void usartWrite(const DmxDevice* dev, Address reg, Value value)
{
    write32(dev->usart + reg, value);
}
static inline void pdcWrite(const DmxDevice* dev, Address reg, Value value)
{
    write32(dev->pdc + reg, value);
}
static inline void pioWrite(const DmxDevice* dev, Address reg, Value value)
{
    write32(dev->pio + reg, value);
}
