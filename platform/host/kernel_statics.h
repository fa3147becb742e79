// The kernel side's static storage across power-ons of the simulated board.
#pragma once

namespace platform {

// Puts the .data and .bss of the board support and the drivers back as the
// board's start-up code leaves them (loaded and cleared), so that every
// power-on starts the kernel side afresh, also the second one in a process.
// The first call keeps the image as the program was loaded.
void restore_kernel_statics();

} // namespace platform
