/*
 * Runs an action under a PIOB access trace and an SCL watcher, then matches the two sets of times
 * to find the clock edge and low readings from which a stretch length is computed.
 */
#include "support/scl_wait.h"

#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "sim/board.h"

namespace test {

namespace {
constexpr uint32_t kPiob = at91::kPiobBase;
constexpr uint32_t kScl = at91::PIO_LINE(5); // PB5
} // namespace

sim::Picoseconds SclWait::stretch_for(size_t readings) const
{
    EXPECT_GE(readings, 1u);
    EXPECT_LE(readings, low_readings.size());
    // The expectations above do not return, so this keeps a bad count from indexing outside the
    // list.
    if (readings < 1 || readings > low_readings.size()) {
        return 0;
    }
    const sim::Picoseconds after = readings < low_readings.size() ? low_readings[readings] : next_access;
    // With fall at 400 and low readings at 1000 and 1200, one reading gives 1100 - 400 = 700.
    return (low_readings[readings - 1] + after) / 2 - fall;
}

SclWait record_scl_wait(const std::function<void()>& action)
{
    std::vector<sim::Picoseconds> falls;
    bool scl = sim::board().i2c.scl();
    sim::board().i2c.watch([&falls, &scl](bool, bool level) {
        if (scl && !level) {
            falls.push_back(sim::board().events.now());
        }
        scl = level;
    });
    sim::board().bus.start_trace(kPiob, kPiob + at91::kPioStride - 1);
    action();
    const std::vector<sim::Access> trace = sim::board().bus.stop_trace();
    sim::board().i2c.clear_watchers();

    SclWait wait;
    for (size_t i = 0; i < trace.size(); ++i) {
        const sim::Access& a = trace[i];
        if (!a.write && a.address == kPiob + at91::PIO_PDSR && (a.value & kScl) == 0) {
            wait.low_readings.push_back(a.time);
            wait.next_access = i + 1 < trace.size() ? trace[i + 1].time : a.time;
        }
    }
    for (sim::Picoseconds f : falls) {
        // Later falls overwrite earlier ones, so the last edge up to the first low reading stays;
        // without a low reading, fall stays 0.
        if (!wait.low_readings.empty() && f <= wait.low_readings.front()) {
            wait.fall = f;
        }
    }
    return wait;
}

} // namespace test
