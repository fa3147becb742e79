// The master's wait for a clock that a slave stretches, as the bus shows it:
// the falling SCL edge from which the slave holds the clock low, and the
// master's readings of PIO_PDSR that found SCL low. From them follows the
// stretch after which the master has read SCL low exactly n times.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "sim/time.h"

namespace test {

struct SclWait {
    sim::Picoseconds fall = 0;                  // the last falling SCL edge before the first low reading
    std::vector<sim::Picoseconds> low_readings; // PIO_PDSR reads with SCL low, in order
    sim::Picoseconds next_access = 0;           // the PIOB access after the last of them

    // A stretch from `fall` that ends halfway between low reading n (from 1)
    // and the access after it: the master reads SCL low n times.
    sim::Picoseconds stretch_for(size_t readings) const;
};

// Runs the action while tracing the PIOB accesses and watching SCL; drops the
// I2C bus's watchers afterwards.
SclWait record_scl_wait(const std::function<void()>& action);

} // namespace test
