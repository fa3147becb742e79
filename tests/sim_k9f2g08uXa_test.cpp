// The simulated 2 Gbit NAND part driven cycle by cycle through its latches on
// the booted board: IDs, status, the array times on the ready line, the byte
// cycle from the SMC settings, chip enable, programs that only clear bits,
// random data in and out, the features of the 0x2C part, and the image file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_pio.h"
#include "chip/at91sam9263_smc.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "support/case_name.h"
#include "support/nand_board.h"

namespace {

using sim::K9f2g08;

// Drives the NAND part with single bus cycles, as firmware would. cmd and addr write at the
// command and address latch offsets, put and get move data bytes, PD15 is the chip enable and PA22
// the ready line. A typical operation is a command, its address bytes, any data and a confirming
// command, followed by busy_time or expect_busy before the next one. part() reaches behind the bus
// to prepare contents or failures and to inspect the array. The NandImage tests need no board:
// they attach stand-alone parts to a file.
class NandPart : public test::NandBoard {
public:
    static sim::Bus& bus() { return sim::board().bus; }
    // Chip enable is active low, so clearing the line selects the part.
    static void select() { bus().write32(at91::kPiodBase + at91::PIO_CODR, 1u << 15); }
    static void deselect() { bus().write32(at91::kPiodBase + at91::PIO_SODR, 1u << 15); }
    static void cmd(uint8_t c) { bus().write8(at91::kNandBase + K9f2g08::kCle, c); }
    // A page address is two column bytes and three row bytes, low byte first; an erase sends the
    // row alone. The row is block * 64 + page: block 40, page 2 is 2562 = 0x0A02, sent as 0x02,
    // 0x0A, 0x00.
    static void addr(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) {
            bus().write8(at91::kNandBase + K9f2g08::kAle, b);
        }
    }
    static void put(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) {
            bus().write8(at91::kNandBase, b);
        }
    }
    static std::vector<uint8_t> get(size_t n)
    {
        std::vector<uint8_t> v;
        for (size_t i = 0; i < n; ++i) {
            v.push_back(bus().read8(at91::kNandBase));
        }
        return v;
    }
    // How long the ready line stays low from now on, to within a poll of PA22.
    static sim::Picoseconds busy_time()
    {
        const sim::Picoseconds start = sim::board().events.now();
        EXPECT_FALSE(sim::board().pioa.level(22));
        // The line must already be low on entry. Each poll is a bus access that moves virtual time
        // on, so the loop gets to the rising edge or to the 10 ms limit.
        while ((bus().read32(at91::kPioaBase + at91::PIO_PDSR) & (1u << 22)) == 0) {
            if (sim::board().events.now() - start > sim::ms(10)) {
                ADD_FAILURE() << "still busy";
                break;
            }
        }
        return sim::board().events.now() - start;
    }
    // A busy time as the data sheet gives it: the measure ends within two
    // bus accesses after the line rose.
    static void expect_busy(sim::Picoseconds expected)
    {
        const sim::Picoseconds t = busy_time();
        // The measure may fall short because it starts after the access that made the part busy,
        // and run over because of the last poll.
        EXPECT_LE(expected - sim::ns(100), t);
        EXPECT_GE(expected + sim::ns(100), t);
    }
    // Leaves the part giving out its status; to go on with the data of a page read, send command
    // 0x00 first. It can also be used while the part is busy.
    static uint8_t status()
    {
        cmd(0x70);
        return get(1)[0];
    }
    // A page read's data from column 0 of block 40, page 2.
    static void start_read(uint32_t column = 0)
    {
        cmd(0x00);
        addr({static_cast<uint8_t>(column), static_cast<uint8_t>(column >> 8), 0x02, 0x0A, 0x00});
        cmd(0x30);
    }
    void SetUp() override
    {
        NandBoard::SetUp();
        select();
    }
    void TearDown() override { deselect(); }
};

class MicronNandPart : public NandPart {
public:
    // Set ahead of the boot, so that the part already answers with maker code 0x2C when the board
    // starts.
    void before_boot() override { part().set_ids(K9f2g08::kMakerMicron); }
};

TEST_F(NandPart, ReadIdGivesTheSamsungBytes)
{
    cmd(0x90);
    addr({0x00});
    EXPECT_EQ((std::vector<uint8_t>{0xEC, 0xDA, 0x10, 0x95, 0x44}), get(5));
    EXPECT_EQ(0xE0, status()); // ready, not protected, passed
}

TEST_F(MicronNandPart, ReadIdGivesTheMicronBytesAndTheOnfiSignature)
{
    cmd(0x90);
    addr({0x00});
    EXPECT_EQ((std::vector<uint8_t>{0x2C, 0xDA, 0x90, 0x95, 0x06}), get(5));
    cmd(0x90);
    addr({0x20});
    EXPECT_EQ((std::vector<uint8_t>{'O', 'N', 'F', 'I'}), get(4));
}

TEST_F(NandPart, AProgramOnlyClearsBitsAndRandomDataMovesTheColumn)
{
    cmd(0x80);
    addr({0x00, 0x00, 0x02, 0x0A, 0x00});
    put({0xF0, 0x0F});
    // Moves the column to 0x0800 = 2048, the first spare byte, within the page being loaded; the
    // single 0x10 then programs both pieces.
    cmd(0x85);
    addr({0x00, 0x08});
    put({0x5A});
    cmd(0x10);
    expect_busy(part().timing().program);
    EXPECT_EQ(0xE0, status());
    EXPECT_EQ(0xF0, part().byte(40, 2, 0));
    EXPECT_EQ(0x5A, part().byte(40, 2, 2048));
    EXPECT_EQ(0xFF, part().byte(40, 2, 2)); // what the register was not given stays erased

    // A second program of the page: bits only go from 1 to 0.
    cmd(0x80);
    addr({0x00, 0x00, 0x02, 0x0A, 0x00});
    put({0x3C, 0xFF});
    cmd(0x10);
    busy_time();
    // The array keeps the AND of old and new: 0xF0 & 0x3C = 0x30, and 0x0F & 0xFF = 0x0F.
    EXPECT_EQ(0x30, part().byte(40, 2, 0));
    EXPECT_EQ(0x0F, part().byte(40, 2, 1));

    start_read();
    expect_busy(part().timing().read);
    cmd(0x70);
    EXPECT_EQ(0xE0, get(1)[0]);
    cmd(0x00); // back to the data
    EXPECT_EQ((std::vector<uint8_t>{0x30, 0x0F}), get(2));
    // Moves the read column to 2048 in the page already loaded, so there is no new busy time to
    // wait for.
    cmd(0x05);
    addr({0x00, 0x08});
    cmd(0xE0);
    EXPECT_EQ((std::vector<uint8_t>{0x5A, 0xFF}), get(2));
}

TEST_F(NandPart, EraseTakesTberAndLeavesTheBlockErased)
{
    const uint8_t data[2] = {1, 2};
    // The data sits in the last page while the erase address names page 0, which shows that the
    // whole block is erased.
    part().preload(40, 63, 0, data, 2);
    cmd(0x60);
    addr({0x00, 0x0A, 0x00}); // block 40
    cmd(0xD0);
    expect_busy(part().timing().erase);
    EXPECT_EQ(0xE0, status());
    EXPECT_TRUE(part().page_erased(40, 63));
    cmd(0x60);
    addr({0x00, 0x0A, 0x00});
    cmd(0xD0);
    EXPECT_EQ(0x80, status()); // busy: the ready bits clear
    busy_time();
}

// A worn part's erase keeps the ready line low for the time it was given,
// taking only READ STATUS meanwhile; 0 gives the data sheet's tBERS back.
TEST_F(NandPart, ASlowEraseIsBusyForItsOwnTime)
{
    const uint8_t data[2] = {1, 2};
    part().preload(40, 0, 0, data, 2);
    part().set_erase_time(sim::ms(20));
    cmd(0x60);
    addr({0x00, 0x0A, 0x00}); // block 40
    cmd(0xD0);
    platform::run_for(sim::ms(20) - sim::us(10));
    EXPECT_FALSE(sim::board().pioa.level(22));
    cmd(0x80); // ignored while busy
    addr({0x00, 0x00, 0x00, 0x0B, 0x00});
    cmd(0x10);
    EXPECT_EQ(0x80, status());
    platform::run_for(sim::us(20));
    EXPECT_TRUE(sim::board().pioa.level(22));
    EXPECT_EQ(0xE0, status());
    EXPECT_TRUE(part().page_erased(40, 0));
    EXPECT_TRUE(part().page_erased(44, 0)); // the program was not taken

    part().set_erase_time(0);
    cmd(0x60);
    addr({0x00, 0x0A, 0x00});
    cmd(0xD0);
    expect_busy(part().timing().erase);
}

TEST_F(NandPart, FailuresSetStatusBitZero)
{
    part().fail_program(40);
    part().fail_erase(41);
    cmd(0x80);
    addr({0x00, 0x00, 0x02, 0x0A, 0x00});
    put({0x00});
    cmd(0x10);
    busy_time();
    EXPECT_EQ(0xE1, status());
    // A failed program leaves the page as it was, although 0x00 was loaded.
    EXPECT_TRUE(part().page_erased(40, 2));
    cmd(0x60);
    addr({0x40, 0x0A, 0x00}); // block 41
    cmd(0xD0);
    busy_time();
    EXPECT_EQ(0xE1, status());
}

TEST_F(NandPart, CyclesWhileDeselectedAreIgnored)
{
    deselect();
    cmd(0x90);
    addr({0x00});
    // Nobody drives the bus while the part is deselected, and it reads as 0xFF.
    EXPECT_EQ(0xFF, get(1)[0]);
    cmd(0x60);
    addr({0x00, 0x0A, 0x00});
    cmd(0xD0);
    EXPECT_TRUE(sim::board().pioa.level(22)); // no erase started
    // One command, one address and one read, then a command, three addresses and a command: 3 + 5
    // = 8.
    EXPECT_EQ(8u, part().ignored_cycles());
    select();
}

TEST_F(NandPart, AByteCycleLastsTheSmcCycleOfChipSelect3)
{
    const uint32_t mck = sim::board().pmc.master_clock_hz();
    ASSERT_NE(0u, mck);
    const sim::Picoseconds access = sim::board().cpu.access_cost;
    // The read length is in the upper half and the write length in the lower. Bit 7 of a field
    // weighs 256, not 128, so 0x81 means 256 + 1 = 257 clocks.
    const struct {
        uint32_t cycle; // SMC_CYCLE of chip select 3
        uint32_t read_cycles;
        uint32_t write_cycles;
    } cases[] = {{(5u << 16) | 5u, 5, 5}, {(12u << 16) | 3u, 12, 3}, {(0x81u << 16) | 0x81u, 257, 257}};
    for (const auto& c : cases) {
        bus().write32(at91::kSmc0Base + at91::SMC_CYCLE(3), c.cycle);
        sim::Picoseconds t = sim::board().events.now();
        get(1);
        // The processor's fixed access cost comes on top of the SMC cycle. Multiplying before
        // dividing by the clock rate rounds only once.
        EXPECT_EQ(access + sim::seconds(1) * c.read_cycles / mck, sim::board().events.now() - t) << c.cycle;
        t = sim::board().events.now();
        put({0x00});
        EXPECT_EQ(access + sim::seconds(1) * c.write_cycles / mck, sim::board().events.now() - t) << c.cycle;
    }
}

TEST_F(NandPart, SetFeaturesIsNoCommandOfTheSamsungPart)
{
    cmd(0xEF);
    addr({0x90});
    put({0x08, 0x00, 0x00, 0x00});
    // A part that took the command would be busy now, with the line low.
    EXPECT_TRUE(sim::board().pioa.level(22));
    EXPECT_FALSE(part().internal_ecc());
}

TEST_F(MicronNandPart, InternalEccSwitchesWithFeature0x90AndLengthensReadAndProgram)
{
    // On, off and on again, so that switching is checked in both directions and from both states.
    const struct {
        uint8_t p1;
        bool on;
    } cases[] = {{0x08, true}, {0x00, false}, {0x08, true}};
    for (const auto& c : cases) {
        cmd(0xEF);
        addr({0x90});
        put({c.p1, 0x00, 0x00, 0x00});
        expect_busy(part().timing().feature);
        EXPECT_EQ(c.on, part().internal_ecc());
        // Reads the feature back; the part is busy once more before the four bytes can be fetched.
        cmd(0xEE);
        addr({0x90});
        busy_time();
        EXPECT_EQ((std::vector<uint8_t>{c.p1, 0, 0, 0}), get(4));
        start_read();
        expect_busy(c.on ? part().timing().read_ecc : part().timing().read);
    }
    // Power-on: internal ECC off again.
    part().reset();
    EXPECT_FALSE(part().internal_ecc());
}

TEST_F(NandPart, ResetEndsAnEraseAndOnlyStatusAndResetAreTakenWhileBusy)
{
    cmd(0x60);
    addr({0x00, 0x0A, 0x00});
    cmd(0xD0);
    cmd(0x00); // not taken while busy: the cycles after it start no read
    busy_time();
    addr({0x00, 0x00, 0x02, 0x0A, 0x00});
    cmd(0x30);
    EXPECT_TRUE(sim::board().pioa.level(22));

    cmd(0x60);
    addr({0x00, 0x0A, 0x00});
    cmd(0xD0);
    cmd(0x90); // ignored while busy
    addr({0x00});
    cmd(0xFF);
    // The busy time is now that of the reset and not what was left of the erase.
    expect_busy(part().timing().reset);
    EXPECT_EQ(0xE0, status());
}

// ---- image file ----------------------------------------------------------------

std::string scratch(const char* name)
{
    // The process id keeps test processes that run at the same time from sharing a file.
    return ::testing::TempDir() + "nand_" + std::to_string(getpid()) + "_" + name;
}

long file_size(const std::string& path)
{
    struct stat st;
    // An absent file gives -1, which keeps it apart from an empty one.
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST(NandImage, AnAbsentFileIsAnErasedPartThatKeepsWhatIsWrittenToIt)
{
    const std::string path = scratch("image");
    std::remove(path.c_str());
    K9f2g08 part;
    std::string error;
    ASSERT_TRUE(part.attach_image(path, &error)) << error;
    EXPECT_TRUE(part.page_erased(0, 0));
    EXPECT_EQ(0, file_size(path)); // nothing written yet
    part.mark_factory_bad(7);
    const uint8_t data[3] = {9, 8, 7};
    // 2109 + 3 = 2112, so these are the last three bytes of the last page and the file must reach
    // its full size.
    part.preload(2047, 63, 2109, data, 3);
    part.detach_image();
    EXPECT_EQ(static_cast<long>(K9f2g08::kImageSize), file_size(path));

    // A second object, so what it reads can only have come through the file.
    K9f2g08 again;
    ASSERT_TRUE(again.attach_image(path, &error)) << error;
    // The bad-block mark is a 0x00 in the first spare byte of page 0; page 1 of the block stays
    // erased.
    EXPECT_EQ(0x00, again.byte(7, 0, 2048));
    EXPECT_EQ(7, again.byte(2047, 63, 2111));
    EXPECT_TRUE(again.page_erased(7, 1));
    EXPECT_FALSE(again.page_erased(2047, 63));
    again.detach_image();
    std::remove(path.c_str());
}

TEST(NandImage, AFileOfAnotherSizeIsRefused)
{
    const std::string path = scratch("short");
    // The temporary stream closes at the end of the statement, so the ten bytes are in the file
    // before it is attached.
    std::ofstream(path) << "not a part";
    K9f2g08 part;
    std::string error;
    EXPECT_FALSE(part.attach_image(path, &error));
    EXPECT_EQ(path + ": not an image of the 2 Gbit NAND part (276824064 bytes, 2048 blocks x 64 pages x 2112 bytes)",
              error);
    EXPECT_EQ(10, file_size(path)); // left as it was
    std::remove(path.c_str());
}

} // namespace
