// Speed of the simulated board with the kernel idling: virtual seconds per
// wall second over 60 virtual seconds of the 64 Hz tick.
#include <chrono>
#include <cstdio>

#include "bench/one_core.h"
#include "platform/host/harness.h"
#include "platform/host/hrtimer_service.h"
#include "sim/board.h"

// Boots the board, adds no task or line traffic of its own, and times one long run of virtual
// time, comparing counters read before and after it.
int main()
{
    run_on_one_core();
    // Used only for printing and the speed ratio; it must match the duration passed to run_for
    // below.
    constexpr double kVirtualSeconds = 60.0;
    platform::boot();
    // Read after boot so that start-up ticks are not counted; 60 s at 64 Hz should give about
    // 3840.
    const uint64_t ticks_before = platform::tick_count();
    const uint64_t interrupts_before = sim::board().cpu.interrupts_taken();
    const auto start = std::chrono::steady_clock::now();
    platform::run_for(sim::seconds(60));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("kernel idle: %.0f virtual s in %.3f wall s = %.0f virtual s per wall s\n", kVirtualSeconds, wall,
                kVirtualSeconds / wall);
    std::printf("ticks %llu, interrupts %llu, bus accesses %llu\n",
                static_cast<unsigned long long>(platform::tick_count() - ticks_before),
                static_cast<unsigned long long>(sim::board().cpu.interrupts_taken() - interrupts_before),
                static_cast<unsigned long long>(sim::board().bus.accesses()));
    return 0;
}
