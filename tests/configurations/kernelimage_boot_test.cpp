// The whole boot of the simulated board in one configuration, in the
// system's start-up order: the board-user-init hooks in their
// order, the console banner, then the boot modules, each after the modules it
// names ("nand flash driver" after "Resource Manager" and "WLFS2"), and the
// devices and regions they leave published. Run on every configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "nandflash_iodev.h"
#include "platform/host/harness.h"
#include "platform/host/registry.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

size_t index_of(const std::vector<std::string>& v, const std::string& s)
{
    return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

class WholeBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::power_on();
        platform::boot();
        ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
        console_ = lines_of(sim::board().console);
    }
    std::vector<std::string> console_;
};

// The raw NAND device, the system controller's clock, the DMX ports, the pin
// device, the CAN device, the system device, then the flash file system's
// devices last (the simulated kernel has no SD card device).
TEST_F(WholeBoot, BoardUserInitHooksRunInTheirOrder)
{
    const std::vector<std::string> hooks = {"nandflash", "ShutDownController", "DmxDevice",        "GpioDevice",
                                            "CanDevice", "CpuDevice",          "flash_file_system"};
    EXPECT_EQ(hooks, platform::booted_user_init_hooks());
}

// Each module after the modules it names, as the console shows them, each
// followed by its start function's answer: every one succeeds.
TEST_F(WholeBoot, BootModulesStartInTheirOrder)
{
    const std::vector<std::string> modules = {"Resource Manager",      "WLFS2",
                                              "nand flash driver",     "USB",
                                              "Ethernet-Phy Poll",     "System Resources",
                                              "SDIO/MM Card IO",       "Socket Emulation (for stop-mode debug)",
                                              "Late KernelRange Clear"};
    EXPECT_EQ(modules, platform::booted_modules());

    std::vector<std::string> shown;
    for (size_t i = 0; i < console_.size(); ++i) {
        const std::string& line = console_[i];
        const std::string start = "Starting boot module \"";
        if (line.compare(0, start.size(), start) == 0) {
            shown.push_back(line.substr(start.size(), line.size() - start.size() - 1));
            ASSERT_LT(i + 1, console_.size()) << line;
            EXPECT_EQ("Success", console_[i + 1]) << line;
        }
        EXPECT_EQ(std::string::npos, line.find("not started")) << line;
    }
    EXPECT_EQ(modules, shown);
}

TEST_F(WholeBoot, ConsoleShowsTheBannerBeforeTheModules)
{
    const size_t banner = index_of(console_, "INTEGRITY v5.0.11");
    const size_t first_module = index_of(console_, "Starting boot module \"Resource Manager\"");
    ASSERT_LT(banner, console_.size());
    ASSERT_LT(first_module, console_.size());
    EXPECT_LT(banner, first_module);
    ASSERT_LT(banner + 1, console_.size());
    EXPECT_EQ(0u, console_[banner + 1].find("BSP: AT91SAM9263-8495"));
    EXPECT_LT(index_of(console_, "Starting boot module \"WLFS2\""),
              index_of(console_, "Starting boot module \"nand flash driver\""));
}

// What the application finds by name once "System Resources" has run, and
// the raw device ready for commands.
TEST_F(WholeBoot, DevicesAndRegionsArePublishedAndTheRawDeviceGetsReady)
{
    const std::vector<std::string> published = platform::published_resources();
    for (const char* name : {"NfIodev0", "_nandflashbuf", "CpuDev", "GpioDev0", "CanDev0", "DmxDev1", "DmxDev2"}) {
        EXPECT_NE(published.end(), std::find(published.begin(), published.end(), name)) << name;
    }
    Object device = nullptr;
    ASSERT_EQ(Success, RequestResource(&device, "NfIodev0", KCFG_SYSTEM_PASSWORD));
    Value busy = 1;
    for (int ms = 0; ms < 100 && busy != 0; ++ms) {
        ASSERT_EQ(Success, ReadIODeviceRegister(device, kNfReadRegBusy, &busy));
        platform::run_for(sim::ms(1));
    }
    EXPECT_EQ(0u, busy);
}

} // namespace
