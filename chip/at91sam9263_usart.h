// AT91SAM9263 USART: register offsets from a unit's base (kUsart0Base ...
// kUsart2Base) and their bit names. The unit's PDC channels lie kPeriphPdcOffset
// above its base (at91sam9263_pdc.h).
#pragma once

#include <stdint.h>

namespace at91 {

// Registers.
constexpr uint32_t US_CR = 0x00;   // control (write-only)
constexpr uint32_t US_MR = 0x04;   // mode
// Writing ones sets the matching US_IMR bits and zeros change nothing, so one source can be
// enabled without reading the mask first; US_IDR clears bits the same way.
constexpr uint32_t US_IER = 0x08;  // interrupt enable (write-only)
constexpr uint32_t US_IDR = 0x0C;  // interrupt disable (write-only)
constexpr uint32_t US_IMR = 0x10;  // interrupt mask (read-only)
constexpr uint32_t US_CSR = 0x14;  // channel status (read-only)
constexpr uint32_t US_RHR = 0x18;  // receiver holding (read-only)
constexpr uint32_t US_THR = 0x1C;  // transmitter holding (write-only)
constexpr uint32_t US_BRGR = 0x20; // baud rate generator
constexpr uint32_t US_RTOR = 0x24; // receiver time-out
constexpr uint32_t US_TTGR = 0x28; // transmitter timeguard
constexpr uint32_t US_FIDI = 0x40; // FI DI ratio (ISO7816)
constexpr uint32_t US_NER = 0x44;  // number of errors (ISO7816, read-only)
constexpr uint32_t US_IF = 0x4C;   // IrDA filter

// The span of one unit includes its PDC channel registers, which start at offset 0x100.
constexpr uint32_t kUsartBlockSize = 0x4000;

// US_CR.
constexpr uint32_t US_RSTRX = 1u << 2;
constexpr uint32_t US_RSTTX = 1u << 3;
constexpr uint32_t US_RXEN = 1u << 4;
constexpr uint32_t US_RXDIS = 1u << 5;
constexpr uint32_t US_TXEN = 1u << 6;
constexpr uint32_t US_TXDIS = 1u << 7;
// Clears the latched error flags US_OVRE, US_FRAME and US_PARE. Reading US_CSR leaves them set, so
// without this write an old error keeps showing.
constexpr uint32_t US_RSTSTA = 1u << 8;
constexpr uint32_t US_STTBRK = 1u << 9;
constexpr uint32_t US_STPBRK = 1u << 10;
// Holds the time-out count until the next character arrives, whereas US_RETTO restarts it at once
// and so can expire on an idle line.
constexpr uint32_t US_STTTO = 1u << 11;
constexpr uint32_t US_SENDA = 1u << 12;
constexpr uint32_t US_RSTIT = 1u << 13;
constexpr uint32_t US_RSTNACK = 1u << 14;
constexpr uint32_t US_RETTO = 1u << 15;
constexpr uint32_t US_DTREN = 1u << 16;
constexpr uint32_t US_DTRDIS = 1u << 17;
constexpr uint32_t US_RTSEN = 1u << 18;
constexpr uint32_t US_RTSDIS = 1u << 19;

// US_MR.
constexpr uint32_t US_USART_MODE_MASK = 0xFu << 0;
constexpr uint32_t US_USART_MODE_NORMAL = 0x0u << 0;
constexpr uint32_t US_USART_MODE_RS485 = 0x1u << 0;
constexpr uint32_t US_USART_MODE_HWHS = 0x2u << 0;
constexpr uint32_t US_USART_MODE_MODEM = 0x3u << 0;
constexpr uint32_t US_USART_MODE_ISO7816_T0 = 0x4u << 0;
constexpr uint32_t US_USART_MODE_ISO7816_T1 = 0x6u << 0;
constexpr uint32_t US_USART_MODE_IRDA = 0x8u << 0;
constexpr uint32_t US_USCLKS_MASK = 0x3u << 4;
constexpr uint32_t US_USCLKS_MCK = 0x0u << 4;
constexpr uint32_t US_USCLKS_MCK_DIV = 0x1u << 4; // MCK / 8
constexpr uint32_t US_USCLKS_SCK = 0x3u << 4;
constexpr uint32_t US_CHRL_MASK = 0x3u << 6;
// The length is 5 plus the field value, so 3 selects 8 bits. US_MODE9 overrides this field.
constexpr uint32_t US_CHRL_5 = 0x0u << 6;
constexpr uint32_t US_CHRL_6 = 0x1u << 6;
constexpr uint32_t US_CHRL_7 = 0x2u << 6;
constexpr uint32_t US_CHRL_8 = 0x3u << 6;
constexpr uint32_t US_SYNC = 1u << 8;
constexpr uint32_t US_PAR_MASK = 0x7u << 9;
// Even parity is the zero code, so a mode value that omits this field gets even parity, not none.
// Eight data bits, no parity and one stop bit is US_CHRL_8 | US_PAR_NONE | US_NBSTOP_1 = 0xC0 |
// 0x800 | 0 = 0x8C0.
constexpr uint32_t US_PAR_EVEN = 0x0u << 9;
constexpr uint32_t US_PAR_ODD = 0x1u << 9;
constexpr uint32_t US_PAR_SPACE = 0x2u << 9;
constexpr uint32_t US_PAR_MARK = 0x3u << 9;
constexpr uint32_t US_PAR_NONE = 0x4u << 9;
constexpr uint32_t US_PAR_MULTIDROP = 0x6u << 9;
constexpr uint32_t US_NBSTOP_MASK = 0x3u << 12;
constexpr uint32_t US_NBSTOP_1 = 0x0u << 12;
constexpr uint32_t US_NBSTOP_1_5 = 0x1u << 12;
constexpr uint32_t US_NBSTOP_2 = 0x2u << 12;
constexpr uint32_t US_CHMODE_MASK = 0x3u << 14;
constexpr uint32_t US_CHMODE_NORMAL = 0x0u << 14;
constexpr uint32_t US_CHMODE_AUTO_ECHO = 0x1u << 14;
constexpr uint32_t US_CHMODE_LOCAL_LOOPBACK = 0x2u << 14;
constexpr uint32_t US_CHMODE_REMOTE_LOOPBACK = 0x3u << 14;
constexpr uint32_t US_MSBF = 1u << 16;
constexpr uint32_t US_MODE9 = 1u << 17;
constexpr uint32_t US_CLKO = 1u << 18;
// Samples each bit 8 times instead of 16, which doubles the asynchronous baud rate for the same
// US_BRGR value.
constexpr uint32_t US_OVER = 1u << 19;
constexpr uint32_t US_INACK = 1u << 20;
constexpr uint32_t US_DSNACK = 1u << 21;
constexpr uint32_t US_MAX_ITERATION_MASK = 0x7u << 24;
constexpr uint32_t US_FILTER = 1u << 28;

// US_CSR, US_IER, US_IDR and US_IMR.
constexpr uint32_t US_RXRDY = 1u << 0;
constexpr uint32_t US_TXRDY = 1u << 1;
constexpr uint32_t US_RXBRK = 1u << 2;
// Set when the current PDC receive counter reaches zero; US_RXBUFF also needs the next counter to
// be zero.
constexpr uint32_t US_ENDRX = 1u << 3;
constexpr uint32_t US_ENDTX = 1u << 4;
constexpr uint32_t US_OVRE = 1u << 5;
constexpr uint32_t US_FRAME = 1u << 6;
constexpr uint32_t US_PARE = 1u << 7;
constexpr uint32_t US_TIMEOUT = 1u << 8;
// Unlike US_TXRDY, this waits for the shift register to empty too, so it marks when the last
// character has left the line.
constexpr uint32_t US_TXEMPTY = 1u << 9;
constexpr uint32_t US_ITERATION = 1u << 10;
constexpr uint32_t US_TXBUFE = 1u << 11;
constexpr uint32_t US_RXBUFF = 1u << 12;
constexpr uint32_t US_NACK = 1u << 13;
// The four change flags record an input edge since the last US_CSR read, and that read clears
// them.
constexpr uint32_t US_RIIC = 1u << 16;
constexpr uint32_t US_DSRIC = 1u << 17;
constexpr uint32_t US_DCDIC = 1u << 18;
constexpr uint32_t US_CTSIC = 1u << 19;
// US_CSR only: input levels.
constexpr uint32_t US_RI = 1u << 20;
constexpr uint32_t US_DSR = 1u << 21;
constexpr uint32_t US_DCD = 1u << 22;
constexpr uint32_t US_CTS = 1u << 23;

// US_BRGR.
constexpr uint32_t US_CD_MASK = 0xFFFFu;
// Adds eighths to the divider: CD 10 with FP 4 is written as 0x4000A and divides by 10.5. A CD of
// 0 stops the baud clock.
constexpr uint32_t US_FP_SHIFT = 16;
constexpr uint32_t US_FP_MASK = 0x7u << US_FP_SHIFT;

// US_RTOR and US_TTGR.
constexpr uint32_t US_TO_MASK = 0xFFFFu;
constexpr uint32_t US_TG_MASK = 0xFFu;

} // namespace at91
