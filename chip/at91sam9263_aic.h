// AT91SAM9263 Advanced Interrupt Controller (AIC): register offsets from
// kAicBase and bit names.
#pragma once

#include <stdint.h>

namespace at91 {

// Source mode and source vector registers, one per source 0-31.
constexpr uint32_t AIC_SMR(unsigned source)
{
    return 0x000 + 4 * source;
}
constexpr uint32_t AIC_SVR(unsigned source)
{
    return 0x080 + 4 * source;
}
constexpr uint32_t AIC_IVR = 0x100;   // interrupt vector (read: opens a level)
constexpr uint32_t AIC_FVR = 0x104;   // FIQ vector
constexpr uint32_t AIC_ISR = 0x108;   // current interrupt identifier
constexpr uint32_t AIC_IPR = 0x10C;   // pending
constexpr uint32_t AIC_IMR = 0x110;   // enabled (mask)
constexpr uint32_t AIC_CISR = 0x114;  // core interrupt status
constexpr uint32_t AIC_IECR = 0x120;  // enable command
constexpr uint32_t AIC_IDCR = 0x124;  // disable command
constexpr uint32_t AIC_ICCR = 0x128;  // clear command
constexpr uint32_t AIC_ISCR = 0x12C;  // set command
constexpr uint32_t AIC_EOICR = 0x130; // end of interrupt command
constexpr uint32_t AIC_SPU = 0x134;   // spurious interrupt vector
constexpr uint32_t AIC_DCR = 0x138;   // debug control
constexpr uint32_t AIC_FFER = 0x140;  // fast forcing enable
constexpr uint32_t AIC_FFDR = 0x144;  // fast forcing disable
constexpr uint32_t AIC_FFSR = 0x148;  // fast forcing status

constexpr unsigned AIC_SOURCES = 32;
constexpr unsigned AIC_STACK_DEPTH = 8;

// AIC_SMR
constexpr uint32_t AIC_PRIOR_MASK = 0x7u << 0;
constexpr uint32_t AIC_PRIOR_LOWEST = 0;
constexpr uint32_t AIC_PRIOR_HIGHEST = 7;
constexpr uint32_t AIC_SRCTYPE_SHIFT = 5;
constexpr uint32_t AIC_SRCTYPE_MASK = 0x3u << 5;
constexpr uint32_t AIC_SRCTYPE_EDGE = 1u << 5;     // edge-triggered (0: level-sensitive)
constexpr uint32_t AIC_SRCTYPE_POSITIVE = 1u << 6; // external sources: high level / rising edge
// The four SRCTYPE values; internal sources are always high level or rising edge.
constexpr uint32_t AIC_SRCTYPE_INT_HIGH_LEVEL = 0u << 5;
constexpr uint32_t AIC_SRCTYPE_EXT_LOW_LEVEL = 0u << 5;
constexpr uint32_t AIC_SRCTYPE_INT_POSITIVE_EDGE = 1u << 5;
constexpr uint32_t AIC_SRCTYPE_EXT_NEGATIVE_EDGE = 1u << 5;
constexpr uint32_t AIC_SRCTYPE_HIGH_LEVEL = 2u << 5;
constexpr uint32_t AIC_SRCTYPE_POSITIVE_EDGE = 3u << 5;

// AIC_ISR
constexpr uint32_t AIC_IRQID_MASK = 0x1Fu;

// AIC_CISR
constexpr uint32_t AIC_NFIQ = 1u << 0;
constexpr uint32_t AIC_NIRQ = 1u << 1;

// AIC_DCR
constexpr uint32_t AIC_DCR_PROT = 1u << 0; // protect mode: IVR must be written after it is read
constexpr uint32_t AIC_DCR_GMSK = 1u << 1; // general mask of nIRQ and nFIQ

} // namespace at91
