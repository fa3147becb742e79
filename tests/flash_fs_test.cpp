// The flash file system stand-in: how it asks the board for its ranges
// (count, lookup, opening), the devices it creates, the volume it opens over
// the ranges, and its IO task's block I/O beside another caller
// of the part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/flash_fs.h"
#include "platform/host/harness.h"
#include "platform/host/registry.h"
#include "sim/board.h"
#include "support/case_name.h"
#include "support/nand_board.h"

namespace {

using platform::FlashOp;
using platform::FlashRequest;

// The board interface name that the range records carry. A record with another name, such as
// "K9Fx" below, still gets its device, but the volume does not open.
constexpr const char* kChip = "K9Fx NAND Flash Chip";

// Picks the file system's devices out of all registered ones, in registry order. rfind() with
// position 0 matches only at the start of the name, so a name with "WLFSDev" further in does not
// count.
std::vector<std::string> flash_devices()
{
    std::vector<std::string> out;
    for (const std::string& d : platform::registered_iodevices()) {
        if (d.rfind("WLFSDev", 0) == 0) {
            out.push_back(d);
        }
    }
    return out;
}

// Whether the console shows the text within 50 ms (the UART sends it meanwhile).
bool console_shows(const std::string& text)
{
    return platform::run_until([&] { return sim::board().console.find(text) != std::string::npos; }, sim::ms(50));
}

// ---- ranges ----------------------------------------------------------------------

struct RangeCase {
    const char* what;
    std::vector<FlashDeviceRange> table;
    std::vector<std::string> devices;
    unsigned instance; // the instance looked at
    bool opens;
    Value blocks;
    // Pairs may lie one block past the end of the volume; the lookup then answers
    // kLastBlockOfPart.
    std::vector<std::pair<Value, Value>> mapping; // volume block, physical block
    const char* console;                          // what a failed opening printed
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.what;
}

// The range function is a plain function without a context argument, so the case reaches it
// through this pointer. It must be set before anything asks for the ranges, as case_ranges()
// dereferences it unchecked.
const RangeCase* g_case = nullptr;
unsigned g_calls = 0;

// Stands in for the board's own range function and counts its calls. The answer points into the
// case's vector and is not a copy, so the case has to live as long as the ranges are used.
const FlashDeviceRange* case_ranges(Value* count)
{
    ++g_calls;
    *count = static_cast<Value>(g_case->table.size());
    return g_case->table.data();
}

// Boots a board whose ranges come from the test parameter. The case and the zeroed counter are in
// place before the range function is installed, so a call during the boot already sees this case's
// table.
class FlashRanges : public test::NandBoard, public ::testing::WithParamInterface<RangeCase> {
public:
    void before_boot() override
    {
        g_case = &GetParam();
        g_calls = 0;
        platform::set_flash_range_function(case_ranges);
    }
    bool part_binds() const override { return false; }
};

// Checks one table from device creation to block lookup. A device can exist although its volume
// does not open; such a case expects 0 volume blocks and, where there is a message, the reason on
// the console.
TEST_P(FlashRanges, DevicesAndVolumeFollowTheTypeTwoRecords)
{
    const RangeCase& c = GetParam();
    const unsigned instance = c.instance;
    EXPECT_EQ(c.devices, flash_devices());
    EXPECT_EQ(c.opens, platform::flash_fs_open(instance));
    EXPECT_EQ(c.blocks, platform::flash_fs_volume_blocks(instance));
    for (const auto& m : c.mapping) {
        EXPECT_EQ(m.second, platform::flash_fs_physical_block(instance, m.first)) << m.first;
    }
    if (*c.console != '\0') {
        EXPECT_TRUE(console_shows(c.console)) << sim::board().console;
    } else {
        // Silence can only be judged after a wait: without it a message still on its way out of
        // the UART would go unnoticed.
        platform::run_for(sim::ms(20));
        EXPECT_EQ(std::string::npos, sim::board().console.find("WLFS2:")) << sim::board().console;
    }
    if (c.opens) {
        EXPECT_TRUE(platform::run_until([&] { return platform::flash_fs_ready(instance); }, sim::ms(100)));
    }
}

// kLastBlockOfPart as the last block means "up to the end of the part": with 2048 blocks the range
// is 512 to 2047, or 1536 blocks. The raw record covers blocks 8 to 511 and adds nothing to a
// volume.
const FlashDeviceRange kVolume = {0x04000000, 512, kLastBlockOfPart, kRangeFlashFileSystem, 0, kChip};
const FlashDeviceRange kRaw = {0x04000000, 8, 511, kRangeRaw, 0, kChip};

// Records of one instance are joined in table order. In the second case 512 to 1023 gives volume
// blocks 0 to 511, the raw record is skipped, and 1500 to 2047 gives 548 more: volume block 512 is
// block 1500, 1059 is 2047, and 1060 is past the end. Instances run from 0 to 15, so 16 gets no
// device at all. Ranges are checked at opening, which is why 600 to 599 and 512 to 2048 still
// create the device.
INSTANTIATE_TEST_SUITE_P(
    Tables, FlashRanges,
    ::testing::Values(
        RangeCase{"the board's two records",
                  {kVolume, kRaw},
                  {"WLFSDev0"},
                  0,
                  true,
                  1536,
                  {{0, 512}, {1535, 2047}, {1536, kLastBlockOfPart}},
                  ""},
        RangeCase{"two records of one instance",
                  {{0, 512, 1023, kRangeFlashFileSystem, 0, kChip}, kRaw, {0, 1500, kLastBlockOfPart, 2, 0, kChip}},
                  {"WLFSDev0"},
                  0,
                  true,
                  512 + 548,
                  {{511, 1023}, {512, 1500}, {1059, 2047}, {1060, kLastBlockOfPart}},
                  ""},
        RangeCase{"instance 2 alone", {{0, 600, 700, 2, 2, kChip}}, {"WLFSDev2"}, 2, true, 101, {{0, 600}}, ""},
        RangeCase{"a range of one block",
                  {{0, 600, 600, 2, 0, kChip}},
                  {"WLFSDev0"},
                  0,
                  true,
                  1,
                  {{0, 600}, {1, kLastBlockOfPart}},
                  ""},
        RangeCase{"the raw record alone", {kRaw}, {}, 0, false, 0, {{0, kLastBlockOfPart}}, ""},
        RangeCase{"an instance beyond the sixteenth", {{0, 600, 700, 2, 16, kChip}}, {}, 0, false, 0, {}, ""},
        RangeCase{"first block above the last",
                  {{0, 600, 599, 2, 0, kChip}},
                  {"WLFSDev0"},
                  0,
                  false,
                  0,
                  {},
                  "WLFS2: WLFSDev0 not opened: a range does not fit the part\n"},
        RangeCase{"last block beyond the part",
                  {{0, 512, 2048, 2, 0, kChip}},
                  {"WLFSDev0"},
                  0,
                  false,
                  0,
                  {},
                  "WLFS2: WLFSDev0 not opened: a range does not fit the part\n"},
        RangeCase{"a board interface of another name",
                  {{0, 512, kLastBlockOfPart, 2, 0, "K9Fx"}},
                  {"WLFSDev0"},
                  0,
                  false,
                  0,
                  {},
                  "WLFS2: WLFSDev0 not opened: no NAND part bound\n"}),
    test::CaseName());

TEST(FlashRangeCalls, CountLookupAndOpeningEachAskTheBoard)
{
    const RangeCase board{"board", {kVolume, kRaw}, {}, 0, true, 0, {}, ""};
    g_case = &board;
    g_calls = 0;
    platform::power_on();
    sim::board().nand.factory_new();
    platform::set_flash_range_function(case_ranges);
    platform::boot();
    // The hook counted the instances and looked instance 0 up, the boot
    // module opened it.
    EXPECT_EQ(3u, g_calls);
    EXPECT_EQ(3u, platform::flash_fs_range_calls());
    EXPECT_EQ(std::vector<std::string>{"WLFSDev0"}, flash_devices());
}

// ---- the volume ------------------------------------------------------------------

class FlashVolume : public test::NandBoard {
public:
    // Erase and CheckBad need only the block, hence the defaults. The pieces and the pause keep
    // the values of FlashRequest unless a test sets them afterwards. The buffer remains the
    // caller's.
    static FlashRequest request(FlashOp op, Value block, Value page = 0, Value column = 0, Value length = 0,
                                uint8_t* buffer = nullptr)
    {
        FlashRequest q;
        q.op = op;
        q.block = block;
        q.page = page;
        q.column = column;
        q.length = length;
        q.buffer = buffer;
        return q;
    }
    // Works on a copy, so the caller's request is left unchanged and the outcome is only in the
    // returned value. Volume instance 0 is used.
    static Value run(FlashRequest q)
    {
        EXPECT_TRUE(platform::flash_fs_run(0, &q));
        return q.result;
    }
};

TEST_F(FlashVolume, TheIoTaskReadsProgramsErasesAndChecksVolumeBlocks)
{
    std::vector<uint8_t> in(2048);
    for (size_t i = 0; i < in.size(); ++i) {
        // The pattern changes from byte to byte, so shifted or swapped data shows up. Byte 100 is
        // 0x64 ^ 0x5A = 0x3E, which differs from the 0xFF of an erased page.
        in[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    FlashRequest program = request(FlashOp::Program, 3, 2, 0, 2048, in.data());
    // 2048 does not divide by 3, so the pieces cannot all be equal. The read back uses 2 pieces,
    // so its cuts are not those of the program.
    program.pieces = 3;
    EXPECT_EQ(0u, run(program));
    EXPECT_EQ(in[100], part().byte(515, 2, 100)); // volume block 3 is block 515
    std::vector<uint8_t> out(2048);
    FlashRequest read = request(FlashOp::Read, 3, 2, 0, 2048, out.data());
    read.pieces = 2;
    run(read);
    EXPECT_EQ(in, out);
    EXPECT_EQ(0u, run(request(FlashOp::Erase, 3)));
    EXPECT_TRUE(part().page_erased(515, 2));

    // Volume block 8 is block 520 and volume block 9 is block 521. CheckBad answers 1 for a bad
    // block and 0 for a good one; Erase answers 1 when it fails.
    part().mark_factory_bad(520, 1);
    EXPECT_EQ(1u, run(request(FlashOp::CheckBad, 8)));
    EXPECT_EQ(0u, run(request(FlashOp::CheckBad, 9)));
    part().fail_erase(521);
    EXPECT_EQ(1u, run(request(FlashOp::Erase, 9)));
    EXPECT_EQ(1u, run(request(FlashOp::Erase, 1536))); // beyond the volume
}

// While one caller holds the part the other waits: the IO task's program in
// pieces (sleeping between them) is never interleaved with the test task's
// read, and the other way round.
TEST_F(FlashVolume, ItsIoTaskAndAnotherTaskNeverInterleaveSequences)
{
    std::vector<uint8_t> data(2048, 0x3C);
    FlashRequest q = request(FlashOp::Program, 10, 0, 0, 2048, data.data());
    q.pieces = 4;
    q.pause_us = 200;
    uint8_t four[4] = {};
    const std::string log = log_of([&] {
        // Submitting does not wait for the work. The request and its data must therefore stay
        // alive until q.done is set, which the end of this block waits for.
        ASSERT_TRUE(platform::flash_fs_submit(0, &q));
        platform::run_for(sim::us(100)); // the IO task has begun its first piece
        ASSERT_FALSE(q.done);
        nand_.chip.readPage(&nand_, 700, 0, 0, 4, four, 1, 1); // waits for the IO task's end
        EXPECT_TRUE(platform::run_until([&] { return q.done; }, sim::ms(1)));
    });
    // Volume block 10 is block 522, and with 64 pages to a block its page 0 is 522 * 64 = 0x8280,
    // sent as 80 82 00 after the two column bytes. Each further piece of 512 bytes starts with C85
    // and its column: 0x200, 0x400, 0x600. The read of block 700, page 0xAF00, may begin only
    // after the status read that ends the program.
    const std::string program = "C80 A00 A00 A80 A82 A00 W512 C85 A00 A02 W512 C85 A00 A04 W512 C85 A00 A06 W512 "
                                "C10 C70 R1";
    EXPECT_EQ(program + " C00 A00 A00 A00 AAF A00 C30 R4", log);

    // The test task holds the part across two pieces; the IO task's check waits.
    FlashRequest check = request(FlashOp::CheckBad, 11);
    const std::string second = log_of([&] {
        // The last two arguments mark the first and the last piece of a sequence. With 1, 0 the
        // part stays held after the call; the 0, 1 call below ends the sequence and lets the IO
        // task in.
        nand_.chip.readPage(&nand_, 700, 0, 0, 2, four, 1, 0);
        ASSERT_TRUE(platform::flash_fs_submit(0, &check));
        platform::run_for(sim::ms(1));
        EXPECT_FALSE(check.done);
        nand_.chip.readPage(&nand_, 700, 0, 2, 2, four + 2, 0, 1);
        EXPECT_TRUE(platform::run_until([&] { return check.done; }, sim::ms(10)));
    });
    // Only the beginning is compared: the second piece moves to column 2 with C05 and CE0, and the
    // next C00, the start of the IO task's check, must come after it.
    EXPECT_EQ(0u, second.rfind("C00 A00 A00 A00 AAF A00 C30 R2 C05 A02 A00 CE0 R2 C00", 0)) << second;
    EXPECT_EQ(data[0], part().byte(522, 0, 2047));
}

} // namespace
