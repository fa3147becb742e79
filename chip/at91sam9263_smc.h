// AT91SAM9263 Static Memory Controllers SMC0 (kSmc0Base, external bus
// interface 0) and SMC1 (kSmc1Base, external bus interface 1): register
// offsets per chip select and bit fields. Every time is in master-clock cycles.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr unsigned SMC_CHIP_SELECTS = 8;
constexpr uint32_t SMC_SETUP(unsigned cs)
{
    return 0x10 * cs + 0x0;
}
constexpr uint32_t SMC_PULSE(unsigned cs)
{
    return 0x10 * cs + 0x4;
}
constexpr uint32_t SMC_CYCLE(unsigned cs)
{
    return 0x10 * cs + 0x8;
}
constexpr uint32_t SMC_MODE(unsigned cs)
{
    return 0x10 * cs + 0xC;
}

// SMC_SETUP
constexpr uint32_t SMC_NWE_SETUP_SHIFT = 0;
constexpr uint32_t SMC_NCS_WR_SETUP_SHIFT = 8;
constexpr uint32_t SMC_NRD_SETUP_SHIFT = 16;
constexpr uint32_t SMC_NCS_RD_SETUP_SHIFT = 24;
constexpr uint32_t SMC_SETUP_MASK = 0x3F3F3F3Fu;
// SMC_PULSE
constexpr uint32_t SMC_NWE_PULSE_SHIFT = 0;
constexpr uint32_t SMC_NCS_WR_PULSE_SHIFT = 8;
constexpr uint32_t SMC_NRD_PULSE_SHIFT = 16;
constexpr uint32_t SMC_NCS_RD_PULSE_SHIFT = 24;
constexpr uint32_t SMC_PULSE_MASK = 0x7F7F7F7Fu;
// SMC_CYCLE
constexpr uint32_t SMC_NWE_CYCLE_SHIFT = 0;
constexpr uint32_t SMC_NRD_CYCLE_SHIFT = 16;
constexpr uint32_t SMC_CYCLE_MASK = 0x01FF01FFu;
// SMC_MODE
constexpr uint32_t SMC_READ_MODE = 1u << 0;  // reads timed by NRD (0: by NCS)
constexpr uint32_t SMC_WRITE_MODE = 1u << 1; // writes timed by NWE (0: by NCS)
constexpr uint32_t SMC_EXNW_MODE_MASK = 0x3u << 4;
constexpr uint32_t SMC_BAT = 1u << 8;
constexpr uint32_t SMC_DBW_SHIFT = 12;
constexpr uint32_t SMC_DBW_MASK = 0x3u << 12;
constexpr uint32_t SMC_DBW_8 = 0u << 12;
constexpr uint32_t SMC_DBW_16 = 1u << 12;
constexpr uint32_t SMC_DBW_32 = 2u << 12;
constexpr uint32_t SMC_TDF_CYCLES_SHIFT = 16;
constexpr uint32_t SMC_TDF_CYCLES_MASK = 0xFu << 16;
constexpr uint32_t SMC_TDF_MODE = 1u << 20;
constexpr uint32_t SMC_PMEN = 1u << 24;
constexpr uint32_t SMC_PS_SHIFT = 28;
constexpr uint32_t SMC_PS_MASK = 0x3u << 28;
constexpr uint32_t SMC_MODE_MASK = 0x311F3133u;

// Reset values.
constexpr uint32_t SMC_SETUP_RESET = 0x01010101;
constexpr uint32_t SMC_PULSE_RESET = 0x01010101;
constexpr uint32_t SMC_CYCLE_RESET = 0x00030003;
constexpr uint32_t SMC_MODE_RESET = 0x10000003;

} // namespace at91
