// The shutdown controller model: the keyed shutdown command, the mode and the
// read-to-clear status.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_shdwc.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

// Counts the shutdown requests that reach the board. The callback holds this and the board lives
// longer than the fixture object, so TearDown takes it off again.
class ShdwcTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sim::board().power_on();
        heard = 0;
        sim::board().on_shutdown_request = [this] { ++heard; };
    }
    void TearDown() override { sim::board().on_shutdown_request = nullptr; }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kShdwcBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kShdwcBase + offset); }
    unsigned heard = 0;
};

TEST_F(ShdwcTest, ShutdownNeedsTheKeyAndTheBit)
{
    struct Case {
        uint32_t cr;
        unsigned requests;
    };
    // A request needs 0xA5 in the top byte and bit 0 together. The last value shows that the
    // remaining bits are ignored.
    const Case cases[] = {{0xA5000001, 1}, {0x00000001, 0}, {0xA5000000, 0}, {0x5A000001, 0}, {0xA5FFFFFF, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cr);
        // Sets both counters back to 0, so each case is counted by itself.
        SetUp();
        write(SHDW_CR, c.cr);
        EXPECT_EQ(heard, c.requests);
        EXPECT_EQ(sim::board().shdwc.shutdown_requests(), c.requests);
    }
}

TEST_F(ShdwcTest, ModeAndStatus)
{
    EXPECT_EQ(read(SHDW_MR), SHDW_MR_RESET);
    // Unlike the command register, the mode register takes a write without a key.
    write(SHDW_MR, SHDW_RTTWKEN | (15u << SHDW_CPTWK0_SHIFT) | SHDW_WKMODE0_LOW);
    EXPECT_EQ(read(SHDW_MR), SHDW_RTTWKEN | (15u << SHDW_CPTWK0_SHIFT) | SHDW_WKMODE0_LOW);
    EXPECT_EQ(read(SHDW_SR), 0u);
    EXPECT_THROW(read(SHDW_CR), sim::Halt);
    sim::clear_halt();
    EXPECT_THROW(write(SHDW_SR, 0), sim::Halt);
    sim::clear_halt();
    // Neither the mode write nor the two failed accesses may count as a shutdown.
    EXPECT_EQ(heard, 0u);
}

} // namespace
