// Page read and program throughput through the NAND chip driver in virtual
// time, as a share of what the part itself allows (its tR or tPROG and one
// byte cycle per byte at its minimum tRC/tWC), and the simulator's speed in
// virtual seconds per wall second while it runs. Whole 2048-byte pages in one
// piece each, on both makers' parts: four blocks of the file system's range
// and, for the 0x2C part, four of the raw area with internal ECC on.
#include <chrono>
#include <cstdio>
#include <vector>

#include "kernel/nand.h"
#include "platform/host/flash_fs.h"
#include "platform/host/harness.h"
#include "sim/board.h"

namespace {

const FlashDeviceRange* board_ranges(Value* count)
{
    static const FlashDeviceRange kRanges[] = {
        {0x04000000, 512, kLastBlockOfPart, kRangeFlashFileSystem, 0, "K9Fx NAND Flash Chip"},
        {0x04000000, 8, 511, kRangeRaw, 0, "K9Fx NAND Flash Chip"},
    };
    *count = 2;
    return kRanges;
}

constexpr Value kBlocks = 4;
constexpr Value kPages = 64;
constexpr Value kPageBytes = 2048;

struct Run {
    double virtual_s;
    double wall_s;
};

template <typename F> Run measure(F f)
{
    const sim::Picoseconds v0 = sim::board().events.now();
    const auto w0 = std::chrono::steady_clock::now();
    f();
    return {static_cast<double>(sim::board().events.now() - v0) / 1e12,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count()};
}

void report(const char* what, const Run& r, double limit_s)
{
    const double bytes = double{kBlocks} * kPages * kPageBytes;
    std::printf("  %-8s %6.2f MB/s virtual (%.0f%% of the part's %.2f MB/s), %.3f virtual s in %.3f wall s = "
                "%.2f virtual s per wall s\n",
                what, bytes / r.virtual_s / 1e6, 100.0 * limit_s / r.virtual_s, bytes / limit_s / 1e6, r.virtual_s,
                r.wall_s, r.virtual_s / r.wall_s);
}

void bench(uint8_t maker, Value first_block, bool ecc)
{
    platform::power_on();
    sim::K9f2g08& part = sim::board().nand;
    part.factory_new();
    part.set_ids(maker);
    platform::set_flash_range_function(board_ranges);
    platform::boot();
    NandInterface nand{};
    if (nand_initialize_by_name(&nand, "K9Fx NAND Flash Chip") != 0) {
        std::printf("maker 0x%02X: no part bound\n", maker);
        return;
    }
    std::vector<uint8_t> page(kPageBytes);
    for (Value i = 0; i < kPageBytes; ++i) {
        page[i] = static_cast<uint8_t>(i * 13);
    }
    const sim::K9f2g08::Timing& t = part.timing();
    const sim::Picoseconds tr = ecc ? t.read_ecc : t.read;
    const sim::Picoseconds tprog = ecc ? t.program_ecc : t.program;
    const double pages = double{kBlocks} * kPages;
    for (Value b = 0; b < kBlocks; ++b) {
        nand.chip.eraseBlock(&nand, first_block + b);
    }
    const Run program = measure([&] {
        for (Value b = 0; b < kBlocks; ++b) {
            for (Value p = 0; p < kPages; ++p) {
                nand.chip.programPage(&nand, first_block + b, p, 0, kPageBytes, page.data(), 1, 1);
            }
        }
    });
    const Run read = measure([&] {
        for (Value b = 0; b < kBlocks; ++b) {
            for (Value p = 0; p < kPages; ++p) {
                nand.chip.readPage(&nand, first_block + b, p, 0, kPageBytes, page.data(), 1, 1);
            }
        }
    });
    std::printf("maker 0x%02X, blocks %u-%u, internal ECC %s:\n", maker, static_cast<unsigned>(first_block),
                static_cast<unsigned>(first_block + kBlocks - 1), ecc ? "on" : "off");
    report("read", read, pages * static_cast<double>(tr + kPageBytes * t.byte_cycle) / 1e12);
    report("program", program, pages * static_cast<double>(tprog + kPageBytes * t.byte_cycle) / 1e12);
}

} // namespace

int main()
{
    bench(sim::K9f2g08::kMakerSamsung, 1000, false);
    bench(sim::K9f2g08::kMakerMicron, 1000, false);
    bench(sim::K9f2g08::kMakerMicron, 100, true);
    return 0;
}
