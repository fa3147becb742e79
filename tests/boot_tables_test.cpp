// The link-time tables: board-user-init hooks in their order, boot modules
// after their prerequisites depth first, reserved and named memory regions in
// the memory map, and the kernel's start-up around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "at91sam926x.h"
#include "kernel/resource.h"
#include "kernel/tables.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/registry.h"
#include "platform/host/serial_console.h"
#include "platform/host/tables.h"
#include "sim/board.h"

// The kernel-space main of the kernel side, under its host name.
extern "C" int kernel_space_main(int argc, char** argv, char** envp);

namespace {

std::vector<std::string> g_ran;

Error init_late()
{
    return g_ran.push_back("late"), Success;
}
Error init_early()
{
    return g_ran.push_back("early"), Success;
}
Error init_failing()
{
    return g_ran.push_back("failing"), 1;
}

Error start_c()
{
    return g_ran.push_back("C"), Success;
}
Error start_b()
{
    return g_ran.push_back("B"), Success;
}
Error start_a()
{
    return g_ran.push_back("A"), Success;
}
Error start_broken()
{
    return g_ran.push_back("Broken"), 1;
}
Error start_after_broken()
{
    return g_ran.push_back("AfterBroken"), Success;
}
Error start_tolerant()
{
    return g_ran.push_back("Tolerant"), Success;
}
Value ignore_any(const char*)
{
    return 0;
}

const char* const kNeedB[] = {"Test B", nullptr};
const char* const kNeedA[] = {"Test A", nullptr};
const char* const kNone[] = {nullptr};
const char* const kNeedBroken[] = {"Test Broken", nullptr};
const char* const kNeedMissing[] = {"Test Missing", "Test A", nullptr};

} // namespace

// Defined out of order on purpose: the walk follows what the entries carry.
BSP_USER_INIT_ENTRY(test_late, init_late, BspInitCpu);
BSP_USER_INIT_ENTRY(test_failing, init_failing, BspInitGpio);
BSP_USER_INIT_ENTRY(test_early, init_early, BspInitRawNand);

BOOT_MODULE_ENTRY(test_c) = {start_c, nullptr, "Test C", kNeedB};
BOOT_MODULE_ENTRY(test_b) = {start_b, nullptr, "Test B", kNeedA};
BOOT_MODULE_ENTRY(test_a) = {start_a, nullptr, "Test A", kNone};
BOOT_MODULE_ENTRY(test_broken) = {start_broken, nullptr, "Test Broken", kNone};
BOOT_MODULE_ENTRY(test_after_broken) = {start_after_broken, nullptr, "Test AfterBroken", kNeedBroken};
BOOT_MODULE_ENTRY(test_tolerant) = {start_tolerant, ignore_any, "Test Tolerant", kNeedMissing};

RESERVED_MEMORY_ENTRY(test_region) = {kMemoryRead | kMemoryWrite, 0x1FFF, 0xFFF, "_testbuf"};
KERNEL_NAMED_REGION(g_test_named, rwec, _testnamed, 8192);

namespace {

class BootTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::power_on();
        g_ran.clear();
    }
};

TEST_F(BootTables, BoardUserInitHooksRunInTheirOrderWhateverTheirResult)
{
    // The board's own hooks run too; they need the clocks that BSP_Initialize
    // has computed by then.
    CalculatePLLSettings();
    platform::run_bsp_user_init();
    EXPECT_EQ((std::vector<std::string>{"early", "failing", "late"}), g_ran);
}

TEST_F(BootTables, BootModulesStartAfterTheirPrerequisitesDepthFirst)
{
    platform::run_boot_modules();
    // A, B, C in dependency order although the table holds C, B, A.
    const std::vector<std::string>& ours = g_ran;
    auto pos = [&](const char* n) { return std::find(ours.begin(), ours.end(), n) - ours.begin(); };
    EXPECT_LT(pos("A"), pos("B"));
    EXPECT_LT(pos("B"), pos("C"));
    // A failed prerequisite keeps its dependant from starting, unless the
    // dependant's prerequisite function lets it go on.
    EXPECT_NE(ours.end(), std::find(ours.begin(), ours.end(), "Broken"));
    EXPECT_EQ(ours.end(), std::find(ours.begin(), ours.end(), "AfterBroken"));
    EXPECT_NE(ours.end(), std::find(ours.begin(), ours.end(), "Tolerant"));
    // The console shows each start function's answer after the module's line.
    const std::string& console = sim::board().console;
    EXPECT_NE(std::string::npos, console.find("Starting boot module \"Test A\"\nSuccess\n"));
    EXPECT_NE(std::string::npos, console.find("Starting boot module \"Test Broken\"\nFailed with error 1\n"));
    EXPECT_NE(std::string::npos, console.find("Boot module \"Test AfterBroken\" not started"));
}

TEST_F(BootTables, KernelBootModulesStartInTheirOrder)
{
    const std::vector<std::string> started = platform::run_boot_modules();
    const char* expected[] = {"Resource Manager",
                              "WLFS2",
                              "USB",
                              "Ethernet-Phy Poll",
                              "System Resources",
                              "SDIO/MM Card IO",
                              "Socket Emulation (for stop-mode debug)",
                              "Late KernelRange Clear"};
    size_t at = 0;
    for (const std::string& s : started) {
        if (at < 8 && s == expected[at]) {
            ++at;
        }
    }
    EXPECT_EQ(8u, at);
}

TEST_F(BootTables, MemoryMapNamesBothKindsOfRegionInSdram)
{
    Value count = 0;
    const MemoryMapEntry* table = nullptr;
    ASSERT_EQ(Success, BSP_GetMemoryMap(&count, &table));
    const MemoryMapEntry* reserved = nullptr;
    const MemoryMapEntry* named = nullptr;
    for (Value i = 0; i < count; ++i) {
        if (std::string(table[i].name) == "_testbuf") {
            reserved = &table[i];
        }
        if (std::string(table[i].name) == "_testnamed") {
            named = &table[i];
        }
    }
    ASSERT_NE(nullptr, reserved);
    ASSERT_NE(nullptr, named);
    EXPECT_EQ(0x2000u, reserved->last - reserved->first + 1);
    EXPECT_EQ(0u, reserved->first & 0xFFF);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_test_named), named->first);
    EXPECT_TRUE(sim::Sdram::is_host_address(named->first, 8192));
    EXPECT_TRUE(sim::Sdram::is_host_address(reserved->first, 0x2000));
    // The uncached alias reaches the same bytes.
    g_test_named[100] = 0x5A;
    EXPECT_EQ(0x5A, *reinterpret_cast<volatile unsigned char*>(named->first + 0x80000000u + 100));
}

TEST_F(BootTables, BootPublishesRegionsAndClocksAndReturnsAsTheApplication)
{
    platform::boot();
    Object region = nullptr;
    ASSERT_EQ(Success, RequestResource(&region, "_testbuf", KCFG_SYSTEM_PASSWORD));
    Address first = 0, last = 0;
    ASSERT_EQ(Success, GetMemoryRegionAddresses(region, &first, &last));
    EXPECT_EQ(0x1FFFu, last - first);
    Object clock = nullptr;
    EXPECT_EQ(Success, RequestResource(&clock, "StandardTick", KCFG_SYSTEM_PASSWORD));
    // Once the console exists, what is printed reaches the board as the port sends it.
    EXPECT_TRUE(platform::drain_console(sim::seconds(1)));
    const std::string& console = sim::board().console;
    EXPECT_NE(std::string::npos, console.find("INTEGRITY v5.0.11\n"));
    EXPECT_LT(console.find("BSP: "), console.find("Starting boot module \"Resource Manager\""));
    // The kernel-space main ran last and ended the initial task; the caller
    // goes on. It ends the task that calls it itself: nothing after it runs.
    platform::run_for(sim::ms(10));
    static bool after_main = false;
    after_main = false;
    Task task = nullptr;
    ASSERT_EQ(Success, CreateANSICTask(
                           150,
                           [] {
                               char name[] = "kernelimage";
                               char* argv[] = {name, nullptr};
                               char* envp[] = {nullptr};
                               kernel_space_main(1, argv, envp);
                               after_main = true;
                           },
                           0x4000, "main", &task));
    ASSERT_EQ(Success, RunTask(task));
    platform::run_for(sim::ms(10));
    EXPECT_FALSE(after_main);
}

} // namespace
