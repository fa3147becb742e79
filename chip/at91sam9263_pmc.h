// AT91SAM9263 Power Management Controller (PMC) and its clock generator
// (CKGR): register offsets from kPmcBase and bit fields.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t PMC_SCER = 0x00;   // system clock enable
constexpr uint32_t PMC_SCDR = 0x04;   // system clock disable
constexpr uint32_t PMC_SCSR = 0x08;   // system clock status
constexpr uint32_t PMC_PCER = 0x10;   // peripheral clock enable
constexpr uint32_t PMC_PCDR = 0x14;   // peripheral clock disable
constexpr uint32_t PMC_PCSR = 0x18;   // peripheral clock status
constexpr uint32_t CKGR_MOR = 0x20;   // main oscillator
constexpr uint32_t CKGR_MCFR = 0x24;  // main clock frequency
constexpr uint32_t CKGR_PLLAR = 0x28; // PLL A
constexpr uint32_t CKGR_PLLBR = 0x2C; // PLL B
constexpr uint32_t PMC_MCKR = 0x30;   // master clock
constexpr uint32_t PMC_PCKR(unsigned n)
{
    return 0x40 + 4 * n;
} // programmable clock n (PMC_PCK0-3)
constexpr uint32_t PMC_IER = 0x60;
constexpr uint32_t PMC_IDR = 0x64;
constexpr uint32_t PMC_SR = 0x68;
constexpr uint32_t PMC_IMR = 0x6C;

// PMC_SCER, PMC_SCDR, PMC_SCSR
constexpr uint32_t PMC_PCK = 1u << 0; // processor clock (disabling it: idle until an interrupt)
constexpr uint32_t PMC_UHP = 1u << 6; // USB host 48 MHz clock
constexpr uint32_t PMC_UDP = 1u << 7; // USB device 48 MHz clock
constexpr uint32_t PMC_PCK0 = 1u << 8;
constexpr uint32_t PMC_PCK1 = 1u << 9;
constexpr uint32_t PMC_PCK2 = 1u << 10;
constexpr uint32_t PMC_PCK3 = 1u << 11;

// PMC_PCER, PMC_PCDR, PMC_PCSR: bit n for peripheral identifier n (2-31).
constexpr uint32_t PMC_PID(unsigned id)
{
    return 1u << id;
}

// CKGR_MOR
constexpr uint32_t CKGR_MOSCEN = 1u << 0;
constexpr uint32_t CKGR_OSCBYPASS = 1u << 1;
constexpr uint32_t CKGR_OSCOUNT_SHIFT = 8;
constexpr uint32_t CKGR_OSCOUNT_MASK = 0xFFu << 8;

// CKGR_MCFR
constexpr uint32_t CKGR_MAINF_MASK = 0xFFFFu;
constexpr uint32_t CKGR_MAINRDY = 1u << 16;

// CKGR_PLLAR and CKGR_PLLBR
constexpr uint32_t CKGR_DIV_MASK = 0xFFu << 0;
constexpr uint32_t CKGR_DIV_SHIFT = 0;
constexpr uint32_t CKGR_PLLCOUNT_SHIFT = 8;
constexpr uint32_t CKGR_PLLCOUNT_MASK = 0x3Fu << 8;
constexpr uint32_t CKGR_OUT_SHIFT = 14;
constexpr uint32_t CKGR_OUT_MASK = 0x3u << 14;
constexpr uint32_t CKGR_MUL_SHIFT = 16;
constexpr uint32_t CKGR_MUL_MASK = 0x7FFu << 16;
constexpr uint32_t CKGR_PLLAR_ONE = 1u << 29; // bit 29 of CKGR_PLLAR must be written 1
constexpr uint32_t CKGR_USBDIV_SHIFT = 28;    // CKGR_PLLBR only
constexpr uint32_t CKGR_USBDIV_MASK = 0x3u << 28;

// PMC_MCKR and PMC_PCKx
constexpr uint32_t PMC_CSS_MASK = 0x3u << 0;
constexpr uint32_t PMC_CSS_SLOW = 0;
constexpr uint32_t PMC_CSS_MAIN = 1;
constexpr uint32_t PMC_CSS_PLLA = 2;
constexpr uint32_t PMC_CSS_PLLB = 3;
constexpr uint32_t PMC_PRES_SHIFT = 2; // clock divided by 2^PRES
constexpr uint32_t PMC_PRES_MASK = 0x7u << 2;
constexpr uint32_t PMC_MDIV_SHIFT = 8; // PMC_MCKR only: master clock = processor clock / 2^MDIV
constexpr uint32_t PMC_MDIV_MASK = 0x3u << 8;

// PMC_IER, PMC_IDR, PMC_SR, PMC_IMR
constexpr uint32_t PMC_MOSCS = 1u << 0;
constexpr uint32_t PMC_LOCKA = 1u << 1;
constexpr uint32_t PMC_LOCKB = 1u << 2;
constexpr uint32_t PMC_MCKRDY = 1u << 3;
constexpr uint32_t PMC_PCKRDY(unsigned n)
{
    return 1u << (8 + n);
}

// The board's clock sources.
constexpr uint32_t kMainOscillatorHz = 16367660;
constexpr uint32_t kSlowClockHz = 32768;

} // namespace at91
