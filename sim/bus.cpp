/*
 * Routes each processor access to the model that owns the address. An access first passes
 * before(), where an armed interrupt can arrive, then finds its region, reaches the model with an
 * offset instead of an address, is counted and perhaps traced, and ends with cpu.access(). The C
 * functions at the end lead into the same path on the one board.
 */
#include "sim/bus.h"

#include <cstdio>

#include "sim/board.h"
#include "sim/halt.h"

namespace sim {

void Bus::map(uint32_t base, uint32_t size, Model* model, uint32_t model_offset)
{
    // Regions must not overlap: route() tries the last region used before it searches in mapping
    // order, so the owner would depend on the access before. Growing the vector can move its
    // elements, hence the cached pointer is dropped.
    regions_.push_back(Region{base, size, model, model_offset});
    last_ = nullptr;
}

void Bus::clear()
{
    regions_.clear();
    last_ = nullptr;
    trace_.clear();
    tracing_ = false;
    accesses_ = 0;
    interrupt_armed_ = false;
    interrupt_arrives_ = nullptr;
}

Model* Bus::owner(uint32_t address, uint32_t* offset) const
{
    for (const Region& r : regions_) {
        // One unsigned comparison checks both ends. With base 0x1000 and size 0x200, address
        // 0x11FF gives 0x1FF and matches, while 0x0FFF wraps to 0xFFFFFFFF and does not.
        if (address - r.base < r.size) {
            if (offset != nullptr) {
                *offset = address - r.base + r.model_offset;
            }
            return r.model;
        }
    }
    return nullptr;
}

const Bus::Region& Bus::route(uint32_t address, bool write, unsigned size) const
{
    if (last_ != nullptr && address - last_->base < last_->size) {
        return *last_;
    }
    for (const Region& r : regions_) {
        if (address - r.base < r.size) {
            last_ = &r;
            return r;
        }
    }
    char text[96];
    std::snprintf(text, sizeof text, "bus error: %u-bit %s of 0x%08X, which no model owns", size * 8,
                  write ? "write" : "read", address);
    // Must not return, as there is no region to hand back.
    bus_error(text);
}

void Bus::record(uint32_t address, uint32_t value, unsigned size, bool write)
{
    ++accesses_;
    if (tracing_ && address >= trace_low_ && address <= trace_high_) {
        trace_.push_back(Access{board().events.now(), address, value, static_cast<uint8_t>(size), write});
    }
}

void Bus::interrupt_before(uint32_t address, std::function<void()> arrive)
{
    interrupt_address_ = address;
    interrupt_arrives_ = std::move(arrive);
    interrupt_armed_ = true;
}

void Bus::take_interrupt_before()
{
    // Disarmed and moved out before the call, so that accesses made by the callback do not trigger
    // it again and the callback can arm the next interrupt without having it erased here.
    interrupt_armed_ = false;
    const std::function<void()> arrive = std::move(interrupt_arrives_);
    interrupt_arrives_ = nullptr;
    if (arrive) {
        arrive();
    }
    board().cpu.interrupt_point();
}

uint32_t Bus::read32(uint32_t address)
{
    before(address);
    if ((address & 3) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "bus error: unaligned 32-bit read of 0x%08X", address);
        bus_error(text);
    }
    const Region& r = route(address, false, 4);
    const uint32_t value = r.model->read(address - r.base + r.model_offset, 4);
    record(address, value, 4, false);
    board().cpu.access();
    return value;
}

void Bus::write32(uint32_t address, uint32_t value)
{
    before(address);
    if ((address & 3) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "bus error: unaligned 32-bit write of 0x%08X", address);
        bus_error(text);
    }
    const Region& r = route(address, true, 4);
    // Recorded before the model acts, so that accesses the write sets off come later in the trace.
    // A read is recorded afterwards, when its value is known.
    record(address, value, 4, true);
    r.model->write(address - r.base + r.model_offset, value, 4);
    board().cpu.access();
}

uint8_t Bus::read8(uint32_t address)
{
    before(address);
    const Region& r = route(address, false, 1);
    const uint8_t value = static_cast<uint8_t>(r.model->read(address - r.base + r.model_offset, 1));
    record(address, value, 1, false);
    board().cpu.access();
    return value;
}

void Bus::write8(uint32_t address, uint8_t value)
{
    before(address);
    const Region& r = route(address, true, 1);
    record(address, value, 1, true);
    r.model->write(address - r.base + r.model_offset, value, 1);
    board().cpu.access();
}

void Bus::start_trace(uint32_t low, uint32_t high)
{
    trace_.clear();
    trace_low_ = low;
    trace_high_ = high;
    tracing_ = true;
}

std::vector<Access> Bus::stop_trace()
{
    tracing_ = false;
    std::vector<Access> out;
    // Hands the entries over without copying and leaves the trace empty.
    out.swap(trace_);
    return out;
}

} // namespace sim

extern "C" {
uint32_t sim_bus_read32(uint32_t address) { return sim::board().bus.read32(address); }
void sim_bus_write32(uint32_t address, uint32_t value) { sim::board().bus.write32(address, value); }
uint8_t sim_bus_read8(uint32_t address) { return sim::board().bus.read8(address); }
void sim_bus_write8(uint32_t address, uint8_t value) { sim::board().bus.write8(address, value); }
void sim_cpu_spin(uint32_t cycles) { sim::board().cpu.spin(cycles); }
}
