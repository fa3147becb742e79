// The raw NAND command device "NfIodev0" on the simulated board, used as the
// application's NAND wrapper uses it: the device and "_nandflashbuf"
// requested by name, the registers written, the command started with
// register 7 and register 8 polled every millisecond of virtual time until it
// reads 0. Whether a command reached the part is seen on the bus: every
// chip-driver sequence goes through the NAND window at 0x40000000. Run on
// every configuration, with and without the request check.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/tables.h"
#include "kernel/task.h"
#include "nandflash_iodev.h"
#include "platform/host/flash_fs.h"
#include "platform/host/harness.h"
#include "platform/host/registry.h"
#include "platform/host/scheduler.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "support/booted_device.h"
#include "support/case_name.h"

extern "C" {
extern const BspUserInitEntry __ghsentry_bspuserinit_nandflash;
extern const BootModuleEntry __ghsentry_boot_module_nf;
}

namespace {

constexpr uint32_t kNandWindow = 0x40000000;
constexpr uint32_t kNandWindowLast = 0x4FFFFFFF;
constexpr Value kPageBytes = 2048;
constexpr Value kPagesPerBlock = 64;
constexpr Value kBlocks = 2048;

// Blocks the raw area and the request check allow in both configurations.
constexpr Value kRawBlock = 100;

// The device record behind the vector that "NfIodev0" registered.
NandCommandBlock& command_block()
{
    platform::IODeviceObject* d = platform::find_iodevice("NfIodev0");
    EXPECT_NE(nullptr, d);
    return *reinterpret_cast<NandCommandBlock*>(reinterpret_cast<char*>(d->vector) -
                                                offsetof(NandCommandBlock, vector));
}

// The application's view of "NfIodev0" and "_nandflashbuf".
class NfIodev : public test::BootedDevice {
public:
    NfIodev() : BootedDevice("NfIodev0") {}

    // A new part: erased, no bad block, no fault (the part keeps its array
    // across power cycles).
    void before_boot() override { sim::board().nand.factory_new(); }

    void SetUp() override
    {
        BootedDevice::SetUp();
        Object region = nullptr;
        ASSERT_EQ(Success, RequestResource(&region, "_nandflashbuf", KCFG_SYSTEM_PASSWORD));
        Address first = 0;
        Address last = 0;
        ASSERT_EQ(Success, GetMemoryRegionAddresses(region, &first, &last));
        ASSERT_EQ(kNfBufferRegionSize, last - first + 1);
        region_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
        if (wait_ready_at_set_up_) {
            ASSERT_TRUE(wait_idle()) << "the task never got ready";
        }
    }

    Value reg(Value n)
    {
        Value v = 0xDEADBEEF;
        EXPECT_EQ(Success, read(n, &v)) << "register " << n;
        return v;
    }

    // Polls register 8 every millisecond until it reads 0; false after the bound.
    bool wait_idle(unsigned bound_ms = 2000)
    {
        for (unsigned ms = 0; ms < bound_ms; ++ms) {
            if (reg(kNfReadRegBusy) == 0) {
                return true;
            }
            platform::run_for(sim::ms(1));
        }
        return reg(kNfReadRegBusy) == 0;
    }

    // Starts a command and waits for its end; answers whether it was accepted.
    bool run(Value command)
    {
        if (write(kNfWriteRegCommand, command) != Success) {
            return false;
        }
        EXPECT_TRUE(wait_idle());
        return true;
    }

    // What the wrapper writes before a read or a program.
    void set_page(Value block, Value page, Value column, Value length)
    {
        ASSERT_EQ(Success, write(kNfWriteRegBlock, block));
        ASSERT_EQ(Success, write(kNfWriteRegPage, page));
        ASSERT_EQ(Success, write(kNfWriteRegColumn, column));
        ASSERT_EQ(Success, write(kNfWriteRegLength, length));
        ASSERT_EQ(Success, write(kNfWriteRegBegin, 1));
        ASSERT_EQ(Success, write(kNfWriteRegEnd, 1));
    }

    // The wrapper's operations.
    std::vector<uint8_t> read_page(Value block, Value page, Value column = 0, Value length = kPageBytes)
    {
        EXPECT_EQ(0u, reg(kNfReadRegBusy));
        set_page(block, page, column, length);
        EXPECT_TRUE(run(kNfCommandRead));
        return std::vector<uint8_t>(region_, region_ + length);
    }
    void program_page(Value block, Value page, const std::vector<uint8_t>& data, Value column = 0)
    {
        EXPECT_EQ(0u, reg(kNfReadRegBusy));
        set_page(block, page, column, static_cast<Value>(data.size()));
        std::memcpy(region_, data.data(), data.size());
        ASSERT_EQ(Success, write(kNfWriteRegGuard, kNfProgramGuard));
        EXPECT_TRUE(run(kNfCommandProgram));
    }
    void erase_block(Value block)
    {
        EXPECT_EQ(0u, reg(kNfReadRegBusy));
        ASSERT_EQ(Success, write(kNfWriteRegBlock, block));
        ASSERT_EQ(Success, write(kNfWriteRegGuard, kNfEraseGuard));
        EXPECT_TRUE(run(kNfCommandErase));
    }
    Value check_block(Value block)
    {
        EXPECT_EQ(0u, reg(kNfReadRegBusy));
        EXPECT_EQ(Success, write(kNfWriteRegBlock, block));
        EXPECT_TRUE(run(kNfCommandCheckBlock));
        return reg(kNfReadRegCheckResult);
    }

    // NAND window accesses while fn runs: 0 means no chip-driver sequence.
    template <typename F> size_t nand_accesses(F fn)
    {
        sim::board().bus.start_trace(kNandWindow, kNandWindowLast);
        fn();
        return sim::board().bus.stop_trace().size();
    }

    // Registers 1-7: what a command that does nothing leaves as it was.
    std::vector<Value> fields()
    {
        std::vector<Value> r;
        for (Value n = kNfReadRegBlock; n <= kNfReadRegCheckResult; ++n) {
            r.push_back(reg(n));
        }
        return r;
    }
    // Registers 1-7 and 9.
    std::vector<Value> registers()
    {
        std::vector<Value> r = fields();
        r.push_back(reg(kNfReadRegCommand));
        return r;
    }

    static std::vector<uint8_t> pattern(Value length, uint8_t seed)
    {
        std::vector<uint8_t> d(length);
        for (Value i = 0; i < length; ++i) {
            d[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        }
        return d;
    }

    uint8_t* region_ = nullptr;
    bool wait_ready_at_set_up_ = true;
};

// ---------------------------------------------------------------------------
// Registration, boot module, task

TEST(NfIodevTables, HookAndBootModuleAsTheKernelFindsThem)
{
    EXPECT_EQ(BspInitRawNand, __ghsentry_bspuserinit_nandflash.order);
    EXPECT_EQ(nandflash_iodev_register, __ghsentry_bspuserinit_nandflash.init);
    const BootModuleEntry& m = __ghsentry_boot_module_nf;
    EXPECT_STREQ("nand flash driver", m.displayName);
    EXPECT_EQ(nandflash_iodev_boot, m.start);
    ASSERT_NE(nullptr, m.prerequisites);
    EXPECT_STREQ("Resource Manager", m.prerequisites[0]);
    EXPECT_STREQ("WLFS2", m.prerequisites[1]);
    EXPECT_EQ(nullptr, m.prerequisites[2]);
    ASSERT_NE(nullptr, m.prerequisite);
    for (const char* name : {"Resource Manager", "WLFS2", "anything"}) {
        EXPECT_EQ(0u, m.prerequisite(name)) << name;
    }
}

TEST(NfIodevTables, RegistrationFillsOpenAndRegistersOnlyAndPrintsNothing)
{
    platform::power_on();
    EXPECT_EQ(Success, nandflash_iodev_register());
    NandCommandBlock& cb = command_block();
    const IODeviceVectorStruct& v = cb.vector;
    EXPECT_EQ(nandflash_iodev_create, v.Open);
    EXPECT_EQ(nandflash_iodev_read_register, v.ReadRegister);
    EXPECT_EQ(nandflash_iodev_write_register, v.WriteRegister);
    EXPECT_EQ(nullptr, v.ReadBuffer);
    EXPECT_EQ(nullptr, v.WriteBuffer);
    EXPECT_EQ(nullptr, v.ReadBuffers);
    EXPECT_EQ(nullptr, v.WriteBuffers);
    EXPECT_EQ(nullptr, v.ReadStatus);
    EXPECT_EQ(nullptr, v.WriteStatus);
    EXPECT_EQ(nullptr, v.Reset);
    EXPECT_STREQ("NfIodev0", v.Name);
    // Registered: the record is still all zero.
    EXPECT_EQ(0u, cb.startFlag);
    EXPECT_EQ(0u, cb.busy);
    EXPECT_EQ(nullptr, cb.task);
    // A second registration fails; the result goes to the walker, unprinted.
    EXPECT_EQ(ObjectAlreadyRegistered, nandflash_iodev_register());
    EXPECT_TRUE(sim::board().console.empty());
}

class NfIodevBoot : public NfIodev {
public:
    NfIodevBoot() { wait_ready_at_set_up_ = false; }
    void before_boot() override
    {
        NfIodev::before_boot();
        // Whatever the region held before is cleared by the task, in its
        // first 2048 bytes only.
        Value count = 0;
        const MemoryMapEntry* map = nullptr;
        ASSERT_EQ(Success, BSP_GetMemoryMap(&count, &map));
        for (Value i = 0; i < count; ++i) {
            if (std::string(map[i].name) == "_nandflashbuf") {
                std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(map[i].first)), 0xA5, 4096);
            }
        }
    }
};

TEST_F(NfIodevBoot, TaskStartsBusyThenBindsClearsTheBufferAndGoesIdle)
{
    NandCommandBlock& cb = command_block();
    // The boot module has run init; the task at priority 10 has not run yet.
    EXPECT_EQ(1u, cb.startFlag);
    EXPECT_EQ(1u, reg(kNfReadRegBusy));
    EXPECT_EQ(0xFFFFFFFFu, reg(kNfReadRegBlock));
    EXPECT_EQ(0xFFFFFFFFu, reg(kNfReadRegPage));
    EXPECT_EQ(0u, reg(kNfReadRegColumn));
    EXPECT_EQ(0u, reg(kNfReadRegLength));
    EXPECT_EQ(0u, reg(kNfReadRegBegin));
    EXPECT_EQ(0u, reg(kNfReadRegEnd));
    EXPECT_EQ(0u, reg(kNfReadRegCheckResult));
    EXPECT_EQ(kNfCommandNone, reg(kNfReadRegCommand));
    EXPECT_EQ(kNfRefused, write(kNfWriteRegCommand, kNfCommandNone));
    ASSERT_NE(nullptr, cb.task);
    platform::TaskRecord* task = static_cast<platform::TaskRecord*>(cb.task);
    EXPECT_EQ("nand_task", task->name);
    EXPECT_EQ(10u, task->priority);
    EXPECT_EQ(16384u, task->stack_size);

    ASSERT_TRUE(wait_idle());
    EXPECT_NE(nullptr, cb.semaphore);
    EXPECT_EQ(kNfBufferSize, cb.bufferSize);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region_) + 0x80000000u, reinterpret_cast<uintptr_t>(cb.buffer));
    for (Value i = 0; i < kNfBufferSize; ++i) {
        ASSERT_EQ(0, region_[i]) << i;
    }
    EXPECT_EQ(0xA5, region_[kNfBufferSize]);
    // Bound to the part through the board interface of the ranges.
    EXPECT_STREQ("K9Fx NAND Flash Chip", cb.nand.board.name);
    EXPECT_EQ(kBlocks, cb.nand.blockCount);
    EXPECT_EQ(kPagesPerBlock, cb.nand.chip.pagesPerBlock(&cb.nand));
    EXPECT_EQ(kPageBytes, cb.nand.chip.pageSize(&cb.nand));
}

TEST_F(NfIodevBoot, ConsoleShowsTheModuleAfterResourceManagerAndWlfs2)
{
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    const std::string& console = sim::board().console;
    const size_t rm = console.find("Starting boot module \"Resource Manager\"");
    const size_t wlfs = console.find("Starting boot module \"WLFS2\"");
    const size_t nf = console.find("Starting boot module \"nand flash driver\"");
    ASSERT_NE(std::string::npos, nf);
    EXPECT_LT(rm, nf);
    EXPECT_LT(wlfs, nf);
    EXPECT_EQ(std::string::npos, console.find("not started"));
}

class NfIodevNoTask : public NfIodevBoot {
public:
    void before_boot() override
    {
        NfIodevBoot::before_boot();
        platform::fail_task_creation("nand_task");
    }
};

// The task cannot be created: init cleans up and answers 1, the module still
// succeeds, busy stays 1 and every start is refused.
TEST_F(NfIodevNoTask, BusyForEverAndEveryStartRefused)
{
    NandCommandBlock& cb = command_block();
    EXPECT_EQ(nullptr, cb.task);
    EXPECT_FALSE(wait_idle(100));
    for (Value command : {0u, 3u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kNfRefused, write(kNfWriteRegCommand, command)) << command;
    }
    EXPECT_EQ(kNfCommandNone, reg(kNfReadRegCommand));
    EXPECT_EQ(1u, reg(kNfReadRegBusy));
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    EXPECT_NE(std::string::npos, sim::board().console.find("Starting boot module \"nand flash driver\"\nSuccess\n"));
    EXPECT_NE(std::string::npos, sim::board().console.find("Starting boot module \"System Resources\""));
}

TEST(NfIodevInit, FailedTaskCreationAnswersOne)
{
    platform::power_on();
    platform::attach_application_task();
    ASSERT_EQ(Success, nandflash_iodev_register());
    platform::fail_task_creation("nand_task");
    EXPECT_EQ(1u, nandflash_iodev_init());
    EXPECT_EQ(1u, command_block().busy);
    // The boot module passes nothing on.
    EXPECT_EQ(Success, nandflash_iodev_boot());
}

class NfIodevNoSemaphore : public NfIodevBoot {
public:
    void before_boot() override
    {
        NfIodevBoot::before_boot();
        platform::fail_semaphore_creation("nand_task");
    }
};

// The semaphore cannot be created: the task closes itself, busy stays 1.
TEST_F(NfIodevNoSemaphore, TaskHaltsAndBusyStaysOne)
{
    NandCommandBlock& cb = command_block();
    EXPECT_FALSE(wait_idle(100));
    EXPECT_EQ(nullptr, cb.semaphore);
    ASSERT_NE(nullptr, cb.task);
    EXPECT_EQ(platform::TaskState::Done, static_cast<platform::TaskRecord*>(cb.task)->state);
    EXPECT_EQ(kNfRefused, write(kNfWriteRegCommand, kNfCommandRead));
    EXPECT_EQ(1u, reg(kNfReadRegBusy));
    // Nothing of the buffer was touched.
    EXPECT_EQ(nullptr, cb.buffer);
}

// A part that no chip driver accepts: the binding fails, the task still gets
// ready, and every command finishes at once without reaching the part (and,
// with the request check, without asking the chip driver for its sizes).
class NfIodevUnbound : public NfIodev {
public:
    void before_boot() override
    {
        NfIodev::before_boot();
        sim::board().nand.set_ids(sim::K9f2g08::kMakerSamsung, 0x00);
    }
};

TEST_F(NfIodevUnbound, CommandsFinishAtOnceWithoutReachingThePart)
{
    EXPECT_EQ(0u, command_block().nand.blockCount);
    set_page(kRawBlock, 0, 0, kPageBytes);
    const std::pair<Value, Value> commands[] = {{kNfCommandRead, 0},
                                                {kNfCommandProgram, kNfProgramGuard},
                                                {kNfCommandErase, kNfEraseGuard},
                                                {kNfCommandCheckBlock, 0},
                                                {kNfCommandMarkBad, kNfMarkBadGuard}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(Success, write(kNfWriteRegGuard, c.second));
        EXPECT_EQ(0u, nand_accesses([&] { EXPECT_TRUE(run(c.first)); }));
        EXPECT_EQ(0u, reg(kNfReadRegBusy));
    }
    EXPECT_EQ(0u, reg(kNfReadRegCheckResult));
    EXPECT_EQ(0u, reg(kNfReadRegPage));
}

// ---------------------------------------------------------------------------
// Registers

TEST_F(NfIodev, OpenIsAccepted)
{
    EXPECT_EQ(Success, nandflash_iodev_create(&command_block().vector));
}

TEST_F(NfIodev, ReadRegisterZeroDeliversNothingAndTenAndAboveAre94)
{
    Value v = 0x12345678;
    EXPECT_EQ(Success, read(0, &v));
    EXPECT_EQ(0x12345678u, v);
    for (Value n : {10u, 11u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        v = 0x12345678;
        EXPECT_EQ(kNfRegisterOutOfRange, read(n, &v)) << n;
        EXPECT_EQ(0x12345678u, v) << n;
    }
}

TEST_F(NfIodev, WriteRegisterEightAndAboveAre94AndChangeNothing)
{
    const std::vector<Value> before = registers();
    for (Value n : {8u, 9u, 10u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kNfRegisterOutOfRange, write(n, 1)) << n;
    }
    EXPECT_EQ(before, registers());
    EXPECT_EQ(0u, reg(kNfReadRegBusy));
}

struct RangeCase {
    const char* what;
    Value write_reg;
    Value read_reg;
    Value value;
    bool accepted;
};

class NfIodevRange : public NfIodev, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(NfIodevRange, ValueIsTakenOrRefusedLeavingTheOldOne)
{
    const RangeCase& c = GetParam();
    // A known old value first (block 2 passes the request check too).
    const Value old = c.write_reg == kNfWriteRegBlock ? 2 : 1;
    ASSERT_EQ(Success, write(c.write_reg, old));
    EXPECT_EQ(c.accepted ? Success : kNfRefused, write(c.write_reg, c.value));
    EXPECT_EQ(c.accepted ? c.value : old, reg(c.read_reg));
}

const RangeCase kRangeCases[] = {
    {"page 0", kNfWriteRegPage, kNfReadRegPage, 0, true},
    {"page 63", kNfWriteRegPage, kNfReadRegPage, 63, true},
    {"page 64", kNfWriteRegPage, kNfReadRegPage, 64, false},
    {"page all ones", kNfWriteRegPage, kNfReadRegPage, 0xFFFFFFFF, false},
    {"column 2047", kNfWriteRegColumn, kNfReadRegColumn, 2047, true},
    {"column 2048", kNfWriteRegColumn, kNfReadRegColumn, 2048, false},
    {"column all ones", kNfWriteRegColumn, kNfReadRegColumn, 0xFFFFFFFF, false},
    {"length 0", kNfWriteRegLength, kNfReadRegLength, 0, true},
    {"length 2048", kNfWriteRegLength, kNfReadRegLength, 2048, true},
    {"length 2049", kNfWriteRegLength, kNfReadRegLength, 2049, false},
    {"begin any", kNfWriteRegBegin, kNfReadRegBegin, 0xCAFEF00D, true},
    {"end any", kNfWriteRegEnd, kNfReadRegEnd, 0xCAFEF00D, true},
    {"block 2", kNfWriteRegBlock, kNfReadRegBlock, 2, true},
    {"block 512", kNfWriteRegBlock, kNfReadRegBlock, 512, true},
#if KCFG_NANDDEV_REQUEST_CHECK
    {"block 0", kNfWriteRegBlock, kNfReadRegBlock, 0, false},
    {"block 1", kNfWriteRegBlock, kNfReadRegBlock, 1, false},
    {"block 513", kNfWriteRegBlock, kNfReadRegBlock, 513, false},
    {"block 2048", kNfWriteRegBlock, kNfReadRegBlock, 2048, false},
    {"block all ones", kNfWriteRegBlock, kNfReadRegBlock, 0xFFFFFFFF, false},
#else
    {"block 0", kNfWriteRegBlock, kNfReadRegBlock, 0, true},
    {"block 1", kNfWriteRegBlock, kNfReadRegBlock, 1, true},
    {"block 513", kNfWriteRegBlock, kNfReadRegBlock, 513, true},
    {"block 2048", kNfWriteRegBlock, kNfReadRegBlock, 2048, true},
    {"block all ones", kNfWriteRegBlock, kNfReadRegBlock, 0xFFFFFFFF, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Registers, NfIodevRange, ::testing::ValuesIn(kRangeCases), test::CaseName());

TEST_F(NfIodev, RegistersZeroToSixAreTakenWhileBusy)
{
    ASSERT_EQ(Success, write(kNfWriteRegCommand, kNfCommandNone));
    ASSERT_EQ(1u, reg(kNfReadRegBusy));
    EXPECT_EQ(Success, write(kNfWriteRegBlock, 300));
    EXPECT_EQ(Success, write(kNfWriteRegPage, 5));
    EXPECT_EQ(Success, write(kNfWriteRegColumn, 6));
    EXPECT_EQ(Success, write(kNfWriteRegLength, 7));
    EXPECT_EQ(Success, write(kNfWriteRegBegin, 8));
    EXPECT_EQ(Success, write(kNfWriteRegEnd, 9));
    EXPECT_EQ(Success, write(kNfWriteRegGuard, 10));
    // A start while busy is refused.
    EXPECT_EQ(kNfRefused, write(kNfWriteRegCommand, kNfCommandNone));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ((std::vector<Value>{300, 5, 6, 7, 8, 9, 0, kNfCommandNone}), registers());
}

struct StartCase {
    const char* what;
    Value command;
    bool accepted;
};

class NfIodevStart : public NfIodev, public ::testing::WithParamInterface<StartCase> {};

// Commands 5 and any negative value do nothing; 6 and above are refused.
TEST_P(NfIodevStart, NothingCommandsReturnBusyToZero)
{
    const StartCase& c = GetParam();
    const size_t accesses = nand_accesses([&] {
        EXPECT_EQ(c.accepted ? Success : kNfRefused, write(kNfWriteRegCommand, c.command));
        EXPECT_TRUE(wait_idle());
    });
    EXPECT_EQ(0u, accesses);
    EXPECT_EQ(c.accepted ? c.command : kNfCommandNone, reg(kNfReadRegCommand));
    EXPECT_EQ(0u, reg(kNfReadRegBusy));
}

const StartCase kStartCases[] = {
    {"five", 5, true},   {"minus one", 0xFFFFFFFF, true},      {"most negative", 0x80000000, true}, {"six", 6, false},
    {"seven", 7, false}, {"most positive", 0x7FFFFFFF, false},
};

INSTANTIATE_TEST_SUITE_P(Registers, NfIodevStart, ::testing::ValuesIn(kStartCases), test::CaseName());

// ---------------------------------------------------------------------------
// Commands on the part

TEST_F(NfIodev, ProgramThenReadBackThroughTheRegion)
{
    const std::vector<uint8_t> data = pattern(kPageBytes, 0x31);
    erase_block(kRawBlock);
    program_page(kRawBlock, 7, data);
    std::memset(region_, 0, kPageBytes);
    EXPECT_EQ(data, read_page(kRawBlock, 7));
    // A piece of the page at a column lands at the start of the region.
    const std::vector<uint8_t> piece = read_page(kRawBlock, 7, 1000, 48);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 1000, data.begin() + 1048), piece);
    // Neighbours stay erased.
    EXPECT_EQ(std::vector<uint8_t>(kPageBytes, 0xFF), read_page(kRawBlock, 6));
    EXPECT_EQ(std::vector<uint8_t>(kPageBytes, 0xFF), read_page(kRawBlock, 8));
    // An erase brings the page back to all ones.
    erase_block(kRawBlock);
    EXPECT_EQ(std::vector<uint8_t>(kPageBytes, 0xFF), read_page(kRawBlock, 7));
}

TEST_F(NfIodev, CheckBlockReportsGoodAndMarkBadMakesItBad)
{
    EXPECT_EQ(0u, check_block(kRawBlock + 1));
    ASSERT_EQ(Success, write(kNfWriteRegBlock, kRawBlock + 1));
    ASSERT_EQ(Success, write(kNfWriteRegGuard, kNfMarkBadGuard));
    region_[0] = 0x77;
    EXPECT_TRUE(run(kNfCommandMarkBad));
    // The registers keep what mark-bad set for its second program.
    EXPECT_EQ(kRawBlock + 1, reg(kNfReadRegBlock));
    EXPECT_EQ(1u, reg(kNfReadRegPage));
    EXPECT_EQ(2048u, reg(kNfReadRegColumn));
    EXPECT_EQ(1u, reg(kNfReadRegLength));
    EXPECT_EQ(1u, reg(kNfReadRegBegin));
    EXPECT_EQ(1u, reg(kNfReadRegEnd));
    EXPECT_EQ(kNfCommandMarkBad, reg(kNfReadRegCommand));
    EXPECT_EQ(0, region_[0]);
    // On the part: a 0 byte at the first spare byte of pages 0 and 1, nothing else.
    const sim::K9f2g08& part = sim::board().nand;
    for (Value page : {0u, 1u}) {
        EXPECT_EQ(0x00, part.byte(kRawBlock + 1, page, 2048)) << "page " << page;
        EXPECT_EQ(0xFF, part.byte(kRawBlock + 1, page, 2049)) << "page " << page;
    }
    EXPECT_TRUE(part.page_erased(kRawBlock + 1, 2));
    EXPECT_EQ(1u, check_block(kRawBlock + 1));
    // The data area of pages 0 and 1 is untouched.
    EXPECT_EQ(std::vector<uint8_t>(kPageBytes, 0xFF), read_page(kRawBlock + 1, 0));
    EXPECT_EQ(std::vector<uint8_t>(kPageBytes, 0xFF), read_page(kRawBlock + 1, 1));
    // An erase takes the mark away again.
    erase_block(kRawBlock + 1);
    EXPECT_EQ(0u, check_block(kRawBlock + 1));
}

// "NfIodev0" beside the flash file system's IO task, both at priority 10: a
// page that the IO task reads in four pieces, pausing between them, keeps the
// part selected, and the raw device's read waits for its end instead of
// cutting in between the pieces.
TEST_F(NfIodev, CommandNeverInterleavesWithTheFileSystemsIoTask)
{
    const std::vector<uint8_t> volume = pattern(kPageBytes, 0x42);
    const std::vector<uint8_t> raw = pattern(kPageBytes, 0x24);
    sim::board().nand.preload(512, 3, 0, volume.data(), volume.size());
    sim::board().nand.preload(kRawBlock, 3, 0, raw.data(), raw.size());

    std::vector<uint8_t> got(kPageBytes);
    platform::FlashRequest q;
    q.op = platform::FlashOp::Read;
    q.block = 0; // the volume's first block, 512
    q.page = 3;
    q.length = kPageBytes;
    q.buffer = got.data();
    q.pieces = 4;
    q.pause_us = 2000;
    sim::board().nand.start_log();
    ASSERT_TRUE(platform::flash_fs_submit(0, &q));
    platform::run_for(sim::us(200)); // the IO task holds the part now
    ASSERT_FALSE(q.done);
    set_page(kRawBlock, 3, 0, kPageBytes);
    ASSERT_EQ(Success, write(kNfWriteRegCommand, kNfCommandRead));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(q.done) << "the raw read ended before the file system's page";
    ASSERT_TRUE(platform::run_until([&] { return q.done; }, sim::ms(50)));
    EXPECT_EQ(volume, got);
    EXPECT_EQ(raw, std::vector<uint8_t>(region_, region_ + kPageBytes));

    // The IO task's four pieces (block 512, page 3) come first, whole; the
    // raw read (block 100, page 3) after them.
    EXPECT_EQ("C00 A00 A00 A03 A80 A00 C30 R512 "
              "C05 A00 A02 CE0 R512 C05 A00 A04 CE0 R512 C05 A00 A06 CE0 R512 "
              "C00 A00 A00 A03 A19 A00 C30 R2048",
              sim::board().nand.log_text());
}

// ---------------------------------------------------------------------------
// Guards

struct GuardCase {
    const char* what;
    Value command;
    Value guard;
    bool performed;
};

class NfIodevGuard : public NfIodev, public ::testing::WithParamInterface<GuardCase> {};

// Each guarded command runs with its own guard value only; the guard word is
// cleared after every command, performed or not.
TEST_P(NfIodevGuard, OnlyTheCommandsOwnGuardLetsItRun)
{
    const GuardCase& c = GetParam();
    const Value block = kRawBlock + 2;
    const std::vector<uint8_t> data = pattern(kPageBytes, 0x5C);
    erase_block(block);
    program_page(block, 0, data);
    ASSERT_EQ(data, read_page(block, 0));

    // Program page 3 / erase / mark bad the block under the case's guard.
    set_page(block, 3, 0, kPageBytes);
    std::memcpy(region_, data.data(), kPageBytes);
    ASSERT_EQ(Success, write(kNfWriteRegGuard, c.guard));
    const size_t accesses = nand_accesses([&] { EXPECT_TRUE(run(c.command)); });
    EXPECT_EQ(c.performed, accesses != 0);
    EXPECT_EQ(0u, command_block().guardWord);

    const bool erased = c.performed && c.command == kNfCommandErase;
    const bool programmed = c.performed && c.command == kNfCommandProgram;
    const bool marked = c.performed && c.command == kNfCommandMarkBad;
    EXPECT_EQ(erased ? std::vector<uint8_t>(kPageBytes, 0xFF) : data, read_page(block, 0));
    EXPECT_EQ(programmed ? data : std::vector<uint8_t>(kPageBytes, 0xFF), read_page(block, 3));
    EXPECT_EQ(marked ? 1u : 0u, check_block(block));
}

const GuardCase kGuardCases[] = {
    {"program with its guard", kNfCommandProgram, kNfProgramGuard, true},
    {"program without guard", kNfCommandProgram, 0, false},
    {"program with the erase guard", kNfCommandProgram, kNfEraseGuard, false},
    {"program with the mark bad guard", kNfCommandProgram, kNfMarkBadGuard, false},
    {"erase with its guard", kNfCommandErase, kNfEraseGuard, true},
    {"erase with the program guard", kNfCommandErase, kNfProgramGuard, false},
    {"erase with the mark bad guard", kNfCommandErase, kNfMarkBadGuard, false},
    {"erase with a wrong word", kNfCommandErase, kNfEraseGuard ^ 1, false},
    {"mark bad with its guard", kNfCommandMarkBad, kNfMarkBadGuard, true},
    {"mark bad with the program guard", kNfCommandMarkBad, kNfProgramGuard, false},
    {"mark bad with the erase guard", kNfCommandMarkBad, kNfEraseGuard, false},
};

INSTANTIATE_TEST_SUITE_P(Guards, NfIodevGuard, ::testing::ValuesIn(kGuardCases), test::CaseName());

TEST_F(NfIodev, GuardValuesAreThreeDifferentWords)
{
    EXPECT_NE(kNfProgramGuard, kNfEraseGuard);
    EXPECT_NE(kNfProgramGuard, kNfMarkBadGuard);
    EXPECT_NE(kNfEraseGuard, kNfMarkBadGuard);
}

struct ClearingCase {
    const char* what;
    Value command;
};

class NfIodevGuardCleared : public NfIodev, public ::testing::WithParamInterface<ClearingCase> {};

// A guard word written before any other command is gone afterwards: the
// program that follows is not performed unless the guard is written again.
TEST_P(NfIodevGuardCleared, ByAnyCommand)
{
    const Value block = kRawBlock + 3;
    erase_block(block);
    set_page(block, 9, 0, kPageBytes);
    ASSERT_EQ(Success, write(kNfWriteRegGuard, kNfProgramGuard));
    EXPECT_TRUE(run(GetParam().command));
    set_page(block, 9, 0, kPageBytes);
    std::memset(region_, 0x00, kPageBytes);
    const size_t accesses = nand_accesses([&] { EXPECT_TRUE(run(kNfCommandProgram)); });
    EXPECT_EQ(0u, accesses);
    EXPECT_EQ(std::vector<uint8_t>(kPageBytes, 0xFF), read_page(block, 9));
    // Written again, it runs.
    set_page(block, 9, 0, kPageBytes);
    std::memset(region_, 0x00, kPageBytes);
    ASSERT_EQ(Success, write(kNfWriteRegGuard, kNfProgramGuard));
    EXPECT_TRUE(run(kNfCommandProgram));
    EXPECT_EQ(std::vector<uint8_t>(kPageBytes, 0x00), read_page(block, 9));
}

const ClearingCase kClearingCases[] = {
    {"read", kNfCommandRead},    {"check block", kNfCommandCheckBlock},
    {"nothing", kNfCommandNone}, {"negative", 0xFFFFFFFF},
    {"erase", kNfCommandErase},  {"mark bad", kNfCommandMarkBad},
};

INSTANTIATE_TEST_SUITE_P(Guards, NfIodevGuardCleared, ::testing::ValuesIn(kClearingCases), test::CaseName());

// ---------------------------------------------------------------------------
// Blocks and pages the part does not have, and the request check

// The row address is block x 64 + page in 17 bits: block 2048 reaches block
// 0, the initial block 0xFFFFFFFF block 2047, and the initial page
// 0xFFFFFFFF page 63 of the block before. The part holds data in each of
// those places (and block 2047 a factory bad-block mark); a command that
// names none of them must leave them alone.
class NfIodevWrap : public NfIodev {
public:
    void before_boot() override
    {
        NfIodev::before_boot();
        sim::K9f2g08& part = sim::board().nand;
        for (const Place& p : kPlaces) {
            part.preload(p.block, p.page, 0, kHeld.data(), kHeld.size());
        }
        part.mark_factory_bad(kBlocks - 1);
    }

    // Runs command with the guard it needs; answers the NAND accesses it made
    // and checks that it left every register, the region and the part as
    // they were.
    size_t refused(Value command)
    {
        const Value guard = command == kNfCommandProgram   ? kNfProgramGuard
                            : command == kNfCommandErase   ? kNfEraseGuard
                            : command == kNfCommandMarkBad ? kNfMarkBadGuard
                                                           : 0;
        std::memset(region_, 0x3C, kPageBytes);
        const std::vector<Value> before = fields();
        EXPECT_EQ(Success, write(kNfWriteRegGuard, guard));
        const size_t accesses = nand_accesses([&] { EXPECT_TRUE(run(command)); });
        EXPECT_EQ(before, fields());
        EXPECT_EQ(command, reg(kNfReadRegCommand));
        EXPECT_EQ(0u, reg(kNfReadRegBusy));
        EXPECT_EQ(std::vector<uint8_t>(kPageBytes, 0x3C), std::vector<uint8_t>(region_, region_ + kPageBytes));
        expect_places_held();
        return accesses;
    }

    static void expect_places_held()
    {
        const sim::K9f2g08& part = sim::board().nand;
        for (const Place& p : kPlaces) {
            for (Value c = 0; c < kPageBytes; c += 97) {
                ASSERT_EQ(kHeld[c], part.byte(p.block, p.page, c)) << p.block << "/" << p.page << " column " << c;
            }
        }
        EXPECT_EQ(0x00, part.byte(kBlocks - 1, 0, 2048)) << "the factory mark of block 2047";
    }

    struct Place {
        Value block, page;
    };
    static constexpr Place kPlaces[] = {{0, 0}, {kBlocks - 1, 5}, {kBlocks - 2, 63}, {kRawBlock, 63}};
    static const std::vector<uint8_t> kHeld;
};

const std::vector<uint8_t> NfIodevWrap::kHeld = NfIodev::pattern(kPageBytes, 0xC3);

TEST_F(NfIodevWrap, CommandsBeforeAnyBlockWasWrittenDoNothing)
{
    ASSERT_EQ(0xFFFFFFFFu, reg(kNfReadRegBlock));
    ASSERT_EQ(0xFFFFFFFFu, reg(kNfReadRegPage));
    for (Value command :
         {kNfCommandRead, kNfCommandProgram, kNfCommandErase, kNfCommandCheckBlock, kNfCommandMarkBad}) {
        EXPECT_EQ(0u, refused(command)) << "command " << command;
    }
    EXPECT_EQ(0u, reg(kNfReadRegCheckResult));
}

TEST_F(NfIodevWrap, ReadOrProgramBeforeAnyPageWasWrittenDoesNothing)
{
    // Page 63 of block 100 is what page 0xFFFFFFFF of block 101 would reach.
    ASSERT_EQ(Success, write(kNfWriteRegBlock, kRawBlock + 1));
    ASSERT_EQ(0xFFFFFFFFu, reg(kNfReadRegPage));
    ASSERT_EQ(Success, write(kNfWriteRegLength, kPageBytes));
    ASSERT_EQ(Success, write(kNfWriteRegBegin, 1));
    ASSERT_EQ(Success, write(kNfWriteRegEnd, 1));
    EXPECT_EQ(0u, refused(kNfCommandProgram));
    EXPECT_EQ(0u, refused(kNfCommandRead));
    // Block commands need no page: a block check of block 101 runs.
    EXPECT_EQ(0u, check_block(kRawBlock + 1));
    EXPECT_EQ(kHeld, read_page(kRawBlock, 63));
}

// A page read or program may come in pieces: the first with the begin flag
// and not the end flag keeps the part taken until a piece with the end flag.
// A continuation with no piece before it, and any other start while the part
// is taken, does nothing; the device goes on serving commands.
TEST_F(NfIodevWrap, PiecesOutOfTurnDoNothing)
{
    const Value block = kRawBlock + 2;
    const std::vector<uint8_t> data = pattern(kPageBytes, 0x5A);
    const Value half = kPageBytes / 2;

    set_page(block, 5, 0, half);
    ASSERT_EQ(Success, write(kNfWriteRegBegin, 0));
    EXPECT_EQ(0u, refused(kNfCommandRead)) << "a continuation with none begun";
    EXPECT_EQ(0u, refused(kNfCommandProgram)) << "a continuation with none begun";

    ASSERT_EQ(Success, write(kNfWriteRegBegin, 1));
    ASSERT_EQ(Success, write(kNfWriteRegEnd, 0));
    std::memcpy(region_, data.data(), half);
    ASSERT_EQ(Success, write(kNfWriteRegGuard, kNfProgramGuard));
    ASSERT_TRUE(run(kNfCommandProgram));
    for (Value command :
         {kNfCommandRead, kNfCommandProgram, kNfCommandErase, kNfCommandCheckBlock, kNfCommandMarkBad}) {
        EXPECT_EQ(0u, refused(command)) << "command " << command << " while a program is open";
    }

    ASSERT_EQ(Success, write(kNfWriteRegColumn, half));
    ASSERT_EQ(Success, write(kNfWriteRegBegin, 0));
    ASSERT_EQ(Success, write(kNfWriteRegEnd, 1));
    std::memcpy(region_, data.data() + half, half);
    ASSERT_EQ(Success, write(kNfWriteRegGuard, kNfProgramGuard));
    ASSERT_TRUE(run(kNfCommandProgram));
    EXPECT_EQ(0u, refused(kNfCommandRead)) << "a continuation after the end";

    EXPECT_EQ(data, read_page(block, 5));
    EXPECT_EQ(0u, check_block(block));
}

#if !KCFG_NANDDEV_REQUEST_CHECK
// Without the request check any block is taken, and block 2048 and above
// must not wrap onto the boot area.
TEST_F(NfIodevWrap, BlocksBeyondThePartDoNothing)
{
    for (Value block : {kBlocks, kBlocks + 1, 4095u, 0x20000u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(Success, write(kNfWriteRegBlock, block));
        ASSERT_EQ(Success, write(kNfWriteRegPage, 0));
        ASSERT_EQ(Success, write(kNfWriteRegColumn, 0));
        ASSERT_EQ(Success, write(kNfWriteRegLength, kPageBytes));
        for (Value command :
             {kNfCommandErase, kNfCommandProgram, kNfCommandMarkBad, kNfCommandRead, kNfCommandCheckBlock}) {
            EXPECT_EQ(0u, refused(command)) << "command " << command;
        }
    }
    // The part's own blocks are reached, 0 and 1 and the last one included:
    // there is no request check.
    EXPECT_EQ(kHeld, read_page(0, 0));
    EXPECT_EQ(0u, check_block(1));
    EXPECT_EQ(1u, check_block(kBlocks - 1));
    const std::vector<uint8_t> data = pattern(kPageBytes, 0x99);
    program_page(kBlocks - 1, 63, data);
    EXPECT_EQ(data, read_page(kBlocks - 1, 63));
}
#else
TEST_F(NfIodevWrap, RequestCheckBounds)
{
    // Register 0 takes 2-512 only.
    EXPECT_EQ(kNfRefused, write(kNfWriteRegBlock, 1));
    EXPECT_EQ(kNfRefused, write(kNfWriteRegBlock, 513));
    EXPECT_EQ(0xFFFFFFFFu, reg(kNfReadRegBlock));
    // Blocks 2 and 512 pass, the first block of the file system's range included.
    for (Value block : {2u, 512u}) {
        SCOPED_TRACE(block);
        erase_block(block);
        const std::vector<uint8_t> data = pattern(kPageBytes, static_cast<uint8_t>(block));
        program_page(block, 0, data);
        EXPECT_EQ(data, read_page(block, 0));
        EXPECT_EQ(0u, check_block(block));
        erase_block(block);
    }
    // Column + length may reach the end of the page, not beyond.
    const Value block = kRawBlock + 10;
    const std::vector<uint8_t> data = pattern(kPageBytes, 1);
    program_page(block, 4, data);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 2000, data.end()), read_page(block, 4, 2000, 48));
    set_page(block, 4, 2000, 49);
    EXPECT_EQ(0u, refused(kNfCommandRead));
    EXPECT_EQ(0u, refused(kNfCommandProgram));
}

#endif

} // namespace
