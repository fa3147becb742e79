// The processor's coprocessor registers as the kernel's start-up code reaches them.
#pragma once

#include "kernel/types.h"

// CP15 control register bits.
constexpr Value kCp15M = 1u << 0;  // MMU
constexpr Value kCp15A = 1u << 1;  // alignment fault checking
constexpr Value kCp15C = 1u << 2;  // data cache
constexpr Value kCp15W = 1u << 3;  // write buffer
constexpr Value kCp15I = 1u << 12; // instruction cache
constexpr Value kCp15V = 1u << 13; // high exception vectors

extern "C" {
Value CpuGetControl(void);
void CpuSetControl(Value value);
// The kernel's cache-information routine; present when linked.
void ASP_CacheInfoInit(void) __attribute__((weak));
}
