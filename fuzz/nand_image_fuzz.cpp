// The NAND part the board boots with: its IDs, factory bad-block marks,
// blocks whose program or erase fails, a ready line stuck low, and pages of
// any content; then block operations of the flash file system's IO task
// through the chip driver. Every input boots the board anew, since the part
// is what the boot finds.
//
// An input is: a form byte (maker, device, ready stuck), the bad-block marks
// (count, each block and page), the failing blocks (count, each block and
// kind), preloaded bytes (count, each block, page, column, bytes); then the
// operations (each kind, volume block, page, column, length, pieces).
//
// What must hold: no bus error and no halt, every call returns; an operation
// answers 0 or 1; a check of a block answers bad exactly when spare byte 0 of
// its page 0 or 1 is not 0xFF; a read that passes gives the part's bytes; a
// read writes its buffer only within its length and a program leaves its
// buffer as it was.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/support/harness.h"
#include "platform/host/flash_fs.h"
#include "platform/host/harness.h"
#include "sim/board.h"

namespace {

using platform::FlashOp;
using platform::FlashRequest;

constexpr uint32_t kBlocks = 2048;
constexpr uint32_t kPages = 64;
constexpr uint32_t kColumns = 2112;
constexpr size_t kBuffer = 2200;
constexpr uint8_t kGuard = 0x3C;

class NandImageFuzz : public fuzz::Target {
public:
    NandImageFuzz()
    {
        budget = sim::seconds(20);
        interrupt_budget = 200000;
        boot_every_input = true;
    }

    void before_boot() override
    {
        sim::K9f2g08& part = sim::board().nand;
        part.factory_new();
        if (boot_input == nullptr) {
            return;
        }
        fuzz::Reader& in = *boot_input;
        const uint8_t form = in.u8();
        const uint8_t makers[] = {0xEC, 0x2C, 0x98};
        const uint8_t devices[] = {0xDA, 0xF1, 0x76};
        part.set_ids((form & 0x80) != 0 ? in.u8() : makers[form % 3],
                     (form & 0x40) != 0 ? in.u8() : devices[(form / 3) % 3]);
        stuck_ = (form & 0x20) != 0 && (form & 0x10) != 0;
        part.set_ready_stuck_low(stuck_);
        for (unsigned n = in.u8() % 8; n != 0; --n) {
            const uint32_t block = in.u16() % kBlocks;
            const uint8_t p = in.u8();
            part.mark_factory_bad(block, p % 3 == 2 ? kPages - 1 : p % 3);
        }
        for (unsigned n = in.u8() % 4; n != 0; --n) {
            const uint32_t block = in.u16() % kBlocks;
            if ((in.u8() & 1) != 0) {
                part.fail_program(block);
            } else {
                part.fail_erase(block);
            }
        }
        for (unsigned n = in.u8() % 6; n != 0; --n) {
            const uint32_t block = in.u16() % kBlocks;
            const uint32_t page = in.u8() % kPages;
            const uint32_t column = in.u16() % kColumns;
            std::vector<uint8_t> bytes = in.bytes(in.u8());
            if (column + bytes.size() > kColumns) {
                bytes.resize(kColumns - column);
            }
            if (!bytes.empty()) {
                part.preload(block, page, column, bytes.data(), bytes.size());
            }
        }
    }

    void after_boot() override {}

    void run(fuzz::Reader& in) override
    {
        const bool ready = platform::run_until([] { return platform::flash_fs_ready(0); }, sim::ms(200), true);
        if (!ready) {
            return; // a part the layer does not bind, or one that never gets ready
        }
        sim::K9f2g08& part = sim::board().nand;
        for (unsigned op = 0; op < 16 && !in.empty(); ++op) {
            FlashRequest r;
            const uint8_t kind = in.u8();
            r.op = static_cast<FlashOp>(kind % 4);
            r.block = (kind & 0x80) != 0 ? in.u32() : in.u16() % 1600;
            r.page = in.u8() % (kPages + 2);
            r.column = in.u16() % (kColumns + 50);
            r.length = in.u16() % (kColumns + 50);
            if (r.length > kBuffer) {
                r.length = kBuffer; // the buffer's size bounds a request
            }
            r.pieces = in.u8() % 3 + 1;
            std::memset(buffer_, kGuard, sizeof buffer_);
            if (r.op == FlashOp::Program) {
                const std::vector<uint8_t> b = in.bytes(r.length);
                for (size_t i = 0; i < b.size(); ++i) {
                    buffer_[i] = b[i];
                }
            }
            uint8_t before[kBuffer];
            std::memcpy(before, buffer_, sizeof before);
            r.buffer = buffer_;
            FUZZ_CHECK(platform::flash_fs_run(0, &r, sim::seconds(5)), "a block operation did not come back");
            FUZZ_CHECK(r.result == 0 || r.result == 1, "a block operation answered %u", r.result);
            const Value physical = platform::flash_fs_physical_block(0, r.block);
            if (fuzz::verbose()) {
                std::fprintf(stderr, "nand: op %d volume block %u (block %u) page %u column %u length %u: %u\n",
                             static_cast<int>(r.op), r.block, physical, r.page, r.column, r.length, r.result);
            }
            const bool inside = physical != kLastBlockOfPart && physical < kBlocks;
            switch (r.op) {
            case FlashOp::Read:
                for (size_t i = r.length; i < kBuffer; ++i) {
                    FUZZ_CHECK(buffer_[i] == kGuard, "a read of %u bytes wrote byte %zu of its buffer", r.length, i);
                }
                if (r.result == 0 && inside && r.page < kPages && r.column + r.length <= kColumns && !stuck_) {
                    for (Value i = 0; i < r.length; ++i) {
                        FUZZ_CHECK(buffer_[i] == part.byte(physical, r.page, r.column + i),
                                   "a read of block %u page %u gave another byte at column %u", physical, r.page,
                                   r.column + i);
                    }
                }
                break;
            case FlashOp::Program:
                FUZZ_CHECK(std::memcmp(before, buffer_, sizeof before) == 0, "a program changed its buffer");
                break;
            case FlashOp::CheckBad:
                if (inside && !stuck_) {
                    const bool bad = part.byte(physical, 0, 2048) != 0xFF || part.byte(physical, 1, 2048) != 0xFF;
                    FUZZ_CHECK(r.result == (bad ? 1u : 0u), "block %u checked %s, its marks say %s", physical,
                               r.result != 0 ? "bad" : "good", bad ? "bad" : "good");
                }
                break;
            default:
                break;
            }
        }
    }

private:
    uint8_t buffer_[kBuffer] = {};
    bool stuck_ = false;
};

NandImageFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
