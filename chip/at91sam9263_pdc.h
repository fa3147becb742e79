// AT91SAM9263 Peripheral DMA Controller: the receive and transmit channel
// registers that sit kPeriphPdcOffset above the register block of a peripheral
// that has them (USART, DBGU, SPI, ...). Offsets are from the channel block.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t kPeriphPdcOffset = 0x100;

constexpr uint32_t PERIPH_RPR = 0x00;  // receive pointer
constexpr uint32_t PERIPH_RCR = 0x04;  // receive counter
constexpr uint32_t PERIPH_TPR = 0x08;  // transmit pointer
constexpr uint32_t PERIPH_TCR = 0x0C;  // transmit counter
constexpr uint32_t PERIPH_RNPR = 0x10; // receive next pointer
constexpr uint32_t PERIPH_RNCR = 0x14; // receive next counter
constexpr uint32_t PERIPH_TNPR = 0x18; // transmit next pointer
constexpr uint32_t PERIPH_TNCR = 0x1C; // transmit next counter
constexpr uint32_t PERIPH_PTCR = 0x20; // transfer control (write-only)
constexpr uint32_t PERIPH_PTSR = 0x24; // transfer status (read-only)

constexpr uint32_t PERIPH_COUNTER_MASK = 0xFFFFu;

// PERIPH_PTCR and PERIPH_PTSR.
constexpr uint32_t PERIPH_RXTEN = 1u << 0;
constexpr uint32_t PERIPH_RXTDIS = 1u << 1;
constexpr uint32_t PERIPH_TXTEN = 1u << 8;
constexpr uint32_t PERIPH_TXTDIS = 1u << 9;

} // namespace at91
