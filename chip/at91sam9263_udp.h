// AT91SAM9263 USB Device Port (UDP, kUdpBase, peripheral 24): register
// offsets from kUdpBase and bit fields. The port has six endpoints with FIFOs
// (0-5); the CSR and FDR blocks have room for eight.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t UDP_BLOCK_SIZE = 0x4000;
constexpr unsigned UDP_ENDPOINTS = 8; // CSR and FDR slots

constexpr uint32_t UDP_FRM_NUM = 0x00;  // frame number (read only)
constexpr uint32_t UDP_GLB_STAT = 0x04; // global state
constexpr uint32_t UDP_FADDR = 0x08;    // function address
constexpr uint32_t UDP_IER = 0x10;      // interrupt enable
constexpr uint32_t UDP_IDR = 0x14;      // interrupt disable
constexpr uint32_t UDP_IMR = 0x18;      // interrupt mask
constexpr uint32_t UDP_ISR = 0x1C;      // interrupt status
constexpr uint32_t UDP_ICR = 0x20;      // interrupt clear
constexpr uint32_t UDP_RST_EP = 0x28;   // endpoint reset
constexpr uint32_t UDP_CSR(unsigned endpoint)
{
    return 0x30 + 4 * endpoint;
} // endpoint control and status
constexpr uint32_t UDP_FDR(unsigned endpoint)
{
    return 0x50 + 4 * endpoint;
} // endpoint FIFO data
constexpr uint32_t UDP_TXVC = 0x74; // transceiver control

// UDP_FRM_NUM
constexpr uint32_t UDP_FRM_NUM_MASK = 0x7FFu;
constexpr uint32_t UDP_FRM_ERR = 1u << 16;
constexpr uint32_t UDP_FRM_OK = 1u << 17;

// UDP_GLB_STAT
constexpr uint32_t UDP_FADDEN = 1u << 0;  // function address enabled
constexpr uint32_t UDP_CONFG = 1u << 1;   // configured
constexpr uint32_t UDP_ESR = 1u << 2;     // remote wake-up enable
constexpr uint32_t UDP_RSMINPR = 1u << 3; // resume has been sent to the host
constexpr uint32_t UDP_RMWUPE = 1u << 4;  // remote wake-up enable
constexpr uint32_t UDP_GLB_STAT_MASK = 0x1Fu;

// UDP_FADDR
constexpr uint32_t UDP_FADD_MASK = 0x7Fu;
constexpr uint32_t UDP_FEN = 1u << 8; // function enable

// UDP_IER, UDP_IDR, UDP_IMR, UDP_ISR, UDP_ICR
constexpr uint32_t UDP_EPINT(unsigned endpoint)
{
    return 1u << endpoint;
}
constexpr uint32_t UDP_EPINT_ALL = 0xFFu;
constexpr uint32_t UDP_RXSUSP = 1u << 8;     // suspend
constexpr uint32_t UDP_RXRSM = 1u << 9;      // resume
constexpr uint32_t UDP_EXTRSM = 1u << 10;    // external resume
constexpr uint32_t UDP_SOFINT = 1u << 11;    // start of frame
constexpr uint32_t UDP_ENDBUSRES = 1u << 12; // end of bus reset (cannot be masked)
constexpr uint32_t UDP_WAKEUP = 1u << 13;    // bus activity while suspended

// UDP_RST_EP: bit n resets endpoint n while it is 1.
constexpr uint32_t UDP_EP(unsigned endpoint)
{
    return 1u << endpoint;
}

// UDP_CSRx
constexpr uint32_t UDP_TXCOMP = 1u << 0;      // IN packet sent and acknowledged (write 0 clears)
constexpr uint32_t UDP_RX_DATA_BK0 = 1u << 1; // OUT packet in bank 0 (write 0 releases the bank)
constexpr uint32_t UDP_RXSETUP = 1u << 2;     // SETUP packet received (write 0 clears)
constexpr uint32_t UDP_STALLSENT = 1u << 3;   // STALL sent; ISOERROR on isochronous endpoints (write 0 clears)
constexpr uint32_t UDP_TXPKTRDY = 1u << 4;    // IN packet in the FIFO ready to send (write 0 cancels)
constexpr uint32_t UDP_FORCESTALL = 1u << 5;  // answer every token with STALL
constexpr uint32_t UDP_RX_DATA_BK1 = 1u << 6; // OUT packet in bank 1 (write 0 releases the bank)
constexpr uint32_t UDP_DIR = 1u << 7;         // control data stage: 1 IN, 0 OUT
constexpr uint32_t UDP_EPTYPE_SHIFT = 8;
constexpr uint32_t UDP_EPTYPE_MASK = 0x7u << 8;
constexpr uint32_t UDP_DTGLE = 1u << 11; // data toggle (read only)
constexpr uint32_t UDP_EPEDS = 1u << 15; // endpoint enabled
constexpr uint32_t UDP_RXBYTECNT_SHIFT = 16;
constexpr uint32_t UDP_RXBYTECNT_MASK = 0x7FFu << 16;
// Status bits that stay as they are when written 1 and clear when written 0.
constexpr uint32_t UDP_CSR_STATUS = UDP_TXCOMP | UDP_RX_DATA_BK0 | UDP_RXSETUP | UDP_STALLSENT | UDP_RX_DATA_BK1;

// EPTYPE values.
constexpr uint32_t UDP_EPTYPE_CTRL = 0;
constexpr uint32_t UDP_EPTYPE_ISO_OUT = 1;
constexpr uint32_t UDP_EPTYPE_BULK_OUT = 2;
constexpr uint32_t UDP_EPTYPE_INT_OUT = 3;
constexpr uint32_t UDP_EPTYPE_ISO_IN = 5;
constexpr uint32_t UDP_EPTYPE_BULK_IN = 6;
constexpr uint32_t UDP_EPTYPE_INT_IN = 7;

// UDP_TXVC
constexpr uint32_t UDP_TXVDIS = 1u << 8; // transceiver disabled
constexpr uint32_t UDP_PUON = 1u << 9;   // D+ pull-up on

} // namespace at91
