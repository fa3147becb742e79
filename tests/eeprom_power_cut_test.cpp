// A commit interrupted at any moment never loses the parameters: the power is
// cut after every single byte that the 24LC16 programs during a commit (the
// part and the bus stop there), the store starts again from what the part
// holds, and it must load either the old or the new image, never anything else.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "at91sam9263_sw_i2c.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "support/eeprom_images.h"

namespace {

using sim::Eeprom24lc16;
using test::Bytes;
using test::Record;
using test::store_image;

using Parameters = std::map<uint16_t, Bytes>;

Parameters parameters_of(const std::vector<Record>& records)
{
    Parameters p;
    for (const Record& r : records) {
        p.emplace(r.first, r.second); // the first record of an identifier counts
    }
    return p;
}

// What the store loaded, over every identifier any image of the history held.
Parameters loaded(const std::vector<uint16_t>& ids)
{
    Parameters p;
    for (uint16_t id : ids) {
        uint8_t data[15];
        uint8_t length = 0;
        if (readEEpromParameter(id, data, &length) == 0) {
            p.emplace(id, Bytes(data, data + length));
        }
    }
    return p;
}

std::string show(const Parameters& p)
{
    std::string out;
    for (const auto& kv : p) {
        char text[8];
        std::snprintf(text, sizeof text, " %03X=", kv.first);
        out += text;
        for (uint8_t b : kv.second) {
            std::snprintf(text, sizeof text, "%02X", b);
            out += text;
        }
    }
    return out.empty() ? " (nothing)" : out;
}

void settle()
{
    sim::board().events.advance_to(sim::board().events.now() + Eeprom24lc16::kWriteCycle);
}

// The start-up of the board: power on, the bus released, the store loaded.
void start_up()
{
    platform::power_on();
    TWIInit();
    InitEEpromParameters();
    settle(); // an invalidation of the start-up finishes its write cycle
}

struct Change {
    uint16_t id;
    Bytes data;
};

// A history of commits that leaves the part as the field would: each commit
// goes to the other sector, whose stale records stay behind the invalidated
// header. The last commit of the history is the one that is cut.
struct Scenario {
    const char* name;
    Bytes first_image;           // written raw into sector 0 of an erased part
    std::vector<Change> changes; // one commit each
};

void apply(const Change& c)
{
    ASSERT_EQ(WriteEEpromParameter(c.id, c.data.data(), static_cast<uint8_t>(c.data.size())), 0);
}

std::vector<Record> network_records(const Bytes& ip)
{
    return {{8, {0x00, 0x50, 0xC2, 0x11, 0x22, ip[3]}},
            {9, ip},
            {10, {0, 0, 0, 0}},
            {11, {255, 255, 255, 0}},
            {12, {10, 0, 0, 254}}};
}

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

class EepromPowerCutTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(EepromPowerCutTest, EveryCutLoadsTheOldOrTheNewImage)
{
    const Scenario& s = GetParam();
    sim::board().power_on();
    sim::board().eeprom.erase();
    test::put_eeprom(0, s.first_image);

    // The commits before the last one, each followed by a start-up.
    start_up();
    for (size_t i = 0; i + 1 < s.changes.size(); ++i) {
        apply(s.changes[i]);
        ASSERT_EQ(CommitBuffer(), 0);
        settle(); // the invalidation of the old sector finishes
        start_up();
    }
    std::vector<uint16_t> ids;
    for (uint16_t id = 0; id < 0x1000; ++id) {
        ids.push_back(id);
    }
    const Parameters before = loaded(ids);
    ASSERT_FALSE(before.empty());

    Bytes part(Eeprom24lc16::kSize);
    for (unsigned a = 0; a < part.size(); ++a) {
        part[a] = sim::board().eeprom.byte(a);
    }

    // The whole commit once, to know the new image and how many bytes it programs.
    unsigned programmed = 0;
    sim::board().eeprom.on_programmed = [&](unsigned, uint8_t) { ++programmed; };
    start_up();
    apply(s.changes.back());
    ASSERT_EQ(CommitBuffer(), 0);
    settle();
    start_up();
    const Parameters after = loaded(ids);
    ASSERT_NE(after, before);
    ASSERT_GT(programmed, 6u);

    // Cut after byte 1, 2, ..., all of them.
    for (unsigned cut = 1; cut <= programmed; ++cut) {
        sim::board().eeprom.program(0, part.data(), part.size());
        start_up();
        apply(s.changes.back());
        unsigned n = 0;
        sim::board().eeprom.on_programmed = [&](unsigned, uint8_t) {
            if (++n == cut) {
                sim::board().eeprom.power_off();
                sim::halt("power cut");
            }
        };
        bool cut_short = false;
        try {
            CommitBuffer();
            settle();
        } catch (const sim::Halt&) {
            cut_short = true;
        }
        sim::board().eeprom.on_programmed = nullptr;
        ASSERT_TRUE(cut_short) << "cut " << cut;

        start_up();
        const Parameters now = loaded(ids);
        EXPECT_TRUE(now == before || now == after)
            << s.name << ", cut after byte " << cut << " of " << programmed << ": loaded" << show(now) << "\n old"
            << show(before) << "\n new" << show(after);
        // Whatever it loaded, the store goes on working: the next commit lands.
        if (cut == programmed / 2 || cut == programmed) {
            const uint8_t mark[1] = {static_cast<uint8_t>(cut)};
            ASSERT_EQ(WriteEEpromParameter(0xABC, mark, 1), 0);
            ASSERT_EQ(CommitBuffer(), 0);
            settle();
            start_up();
            Parameters expect = now;
            expect[0xABC] = Bytes{mark[0]};
            EXPECT_EQ(loaded(ids), expect) << s.name << ", cut " << cut;
        }
    }
}

// The sector a commit writes still holds the records of the commit before the
// last one behind its invalidated header. In the later histories those stale
// records differ from the new ones only in the order of their bytes, which a
// 16-bit sum does not see: the new header over a stale body would pass the
// check, so the header's generation must reach the part last.
INSTANTIATE_TEST_SUITE_P(Histories, EepromPowerCutTest,
                         ::testing::Values(Scenario{"first commit after a raw image",
                                                    store_image(1, {{12, {10, 0, 0, 254}}}),
                                                    {{9, {10, 1, 2, 3}}}},
                                           Scenario{"a value's bytes swapped over three images",
                                                    store_image(1, network_records({10, 0, 1, 2})),
                                                    {{9, {10, 0, 5, 5}}, {9, {10, 0, 2, 1}}}},
                                           Scenario{"a long record over a longer history",
                                                    store_image(0x1234, network_records({10, 0, 0, 7})),
                                                    {{0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                                                     {0x100, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
                                                     {0x100, {2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}},
                                           Scenario{"a record appended, generation 0x00FF",
                                                    store_image(0x00FF, network_records({10, 0, 0, 3})),
                                                    {{10, {1, 0, 0, 0}}, {0x101, {0x42}}}}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return "History" + std::to_string(info.index);
                         });

} // namespace
