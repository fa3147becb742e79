// RDM on the simulated board, "DmxDev1" with an RDM controller on its line:
// for each kind of answer (the discovery answer, the driver's ACK_TIMER, the
// application's answer written at once after event 4) the time from the end
// of the request to the first byte of the answer and to its end, against the
// line timing the driver is built for, and the work per request-and-answer
// (port interrupts, USART/PDC accesses, simulator events); then the
// simulator's speed over many such exchanges.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "at91sam9263.h"
#include "bench/one_core.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "sim/board.h"
#include "sim/rdm_controller.h"

namespace {

constexpr sim::RdmUid kUid{0x00A1, 0xC0000001};
constexpr Value kVector = 13; // DmxDev1: port 2 + 11
constexpr int kRounds = 200;

IODevice g_device = nullptr;
uint8_t* g_region = nullptr;
bool g_answer = false;

// The application's port task: on event 4 it answers at once with two bytes
// of parameter data (when g_answer is set).
void port_task()
{
    for (;;) {
        if (SynchronousReceive(g_device, nullptr) != Success) {
            return;
        }
        Value state[6] = {};
        ReadIODeviceStatus(g_device, 1, state, 24);
        if (state[2] != 4 || !g_answer) {
            continue;
        }
        const uint8_t* h = g_region + 0x200; // the decoded header, little-endian
        uint8_t* a = g_region + 0x400;
        const uint8_t answer[] = {0xCC,  0x01,  26,   h[13], h[12], h[19], h[18],
                                  h[17], h[16], h[5], h[4],  h[11], h[10], h[9],
                                  h[8],  h[20], 0x00, 0x00,  h[25], h[24], static_cast<uint8_t>(h[26] + 1),
                                  h[29], h[28], 2,    0x12,  0x34};
        std::memcpy(a, answer, sizeof answer);
        const uint16_t sum = sim::rdm_checksum(a, sizeof answer);
        a[26] = static_cast<uint8_t>(sum >> 8);
        a[27] = static_cast<uint8_t>(sum);
        WriteIODeviceRegister(g_device, 3, 7);
    }
}

struct Kind {
    const char* name;
    bool discovery;
    bool answer;
    double first_byte_us; // the driver's line timing, from the end of the request
    double end_us;
};

struct Figures {
    double first_byte = 0, end = 0, port_interrupts = 0, accesses = 0, events = 0;
};

Figures measure(sim::RdmController& controller, const Kind& k)
{
    sim::Board& board = sim::board();
    sim::RdmRequest r;
    r.destination = kUid;
    if (k.discovery) {
        r = sim::RdmRequest::unique_branch({0, 0}, {0xFFFF, 0xFFFFFFFF});
    }
    g_answer = k.answer;
    Figures f;
    for (int i = 0; i < kRounds; ++i) {
        r.transaction = static_cast<uint8_t>(i);
        const uint64_t dispatches = platform::vector_dispatches(kVector);
        const uint64_t events = board.usart1.events_fired();
        board.bus.start_trace(at91::kUsart1Base, at91::kUsart1Base + 0x3FFF);
        const sim::Picoseconds end = controller.send(r);
        platform::run_for(end - board.events.now() + sim::ms(4));
        f.accesses += static_cast<double>(board.bus.stop_trace().size());
        f.port_interrupts += static_cast<double>(platform::vector_dispatches(kVector) - dispatches);
        f.events += static_cast<double>(board.usart1.events_fired() - events);
        const sim::RdmController::Answer a = controller.answer();
        f.first_byte += static_cast<double>(a.first_byte) / 1e6;
        f.end += static_cast<double>(a.end) / 1e6;
        board.dmx1.clear_capture();
    }
    f.first_byte /= kRounds, f.end /= kRounds, f.port_interrupts /= kRounds, f.accesses /= kRounds;
    f.events /= kRounds;
    return f;
}

} // namespace

int main()
{
    run_on_one_core();
    platform::power_on();
    platform::boot();
    sim::Board& board = sim::board();

    Object region = nullptr;
    Address first = 0, last = 0;
    if (RequestResource(&g_device, "DmxDev1", KCFG_SYSTEM_PASSWORD) != Success ||
        RequestResource(&region, "_dmxbuf1", KCFG_SYSTEM_PASSWORD) != Success ||
        GetMemoryRegionAddresses(region, &first, &last) != Success) {
        std::fprintf(stderr, "no DmxDev1\n");
        return 1;
    }
    g_region = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
    WriteIODeviceRegister(g_device, 7, 0);
    WriteIODeviceRegister(g_device, 3, 1);
    WriteIODeviceRegister(g_device, 12, kUid.manufacturer);
    WriteIODeviceRegister(g_device, 13, kUid.device);
    WriteIODeviceRegister(g_device, 15, 1);
    WriteIODeviceRegister(g_device, 3, 3);
    Task task = nullptr;
    CreateANSICTask(150, port_task, 16384, "Serial1 In", &task);
    RunTask(task);
    sim::RdmController controller(board.dmx1);

    // The answer written at once starts at the register write, a few
    // microseconds after the time-out that ends the request (88 us).
    const Kind kinds[] = {
        {"discovery answer", true, false, 132, 132 + 24 * 44},
        {"ACK_TIMER answer", false, false, 1056, 1056 + 28 * 44},
        {"answer written at once after event 4", false, true, 88 + 44 + 220 + 44, 88 + 44 + 220 + 44 + 28 * 44},
    };
    std::printf("RDM on DmxDev1 at 250000 baud (character time 44 us); means over %d requests\n", kRounds);
    std::printf("%-38s %14s %14s %10s %10s %10s\n", "", "first byte us", "end us", "port irqs", "USART acc", "events");
    for (const Kind& k : kinds) {
        const Figures f = measure(controller, k);
        std::printf("%-38s %6.1f (%6.1f) %6.1f (%6.1f) %10.1f %10.1f %10.1f\n", k.name, f.first_byte, k.first_byte_us,
                    f.end, k.end_us, f.port_interrupts, f.accesses, f.events);
    }
    std::printf("(in brackets: the line timing the driver is built for; port irqs include the 4 of the request)\n");

    // Simulator speed: ACK_TIMER exchanges back to back.
    g_answer = false;
    sim::RdmRequest r;
    r.destination = kUid;
    const auto start = std::chrono::steady_clock::now();
    const sim::Picoseconds t0 = board.events.now();
    constexpr int kExchanges = 2000;
    for (int i = 0; i < kExchanges; ++i) {
        const sim::Picoseconds end = controller.send(r);
        platform::run_for(end - board.events.now() + sim::ms(3));
        board.dmx1.clear_capture();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double virtual_s = static_cast<double>(board.events.now() - t0) / 1e12;
    std::printf("%d request/ACK_TIMER exchanges: %.3f virtual s in %.3f wall s (%.1f virtual s per wall s, %.1f us "
                "wall per exchange)\n",
                kExchanges, virtual_s, wall, virtual_s / wall, wall * 1e6 / kExchanges);
    return 0;
}
