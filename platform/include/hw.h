// Register, latch and FIFO access of the kernel side.
// On the board these are volatile accesses; on the simulated board every access
// goes to the simulated bus, which routes it to its model.
#pragma once

#include <stdint.h>

#if defined(KERNEL_HOST)
extern "C" {
uint32_t sim_bus_read32(uint32_t address);
void sim_bus_write32(uint32_t address, uint32_t value);
uint8_t sim_bus_read8(uint32_t address);
void sim_bus_write8(uint32_t address, uint8_t value);
void sim_cpu_spin(uint32_t cycles);
}

static inline uint32_t read32(uint32_t address) { return sim_bus_read32(address); }
static inline void write32(uint32_t address, uint32_t value) { sim_bus_write32(address, value); }
static inline uint8_t read8(uint32_t address) { return sim_bus_read8(address); }
static inline void write8(uint32_t address, uint8_t value) { sim_bus_write8(address, value); }
// One iteration of a busy-wait loop: a few processor cycles.
static inline void cpu_spin(uint32_t cycles) { sim_cpu_spin(cycles); }
#else
static inline uint32_t read32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
static inline void write32(uint32_t address, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(address) = value; }
static inline uint8_t read8(uint32_t address) { return *reinterpret_cast<volatile uint8_t*>(address); }
static inline void write8(uint32_t address, uint8_t value) { *reinterpret_cast<volatile uint8_t*>(address) = value; }
static inline void cpu_spin(uint32_t cycles)
{
    while (cycles-- != 0) {
        __asm__ volatile("nop");
    }
}
#endif

// Address of an object as the 32-bit bus address the hardware sees.
template <typename T> static inline uint32_t bus_address(T* object)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}
