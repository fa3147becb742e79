// The board's SDRAM (EBI0 chip select 1, physical 0x20000000, 32 or 64 MB).
// On the host the same memory is mapped twice, at kHostBase and at
// kHostBase + 0x80000000, so that the uncached alias of the board works on
// plain pointers: software and the DMA models share it.
#pragma once

#include <cstdint>

#include "sim/model.h"

namespace sim {

class Sdram : public Model {
public:
    static constexpr uint32_t kBoardBase = 0x20000000;
    static constexpr uint32_t kHostBase = 0x50000000;
    static constexpr uint32_t kAliasOffset = 0x80000000;
    static constexpr uint32_t kMaxSize = 64u << 20;

    Sdram();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override {}

    // Host pointer of an SDRAM offset.
    uint8_t* at(uint32_t offset) const { return base_ + offset; }
    // True when [address, address + length) lies in SDRAM through either host mapping.
    static bool is_host_address(uint32_t address, uint32_t length);
    // Host pointer for a host address in either mapping; null when outside SDRAM.
    static uint8_t* host_pointer(uint32_t address, uint32_t length);

    // Power-on: the memory reads as zeros.
    void clear();

private:
    uint8_t* base_;
};

} // namespace sim
