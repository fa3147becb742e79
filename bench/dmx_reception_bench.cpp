// DMX512 reception on the simulated board: the driver's work per frame
// (interrupts, register accesses, simulator events) and the simulator's speed
// with both ports receiving full 513-byte frames at the line's maximum rate
// (92 us break, 12 us mark after break, no gaps) for 60 virtual seconds.
#include <chrono>
#include <cstdio>

#include "at91sam9263.h"
#include "bench/board_traffic.h"
#include "bench/one_core.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "sim/board.h"
#include "tk_at91sam926x_interrupt.h"

namespace {

// Selects this port's own interrupt among all those dispatched; it belongs to USART1, the same
// peripheral whose events and register window are measured below.
constexpr Value kDmxDev1Vector = AicVector(at91::kIdUs1); // "DmxDev1 Interrupt"

// Reads the driver's running count from entry 2 of status kind 2. The count is not reset here, so
// callers take one reading before and one after a run and subtract.
Value good_frames(IODevice device)
{
    Value statistics[8] = {};
    ReadIODeviceStatus(device, 2, statistics, sizeof statistics);
    return statistics[2];
}

} // namespace

int main()
{
    run_on_one_core();
    platform::power_on();
    platform::boot();
    sim::Board& board = sim::board();

    // One port: work per frame.
    IODevice dev1 = open_dmx_port("DmxDev1");
    // The port is already receiving when the line starts, and the endless source repeats the frame
    // by itself, so from here on only virtual time has to advance.
    board.dmx1.source().frame(full_dmx_frame(), sim::DmxSource::kEndless);
    // Start-up work stays out of the averages. A frame lasts 92 + 12 + 513 * 44 = 22676 us, so
    // about four pass before the baselines are taken.
    platform::run_for(sim::ms(100));
    const uint64_t frames0 = board.dmx1.source().frames_started();
    const Value good0 = good_frames(dev1);
    const uint64_t irq0 = platform::vector_dispatches(kDmxDev1Vector);
    const uint64_t events0 = board.usart1.events_fired();
    // The trace starts after the baseline status read and stops before the next one, so it holds
    // the accesses made during the run.
    board.bus.start_trace(at91::kUsart1Base, at91::kUsart1Base + 0x3FFF);
    platform::run_for(sim::seconds(10));
    const size_t usart_accesses = board.bus.stop_trace().size();
    // This counts frames started, while the valid count comes from the driver, so a frame in
    // flight at either end can make the two differ slightly. Ten seconds hold about 441 frames.
    const double frames = static_cast<double>(board.dmx1.source().frames_started() - frames0);
    const double interrupts = static_cast<double>(platform::vector_dispatches(kDmxDev1Vector) - irq0);
    std::printf("one port, 10 virtual s: %.0f frames, %u valid\n", frames, good_frames(dev1) - good0);
    std::printf("  port interrupts per frame     %.2f\n", interrupts / frames);
    std::printf("  USART/PDC accesses per frame  %.2f\n", static_cast<double>(usart_accesses) / frames);
    std::printf("  USART model events per frame  %.2f\n",
                static_cast<double>(board.usart1.events_fired() - events0) / frames);

    // Both ports, 60 virtual seconds: the simulator's speed.
    IODevice dev2 = open_dmx_port("DmxDev2");
    // Port 1's endless source is still running from the first part, so only port 2 needs starting.
    board.dmx2.source().frame(full_dmx_frame(), sim::DmxSource::kEndless);
    platform::run_for(sim::ms(100));
    const uint64_t f1 = board.dmx1.source().frames_started();
    const uint64_t f2 = board.dmx2.source().frames_started();
    const Value g1 = good_frames(dev1);
    const Value g2 = good_frames(dev2);
    const uint64_t accesses0 = board.bus.accesses();
    const auto start = std::chrono::steady_clock::now();
    platform::run_for(sim::seconds(60));
    // Wall time is taken before the counters are read and printed, which keeps that work out of
    // the speed.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("both ports, 60 virtual s: %llu + %llu frames, %u + %u valid\n",
                static_cast<unsigned long long>(board.dmx1.source().frames_started() - f1),
                static_cast<unsigned long long>(board.dmx2.source().frames_started() - f2), good_frames(dev1) - g1,
                good_frames(dev2) - g2);
    std::printf("  %.3f wall s: %.1f virtual s per wall s; %llu bus accesses\n", wall, 60.0 / wall,
                static_cast<unsigned long long>(board.bus.accesses() - accesses0));
    return 0;
}
