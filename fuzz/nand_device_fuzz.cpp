// The application's calls on the raw NAND command device "NfIodev0": any
// register number and value, guard words, commands and contents of
// "_nandflashbuf", as the application's wrapper makes them (registers, guard
// word, command, then register 8 polled every millisecond of virtual time).
//
// An input is a list of operations, each an opcode byte and its arguments:
//   0 write register (number, value)      3 fill the buffer (offset, bytes)
//   1 read register (number)              4 let the board run
//   2 a command of the wrapper: block, page, column, length, begin and end
//     flags, bytes for the buffer, guard word, command, then the polling
// A value is built from a form byte: small, near a bound or any word. As the
// wrapper does, registers 0-6 are only written once a command has ended (the
// command reads them when it runs); register 7 and the reads come at any time.
//
// What must hold: the answers of the register table (0, 1 or 94, the refused
// values and a start while busy 1; with the request check of the factory
// configuration also a block outside 2-512); busy returns to 0 within a bound of
// virtual time; the part's array operations are only those the commands name:
// a program of the block and page it names with the program guard, an erase of
// the block it names with the erase guard, pages 0 and 1 of a block marked bad
// with its guard, and nothing for a block not below the part's block count or
// a page not below its pages per block, nor for a request that the request
// check refuses (a block outside 2-512, or a piece past the page's 2048 data
// bytes); a block check answers bad exactly
// when the marks of pages 0 and 1 say so; a read of a whole request gives the
// part's bytes; a read writes "_nandflashbuf" only within its length, the
// other commands leave it as it was (mark-bad its byte 0).
//
// Blocks programmed or erased are put back on the part after the input, so
// that every input starts from the part the boot left.
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz/support/harness.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "nandflash_iodev.h"
#include "sim/board.h"

namespace {

using sim::K9f2g08;

constexpr Value kBlocks = K9f2g08::kBlocks;
constexpr Value kPages = K9f2g08::kPagesPerBlock;
constexpr Value kPageBytes = K9f2g08::kPageBytes;
constexpr unsigned kBusyBoundMs = 100;
// A block that the device takes in every configuration.
constexpr Value kAnyBlock = 8;

// The registers a command uses, as the application set them.
struct Model {
    Value block, page, column, length, begin, end, check, command;
    Value guard = 0;
};

class NandDeviceFuzz : public fuzz::Target {
public:
    NandDeviceFuzz() { budget = sim::seconds(5); }

    void after_boot() override
    {
        FUZZ_CHECK(RequestResource(&dev_, "NfIodev0", KCFG_SYSTEM_PASSWORD) == Success, "no NfIodev0");
        Object region = nullptr;
        FUZZ_CHECK(RequestResource(&region, "_nandflashbuf", KCFG_SYSTEM_PASSWORD) == Success, "no _nandflashbuf");
        Address first = 0, last = 0;
        FUZZ_CHECK(GetMemoryRegionAddresses(region, &first, &last) == Success, "no region addresses");
        FUZZ_CHECK(last - first + 1 == kNfBufferRegionSize, "region of %u bytes", last - first + 1);
        region_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
        FUZZ_CHECK(wait_idle(), "the device never got ready");
        fuzz::add_driver_statics(state, "nand");
        state.add_size(region_, kNfBufferRegionSize);
        Value v[10] = {};
        for (Value n = 1; n <= 9; ++n) {
            FUZZ_CHECK(ReadIODeviceRegister(dev_, n, &v[n]) == 0, "read register %u", n);
        }
        boot_ = Model{v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[9]};
        sim::board().nand.start_log();
    }

    void reset() override
    {
        K9f2g08& part = sim::board().nand;
        for (const auto& saved : saved_) {
            for (Value p = 0; p < kPages; ++p) {
                part.preload(saved.first, p, 0, saved.second.data() + p * kPageBytes, kPageBytes);
            }
        }
        saved_.clear();
        part.clear_log();
        m_ = boot_;
        running_ = boot_;
        allowed_.clear();
        maybe_busy_ = false;
        held_ = false;
        ran_ = false;
    }

    void run(fuzz::Reader& in) override
    {
        for (unsigned op = 0; op < 48 && !in.empty(); ++op) {
            switch (in.u8() % 5) {
            case 0: {
                const uint8_t r = in.u8();
                const Value reg = r < 0xF0 ? r % 9 : in.u32();
                if (reg < kNfWriteRegCommand && maybe_busy_) {
                    // The command reads its registers when it runs: the
                    // wrapper waits for its end before it sets new ones.
                    FUZZ_CHECK(wait_idle(), "busy did not return to 0 within %u ms", kBusyBoundMs);
                }
                write(reg, value(in));
                break;
            }
            case 1: {
                const uint8_t r = in.u8();
                read(r < 0xF0 ? r % 11 : in.u32());
                break;
            }
            case 2:
                command(in);
                break;
            case 3: {
                const Value offset = in.u16() % kNfBufferSize;
                const std::vector<uint8_t> b = in.bytes(in.u8());
                for (size_t i = 0; i < b.size() && offset + i < kNfBufferRegionSize; ++i) {
                    region_[offset + i] = b[i];
                }
                break;
            }
            default:
                fuzz::run_for(sim::us(50) * in.u8());
                break;
            }
        }
        FUZZ_CHECK(wait_idle(), "busy did not return to 0 within %u ms", kBusyBoundMs);
        check_operations();
        if (held_) {
            // The part is given back as the wrapper ends a sequence, so that
            // the next input finds it free.
            write(kNfWriteRegBlock, kAnyBlock);
            write(kNfWriteRegPage, 0);
            write(kNfWriteRegLength, 0);
            write(kNfWriteRegBegin, 0);
            write(kNfWriteRegEnd, 1);
            FUZZ_CHECK(write(kNfWriteRegCommand, kNfCommandRead) == 0 && wait_idle() && !held_,
                       "the end of an open sequence did not run");
        }
    }

private:
    static Value value(fuzz::Reader& in)
    {
        const uint8_t form = in.u8();
        switch (form % 4) {
        case 0:
            return form >> 2;
        case 1:
            return in.u16();
        case 2: {
            const Value bounds[] = {63,      64,   2047,       2048,       2049,       2111, 2112, kBlocks - 1,
                                    kBlocks, 4096, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 5,    6,    1 << 17};
            return bounds[(form >> 2) % 16];
        }
        default:
            return in.u32();
        }
    }

    // A register that takes values up to last: kept, or refused (1).
    static Error bounded(Value& field, Value v, Value last)
    {
        if (v > last) {
            return 1;
        }
        field = v;
        return 0;
    }

    // A write, against the register table, kept in the model when accepted.
    Error write(Value reg, Value v)
    {
        if (reg == kNfWriteRegCommand && static_cast<int32_t>(v) < kNfCommandLimit) {
            allow(v); // the task may run it before the call returns
        }
        const Error e = WriteIODeviceRegister(dev_, reg, v);
        if (fuzz::verbose()) {
            std::fprintf(stderr, "nand: write %u = 0x%08X: %u\n", reg, v, e);
        }
        Error expected = 0;
        switch (reg) {
        case kNfWriteRegBlock:
            if (block_checked(v)) {
                m_.block = v;
            } else {
                expected = 1;
            }
            break;
        case kNfWriteRegPage:
            expected = bounded(m_.page, v, 63);
            break;
        case kNfWriteRegColumn:
            expected = bounded(m_.column, v, 2047);
            break;
        case kNfWriteRegLength:
            expected = bounded(m_.length, v, 2048);
            break;
        case kNfWriteRegBegin:
            m_.begin = v;
            break;
        case kNfWriteRegEnd:
            m_.end = v;
            break;
        case kNfWriteRegGuard:
            m_.guard = v;
            break;
        case kNfWriteRegCommand:
            if (static_cast<int32_t>(v) >= kNfCommandLimit || (maybe_busy_ && e == 1)) {
                expected = 1; // not a command, or still running the last one
            } else {
                ran_ = runs(v);
                if (ran_ && (v == kNfCommandRead || v == kNfCommandProgram)) {
                    held_ = m_.end == 0;
                }
                const bool marks = v == kNfCommandMarkBad && ran_;
                m_.command = v;
                m_.guard = 0;
                maybe_busy_ = true;
                running_ = m_;
                if (marks) {
                    // Mark-bad leaves the registers of its second program.
                    m_.page = 1;
                    m_.column = 2048;
                    m_.length = 1;
                    m_.begin = 1;
                    m_.end = 1;
                }
            }
            break;
        default:
            expected = kNfRegisterOutOfRange;
            break;
        }
        FUZZ_CHECK(e == expected, "write register %u with 0x%08X answered %u, the table says %u", reg, v, e, expected);
        return e;
    }

    Value read(Value reg)
    {
        Value v = 0xA5A5A5A5;
        const Error e = ReadIODeviceRegister(dev_, reg, &v);
        if (reg > 9) {
            FUZZ_CHECK(e == kNfRegisterOutOfRange && v == 0xA5A5A5A5, "read register %u answered %u", reg, e);
            return v;
        }
        FUZZ_CHECK(e == 0, "read register %u answered %u", reg, e);
        const Value expected[] = {0xA5A5A5A5, m_.block, m_.page,  m_.column, m_.length,
                                  m_.begin,   m_.end,   m_.check, 0,         m_.command};
        if (reg == kNfReadRegBusy) {
            FUZZ_CHECK(v == 0 || (v == 1 && maybe_busy_), "busy reads %u", v);
            if (v == 0) {
                maybe_busy_ = false;
            }
        } else if (reg == kNfReadRegCheckResult) {
            FUZZ_CHECK(v == 0 || v == 1, "the check result reads %u", v);
            m_.check = v; // a running check may set it
        } else {
            const Value old[] = {
                0, running_.block,  running_.page, running_.column, running_.length, running_.begin, running_.end, 0,
                0, running_.command};
            FUZZ_CHECK(v == expected[reg] || (maybe_busy_ && v == old[reg]), "read register %u gave 0x%08X, set 0x%08X",
                       reg, v, expected[reg]);
        }
        return v;
    }

    // Whether the request check, where the configuration has it, takes the
    // block: 2-512.
    static bool block_checked(Value block)
    {
#if KCFG_NANDDEV_REQUEST_CHECK
        return block >= 2 && block <= 512;
#else
        return true;
#endif
    }

    // Whether the request check takes a read or program: the block, a page
    // below 64 and a piece within the page's data bytes.
    bool page_checked() const
    {
#if KCFG_NANDDEV_REQUEST_CHECK
        return m_.page < kPages && m_.column + m_.length <= K9f2g08::kDataBytes;
#else
        return true;
#endif
    }

    // Whether the device carries a command out with the registers as set: a
    // read or program starts (begin flag set) only with no page sequence
    // open and continues (begin flag 0) only in one; the other commands run
    // only with none open.
    bool runs(Value command) const
    {
        const bool block_in = m_.block < kBlocks && block_checked(m_.block);
        const bool page_in = m_.page < kPages && page_checked();
        const bool sequence = (m_.begin != 0) != held_;
        switch (command) {
        case kNfCommandRead:
            return block_in && page_in && sequence;
        case kNfCommandProgram:
            return block_in && page_in && sequence && m_.guard == kNfProgramGuard;
        case kNfCommandErase:
            return block_in && !held_ && m_.guard == kNfEraseGuard;
        case kNfCommandCheckBlock:
            return block_in && !held_;
        case kNfCommandMarkBad:
            return block_in && !held_ && m_.guard == kNfMarkBadGuard;
        default:
            return false;
        }
    }

    // Polls register 8 every millisecond, as the wrapper does.
    bool wait_idle()
    {
        for (unsigned ms = 0; ms <= kBusyBoundMs; ++ms) {
            Value v = 1;
            FUZZ_CHECK(ReadIODeviceRegister(dev_, kNfReadRegBusy, &v) == 0, "read register 8");
            if (v == 0) {
                maybe_busy_ = false;
                return true;
            }
            fuzz::run_for(sim::ms(1));
        }
        return false;
    }

    // The part's operations a command may cause, from the registers it runs
    // with; blocks it may change are saved first, to be put back.
    void allow(Value command)
    {
        const bool block_in = m_.block < kBlocks;
        const bool page_in = m_.page < kPages;
        switch (command) {
        case kNfCommandRead:
            if (block_in && page_in) {
                allowed_.push_back({K9f2g08::Operation::Read, m_.block, m_.page});
            }
            break;
        case kNfCommandProgram:
            if (block_in && page_in && m_.guard == kNfProgramGuard) {
                save(m_.block);
                allowed_.push_back({K9f2g08::Operation::Program, m_.block, m_.page});
            }
            break;
        case kNfCommandErase:
            if (block_in && m_.guard == kNfEraseGuard) {
                save(m_.block);
                allowed_.push_back({K9f2g08::Operation::Erase, m_.block, 0});
            }
            break;
        case kNfCommandCheckBlock:
            if (block_in) {
                for (Value p = 0; p < kPages; ++p) {
                    allowed_.push_back({K9f2g08::Operation::Read, m_.block, p});
                }
            }
            break;
        case kNfCommandMarkBad:
            if (block_in && m_.guard == kNfMarkBadGuard) {
                save(m_.block);
                allowed_.push_back({K9f2g08::Operation::Program, m_.block, 0});
                allowed_.push_back({K9f2g08::Operation::Program, m_.block, 1});
            }
            break;
        default:
            break;
        }
    }

    void save(Value block)
    {
        if (saved_.count(block) != 0) {
            return;
        }
        std::vector<uint8_t>& image = saved_[block];
        image.resize(kPages * kPageBytes);
        const K9f2g08& part = sim::board().nand;
        for (Value p = 0; p < kPages; ++p) {
            for (Value c = 0; c < kPageBytes; ++c) {
                image[p * kPageBytes + c] = part.byte(block, p, c);
            }
        }
    }

    // One command as the wrapper makes it.
    void command(fuzz::Reader& in)
    {
        if (maybe_busy_) {
            FUZZ_CHECK(wait_idle(), "busy did not return to 0 within %u ms", kBusyBoundMs);
        }
        const uint8_t form = in.u8();
        if ((form & 1) != 0) {
            write(kNfWriteRegBlock, (form & 2) != 0 ? value(in) : in.u16() % (kBlocks + 8));
        }
        if ((form & 4) != 0) {
            write(kNfWriteRegPage, in.u8() % (kPages + 2));
            write(kNfWriteRegColumn, in.u16() % 2112);
            write(kNfWriteRegLength, in.u16() % 2112);
        }
        if ((form & 8) != 0) {
            const uint8_t flags = in.u8();
            write(kNfWriteRegBegin, flags & 3);
            write(kNfWriteRegEnd, (flags >> 2) & 3);
        }
        const uint8_t kind = in.u8();
        const Value cmd = kind < 0xF0 ? kind % 6 : value(in);
        if ((form & 0x10) != 0) {
            const Value offset = in.u16() % kNfBufferSize;
            const std::vector<uint8_t> b = in.bytes(in.u8());
            for (size_t i = 0; i < b.size(); ++i) {
                region_[offset + i] = b[i];
            }
        }
        if ((form & 0x20) != 0) {
            const Value guards[] = {kNfProgramGuard, kNfEraseGuard, kNfMarkBadGuard};
            const uint8_t g = in.u8();
            write(kNfWriteRegGuard, (form & 0x40) != 0     ? in.u32()
                                    : cmd >= 1 && cmd <= 3 ? guards[(cmd - 1 + g) % 3]
                                                           : guards[g % 3]);
            if (cmd == kNfCommandMarkBad && (g & 1) == 0) {
                write(kNfWriteRegGuard, kNfMarkBadGuard);
            } else if ((cmd == kNfCommandProgram || cmd == kNfCommandErase) && (g & 1) == 0) {
                write(kNfWriteRegGuard, cmd == kNfCommandProgram ? kNfProgramGuard : kNfEraseGuard);
            }
        }
        const bool known_check = !maybe_busy_;
        if (known_check) {
            (void)read(kNfReadRegCheckResult);
        }
        std::vector<uint8_t> before(region_, region_ + kNfBufferRegionSize);
        const Model m = m_;
        if (write(kNfWriteRegCommand, cmd) != 0) {
            return;
        }
        FUZZ_CHECK(wait_idle(), "command %u: busy did not return to 0 within %u ms", cmd, kBusyBoundMs);
        check_operations();
        const K9f2g08& part = sim::board().nand;
        size_t from = 0;
        if (cmd == kNfCommandRead) {
            from = m.length;
            if (ran_ && m.begin == 1 && m.end == 1 && m.column + m.length <= kPageBytes) {
                for (Value i = 0; i < m.length; ++i) {
                    FUZZ_CHECK(region_[i] == part.byte(m.block, m.page, m.column + i),
                               "a read of block %u page %u gave another byte at column %u", m.block, m.page,
                               m.column + i);
                }
            }
        } else if (cmd == kNfCommandMarkBad && ran_) {
            FUZZ_CHECK(region_[0] == 0, "mark-bad left byte 0 of the buffer at %u", region_[0]);
            from = 1;
        } else if (cmd == kNfCommandCheckBlock) {
            const Value result = read(kNfReadRegCheckResult);
            if (ran_) {
                const bool bad = part.byte(m.block, 0, 2048) != 0xFF || part.byte(m.block, 1, 2048) != 0xFF;
                FUZZ_CHECK(result == (bad ? 1u : 0u), "block %u checked %s, its marks say %s", m.block,
                           result != 0 ? "bad" : "good", bad ? "bad" : "good");
            } else if (known_check) {
                FUZZ_CHECK(result == m.check, "a check of block %u that does nothing changed the result", m.block);
            }
        }
        for (size_t i = from; i < before.size(); ++i) {
            FUZZ_CHECK(region_[i] == before[i], "command %u (length %u) changed byte %zu of _nandflashbuf", cmd,
                       m.length, i);
        }
    }

    // Every array operation of the part names what a command allowed.
    void check_operations()
    {
        for (const K9f2g08::Operation& o : sim::board().nand.operations()) {
            if (o.kind == K9f2g08::Operation::SetFeatures || o.kind == K9f2g08::Operation::Reset) {
                continue;
            }
            bool found = false;
            for (const Allowed& a : allowed_) {
                found = found || (a.kind == o.kind && a.block == o.block &&
                                  (o.kind == K9f2g08::Operation::Erase || a.page == o.page));
            }
            FUZZ_CHECK(found, "the part ran operation %d on block %u page %u, which no command named",
                       static_cast<int>(o.kind), o.block, o.page);
        }
    }

    struct Allowed {
        K9f2g08::Operation::Kind kind;
        Value block;
        Value page;
    };

    IODevice dev_ = nullptr;
    uint8_t* region_ = nullptr;
    Model boot_ = {};
    Model m_ = {};
    Model running_ = {}; // the registers as the last command started
    bool maybe_busy_ = false;
    bool held_ = false; // a page sequence open: the part taken between commands
    bool ran_ = false;  // the last command accepted does something
    std::vector<Allowed> allowed_;
    std::map<Value, std::vector<uint8_t>> saved_;
};

NandDeviceFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
