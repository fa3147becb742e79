// The board's start-up hooks: the static-memory set-up, the page tables walked
// by the processor's MMU, the switching on of MMU and caches, the SDRAM size,
// address translation, the declined physical-memory operations and the board
// initialisation up to the timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "at91sam9263-8495-mainController.h"
#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_matrix.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_rstc.h"
#include "at91sam9263_rtt.h"
#include "at91sam9263_wdt.h"
#include "at91sam926x.h"
#include "at91sam926x_mem.h"
#include "hw.h"
#include "kernel/cpu.h"
#include "kernel/interrupt.h"
#include "kernel/mmu.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/registry.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "support/case_name.h"
#include "support/fake_interrupt_controller.h"
#include "tk_at91sam926x_interrupt.h"

using namespace at91;

namespace {

// SDRAM starts at 0x20000000, so 32 MB (0x02000000) ends at 0x21FFFFFF and 64 MB (0x04000000) ends
// at 0x23FFFFFF. The limits in the tables below follow from these two sums.
constexpr uint32_t k32Mb = 32u << 20;
constexpr uint32_t k64Mb = 64u << 20;

// Puts the SDRAM size on the simulated board before powering it on, so a test picks its board
// variant with one call and gets the 64 MB one by default.
void power_on(uint32_t sdram_size = k64Mb)
{
    sim::board().sdram_size = sdram_size;
    platform::power_on();
}

// Returns the bus accesses made while run executes, in order. Takes a plain function pointer,
// which fits hooks such as BSP_StartUp and BSP_Initialize. An exception from run would skip
// stop_trace, so calls that are expected to halt do not go through here.
std::vector<sim::Access> trace(void (*run)())
{
    sim::board().bus.start_trace();
    run();
    return sim::board().bus.stop_trace();
}

// ---------------------------------------------------------------------------
// Static memory

TEST(StaticMemory, StartUpWritesTheTimingsInOrderAndKeepsTheOtherChipSelects)
{
    power_on();
    // Read before the trace starts, so this access is not among the recorded ones. The last two
    // expected entries are built from it.
    const uint32_t csa_before = sim::board().bus.read32(kMatrixBase + EBI0_CSA);
    const std::vector<sim::Access> t = trace(BSP_StartUp);

    struct Expected {
        uint32_t address;
        uint32_t value;
        bool write;
    };
    // Eight plain writes come first, then a read-modify-write of the chip-select register: it must
    // read csa_before and write it back with only EBI0_CS3A added, which leaves the other chip
    // selects as they were.
    const Expected expected[] = {
        {0xFFFFEA00, 0x00030000, true},  {0xFFFFEA04, 0x08050505, true},
        {0xFFFFEA08, 0x00090007, true},  {0xFFFFEA0C, 0x00021000, true},
        {0xFFFFE430, 0x00000000, true},  {0xFFFFE434, 0x04030403, true},
        {0xFFFFE438, 0x00050005, true},  {0xFFFFE43C, 0x00000003, true},
        {0xFFFFED20, csa_before, false}, {0xFFFFED20, csa_before | EBI0_CS3A, true},
    };
    // Must be an assertion that ends the test: the loop runs to t.size() and would index past the
    // end of expected if the trace were longer.
    ASSERT_EQ(sizeof expected / sizeof expected[0], t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].address, t[i].address);
        EXPECT_EQ(expected[i].value, t[i].value);
        EXPECT_EQ(expected[i].write, t[i].write);
    }
    EXPECT_EQ(csa_before | EBI0_CS3A, sim::board().bus.read32(kMatrixBase + EBI0_CSA));
}

// ---------------------------------------------------------------------------
// SDRAM size

TEST(MemoryBankSize, UpperDataLinesOnPeripheralAMeanA32BitBusOf64Mb)
{
    struct Case {
        uint32_t absr; // PIOD PIO_ABSR
        Value size_kb;
    };
    // Sizes are in KB: 0x10000 is 65536 KB or 64 MB, 0x8000 is 32768 KB or 32 MB. A single bit of
    // the upper half is enough for the smaller size, shown with its lowest (0x00010000) and its
    // highest (0x80000000).
    const Case cases[] = {
        {0x00000000, 0x10000}, {0x0000FFFF, 0x10000}, // the lower half is ignored
        {0x00010000, 0x8000},  {0x80000000, 0x8000},  {0xFFFF0000, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.absr);
        // Powered on anew for each case, because a write to PIO_BSR only adds peripheral B bits to
        // PIO_ABSR; without this the bits of earlier cases would pile up.
        power_on();
        sim::board().bus.write32(kPiodBase + PIO_BSR, c.absr);
        Value size = 0;
        EXPECT_EQ(0u, BSP_GetMemoryBankSize(0, 0, &size));
        EXPECT_EQ(c.size_kb, size);
    }
}

TEST(MemoryBankSize, OnlyBankZeroExists)
{
    power_on();
    const Value banks[][2] = {{1, 0}, {0, 1}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& bank : banks) {
        // A marker value: a refused call must leave the caller's variable untouched as well as
        // return 1.
        Value size = 0x1234;
        EXPECT_EQ(1u, BSP_GetMemoryBankSize(bank[0], bank[1], &size));
        EXPECT_EQ(0x1234u, size);
    }
}

// ---------------------------------------------------------------------------
// Page tables, walked by the processor's MMU

class MemoryMap : public ::testing::Test {
protected:
    // The kernel's early start-up: table base loaded, slot table cleared, then the board.
    void build(uint32_t sdram_size)
    {
        power_on(sdram_size);
        // The fill makes leftovers visible. An entry the board code fails to write stays
        // 0xA5A5A5A5, which is not zero and so breaks the count of mapped entries and the walks
        // that expect a fault.
        std::memset(PageTable, 0xA5, sizeof PageTable); // whatever was there before
        std::memset(PtVectorRemap, 0xA5, sizeof PtVectorRemap);
        // Cleared on each build so that slots marked for a 64 MB board, such as 17 and 81, cannot
        // carry over when the same test builds a 32 MB one.
        std::memset(Domains, 0, sizeof Domains);
        // The table base is a bus address, not a host pointer, since the simulated MMU fetches
        // descriptors by it.
        sim::board().cpu.set_ttb(bus_address(PageTable));
        control_before = sim::board().cpu.control();
        EXPECT_EQ(0u, BSP_MMUAndCacheInitialization());
    }

    // Control register as it was just before the board code ran; meaningful only after build().
    // The expected control writes are this value with bits added.
    uint32_t control_before = 0;
};

// One virtual address and what its translation must give. With fault set, pa and cached are not
// compared.
struct Walk {
    uint32_t va;
    bool fault;
    uint32_t pa;
    bool cached; // C and B
};

// Needs tables made by build(). One flag stands for both the C and the B bit, so a mapping with
// just one of them fails here.
void expect_walks(const std::vector<Walk>& walks)
{
    for (const Walk& w : walks) {
        SCOPED_TRACE(testing::Message() << std::hex << "virtual 0x" << w.va);
        const sim::Translation t = sim::board().mmu.translate(w.va);
        EXPECT_EQ(w.fault, t.fault) << (t.fault_kind != nullptr ? t.fault_kind : "");
        // Details are compared only when a mapping was expected and found; a wrong fault is then
        // reported once and not again through meaningless addresses.
        if (!w.fault && !t.fault) {
            EXPECT_EQ(w.pa, t.physical);
            EXPECT_EQ(w.cached, t.cacheable);
            EXPECT_EQ(w.cached, t.bufferable);
            EXPECT_EQ(0, t.domain);
            EXPECT_FALSE(sim::board().mmu.translate(w.va, true).fault); // privileged read/write
        }
    }
}

// Mappings that do not depend on the SDRAM size.
const std::vector<Walk> kFixedWalks = {
    {0x00000000, true, 0, false},           {0x009FFFFC, true, 0, false},
    {0x00A00000, false, 0x00A00000, false}, {0x00AFFFFC, false, 0x00AFFFFC, false},
    {0x00B00000, true, 0, false},           {0x00300000, true, 0, false}, // internal SRAM is not mapped
    {0x1FFFFFFC, true, 0, false},           {0x3FFFFFFC, true, 0, false},
    {0x40000000, false, 0x40000000, false}, {0x40200000, false, 0x40200000, false},
    {0x44000000, false, 0x44000000, false}, {0x440FFFFC, false, 0x440FFFFC, false},
    {0x44100000, true, 0, false},           {0x6FFFFFFC, true, 0, false},
    {0x70000000, false, 0x70000000, false}, {0x70400000, false, 0x70400000, false},
    {0x704FFFFC, false, 0x704FFFFC, false}, {0x70500000, true, 0, false},
    {0x80000000, true, 0, false},           {0x9FFFFFFC, true, 0, false},
    {0xFFEFFFFC, true, 0, false},           {0xFFF00000, true, 0, false},
    {0xFFF77FFC, true, 0, false},           {0xFFF78000, false, 0xFFF78000, false},
    {0xFFF7C020, false, 0xFFF7C020, false}, {0xFFFEFFFC, false, 0xFFFEFFFC, false},
    {0xFFFF0000, false, 0x20000000, true},  {0xFFFF0FFC, false, 0x20000FFC, true},
    {0xFFFF1000, false, 0xFFFF1000, false}, {0xFFFFF000, false, 0xFFFFF000, false},
    {0xFFFFFFFC, false, 0xFFFFFFFC, false},
};

// SDRAM cached and its uncached alias, each as large as the SDRAM and no larger.
struct SdramCase {
    const char* what;
    uint32_t size;
    // Only the walks whose result depends on the size; the others are in kFixedWalks and run for
    // each case too.
    std::vector<Walk> walks;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SdramCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SdramCase& c, std::ostream* os)
{
    *os << c.what;
}

class MemoryMapSdram : public MemoryMap, public ::testing::WithParamInterface<SdramCase> {};

TEST_P(MemoryMapSdram, SdramAndItsUncachedAliasAreMappedToTheirSize)
{
    build(GetParam().size);
    expect_walks(kFixedWalks);
    expect_walks(GetParam().walks);
}

// Each range is probed at its first word, its last word and the first word beyond. For 64 MB,
// 0x20000000 + 0x04000000 = 0x24000000 must fault, and so must its alias 0x80000000 higher,
// 0xA4000000.
const SdramCase kSdramCases[] = {
    {"64 MB",
     k64Mb,
     {
         {0x20000000, false, 0x20000000, true},
         {0x21234568, false, 0x21234568, true},
         {0x23FFFFFC, false, 0x23FFFFFC, true},
         {0x24000000, true, 0, false},
         {0xA0000000, false, 0x20000000, false},
         {0xA3FFFFFC, false, 0x23FFFFFC, false},
         {0xA4000000, true, 0, false},
     }},
    {"32 MB",
     k32Mb,
     {
         {0x20000000, false, 0x20000000, true},
         {0x21FFFFFC, false, 0x21FFFFFC, true},
         {0x22000000, true, 0, false},
         {0xA0000000, false, 0x20000000, false},
         {0xA1FFFFFC, false, 0x21FFFFFC, false},
         {0xA2000000, true, 0, false},
     }},
};

INSTANTIATE_TEST_SUITE_P(Boards, MemoryMapSdram, ::testing::ValuesIn(kSdramCases), test::CaseName());

TEST_F(MemoryMap, HighVectorsReadTheVectorTableAtTheStartOfTheImage)
{
    build(k64Mb);
    // Written by physical address straight on the bus; the reads below go through the MMU, so
    // equal values prove the mapping of 0xFFFF0000 to the start of SDRAM.
    sim::board().bus.write32(0x20000000, 0xE59FF018); // ldr pc, [pc, #24]
    sim::board().bus.write32(0x20000004, 0xE59FF018);
    EXPECT_EQ(0xE59FF018u, sim::board().mmu.read32(0xFFFF0000));
    EXPECT_EQ(0xE59FF018u, sim::board().mmu.read32(0xFFFF0004));
    // The alias sees the same memory.
    EXPECT_EQ(0xE59FF018u, sim::board().mmu.read32(0xA0000000));
    // Peripheral registers keep their addresses.
    EXPECT_EQ(sim::board().bus.read32(kMatrixBase + EBI0_CSA), sim::board().mmu.read32(kMatrixBase + EBI0_CSA));
    // The last word below 0xFFF78000, where the mapped peripheral pages begin. An access that
    // faults ends in a Halt exception.
    EXPECT_THROW(sim::board().mmu.read32(0xFFF77FFC), sim::Halt);
}

TEST_F(MemoryMap, EverySlotWithAMappingIsReservedForTheKernel)
{
    // A slot covers 32 MB, so its number is the virtual address shifted right by 25: 0x20000000
    // gives 16, 0xA0000000 gives 80. The second half of a 64 MB SDRAM adds 17 and its alias 81,
    // which the 32 MB list lacks.
    struct Case {
        uint32_t sdram_size;
        std::vector<unsigned> slots;
    };
    const Case cases[] = {
        {k64Mb, {0, 16, 17, 32, 33, 34, 56, 80, 81, 127}},
        {k32Mb, {0, 16, 32, 33, 34, 56, 80, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sdram_size);
        build(c.sdram_size);
        std::vector<unsigned> reserved;
        for (unsigned slot = 0; slot < kDomainSlots; ++slot) {
            if (Domains[slot] == kDomainReserved) {
                reserved.push_back(slot);
            } else {
                EXPECT_EQ(0u, Domains[slot]) << "slot " << slot;
            }
        }
        EXPECT_EQ(c.slots, reserved);
    }
}

TEST_F(MemoryMap, TablesAreFlushedThenMmuVectorsCachesAndChecksGoOnInThreeWrites)
{
    build(k64Mb);
    // The ARM926 table walk reads memory and not the data cache, so both tables have to be flushed
    // before the MMU goes on. The lengths cover them whole: 4096 and 256 entries of 4 bytes.
    const std::vector<platform::CacheFlush>& flushes = platform::cache_flushes();
    ASSERT_EQ(2u, flushes.size());
    EXPECT_EQ(bus_address(PageTable), flushes[0].address);
    EXPECT_EQ(16384u, flushes[0].length);
    EXPECT_EQ(bus_address(PtVectorRemap), flushes[1].address);
    EXPECT_EQ(1024u, flushes[1].length);

    const uint32_t c0 = control_before;
    // Each write keeps the bits of the one before. 0x2001 is the MMU (bit 0) and high vectors (bit
    // 13); 0x3005 adds the data cache (bit 2) and instruction cache (bit 12); 0x4000300F adds bits
    // 1, 3 and 30, bit 1 being the alignment check.
    const std::vector<uint32_t> writes = {c0 | 0x2001, c0 | 0x3005, c0 | 0x4000300F};
    EXPECT_EQ(writes, sim::board().cpu.control_writes());
}

TEST_F(MemoryMap, DescriptorWordsAreTheBoardsOwn)
{
    build(k64Mb);
    // The index is the virtual address shifted right by 20, and the top 12 bits of the entry are
    // the physical megabyte. 0x41E differs from 0x412 by 0x00C, the C and B bits: entry 0xA00
    // therefore reaches the same SDRAM as entry 0x200, but uncached.
    EXPECT_EQ(0x00A00412u, PageTable[0x00A]);
    EXPECT_EQ(0x2000041Eu, PageTable[0x200]);
    EXPECT_EQ(0x23F0041Eu, PageTable[0x23F]);
    EXPECT_EQ(0x44000412u, PageTable[0x440]);
    EXPECT_EQ(0x70400412u, PageTable[0x704]);
    EXPECT_EQ(0x20000412u, PageTable[0xA00]);
    // The last megabyte is not a section: its entry points to the second-level table, which splits
    // it into 4 KB pages.
    EXPECT_EQ(bus_address(PtVectorRemap) | 0x011, PageTable[0xFFF]);
    // Here the index is bits 12 to 19 of the address: 120 is 0x78, the page at 0xFFF78000, and 240
    // is 0xF0, the vector page at 0xFFFF0000. Entry 119 lies just below the first mapped page.
    EXPECT_EQ(0u, PtVectorRemap[119]);
    EXPECT_EQ(0xFFF78552u, PtVectorRemap[120]);
    EXPECT_EQ(0x2000055Eu, PtVectorRemap[240]);
    EXPECT_EQ(0xFFFFF552u, PtVectorRemap[255]);
    unsigned mapped = 0;
    for (uint32_t entry : PageTable) {
        mapped += entry != 0 ? 1 : 0;
    }
    // One entry for 0x00A, 64 for SDRAM, 65 for 0x400 to 0x440, 5 for 0x700 to 0x704, 64 for the
    // alias and one for the second-level table: 200 in all. An extra mapping anywhere changes the
    // sum.
    EXPECT_EQ(1u + 64 + 65 + 5 + 64 + 1, mapped);
}

// ---------------------------------------------------------------------------
// Address translation

struct TranslationCase {
    Address virtual_address;
    Address physical;
};

// The end of SDRAM is learned once per power-on: one board size per test.
void expect_translations(uint32_t sdram_size, const std::vector<TranslationCase>& cases)
{
    power_on(sdram_size);
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.virtual_address);
        EXPECT_EQ(c.physical, BSP_VirtualToPhysical(c.virtual_address));
        // Handed the virtual address on purpose: this direction returns its argument unchanged,
        // for alias addresses too.
        EXPECT_EQ(c.virtual_address, BSP_PhysicalToVirtual(c.virtual_address));
    }
}

TEST(Translation, OnlyTheUncachedAliasTranslatesOnThe64MbBoard)
{
    // The translated range begins at 0x80000000 and ends with the alias. Within it 0x80000000 is
    // subtracted, so 0x90000000 gives 0x10000000 although no mapping exists there; outside it
    // addresses come back unchanged.
    expect_translations(k64Mb, {
                                   {0xA0000000, 0x20000000},
                                   {0xA3FFFFFF, 0x23FFFFFF},
                                   {0xA4000000, 0xA4000000},
                                   {0x20001234, 0x20001234},
                                   {0x90000000, 0x10000000},
                                   {0x80000000, 0x00000000},
                                   {0x7FFFFFFF, 0x7FFFFFFF},
                                   {0xFFFF0000, 0xFFFF0000},
                               });
}

TEST(Translation, OnlyTheUncachedAliasTranslatesOnThe32MbBoard)
{
    expect_translations(k32Mb, {
                                   {0xA1FFFFFF, 0x21FFFFFF},
                                   {0xA2000000, 0xA2000000},
                                   {0x9FFFFFFF, 0x1FFFFFFF},
                               });
}

TEST(Translation, TheEndOfSdramIsLearnedOnceAtTheFirstCall)
{
    power_on(k32Mb);
    // Traces PIO_ABSR alone, so the number of accesses at the end is the number of times the size
    // was looked up. The write to PIO_ASR below falls outside this range.
    sim::board().bus.start_trace(kPiodBase + PIO_ABSR, kPiodBase + PIO_ABSR);
    EXPECT_EQ(0x21000000u, BSP_VirtualToPhysical(0xA1000000));
    // A later change of the strapping does not move it.
    sim::board().bus.write32(kPiodBase + PIO_ASR, 0xFFFF0000);
    // With the size looked up again the board would now count as 64 MB, and the result would be
    // 0x23000000.
    EXPECT_EQ(0xA3000000u, BSP_VirtualToPhysical(0xA3000000));
    EXPECT_EQ(1u, sim::board().bus.stop_trace().size());
}

// ---------------------------------------------------------------------------
// Declined operations and board data

TEST(BoardHooks, PhysicalSafeOperationsAreDeclinedWithoutSideEffects)
{
    power_on();
    sim::board().bus.start_trace();
    EXPECT_EQ(MemoryOperationNotPerformed, BSP_PhysicalSafeRead(0x20000000, 0x20000000, 4, 0));
    EXPECT_EQ(MemoryOperationNotPerformed, BSP_PhysicalSafeWrite(0x20000000, 0x20000000, 4, 0));
    EXPECT_EQ(MemoryOperationNotPerformed, BSP_PhysicalFill(0x20000000, 0, 4, 0));
    EXPECT_TRUE(sim::board().bus.stop_trace().empty());
}

TEST(BoardHooks, DefaultFlashRangeIsTheWholePartForInstanceZero)
{
    Value count = 0;
    const FlashDeviceRange* range = BSP_GetFlashDeviceRanges(&count);
    ASSERT_EQ(1u, count);
    ASSERT_NE(nullptr, range);
    EXPECT_EQ(0u, range->firstWord);
    EXPECT_EQ(0u, range->firstBlock);
    EXPECT_EQ(0xFFFFFFFFu, range->lastBlock);
    EXPECT_EQ(2u, range->rangeType);
    EXPECT_EQ(0u, range->instance);
    EXPECT_STREQ("K9Fx NAND Flash Chip", range->boardInterface);
}

// ---------------------------------------------------------------------------
// Board initialisation

TEST(BoardInitialisation, BootLeavesPrioritiesVectorsAndTheAicAsTheKernelNeedsThem)
{
    platform::boot();
    for (Value v = 5; v < platform::kNumVectors; ++v) {
        // Vector 6 must have 257, vectors 7 to 9 must have 511 and the rest 256. Vectors below 5
        // are not checked.
        const Value expected = v == 6 ? 257 : (v >= 7 && v <= 9) ? 511 : 256;
        EXPECT_EQ(expected, platform::vector_priority(v)) << "vector " << v;
    }
    // The system controller, the three cascades and TC0 are on, the devices
    // that the board-user-init table starts: the DMX ports 2 and 3 and the CAN
    // controller, and the USB device port; nothing else.
    const uint32_t imr = sim::board().bus.read32(kAicBase + AIC_IMR);
    // The whole mask is compared, so one source enabled too many fails just as one missing does.
    EXPECT_EQ((1u << kIdSysc) | (1u << kIdPioa) | (1u << kIdPiob) | (1u << kIdPiocde) | (1u << kIdTc012) |
                  (1u << kIdUs1) | (1u << kIdUs2) | (1u << kIdCan) | (1u << kIdUdp),
              imr);
    EXPECT_EQ(0u, sim::board().aic.stack_depth());
    for (unsigned n = 0; n < AIC_SOURCES; ++n) {
        // A read of AIC_IVR returns the vector register of the active source; with its own number
        // stored there, that read directly names the source.
        EXPECT_EQ(n, sim::board().bus.read32(kAicBase + AIC_SVR(n)));
        EXPECT_EQ(0u, sim::board().bus.read32(kAicBase + AIC_SMR(n)));
    }
    EXPECT_NE(0u, sim::board().bus.read32(kWdtBase + WDT_MR) & WDT_WDDIS);
    ASSERT_TRUE(platform::drain_console(sim::seconds(1))); // the console sends it
    EXPECT_NE(std::string::npos, sim::board().console.find("BSP: AT91SAM9263-8495 @ 200 MHz\n"));
}

TEST(BoardInitialisation, TimestampAndTickRunAfterBoot)
{
    platform::boot();
    uint64_t t0 = 0, t1 = 0;
    BSP_GetTimestamp(&t0);
    platform::run_for(sim::ms(100));
    BSP_GetTimestamp(&t1);
    // MCK/16 counts: 100 ms at 100,024,588 Hz / 16.
    EXPECT_NEAR(625153.0, static_cast<double>(t1 - t0), 10.0);
    EXPECT_GE(platform::vector_dispatches(AicVector(kIdTc012)), 6u);
}

// Right after the PIO clocks, every AIC source's mode and vector register is
// written 0, source by source. The interrupt controller's set-up rewrites
// both later, so only the bus shows these writes.
TEST(BoardInitialisation, EveryAicSourceIsClearedRightAfterThePioClocks)
{
    power_on();
    const std::vector<sim::Access> t = trace(BSP_Initialize);
    // Takes the first write to PMC_PCER. A later one, for the timer's clock, must not be the
    // starting point.
    const auto clocks = std::find_if(t.begin(), t.end(),
                                     [](const sim::Access& a) { return a.write && a.address == kPmcBase + PMC_PCER; });
    ASSERT_NE(t.end(), clocks);
    EXPECT_EQ(0x1Cu, clocks->value);
    const size_t first = static_cast<size_t>(clocks - t.begin()) + 1;
    // Each source takes two accesses, mode at first + 2n and vector at first + 2n + 1. The strict
    // comparison guarantees one more entry, which is read after the loop.
    ASSERT_GT(t.size(), first + 2 * AIC_SOURCES);
    for (unsigned n = 0; n < AIC_SOURCES; ++n) {
        SCOPED_TRACE(n);
        const sim::Access& mode = t[first + 2 * n];
        const sim::Access& vector = t[first + 2 * n + 1];
        EXPECT_TRUE(mode.write);
        EXPECT_EQ(kAicBase + AIC_SMR(n), mode.address);
        EXPECT_EQ(0u, mode.value);
        EXPECT_TRUE(vector.write);
        EXPECT_EQ(kAicBase + AIC_SVR(n), vector.address);
        EXPECT_EQ(0u, vector.value);
    }
    // The next step begins: RTT0's mode is read.
    const sim::Access& next = t[first + 2 * AIC_SOURCES];
    EXPECT_FALSE(next.write);
    EXPECT_EQ(kRtt0Base + RTT_MR, next.address);
}

TEST(BoardInitialisation, UnservedInterruptSourcesGoOffAndOldChangesAreDropped)
{
    power_on();
    sim::Bus& bus = sim::board().bus;
    // Both interrupt enables are set on top of a prescaler of 0x8000. RTT1 also gets 0x20, so
    // writing one timer's value to the other would show: the results must be 0x8000 and 0x8020.
    const uint32_t rtt_mr = RTT_ALMIEN | RTT_RTTINCIEN | 0x8000;
    bus.write32(kRtt0Base + RTT_MR, rtt_mr);
    bus.write32(kRtt1Base + RTT_MR, rtt_mr | 0x20);
    // The reset controller ignores a write to its mode register without the key. Only URSTIEN has
    // to go; URSTEN and the reset length must survive.
    bus.write32(kRstcBase + RSTC_MR, RSTC_KEY | RSTC_URSTIEN | RSTC_URSTEN | (4u << RSTC_ERSTL_SHIFT));

    bus.start_trace();
    BSP_Initialize();
    const std::vector<sim::Access> t = bus.stop_trace();

    const uint32_t watched[] = {kPmcBase + PMC_PCER, kRtt0Base + RTT_MR,  kRtt1Base + RTT_MR,  kWdtBase + WDT_MR,
                                kRstcBase + RSTC_MR, kPmcBase + PMC_IDR,  kPioaBase + PIO_ISR, kPiobBase + PIO_ISR,
                                kPiocBase + PIO_ISR, kPiodBase + PIO_ISR, kPioeBase + PIO_ISR};
    // Keeps the watched registers' accesses in their original order, so the comparison does not
    // depend on what else the initialisation does in between.
    std::vector<sim::Access> seen;
    for (const sim::Access& a : t) {
        if (std::find(std::begin(watched), std::end(watched), a.address) != std::end(watched)) {
            seen.push_back(a);
        }
    }
    struct Expected {
        uint32_t address;
        bool write;
        uint32_t value; // of a write
    };
    // The value of a read is not compared, so 0 merely fills the field. The PIO_ISR reads matter
    // for their effect: reading that register clears the recorded pin changes.
    const Expected expected[] = {
        {kPmcBase + PMC_PCER, true, 0x1C},
        {kRtt0Base + RTT_MR, false, 0},
        {kRtt0Base + RTT_MR, true, 0x8000},
        {kRtt1Base + RTT_MR, false, 0},
        {kRtt1Base + RTT_MR, true, 0x8020},
        {kWdtBase + WDT_MR, true, 0x00008000},
        {kRstcBase + RSTC_MR, false, 0},
        {kRstcBase + RSTC_MR, true, RSTC_KEY | RSTC_URSTEN | (4u << RSTC_ERSTL_SHIFT)},
        {kPmcBase + PMC_IDR, true, 0xF0F},
        {kPioaBase + PIO_ISR, false, 0},
        {kPiobBase + PIO_ISR, false, 0},
        {kPiocBase + PIO_ISR, false, 0},
        {kPiodBase + PIO_ISR, false, 0},
        {kPioeBase + PIO_ISR, false, 0},
        {kPmcBase + PMC_PCER, true, 0x80000}, // the timer's clock, later
    };
    ASSERT_EQ(sizeof expected / sizeof expected[0], seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].address, seen[i].address);
        EXPECT_EQ(expected[i].write, seen[i].write);
        if (expected[i].write) {
            EXPECT_EQ(expected[i].value, seen[i].value);
        }
    }
    // Last of all, eight ends of interrupt.
    ASSERT_GE(t.size(), 8u);
    // The AIC nests up to eight priority levels, and each write to AIC_EOICR closes one, whatever
    // the value written.
    for (size_t i = t.size() - 8; i < t.size(); ++i) {
        EXPECT_EQ(kAicBase + AIC_EOICR, t[i].address);
        EXPECT_TRUE(t[i].write);
    }
    // Pins the number at exactly eight. The index is valid because at least the 15 watched
    // accesses are in t by now.
    EXPECT_NE(kAicBase + AIC_EOICR, t[t.size() - 9].address);
}

TEST(BoardInitialisation, AnInterruptControllerRefusedIsPanic709)
{
    power_on();
    // A root controller already registered: the AIC cannot become the root.
    testing_support::FakeController fake;
    testing_support::init_fake_controller(fake, 5);
    ASSERT_EQ(Success, RegisterInterruptController(&fake.record, 0));
    // On the host a panic surfaces as a Halt exception, so the test can go on and look at the line
    // number, the console text and what had been registered by then.
    EXPECT_THROW(BSP_Initialize(), sim::Halt);
    EXPECT_EQ(709u, platform::panic_line());
    EXPECT_NE(std::string::npos, sim::board().console.find("INTERRUPT_Panic(NULL, 709) Called\n"));
    EXPECT_TRUE(platform::registered_iodevices().empty()) << "\"TwiDev0\" comes after";
}

TEST(BoardInitialisation, ATimerThatCannotBeChainedIsPanic722)
{
    power_on();
    // The timer's handler record is chained already: chaining it again is refused.
    ASSERT_EQ(0u, InitializeTimer0());
    EXPECT_THROW(BSP_Initialize(), sim::Halt);
    EXPECT_EQ(722u, platform::panic_line());
    EXPECT_NE(std::string::npos, sim::board().console.find("INTERRUPT_Panic(NULL, 722) Called\n"));
    EXPECT_TRUE(platform::registered_iodevices().empty()) << "\"TwiDev0\" comes after";
}

TEST(BoardInitialisation, InterruptLevelsLeftOpenByTheLoaderAreClosed)
{
    power_on();
    // Three levels open in the AIC before the kernel starts.
    for (unsigned n : {10u, 11u, 12u}) {
        // Rising priorities are needed for nesting: the AIC lets a source interrupt an open level
        // only if its priority is higher. Reading AIC_IVR opens the level, and with no end of
        // interrupt written it stays open after the source is withdrawn.
        sim::board().bus.write32(kAicBase + AIC_SMR(n), n - 9); // priorities 1, 2, 3
        sim::board().bus.write32(kAicBase + AIC_IECR, 1u << n);
        sim::board().set_irq_source(n, true);
        sim::board().bus.read32(kAicBase + AIC_IVR);
        sim::board().set_irq_source(n, false);
    }
    ASSERT_EQ(3u, sim::board().aic.stack_depth());
    BSP_Initialize();
    // Eight ends of interrupt meet three open levels; the surplus ones must leave the depth at
    // zero.
    EXPECT_EQ(0u, sim::board().aic.stack_depth());
}

} // namespace
