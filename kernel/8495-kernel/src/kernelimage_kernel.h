// The board's answers in the kernel main file: the flash range table and the
// pin set-up that goes with it.
#pragma once

#include "kernel/flash.h"
#include "kernel/types.h"

extern "C" {
// Stores the number of range records at count and answers the table; runs
// GetHardwarePinConfig first. Weak: it takes the place of the board-support
// default BSP_GetFlashDeviceRanges.
const FlashDeviceRange* User_GetFlashDeviceRanges(Value* count) __attribute__((weak));
// PB21-PB23 as PIO inputs with pull-ups, every other PIOB pull-up off, SPI1
// disabled; its answer means nothing.
Value GetHardwarePinConfig(void);
}
