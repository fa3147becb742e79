// The store's start-up and a commit, recorded from SDA and SCL into a VCD
// file and decoded by sigrok-cli with its i2c and eeprom24xx decoders: the
// reads and writes on the wire are the ones the store made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "at91sam9263_sw_i2c.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/vcd.h"
#include "support/eeprom_images.h"
#include "support/sigrok_decode.h"

namespace {

using test::Bytes;
using test::store_image;

using Operation = test::EepromOperation;

// Pages of a write as the 24LC16 takes them: never across a 16-byte boundary.
void add_pages(std::vector<Operation>* ops, unsigned eeprom_address, const Bytes& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const unsigned a = eeprom_address + static_cast<unsigned>(done);
        const size_t page = std::min<size_t>(data.size() - done, 16 - (a & 15));
        ops->push_back({false, test::part_address(a), Bytes(data.begin() + done, data.begin() + done + page)});
        done += page;
    }
}

TEST(EepromSigrokTest, DecodedTrafficIsTheStores)
{
    if (!test::sigrok_installed()) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    platform::power_on();
    sim::board().eeprom.erase();
    const Bytes old_image = store_image(1, {{9, {10, 1, 2, 3}}, {8, {1, 2, 3, 4, 5, 6}}, {0x123, Bytes(12, 0x5A)}});
    test::put_eeprom(0, old_image);

    char dir[] = "/tmp/eeprom_sigrok_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/twi.vcd";
    sim::VcdWriter vcd(sim::ns(10));
    const unsigned scl = vcd.add_signal("SCL", true);
    const unsigned sda = vcd.add_signal("SDA", true);
    std::string error;
    ASSERT_TRUE(vcd.open(path, &error)) << error;
    sim::board().i2c.watch([&](bool d, bool c) {
        vcd.set(sda, d);
        vcd.set(scl, c);
    });

    // Start-up as the board initialisation does it, then a parameter write
    // and its commit.
    ASSERT_EQ(dev_at91sam926x_twi_init(1), 0u);
    const uint8_t ip[4] = {10, 9, 8, 7};
    ASSERT_EQ(WriteEEpromParameter(9, ip, 4), 0);
    ASSERT_EQ(CommitBuffer(), 0);
    sim::board().events.advance_to(sim::board().events.now() + sim::board().eeprom.kWriteCycle);
    vcd.close();

    // What the store made: the two headers and the image at 0 read; the new
    // image written to 1024 with its generation last; sector 0 invalidated.
    const Bytes new_image = store_image(1, {{9, {10, 9, 8, 7}}, {8, {1, 2, 3, 4, 5, 6}}, {0x123, Bytes(12, 0x5A)}});
    std::vector<Operation> expect = {
        {true, 0, Bytes(old_image.begin(), old_image.begin() + 6)},
        {true, 512, Bytes(6, 0xFF)},
        {true, 0, old_image},
    };
    add_pages(&expect, 1026, Bytes(new_image.begin() + 2, new_image.end()));
    add_pages(&expect, 1024, Bytes(new_image.begin(), new_image.begin() + 2));
    add_pages(&expect, 0, Bytes(6, 0xFF));

    unsigned no_reply = 0;
    const std::vector<Operation> got = test::eeprom_operations(path, "SCL", "SDA", &no_reply);
    EXPECT_TRUE(got == expect) << "decoded:" << test::show(got) << "\nthe store's:" << test::show(expect);
    // The part was polled through each write cycle: every poll is a control
    // byte nobody acknowledged.
    EXPECT_EQ(no_reply, sim::board().eeprom.busy_nacks);
    EXPECT_GT(no_reply, 0u);

    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
