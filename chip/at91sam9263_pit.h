// AT91SAM9263 Periodic Interval Timer (PIT): register offsets from kPitBase
// and bit fields. The PIT counts MCK/16.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t PIT_MR = 0x00;   // mode
constexpr uint32_t PIT_SR = 0x04;   // status
constexpr uint32_t PIT_PIVR = 0x08; // value (reading clears PITS and PICNT)
constexpr uint32_t PIT_PIIR = 0x0C; // image (reading clears nothing)

// PIT_MR
constexpr uint32_t PIT_PIV_MASK = 0xFFFFFu; // period = PIV + 1 counts
constexpr uint32_t PIT_PITEN = 1u << 24;
constexpr uint32_t PIT_PITIEN = 1u << 25;

// PIT_SR
constexpr uint32_t PIT_PITS = 1u << 0;

// PIT_PIVR and PIT_PIIR
constexpr uint32_t PIT_CPIV_MASK = 0xFFFFFu;
constexpr uint32_t PIT_PICNT_SHIFT = 20;
constexpr uint32_t PIT_PICNT_MASK = 0xFFFu << 20;

constexpr uint32_t PIT_CLOCK_DIVIDER = 16;

} // namespace at91
