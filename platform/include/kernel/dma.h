// Static memory that a peripheral's DMA (the PDC) reads or writes. On the
// board all kernel memory is SDRAM; on the simulated board such buffers are
// placed in the simulated SDRAM, where the DMA models reach them.
#pragma once

#if defined(KERNEL_HOST)
#define KERNEL_DMA_MEMORY __attribute__((section(".kernel_dma"), aligned(32)))
#else
#define KERNEL_DMA_MEMORY __attribute__((aligned(32)))
#endif
