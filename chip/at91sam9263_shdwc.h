// AT91SAM9263 Shutdown Controller (SHDWC): register offsets from kShdwcBase and
// bit names. SHDW_CR takes effect only with SHDW_KEY.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t SHDW_CR = 0x00; // control (write only)
constexpr uint32_t SHDW_MR = 0x04; // mode
constexpr uint32_t SHDW_SR = 0x08; // status (cleared by reading)

constexpr uint32_t SHDW_KEY = 0xA5u << 24;
constexpr uint32_t SHDW_KEY_MASK = 0xFFu << 24;

// SHDW_CR
constexpr uint32_t SHDW_SHDW = 1u << 0; // shut the board down

// SHDW_MR
constexpr uint32_t SHDW_WKMODE0_MASK = 0x3u << 0; // wake-up input 0: 0 none, 1 high, 2 low, 3 any level
constexpr uint32_t SHDW_WKMODE0_NONE = 0u;
constexpr uint32_t SHDW_WKMODE0_HIGH = 1u;
constexpr uint32_t SHDW_WKMODE0_LOW = 2u;
constexpr uint32_t SHDW_WKMODE0_ANYLEVEL = 3u;
constexpr uint32_t SHDW_CPTWK0_SHIFT = 4; // wake-up debounce, 16 x CPTWK0 slow clocks
constexpr uint32_t SHDW_CPTWK0_MASK = 0xFu << 4;
constexpr uint32_t SHDW_RTTWKEN = 1u << 16; // the RTT alarm wakes the board
constexpr uint32_t SHDW_MR_MASK = SHDW_WKMODE0_MASK | SHDW_CPTWK0_MASK | SHDW_RTTWKEN;
constexpr uint32_t SHDW_MR_RESET = 0x00000003;

// SHDW_SR
constexpr uint32_t SHDW_WAKEUP0 = 1u << 0;
constexpr uint32_t SHDW_RTTWK = 1u << 16;

} // namespace at91
