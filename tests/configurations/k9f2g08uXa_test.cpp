// The 2 Gbit NAND chip driver on the simulated part, in every configuration:
// each sequence's commands, addresses and data cycles in order as the part
// saw them, the internal-ECC policy where the configuration carries it, the
// bad-block test, the status of failed programs and erases, and a part whose
// ready line never rises.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam926x_nandflash_controller.h"
#include "k9f2g08uXa.h"
#include "platform/host/harness.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "support/case_name.h"
#include "support/nand_board.h"

namespace {

using sim::K9f2g08;

// The five address cycles of a page operation as the part's log shows them.
std::string address(Value block, Value page, Value column)
{
    const Value row = block * 64 + page;
    char text[64];
    std::snprintf(text, sizeof text, "A%02X A%02X A%02X A%02X A%02X", column & 0xFF, (column >> 8) & 0x0F, row & 0xFF,
                  (row >> 8) & 0xFF, (row >> 16) & 0x01);
    return text;
}

std::string row_address(Value block)
{
    return address(block, 0, 0).substr(8); // the three row cycles
}

const uint8_t kData[4] = {0x12, 0x34, 0x56, 0x78};

class ChipDriver : public test::NandBoard {
public:
    Value read(Value block, Value page, Value column, Value length, uint8_t* out, Value begin = 1, Value end = 1)
    {
        return nand_.chip.readPage(&nand_, block, page, column, length, out, begin, end);
    }
    Value program(Value block, Value page, Value column, Value length, const uint8_t* in, Value begin = 1,
                  Value end = 1)
    {
        return nand_.chip.programPage(&nand_, block, page, column, length, in, begin, end);
    }
    Value erase(Value block) { return nand_.chip.eraseBlock(&nand_, block); }
    Value bad(Value block) { return nand_.chip.blockIsBad(&nand_, block); }
    static bool selected() { return !sim::board().piod.level(15); }
};

class SamsungPart : public ChipDriver {};
class MicronPart : public ChipDriver {
public:
    void before_boot() override { part().set_ids(K9f2g08::kMakerMicron); }
};

TEST_F(SamsungPart, EachSequenceSendsItsCommandsAndAddressesInOrder)
{
    uint8_t buffer[4] = {};
    // Block 512 is on the file system's side of the policy and block 2047
    // page 63 carries row bit 16: no feature command on either maker.
    EXPECT_EQ("C00 " + address(512, 3, 0) + " C30 R4", log_of([&] { read(512, 3, 0, 4, buffer); }));
    EXPECT_EQ("C80 " + address(2047, 63, 2111) + " W1:12 C10 C70 R1",
              log_of([&] { EXPECT_EQ(0u, program(2047, 63, 2111, 1, kData)); }));
    EXPECT_EQ("C60 " + row_address(700) + " CD0 C70 R1", log_of([&] { EXPECT_EQ(0u, erase(700)); }));
    EXPECT_FALSE(selected());
}

TEST_F(SamsungPart, PagesInPiecesKeepThePartSelectedFromTheFirstPieceToTheLast)
{
    std::vector<uint8_t> in(2112);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i * 7);
    }
    const std::string programmed = log_of([&] {
        EXPECT_EQ(0u, program(600, 5, 0, 1024, in.data(), 1, 0)); // end clear: no status read
        EXPECT_TRUE(selected());
        EXPECT_EQ(0u, program(600, 5, 1024, 1088, in.data() + 1024, 0, 1));
    });
    EXPECT_EQ("C80 " + address(600, 5, 0) + " W1024 C85 A00 A04 W1088 C10 C70 R1", programmed);
    EXPECT_FALSE(selected());

    std::vector<uint8_t> out(2112);
    const std::string read_back = log_of([&] {
        read(600, 5, 0, 2000, out.data(), 1, 0);
        EXPECT_TRUE(selected());
        read(600, 5, 2000, 112, out.data() + 2000, 0, 1);
    });
    EXPECT_EQ("C00 " + address(600, 5, 0) + " C30 R2000 C05 AD0 A07 CE0 R112", read_back);
    EXPECT_EQ(in, out);
    EXPECT_FALSE(selected());
}

TEST(ChipDriverAddress, FiveCyclesFromBlockPageAndColumn)
{
    NandInterface iface{};
    iface.chip.geometry[0] = 64;
    const struct {
        Value block, page, column;
        uint8_t cycles[5];
    } cases[] = {
        {0, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {1, 1, 0x123, {0x23, 0x01, 0x41, 0x00, 0x00}},
        {2047, 63, 2111, {0x3F, 0x08, 0xFF, 0xFF, 0x01}},
        {1024, 0, 2048, {0x00, 0x08, 0x00, 0x00, 0x01}},
        // Beyond the part: the upper bits of the second and fifth cycle stay 0.
        {4095, 63, 0xFFFF, {0xFF, 0x0F, 0xFF, 0xFF, 0x01}},
    };
    for (const auto& c : cases) {
        uint8_t cycles[5] = {};
        k9f2g08_make_address(&iface, c.block, c.page, c.column, cycles);
        EXPECT_EQ(0, std::memcmp(c.cycles, cycles, 5)) << c.block << "/" << c.page << "/" << c.column;
    }
}

TEST_F(SamsungPart, ProbeAcceptsBothMakersOfTheDeviceAndInitFillsTheGeometry)
{
    const struct {
        Value maker, device, accepted;
    } cases[] = {{0xEC, 0xDA, 1}, {0x2C, 0xDA, 1}, {0x98, 0xDA, 0}, {0xEC, 0xF1, 0}, {0x2C, 0xDC, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.accepted, k9f2g08_probe(&__ghsentry_nand_chip_K9F2G08UXA, c.maker, c.device))
            << c.maker << "/" << c.device;
    }
    EXPECT_EQ(k9f2g08_read_page, nand_.chip.readPage);
    EXPECT_EQ(64u, nand_.chip.pagesPerBlock(&nand_));
    EXPECT_EQ(2048u, nand_.chip.pageSize(&nand_));
    EXPECT_EQ(64u, nand_.chip.spareSize(&nand_));
    EXPECT_EQ(0u, nand_.chip.geometry[3]);
    EXPECT_EQ(40u, nand_.chip.maxBadBlocks(&nand_));
    EXPECT_EQ(2048u, nand_.blockCount);

    // Init refuses another maker or device in a copy that probe did not see.
    NandInterface other = nand_;
    other.makerId = 0x98;
    EXPECT_EQ(1u, k9f2g08_init(&other));
    other = nand_;
    other.deviceId = 0xF1;
    EXPECT_EQ(1u, k9f2g08_init(&other));
}

// ---- bad-block test ----------------------------------------------------------

struct BadBlockCase {
    const char* what;
    bool mark_page0;
    bool mark_page1;
    Value bad;
    std::vector<Value> pages_read;
};

class BadBlockTest : public SamsungPart, public ::testing::WithParamInterface<BadBlockCase> {
public:
    void before_boot() override
    {
        if (GetParam().mark_page0) {
            part().mark_factory_bad(900, 0);
        }
        if (GetParam().mark_page1) {
            part().mark_factory_bad(900, 1);
        }
    }
};

TEST_P(BadBlockTest, ReadsTheFirstSpareByteOfPageZeroThenPageOne)
{
    const BadBlockCase& c = GetParam();
    std::string expected;
    for (Value page : c.pages_read) {
        expected += (expected.empty() ? "" : " ") + std::string("C00 ") + address(900, page, 2048) + " C30 R1";
    }
    EXPECT_EQ(expected, log_of([&] { EXPECT_EQ(c.bad, bad(900)); }));
}

INSTANTIATE_TEST_SUITE_P(Marks, BadBlockTest,
                         ::testing::Values(BadBlockCase{"clean", false, false, 0, {0, 1}},
                                           BadBlockCase{"page 0 marked", true, false, 1, {0}},
                                           BadBlockCase{"page 1 marked", false, true, 1, {0, 1}},
                                           BadBlockCase{"both marked", true, true, 1, {0}}),
                         test::CaseName());

// ---- failures ------------------------------------------------------------------

TEST_F(SamsungPart, FailedProgramAndEraseAnswerStatusBitZero)
{
    part().fail_program(600);
    part().fail_erase(601);
    EXPECT_EQ(1u, program(600, 0, 0, 4, kData));
    EXPECT_EQ(0u, program(601, 0, 0, 4, kData));
    EXPECT_EQ(1u, erase(601));
    EXPECT_EQ(0u, erase(600));
    EXPECT_EQ(0x12, part().byte(601, 0, 0)); // the failed erase left the page
    EXPECT_TRUE(part().page_erased(600, 0));
    EXPECT_FALSE(selected());
}

TEST_F(SamsungPart, AReadyLineThatNeverRisesEndsEachWaitWithinItsBound)
{
    part().set_ready_stuck_low(true);
    sim::board().console.clear();
    const sim::Picoseconds start = sim::board().events.now();
    EXPECT_EQ(1u, program(600, 0, 0, 4, kData));
    EXPECT_EQ(1u, erase(600));
    EXPECT_EQ(1u, bad(600));
    const sim::Picoseconds spent = sim::board().events.now() - start;
    // Every wait gives up after at least 14 ms; far less than a second in all.
    EXPECT_GT(spent, sim::ms(14));
    EXPECT_LT(spent, sim::seconds(1));
    EXPECT_NE(std::string::npos, sim::board().console.find("NAND: the ready line stayed low after command 0x10\n"));
    EXPECT_FALSE(selected());
    // The part is released: once the line is back, the next caller goes on.
    part().set_ready_stuck_low(false);
    EXPECT_EQ(0u, erase(600));
}

// An erase that another caller started without waiting for its end.
void start_erase_without_waiting(Value block)
{
    sim::Bus& bus = sim::board().bus;
    const Value row = block * 64;
    bus.write32(at91::kPiodBase + at91::PIO_CODR, 1u << 15);
    bus.write8(at91sam926x_nand::kCommandLatch, 0x60);
    for (Value shift : {0u, 8u, 16u}) {
        bus.write8(at91sam926x_nand::kAddressLatch, static_cast<uint8_t>(row >> shift));
    }
    bus.write8(at91sam926x_nand::kCommandLatch, 0xD0);
    bus.write32(at91::kPiodBase + at91::PIO_SODR, 1u << 15);
}

// A sequence that finds the part busy waits for it before its first command,
// which the part would otherwise ignore: the page would not be read, programmed
// or erased, though the status says passed.
TEST_F(SamsungPart, ASequenceThatFindsThePartBusyWaitsBeforeItsFirstCommand)
{
    part().preload(600, 0, 0, kData, 4);
    part().preload(602, 0, 0, kData, 4);
    const struct {
        const char* what;
        bool (*runs)(ChipDriver& t);
    } cases[] = {
        {"read",
         [](ChipDriver& t) {
             uint8_t buffer[4] = {};
             t.read(600, 0, 0, 4, buffer);
             return std::memcmp(buffer, kData, 4) == 0;
         }},
        {"program",
         [](ChipDriver& t) { return t.program(601, 0, 0, 4, kData) == 0 && t.part().byte(601, 0, 3) == 0x78; }},
        {"erase", [](ChipDriver& t) { return t.erase(602) == 0 && t.part().page_erased(602, 0); }},
    };
    for (const auto& c : cases) {
        start_erase_without_waiting(700);
        ASSERT_TRUE(part().busy()) << c.what;
        EXPECT_TRUE(c.runs(*this)) << c.what;
        EXPECT_FALSE(selected()) << c.what;
    }
}

// A part still busy when the wait before the first command gives up (an erase
// left running on a worn part, slower than the bound) ignores the sequence's
// commands: the sequence fails, rather than answer the status that the earlier
// operation left.
TEST_F(SamsungPart, ASequenceThatFindsThePartBusyPastTheBoundFails)
{
    part().preload(602, 0, 0, kData, 4);
    part().set_erase_time(sim::ms(20));
    const struct {
        const char* what;
        bool (*fails)(ChipDriver& t);
    } cases[] = {
        {"read",
         [](ChipDriver& t) {
             uint8_t buffer[4] = {};
             return t.read(600, 0, 0, 4, buffer) == 1;
         }},
        {"program", [](ChipDriver& t) { return t.program(601, 0, 0, 4, kData) == 1 && t.part().page_erased(601, 0); }},
        {"erase", [](ChipDriver& t) { return t.erase(602) == 1 && t.part().byte(602, 0, 3) == 0x78; }},
    };
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    for (const auto& c : cases) {
        start_erase_without_waiting(700);
        sim::board().console.clear();
        EXPECT_TRUE(c.fails(*this)) << c.what;
        EXPECT_FALSE(selected()) << c.what;
        ASSERT_TRUE(platform::run_until([] { return !part().busy(); }, sim::ms(20))) << c.what;
        ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
        EXPECT_EQ("NAND: the part stayed busy\n", sim::board().console) << c.what;
    }
}

// ---- internal ECC --------------------------------------------------------------

enum class Op { Read, Program, Erase };
struct EccStep {
    Op op;
    Value block;
    const char* feature; // "" none, else the feature command's cycles before the operation
};

constexpr const char* kEccOn = "CEF A90 W4:08000000 ";
constexpr const char* kEccOff = "CEF A90 W4:00000000 ";

std::string run(ChipDriver& t, const EccStep& s)
{
    uint8_t buffer[4] = {};
    return t.log_of([&] {
        switch (s.op) {
        case Op::Read:
            t.read(s.block, 1, 0, 4, buffer);
            break;
        case Op::Program:
            t.program(s.block, 1, 0, 4, kData);
            break;
        case Op::Erase:
            t.erase(s.block);
            break;
        }
    });
}

std::string expected(const EccStep& s)
{
    switch (s.op) {
    case Op::Read:
        return s.feature + std::string("C00 ") + address(s.block, 1, 0) + " C30 R4";
    case Op::Program:
        return s.feature + std::string("C80 ") + address(s.block, 1, 0) + " W4:12345678 C10 C70 R1";
    case Op::Erase:
        break;
    }
    return "C60 " + row_address(s.block) + " CD0 C70 R1";
}

// After the binding the part's ECC is off; a feature command goes out only
// when an operation crosses the policy's side: on below 512 but for block 8.
const EccStep kPolicySteps[] = {
    {Op::Read, 8, ""},        {Op::Read, 7, kEccOn},     {Op::Read, 511, ""},   {Op::Program, 512, kEccOff},
    {Op::Erase, 100, ""},     {Op::Read, 100, kEccOn},   {Op::Erase, 2000, ""}, {Op::Program, 8, kEccOff},
    {Op::Program, 0, kEccOn}, {Op::Read, 2047, kEccOff},
};

bool policy_on(Value block)
{
    return block < 512 && block != 8;
}

#if KCFG_NAND_INTERNAL_ECC

TEST_F(MicronPart, BindingSwitchesInternalEccOff)
{
    EXPECT_EQ(k9f2g08::kEccOff, onDieEccState);
    EXPECT_FALSE(part().internal_ecc());
    NandInterface second{};
    EXPECT_EQ(std::string("C90 A00 R2 ") + kEccOff,
              log_of([&] { ASSERT_EQ(0u, nand_initialize_by_name(&second, "K9Fx NAND Flash Chip")); }) + " ");
}

TEST_F(MicronPart, AFeatureCommandOnlyWhereAnOperationCrossesThePolicy)
{
    bool on = false;
    for (const EccStep& s : kPolicySteps) {
        SCOPED_TRACE(std::to_string(static_cast<int>(s.op)) + " of block " + std::to_string(s.block));
        EXPECT_EQ(expected(s), run(*this, s));
        if (s.op != Op::Erase) {
            on = policy_on(s.block);
            ASSERT_FALSE(part().operations().empty());
            EXPECT_EQ(on, part().operations().back().ecc); // the array operation ran with the policy's ECC
        }
        EXPECT_EQ(on, part().internal_ecc());
        EXPECT_EQ(on ? k9f2g08::kEccOn : k9f2g08::kEccOff, onDieEccState);
    }
}

TEST_F(MicronPart, EveryBindingSwitchesOffAndTheNextRawOperationOnAgain)
{
    uint8_t buffer[4];
    read(100, 0, 0, 4, buffer);
    ASSERT_EQ(k9f2g08::kEccOn, onDieEccState);
    // The raw device's binding after the file system's.
    NandInterface second{};
    ASSERT_EQ(0u, nand_initialize_by_name(&second, "K9Fx NAND Flash Chip"));
    EXPECT_EQ(k9f2g08::kEccOff, onDieEccState);
    EXPECT_FALSE(part().internal_ecc());
    EXPECT_EQ(expected({Op::Read, 100, kEccOn}), run(*this, {Op::Read, 100, ""}));
    EXPECT_TRUE(part().internal_ecc());
}

// A part still busy past the wait's bound ignores a feature command as it
// ignores the sequence's own: the failed sequence sends none, so that the state
// keeps telling the part's setting and the next operation on that side of the
// policy switches it.
TEST_F(MicronPart, ASequenceThatFindsThePartBusyPastTheBoundLeavesTheEccAsItWas)
{
    part().set_erase_time(sim::ms(20));
    for (const Op op : {Op::Read, Op::Program}) {
        SCOPED_TRACE(op == Op::Read ? "read" : "program");
        ASSERT_EQ(k9f2g08::kEccOff, onDieEccState);
        start_erase_without_waiting(700);
        uint8_t buffer[4] = {};
        EXPECT_EQ(1u, op == Op::Read ? read(100, 1, 0, 4, buffer) : program(101, 1, 0, 4, kData));
        EXPECT_EQ(k9f2g08::kEccOff, onDieEccState);
        ASSERT_TRUE(platform::run_until([] { return !part().busy(); }, sim::ms(20)));
        EXPECT_FALSE(part().internal_ecc());
        EXPECT_EQ(expected({op, 102, kEccOn}), run(*this, {op, 102, ""}));
        EXPECT_TRUE(part().internal_ecc());
        EXPECT_EQ(k9f2g08::kEccOn, onDieEccState);
        EXPECT_EQ(expected({op, 8, kEccOff}), run(*this, {op, 8, ""}));
    }
}

TEST_F(SamsungPart, APartWithoutInternalEccNeverGetsAFeatureCommand)
{
    EXPECT_EQ(k9f2g08::kEccAbsent, onDieEccState);
    for (const EccStep& s : kPolicySteps) {
        EXPECT_EQ(expected({s.op, s.block, ""}), run(*this, s));
    }
    NandInterface second{};
    EXPECT_EQ("C90 A00 R2", log_of([&] { ASSERT_EQ(0u, nand_initialize_by_name(&second, "K9Fx NAND Flash Chip")); }));
    EXPECT_EQ(k9f2g08::kEccAbsent, onDieEccState);
}

#else

// Built without the policy: no feature command for either maker, at a
// binding or at any page.
TEST_F(MicronPart, NoFeatureCommandWithoutThePolicy)
{
    NandInterface second{};
    EXPECT_EQ("C90 A00 R2", log_of([&] { ASSERT_EQ(0u, nand_initialize_by_name(&second, "K9Fx NAND Flash Chip")); }));
    for (const EccStep& s : kPolicySteps) {
        EXPECT_EQ(expected({s.op, s.block, ""}), run(*this, s));
    }
    EXPECT_FALSE(part().internal_ecc());
}

TEST_F(SamsungPart, NoFeatureCommandWithoutThePolicy)
{
    for (const EccStep& s : kPolicySteps) {
        EXPECT_EQ(expected({s.op, s.block, ""}), run(*this, s));
    }
}

#endif

} // namespace
