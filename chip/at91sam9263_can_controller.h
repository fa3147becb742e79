// AT91SAM9263 CAN controller: register offsets from kCanBase, the 16 mailboxes
// and their bit fields.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr uint32_t CAN_BLOCK_SIZE = 0x4000; // register block at kCanBase
constexpr unsigned CAN_MAILBOXES = 16;

// Controller registers.
constexpr uint32_t CAN_MR = 0x00;      // mode
constexpr uint32_t CAN_IER = 0x04;     // interrupt enable (write-only)
constexpr uint32_t CAN_IDR = 0x08;     // interrupt disable (write-only)
constexpr uint32_t CAN_IMR = 0x0C;     // interrupt mask (read-only)
constexpr uint32_t CAN_SR = 0x10;      // status (read-only)
constexpr uint32_t CAN_BR = 0x14;      // baudrate
constexpr uint32_t CAN_TIM = 0x18;     // timer (read-only)
constexpr uint32_t CAN_TIMESTP = 0x1C; // timestamp (read-only)
constexpr uint32_t CAN_ECR = 0x20;     // error counter (read-only)
constexpr uint32_t CAN_TCR = 0x24;     // transfer command (write-only)
constexpr uint32_t CAN_ACR = 0x28;     // abort command (write-only)

// Mailbox n registers: CAN_MB(n) + offset.
constexpr uint32_t CAN_MB0 = 0x200;
constexpr uint32_t CAN_MB_STRIDE = 0x20;
constexpr uint32_t CAN_MB(unsigned n)
{
    return CAN_MB0 + CAN_MB_STRIDE * n;
}
constexpr uint32_t CAN_MMR = 0x00;  // mailbox mode
constexpr uint32_t CAN_MAM = 0x04;  // mailbox acceptance mask
constexpr uint32_t CAN_MID = 0x08;  // mailbox identifier
constexpr uint32_t CAN_MFID = 0x0C; // mailbox family identifier (read-only)
constexpr uint32_t CAN_MSR = 0x10;  // mailbox status (read-only)
constexpr uint32_t CAN_MDL = 0x14;  // mailbox data low (bytes 0-3)
constexpr uint32_t CAN_MDH = 0x18;  // mailbox data high (bytes 4-7)
constexpr uint32_t CAN_MCR = 0x1C;  // mailbox control (write-only)

// CAN_MR
constexpr uint32_t CAN_CANEN = 1u << 0;  // controller enable
constexpr uint32_t CAN_LPM = 1u << 1;    // low-power mode
constexpr uint32_t CAN_ABM = 1u << 2;    // autobaud / listen mode
constexpr uint32_t CAN_OVL = 1u << 3;    // overload frame
constexpr uint32_t CAN_TEOF = 1u << 4;   // timestamp at end of frame (else start of frame)
constexpr uint32_t CAN_TTM = 1u << 5;    // time-triggered mode
constexpr uint32_t CAN_TIMFRZ = 1u << 6; // timer freezes at 0xFFFF
constexpr uint32_t CAN_DRPT = 1u << 7;   // disable repeat

// CAN_IER, CAN_IDR, CAN_IMR, CAN_SR
constexpr uint32_t CAN_MBX(unsigned n)
{
    return 1u << n;
} // mailbox n event
constexpr uint32_t CAN_MB_ALL = 0x0000FFFFu;
constexpr uint32_t CAN_ERRA = 1u << 16;       // error active
constexpr uint32_t CAN_WARN = 1u << 17;       // warning limit (a counter at 96 or more)
constexpr uint32_t CAN_ERRP = 1u << 18;       // error passive
constexpr uint32_t CAN_BOFF = 1u << 19;       // bus off
constexpr uint32_t CAN_SLEEP = 1u << 20;      // in low-power mode
constexpr uint32_t CAN_WAKEUP = 1u << 21;     // out of low-power mode, synchronised on the bus
constexpr uint32_t CAN_TOVF = 1u << 22;       // timer overflow
constexpr uint32_t CAN_TSTP = 1u << 23;       // timestamp of a frame taken
constexpr uint32_t CAN_CERR = 1u << 24;       // CRC error
constexpr uint32_t CAN_SERR = 1u << 25;       // stuffing error
constexpr uint32_t CAN_AERR = 1u << 26;       // acknowledge error
constexpr uint32_t CAN_FERR = 1u << 27;       // form error
constexpr uint32_t CAN_BERR = 1u << 28;       // bit error
constexpr uint32_t CAN_RBSY = 1u << 29;       // receiver busy (CAN_SR only)
constexpr uint32_t CAN_TBSY = 1u << 30;       // transmitter busy (CAN_SR only)
constexpr uint32_t CAN_OVLSY = 1u << 31;      // overload busy (CAN_SR only)
constexpr uint32_t CAN_IRQ_ALL = 0x1FFFFFFFu; // every source CAN_IER/CAN_IDR can reach

// CAN_BR
constexpr uint32_t CAN_PHASE2_SHIFT = 0;
constexpr uint32_t CAN_PHASE2_MASK = 0x7u << 0;
constexpr uint32_t CAN_PHASE1_SHIFT = 4;
constexpr uint32_t CAN_PHASE1_MASK = 0x7u << 4;
constexpr uint32_t CAN_PROPAG_SHIFT = 8;
constexpr uint32_t CAN_PROPAG_MASK = 0x7u << 8;
constexpr uint32_t CAN_SJW_SHIFT = 12;
constexpr uint32_t CAN_SJW_MASK = 0x3u << 12;
constexpr uint32_t CAN_BRP_SHIFT = 16;
constexpr uint32_t CAN_BRP_MASK = 0x7Fu << 16;
constexpr uint32_t CAN_SMP = 1u << 24; // three samples per bit
constexpr uint32_t CAN_BR_MASK =
    CAN_SMP | CAN_BRP_MASK | CAN_SJW_MASK | CAN_PROPAG_MASK | CAN_PHASE1_MASK | CAN_PHASE2_MASK;

// CAN_TIM, CAN_TIMESTP, CAN_MSR
constexpr uint32_t CAN_TIMER_MASK = 0xFFFFu;

// CAN_ECR
constexpr uint32_t CAN_REC_SHIFT = 0;
constexpr uint32_t CAN_REC_MASK = 0xFFu << 0;
constexpr uint32_t CAN_TEC_SHIFT = 16;
constexpr uint32_t CAN_TEC_MASK = 0xFFu << 16;

// CAN_TCR (bits 0-15: MTCR of mailbox n), CAN_ACR (bits 0-15: MACR of mailbox n)
constexpr uint32_t CAN_TIMRST = 1u << 31; // CAN_TCR: timer reset

// CAN_MMR
constexpr uint32_t CAN_MTIMEMARK_MASK = 0xFFFFu << 0;
constexpr uint32_t CAN_PRIOR_SHIFT = 16;
constexpr uint32_t CAN_PRIOR_MASK = 0xFu << 16;
constexpr uint32_t CAN_MOT_SHIFT = 24;
constexpr uint32_t CAN_MOT_MASK = 0x7u << 24;
constexpr uint32_t CAN_MMR_MASK = CAN_MOT_MASK | CAN_PRIOR_MASK | CAN_MTIMEMARK_MASK;
constexpr uint32_t CAN_MOT_DIS = 0u << 24;         // mailbox disabled
constexpr uint32_t CAN_MOT_RX = 1u << 24;          // reception
constexpr uint32_t CAN_MOT_RXOVERWRITE = 2u << 24; // reception with overwrite
constexpr uint32_t CAN_MOT_TX = 3u << 24;          // transmit
constexpr uint32_t CAN_MOT_CONSUMER = 4u << 24;    // sends a remote frame, receives the answer
constexpr uint32_t CAN_MOT_PRODUCER = 5u << 24;    // answers a remote frame

// CAN_MAM, CAN_MID
constexpr uint32_t CAN_MIDVB_MASK = 0x3FFFFu << 0; // extended part of a 29-bit identifier
constexpr uint32_t CAN_MIDVA_SHIFT = 18;
constexpr uint32_t CAN_MIDVA_MASK = 0x7FFu << 18; // 11-bit identifier
constexpr uint32_t CAN_MID_MASK = 0x1FFFFFFFu;    // 29-bit identifier
constexpr uint32_t CAN_MIDE = 1u << 29;           // extended (29-bit) identifier

// CAN_MSR, CAN_MCR
constexpr uint32_t CAN_MDLC_SHIFT = 16;
constexpr uint32_t CAN_MDLC_MASK = 0xFu << 16; // data length code
constexpr uint32_t CAN_MRTR = 1u << 20;        // remote frame
constexpr uint32_t CAN_MABT = 1u << 22;        // CAN_MSR: transfer aborted
constexpr uint32_t CAN_MACR = 1u << 22;        // CAN_MCR: abort request
constexpr uint32_t CAN_MRDY = 1u << 23;        // CAN_MSR: mailbox ready
constexpr uint32_t CAN_MTCR = 1u << 23;        // CAN_MCR: transfer command
constexpr uint32_t CAN_MMI = 1u << 24;         // CAN_MSR: a further message was ignored

} // namespace at91
