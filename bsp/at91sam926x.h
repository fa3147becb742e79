// Clocks, the 64-bit timestamp, the one-shot timer of the high-resolution
// timer framework and three small kernel hooks.
#pragma once

#include "kernel/interrupt.h"
#include "kernel/types.h"

extern "C" {
// Derives the processor and master clocks from the PMC; called once, first.
void CalculatePLLSettings(void);
// Master clock in Hz; 0 when it does not come from a PLL or was never computed.
Value GetMasterClock(void);

// Timestamp in MCK/16 periods (also exported as BSP_GetUpdateTimestamp).
void BSP_GetTimestamp(uint64_t* timestamp);
void BSP_GetUpdateTimestamp(uint64_t* timestamp);
// Advances the timestamp's extension of the PIT count.
void INTERRUPT_HardwareTimestampUpdate(void);
Error InitializePIT(void);

// TC0 as the framework's one-shot: 0, or 1 when a step fails.
Error InitializeTimer0(void);
Error AT91SAM926X_InitializeTimer(void);
// Arms the one-shot for a number of timestamp counts (below 2^17).
void StartTimer0(Value counts);
// Chained handler of the TC0 vector: 0 on its compare interrupt, else 1.
Value Timer0InterruptHandler(void* context, Address argument);

// The board's name for the kernel's banner, built once.
const char* RTOS_TargetName(void);
// FIQ: no source on this board uses it; a kernel panic.
[[noreturn]] void BSP_FastIntExceptionHandler(void);
// Idle: the processor clock stops until the next enabled interrupt.
void BSP_Doze(void);
}
