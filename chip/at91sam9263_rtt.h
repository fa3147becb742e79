// AT91SAM9263 Real-Time Timers RTT0 (kRtt0Base) and RTT1 (kRtt1Base): register
// offsets and bit names. Each counts slow-clock periods divided by RTPRES.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t RTT_MR = 0x00; // mode
constexpr uint32_t RTT_AR = 0x04; // alarm
constexpr uint32_t RTT_VR = 0x08; // value
constexpr uint32_t RTT_SR = 0x0C; // status (cleared by reading)

// RTT_MR
constexpr uint32_t RTT_RTPRES_MASK = 0xFFFFu; // slow clocks per increment; 0 means 65536
constexpr uint32_t RTT_ALMIEN = 1u << 16;     // alarm interrupt
constexpr uint32_t RTT_RTTINCIEN = 1u << 17;  // increment interrupt
constexpr uint32_t RTT_RTTRST = 1u << 18;     // restart: counter 0, prescaler reloaded
constexpr uint32_t RTT_MR_RESET = 0x00008000;

// RTT_SR
constexpr uint32_t RTT_ALMS = 1u << 0;   // the counter reached the alarm value + 1
constexpr uint32_t RTT_RTTINC = 1u << 1; // the counter was incremented

constexpr uint32_t RTT_AR_RESET = 0xFFFFFFFFu;

} // namespace at91
