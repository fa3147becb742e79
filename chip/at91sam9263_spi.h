// AT91SAM9263 Serial Peripheral Interfaces SPI0 and SPI1 (kSpi1Base): the
// control, mode and status registers and their bit names.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t SPI_CR = 0x00; // control (write only)
constexpr uint32_t SPI_MR = 0x04; // mode
constexpr uint32_t SPI_SR = 0x10; // status

// SPI_CR
constexpr uint32_t SPI_SPIEN = 1u << 0;
constexpr uint32_t SPI_SPIDIS = 1u << 1;
constexpr uint32_t SPI_SWRST = 1u << 7;
constexpr uint32_t SPI_LASTXFER = 1u << 24;

// SPI_MR
constexpr uint32_t SPI_MSTR = 1u << 0;
constexpr uint32_t SPI_PS = 1u << 1;
constexpr uint32_t SPI_PCSDEC = 1u << 2;
constexpr uint32_t SPI_MODFDIS = 1u << 4;
constexpr uint32_t SPI_LLB = 1u << 7;
constexpr uint32_t SPI_PCS_MASK = 0xFu << 16;
constexpr uint32_t SPI_DLYBCS_MASK = 0xFFu << 24;
constexpr uint32_t SPI_MR_MASK = 0xFF0F0097u;

// SPI_SR
constexpr uint32_t SPI_RDRF = 1u << 0;
constexpr uint32_t SPI_TDRE = 1u << 1;
constexpr uint32_t SPI_MODF = 1u << 2;
constexpr uint32_t SPI_OVRES = 1u << 3;
constexpr uint32_t SPI_ENDRX = 1u << 4;
constexpr uint32_t SPI_ENDTX = 1u << 5;
constexpr uint32_t SPI_RXBUFF = 1u << 6;
constexpr uint32_t SPI_TXBUFE = 1u << 7;
constexpr uint32_t SPI_NSSR = 1u << 8;
constexpr uint32_t SPI_TXEMPTY = 1u << 9;
constexpr uint32_t SPI_SPIENS = 1u << 16; // SPI enabled

} // namespace at91
