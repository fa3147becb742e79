// AT91SAM9263 Reset Controller (RSTC): register offsets from kRstcBase and bit
// names. RSTC_CR and RSTC_MR writes take effect only with RSTC_KEY.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t RSTC_CR = 0x00; // control (write only)
constexpr uint32_t RSTC_SR = 0x04; // status
constexpr uint32_t RSTC_MR = 0x08; // mode

constexpr uint32_t RSTC_KEY = 0xA5u << 24;
constexpr uint32_t RSTC_KEY_MASK = 0xFFu << 24;

// RSTC_CR
constexpr uint32_t RSTC_PROCRST = 1u << 0; // processor reset
constexpr uint32_t RSTC_PERRST = 1u << 2;  // peripheral reset
constexpr uint32_t RSTC_EXTRST = 1u << 3;  // external reset (NRST asserted)

// RSTC_SR
constexpr uint32_t RSTC_URSTS = 1u << 0; // user reset seen (cleared by reading)
constexpr uint32_t RSTC_RSTTYP_SHIFT = 8;
constexpr uint32_t RSTC_RSTTYP_MASK = 0x7u << 8;
constexpr uint32_t RSTC_RSTTYP_GENERAL = 0u << 8;
constexpr uint32_t RSTC_RSTTYP_WAKEUP = 1u << 8;
constexpr uint32_t RSTC_RSTTYP_WATCHDOG = 2u << 8;
constexpr uint32_t RSTC_RSTTYP_SOFTWARE = 3u << 8;
constexpr uint32_t RSTC_RSTTYP_USER = 4u << 8;
constexpr uint32_t RSTC_NRSTL = 1u << 16; // level of the NRST pin
constexpr uint32_t RSTC_SRCMP = 1u << 17; // software reset command in progress

// RSTC_MR
constexpr uint32_t RSTC_URSTEN = 1u << 0;  // NRST low resets the system
constexpr uint32_t RSTC_URSTIEN = 1u << 4; // user reset interrupt
constexpr uint32_t RSTC_ERSTL_SHIFT = 8;   // external reset length 2^(ERSTL+1) slow clocks
constexpr uint32_t RSTC_ERSTL_MASK = 0xFu << 8;
constexpr uint32_t RSTC_MR_MASK = RSTC_URSTEN | RSTC_URSTIEN | RSTC_ERSTL_MASK;

} // namespace at91
