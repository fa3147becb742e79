// The 24LC16 model on the board's I2C bus, driven by a bit-banging master.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/halt.h"
#include "support/i2c_register_slave.h"
#include "support/i2c_test_master.h"

namespace {

using sim::Eeprom24lc16;

class Eeprom24lc16Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::board().power_on();
        eeprom().erase();
    }
    static Eeprom24lc16& eeprom() { return sim::board().eeprom; }
    static void fill_pattern()
    {
        for (unsigned a = 0; a < Eeprom24lc16::kSize; ++a) {
            const uint8_t v = static_cast<uint8_t>(a * 7 + (a >> 8));
            eeprom().program(a, &v, 1);
        }
    }
    static uint8_t pattern(unsigned a) { return static_cast<uint8_t>(a * 7 + (a >> 8)); }
    static uint8_t control(unsigned block) { return static_cast<uint8_t>(0xA0 | (block << 1)); }
    void wait_write_cycle() { test::I2cTestMaster::wait(Eeprom24lc16::kWriteCycle); }

    test::I2cTestMaster master{sim::board().i2c};
};

// Random reads: the block bits are the top three address bits and the counter
// runs on through blocks and wraps at the end of the array.
TEST_F(Eeprom24lc16Test, RandomReadTakesBlockBitsAndCountsThroughTheArray)
{
    fill_pattern();
    struct Case {
        unsigned block;
        uint8_t word;
        size_t count;
    };
    const Case cases[] = {{0, 0x00, 4}, {1, 0x10, 3}, {5, 0xFE, 4}, {7, 0xFD, 5}, {3, 0x80, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> got;
        ASSERT_TRUE(master.random_read(control(c.block), c.word, c.count, &got));
        ASSERT_EQ(got.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            const unsigned a = ((c.block << 8) + c.word + i) % Eeprom24lc16::kSize;
            EXPECT_EQ(got[i], pattern(a)) << "block " << c.block << " word " << int(c.word) << " byte " << i;
        }
        ASSERT_FALSE(eeprom().transfers.empty());
        EXPECT_TRUE(eeprom().transfers.back().read);
        EXPECT_EQ(eeprom().transfers.back().address, (c.block << 8) + c.word);
        EXPECT_EQ(eeprom().transfers.back().count, c.count);
    }
}

TEST_F(Eeprom24lc16Test, CurrentAddressReadContinuesAfterTheLastByte)
{
    fill_pattern();
    std::vector<uint8_t> got;
    ASSERT_TRUE(master.random_read(control(2), 0x40, 2, &got));
    ASSERT_TRUE(master.current_read(control(2), 2, &got));
    EXPECT_EQ(got, (std::vector<uint8_t>{pattern(0x240), pattern(0x241), pattern(0x242), pattern(0x243)}));
    // A write of the word address alone sets the counter and writes nothing.
    ASSERT_TRUE(master.write(control(6), {0x21}));
    EXPECT_FALSE(eeprom().busy());
    got.clear();
    ASSERT_TRUE(master.current_read(control(6), 1, &got));
    EXPECT_EQ(got, std::vector<uint8_t>{pattern(0x621)});
}

TEST_F(Eeprom24lc16Test, OtherControlCodesAreNotAcknowledged)
{
    for (uint8_t code : {0x00, 0x50, 0xB0, 0xE0, 0x20}) {
        std::vector<uint8_t> got;
        EXPECT_FALSE(master.random_read(code, 0, 1, &got)) << int(code);
    }
}

// A page write stays in its 16-byte page: the address wraps to the start of
// the page and bytes beyond 16 overwrite the first ones.
TEST_F(Eeprom24lc16Test, PageWriteWrapsWithinItsPage)
{
    std::vector<uint8_t> bytes{0x0A};
    for (uint8_t i = 0; i < 20; ++i) {
        bytes.push_back(static_cast<uint8_t>(0x30 + i));
    }
    ASSERT_TRUE(master.write(control(1), bytes));
    EXPECT_TRUE(eeprom().busy());
    wait_write_cycle();
    EXPECT_FALSE(eeprom().busy());
    for (unsigned off = 0; off < 16; ++off) {
        uint8_t expect;
        if (off >= 10 && off <= 13) {
            expect = static_cast<uint8_t>(0x30 + 16 + (off - 10)); // overwritten by the 17th-20th bytes
        } else if (off >= 10) {
            expect = static_cast<uint8_t>(0x30 + (off - 10));
        } else {
            expect = static_cast<uint8_t>(0x30 + 6 + off);
        }
        EXPECT_EQ(eeprom().byte(0x100 + off), expect) << "offset " << off;
    }
    EXPECT_EQ(eeprom().byte(0x0FF), Eeprom24lc16::kErased);
    EXPECT_EQ(eeprom().byte(0x110), Eeprom24lc16::kErased);
    ASSERT_EQ(eeprom().transfers.size(), 1u);
    EXPECT_EQ(eeprom().transfers[0].address, 0x100);
    EXPECT_EQ(eeprom().transfers[0].count, 16);
}

// During the internal write cycle the part acknowledges nothing; the bytes
// are in the array when the cycle ends.
TEST_F(Eeprom24lc16Test, WriteCycleIsAcknowledgePolled)
{
    ASSERT_TRUE(master.write(control(0), {0x20, 0x11, 0x22, 0x33}));
    const sim::Picoseconds stop_at = sim::board().events.now();
    unsigned polls = 0;
    while (!master.write(control(3), {})) {
        ++polls;
        ASSERT_LT(polls, 10000u);
    }
    const sim::Picoseconds ready = sim::board().events.now() - stop_at;
    EXPECT_GT(polls, 0u);
    EXPECT_EQ(eeprom().busy_nacks, polls);
    EXPECT_GE(ready, Eeprom24lc16::kWriteCycle);
    EXPECT_LT(ready, Eeprom24lc16::kWriteCycle + sim::us(100));
    EXPECT_EQ(eeprom().byte(0x20), 0x11);
    EXPECT_EQ(eeprom().byte(0x21), 0x22);
    EXPECT_EQ(eeprom().byte(0x22), 0x33);
}

// Only a stop after a whole number of bytes starts the write.
TEST_F(Eeprom24lc16Test, AbortedWritesProgramNothing)
{
    // A repeated start after two data bytes.
    master.start();
    ASSERT_TRUE(master.write_byte(control(0)));
    ASSERT_TRUE(master.write_byte(0x40));
    ASSERT_TRUE(master.write_byte(0x55));
    ASSERT_TRUE(master.write_byte(0x66));
    master.repeated_start();
    ASSERT_TRUE(master.write_byte(control(0) | 1));
    EXPECT_EQ(master.read_byte(false), Eeprom24lc16::kErased);
    master.stop();
    EXPECT_FALSE(eeprom().busy());

    // A stop after three bits of a further byte.
    master.start();
    ASSERT_TRUE(master.write_byte(control(0)));
    ASSERT_TRUE(master.write_byte(0x50));
    ASSERT_TRUE(master.write_byte(0x77));
    for (int i = 0; i < 3; ++i) {
        master.write_bit(true);
    }
    master.stop();
    wait_write_cycle();
    EXPECT_FALSE(eeprom().busy());
    EXPECT_EQ(eeprom().byte(0x40), Eeprom24lc16::kErased);
    EXPECT_EQ(eeprom().byte(0x41), Eeprom24lc16::kErased);
    EXPECT_EQ(eeprom().byte(0x50), Eeprom24lc16::kErased);
}

// A power cut in the write cycle leaves the page with the bytes programmed so
// far, in address order; the part answers again after power-on.
TEST_F(Eeprom24lc16Test, PowerCutStopsTheWriteCycle)
{
    std::vector<unsigned> programmed;
    eeprom().on_programmed = [&](unsigned address, uint8_t) {
        programmed.push_back(address);
        if (programmed.size() == 3) {
            eeprom().power_off();
        }
    };
    ASSERT_TRUE(master.write(control(4), {0x08, 1, 2, 3, 4, 5, 6}));
    wait_write_cycle();
    eeprom().on_programmed = nullptr;
    EXPECT_EQ(programmed, (std::vector<unsigned>{0x408, 0x409, 0x40A}));
    EXPECT_EQ(eeprom().byte(0x40A), 3);
    EXPECT_EQ(eeprom().byte(0x40B), Eeprom24lc16::kErased);
    std::vector<uint8_t> got;
    EXPECT_FALSE(master.random_read(control(4), 0x08, 1, &got));
    eeprom().power_on();
    EXPECT_TRUE(master.random_read(control(4), 0x08, 4, &got));
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, Eeprom24lc16::kErased}));
}

// The bus timing the part needs: each minimum, undercut by the master, is an error.
TEST_F(Eeprom24lc16Test, TimingBelowTheMinimumsIsAnError)
{
    using Timing = test::I2cTestMaster::Timing;
    struct Case {
        const char* what;
        void (*shrink)(Timing&);
        bool repeated_start;
    };
    const Case cases[] = {
        {"SCL high time", [](Timing& t) { t.high = sim::ns(550); }, false},
        {"SCL low time",
         [](Timing& t) {
             t.low = sim::ns(1250);
             t.data_hold = sim::ns(200);
         },
         false},
        {"start hold time", [](Timing& t) { t.start_hold = sim::ns(550); }, false},
        {"start set-up time", [](Timing& t) { t.start_setup = sim::ns(550); }, true},
        {"data set-up time", [](Timing& t) { t.data_hold = t.low - sim::ns(90); }, false},
        {"stop set-up time", [](Timing& t) { t.stop_setup = sim::ns(550); }, false},
        {"bus free time", [](Timing& t) { t.bus_free = sim::ns(1250); }, false},
    };
    for (const Case& c : cases) {
        sim::board().power_on();
        test::I2cTestMaster::Timing timing;
        c.shrink(timing);
        master.timing = timing;
        EXPECT_THROW(
            {
                std::vector<uint8_t> got;
                master.random_read(control(0), 0, 1, &got);
                master.random_read(control(0), 0, 1, &got);
            },
            sim::Halt)
            << c.what;
        ASSERT_EQ(sim::board().bus_errors.size(), 1u) << c.what;
        EXPECT_NE(sim::board().bus_errors[0].find(c.what), std::string::npos) << sim::board().bus_errors[0];
    }
    // The default timing of the master is within the datasheet.
    sim::board().power_on();
    master.timing = test::I2cTestMaster::Timing{};
    std::vector<uint8_t> got;
    EXPECT_TRUE(master.random_read(control(0), 0, 1, &got));
    EXPECT_TRUE(sim::board().bus_errors.empty());
}

// Pulses shorter than 50 ns do not reach the part: an SDA spike while SCL is
// high is neither a stop nor a start. A longer pulse is seen.
TEST_F(Eeprom24lc16Test, SpikesAreFiltered)
{
    test::I2cRegisterSlave glitch(0x7F, 0);
    glitch.plug(&sim::board().i2c);
    master.start();
    ASSERT_TRUE(master.write_byte(control(0)));
    ASSERT_TRUE(master.write_byte(0x30));
    ASSERT_TRUE(master.write_byte(0x99));
    // SCL high, SDA released: a 40 ns spike to low and back.
    master.write_bit(true);
    glitch.hold(sim::I2cLine::Sda, true);
    test::I2cTestMaster::wait(sim::ns(40));
    glitch.hold(sim::I2cLine::Sda, false);
    for (int i = 0; i < 7; ++i) {
        master.write_bit(true);
    }
    EXPECT_FALSE(master.read_bit()) << "the byte 0xFF was acknowledged";
    master.stop();
    wait_write_cycle();
    EXPECT_EQ(eeprom().byte(0x30), 0x99);
    EXPECT_EQ(eeprom().byte(0x31), 0xFF);
    EXPECT_TRUE(sim::board().bus_errors.empty());

    // On the idle bus, an SCL pulse and a start 100 ns after it: a pulse of
    // 40 ns is not seen, one of 60 ns leaves too little start set-up time.
    for (const unsigned width : {40u, 60u}) {
        sim::board().power_on();
        const auto pulse_then_start = [&] {
            test::I2cTestMaster::wait(sim::us(2));
            glitch.hold(sim::I2cLine::Scl, true);
            test::I2cTestMaster::wait(sim::ns(width));
            glitch.hold(sim::I2cLine::Scl, false);
            test::I2cTestMaster::wait(sim::ns(100));
            master.start();
            master.stop();
        };
        if (width < Eeprom24lc16::kSpikeFilter / 1000) {
            pulse_then_start();
            EXPECT_TRUE(sim::board().bus_errors.empty()) << width;
        } else {
            EXPECT_THROW(pulse_then_start(), sim::Halt);
            ASSERT_EQ(sim::board().bus_errors.size(), 1u);
            EXPECT_NE(sim::board().bus_errors[0].find("start set-up time"), std::string::npos);
        }
    }
}

// The array can live in an image file: an absent file is an erased part, and
// what the part programs is there for the next run.
TEST_F(Eeprom24lc16Test, ImageFileKeepsTheArray)
{
    char dir[] = "/tmp/eeprom_image_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/eeprom.bin";
    std::string error;
    eeprom().program(0x123, reinterpret_cast<const uint8_t*>("x"), 1);
    ASSERT_TRUE(eeprom().attach_image(path, &error)) << error;
    EXPECT_EQ(eeprom().byte(0x123), Eeprom24lc16::kErased);
    ASSERT_TRUE(master.write(control(2), {0x00, 0xDE, 0xAD}));
    wait_write_cycle();
    eeprom().detach_image();
    eeprom().erase();

    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), Eeprom24lc16::kSize);
        EXPECT_EQ(static_cast<uint8_t>(bytes[0x200]), 0xDE);
    }
    Eeprom24lc16 again;
    ASSERT_TRUE(again.attach_image(path, &error)) << error;
    EXPECT_EQ(again.byte(0x200), 0xDE);
    EXPECT_EQ(again.byte(0x201), 0xAD);
    EXPECT_EQ(again.byte(0x202), Eeprom24lc16::kErased);
    again.detach_image();

    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "short";
    }
    EXPECT_FALSE(again.attach_image(path, &error));
    EXPECT_NE(error.find("not a 24LC16 image"), std::string::npos) << error;
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
