// The AIC model: priorities and the level stack, spurious reads, end of
// interrupt, level-sensitive and edge-triggered sources, the processor lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

constexpr uint32_t kSpurious = 0xDEADBEEF;

class AicTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sim::board().power_on();
        for (unsigned n = 0; n < AIC_SOURCES; ++n) {
            write(AIC_SVR(n), 0x1000 + n);
        }
        write(AIC_SPU, kSpurious);
    }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kAicBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kAicBase + offset); }
    static void source(unsigned n, bool level) { sim::board().set_irq_source(n, level); }
    static void enable(unsigned n, uint32_t smr)
    {
        write(AIC_SMR(n), smr);
        write(AIC_IECR, 1u << n);
    }
    static bool nirq() { return sim::board().cpu.irq_line(); }
    static bool nfiq() { return sim::board().cpu.fiq_line(); }
};

// A script of source changes, IVR reads and end-of-interrupt writes against the
// vectors and nIRQ levels the AIC must show.
struct Step {
    enum Kind { Raise, Drop, Ivr, Eoi } kind;
    unsigned source; // Raise, Drop
    uint32_t expect; // Ivr: the vector read
    bool irq_after;  // nIRQ after the step
    unsigned depth;  // stack depth after the step
};

struct Script {
    const char* name;
    std::vector<std::pair<unsigned, uint32_t>> sources; // source, SMR
    std::vector<Step> steps;
};

TEST_F(AicTest, PriorityStackAndEndOfInterrupt)
{
    const Script scripts[] = {
        {"highest priority first, lowest number among equals",
         {{7, 2}, {8, 5}, {9, 5}},
         {{Step::Raise, 7, 0, true, 0},
          {Step::Raise, 9, 0, true, 0},
          {Step::Ivr, 0, 0x1009, false, 1}, // 9 (priority 5) before 7 (priority 2)
          {Step::Raise, 8, 0, false, 1},    // equal priority does not preempt
          {Step::Drop, 9, 0, false, 1},
          {Step::Eoi, 0, 0, true, 0},
          {Step::Ivr, 0, 0x1008, false, 1},
          {Step::Drop, 8, 0, false, 1},
          {Step::Eoi, 0, 0, true, 0}, // 7 still waits
          {Step::Ivr, 0, 0x1007, false, 1}}},
        {"higher priority nests, lower waits for the end of interrupt",
         {{10, 3}, {11, 6}, {12, 1}},
         {{Step::Raise, 10, 0, true, 0},
          {Step::Ivr, 0, 0x100A, false, 1},
          {Step::Raise, 12, 0, false, 1}, // priority 1 below the level 3 being served
          {Step::Raise, 11, 0, true, 1},  // priority 6 above it
          {Step::Ivr, 0, 0x100B, false, 2},
          {Step::Drop, 11, 0, false, 2},
          {Step::Eoi, 0, 0, false, 1}, // back at level 3: 10 and 12 not above it
          {Step::Drop, 10, 0, false, 1},
          {Step::Eoi, 0, 0, true, 0},
          {Step::Ivr, 0, 0x100C, false, 1}}},
        {"spurious read pushes a level that the end of interrupt pops",
         {{13, 4}},
         {{Step::Ivr, 0, kSpurious, false, 1},
          {Step::Eoi, 0, 0, false, 0},
          {Step::Raise, 13, 0, true, 0},
          {Step::Drop, 13, 0, false, 0}, // gone before the read
          {Step::Ivr, 0, kSpurious, false, 1},
          {Step::Eoi, 0, 0, false, 0},
          {Step::Eoi, 0, 0, false, 0}}}, // an extra end of interrupt on an empty stack is harmless
        {"a disabled source is pending but never served",
         {{14, 7}},
         {{Step::Raise, 15, 0, false, 0}, {Step::Raise, 14, 0, true, 0}, {Step::Ivr, 0, 0x100E, false, 1}}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        SetUp();
        for (const auto& [n, smr] : s.sources) {
            enable(n, smr);
        }
        int i = 0;
        for (const Step& step : s.steps) {
            SCOPED_TRACE("step " + std::to_string(i++));
            switch (step.kind) {
            case Step::Raise:
                source(step.source, true);
                break;
            case Step::Drop:
                source(step.source, false);
                break;
            case Step::Ivr:
                EXPECT_EQ(read(AIC_IVR), step.expect);
                break;
            case Step::Eoi:
                write(AIC_EOICR, 0);
                break;
            }
            EXPECT_EQ(nirq(), step.irq_after);
            EXPECT_EQ(sim::board().aic.stack_depth(), step.depth);
        }
    }
}

TEST_F(AicTest, IvrReportsSourceInIsrAndPendingInIpr)
{
    enable(19, 0);
    enable(24, 0);
    source(19, true);
    source(24, true);
    source(25, true); // pending, not enabled
    EXPECT_EQ(read(AIC_IPR), (1u << 19) | (1u << 24) | (1u << 25));
    EXPECT_EQ(read(AIC_IMR), (1u << 19) | (1u << 24));
    EXPECT_EQ(read(AIC_CISR), AIC_NIRQ);
    EXPECT_EQ(read(AIC_IVR), 0x1013u);
    EXPECT_EQ(read(AIC_ISR), 19u);
    EXPECT_EQ(read(AIC_CISR), 0u);
    write(AIC_IDCR, 1u << 24);
    write(AIC_EOICR, 0);
    EXPECT_TRUE(nirq()); // 19 is still asserted: a level-sensitive source stays pending
    EXPECT_EQ(read(AIC_IPR) & (1u << 19), 1u << 19);
}

// Level-sensitive sources follow their line; edge-triggered ones latch the edge
// until the IVR read or ICCR. External sources (FIQ, IRQ0, IRQ1) idle high and
// invert the sense of SRCTYPE 0 and 1.
TEST_F(AicTest, EdgeAndLevelPerSourceType)
{
    struct Case {
        const char* name;
        unsigned source;
        uint32_t srctype;
        bool idle;    // line level before
        bool active;  // level that triggers
        bool latched; // pending after the line returns to idle
    };
    const Case cases[] = {
        {"internal high level", 7, AIC_SRCTYPE_INT_HIGH_LEVEL, false, true, false},
        {"internal high level (SRCTYPE 2)", 7, AIC_SRCTYPE_HIGH_LEVEL, false, true, false},
        {"internal rising edge", 7, AIC_SRCTYPE_INT_POSITIVE_EDGE, false, true, true},
        {"internal rising edge (SRCTYPE 3)", 7, AIC_SRCTYPE_POSITIVE_EDGE, false, true, true},
        {"IRQ0 low level", 30, AIC_SRCTYPE_EXT_LOW_LEVEL, true, false, false},
        {"IRQ0 falling edge", 30, AIC_SRCTYPE_EXT_NEGATIVE_EDGE, true, false, true},
        {"IRQ1 high level", 31, AIC_SRCTYPE_HIGH_LEVEL, false, true, false},
        {"IRQ1 rising edge", 31, AIC_SRCTYPE_POSITIVE_EDGE, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        source(c.source, c.idle);
        enable(c.source, c.srctype | 1);
        write(AIC_ICCR, 1u << c.source);
        EXPECT_FALSE(nirq());
        source(c.source, c.active);
        EXPECT_TRUE(nirq());
        source(c.source, c.idle);
        EXPECT_EQ(nirq(), c.latched);
        EXPECT_EQ((read(AIC_IPR) >> c.source) & 1u, c.latched ? 1u : 0u);
        // A level source that is still active stays pending after the IVR read;
        // an edge is consumed by it.
        source(c.source, c.active);
        EXPECT_EQ(read(AIC_IVR), 0x1000 + c.source);
        write(AIC_EOICR, 0);
        EXPECT_EQ(nirq(), !c.latched);
        source(c.source, c.idle);
        EXPECT_FALSE(nirq());
    }
}

TEST_F(AicTest, SetAndClearCommandsActOnEdgeTriggeredSources)
{
    enable(5, AIC_SRCTYPE_INT_POSITIVE_EDGE | 3);
    enable(6, AIC_SRCTYPE_INT_HIGH_LEVEL | 3);
    write(AIC_ISCR, (1u << 5) | (1u << 6));
    EXPECT_EQ(read(AIC_IPR), 1u << 5); // a level-sensitive source follows its line only
    write(AIC_ICCR, 1u << 5);
    EXPECT_EQ(read(AIC_IPR), 0u);
    EXPECT_FALSE(nirq());
    source(6, true);
    write(AIC_ICCR, 1u << 6);
    EXPECT_TRUE(nirq());
}

TEST_F(AicTest, FiqSourceAndFastForcingDriveNfiq)
{
    // FIQ (source 0) is external: SMR 0 = low level, and the pin idles high.
    enable(0, 0);
    EXPECT_FALSE(nfiq());
    source(0, false);
    EXPECT_TRUE(nfiq());
    EXPECT_FALSE(nirq());
    EXPECT_EQ(read(AIC_FVR), 0x1000u);
    EXPECT_EQ(sim::board().aic.stack_depth(), 0u); // the FVR read opens no level
    source(0, true);
    EXPECT_FALSE(nfiq());
    EXPECT_EQ(read(AIC_FVR), kSpurious);

    enable(12, 7);
    write(AIC_FFER, 1u << 12);
    EXPECT_EQ(read(AIC_FFSR), 1u << 12);
    source(12, true);
    EXPECT_TRUE(nfiq());
    EXPECT_FALSE(nirq());
    write(AIC_FFDR, 1u << 12);
    EXPECT_FALSE(nfiq());
    EXPECT_TRUE(nirq());
}

TEST_F(AicTest, GeneralMaskHoldsBothLines)
{
    enable(7, 0);
    source(7, true);
    write(AIC_DCR, AIC_DCR_GMSK);
    EXPECT_FALSE(nirq());
    write(AIC_DCR, 0);
    EXPECT_TRUE(nirq());
}

TEST_F(AicTest, ProtectModeActsOnIvrWrite)
{
    enable(7, 2);
    source(7, true);
    write(AIC_DCR, AIC_DCR_PROT);
    EXPECT_EQ(read(AIC_IVR), 0x1007u); // a debugger's read changes nothing
    EXPECT_EQ(sim::board().aic.stack_depth(), 0u);
    EXPECT_TRUE(nirq());
    write(AIC_IVR, 0);
    EXPECT_EQ(sim::board().aic.stack_depth(), 1u);
    EXPECT_FALSE(nirq());
}

// An access the AIC does not have halts the board with a bus error.
void expect_bus_error(const std::function<void()>& access, const std::string& what)
{
    SCOPED_TRACE(what);
    const size_t before = sim::board().bus_errors.size();
    EXPECT_THROW(access(), sim::Halt);
    EXPECT_EQ(sim::board().bus_errors.size(), before + 1);
    sim::clear_halt();
}

TEST_F(AicTest, ResetValuesAndUnknownOffsets)
{
    sim::board().power_on();
    EXPECT_EQ(read(AIC_SMR(3)), 0u);
    EXPECT_EQ(read(AIC_SVR(31)), 0u);
    EXPECT_EQ(read(AIC_SPU), 0u);
    EXPECT_EQ(read(AIC_IMR), 0u);
    EXPECT_EQ(read(AIC_IPR), 0u); // the external pins idle high: nothing pending
    EXPECT_EQ(read(AIC_DCR), 0u);
    for (uint32_t offset : {0x118u, 0x11Cu, 0x13Cu, 0x14Cu, 0x1FCu}) {
        expect_bus_error([&] { read(offset); }, "read " + std::to_string(offset));
        expect_bus_error([&] { write(offset, 0); }, "write " + std::to_string(offset));
    }
    expect_bus_error([] { read(AIC_IECR); }, "write-only register read");
    expect_bus_error([] { write(AIC_IPR, 0); }, "read-only register written");
    expect_bus_error([] { sim::board().bus.read8(kAicBase + AIC_IVR); }, "byte access");
    EXPECT_EQ(read(AIC_SPU), 0u); // the board runs on after the harness clears the halt
}

} // namespace
