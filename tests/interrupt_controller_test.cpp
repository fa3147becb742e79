// The board's interrupt controllers under the kernel's framework: the AIC set-up,
// the hardware masks that follow enabled sources and the current level, the
// AIC's end of interrupt and its spurious interrupts, the PIO line cascades
// with one vector per line, and the AIC's sense and polarity bits.
#include <gtest/gtest.h>

#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_pio.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "support/fake_interrupt_controller.h"
#include "tk_at91sam926x_interrupt.h"

using namespace at91;

namespace {

// Reads over the simulated bus, with the side effects of a processor read: AIC_IVR opens an
// interrupt level, and PIO_ISR drops the recorded line changes. Inside a started trace the read is
// recorded too.
uint32_t reg(uint32_t address)
{
    return sim::board().bus.read32(address);
}
void set_reg(uint32_t address, uint32_t value)
{
    sim::board().bus.write32(address, value);
}

// PIOC, PIOD and PIOE share one AIC source, so five ports need three cascades. These bits are on
// after the set-up and stay on at the handler levels used here, so the AIC masks expected below
// contain them.
constexpr uint32_t kCascades = (1u << kIdPioa) | (1u << kIdPiob) | (1u << kIdPiocde);

// Handler runs in order, with what the AIC enabled while each ran.
struct HandlerRun {
    Value vector;
    uint32_t aic_imr;
};
std::vector<HandlerRun> g_runs;
// An action for the test to run inside the handler. As a plain function pointer it takes only
// lambdas without captures, which is why tests hand results out through static variables.
void (*g_inside)(Value vector) = nullptr;

// install() passes the vector as the handler's argument, so one handler serves them all. The run
// and its mask are recorded before g_inside is called, because that action may change the AIC.
Value record_handler(void*, Address vector)
{
    g_runs.push_back(HandlerRun{vector, reg(kAicBase + AIC_IMR)});
    if (g_inside != nullptr) {
        g_inside(vector);
    }
    return 0;
}

class InterruptControllers : public ::testing::Test {
protected:
    // The records and the action are globals that outlast a test, so they are reset before any
    // interrupt can occur. The controllers are registered before the framework prepares them, and
    // the test becomes the application task last.
    void SetUp() override
    {
        platform::power_on();
        g_runs.clear();
        g_inside = nullptr;
        ASSERT_EQ(Success, AT91SAM926X_InterruptControllerInit());
        PrepareInterruptControllers();
        platform::attach_application_task();
    }

    // Enables the vector last, when its handler and priority are in place. The interrupt level is
    // the priority divided by 16, rounded down: 256 gives level 16, 300 gives 18, 200 gives 12 and
    // 400 gives 25.
    static void install(Value vector, Value priority)
    {
        ASSERT_EQ(Success, SetExceptionHandler(vector, record_handler, vector, "test"));
        ASSERT_EQ(Success, SetExceptionPriority(vector, priority));
        ASSERT_EQ(Success, EnableVector(vector));
    }

    // A PIO line as an input that a test drives; pulled up, so it idles high.
    static void pio_input(uint32_t pio, unsigned line)
    {
        set_reg(pio + PIO_PER, 1u << line);
        set_reg(pio + PIO_ODR, 1u << line);
    }

    // Reduces the recorded runs to their vectors, in the order they ran, for comparing with an
    // expected list.
    static std::vector<Value> vectors_run()
    {
        std::vector<Value> v;
        v.reserve(g_runs.size());
        for (const HandlerRun& r : g_runs) {
            v.push_back(r.vector);
        }
        return v;
    }
};

// ---------------------------------------------------------------------------
// Set-up

TEST(InterruptControllerInit, EverySourceIsDisabledClearedAndNumberedInOrder)
{
    platform::power_on();
    sim::board().bus.start_trace(kAicBase, kAicBase + 0x1FF);
    ASSERT_EQ(Success, AT91SAM926X_InterruptControllerInit());
    const std::vector<sim::Access> t = sim::board().bus.stop_trace();

    // The spurious vector comes first. Its value 0xFFFFFFFF is what a read of AIC_IVR later
    // returns when no source is behind the interrupt.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{AIC_SPU, 0xFFFFFFFF}};
    for (unsigned n = 0; n < AIC_SOURCES; ++n) {
        const uint32_t bit = 1u << n;
        const std::vector<std::pair<uint32_t, uint32_t>> source = {
            {AIC_IDCR, bit}, {AIC_ICCR, bit}, {AIC_IDCR, bit}, {AIC_SVR(n), n}, {AIC_SMR(n), 0}, {AIC_ICCR, bit},
        };
        expected.insert(expected.end(), source.begin(), source.end());
        // Any value is accepted for the end of interrupt, so the expected one is taken from the
        // trace. expected.size() is the index this entry is about to get: 7 for source 0, after
        // the spurious vector and six writes. A trace that is too short gives 0 here and fails at
        // the size check below.
        expected.push_back({AIC_EOICR, t.size() > expected.size() ? t[expected.size()].value : 0});
    }
    ASSERT_GE(t.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(t[i].write);
        EXPECT_EQ(kAicBase + expected[i].first, t[i].address);
        EXPECT_EQ(expected[i].second, t[i].value);
    }
    // Registration only applies masks from then on.
    for (size_t i = expected.size(); i < t.size(); ++i) {
        EXPECT_TRUE(t[i].write && (t[i].address == kAicBase + AIC_IDCR || t[i].address == kAicBase + AIC_IECR))
            << std::hex << t[i].address;
    }
    // The three cascades are on; every line of their PIOs is off.
    EXPECT_EQ(kCascades, reg(kAicBase + AIC_IMR));
    // The cascades being on lets nothing through by itself: a line also needs its bit in the mask
    // of its PIO, which only enabling its vector sets.
    for (uint32_t pio : {kPioaBase, kPiobBase, kPiocBase, kPiodBase, kPioeBase}) {
        EXPECT_EQ(0u, reg(pio + PIO_IMR));
    }
}

TEST(InterruptControllerInit, WhatTheLoaderLeftInTheAicIsCleared)
{
    platform::power_on();
    set_reg(kAicBase + AIC_SMR(20), AIC_SRCTYPE_EDGE | 5);
    set_reg(kAicBase + AIC_SVR(20), 0x20001234);
    set_reg(kAicBase + AIC_ISCR, 1u << 20); // an edge pending
    set_reg(kAicBase + AIC_IECR, 1u << 20);
    // Reading AIC_IVR makes the AIC enter the interrupt. The depth of 1 is asserted next, so that
    // the 0 after the initialisation proves that a level was closed.
    reg(kAicBase + AIC_IVR); // and a level open
    ASSERT_EQ(1u, sim::board().aic.stack_depth());

    ASSERT_EQ(Success, AT91SAM926X_InterruptControllerInit());
    EXPECT_EQ(0u, sim::board().aic.stack_depth());
    EXPECT_EQ(0u, sim::board().aic.pending() & (1u << 20));
    EXPECT_EQ(0u, reg(kAicBase + AIC_SMR(20)));
    // The vector register holds the plain source number instead of the loader's address, so a read
    // of AIC_IVR identifies the source.
    EXPECT_EQ(20u, reg(kAicBase + AIC_SVR(20)));
    EXPECT_FALSE(sim::board().cpu.irq_line());
}

TEST(InterruptControllerInit, ARefusedRegistrationIsAnsweredAndStopsTheRest)
{
    platform::power_on();
    testing_support::FakeController root;
    testing_support::init_fake_controller(root, 5);
    // The fake takes the root place first, so the board's own AIC registration is the one refused.
    ASSERT_EQ(Success, RegisterInterruptController(&root.record, 0));
    EXPECT_EQ(ObjectAlreadyRegistered, AT91SAM926X_InterruptControllerInit());
    // No PIO line controller was registered: nobody owns the line vectors.
    for (Value v : {37u, 69u, 101u, 132u}) {
        EXPECT_EQ(IllegalVector, EnableVector(v)) << v;
    }
}

// ---------------------------------------------------------------------------
// AIC masks and levels

TEST_F(InterruptControllers, AHandlerRunsWithOnlyHigherLevelsEnabledAndTheMasksComeBackAfter)
{
    // USART0 at level 16 has to mask itself and the timer at level 12 while its handler runs, and
    // leave CAN at level 18 enabled. Afterwards the mask must be the full set again.
    const Value usart0 = AicVector(kIdUs0), can = AicVector(kIdCan), tc0 = AicVector(kIdTc012);
    install(usart0, 256); // level 16
    install(can, 300);    // level 18
    install(tc0, 200);    // level 12
    const uint32_t all = kCascades | (1u << kIdUs0) | (1u << kIdCan) | (1u << kIdTc012);
    EXPECT_EQ(all, reg(kAicBase + AIC_IMR));

    // The source is level-sensitive and stays active until it is withdrawn. Left active, it would
    // interrupt again as soon as the handler's level is dropped.
    g_inside = [](Value) { sim::board().set_irq_source(kIdUs0, false); };
    sim::board().set_irq_source(kIdUs0, true);
    sim::board().cpu.interrupt_point();

    ASSERT_EQ(1u, g_runs.size());
    EXPECT_EQ(usart0, g_runs[0].vector);
    EXPECT_EQ(kCascades | (1u << kIdCan), g_runs[0].aic_imr);
    EXPECT_EQ(all, reg(kAicBase + AIC_IMR));
    EXPECT_EQ(0u, sim::board().aic.stack_depth());
    EXPECT_EQ(0u, platform::unhandled_interrupts());
}

TEST_F(InterruptControllers, ASourceDisabledOrEnabledInsideAHandlerKeepsThatStateAfterIt)
{
    const Value usart0 = AicVector(kIdUs0), usart1 = AicVector(kIdUs1), usart2 = AicVector(kIdUs2);
    install(usart0, 256);
    install(usart1, 300);
    ASSERT_EQ(Success, SetExceptionPriority(usart2, 100)); // below the handler's level, not enabled yet
    // Static because the lambda below cannot capture; the trace is carried out of the handler in
    // it.
    static std::vector<sim::Access> inside;
    g_inside = [](Value) {
        sim::board().set_irq_source(kIdUs0, false);
        // The trace spans just the enable and disable registers. Each of the two calls writes
        // both, so entries 0 and 1 belong to DisableVector and entries 2 and 3 to EnableVector.
        sim::board().bus.start_trace(kAicBase + AIC_IECR, kAicBase + AIC_IDCR);
        DisableVector(AicVector(kIdUs1));
        EnableVector(AicVector(kIdUs2));
        inside = sim::board().bus.stop_trace();
    };
    sim::board().set_irq_source(kIdUs0, true);
    sim::board().cpu.interrupt_point();
    const std::vector<sim::Access>& t = inside;

    ASSERT_EQ(1u, g_runs.size());
    // At the handler's level the newly enabled lower source goes to the disable register.
    ASSERT_EQ(4u, t.size());
    EXPECT_EQ(kAicBase + AIC_IDCR, t[2].address);
    // USART2 has priority 100, which is level 6 and below the running level 16. Enabling it must
    // only be noted for now: its bit goes into the disable write and is absent from the enable
    // write.
    EXPECT_NE(0u, t[2].value & (1u << kIdUs2));
    EXPECT_EQ(kAicBase + AIC_IECR, t[3].address);
    EXPECT_EQ(0u, t[3].value & (1u << kIdUs2));
    // Back at level 0: USART1 stays off, USART2 comes on, USART0 is back.
    EXPECT_EQ(kCascades | (1u << kIdUs0) | (1u << kIdUs2), reg(kAicBase + AIC_IMR));
}

TEST_F(InterruptControllers, AHigherVectorRaisedInsideAHandlerRunsAfterItsEndOfInterrupt)
{
    // Every AIC priority is 0: the AIC does not nest; the framework's levels
    // keep their order and both levels close.
    const Value usart0 = AicVector(kIdUs0), can = AicVector(kIdCan);
    install(usart0, 256);
    install(can, 400);
    g_inside = [](Value v) {
        if (v == AicVector(kIdUs0)) {
            sim::board().set_irq_source(kIdUs0, false);
            sim::board().set_irq_source(kIdCan, true);
            reg(kAicBase + AIC_IMR); // an interrupt point inside the handler
            // A marker with vector 0, written after the point where CAN could have interrupted.
            // The order USART0, 0, CAN shows that CAN waited for the first handler to end; a
            // nested run would come before the marker.
            g_runs.push_back(HandlerRun{0, 0});
        } else {
            sim::board().set_irq_source(kIdCan, false);
        }
    };
    sim::board().bus.start_trace(kAicBase + AIC_EOICR, kAicBase + AIC_EOICR);
    sim::board().set_irq_source(kIdUs0, true);
    sim::board().cpu.interrupt_point();

    EXPECT_EQ((std::vector<Value>{usart0, 0, can}), vectors_run());
    EXPECT_EQ(kCascades, g_runs[2].aic_imr); // CAN's level 25 masks both
    // One end of interrupt for each of the two interrupts taken: a missing one would leave a level
    // open, and one too many would close a level that was never entered.
    EXPECT_EQ(2u, sim::board().bus.stop_trace().size());
    EXPECT_EQ(0u, sim::board().aic.stack_depth());
}

TEST_F(InterruptControllers, ASpuriousInterruptGetsExactlyOneEndOfInterruptAndNoHandler)
{
    install(AicVector(kIdUs0), 256);
    sim::board().bus.start_trace(kAicBase, kAicBase + 0x1FF);
    // The processor saw nIRQ, but the source went away before IVR was read.
    sim::board().cpu.set_irq_line(true);
    sim::board().cpu.interrupt_point();
    const std::vector<sim::Access> t = sim::board().bus.stop_trace();

    // The whole register range of the AIC is traced, so two accesses also mean that no mask was
    // rewritten: the spurious vector is recognised before any level change.
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(kAicBase + AIC_IVR, t[0].address);
    EXPECT_FALSE(t[0].write);
    EXPECT_EQ(0xFFFFFFFFu, t[0].value);
    EXPECT_EQ(kAicBase + AIC_EOICR, t[1].address);
    EXPECT_TRUE(t[1].write);
    EXPECT_TRUE(g_runs.empty());
    EXPECT_EQ(0u, platform::unhandled_interrupts());
    EXPECT_EQ(0u, sim::board().aic.stack_depth());
    EXPECT_FALSE(sim::board().cpu.irq_line());
}

// ---------------------------------------------------------------------------
// PIO line cascades

TEST_F(InterruptControllers, ALineLevelChangeRaisesItsOwnVector)
{
    struct Case {
        uint32_t pio;
        unsigned line;
        Value vector;
    };
    const Case cases[] = {
        {kPioaBase, 0, 37},  {kPioaBase, 31, 68}, {kPiobBase, 6, 75},   {kPiobBase, 31, 100},
        {kPiodBase, 0, 101}, {kPiodBase, 4, 105}, {kPiodBase, 31, 132},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vector);
        g_runs.clear();
        sim::Pio& pio = sim::board().pio((c.pio - kPioaBase) / kPioStride);
        pio_input(c.pio, c.line);
        // Reading the status drops changes recorded before the vector is enabled; otherwise an old
        // change could count as an extra run.
        reg(c.pio + PIO_ISR);
        install(c.vector, 256);
        EXPECT_EQ(1u << c.line, reg(c.pio + PIO_IMR));

        // The PIO reports a change in either direction, so pulling the line low and letting the
        // pull-up raise it again must run the handler twice.
        pio.drive_external(c.line, sim::Drive::Low);
        sim::board().cpu.interrupt_point();
        pio.drive_external(c.line, sim::Drive::Float); // back high: one more change
        sim::board().cpu.interrupt_point();

        EXPECT_EQ((std::vector<Value>{c.vector, c.vector}), vectors_run());
        EXPECT_EQ(2u, platform::vector_dispatches(c.vector));
        EXPECT_EQ(0u, sim::board().aic.stack_depth());
        // The loop stays on the same board, so the line is switched off before the next case uses
        // its port.
        DisableVector(c.vector);
    }
    EXPECT_EQ(0u, platform::unhandled_interrupts());
}

TEST_F(InterruptControllers, OnlyTheHighestChangedLineIsServedAndTheLowerOneIsDropped)
{
    pio_input(kPioaBase, 3);
    pio_input(kPioaBase, 7);
    reg(kPioaBase + PIO_ISR);
    install(kPioaFirstVector + 3, 256);
    install(kPioaFirstVector + 7, 256);

    sim::board().cpu.set_irq_masked(true);
    sim::board().pioa.drive_external(3, sim::Drive::Low);
    sim::board().pioa.drive_external(7, sim::Drive::Low);
    sim::board().cpu.set_irq_masked(false);
    platform::run_for(sim::ms(1));

    EXPECT_EQ((std::vector<Value>{44}), vectors_run());
    EXPECT_EQ(0u, reg(kPioaBase + PIO_ISR));

    // Line 3 alone is served.
    sim::board().pioa.drive_external(3, sim::Drive::Float);
    platform::run_for(sim::ms(1));
    EXPECT_EQ((std::vector<Value>{44, 40}), vectors_run());
}

TEST_F(InterruptControllers, EndOfInterruptOnPiodReadsAwayPiocAndPioeChanges)
{
    const Value pd4 = kPiodFirstVector + 4;
    pio_input(kPiodBase, 4);
    pio_input(kPiocBase, 9);
    reg(kPiodBase + PIO_ISR);
    reg(kPiocBase + PIO_ISR);
    install(pd4, 256);
    g_inside = [](Value) { sim::board().pioc.drive_external(9, sim::Drive::Low); }; // no vector of its own

    sim::board().bus.start_trace(kPiocBase + PIO_ISR, kPioeBase + PIO_ISR);
    sim::board().piod.drive_external(4, sim::Drive::Low);
    sim::board().cpu.interrupt_point();
    std::vector<sim::Access> t = sim::board().bus.stop_trace();

    EXPECT_EQ((std::vector<Value>{pd4}), vectors_run());
    std::vector<uint32_t> isr_reads;
    for (const sim::Access& a : t) {
        // The trace covers everything from PIOC's status register to PIOE's. The low nine address
        // bits are the register's offset in its port, which leaves just the status reads of the
        // three ports.
        if ((a.address & 0x1FF) == PIO_ISR) {
            isr_reads.push_back(a.address);
        }
    }
    // Pending: PIOD. End of interrupt: PIOD, PIOC, PIOE.
    EXPECT_EQ(
        (std::vector<uint32_t>{kPiodBase + PIO_ISR, kPiodBase + PIO_ISR, kPiocBase + PIO_ISR, kPioeBase + PIO_ISR}),
        isr_reads);
    // This read would itself return a change that was still recorded; 0 means the end of interrupt
    // had already taken it.
    EXPECT_EQ(0u, reg(kPiocBase + PIO_ISR));
    EXPECT_FALSE(sim::board().cpu.irq_line());
}

TEST_F(InterruptControllers, ALineEnabledAtALevelThatMasksItComesOnWhenTheLevelDrops)
{
    const Value pb5 = kPiobFirstVector + 5, pb6 = kPiobFirstVector + 6;
    pio_input(kPiobBase, 5);
    pio_input(kPiobBase, 6);
    reg(kPiobBase + PIO_ISR);
    install(pb6, 300);                                  // level 18
    ASSERT_EQ(Success, SetExceptionPriority(pb5, 256)); // level 16
    // Static for the same reason as above: the lambda has no captures, and the trace is examined
    // after the handler has returned.
    static std::vector<sim::Access> inside;
    g_inside = [](Value) {
        sim::board().bus.start_trace(kPiobBase + PIO_IER, kPiobBase + PIO_IMR);
        EnableVector(kPiobFirstVector + 5);
        inside = sim::board().bus.stop_trace();
    };
    sim::board().piob.drive_external(6, sim::Drive::Low);
    sim::board().cpu.interrupt_point();

    ASSERT_EQ(1u, g_runs.size());
    ASSERT_EQ(2u, inside.size());
    EXPECT_EQ(kPiobBase + PIO_IDR, inside[0].address);
    EXPECT_NE(0u, inside[0].value & (1u << 5));
    EXPECT_EQ(kPiobBase + PIO_IER, inside[1].address);
    EXPECT_EQ(0u, inside[1].value & (1u << 5));
    EXPECT_EQ((1u << 5) | (1u << 6), reg(kPiobBase + PIO_IMR));
}

TEST_F(InterruptControllers, AChangeOnADisabledLineRaisesNothing)
{
    pio_input(kPioaBase, 3);
    pio_input(kPioaBase, 7);
    reg(kPioaBase + PIO_ISR);
    install(kPioaFirstVector + 7, 256);
    sim::board().pioa.drive_external(3, sim::Drive::Low);
    platform::run_for(sim::ms(1));
    EXPECT_TRUE(g_runs.empty());
    EXPECT_FALSE(sim::board().cpu.irq_line());
}

// ---------------------------------------------------------------------------
// Sense and polarity, reached through the records as the framework does

// A one-source controller cascaded on a vector: the framework gives it the
// record of the controller that owns the vector as its parent.
InterruptController* controller_of(testing_support::FakeController& probe, Value vector)
{
    // The helper sets up a full fake controller, so the source count is cut to one only
    // afterwards. The first vector is the last of the table, which leaves room for just that one.
    testing_support::init_fake_controller(probe, platform::kNumVectors - 1);
    probe.record.numSources = 1;
    EXPECT_EQ(Success, RegisterInterruptController(&probe.record, vector));
    // Filled in by the registration. It gives the tests the board's own controller record, which
    // they do not otherwise get hold of.
    return probe.record.parent;
}

TEST_F(InterruptControllers, SenseAndPolaritySetOneModeBitAndRefuseOtherValues)
{
    static testing_support::FakeController probe;
    InterruptController* aic = controller_of(probe, AicVector(kIdMci0));
    ASSERT_NE(nullptr, aic);
    ASSERT_NE(nullptr, aic->SetSense);
    ASSERT_NE(nullptr, aic->SetPolarity);
    // The probe hangs on another source's vector and serves only to find the AIC record. The mode
    // register tested is the one of IRQ0.
    const uint32_t smr = kAicBase + AIC_SMR(kIdIrq0);

    struct Step {
        // A pointer to a field of the record that holds a routine, so one table can drive both
        // SetSense and SetPolarity.
        Error (*InterruptController::*op)(InterruptController*, Value, Value);
        Value value;
        Error answer;
        uint32_t smr_after;
    };
    // The steps build on each other: sense 1 sets bit 0x20, polarity 1 adds 0x40 to make 0x60,
    // sense 0 leaves 0x40 and polarity 0 leaves 0. Each routine must keep the other's bit. Values
    // other than 0 and 1 are answered with 1 and change nothing.
    const Step steps[] = {
        {&InterruptController::SetSense, 1, 0, 0x20},    {&InterruptController::SetPolarity, 1, 0, 0x60},
        {&InterruptController::SetSense, 2, 1, 0x60},    {&InterruptController::SetPolarity, 0xFF, 1, 0x60},
        {&InterruptController::SetSense, 0, 0, 0x40},    {&InterruptController::SetPolarity, 0, 0, 0x00},
        {&InterruptController::SetPolarity, 2, 1, 0x00},
    };
    for (const Step& s : steps) {
        const auto op = aic->*s.op;
        ASSERT_NE(nullptr, op);
        sim::board().bus.start_trace(smr, smr);
        EXPECT_EQ(s.answer, op(aic, kIdIrq0, s.value));
        // The trace is stopped before the register is read for the check, as that read would
        // otherwise be counted as an access by the routine.
        const std::vector<sim::Access> t = sim::board().bus.stop_trace();
        EXPECT_EQ(s.smr_after, reg(smr));
        if (s.answer != 0) {
            EXPECT_TRUE(t.empty()); // refused: AIC_SMR untouched
        }
    }
}

TEST_F(InterruptControllers, PioLineControllersHaveNoSenseOrPolarity)
{
    // The framework keeps the probes registered: they live as long as the test.
    static testing_support::FakeController probes[3];
    const Value firsts[3] = {kPioaFirstVector, kPiobFirstVector, kPiodFirstVector};
    for (unsigned i = 0; i < 3; ++i) {
        const Value first = firsts[i];
        InterruptController* pio = controller_of(probes[i], first + 13);
        ASSERT_NE(nullptr, pio);
        EXPECT_EQ(first, pio->firstVector);
        EXPECT_EQ(31u, pio->highestLevel);
        EXPECT_EQ(32u, pio->numSources);
        EXPECT_EQ(pio->sources, pio->sourceTable);
        // A null routine marks the operation as not offered, so code that reaches a controller
        // through its record has to test the pointer before calling it.
        EXPECT_EQ(nullptr, pio->SetSense);
        EXPECT_EQ(nullptr, pio->SetPolarity);
    }
}

} // namespace
