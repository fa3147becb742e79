// The board initialisation in the factory configuration: the same parameter
// store and network settings as in the performance configuration.
#include <gtest/gtest.h>

#include <string>

#include "global_table.h"
#include "kernel/resource.h"
#include "platform/host/harness.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "support/eeprom_images.h"

namespace {

TEST(FactoryBoardInit, BootsWithTwiDev0AndTheAddressFromTheStore)
{
    platform::power_on();
    sim::board().eeprom.erase();
    // Entry 9 holds the IP address, first byte highest: 0A 01 02 03 is read back as 0x0A010203 and
    // printed as 10.1.2.3. Entry 8 holds the six bytes of the hardware address. The erase before
    // it leaves this image as the part's only content.
    test::put_eeprom(1024, test::store_image(1, {{9, {0x0A, 0x01, 0x02, 0x03}}, {8, {6, 5, 4, 3, 2, 1}}}));
    platform::boot();
    Object twi = nullptr;
    EXPECT_EQ(Success, RequestResource(&twi, "TwiDev0", KCFG_SYSTEM_PASSWORD));
    EXPECT_EQ(0x0A010203u, NetDevs[0].ipAddress);
    EXPECT_EQ(0, std::string(reinterpret_cast<const char*>(NetDevs[0].hardwareAddress), 6).compare("\6\5\4\3\2\1"));
    // The boot text leaves over time, so it is searched only once the console has drained.
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    EXPECT_NE(std::string::npos, sim::board().console.find("BSP: AT91SAM9263-8495 @ 200 MHz\nIP Address: 10.1.2.3\n"))
        << sim::board().console;
}

} // namespace
