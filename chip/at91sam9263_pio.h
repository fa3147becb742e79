// AT91SAM9263 Parallel Input/Output controllers PIOA-PIOE: register offsets
// from a controller's base (kPioaBase ... kPioeBase) and their layout. Every
// register holds one bit per line, bit n for line n.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t kPioStride = 0x200; // PIOB = PIOA + 0x200, ...
constexpr unsigned PIO_LINES = 32;
constexpr unsigned PIO_CONTROLLERS = 5;

constexpr uint32_t PIO_PER = 0x00;  // PIO enable (PIO controls the line)
constexpr uint32_t PIO_PDR = 0x04;  // PIO disable (peripheral controls the line)
constexpr uint32_t PIO_PSR = 0x08;  // PIO status
constexpr uint32_t PIO_OER = 0x10;  // output enable
constexpr uint32_t PIO_ODR = 0x14;  // output disable
constexpr uint32_t PIO_OSR = 0x18;  // output status
constexpr uint32_t PIO_IFER = 0x20; // glitch input filter enable
constexpr uint32_t PIO_IFDR = 0x24; // glitch input filter disable
constexpr uint32_t PIO_IFSR = 0x28; // glitch input filter status
constexpr uint32_t PIO_SODR = 0x30; // set output data
constexpr uint32_t PIO_CODR = 0x34; // clear output data
constexpr uint32_t PIO_ODSR = 0x38; // output data status (writable where OWSR is set)
constexpr uint32_t PIO_PDSR = 0x3C; // pin data status (present levels)
constexpr uint32_t PIO_IER = 0x40;  // change interrupt enable
constexpr uint32_t PIO_IDR = 0x44;  // change interrupt disable
constexpr uint32_t PIO_IMR = 0x48;  // change interrupt mask
constexpr uint32_t PIO_ISR = 0x4C;  // change status, cleared by reading
constexpr uint32_t PIO_MDER = 0x50; // multi-drive (open drain) enable
constexpr uint32_t PIO_MDDR = 0x54; // multi-drive disable
constexpr uint32_t PIO_MDSR = 0x58; // multi-drive status
constexpr uint32_t PIO_PUDR = 0x60; // pull-up disable
constexpr uint32_t PIO_PUER = 0x64; // pull-up enable
constexpr uint32_t PIO_PUSR = 0x68; // pull-up status: bit set = pull-up disabled
constexpr uint32_t PIO_ASR = 0x70;  // select peripheral A
constexpr uint32_t PIO_BSR = 0x74;  // select peripheral B
constexpr uint32_t PIO_ABSR = 0x78; // A/B status: bit set = peripheral B
constexpr uint32_t PIO_OWER = 0xA0; // output write enable (ODSR writes)
constexpr uint32_t PIO_OWDR = 0xA4; // output write disable
constexpr uint32_t PIO_OWSR = 0xA8; // output write status

constexpr uint32_t PIO_LINE(unsigned line)
{
    return 1u << line;
}

} // namespace at91
