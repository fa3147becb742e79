// A DMX port as the application's port task and port manager see it, on a
// booted board: the device and its shared region requested by name, register
// and status calls, a port task that waits on the device and notes every
// wake-up, and the frames that the port's line carries.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/types.h"
#include "sim/dmx_source.h"
#include "sim/rs485_line.h"

namespace test {

// Powers the board on and boots it; the calling thread becomes an application task.
void boot_board();

// Start code and `slots` slots, slot n = (n + seed) & 0xFF; a short break and
// no gaps, so that a full frame lasts about 23 ms.
sim::DmxFrame dmx_frame(unsigned slots, uint8_t start_code = 0, uint8_t seed = 0);

class DmxPort {
public:
    struct State {
        Value mode, packetType, event, subState, errorCount, errorFlag, rdmChecksumErrors, rdmPackets;
    };
    struct Statistics {
        Value rdmChecksumErrors, rdmPackets, goodFrames, reserved, breaks, frameLength, candidateLength,
            candidateRepeats;
    };
    // What the port task saw at one wake-up: the event and the first bytes of the region.
    struct Wake {
        Value event;
        std::vector<uint8_t> region;
    };

    // index 1 = "DmxDev1" (USART1), 2 = "DmxDev2" (USART2).
    explicit DmxPort(unsigned index);

    Value reg(Value n); // a read that must answer 0
    Error read_register(Value n, Value* value);
    void set(Value n, Value value); // a write that must answer 0
    State state();
    Statistics statistics();
    const uint8_t* region() const { return region_; }

    // As the port manager does: divider, stop, slot count, end slot, start.
    void configure(Value slots, Value start, Value divider = 1);

    sim::Rs485Line& line();
    sim::DmxSource& source() { return line().source(); }
    // Queues frames; run() lets the board run until the line is quiet.
    void send(const sim::DmxFrame& f, uint64_t count = 1) { source().frame(f, count); }
    static void run(sim::Picoseconds extra = sim::us(200));
    void send_and_run(const sim::DmxFrame& f, uint64_t count = 1)
    {
        send(f, count);
        run();
    }

    // A port task that waits on the device (priority above the test's) and
    // notes each wake-up with `copy` bytes of the region.
    void start_port_task(unsigned copy = 16);
    const std::vector<Wake>& wakes() const { return wakes_; }

    IODevice device = nullptr;

private:
    void port_task();
    unsigned index_;
    uint8_t* region_ = nullptr;
    unsigned copy_ = 0;
    std::vector<Wake> wakes_;
};

} // namespace test
