// Static-memory set-up of the board, the first board code the kernel runs.
#pragma once

extern "C" {
// Bus timings of the device on EBI1 chip select 0 and of the NAND part on
// EBI0 chip select 3, and chip select 3 handed to the NAND logic. Runs before
// any stack exists: no memory besides these registers, two scratch registers.
void BSP_StartUp(void);
}
