// The busiest board: both DMX ports receiving full 513-byte frames at the
// line's maximum rate (92 us break, 12 us mark after break, no gaps), with an
// RDM request to the luminaire after each frame on "DmxDev1" that the driver
// answers with ACK_TIMER; the CAN motor cycle on "CanDev0" (every 10 ms a SYNC
// frame and 16 position frames to four module-board nodes); a console line
// every 100 ms; a NAND page programmed and read back every 100 ms through
// the chip driver (four blocks of the raw area in turn, each erased before
// it is programmed again); the application's port tasks waiting on both
// ports. Prints
// what was carried and the simulator's speed in virtual seconds per wall
// second, over the virtual seconds given as the argument (60 by default), and
// the process's resident memory after a tenth of the run and at its end.
// --without-nand leaves the NAND pages out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/board_traffic.h"
#include "bench/one_core.h"
#include "chip/at91sam9263.h"
#include "kernel/8495-kernel/src/at91sam9263_can.h"
#include "kernel/iodevice.h"
#include "kernel/nand.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/can_node.h"
#include "sim/rdm_controller.h"

extern "C" int kernel_printf(const char* format, ...);

namespace {

constexpr sim::RdmUid kUid{0x00A1, 0xC0000001};
constexpr sim::Picoseconds kCycle = sim::ms(10);
constexpr unsigned kMotors = 16;
constexpr Value kNandFirstBlock = 100; // in the raw area, away from the file system's range
constexpr Value kNandBlocks = 4;
constexpr Value kNandPages = 64;
constexpr Value kNandPageBytes = 2048;

IODevice g_ports[2] = {};
uint64_t g_wakes[2] = {};

// The application's port task: takes each event and reads the port's state.
void port_task(unsigned n)
{
    for (;;) {
        if (SynchronousReceive(g_ports[n], nullptr) != Success) {
            return;
        }
        Value state[6] = {};
        ReadIODeviceStatus(g_ports[n], 1, state, sizeof state);
        ++g_wakes[n];
    }
}

double resident_mib()
{
    unsigned long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0;
    }
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) {
        resident = 0;
    }
    std::fclose(f);
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    run_on_one_core();
    unsigned virtual_seconds = 60;
    bool with_nand = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-nand") == 0) {
            with_nand = false;
        } else if ((virtual_seconds = static_cast<unsigned>(std::atoi(argv[i]))) == 0) {
            std::fprintf(stderr, "usage: busiest_board_bench [virtual seconds] [--without-nand]\n");
            return 2;
        }
    }
    platform::power_on();
    platform::boot();
    sim::Board& board = sim::board();

    g_ports[0] = open_dmx_port("DmxDev1", &kUid);
    g_ports[1] = open_dmx_port("DmxDev2");
    Task tasks[2] = {};
    CreateANSICTask(
        150, [] { port_task(0); }, 16384, "Serial1 In", &tasks[0]);
    CreateANSICTask(
        150, [] { port_task(1); }, 16384, "Serial2 In", &tasks[1]);
    RunTask(tasks[0]);
    RunTask(tasks[1]);
    sim::RdmController controller(board.dmx1);
    sim::RdmRequest request;
    request.destination = kUid;

    IODevice can = nullptr;
    if (RequestResource(&can, "CanDev0", KCFG_SYSTEM_PASSWORD) != Success) {
        std::fprintf(stderr, "no CanDev0\n");
        return 1;
    }
    std::vector<sim::CanNode*> nodes;
    for (int i = 0; i < 4; ++i) {
        nodes.push_back(new sim::CanNode(board.can_bus));
    }
    std::vector<Value> motors;
    for (Value n = 1; n <= 4; ++n) {
        for (Value m = 0; m < 4; ++m) {
            motors.push_back(((n << 21) | 0x10000) + 0x1000 * m);
        }
    }

    NandInterface nand{};
    if (nand_initialize_by_name(&nand, "K9Fx NAND Flash Chip") != 0) {
        std::fprintf(stderr, "no NAND part bound\n");
        return 1;
    }
    std::vector<uint8_t> page_out(kNandPageBytes), page_in(kNandPageBytes);
    uint64_t pages_programmed = 0, pages_read = 0, pages_wrong = 0;

    board.dmx2.source().frame(full_dmx_frame(), sim::DmxSource::kEndless);
    const uint64_t frames2 = board.dmx2.source().frames_started();
    const uint64_t can_frames = board.can_bus.good_frames();
    const uint64_t interrupts = board.cpu.interrupts_taken();
    const uint64_t accesses = board.bus.accesses();
    const unsigned cycles = virtual_seconds * 100;
    uint64_t requests = 0, answers = 0, frames1 = 0;
    size_t console = 0;
    sim::Picoseconds port1_free = 0;
    double early_mib = 0;
    const sim::Picoseconds start = board.events.now();
    const auto wall_start = std::chrono::steady_clock::now();
    for (unsigned c = 0; c < cycles; ++c) {
        const sim::Picoseconds cycle_start = start + kCycle * c;
        if (board.events.now() < cycle_start) {
            platform::run_for(cycle_start - board.events.now());
        }
        if (c == cycles / 10) {
            early_mib = resident_mib();
        }
        // Port 1: a frame and a request, once the last answer has had its time.
        if (board.events.now() >= port1_free) {
            if (requests != 0) {
                answers += controller.answer().bytes.empty() ? 0 : 1;
                board.dmx1.clear_capture();
            }
            board.dmx1.source().frame(full_dmx_frame());
            ++frames1;
            request.transaction = static_cast<uint8_t>(requests++);
            port1_free = controller.send(request) + sim::ms(3);
        }
        // The motor cycle.
        const CanObject sync = can_record(0x100, 1, c);
        WriteIODeviceStatus(can, kCanStatusQueue, &sync, sizeof sync);
        WriteIODeviceRegister(can, kCanRegSend, 0);
        for (unsigned m = 0; m < kMotors; ++m) {
            const CanObject p = can_record(motors[m] | 0x10, 8, c * 100 + m);
            WriteIODeviceStatus(can, kCanStatusQueue, &p, sizeof p);
            WriteIODeviceRegister(can, kCanRegSend, 0);
        }
        for (sim::CanNode* n : nodes) {
            n->clear_received();
        }
        // A NAND page programmed and read back.
        if (with_nand && c % 10 == 5) {
            const Value n = c / 10;
            const Value block = kNandFirstBlock + (n / kNandPages) % kNandBlocks;
            const Value page = n % kNandPages;
            if (page == 0) {
                nand.chip.eraseBlock(&nand, block);
            }
            for (Value i = 0; i < kNandPageBytes; ++i) {
                page_out[i] = static_cast<uint8_t>(n + i * 7);
            }
            pages_programmed +=
                nand.chip.programPage(&nand, block, page, 0, kNandPageBytes, page_out.data(), 1, 1) == 0;
            pages_read += nand.chip.readPage(&nand, block, page, 0, kNandPageBytes, page_in.data(), 1, 1) == 0;
            pages_wrong += page_in != page_out;
        }
        // The console.
        if (c % 10 == 0) {
            kernel_printf("cycle %u: %llu requests, %llu answers\n", c, static_cast<unsigned long long>(requests),
                          static_cast<unsigned long long>(answers));
            console += board.console.size();
            board.console.clear();
        }
    }
    if (board.events.now() < start + kCycle * cycles) {
        platform::run_for(start + kCycle * cycles - board.events.now());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double seconds = static_cast<double>(board.events.now() - start) / 1e12;
    console += board.console.size();

    std::printf("busiest board, %.0f virtual s\n", seconds);
    std::printf("  DmxDev1  %llu frames, %llu RDM requests, %llu answered; port task woken %llu times\n",
                static_cast<unsigned long long>(frames1), static_cast<unsigned long long>(requests),
                static_cast<unsigned long long>(answers), static_cast<unsigned long long>(g_wakes[0]));
    std::printf("  DmxDev2  %llu frames; port task woken %llu times\n",
                static_cast<unsigned long long>(board.dmx2.source().frames_started() - frames2),
                static_cast<unsigned long long>(g_wakes[1]));
    std::printf("  CanDev0  %llu frames\n", static_cast<unsigned long long>(board.can_bus.good_frames() - can_frames));
    std::printf("  NAND     %llu pages programmed, %llu read, %llu read back wrong\n",
                static_cast<unsigned long long>(pages_programmed), static_cast<unsigned long long>(pages_read),
                static_cast<unsigned long long>(pages_wrong));
    std::printf("  console  %zu characters\n", console);
    std::printf("  %llu interrupts, %llu bus accesses\n",
                static_cast<unsigned long long>(board.cpu.interrupts_taken() - interrupts),
                static_cast<unsigned long long>(board.bus.accesses() - accesses));
    std::printf("  resident memory %.1f MiB after %.0f virtual s, %.1f MiB at the end\n", early_mib, seconds / 10,
                resident_mib());
    std::printf("  simulator speed %.3f wall s: %.1f virtual s per wall s\n", wall, seconds / wall);
    for (sim::CanNode* n : nodes) {
        delete n;
    }
    return 0;
}
