/* Host build: the kernel's named regions (.mr_ sections) live in the
   simulated SDRAM, which the simulator maps at 0x50000000 and again at
   0xD0000000 for the uncached alias. The section spans the whole 64 MB so that
   nothing else of the process is placed there. Static buffers that a
   peripheral's DMA reaches (.kernel_dma, KERNEL_DMA_MEMORY) live there too. */
SECTIONS
{
  .kernel_sdram 0x50000000 (NOLOAD) :
  {
    . = 0x10000;
    __kernel_mr_start = .;
    KEEP(*(SORT_BY_NAME(.mr_*)))
    . = ALIGN(32);
    *(.kernel_dma)
    . = ALIGN(0x1000);
    __kernel_mr_end = .;
    . = 0x4000000;
  }
}
INSERT AFTER .bss;

/* The kernel side's static storage (.data and .bss of the board support and
   the drivers) in one span, which the platform puts back at every power-on
   as the board's start-up code leaves it. */
SECTIONS
{
  .kernel_statics :
  {
    __kernel_statics_start = .;
    *CMakeFiles/kernel_performance.dir/*(.data .data.* .bss .bss.* COMMON)
    *CMakeFiles/kernel_factory.dir/*(.data .data.* .bss .bss.* COMMON)
    *CMakeFiles/kernel_performance_no_ecc.dir/*(.data .data.* .bss .bss.* COMMON)
    *CMakeFiles/kernel_performance_request_check.dir/*(.data .data.* .bss .bss.* COMMON)
    __kernel_statics_end = .;
  }
}
INSERT AFTER .data;
