// The static memory controller models: reset values, the board's NAND and
// EBI1 timings kept as written, reserved bits, unknown offsets.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_smc.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

// Both controllers, smc0 and smc1, hang on the same bus and differ only in their base address, so
// the tests add the base themselves.
class SmcTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static sim::Bus& bus() { return sim::board().bus; }
};

TEST_F(SmcTest, ResetValuesOnEveryChipSelect)
{
    for (uint32_t base : {kSmc0Base, kSmc1Base}) {
        for (unsigned cs = 0; cs < SMC_CHIP_SELECTS; ++cs) {
            SCOPED_TRACE(base + cs);
            EXPECT_EQ(bus().read32(base + SMC_SETUP(cs)), SMC_SETUP_RESET);
            EXPECT_EQ(bus().read32(base + SMC_PULSE(cs)), SMC_PULSE_RESET);
            EXPECT_EQ(bus().read32(base + SMC_CYCLE(cs)), SMC_CYCLE_RESET);
            EXPECT_EQ(bus().read32(base + SMC_MODE(cs)), SMC_MODE_RESET);
        }
    }
}

// The first eight cases are settings without reserved bits and read back unchanged. The all-ones
// writes read back as the mask, which shows which bits the model keeps.
TEST_F(SmcTest, TimingsAreKeptPerChipSelect)
{
    struct Case {
        uint32_t address, value, read_back;
    };
    const Case cases[] = {
        {kSmc1Base + SMC_SETUP(0), 0x00030000, 0x00030000},     {kSmc1Base + SMC_PULSE(0), 0x08050505, 0x08050505},
        {kSmc1Base + SMC_CYCLE(0), 0x00090007, 0x00090007},     {kSmc1Base + SMC_MODE(0), 0x00021000, 0x00021000},
        {kSmc0Base + SMC_SETUP(3), 0x00000000, 0x00000000},     {kSmc0Base + SMC_PULSE(3), 0x04030403, 0x04030403},
        {kSmc0Base + SMC_CYCLE(3), 0x00050005, 0x00050005},     {kSmc0Base + SMC_MODE(3), 0x00000003, 0x00000003},
        {kSmc0Base + SMC_SETUP(7), 0xFFFFFFFF, SMC_SETUP_MASK}, // reserved bits read 0
        {kSmc0Base + SMC_MODE(7), 0xFFFFFFFF, SMC_MODE_MASK},
    };
    // All writes come before the first read, so a write that landed in another chip select's
    // register would be noticed.
    for (const Case& c : cases) {
        bus().write32(c.address, c.value);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(bus().read32(c.address), c.read_back) << std::hex << c.address;
    }
    // The model's accessors must give the same values as the bus.
    EXPECT_EQ(sim::board().smc0.mode(3), 0x00000003u);
    EXPECT_EQ(sim::board().smc1.setup(0), 0x00030000u);
    EXPECT_EQ(bus().read32(kSmc0Base + SMC_PULSE(0)), SMC_PULSE_RESET); // other chip selects untouched
}

TEST_F(SmcTest, UnknownOffsetsAreBusErrors)
{
    // Each chip select takes 16 bytes, so 0x80 is the first offset past the eighth.
    for (uint32_t offset : {0x80u, 0x84u, 0x1FCu}) {
        EXPECT_THROW(bus().read32(kSmc1Base + offset), sim::Halt) << offset;
        sim::clear_halt();
    }
    // The address is valid here but the width is not: a byte write is refused. With the three
    // offsets above that makes four errors.
    EXPECT_THROW(bus().write8(kSmc0Base, 0), sim::Halt);
    sim::clear_halt();
    EXPECT_EQ(sim::board().bus_errors.size(), 4u);
}

} // namespace
