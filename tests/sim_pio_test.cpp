// The PIO model: how a pin's level is resolved, change detection and its
// interrupt, the parts listening on the lines, and the board's SDRAM setting.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;
using sim::Drive;

namespace {

// Drives the PIO controllers from both sides, through register writes on the bus and through the
// model's own calls for external, peripheral and board-level drive, then checks levels, flags,
// interrupts and listeners. A changed level sets a flag in PIO_ISR, an enabled flag raises the
// controller's AIC source, and reading PIO_ISR clears the flags and lets the source fall. The
// tests share one global board, which the fixture powers on before each of them. Accesses that a
// controller refuses throw sim::Halt, and the halt is cleared before the next access.
class PioTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static void write(uint32_t base, uint32_t offset, uint32_t value)
    {
        sim::board().bus.write32(base + offset, value);
    }
    static uint32_t read(uint32_t base, uint32_t offset) { return sim::board().bus.read32(base + offset); }
    static sim::Pio& piob() { return sim::board().piob; }
};

TEST_F(PioTest, LevelResolvesFromEveryDriver)
{
    enum Owner { Input, Output, Peripheral };
    struct Case {
        const char* name;
        Owner owner;
        bool latch;       // ODSR
        bool multi_drive; // MDSR
        bool pullup;      // internal pull-up enabled
        bool board_pullup;
        Drive peripheral;
        Drive external;
        bool level;
    };
    // The rows fix an order of strength. A line driven by its owner, output or peripheral, takes
    // that level; otherwise an external drive decides, then either pull-up, and with none of these
    // the line reads low. Multi-drive turns a driven high into a release but leaves a driven low
    // alone: latch 1 with multi-drive and an external low gives low, while latch 0 beats both
    // pull-ups.
    const Case cases[] = {
        {"input, pull-up", Input, false, false, true, false, Drive::Float, Drive::Float, true},
        {"input, no pull-up floats low", Input, false, false, false, false, Drive::Float, Drive::Float, false},
        {"input, board pull-up", Input, false, false, false, true, Drive::Float, Drive::Float, true},
        {"input, external low beats pull-up", Input, false, false, true, true, Drive::Float, Drive::Low, false},
        {"input, external high", Input, false, false, false, false, Drive::Float, Drive::High, true},
        {"input ignores the latch", Input, true, false, false, false, Drive::Float, Drive::Float, false},
        {"output high", Output, true, false, false, false, Drive::Float, Drive::Float, true},
        {"output low beats pull-up", Output, false, false, true, true, Drive::Float, Drive::Float, false},
        {"output high against external low", Output, true, false, true, false, Drive::Float, Drive::Low, false},
        {"open drain released, pull-up", Output, true, true, true, false, Drive::Float, Drive::Float, true},
        {"open drain released, nothing pulls", Output, true, true, false, false, Drive::Float, Drive::Float, false},
        {"open drain released, external low", Output, true, true, false, true, Drive::Float, Drive::Low, false},
        {"open drain driven low", Output, false, true, true, true, Drive::Float, Drive::Float, false},
        {"peripheral drives high", Peripheral, false, false, false, false, Drive::High, Drive::Float, true},
        {"peripheral drives low, PIO latch ignored", Peripheral, true, false, true, false, Drive::Low, Drive::Float,
         false},
        {"peripheral floats, pull-up", Peripheral, false, false, true, false, Drive::Float, Drive::Float, true},
        {"peripheral open drain high released", Peripheral, false, true, false, false, Drive::High, Drive::Float,
         false},
    };
    const unsigned line = 7;
    const uint32_t bit = PIO_LINE(line);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh power-on for each row, so that no drive or register setting is left from the row
        // before.
        SetUp();
        piob().set_board_pullup(line, c.board_pullup);
        piob().set_peripheral_drive(line, c.peripheral);
        piob().drive_external(line, c.external);
        write(kPiobBase, c.latch ? PIO_SODR : PIO_CODR, bit);
        write(kPiobBase, c.multi_drive ? PIO_MDER : PIO_MDDR, bit);
        write(kPiobBase, c.pullup ? PIO_PUER : PIO_PUDR, bit);
        write(kPiobBase, c.owner == Peripheral ? PIO_PDR : PIO_PER, bit);
        write(kPiobBase, c.owner == Output ? PIO_OER : PIO_ODR, bit);
        EXPECT_EQ(piob().level(line), c.level);
        // The register view has to agree with level(), whoever owns the line.
        EXPECT_EQ(read(kPiobBase, PIO_PDSR) & bit, c.level ? bit : 0u);
        EXPECT_EQ(piob().peripheral_owns(line), c.owner == Peripheral);
    }
}

TEST_F(PioTest, RegistersKeepTheirSettings)
{
    struct Case {
        uint32_t enable, disable, status;
        uint32_t reset;
    };
    // PIO_PUDR stands in the enable column because a set bit in PIO_PUSR means that the pull-up is
    // off.
    const Case cases[] = {
        {PIO_PER, PIO_PDR, PIO_PSR, 0xFFFFFFFF}, {PIO_OER, PIO_ODR, PIO_OSR, 0},    {PIO_IFER, PIO_IFDR, PIO_IFSR, 0},
        {PIO_IER, PIO_IDR, PIO_IMR, 0},          {PIO_MDER, PIO_MDDR, PIO_MDSR, 0}, {PIO_PUDR, PIO_PUER, PIO_PUSR, 0},
        {PIO_BSR, PIO_ASR, PIO_ABSR, 0},         {PIO_OWER, PIO_OWDR, PIO_OWSR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(read(kPioaBase, c.status), c.reset);
        // Clears all lines first, since PIO_PSR resets to all ones and would hide what the enable
        // write does. The status then goes from 0 to 0x00F0000F, and to 0x00F0000C once bits 0 and
        // 1 are disabled.
        write(kPioaBase, c.disable, 0xFFFFFFFF);
        write(kPioaBase, c.enable, 0x00F0000F);
        EXPECT_EQ(read(kPioaBase, c.status), 0x00F0000Fu);
        write(kPioaBase, c.disable, 0x00000003);
        EXPECT_EQ(read(kPioaBase, c.status), 0x00F0000Cu);
    }
    // PIO_ABSR was left at 0x00F0000C by the loop: bit 2 is set and selects B, bit 0 is clear and
    // selects A.
    EXPECT_EQ(sim::board().pioa.peripheral_function(2), 'B');
    EXPECT_EQ(sim::board().pioa.peripheral_function(0), 'A');
}

TEST_F(PioTest, OutputDataWritesOnlyWhereEnabled)
{
    write(kPioaBase, PIO_SODR, 0x000000F0);
    write(kPioaBase, PIO_OWER, 0x0000FF00);
    // Only bits 8 to 15 are enabled for direct writes, so they take 0xA5 while the low byte keeps
    // the 0xF0 set before.
    write(kPioaBase, PIO_ODSR, 0xFFFFA50F);
    EXPECT_EQ(read(kPioaBase, PIO_ODSR), 0x0000A5F0u); // bits 0-7 and 16-31 kept
    // Clears bit 4, which is outside the write-enabled range, and bit 8, which is inside it:
    // 0xA5F0 becomes 0xA4E0.
    write(kPioaBase, PIO_CODR, 0x00000110);            // set and clear act on every line
    EXPECT_EQ(read(kPioaBase, PIO_ODSR), 0x0000A4E0u);
}

TEST_F(PioTest, ChangeFlagsAreSetOnEveryChangeAndClearedByReading)
{
    // Drops flags that may be set already, so that the reads below report only the changes made
    // here.
    read(kPiobBase, PIO_ISR);
    // PB4 as the software I2C drives it: the latch low, the driver switched on and off.
    write(kPiobBase, PIO_CODR, PIO_LINE(4));
    // The pulled-up line falls when the driver comes on; the latch write before it moved nothing,
    // as the line was still an input.
    write(kPiobBase, PIO_OER, PIO_LINE(4));
    EXPECT_EQ(read(kPiobBase, PIO_ISR), PIO_LINE(4)); // no IMR needed for the flag
    EXPECT_EQ(read(kPiobBase, PIO_ISR), 0u);
    write(kPiobBase, PIO_ODR, PIO_LINE(4));
    piob().drive_external(9, Drive::Low);
    EXPECT_EQ(read(kPiobBase, PIO_ISR), PIO_LINE(4) | PIO_LINE(9));
    // A peripheral that owns the line changes it too; a setting that does not
    // move the level raises nothing.
    write(kPiobBase, PIO_PDR, PIO_LINE(20));
    // Without its pull-up PB21 floats low, which is a change. PB20 is already pulled high, so
    // handing it to the peripheral and driving it high changes nothing; only the later low sets
    // its flag.
    write(kPiobBase, PIO_PUDR, PIO_LINE(21));
    piob().set_peripheral_drive(20, Drive::High);
    EXPECT_EQ(read(kPiobBase, PIO_ISR), PIO_LINE(21));
    piob().set_peripheral_drive(20, Drive::Low);
    EXPECT_EQ(read(kPiobBase, PIO_ISR), PIO_LINE(20));
}

TEST_F(PioTest, InterruptLineFollowsEnabledFlagsAndIsSharedByPiocToPioe)
{
    sim::Aic& aic = sim::board().aic;
    write(kPiobBase, PIO_IER, PIO_LINE(5));
    piob().drive_external(6, Drive::Low); // flag without IMR: no interrupt
    EXPECT_FALSE(aic.source_level(kIdPiob));
    piob().drive_external(5, Drive::Low);
    EXPECT_TRUE(aic.source_level(kIdPiob));
    // Reading clears the flags of PB5 and PB6 together, which is why the last read of PIO_ISR in
    // this part finds PB5 alone.
    read(kPiobBase, PIO_ISR);
    EXPECT_FALSE(aic.source_level(kIdPiob));
    // Releasing the line lets the pull-up raise it again, and a rise sets the flag just as a fall
    // does.
    piob().drive_external(5, Drive::Float);
    EXPECT_TRUE(aic.source_level(kIdPiob));
    write(kPiobBase, PIO_IDR, PIO_LINE(5)); // masking drops the line, the flag stays
    EXPECT_FALSE(aic.source_level(kIdPiob));
    EXPECT_EQ(read(kPiobBase, PIO_ISR), PIO_LINE(5));

    write(kPiocBase, PIO_IER, PIO_LINE(1));
    write(kPioeBase, PIO_IER, PIO_LINE(2));
    sim::board().pioc.drive_external(1, Drive::Low);
    sim::board().pioe.drive_external(2, Drive::Low);
    EXPECT_TRUE(aic.source_level(kIdPiocde));
    // Clears PIOC's flags only. The shared source is the OR of its controllers, so a handler has
    // to read each one's PIO_ISR before the source falls.
    read(kPiocBase, PIO_ISR);
    EXPECT_TRUE(aic.source_level(kIdPiocde)); // PIOE still asserts the shared source
    read(kPioeBase, PIO_ISR);
    EXPECT_FALSE(aic.source_level(kIdPiocde));
    EXPECT_FALSE(aic.source_level(kIdPioa));
}

// A link fitted between PB13 and PB12, as an external part would attach it.
TEST_F(PioTest, ListenersHearChangesInOrderAlsoWhenTheyDriveLines)
{
    std::vector<std::string> heard;
    // The entry is recorded before PB12 is driven, because that call changes another line from
    // inside the listener and the PB12 entry has to follow.
    piob().on_change(13, [&](bool level) {
        heard.push_back(std::string("PB13=") + (level ? "1" : "0"));
        piob().drive_external(12, level ? Drive::High : Drive::Low);
    });
    piob().on_change(12, [&](bool level) { heard.push_back(std::string("PB12=") + (level ? "1" : "0")); });
    // PB13 is still an input, so losing its pull-up lets it float low, and this gives the first
    // two entries. Clearing the latch and enabling the output keep it low and add no call; setting
    // the latch then gives the rise.
    write(kPiobBase, PIO_PUDR, PIO_LINE(13));
    write(kPiobBase, PIO_CODR, PIO_LINE(13));
    write(kPiobBase, PIO_OER, PIO_LINE(13)); // PB13 was pulled up: falls
    write(kPiobBase, PIO_SODR, PIO_LINE(13));
    const std::vector<std::string> expected = {"PB13=0", "PB12=0", "PB13=1", "PB12=1"};
    EXPECT_EQ(heard, expected);
    EXPECT_TRUE(piob().level(12));
}

TEST_F(PioTest, SdramSizeSettingLeavesPiodAbsr)
{
    EXPECT_EQ(read(kPiodBase, PIO_ABSR) & 0xFFFF0000, 0u);
    // The size is read at power-on, so it has to be set before the call for PIO_ABSR to show it in
    // the upper half.
    sim::board().sdram_size = 32u << 20;
    sim::board().power_on();
    EXPECT_NE(read(kPiodBase, PIO_ABSR) & 0xFFFF0000, 0u);
    EXPECT_EQ(read(kPiodBase, PIO_ABSR) & 0x0000FFFF, 0u);
    // The setting outlives a power-on and the board is shared, so 64 MB is put back for the tests
    // that follow.
    sim::board().sdram_size = 64u << 20;
    sim::board().power_on();
    EXPECT_EQ(read(kPiodBase, PIO_ABSR), 0u);
}

TEST_F(PioTest, UnknownOffsetsAreBusErrors)
{
    for (uint32_t offset : {0x0Cu, 0x1Cu, 0x2Cu, 0x5Cu, 0x6Cu, 0x7Cu, 0x80u, 0x9Cu, 0xACu, 0x1FCu}) {
        SCOPED_TRACE(offset);
        // Counted per offset, as the errors pile up through the loop: the refused read and the
        // refused write add one each.
        const size_t before = sim::board().bus_errors.size();
        EXPECT_THROW(read(kPioeBase, offset), sim::Halt);
        sim::clear_halt();
        EXPECT_THROW(write(kPioeBase, offset, 0), sim::Halt);
        sim::clear_halt();
        EXPECT_EQ(sim::board().bus_errors.size(), before + 2);
    }
    // A known offset is refused too when the direction is wrong.
    EXPECT_THROW(read(kPioaBase, PIO_SODR), sim::Halt); // write-only
    sim::clear_halt();
    EXPECT_THROW(write(kPioaBase, PIO_PDSR, 0), sim::Halt); // read-only
    sim::clear_halt();
}

} // namespace
