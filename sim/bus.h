// The simulated system bus: routes every 8- and 32-bit access of the processor
// to the model that owns the address, charges the processor for it and can
// record a trace of accesses with their virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/model.h"
#include "sim/time.h"

namespace sim {

struct Access {
    Picoseconds time;
    uint32_t address;
    uint32_t value;
    uint8_t size;
    bool write;
    bool operator==(const Access& o) const
    {
        return time == o.time && address == o.address && value == o.value && size == o.size && write == o.write;
    }
};

class Bus {
public:
    // Maps [base, base + size) to model, at offsets starting from model_offset.
    void map(uint32_t base, uint32_t size, Model* model, uint32_t model_offset = 0);
    void clear();

    uint32_t read32(uint32_t address);
    void write32(uint32_t address, uint32_t value);
    uint8_t read8(uint32_t address);
    void write8(uint32_t address, uint8_t value);

    // The model at address, or null.
    Model* owner(uint32_t address, uint32_t* offset = nullptr) const;

    // Trace of accesses in [low, high] (all addresses by default).
    void start_trace(uint32_t low = 0, uint32_t high = 0xFFFFFFFF);
    std::vector<Access> stop_trace();
    const std::vector<Access>& trace() const { return trace_; }
    bool tracing() const { return tracing_; }

    uint64_t accesses() const { return accesses_; }

    // Once, just before the next access to address: runs arrive (which brings
    // an interrupt about, for instance by letting time run until a line
    // rises), then the processor takes what is pending, as if the interrupt
    // had come between the instruction before and this access.
    void interrupt_before(uint32_t address, std::function<void()> arrive);

private:
    struct Region {
        uint32_t base;
        uint32_t size;
        Model* model;
        uint32_t model_offset;
    };
    const Region& route(uint32_t address, bool write, unsigned size) const;
    void record(uint32_t address, uint32_t value, unsigned size, bool write);
    void before(uint32_t address)
    {
        if (interrupt_armed_ && address == interrupt_address_) {
            take_interrupt_before();
        }
    }
    void take_interrupt_before();

    std::vector<Region> regions_;
    mutable const Region* last_ = nullptr;
    std::vector<Access> trace_;
    bool tracing_ = false;
    uint32_t trace_low_ = 0;
    uint32_t trace_high_ = 0xFFFFFFFF;
    uint64_t accesses_ = 0;
    bool interrupt_armed_ = false;
    uint32_t interrupt_address_ = 0;
    std::function<void()> interrupt_arrives_;
};

} // namespace sim
