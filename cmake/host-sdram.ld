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
