// BSP_StartUp: the static-memory controller timings of external bus interface 1
// chip select 0 and of the NAND part on external bus interface 0 chip select 3,
// and the NAND logic on chip select 3. The kernel calls it first of all, with
// interrupts masked and before it has set up any stack, so on the board it is
// a naked function that touches only these registers and r0/r1. The host build
// makes the same accesses in the same order.
#include "at91sam926x_mem.h"

#include "at91sam9263.h"
#include "at91sam9263_matrix.h"
#include "at91sam9263_smc.h"
#include "hw.h"

namespace {

using namespace at91;

// SMC1 chip select 0: the device on external bus interface 1 (16-bit bus,
// reads and writes timed by NCS).
constexpr uint32_t kEbi1Cs0Regs = kSmc1Base + SMC_SETUP(0);
constexpr uint32_t kEbi1Cs0Setup = 3u << SMC_NRD_SETUP_SHIFT;
constexpr uint32_t kEbi1Cs0Pulse = (5u << SMC_NWE_PULSE_SHIFT) | (5u << SMC_NCS_WR_PULSE_SHIFT) |
                                   (5u << SMC_NRD_PULSE_SHIFT) | (8u << SMC_NCS_RD_PULSE_SHIFT);
constexpr uint32_t kEbi1Cs0Cycle = (7u << SMC_NWE_CYCLE_SHIFT) | (9u << SMC_NRD_CYCLE_SHIFT);
constexpr uint32_t kEbi1Cs0Mode = SMC_DBW_16 | (2u << SMC_TDF_CYCLES_SHIFT);

// SMC0 chip select 3: the NAND part (8-bit bus, reads timed by NRD, writes by NWE).
constexpr uint32_t kNandRegs = kSmc0Base + SMC_SETUP(3);
constexpr uint32_t kNandSetup = 0;
constexpr uint32_t kNandPulse = (3u << SMC_NWE_PULSE_SHIFT) | (4u << SMC_NCS_WR_PULSE_SHIFT) |
                                (3u << SMC_NRD_PULSE_SHIFT) | (4u << SMC_NCS_RD_PULSE_SHIFT);
constexpr uint32_t kNandCycle = (5u << SMC_NWE_CYCLE_SHIFT) | (5u << SMC_NRD_CYCLE_SHIFT);
constexpr uint32_t kNandMode = SMC_READ_MODE | SMC_WRITE_MODE | SMC_DBW_8;

constexpr uint32_t kEbi0Csa = kMatrixBase + EBI0_CSA;

// Offsets of the four registers of one chip select from its SMC_SETUP.
constexpr uint32_t kPulseOffset = SMC_PULSE(0) - SMC_SETUP(0);
constexpr uint32_t kCycleOffset = SMC_CYCLE(0) - SMC_SETUP(0);
constexpr uint32_t kModeOffset = SMC_MODE(0) - SMC_SETUP(0);
static_assert(SMC_PULSE(3) - SMC_SETUP(3) == kPulseOffset && SMC_MODE(3) - SMC_SETUP(3) == kModeOffset,
              "every chip select has the same register layout");

} // namespace

#if defined(KERNEL_HOST)

extern "C" void BSP_StartUp(void)
{
    write32(kEbi1Cs0Regs, kEbi1Cs0Setup);
    write32(kEbi1Cs0Regs + kPulseOffset, kEbi1Cs0Pulse);
    write32(kEbi1Cs0Regs + kCycleOffset, kEbi1Cs0Cycle);
    write32(kEbi1Cs0Regs + kModeOffset, kEbi1Cs0Mode);
    write32(kNandRegs, kNandSetup);
    write32(kNandRegs + kPulseOffset, kNandPulse);
    write32(kNandRegs + kCycleOffset, kNandCycle);
    write32(kNandRegs + kModeOffset, kNandMode);
    write32(kEbi0Csa, read32(kEbi0Csa) | EBI0_CS3A);
}

#else

extern "C" __attribute__((naked)) void BSP_StartUp(void)
{
    // r0: register block, r1: value. Constants come from the literal pool behind
    // the return, so no data memory is read.
    __asm__ volatile("ldr r0, =%c[ebi1cs0]\n\t"
                     "ldr r1, =%c[ebi1setup]\n\t"
                     "str r1, [r0]\n\t"
                     "ldr r1, =%c[ebi1pulse]\n\t"
                     "str r1, [r0, %[pulse]]\n\t"
                     "ldr r1, =%c[ebi1cycle]\n\t"
                     "str r1, [r0, %[cycle]]\n\t"
                     "ldr r1, =%c[ebi1mode]\n\t"
                     "str r1, [r0, %[mode]]\n\t"
                     "ldr r0, =%c[nand]\n\t"
                     "ldr r1, =%c[nandsetup]\n\t"
                     "str r1, [r0]\n\t"
                     "ldr r1, =%c[nandpulse]\n\t"
                     "str r1, [r0, %[pulse]]\n\t"
                     "ldr r1, =%c[nandcycle]\n\t"
                     "str r1, [r0, %[cycle]]\n\t"
                     "ldr r1, =%c[nandmode]\n\t"
                     "str r1, [r0, %[mode]]\n\t"
                     "ldr r0, =%c[csa]\n\t"
                     "ldr r1, [r0]\n\t"
                     "orr r1, r1, %[cs3a]\n\t"
                     "str r1, [r0]\n\t"
                     "bx lr\n\t"
                     ".ltorg\n\t"
                     :
                     : [ebi1cs0] "i"(kEbi1Cs0Regs), [ebi1setup] "i"(kEbi1Cs0Setup), [ebi1pulse] "i"(kEbi1Cs0Pulse),
                       [ebi1cycle] "i"(kEbi1Cs0Cycle), [ebi1mode] "i"(kEbi1Cs0Mode), [nand] "i"(kNandRegs),
                       [nandsetup] "i"(kNandSetup), [nandpulse] "i"(kNandPulse), [nandcycle] "i"(kNandCycle),
                       [nandmode] "i"(kNandMode), [csa] "i"(kEbi0Csa), [pulse] "I"(kPulseOffset),
                       [cycle] "I"(kCycleOffset), [mode] "I"(kModeOffset), [cs3a] "I"(EBI0_CS3A));
}

#endif
