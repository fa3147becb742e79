// The board's answers in the kernel main file: the flash range table and the
// pin set-up that goes with it.
#pragma once

#include "kernel/flash.h"
#include "kernel/types.h"

// User_GetFlashDeviceRanges (kernel/flash.h) runs GetHardwarePinConfig first,
// at every call.
extern "C" {
// PB21-PB23 as PIO inputs with pull-ups, every other PIOB pull-up off, SPI1
// disabled; its answer means nothing.
Value GetHardwarePinConfig(void);
}
