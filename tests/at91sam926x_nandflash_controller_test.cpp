// The NAND board interface: its init on the PIO lines, the latches as single
// byte accesses, the ready wait of a command, and the chip enable whose mutex
// gives the part to one caller at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam926x_nandflash_controller.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "support/case_name.h"
#include "support/nand_board.h"

namespace {

using namespace at91;
using sim::Access;

// Checks the board's NAND function table against the simulated board, judging it by the recorded
// bus trace, the pin levels and the console. The latch and command tests claim the part with
// chipEnable 1 before they touch it and give it back with 0. The mutex tests make their calls from
// separate tasks, because a caller may block or halt there, and those tasks report through globals
// that are reset before each one starts.
constexpr uint32_t kPa22 = 1u << 22;
constexpr uint32_t kPd15 = 1u << 15;

TEST(NandBoardInterfaceInit, MakesPa22AnInputAndPd15AnOutputHighOnce)
{
    platform::power_on();
    sim::Bus& bus = sim::board().bus;
    // The window runs from PIOA to the byte below PIOE, so accesses outside these ports cannot
    // upset the exact count below.
    bus.start_trace(kPioaBase, kPioeBase - 1);
    __ghsentry_nand_physical_at91sam.init(&__ghsentry_nand_physical_at91sam);
    const std::vector<Access> first = bus.stop_trace();
    // Order matters as well as content: PA22 has its output disabled before the PIO takes the pin
    // over, so the PIO does not drive it.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{kPioaBase + PIO_ODR, kPa22},
                                                                 {kPioaBase + PIO_PER, kPa22},
                                                                 {kPiodBase + PIO_PER, kPd15},
                                                                 {kPiodBase + PIO_OER, kPd15},
                                                                 {kPiodBase + PIO_SODR, kPd15}};
    ASSERT_EQ(expected.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(first[i].write);
        EXPECT_EQ(expected[i].first, first[i].address) << i;
        EXPECT_EQ(expected[i].second, first[i].value) << i;
    }
    // High is the released state: chipEnable 1 pulls PD15 low and chipEnable 0 raises it again.
    EXPECT_TRUE(sim::board().piod.level(15));
    EXPECT_FALSE(sim::board().pioa.peripheral_owns(22));

    // This trace has no address limits, so a repeated init may not make a single bus access, not
    // even a read.
    bus.start_trace();
    __ghsentry_nand_physical_at91sam.init(&__ghsentry_nand_physical_at91sam);
    EXPECT_TRUE(bus.stop_trace().empty());
}

class BoardInterface : public test::NandBoard {
public:
    const ::NandBoardInterface& b() const { return nand_.board; }
};

TEST_F(BoardInterface, TransfersAreSingleByteAccessesOfTheirLatchAndNeverWait)
{
    sim::Bus& bus = sim::board().bus;
    const uint8_t bytes[3] = {0x11, 0x22, 0x33};
    uint8_t in[2] = {};
    b().chipEnable(&nand_, 1);
    for (Value count : {0u, 3u}) {
        SCOPED_TRACE(count);
        bus.start_trace();
        EXPECT_EQ(0u, b().address(&nand_, bytes, count));
        EXPECT_EQ(0u, b().writeBytes(&nand_, bytes, count));
        // The buffer holds 2 bytes, so the read is capped at 2 where the writes send 3.
        EXPECT_EQ(0u, b().readBytes(&nand_, in, count > 2 ? 2 : count));
        const std::vector<Access> t = bus.stop_trace();
        // A count of 3 gives 3 address writes, 3 data writes and 2 reads, 8 in all; a count of 0
        // must leave the bus untouched.
        ASSERT_EQ(count == 0 ? 0u : 8u, t.size()); // no PA22 read among them
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(1u, t[i].size);
            // Entries 0 to 2 go to the address latch, 3 to 5 are data writes and 6 and 7 data
            // reads. Entry 4, for example, must carry bytes[4 % 3], which is 0x22.
            const uint32_t latch = i < 3 ? 0x40200000 : 0x40000000;
            EXPECT_EQ(latch, t[i].address) << i;
            EXPECT_EQ(i < 6, t[i].write) << i;
            if (i < 6) {
                EXPECT_EQ(bytes[i % 3], t[i].value) << i;
            }
        }
    }
    b().chipEnable(&nand_, 0);
}

TEST_F(BoardInterface, ACommandReturnsOnlyOnceItHasReadPa22High)
{
    sim::Bus& bus = sim::board().bus;
    // Sent low byte first, this is row 0x004000. With 0x60 before it and 0xD0 after it, it forms a
    // NAND block erase, which keeps the part busy long enough for the wait to show.
    const uint8_t row[3] = {0x00, 0x40, 0x00};
    b().chipEnable(&nand_, 1);
    b().command(&nand_, 0x60);
    b().address(&nand_, row, 3);
    const sim::Picoseconds start = sim::board().events.now();
    bus.start_trace();
    EXPECT_EQ(0u, b().command(&nand_, 0xD0)); // the erase: busy for tBERS
    std::vector<Access> t;                    // the latches and PA22, not the tick's interrupts meanwhile
    for (const Access& a : bus.stop_trace()) {
        // The top byte 0x40 is shared by the data, address and command latches, so a stray access
        // to any of them is kept and fails the checks below.
        if (a.address == kPioaBase + PIO_PDSR || (a.address >> 24) == 0x40) {
            t.push_back(a);
        }
    }
    EXPECT_GE(sim::board().events.now() - start, sim::board().nand.timing().erase);
    // Three entries are the least that show a wait: the command byte, one reading with PA22 low
    // and the last one with it high.
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(0x40400000u, t.front().address);
    EXPECT_TRUE(t.front().write);
    for (size_t i = 1; i < t.size(); ++i) {
        EXPECT_EQ(kPioaBase + PIO_PDSR, t[i].address) << i;
        // Both sides agree only if PA22 is low in every reading but the last, so the wait must end
        // at the first high one.
        EXPECT_EQ(i + 1 == t.size(), (t[i].value & kPa22) != 0) << i;
    }
    EXPECT_EQ(0u, b().busy(&nand_));
    b().chipEnable(&nand_, 0);
}

TEST_F(BoardInterface, BusyFollowsTheReadyLine)
{
    EXPECT_EQ(0u, b().busy(&nand_));
    part().set_ready_stuck_low(true);
    EXPECT_EQ(1u, b().busy(&nand_));
    part().set_ready_stuck_low(false);
    EXPECT_EQ(0u, b().busy(&nand_));
}

// A second task asks for the part while the test's task holds it.
struct Contender {
    NandInterface* nand = nullptr;
    // Set after chipEnable has returned, so it stays false while the task is blocked on the part.
    bool holding = false;
    bool done = false;
    std::vector<bool> pd15_at_grant;
};
// Global because the task's entry function takes no argument.
Contender g_contender;

void contender_task()
{
    Contender& c = g_contender;
    c.nand->board.chipEnable(c.nand, 1);
    c.holding = true;
    c.pd15_at_grant.push_back(sim::board().piod.level(15));
    c.nand->board.chipEnable(c.nand, 0);
    c.holding = false;
    c.done = true;
    Exit(0);
}

TEST_F(BoardInterface, ChipEnableGivesThePartToOneCallerAtATime)
{
    // Opened before the first claim so that the trace holds all four level changes, and limited to
    // the set and clear registers of PIOD.
    sim::board().bus.start_trace(kPiodBase + PIO_SODR, kPiodBase + PIO_CODR);
    g_contender = Contender{};
    g_contender.nand = &nand_;

    b().chipEnable(&nand_, 1);
    EXPECT_FALSE(sim::board().piod.level(15));
    Task task = nullptr;
    ASSERT_EQ(Success, CreateANSICTask(150, contender_task, 0x4000, "contender", &task));
    ASSERT_EQ(Success, RunTask(task)); // higher priority: runs at once and blocks on the part
    platform::run_for(sim::ms(1));
    EXPECT_FALSE(g_contender.holding);
    EXPECT_FALSE(g_contender.done);
    EXPECT_FALSE(sim::board().piod.level(15));

    b().chipEnable(&nand_, 0); // hands the part over: the contender runs to its end
    EXPECT_TRUE(g_contender.done);
    EXPECT_EQ(std::vector<bool>{false}, g_contender.pd15_at_grant);
    // Low for us, high, low for the contender, high.
    std::vector<uint32_t> pd15;
    for (const Access& a : sim::board().bus.stop_trace()) {
        pd15.push_back(a.address - kPiodBase);
    }
    // The PIO_SODR between the two PIO_CODR writes matters: without it PD15 would stay low from
    // one holder to the next.
    EXPECT_EQ((std::vector<uint32_t>{PIO_CODR, PIO_SODR, PIO_CODR, PIO_SODR}), pd15);
}

// ---- mutex failures ------------------------------------------------------------

// A failed mutex call halts the calling task through CheckSuccessHelper,
// which names the error on the console.
struct MutexFailureCase {
    const char* what;
    bool created_first; // init has run, in the test's task, before the caller starts
    // A plain function pointer, so the lambdas stored here can capture nothing.
    void (*calls)();    // what the caller does
    Error error;
};

const NandBoardInterface& board_interface()
{
    return __ghsentry_nand_physical_at91sam;
}

// In the first row the caller itself runs init while mutex creation is set to fail. In the second
// no init has run, so there is no mutex to lock. In the third the mutex exists but the caller
// never took it.
const MutexFailureCase kMutexFailures[] = {
    {"creation", false, [] { board_interface().init(&board_interface()); }, ResourceNotAvailable},
    {"lock before creation", false, [] { board_interface().chipEnable(nullptr, 1); }, IllegalObject},
    {"unlock without the lock", true, [] { board_interface().chipEnable(nullptr, 0); }, IllegalObject},
};

// Names the task and also selects whose mutex creation fails, so the row that runs init in the
// test's own task still gets its mutex.
constexpr const char* kCallerName = "nand caller";
const MutexFailureCase* g_failure = nullptr;
bool g_caller_went_on = false;

void failing_caller()
{
    g_failure->calls();
    g_caller_went_on = true;
    Exit(0);
}

class MutexFailure : public ::testing::TestWithParam<MutexFailureCase> {};

TEST_P(MutexFailure, HaltsTheCallerWithItsError)
{
    const MutexFailureCase& c = GetParam();
    platform::power_on();
    platform::attach_application_task(5);
    platform::fail_mutex_creation(kCallerName);
    if (c.created_first) {
        board_interface().init(&board_interface());
    }
    g_failure = &c;
    g_caller_went_on = false;
    // The last check compares the whole console text, so anything printed before the caller starts
    // has to go.
    sim::board().console.clear();
    Task task = nullptr;
    ASSERT_EQ(Success, CreateANSICTask(40, failing_caller, 0x4000, kCallerName, &task));
    ASSERT_EQ(Success, RunTask(task));
    ASSERT_TRUE(platform::drain_console(sim::seconds(1)));
    EXPECT_FALSE(g_caller_went_on);
    EXPECT_EQ("CheckSuccess failed with error " + std::to_string(c.error) + "\n", sim::board().console);
}

INSTANTIATE_TEST_SUITE_P(Calls, MutexFailure, ::testing::ValuesIn(kMutexFailures), test::CaseName());

} // namespace
