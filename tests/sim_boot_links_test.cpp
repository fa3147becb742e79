// The board's boot-strap links: a fitted wire joins two pins into one net,
// whichever end drives it and whatever pull-up holds it; an open link leaves
// the pins to themselves; fittings stay through power-on.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "sim/board.h"

using namespace at91;
using sim::Drive;

namespace {

constexpr uint32_t kPb12 = PIO_LINE(12);
constexpr uint32_t kPb13 = PIO_LINE(13);

class BootLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::board().boot_links.pb13_pb12.fit(false);
        sim::board().boot_links.pb18_pb14.fit(false);
        sim::board().power_on();
    }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kPiobBase + offset, value); }
    static sim::Pio& piob() { return sim::board().piob; }
};

TEST_F(BootLinks, FittedLinkJoinsItsPinsIntoOneNet)
{
    enum End { Input, PullUp, OutLow, OutHigh, OpenDrainHigh };
    struct Case {
        const char* what;
        bool fitted;
        End pb13, pb12;
        bool level; // of both ends when fitted
        bool pb12_level;
    };
    const Case cases[] = {
        {"open: PB12 keeps its pull-up", false, OutLow, PullUp, false, true},
        {"PB13 low pulls PB12 down", true, OutLow, PullUp, false, false},
        {"PB13 high drives PB12", true, OutHigh, Input, true, true},
        {"PB12 low pulls PB13 down", true, PullUp, OutLow, false, false},
        {"one pull-up holds the net", true, Input, PullUp, true, true},
        {"nothing holds the net", true, Input, Input, false, false},
        {"released open drain leaves the pull-up", true, OpenDrainHigh, PullUp, true, true},
        {"released open drain and no pull-up", true, OpenDrainHigh, Input, false, false},
        {"low wins over high", true, OutHigh, OutLow, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sim::board().boot_links.pb13_pb12.fit(c.fitted);
        for (const auto& [end, bit] : {std::make_pair(c.pb13, kPb13), std::make_pair(c.pb12, kPb12)}) {
            write(end == PullUp ? PIO_PUER : PIO_PUDR, bit);
            write(end == OpenDrainHigh ? PIO_MDER : PIO_MDDR, bit);
            write(end == OutHigh || end == OpenDrainHigh ? PIO_SODR : PIO_CODR, bit);
            write(end == OutLow || end == OutHigh || end == OpenDrainHigh ? PIO_OER : PIO_ODR, bit);
        }
        EXPECT_EQ(c.pb12_level, piob().level(12));
        if (c.fitted) {
            EXPECT_EQ(c.level, piob().level(13));
        }
    }
}

TEST_F(BootLinks, NetFollowsEverySettingOfEitherEnd)
{
    sim::board().boot_links.pb13_pb12.fit(true);
    write(PIO_PUDR, kPb13);
    write(PIO_PUER, kPb12);
    write(PIO_SODR, kPb13);
    write(PIO_OER, kPb13);
    (void)piob().read(PIO_ISR, 4);
    // PB13 lets go: PB12's pull-up holds the net, no level moves.
    write(PIO_ODR, kPb13);
    EXPECT_TRUE(piob().level(12));
    EXPECT_TRUE(piob().level(13));
    // Then the pull-up goes: nothing holds the net any more.
    write(PIO_PUDR, kPb12);
    EXPECT_FALSE(piob().level(12));
    EXPECT_FALSE(piob().level(13));
    EXPECT_EQ(kPb12 | kPb13, piob().read(PIO_ISR, 4));
    // PB13 driving again is seen on PB12, with its change flag.
    write(PIO_SODR, kPb13);
    write(PIO_OER, kPb13);
    EXPECT_TRUE(piob().level(12));
    EXPECT_EQ(kPb12 | kPb13, piob().read(PIO_ISR, 4));
}

TEST_F(BootLinks, FittingsStayThroughPowerOnAndLinksAreIndependent)
{
    sim::board().boot_links.pb18_pb14.fit(true);
    sim::board().power_on();
    EXPECT_TRUE(sim::board().boot_links.pb18_pb14.fitted());
    write(PIO_PUDR, PIO_LINE(18));
    write(PIO_CODR, PIO_LINE(18));
    write(PIO_OER, PIO_LINE(18) | kPb13);
    EXPECT_FALSE(piob().level(14));
    EXPECT_TRUE(piob().level(12)); // the other link is open

    // Taken off, the link lets PB14 go back to its pull-up.
    sim::board().boot_links.pb18_pb14.fit(false);
    EXPECT_TRUE(piob().level(14));
    EXPECT_FALSE(piob().level(18));
}

} // namespace
