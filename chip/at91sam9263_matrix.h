// AT91SAM9263 bus matrix and its chip configuration registers: offsets from
// kMatrixBase and bit names.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr unsigned MATRIX_MASTERS = 9;
constexpr unsigned MATRIX_SLAVES = 7;
constexpr uint32_t MATRIX_MCFG(unsigned master)
{
    return 0x000 + 4 * master;
} // master configuration
constexpr uint32_t MATRIX_SCFG(unsigned slave)
{
    return 0x040 + 4 * slave;
} // slave configuration
constexpr uint32_t MATRIX_PRAS(unsigned slave)
{
    return 0x080 + 8 * slave;
} // priority A of a slave
constexpr uint32_t MATRIX_PRBS(unsigned slave)
{
    return 0x084 + 8 * slave;
} // priority B of a slave
constexpr uint32_t MATRIX_MRCR = 0x100; // master remap control
constexpr uint32_t CCFG_TCMR = 0x114;   // TCM configuration
constexpr uint32_t EBI0_CSA = 0x120;    // external bus interface 0 chip select assignment
constexpr uint32_t EBI1_CSA = 0x124;    // external bus interface 1 chip select assignment

// EBI0_CSA
constexpr uint32_t EBI0_CS1A = 1u << 1;       // chip select 1 drives the SDRAM controller
constexpr uint32_t EBI0_CS3A = 1u << 3;       // chip select 3 drives the NAND (SmartMedia) logic
constexpr uint32_t EBI0_CS4A = 1u << 4;       // chip select 4 drives CompactFlash slot 0
constexpr uint32_t EBI0_CS5A = 1u << 5;       // chip select 5 drives CompactFlash slot 1
constexpr uint32_t EBI0_DBPUC = 1u << 8;      // data bus pull-ups off
constexpr uint32_t EBI0_VDDIOMSEL = 1u << 16; // memories at 3.3 V
// EBI1_CSA
constexpr uint32_t EBI1_CS1A = 1u << 1; // chip select 1 drives the SDRAM controller
constexpr uint32_t EBI1_CS2A = 1u << 3; // chip select 2 drives the NAND (SmartMedia) logic
constexpr uint32_t EBI1_DBPUC = 1u << 8;
constexpr uint32_t EBI1_VDDIOMSEL = 1u << 16;

// Reset values.
constexpr uint32_t MATRIX_MCFG_RESET = 0x00000000;
constexpr uint32_t MATRIX_SCFG_RESET = 0x00000010; // SLOT_CYCLE 16
constexpr uint32_t EBI0_CSA_RESET = 0x00010000;
constexpr uint32_t EBI1_CSA_RESET = 0x00010000;

} // namespace at91
