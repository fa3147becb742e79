// The 24LC16 by EEPROM address and the two-image parameter store on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "at91sam9263_sw_i2c.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "support/eeprom_images.h"
#include "support/i2c_register_slave.h"

namespace {

using sim::Eeprom24lc16;
using test::Bytes;
using test::get_eeprom;
using test::put_eeprom;
using test::store_image;

const Bytes kErasedHeader(6, 0xFF);

class EepromStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EXPECT_TRUE(sim::board().bus_errors.empty());
        platform::power_on();
        eeprom().erase();
        TWIInit();
    }
    void TearDown() override { EXPECT_TRUE(sim::board().bus_errors.empty()); }

    static Eeprom24lc16& eeprom() { return sim::board().eeprom; }
    // Lets a write cycle in progress finish, as the next start-up would see it.
    static void settle() { sim::board().events.advance_to(sim::board().events.now() + Eeprom24lc16::kWriteCycle); }

    static int read(uint16_t address, Bytes* out, uint16_t count)
    {
        out->assign(count, 0);
        uint16_t n = count;
        const int r = ReadEEprom_24LC16(address, out->data(), &n);
        EXPECT_EQ(n, count) << "the count of a read is never changed";
        return r;
    }
    static int write(uint16_t address, const Bytes& bytes, uint16_t* written = nullptr)
    {
        uint16_t n = static_cast<uint16_t>(bytes.size());
        const int r = WriteEEprom_24LC16(address, bytes.data(), &n);
        if (written != nullptr) {
            *written = n;
        }
        return r;
    }
    static std::string hex(const Bytes& data)
    {
        std::string out;
        for (uint8_t v : data) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X", v);
            out += text;
        }
        return out;
    }
    // The data of a parameter, or "none".
    static std::string lookup(uint16_t id)
    {
        uint8_t data[15];
        uint8_t length = 0xEE;
        if (readEEpromParameter(id, data, &length) != 0) {
            EXPECT_EQ(length, 0xEE) << "a failed lookup leaves the length alone";
            return "none";
        }
        return hex(Bytes(data, data + length));
    }
    static int set(uint16_t id, const Bytes& data)
    {
        return WriteEEpromParameter(id, data.data(), static_cast<uint8_t>(data.size()));
    }
};

// ---- 24LC16 access ------------------------------------------------------------

// A is sent as select byte 0xA0 | (A >> 8) and word address A & 0xFF; the part
// takes its block from bits 3-1, so A reaches byte (A >> 9) * 256 + (A & 0xFF).
TEST_F(EepromStoreTest, EepromAddressesReachTheirPartBytes)
{
    struct Case {
        uint16_t address;
        unsigned part;
    };
    const Case cases[] = {{0, 0},     {255, 255},  {256, 0},    {300, 44},   {511, 255},  {512, 256},  {767, 511},
                          {768, 256}, {1024, 512}, {1300, 532}, {1535, 767}, {1536, 768}, {1792, 768}, {2047, 1023}};
    uint8_t value = 1;
    for (const Case& c : cases) {
        ASSERT_EQ(write(c.address, {value}), TWI_OK) << c.address;
        settle();
        EXPECT_EQ(eeprom().byte(c.part), value) << c.address;
        Bytes back;
        ASSERT_EQ(read(c.address, &back, 1), TWI_OK);
        EXPECT_EQ(back[0], value) << c.address;
        ++value;
    }
    for (unsigned part = 1024; part < Eeprom24lc16::kSize; ++part) {
        ASSERT_EQ(eeprom().byte(part), Eeprom24lc16::kErased) << "never reached: " << part;
    }
}

TEST_F(EepromStoreTest, WritesGoInPagesAndReadsInBlocks)
{
    struct Case {
        bool read;
        uint16_t address;
        uint16_t count;
        std::vector<Eeprom24lc16::Transfer> transfers; // part addresses
    };
    const Case cases[] = {
        {false, 10, 20, {{false, 10, 6}, {false, 16, 14}}},
        {false, 32, 16, {{false, 32, 16}}},
        {false, 250, 40, {{false, 250, 6}, {false, 0, 16}, {false, 16, 16}, {false, 32, 2}}},
        {true, 200, 300, {{true, 200, 56}, {true, 0, 244}}},
        {true, 0, 600, {{true, 0, 256}, {true, 0, 256}, {true, 256, 88}}},
        {true, 2000, 48, {{true, 976, 48}}},
    };
    for (const Case& c : cases) {
        SetUp();
        Bytes data(c.count);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i);
        }
        const int r = c.read ? read(c.address, &data, c.count) : write(c.address, data);
        EXPECT_EQ(r, TWI_OK);
        const std::vector<Eeprom24lc16::Transfer>& got = eeprom().transfers;
        ASSERT_EQ(got.size(), c.transfers.size()) << c.address;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].read, c.transfers[i].read) << c.address << " #" << i;
            EXPECT_EQ(got[i].address, c.transfers[i].address) << c.address << " #" << i;
            EXPECT_EQ(got[i].count, c.transfers[i].count) << c.address << " #" << i;
        }
        settle();
    }
    // What a page write wrote is what a block read gives back.
    SetUp();
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(0xC0 + i);
    }
    ASSERT_EQ(write(1270, data), TWI_OK);
    settle();
    Bytes back;
    ASSERT_EQ(read(1270, &back, 40), TWI_OK);
    EXPECT_EQ(back, data);
}

TEST_F(EepromStoreTest, RangeIsAddressPlusCountUpTo2048)
{
    struct Case {
        uint16_t address;
        uint16_t count;
        int result;
    };
    const Case cases[] = {{2040, 8, TWI_OK},         {2040, 9, EEPROM_FAILED}, {2048, 0, TWI_OK},
                          {2049, 0, EEPROM_FAILED},  {0, 2048, TWI_OK},        {1, 2048, EEPROM_FAILED},
                          {0xFFFF, 1, EEPROM_FAILED}};
    for (const Case& c : cases) {
        SetUp();
        Bytes data(c.count, 0x5A);
        EXPECT_EQ(read(c.address, &data, c.count), c.result) << c.address << "+" << c.count;
        uint16_t written = 0xBEEF;
        EXPECT_EQ(write(c.address, data, &written), c.result) << c.address << "+" << c.count;
        if (c.result != TWI_OK) {
            EXPECT_TRUE(eeprom().transfers.empty()) << "nothing read or written";
            EXPECT_EQ(written, c.count);
        }
        settle();
    }
}

// A busy part is polled by sending the page again at once; the retries are
// counted over the whole call, and any other failure ends the write.
TEST_F(EepromStoreTest, PageWritesRetryTheBusyPart)
{
    // Two pages: the second waits for the write cycle of the first.
    ASSERT_EQ(write(0, Bytes(32, 0x11)), TWI_OK);
    EXPECT_GT(eeprom().busy_nacks, 0u);
    settle();
    EXPECT_EQ(get_eeprom(0, 32), Bytes(32, 0x11));

    // A slave at the part's address that is busy except at the addressings
    // given: every failed transfer of the call counts, on all pages together.
    struct Case {
        const char* name;
        unsigned page1_at; // the addressings that are acknowledged
        unsigned page2_at;
        unsigned nack_in; // a data byte not acknowledged in this addressing
        int result;
        uint16_t written;
        unsigned addressings;
    };
    const Case cases[] = {
        {"busy 9999 times over two pages", 5000, 10001, 0, TWI_OK, 32, 10001},
        {"busy 10000 times over two pages", 5001, 10002, 0, TWI_ADDRESS_NACK, 16, 10001},
        {"data byte of the second page", 1, 2, 2, TWI_DATA_NACK, 16, 2},
    };
    for (const Case& c : cases) {
        SetUp();
        eeprom().power_off();
        test::I2cRegisterSlave slave(0x50, 1);
        slave.plug(&sim::board().i2c);
        slave.busy = [&c](unsigned n) { return n != c.page1_at && n != c.page2_at; };
        slave.nack_transfer = c.nack_in;
        slave.nack_byte = c.nack_in != 0 ? 3 : 0;
        uint16_t written = 0;
        EXPECT_EQ(write(0, Bytes(32, 2), &written), c.result) << c.name;
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(slave.addressings, c.addressings) << c.name;
    }
}

// A block that a clock-stretch time-out cut short is continued from its first
// unread byte; a block that delivers nothing at all ends the read with 2
// rather than asking again for ever.
TEST_F(EepromStoreTest, ShortBlocksAreContinuedAndEmptyOnesEndTheRead)
{
    eeprom().power_off();
    test::I2cRegisterSlave slave(0x50, 1);
    for (unsigned i = 0; i < 256; ++i) {
        slave.memory[i] = static_cast<uint8_t>(0x80 | i);
    }
    slave.plug(&sim::board().i2c);
    // Address, word address, address for reading and two bytes, then a clock
    // stretched for longer than the bus waits.
    slave.stretch_after = 5;
    slave.stretch = sim::us(200);
    Bytes data;
    EXPECT_EQ(read(0x10, &data, 5), TWI_OK);
    EXPECT_EQ(data, (Bytes{0x90, 0x91, 0x92, 0x93, 0x94}));
    EXPECT_EQ(slave.addressings, 6u) << "three random reads of 2, 2 and 1 bytes";

    slave.stretch_after = 3; // the first data bit of every transfer
    slave.addressings = 0;
    EXPECT_EQ(read(0x10, &data, 5), TWI_CLOCK_TIMEOUT);
    EXPECT_EQ(slave.addressings, 2u) << "one random read";
}

// ---- records and checksums ------------------------------------------------------

TEST_F(EepromStoreTest, RecordHeadersAndChecksums)
{
    struct Header {
        uint8_t bytes[2];
        uint16_t id;
        uint8_t length;
    };
    const Header headers[] = {
        {{0x00, 0x94}, 9, 4}, {{0xFF, 0xFF}, 0xFFF, 15}, {{0xAB, 0xC5}, 0xABC, 5}, {{0x00, 0x80}, 8, 0}};
    for (const Header& h : headers) {
        uint16_t id;
        uint8_t length;
        decodeParam(h.bytes, &id, &length);
        EXPECT_EQ(id, h.id);
        EXPECT_EQ(length, h.length);
        uint8_t out[2];
        encodeParam(out, h.id, h.length);
        EXPECT_EQ(out[0], h.bytes[0]);
        EXPECT_EQ(out[1], h.bytes[1]);
    }
    uint8_t empty[8] = {0x00, 0x01, 0x00, 0x08, 0x12, 0x34, 0xFF, 0xFF}; // bytes 4-5 count as zero
    EXPECT_EQ(generateChkSum(empty), 0xFDF9);
    EXPECT_EQ(checkChkSum(empty), 1);
    empty[4] = 0xFD;
    empty[5] = 0xF9;
    EXPECT_EQ(checkChkSum(empty), 0);
    uint8_t one[14] = {0x00, 0x01, 0x00, 0x0E, 0xFD, 0x55, 0x00, 0x94, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF};
    EXPECT_EQ(generateChkSum(one), 0xFD55);
    EXPECT_EQ(checkChkSum(one), 0);
    one[9] = 0x03; // a changed byte
    EXPECT_EQ(checkChkSum(one), 1);
    EXPECT_EQ(one[9], 0x03) << "the image is left as it was";
}

// ---- the sector check -------------------------------------------------------------

// Images tagged by parameter 0x100, so that the test sees which one loaded.
Bytes tagged(uint16_t generation, uint8_t tag)
{
    return store_image(generation, {{0x100, {tag}}});
}
Bytes bad_checksum(Bytes image)
{
    image[6 + 2] ^= 0x01;
    return image;
}

TEST_F(EepromStoreTest, SectorCheckChoosesAndInvalidates)
{
    struct Case {
        const char* name;
        Bytes sector0;
        Bytes sector1;
        int result;
        const char* loaded; // tag of the loaded image, or "none"
        bool sector0_invalidated;
        bool sector1_invalidated;
        int commit_to; // sector a commit then writes, -1 none
        bool header_reads_only;
    };
    Bytes big = tagged(5, 0x55);
    big[2] = 0x01;
    big[3] = 0x01; // 257 bytes
    Bytes gen0 = tagged(0, 0x0A);
    const Case cases[] = {
        {"erased part", {}, {}, EEPROM_NO_IMAGE, "none", false, false, -1, 1},
        {"generation 0 in both", store_image(0, {}), store_image(0, {}), EEPROM_NO_IMAGE, "none", false, false, -1, 1},
        {"generation 0 and erased", store_image(0, {}), {}, EEPROM_NO_IMAGE, "none", false, false, -1, 1},
        {"only sector 0", tagged(1, 0x01), {}, TWI_OK, "01", false, false, 1024, 0},
        {"only sector 1024", {}, tagged(3, 0x03), TWI_OK, "03", false, false, 0, 0},
        {"equal generations take sector 0", tagged(2, 0x20), tagged(2, 0x21), TWI_OK, "20", false, true, 1024, 0},
        {"higher generation at 1024", tagged(2, 0x20), tagged(3, 0x31), TWI_OK, "31", true, false, 0, 0},
        {"bad sector 0, lower generation at 1024", bad_checksum(tagged(4, 0x40)), tagged(3, 0x31), TWI_OK, "31", true,
         false, 0, 0},
        {"too long at 0, image at 1024", big, tagged(3, 0x31), TWI_OK, "31", true, false, 0, 0},
        {"bad preferred, generation 0 valid", bad_checksum(tagged(4, 0x40)), gen0, TWI_OK, "0A", true, false, 0, 0},
        {"bad preferred, other erased", bad_checksum(tagged(4, 0x40)), {}, EEPROM_FAILED, "none", false, false, -1, 0},
        {"both bad", bad_checksum(tagged(4, 0x40)), bad_checksum(tagged(3, 0x31)), EEPROM_FAILED, "none", false, false,
         -1, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        InitEEpromParameters();
        if (!c.sector0.empty()) {
            put_eeprom(0, c.sector0);
        }
        if (!c.sector1.empty()) {
            put_eeprom(1024, c.sector1);
        }
        eeprom().transfers.clear();
        EXPECT_EQ(IdentifyValidSector(), c.result) << c.name;
        settle();
        if (c.header_reads_only) {
            ASSERT_EQ(eeprom().transfers.size(), 2u) << c.name;
            EXPECT_EQ(eeprom().transfers[0].address, 0u);
            EXPECT_EQ(eeprom().transfers[1].address, 512u);
            EXPECT_EQ(eeprom().transfers[1].count, 6u);
        }
        EXPECT_EQ(lookup(0x100), c.loaded) << c.name;
        EXPECT_EQ(get_eeprom(0, 6) == kErasedHeader, c.sector0_invalidated || c.sector0.empty()) << c.name;
        EXPECT_EQ(get_eeprom(1024, 6) == kErasedHeader, c.sector1_invalidated || c.sector1.empty()) << c.name;
        // Where the next commit goes, and that the start-up then finds it.
        if (c.commit_to >= 0) {
            ASSERT_EQ(set(0x200, {0x77}), TWI_OK) << c.name;
            ASSERT_EQ(CommitBuffer(), TWI_OK) << c.name;
            settle();
            const unsigned active = static_cast<unsigned>(c.commit_to);
            const unsigned other = active == 0 ? 1024 : 0;
            EXPECT_NE(get_eeprom(active, 6), kErasedHeader) << c.name;
            EXPECT_EQ(get_eeprom(other, 6), kErasedHeader) << c.name;
            // An image of generation 0 is no image to the next start-up.
            const bool generation0 = get_eeprom(active, 2) == Bytes{0, 0};
            EXPECT_EQ(InitEEpromParameters(), 0);
            EXPECT_EQ(lookup(0x200), generation0 ? "none" : "77") << c.name;
            EXPECT_EQ(lookup(0x100), generation0 ? "none" : c.loaded) << c.name;
        } else {
            EXPECT_EQ(CommitBuffer(), EEPROM_FAILED) << c.name << ": no target";
        }
    }
}

// A header that cannot be read is never taken as an image: the check fails
// with the bus's code and changes nothing in the part or the store.
TEST_F(EepromStoreTest, UnreadableHeadersLoadNothing)
{
    put_eeprom(0, tagged(1, 0x01));
    put_eeprom(1024, tagged(1, 0x02));
    eeprom().power_off();
    EXPECT_EQ(InitEEpromParameters(), 0);
    EXPECT_EQ(IdentifyValidSector(), TWI_ADDRESS_NACK);
    EXPECT_EQ(lookup(0x100), "none");
    EXPECT_EQ(CommitBuffer(), EEPROM_FAILED);

    // With the part back the same store loads, and sector 1024 is given up.
    eeprom().power_on();
    EXPECT_EQ(IdentifyValidSector(), TWI_OK);
    EXPECT_EQ(lookup(0x100), "01");
    // A part that stops answering keeps what was loaded.
    settle();
    eeprom().power_off();
    EXPECT_EQ(IdentifyValidSector(), TWI_ADDRESS_NACK);
    EXPECT_EQ(lookup(0x100), "01");
}

// ---- lookups, parameter writes, commit ---------------------------------------

TEST_F(EepromStoreTest, ImageExamplesByteForByte)
{
    // An empty part gets its first image by a raw write and a re-check.
    const Bytes first = {0x00, 0x01, 0x00, 0x08, 0xFD, 0xF9, 0xFF, 0xFF};
    EXPECT_EQ(store_image(1, {}), first);
    InitEEpromParameters();
    EXPECT_EQ(IdentifyValidSector(), EEPROM_NO_IMAGE);
    EXPECT_EQ(set(9, {1, 2, 3, 4}), EEPROM_FULL) << "an empty store takes no parameter";
    EXPECT_EQ(CommitBuffer(), EEPROM_FAILED);
    ASSERT_EQ(write(0, first), TWI_OK);
    settle();
    EXPECT_EQ(IdentifyValidSector(), TWI_OK);
    EXPECT_EQ(lookup(9), "none");

    ASSERT_EQ(set(9, {1, 2, 3, 4}), TWI_OK);
    EXPECT_EQ(get_eeprom(1024, 6), kErasedHeader) << "a parameter write changes only RAM";
    ASSERT_EQ(CommitBuffer(), TWI_OK);
    settle();
    EXPECT_EQ(get_eeprom(1024, 14),
              (Bytes{0x00, 0x01, 0x00, 0x0E, 0xFD, 0x55, 0x00, 0x94, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF}));
    EXPECT_EQ(get_eeprom(0, 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // A second commit moves it back to sector 0, with the same generation.
    ASSERT_EQ(set(9, {5, 6, 7, 8}), TWI_OK);
    ASSERT_EQ(CommitBuffer(), TWI_OK);
    settle();
    EXPECT_EQ(get_eeprom(0, 14), store_image(1, {{9, {5, 6, 7, 8}}}));
    EXPECT_EQ(get_eeprom(1024, 6), kErasedHeader);
    EXPECT_EQ(InitEEpromParameters(), 0);
    EXPECT_EQ(lookup(9), "05060708");
    uint8_t data[15];
    uint8_t length = 0;
    EXPECT_EQ(readNetParameter(9, data, &length), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(readNetParameter(8, data, &length), 1);
}

TEST_F(EepromStoreTest, ParameterWritesReplaceAppendAndKeepOrder)
{
    put_eeprom(0, store_image(7, {{8, {1, 2, 3, 4, 5, 6}}, {9, {10, 0, 0, 1}}, {0x123, {0xAA}}, {9, {0xDD}}}));
    InitEEpromParameters();
    settle();
    EXPECT_EQ(lookup(9), "0A000001") << "the first record is the one found";
    EXPECT_EQ(lookup(0x124), "none");

    // Every record of the identifier is replaced, shorter or longer, in place.
    ASSERT_EQ(set(9, {0x0B}), TWI_OK);
    ASSERT_EQ(set(0x123, {0xB1, 0xB2, 0xB3}), TWI_OK);
    ASSERT_EQ(set(0x456, {}), TWI_OK); // appended, no data
    ASSERT_EQ(set(8, {1, 2, 3, 4, 5, 7}), TWI_OK);
    ASSERT_EQ(CommitBuffer(), TWI_OK);
    settle();
    const Bytes expect =
        store_image(7, {{8, {1, 2, 3, 4, 5, 7}}, {9, {0x0B}}, {0x123, {0xB1, 0xB2, 0xB3}}, {9, {0x0B}}, {0x456, {}}});
    EXPECT_EQ(get_eeprom(1024, expect.size()), expect);
    EXPECT_EQ(lookup(0x456), "");
    EXPECT_EQ(lookup(8), "010203040507");
}

// A record belongs to its image only when its header and its data lie inside
// the total length. One that runs past it is not found and is left out of
// the next image, whatever the RAM image holds beyond the length: here the
// records of a rejected image of a higher generation at 0, read first, or the
// erased fill when the image at 1024 is alone.
TEST_F(EepromStoreTest, RecordsPastTheTotalLengthAreNoPartOfTheImage)
{
    const Bytes rejected = bad_checksum(store_image(2, {{0x100, {0x02}}, {9, {0x0A, 0x63, 0x63, 0x63}}}));
    const test::Record first = {0x100, {0x01}};                // bytes 6-8
    const test::Record second = {9, {0x0A, 0x01, 0x02, 0x03}}; // bytes 9-14
    const Bytes whole = store_image(1, {first, second});       // end marker 15-16
    struct Case {
        const char* name;
        bool after_rejected;
        uint16_t length;
        std::vector<test::Record> found;
    };
    const Case cases[] = {
        {"whole image", true, 17, {first, second}},
        {"end marker past the length", true, 15, {first, second}},
        {"last data byte past the length", true, 14, {first}},
        {"record header split by the length", true, 10, {first}},
        {"length at the end of a record", true, 9, {first}},
        {"first record's data past the length", true, 8, {}},
        {"alone, first record's data past the length", false, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.after_rejected) {
            put_eeprom(0, rejected);
        }
        put_eeprom(1024, test::image_of_length(whole, c.length));
        EXPECT_EQ(InitEEpromParameters(), 0);
        settle();
        for (const test::Record& r : {first, second}) {
            const bool found = std::find(c.found.begin(), c.found.end(), r) != c.found.end();
            EXPECT_EQ(lookup(r.first), found ? hex(r.second) : "none") << "parameter " << r.first;
        }
        // The next image holds the records found and the new one, nothing else.
        ASSERT_EQ(set(0x20, {0x77}), TWI_OK);
        ASSERT_EQ(CommitBuffer(), TWI_OK);
        settle();
        std::vector<test::Record> next = c.found;
        next.push_back({0x20, {0x77}});
        const Bytes expect = store_image(1, next);
        EXPECT_EQ(get_eeprom(0, expect.size()), expect);
    }
}

// A record of more than 15 data bytes or with an identifier above 0xFFE is
// refused (1): the length field has four bits and 0xFFF marks the end.
TEST_F(EepromStoreTest, UnstorableRecordsAreRefused)
{
    const Bytes image = store_image(1, {{0x10, {1}}});
    put_eeprom(0, image);
    InitEEpromParameters();
    settle();
    EXPECT_EQ(set(0x11, Bytes(16, 0x22)), EEPROM_FAILED);
    EXPECT_EQ(set(0xFFF, {1}), EEPROM_FAILED);
    EXPECT_EQ(set(0xFFFF, {1}), EEPROM_FAILED);
    EXPECT_EQ(set(0x11, Bytes(15, 0x22)), TWI_OK);
    EXPECT_EQ(set(0xFFE, {3}), TWI_OK);
    EXPECT_EQ(lookup(0xFFE), "03");
    EXPECT_EQ(lookup(0x10), "01");
}

// An image holds at most 256 bytes: a write that would pass it answers 8 and
// the current image stays as it was.
TEST_F(EepromStoreTest, FullStoreKeepsItsImage)
{
    std::vector<test::Record> records;
    for (uint16_t id = 0; id < 14; ++id) {
        records.push_back({static_cast<uint16_t>(0x300 + id), Bytes(15, static_cast<uint8_t>(id))});
    }
    const Bytes image = store_image(2, records); // 6 + 14 x 17 + 2 = 246 bytes
    ASSERT_EQ(image.size(), 246u);
    put_eeprom(1024, image);
    InitEEpromParameters();
    settle();
    EXPECT_EQ(set(0x400, Bytes(9, 1)), EEPROM_FULL); // 257
    EXPECT_EQ(set(0x301, Bytes(15, 9)), EEPROM_FULL) << "even a replacement needs room for the new record";
    EXPECT_EQ(lookup(0x301), "010101010101010101010101010101");
    EXPECT_EQ(lookup(0x400), "none");
    ASSERT_EQ(set(0x400, Bytes(8, 1)), TWI_OK); // exactly 256
    EXPECT_EQ(set(0x401, {}), EEPROM_FULL);
    ASSERT_EQ(CommitBuffer(), TWI_OK);
    settle();
    records.push_back({0x400, Bytes(8, 1)});
    const Bytes full = store_image(2, records);
    ASSERT_EQ(full.size(), 256u);
    EXPECT_EQ(get_eeprom(0, 256), full);
}

TEST_F(EepromStoreTest, FailedCommitKeepsSectorsAndTarget)
{
    put_eeprom(0, tagged(1, 0x01));
    InitEEpromParameters();
    settle();
    ASSERT_EQ(set(0x100, {0x02}), TWI_OK);
    eeprom().power_off();
    EXPECT_EQ(CommitBuffer(), TWI_ADDRESS_NACK);
    eeprom().power_on();
    EXPECT_EQ(get_eeprom(0, 11), tagged(1, 0x01)) << "the old image is untouched";
    ASSERT_EQ(CommitBuffer(), TWI_OK);
    settle();
    EXPECT_EQ(get_eeprom(1024, 11), tagged(1, 0x02));
    EXPECT_EQ(get_eeprom(0, 6), kErasedHeader);
}

} // namespace
