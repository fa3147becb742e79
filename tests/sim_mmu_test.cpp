// The MMU table walk on a small hand-built table: sections, coarse-table large
// and small pages, fine-table tiny pages, faults of every kind, domains and
// access permissions, and reads through the translation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at91sam9263.h"
#include "hw.h"
#include "sim/board.h"
#include "sim/halt.h"

namespace {

// Builds page tables in static arrays, points the simulated CPU at them and checks what the MMU
// model answers for chosen virtual addresses. The fixture powers the board on and rebuilds the
// tables before each test, so a test may change the DACR or the control register. Three tests
// inspect the result of translate(); the fourth reads through mmu.read32() and expects the words
// it stored on the bus by physical address.
alignas(16384) uint32_t g_l1[4096];
// The alignment keeps the low ten address bits zero, so the type bits can be ORed into the
// descriptor that points here. The 256 entries of 4 KB cover one 1 MB section.
alignas(1024) uint32_t g_coarse[256];
alignas(4096) uint32_t g_fine[1024];

constexpr uint32_t kSectionDevice = 0x412; // AP 01, domain 0, C 0 B 0
constexpr uint32_t kSectionCached = 0x41E; // AP 01, domain 0, C 1 B 1
constexpr uint32_t kCoarse = 0x011;
constexpr uint32_t kFine = 0x013;
constexpr uint32_t kPageDevice = 0x552;
constexpr uint32_t kPageCached = 0x55E;
constexpr uint32_t kLargeRw = 0xFF1; // large page, AP 11 in all subpages
constexpr uint32_t kTinyRw = 0x03B;  // tiny page, AP 11, C 1 B 0
constexpr uint32_t kControlM = 1u << 0;
constexpr uint32_t kControlS = 1u << 8;

uint32_t section(uint32_t va)
{
    return va >> 20;
}
// The domain number starts at bit 5 of a first-level descriptor; domain 3 adds 0x60.
uint32_t domain_bits(uint32_t d)
{
    return d << 5;
}

class MmuTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sim::board().power_on();
        std::memset(g_l1, 0, sizeof g_l1);
        std::memset(g_coarse, 0, sizeof g_coarse);
        std::memset(g_fine, 0, sizeof g_fine);
        // This section and the next lead to the same physical megabyte, once cached and once
        // uncached, so one word can be read through both.
        g_l1[section(0x20000000)] = 0x20000000 | kSectionCached;
        g_l1[section(0xA0000000)] = 0x20000000 | kSectionDevice;
        g_l1[section(0x30000000)] = 0x30000000 | kSectionDevice | domain_bits(3);
        g_l1[section(0x31000000)] = 0x31000000 | 0x002; // AP 00
        g_l1[section(0x40000000)] = bus_address(g_fine) | kFine;
        g_l1[section(0xFFF00000)] = bus_address(g_coarse) | kCoarse;
        // The descriptor is repeated because address bits 12 to 19 index the table: 0xFFF1ABCD
        // picks entry 26 and must find the same base there as at entry 16.
        for (uint32_t i = 16; i < 32; ++i) {
            g_coarse[i] = 0x30010000 | kLargeRw; // one 64 KB page, 16 entries
        }
        g_coarse[1] = 0x00300000 | 0x3; // a tiny page in a coarse table
        // These small pages map onto themselves from 0xFFF78000 up. Entry 119 stays zero and gives
        // the page fault just below them.
        for (uint32_t i = 120; i < 255; ++i) {
            g_coarse[i] = (0xFFF00000 + i * 0x1000) | kPageDevice;
        }
        // Replaces the mapping the loop gave entry 240, so it has to come after the loop.
        g_coarse[240] = 0x20000000 | kPageCached;
        g_coarse[255] = 0xFFFFF000 | kPageDevice;
        g_fine[0x123 >> 10] = 0x00300000 | kTinyRw;
        // The table base is set before the M bit, because translation walks the table as soon as M
        // is on.
        sim::board().cpu.set_ttb(bus_address(g_l1));
        sim::board().cpu.set_control(sim::board().cpu.control() | kControlM);
    }
};

TEST_F(MmuTest, WalksSectionsAndPages)
{
    struct Case {
        uint32_t va;
        uint32_t physical;
        bool cacheable, bufferable;
        int domain;
    };
    const Case cases[] = {
        {0x20001234, 0x20001234, true, true, 0},   // cached section
        {0xA00FFFFC, 0x200FFFFC, false, false, 0}, // uncached alias section
        {0x30000010, 0x30000010, false, false, 3}, // section in domain 3
        {0xFFFF0000, 0x20000000, true, true, 0},   // high vectors: small page 240
        {0xFFFF0FFC, 0x20000FFC, true, true, 0},   {0xFFF78000, 0xFFF78000, false, false, 0}, // first peripheral page
        {0xFFFFF000, 0xFFFFF000, false, false, 0},                                            // AIC, page 255
        {0xFFF1ABCD, 0x3001ABCD, false, false, 0}, // large page through entries 16-31
        {0x40000123, 0x00300123, true, false, 0},  // tiny page in a fine table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.va));
        const sim::Translation t = sim::board().mmu.translate(c.va);
        ASSERT_FALSE(t.fault) << t.fault_kind;
        EXPECT_EQ(t.physical, c.physical);
        EXPECT_EQ(t.cacheable, c.cacheable);
        EXPECT_EQ(t.bufferable, c.bufferable);
        EXPECT_EQ(t.domain, c.domain);
        EXPECT_EQ(t.fault_kind, nullptr);
    }
}

TEST_F(MmuTest, FaultsOfEveryKind)
{
    struct Case {
        const char* name;
        uint32_t va;
        bool write;
        uint32_t dacr;
        uint32_t control_extra;
        const char* kind; // null: no fault
    };
    const uint32_t client = sim::Mmu::kAllClient;
    // A DACR field is two bits wide, with domain 0 lowest: 00 no access, 01 client, 10 reserved,
    // 11 manager. 0x55555515 holds 00 in bits 6 and 7, which is domain 3, and 0x55555595 holds 10
    // there. 0x55555557 makes domain 0 a manager, so its AP bits are not checked.
    const Case cases[] = {
        {"unmapped section", 0x44100000, false, client, 0, "translation fault (section)"},
        {"coarse entry 119", 0xFFF77FFC, false, client, 0, "translation fault (page)"},
        {"tiny page in a coarse table", 0xFFF01000, false, client, 0, "translation fault (page)"},
        {"fine entry without a page", 0x40000400, false, client, 0, "translation fault (page)"},
        {"domain 3 no access", 0x30000000, false, 0x55555515, 0, "domain fault (section)"},
        {"domain 3 reserved", 0x30000000, false, 0x55555595, 0, "domain fault (section)"},
        {"domain 0 no access on a page", 0xFFFF0000, false, 0x55555554, 0, "domain fault (page)"},
        {"AP 00 without S or R", 0x31000000, false, client, 0, "permission fault (section)"},
        {"AP 00 with S: read allowed", 0x31000000, false, client, kControlS, nullptr},
        {"AP 00 with S: write refused", 0x31000000, true, client, kControlS, "permission fault (section)"},
        {"AP 00 under a manager domain", 0x31000000, true, 0x55555557, 0, nullptr},
    };
    const uint32_t control = sim::board().cpu.control();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::board().mmu.dacr = c.dacr;
        // Starts from the saved value, so the S bit of one row does not carry over into the next.
        sim::board().cpu.set_control(control | c.control_extra);
        const sim::Translation t = sim::board().mmu.translate(c.va, c.write);
        EXPECT_EQ(t.fault, c.kind != nullptr);
        if (c.kind != nullptr) {
            ASSERT_NE(t.fault_kind, nullptr);
            EXPECT_STREQ(t.fault_kind, c.kind);
        }
    }
}

TEST_F(MmuTest, ReadsThroughTheTranslationAndTheBus)
{
    sim::Board& b = sim::board();
    b.bus.write32(0x20000000, 0xE59FF018);             // the first word of the image
    b.bus.write32(at91::kAicBase + 0x134, 0x12345678); // AIC_SPU
    EXPECT_EQ(b.mmu.read32(0xFFFF0000), 0xE59FF018u);
    EXPECT_EQ(b.mmu.read32(0xA0000000), 0xE59FF018u);
    EXPECT_EQ(b.mmu.read32(0xFFFFF134), 0x12345678u);
    // Coarse entry 119 is zero, so this read halts and logs an error. The count of 1 below also
    // shows that the three reads before it logged none.
    EXPECT_THROW(b.mmu.read32(0xFFF77FFC), sim::Halt);
    ASSERT_EQ(b.bus_errors.size(), 1u);
    EXPECT_NE(b.bus_errors[0].find("data abort"), std::string::npos);
    EXPECT_NE(b.bus_errors[0].find("0xFFF77FFC"), std::string::npos);
}

TEST_F(MmuTest, FlatWithTheMmuOff)
{
    // 0x44100000 has no first-level entry and faults with the MMU on, so a flat result shows that
    // the table is not consulted.
    sim::board().cpu.set_control(sim::board().cpu.control() & ~kControlM);
    const sim::Translation t = sim::board().mmu.translate(0x44100000);
    EXPECT_FALSE(t.fault);
    EXPECT_EQ(t.physical, 0x44100000u);
    EXPECT_FALSE(t.cacheable);
}

} // namespace
