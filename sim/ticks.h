// Counting clock periods in virtual time, for the models that derive their
// counters from time when software reads them: how many periods of a clock of
// hz / divider fit into a span of picoseconds, and at what time period n ends.
// Exact 64 x 64 / 64 arithmetic (the host build is 32-bit, without a 128-bit type).
#pragma once

#include <cstdint>

#include "sim/time.h"

namespace sim {

// floor(a * b / c); saturates at the largest value when the quotient does not fit.
uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c);

// Whole periods of hz / divider in dt; 0 when the clock is stopped (hz 0).
uint64_t ticks_in(Picoseconds dt, uint64_t hz, uint64_t divider);

// The span after which n periods of hz / divider have passed; kForever for a stopped clock.
Picoseconds time_of_ticks(uint64_t n, uint64_t hz, uint64_t divider);

} // namespace sim
