// The SPI1 model: enable and disable as SPI_SR shows them, the software reset.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_spi.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

// SetUp powers the board on once per test, not per step, so register state builds up within a
// test.
class SpiTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kSpi1Base + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kSpi1Base + offset); }
};

TEST_F(SpiTest, ControlRegisterEnablesAndDisables)
{
    struct Case {
        uint32_t cr;
        bool enabled;
    };
    // The order matters, as there is no power-on between the steps: each disabling value follows
    // an enable, so one that did nothing would be caught. With both bits written, disable wins.
    const Case sequence[] = {
        {SPI_SPIEN, true}, {SPI_SPIDIS, false}, {SPI_SPIEN, true}, {SPI_SPIEN | SPI_SPIDIS, false},
        {SPI_SPIEN, true}, {SPI_SWRST, false},
    };
    EXPECT_EQ(read(SPI_SR) & SPI_SPIENS, 0u);
    for (const Case& c : sequence) {
        SCOPED_TRACE(c.cr);
        write(SPI_CR, c.cr);
        EXPECT_EQ((read(SPI_SR) & SPI_SPIENS) != 0, c.enabled);
        EXPECT_EQ(sim::board().spi1.enabled(), c.enabled);
    }
}

TEST_F(SpiTest, SoftwareResetClearsTheMode)
{
    write(SPI_MR, SPI_MSTR | SPI_MODFDIS);
    EXPECT_EQ(read(SPI_MR), SPI_MSTR | SPI_MODFDIS);
    // The reset clears both mode bits written above, not just the enable state.
    write(SPI_CR, SPI_SWRST);
    EXPECT_EQ(read(SPI_MR), 0u);
    // The control register is write-only.
    EXPECT_THROW(read(SPI_CR), sim::Halt);
    sim::clear_halt();
    EXPECT_THROW(read(0x08), sim::Halt); // no transfers: RDR is not modelled
    sim::clear_halt();
}

} // namespace
