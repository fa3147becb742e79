// The interrupt-controller framework as the harness and tests see it.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/interrupt.h"

namespace platform {

constexpr Value kNumVectors = 133;

Value vector_priority(Value vector);
// Handler runs per vector since power-on, and interrupts nobody handled.
uint64_t vector_dispatches(Value vector);
uint64_t unhandled_interrupts();
// The name the handler of a vector was set with (null: none).
const char* vector_name(Value vector);
// Ranges given to ASP_FlushCaches, in order.
struct CacheFlush {
    Address address;
    Value length;
};
const std::vector<CacheFlush>& cache_flushes();
// The line of the last kernel panic (0: none).
Value panic_line();

void reset_interrupts();

} // namespace platform
