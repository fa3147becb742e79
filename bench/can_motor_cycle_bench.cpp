// The motor cycle on "CanDev0": every 10 ms a one-byte SYNC frame on 0x100,
// then one 8-byte position frame for each of 16 motors, each queued with
// status write kind 1 and started with register 1 as the CAN bus object does,
// to four module-board nodes. Prints the bus load and the interrupts per
// cycle, and the simulator's speed in virtual seconds per wall second.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/board_traffic.h"
#include "bench/one_core.h"
#include "chip/at91sam9263.h"
#include "kernel/8495-kernel/src/at91sam9263_can.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/can_node.h"

namespace {

constexpr unsigned kCycles = 1000; // 10 virtual seconds
constexpr unsigned kMotors = 16;
constexpr sim::Picoseconds kCycle = sim::ms(10);

} // namespace

int main()
{
    run_on_one_core();
    platform::boot();
    IODevice dev = nullptr;
    if (RequestResource(&dev, "CanDev0", KCFG_SYSTEM_PASSWORD) != Success) {
        std::printf("CanDev0 not available\n");
        return 1;
    }
    std::vector<sim::CanNode*> nodes;
    for (int i = 0; i < 4; ++i) {
        nodes.push_back(new sim::CanNode(sim::board().can_bus));
    }
    // Four nodes with four motors each: node | 0x10000 + 0x1000 per motor, position frames on | 0x10.
    std::vector<Value> motors;
    for (Value n = 1; n <= 4; ++n) {
        for (Value m = 0; m < 4; ++m) {
            motors.push_back(((n << 21) | 0x10000) + 0x1000 * m);
        }
    }

    // Rising edges of the CAN controller's line into the AIC: one interrupt each.
    uint64_t can_interrupts = 0;
    bool can_line = false;
    sim::board().set_irq_receiver([&](unsigned source, bool level) {
        if (source == at91::kIdCan) {
            can_interrupts += (level && !can_line) ? 1 : 0;
            can_line = level;
        }
        sim::board().aic.set_source(source, level);
    });

    const uint64_t frames_before = sim::board().can_bus.good_frames();
    const sim::Picoseconds busy_before = sim::board().can_bus.busy_time();
    const uint64_t irqs_before = sim::board().cpu.interrupts_taken();
    const uint64_t accesses_before = sim::board().bus.accesses();
    const sim::Picoseconds start = sim::board().events.now();
    unsigned rejected = 0;
    const auto wall_start = std::chrono::steady_clock::now();
    for (unsigned c = 0; c < kCycles; ++c) {
        platform::run_for(start + kCycle * c - sim::board().events.now());
        const CanObject sync = can_record(0x100, 1, c);
        rejected += WriteIODeviceStatus(dev, kCanStatusQueue, &sync, sizeof sync) != 0;
        WriteIODeviceRegister(dev, kCanRegSend, 0);
        for (unsigned m = 0; m < kMotors; ++m) {
            const CanObject p = can_record(motors[m] | 0x10, 8, c * 100 + m);
            rejected += WriteIODeviceStatus(dev, kCanStatusQueue, &p, sizeof p) != 0;
            WriteIODeviceRegister(dev, kCanRegSend, 0);
        }
    }
    platform::run_for(start + kCycle * kCycles - sim::board().events.now());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double virtual_seconds = static_cast<double>(sim::board().events.now() - start) / 1e12;

    const double frames = static_cast<double>(sim::board().can_bus.good_frames() - frames_before) / kCycles;
    const double load = static_cast<double>(sim::board().can_bus.busy_time() - busy_before) /
                        static_cast<double>(sim::board().events.now() - start);
    std::printf("motor cycle, %u motors, %u cycles of 10 ms at 1 Mbit/s (29-bit identifiers)\n", kMotors, kCycles);
    std::printf("  frames per cycle        %.2f (every node received %zu, %u records rejected)\n", frames,
                nodes[0]->received().size(), rejected);
    std::printf("  bus load                %.1f %% (frames, error frames and intermissions)\n", load * 100.0);
    std::printf("  CAN interrupts / cycle  %.2f\n", static_cast<double>(can_interrupts) / kCycles);
    std::printf("  all interrupts / cycle  %.2f (CAN, tick and timers)\n",
                static_cast<double>(sim::board().cpu.interrupts_taken() - irqs_before) / kCycles);
    std::printf("  bus accesses / cycle    %.1f\n",
                static_cast<double>(sim::board().bus.accesses() - accesses_before) / kCycles);
    std::printf("  simulator speed         %.1f virtual s in %.3f wall s = %.1f virtual s per wall s\n",
                virtual_seconds, wall, virtual_seconds / wall);
    for (sim::CanNode* n : nodes) {
        delete n;
    }
    return 0;
}
