// AT91SAM9263 Watchdog Timer (WDT): register offsets from kWdtBase and bit
// names. WDT_MR can be written once after a reset; the counter runs at slow
// clock / 128.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t WDT_CR = 0x00; // control (write only)
constexpr uint32_t WDT_MR = 0x04; // mode (write once)
constexpr uint32_t WDT_SR = 0x08; // status (cleared by reading)

constexpr uint32_t WDT_KEY = 0xA5u << 24;
constexpr uint32_t WDT_KEY_MASK = 0xFFu << 24;

// WDT_CR
constexpr uint32_t WDT_WDRSTT = 1u << 0; // restart the counter

// WDT_MR
constexpr uint32_t WDT_WDV_MASK = 0xFFFu << 0; // counter value loaded at restart
constexpr uint32_t WDT_WDFIEN = 1u << 12;      // fault interrupt
constexpr uint32_t WDT_WDRSTEN = 1u << 13;     // a fault resets
constexpr uint32_t WDT_WDRPROC = 1u << 14;     // the reset is a processor reset only
constexpr uint32_t WDT_WDDIS = 1u << 15;       // watchdog disabled
constexpr uint32_t WDT_WDD_SHIFT = 16;         // restart allowed only while the counter <= WDD
constexpr uint32_t WDT_WDD_MASK = 0xFFFu << 16;
constexpr uint32_t WDT_WDDBGHLT = 1u << 28;
constexpr uint32_t WDT_WDIDLEHLT = 1u << 29;
constexpr uint32_t WDT_MR_MASK = 0x3FFFFFFFu;
constexpr uint32_t WDT_MR_RESET = 0x3FFF2FFFu;

// WDT_SR
constexpr uint32_t WDT_WDUNF = 1u << 0; // underflow
constexpr uint32_t WDT_WDERR = 1u << 1; // restart outside the window

constexpr uint32_t WDT_CLOCK_DIVIDER = 128;

} // namespace at91
