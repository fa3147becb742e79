// The reset controller model: the key on every write, the reset requests it
// hands to the board, and its status after power-on.
#include <gtest/gtest.h>

#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_rstc.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

// Collects the reset requests the controller hands to the board. The board outlives each fixture
// object, while the callback holds this, so TearDown has to remove it before the object is gone.
class RstcTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sim::board().power_on();
        // Needed because CommandsNeedTheKey calls SetUp again for each case on the same fixture
        // object.
        heard.clear();
        sim::board().on_reset_request = [this](const sim::ResetRequest& r) { heard.push_back(r); };
    }
    void TearDown() override { sim::board().on_reset_request = nullptr; }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kRstcBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kRstcBase + offset); }
    std::vector<sim::ResetRequest> heard;
};

TEST_F(RstcTest, CommandsNeedTheKey)
{
    struct Case {
        const char* name;
        uint32_t cr;
        // When requested is false the other three are not looked at, as there is no request to
        // compare.
        bool requested, processor, peripherals, external;
    };
    const Case cases[] = {
        {"full reset", 0xA500000D, true, true, true, true},
        {"external reset", 0xA5000008, true, false, false, true},
        {"processor reset", 0xA5000001, true, true, false, false},
        {"peripheral reset", 0xA5000004, true, false, true, false},
        {"bit 1 is no command on this chip", 0xA5000002, false, false, false, false},
        {"no key", 0x0000000D, false, false, false, false},
        {"wrong key", 0x5A00000D, false, false, false, false},
        {"key in the wrong byte", 0x00A5000D, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        write(RSTC_CR, c.cr);
        ASSERT_EQ(heard.size(), c.requested ? 1u : 0u);
        // The model's own list must agree with the callback; power_on empties it, otherwise it
        // would grow from case to case.
        ASSERT_EQ(sim::board().rstc.requests().size(), heard.size());
        if (c.requested) {
            const sim::ResetRequest& r = heard[0];
            EXPECT_EQ(r.source, sim::ResetRequest::Source::Software);
            EXPECT_EQ(r.processor, c.processor);
            EXPECT_EQ(r.peripherals, c.peripherals);
            EXPECT_EQ(r.external, c.external);
            // The request carries the time at which the write began; the bus adds the access cost
            // afterwards.
            EXPECT_EQ(r.time, sim::board().events.now() - sim::board().cpu.access_cost);
        }
    }
}

// The key is needed for writing but does not read back: 0xA5000F01 reads as 0xF01, which is ERSTL
// 15 and URSTEN. A read-modify-write therefore has to put the key in again, or the write is
// dropped like the 0x00000011 here.
TEST_F(RstcTest, ModeRegisterTakesOnlyKeyedWrites)
{
    EXPECT_EQ(read(RSTC_MR), 0u);
    write(RSTC_MR, 0xA5000F01); // the system device's full reset set-up
    EXPECT_EQ(read(RSTC_MR), (15u << RSTC_ERSTL_SHIFT) | RSTC_URSTEN);
    write(RSTC_MR, 0x00000011);
    EXPECT_EQ(read(RSTC_MR), (15u << RSTC_ERSTL_SHIFT) | RSTC_URSTEN);
    // The board initialisation's read-modify-write of URSTIEN.
    write(RSTC_MR, RSTC_KEY | RSTC_URSTIEN | read(RSTC_MR));
    // Clearing URSTIEN this way must leave ERSTL and URSTEN as they were.
    write(RSTC_MR, RSTC_KEY | (read(RSTC_MR) & ~RSTC_URSTIEN));
    EXPECT_EQ(read(RSTC_MR), (15u << RSTC_ERSTL_SHIFT) | RSTC_URSTEN);
    EXPECT_TRUE(heard.empty());
}

TEST_F(RstcTest, StatusAfterPowerOnAndBusErrors)
{
    EXPECT_EQ(read(RSTC_SR), RSTC_RSTTYP_GENERAL | RSTC_NRSTL);
    EXPECT_THROW(read(RSTC_CR), sim::Halt); // write-only
    sim::clear_halt();
    // The key does not make the status register writable.
    EXPECT_THROW(write(RSTC_SR, RSTC_KEY), sim::Halt);
    sim::clear_halt();
    EXPECT_THROW(read(0x0C), sim::Halt);
    sim::clear_halt();
    // One error each for the read of a write-only register, the write of a read-only one and the
    // unknown offset.
    EXPECT_EQ(sim::board().bus_errors.size(), 3u);
}

} // namespace
