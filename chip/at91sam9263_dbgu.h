// AT91SAM9263 Debug Unit (kDbguBase): register offsets and bit names. The DBGU
// is a two-pin UART laid out like a USART where it has the same registers; its
// PDC channels lie kPeriphPdcOffset above its base (at91sam9263_pdc.h).
#pragma once

#include <stdint.h>

namespace at91 {

// Registers.
constexpr uint32_t DBGU_CR = 0x00;   // control (write-only)
constexpr uint32_t DBGU_MR = 0x04;   // mode
constexpr uint32_t DBGU_IER = 0x08;  // interrupt enable (write-only)
constexpr uint32_t DBGU_IDR = 0x0C;  // interrupt disable (write-only)
constexpr uint32_t DBGU_IMR = 0x10;  // interrupt mask (read-only)
constexpr uint32_t DBGU_SR = 0x14;   // status (read-only)
constexpr uint32_t DBGU_RHR = 0x18;  // receiver holding (read-only)
constexpr uint32_t DBGU_THR = 0x1C;  // transmitter holding (write-only)
constexpr uint32_t DBGU_BRGR = 0x20; // baud rate generator
constexpr uint32_t DBGU_CIDR = 0x40; // chip identifier (read-only)
constexpr uint32_t DBGU_EXID = 0x44; // chip identifier extension (read-only)
constexpr uint32_t DBGU_FNR = 0x48;  // force NTRST

constexpr uint32_t kDbguBlockSize = 0x200;
constexpr uint32_t kDbguChipId = 0x019607A0; // AT91SAM9263

// DBGU_CR.
constexpr uint32_t DBGU_RSTRX = 1u << 2;
constexpr uint32_t DBGU_RSTTX = 1u << 3;
constexpr uint32_t DBGU_RXEN = 1u << 4;
constexpr uint32_t DBGU_RXDIS = 1u << 5;
constexpr uint32_t DBGU_TXEN = 1u << 6;
constexpr uint32_t DBGU_TXDIS = 1u << 7;
constexpr uint32_t DBGU_RSTSTA = 1u << 8;

// DBGU_MR.
constexpr uint32_t DBGU_PAR_MASK = 0x7u << 9;
constexpr uint32_t DBGU_PAR_EVEN = 0x0u << 9;
constexpr uint32_t DBGU_PAR_ODD = 0x1u << 9;
constexpr uint32_t DBGU_PAR_SPACE = 0x2u << 9;
constexpr uint32_t DBGU_PAR_MARK = 0x3u << 9;
constexpr uint32_t DBGU_PAR_NONE = 0x4u << 9;
constexpr uint32_t DBGU_CHMODE_MASK = 0x3u << 14;

// DBGU_SR, DBGU_IER, DBGU_IDR and DBGU_IMR.
constexpr uint32_t DBGU_RXRDY = 1u << 0;
constexpr uint32_t DBGU_TXRDY = 1u << 1;
constexpr uint32_t DBGU_ENDRX = 1u << 3;
constexpr uint32_t DBGU_ENDTX = 1u << 4;
constexpr uint32_t DBGU_OVRE = 1u << 5;
constexpr uint32_t DBGU_FRAME = 1u << 6;
constexpr uint32_t DBGU_PARE = 1u << 7;
constexpr uint32_t DBGU_TXEMPTY = 1u << 9;
constexpr uint32_t DBGU_TXBUFE = 1u << 11;
constexpr uint32_t DBGU_RXBUFF = 1u << 12;
constexpr uint32_t DBGU_COMMTX = 1u << 30;
constexpr uint32_t DBGU_COMMRX = 1u << 31;

// DBGU_BRGR.
constexpr uint32_t DBGU_CD_MASK = 0xFFFFu;

} // namespace at91
