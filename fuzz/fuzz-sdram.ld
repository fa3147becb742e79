/* The link map of the fuzz programs: cmake/host-sdram.ld, with the static
   storage and the DMA memory of each driver marked out, so that a fuzz
   program can put the driver under test back as the boot left it between two
   inputs (fuzz/support/harness.h). The kernel side is one of the libraries
   kernel_fuzz_<configuration> (fuzz/CMakeLists.txt). Keep in step with
   cmake/host-sdram.ld. */
SECTIONS
{
  .kernel_sdram 0x50000000 (NOLOAD) :
  {
    . = 0x10000;
    __kernel_mr_start = .;
    KEEP(*(SORT_BY_NAME(.mr_*)))
    . = ALIGN(32);
    __fuzz_dma_dmx_start = .;
    *kernel_fuzz_*.dir/*at91sam926x_dmx*(.kernel_dma)
    __fuzz_dma_dmx_end = .;
    *(.kernel_dma)
    . = ALIGN(0x1000);
    __kernel_mr_end = .;
    . = 0x4000000;
  }
}
INSERT AFTER .bss;

SECTIONS
{
  .kernel_statics :
  {
    __kernel_statics_start = .;
    __fuzz_statics_dmx_start = .;
    /* Initialised data first: the section takes its type from its first
       input, and a .bss there would have the link change it to PROGBITS
       with a warning. */
    *kernel_fuzz_*.dir/*at91sam926x_dmx*(.data .data.*)
    *kernel_fuzz_*.dir/*at91sam926x_dmx*(.bss .bss.* COMMON)
    __fuzz_statics_dmx_end = .;
    __fuzz_statics_can_start = .;
    *kernel_fuzz_*.dir/*at91sam9263_can.cpp*(.data .data.* .bss .bss.* COMMON)
    *kernel_fuzz_*.dir/*canHal.cpp*(.data .data.* .bss .bss.* COMMON)
    __fuzz_statics_can_end = .;
    __fuzz_statics_gpio_start = .;
    *kernel_fuzz_*.dir/*at91sam9263_gpio.cpp*(.data .data.* .bss .bss.* COMMON)
    __fuzz_statics_gpio_end = .;
    __fuzz_statics_cpu_start = .;
    *kernel_fuzz_*.dir/*at91sam9263_cpu.cpp*(.data .data.* .bss .bss.* COMMON)
    __fuzz_statics_cpu_end = .;
    __fuzz_statics_twi_start = .;
    *kernel_fuzz_*.dir/*at91sam9263_sw_i2c.cpp*(.data .data.* .bss .bss.* COMMON)
    __fuzz_statics_twi_end = .;
    __fuzz_statics_serial_start = .;
    *kernel_fuzz_*.dir/*at91sam926x_serial.cpp*(.data .data.* .bss .bss.* COMMON)
    __fuzz_statics_serial_end = .;
    __fuzz_statics_nand_start = .;
    *kernel_fuzz_*.dir/*nandflash_iodev.cpp*(.data .data.* .bss .bss.* COMMON)
    __fuzz_statics_nand_end = .;
    __fuzz_statics_usb_start = .;
    *kernel_fuzz_*.dir/*udc_at91xxx.cpp*(.data .data.* .bss .bss.* COMMON)
    __fuzz_statics_usb_end = .;
    *kernel_fuzz_*.dir/*(.data .data.* .bss .bss.* COMMON)
    __kernel_statics_end = .;
  }
}
INSERT AFTER .data;
