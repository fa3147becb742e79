// The CAN controller model and the CAN bus on their own: register accesses
// from the test, simulated nodes on the bus.
#include <gtest/gtest.h>

#include <vector>

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_can_controller.h"
#include "chip/at91sam9263_pmc.h"
#include "sim/board.h"
#include "sim/can_node.h"
#include "sim/halt.h"
#include "support/can_frames.h"

using namespace at91;

namespace {

constexpr uint32_t kBr1M = 0x43754;            // 100 cycles per bit
constexpr double kMasterClockHz = 100024588.0; // as the loader leaves the PMC

struct Attempt {
    sim::CanFrame frame;
    const sim::CanStation* transmitter;
    bool good;
    sim::Picoseconds sof;
    sim::Picoseconds end;
};

sim::CanFrame data_frame(uint32_t id, bool extended, const std::vector<uint8_t>& bytes)
{
    return test::can_frame(id, extended, false, static_cast<uint8_t>(bytes.size()), bytes);
}

sim::CanFrame remote_frame(uint32_t id, bool extended, uint8_t dlc)
{
    return test::can_frame(id, extended, true, dlc);
}

class CanModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::board().power_on();
        sim::board().set_irq_receiver([this](unsigned source, bool level) {
            if (source == kIdCan) {
                line = level;
            }
        });
        sim::board().can_bus.monitor = [this](const sim::CanFrame& f, const sim::CanStation* t, bool good,
                                              sim::Picoseconds sof, sim::Picoseconds end) {
            attempts.push_back(Attempt{f, t, good, sof, end});
        };
        clock_on();
    }
    static void clock_on() { sim::board().bus.write32(kPmcBase + PMC_PCER, PMC_PID(kIdCan)); }
    void TearDown() override
    {
        sim::board().can_bus.monitor = nullptr;
        sim::board().set_irq_receiver(nullptr);
    }

    static void w(uint32_t offset, uint32_t value) { sim::board().bus.write32(kCanBase + offset, value); }
    static uint32_t r(uint32_t offset) { return sim::board().bus.read32(kCanBase + offset); }
    static void wmb(unsigned n, uint32_t reg, uint32_t value) { w(CAN_MB(n) + reg, value); }
    static uint32_t rmb(unsigned n, uint32_t reg) { return r(CAN_MB(n) + reg); }
    static sim::Picoseconds now() { return sim::board().events.now(); }
    static void run_for(sim::Picoseconds t) { sim::board().events.advance_to(now() + t); }
    static sim::Picoseconds bits(double n, double cycles = 100)
    {
        return static_cast<sim::Picoseconds>(n * cycles * 1e12 / kMasterClockHz);
    }

    // Enabled at 1 Mbit/s and synchronised.
    void start(uint32_t br = kBr1M)
    {
        w(CAN_BR, br);
        w(CAN_MR, CAN_CANEN);
        run_for(bits(12, 400)); // slow enough for every accepted word
        ASSERT_NE(r(CAN_SR) & CAN_WAKEUP, 0u);
    }
    void transmit(unsigned n, uint32_t mid, uint32_t dlc, uint32_t mdl = 0, uint32_t mdh = 0, uint32_t prior = 0)
    {
        wmb(n, CAN_MMR, CAN_MOT_TX | prior << CAN_PRIOR_SHIFT);
        wmb(n, CAN_MID, mid);
        wmb(n, CAN_MDL, mdl);
        wmb(n, CAN_MDH, mdh);
        wmb(n, CAN_MCR, dlc << CAN_MDLC_SHIFT | CAN_MTCR);
    }
    void receive(unsigned n, uint32_t mid, uint32_t mam, uint32_t mot = CAN_MOT_RX)
    {
        wmb(n, CAN_MMR, mot);
        wmb(n, CAN_MAM, mam);
        wmb(n, CAN_MID, mid);
        wmb(n, CAN_MCR, CAN_MTCR);
    }

    bool line = false;
    std::vector<Attempt> attempts;
};

TEST_F(CanModel, ResetValues)
{
    EXPECT_EQ(r(CAN_MR), 0u);
    EXPECT_EQ(r(CAN_IMR), 0u);
    EXPECT_EQ(r(CAN_BR), 0u);
    EXPECT_EQ(r(CAN_ECR), 0u);
    EXPECT_EQ(r(CAN_SR), CAN_ERRA); // off the bus, error counters 0
    for (unsigned n = 0; n < CAN_MAILBOXES; ++n) {
        for (uint32_t reg : {CAN_MMR, CAN_MAM, CAN_MID, CAN_MFID, CAN_MSR, CAN_MDL, CAN_MDH}) {
            EXPECT_EQ(rmb(n, reg), 0u) << "mailbox " << n << " register " << reg;
        }
    }
    EXPECT_FALSE(line);
}

TEST_F(CanModel, UnknownOffsetsAndWrongDirectionsAreBusErrors)
{
    struct Case {
        uint32_t offset;
        bool write;
        unsigned size;
    };
    const Case cases[] = {
        {0x2C, false, 4},                // no register
        {0x100, true, 4},                // gap before the mailboxes
        {CAN_IER, false, 4},             // write-only
        {CAN_TCR, false, 4},             // write-only
        {CAN_SR, true, 4},               // read-only
        {CAN_ECR, true, 4},              // read-only
        {CAN_MB(3) + CAN_MCR, false, 4}, // write-only
        {CAN_MB(3) + CAN_MSR, true, 4},  // read-only
        {CAN_MB(15) + CAN_MFID, true, 4},
        {CAN_MR, false, 1},     // byte access
        {CAN_MB(16), false, 4}, // past the last mailbox
    };
    for (const Case& c : cases) {
        sim::board().power_on();
        sim::Model* can = &sim::board().can;
        if (c.write) {
            EXPECT_THROW(can->write(c.offset, 0, c.size), sim::Halt) << c.offset;
        } else {
            EXPECT_THROW(can->read(c.offset, c.size), sim::Halt) << c.offset;
        }
        EXPECT_EQ(sim::board().bus_errors.size(), 1u) << c.offset;
    }
}

// The bit time is (BRP + 1) x (4 + PROPAG + PHASE1 + PHASE2) master-clock
// cycles; WAKEUP comes 11 bits after CANEN, and a frame of 50 bits (identifier
// 0, no data: 34 dominant bits with 6 stuff bits, then 10 recessive) lasts 50
// bits on the wire.
TEST_F(CanModel, BitTimingFromBaudrateRegister)
{
    struct Case {
        uint32_t br;
        double cycles;
    };
    const Case cases[] = {{0x43754, 100}, {0x93376, 200}, {0x183165, 400}, {0x313066, 800}, {0x010073, 28}};
    for (const Case& c : cases) {
        sim::board().power_on();
        clock_on();
        attempts.clear();
        sim::CanNode node(sim::board().can_bus);
        w(CAN_BR, c.br);
        EXPECT_EQ(r(CAN_BR), c.br);
        const sim::Picoseconds enabled = now();
        w(CAN_MR, CAN_CANEN);
        while ((r(CAN_SR) & CAN_WAKEUP) == 0) {
        }
        const double sync = static_cast<double>(now() - enabled);
        EXPECT_GE(sync, bits(11, c.cycles)) << std::hex << c.br;
        EXPECT_LT(sync, bits(11, c.cycles) + 200000) << std::hex << c.br; // within a few reads
        node.send(data_frame(0, false, {}));
        run_for(bits(60, c.cycles));
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_TRUE(attempts[0].good);
        EXPECT_NEAR(static_cast<double>(attempts[0].end - attempts[0].sof), bits(50, c.cycles), 2) << std::hex << c.br;
    }
}

TEST_F(CanModel, NoWakeupWithoutPeripheralClock)
{
    sim::board().bus.write32(kPmcBase + PMC_PCDR, PMC_PID(kIdCan));
    w(CAN_BR, kBr1M);
    w(CAN_MR, CAN_CANEN);
    run_for(sim::ms(1));
    EXPECT_EQ(r(CAN_SR) & CAN_WAKEUP, 0u);
    clock_on();
    w(CAN_MR, CAN_CANEN);
    run_for(bits(11.5));
    EXPECT_NE(r(CAN_SR) & CAN_WAKEUP, 0u);
}

// Halving the master clock (MDIV 2) doubles the bit.
TEST_F(CanModel, BitTimeFollowsTheMasterClock)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    const uint32_t mckr = sim::board().bus.read32(kPmcBase + PMC_MCKR);
    sim::board().bus.write32(kPmcBase + PMC_MCKR, (mckr & ~PMC_MDIV_MASK) | 2u << PMC_MDIV_SHIFT);
    ASSERT_EQ(sim::board().pmc.master_clock_hz(), 100024588u / 2);
    node.send(data_frame(0, false, {}));
    run_for(sim::us(200));
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_NEAR(static_cast<double>(attempts[0].end - attempts[0].sof), bits(50, 200), 2);
}

TEST_F(CanModel, NoWakeupWhileTheBusIsHeldDominant)
{
    sim::CanNode node(sim::board().can_bus);
    node.hold_dominant(true);
    w(CAN_BR, kBr1M);
    w(CAN_MR, CAN_CANEN);
    run_for(sim::ms(1));
    EXPECT_EQ(r(CAN_SR) & (CAN_WAKEUP | CAN_SLEEP), 0u);
    node.hold_dominant(false);
    run_for(bits(10.5));
    EXPECT_EQ(r(CAN_SR) & CAN_WAKEUP, 0u);
    run_for(bits(1));
    EXPECT_NE(r(CAN_SR) & CAN_WAKEUP, 0u);
}

TEST_F(CanModel, DisabledControllerNeitherAcknowledgesNorReceives)
{
    sim::CanNode node(sim::board().can_bus);
    w(CAN_BR, kBr1M);
    receive(0, CAN_MIDE, CAN_MIDE);
    node.send(data_frame(0x123, true, {1}));
    run_for(sim::us(500));
    EXPECT_EQ(node.sent_frames(), 0u); // nobody acknowledges: it keeps trying
    EXPECT_GT(node.failed_attempts(), 2u);
    EXPECT_EQ(rmb(0, CAN_MSR) & CAN_MRDY, 0u);
    w(CAN_MR, CAN_CANEN); // synchronises on the error frames' recessive tail, then acknowledges
    run_for(sim::us(500));
    EXPECT_EQ(node.sent_frames(), 1u);
    EXPECT_NE(rmb(0, CAN_MSR) & CAN_MRDY, 0u);
}

TEST_F(CanModel, TransmitMailboxSendsItsFrame)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    wmb(2, CAN_MMR, CAN_MOT_TX);
    EXPECT_EQ(rmb(2, CAN_MSR), CAN_MRDY); // a transmit mailbox starts ready
    EXPECT_NE(r(CAN_SR) & CAN_MBX(2), 0u);
    w(CAN_IER, CAN_MBX(2));
    EXPECT_TRUE(line);
    wmb(2, CAN_MID, 0x100 | CAN_MIDE);
    wmb(2, CAN_MDL, 0x44332211);
    wmb(2, CAN_MDH, 0x88776655);
    wmb(2, CAN_MCR, 5u << CAN_MDLC_SHIFT | CAN_MTCR);
    EXPECT_EQ(rmb(2, CAN_MSR) & CAN_MRDY, 0u);
    EXPECT_FALSE(line);
    const uint32_t sr = r(CAN_SR);
    EXPECT_EQ(sr & CAN_MBX(2), 0u);
    EXPECT_NE(sr & CAN_TBSY, 0u);
    run_for(sim::us(200));
    ASSERT_EQ(node.received().size(), 1u);
    EXPECT_EQ(node.received()[0].frame, data_frame(0x100, true, {0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(rmb(2, CAN_MSR) & (CAN_MRDY | CAN_MDLC_MASK), CAN_MRDY | 5u << CAN_MDLC_SHIFT);
    EXPECT_TRUE(line);
    w(CAN_IDR, CAN_MBX(2));
    EXPECT_FALSE(line);
    EXPECT_EQ(r(CAN_SR) & (CAN_TBSY | CAN_RBSY), 0u);
}

TEST_F(CanModel, StandardIdentifierAndRemoteTransmitFrame)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    wmb(0, CAN_MMR, CAN_MOT_TX);
    wmb(0, CAN_MID, 0x7F0u << CAN_MIDVA_SHIFT);
    wmb(0, CAN_MCR, 3u << CAN_MDLC_SHIFT | CAN_MRTR | CAN_MTCR);
    run_for(sim::us(200));
    ASSERT_EQ(node.received().size(), 1u);
    EXPECT_EQ(node.received()[0].frame, remote_frame(0x7F0, false, 3));
}

// Mailboxes with equal PRIOR go by number; a lower PRIOR goes first.
TEST_F(CanModel, TransmitPriorityThenMailboxNumber)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    node.hold_dominant(true); // nothing starts until all four are pending
    transmit(9, 0x01 | CAN_MIDE, 0, 0, 0, 5);
    transmit(3, 0x02 | CAN_MIDE, 0, 0, 0, 5);
    transmit(7, 0x03 | CAN_MIDE, 0, 0, 0, 2);
    transmit(1, 0x04 | CAN_MIDE, 0, 0, 0, 9);
    node.hold_dominant(false);
    run_for(sim::ms(1));
    std::vector<uint32_t> order;
    for (const auto& s : node.received()) {
        order.push_back(s.frame.id);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0x03, 0x02, 0x01, 0x04}));
}

// Frames that start together go by their arbitration fields: identifier,
// then SRR/RTR and IDE (a standard frame beats an extended one with the same
// upper identifier bits, a data frame beats a remote one).
TEST_F(CanModel, ArbitrationByIdentifier)
{
    sim::CanNode a(sim::board().can_bus);
    sim::CanNode b(sim::board().can_bus);
    sim::CanNode listener(sim::board().can_bus);
    start();
    a.hold_dominant(true);
    // Controller: extended 0x04000000 (upper bits 0x100), a: standard 0x100 remote,
    // b: standard 0x100 data, then a: standard 0x0FF.
    transmit(0, 0x04000000 | CAN_MIDE, 1, 0xAA);
    a.send(remote_frame(0x100, false, 1));
    a.send(data_frame(0x0FF, false, {}));
    b.send(data_frame(0x100, false, {2}));
    a.hold_dominant(false);
    run_for(sim::ms(1));
    std::vector<sim::CanFrame> order;
    for (const auto& s : listener.received()) {
        order.push_back(s.frame);
    }
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], data_frame(0x100, false, {2}));
    EXPECT_EQ(order[1], remote_frame(0x100, false, 1));
    EXPECT_EQ(order[2], data_frame(0x0FF, false, {}));
    EXPECT_EQ(order[3], data_frame(0x04000000, true, {0xAA}));
}

// Acceptance: (identifier AND MAM) = (MID AND MAM); MIDE in MAM makes the
// format count.
TEST_F(CanModel, AcceptanceMaskAndFormat)
{
    struct Case {
        uint32_t mid;
        uint32_t mam;
        sim::CanFrame frame;
        bool accepted;
    };
    const Case cases[] = {
        {0x100 | CAN_MIDE, 0x1FFFFFFF | CAN_MIDE, data_frame(0x100, true, {1}), true},
        {0x100 | CAN_MIDE, 0x1FFFFFFF | CAN_MIDE, data_frame(0x101, true, {1}), false},
        {0x100 | CAN_MIDE, 0x1FFFFFF0 | CAN_MIDE, data_frame(0x10F, true, {1}), true},
        {CAN_MIDE, CAN_MIDE, data_frame(0x1ABCDEF0, true, {1}), true},
        {CAN_MIDE, CAN_MIDE, data_frame(0x100, false, {1}), false}, // standard frame, extended mailbox
        {0x100u << 18, 0x7FFu << 18 | CAN_MIDE, data_frame(0x100, false, {1}), true},
        {0x100u << 18, 0x7FFu << 18 | CAN_MIDE, data_frame(0x04000000, true, {1}), false},
        {0x100u << 18, 0x7FFu << 18, data_frame(0x04000000, true, {1}), true}, // MIDE not compared
        {0x100u << 18, 0x7FFu << 18, data_frame(0x100, false, {1}), true},
        {0x100 | CAN_MIDE, 0x1FFFFFFF | CAN_MIDE, remote_frame(0x100, true, 2), true},
    };
    for (const Case& c : cases) {
        sim::board().power_on();
        clock_on();
        sim::CanNode node(sim::board().can_bus);
        start();
        receive(5, c.mid, c.mam);
        node.send(c.frame);
        run_for(sim::us(300));
        EXPECT_EQ(node.sent_frames(), 1u); // acknowledged whether or not a mailbox takes it
        const uint32_t msr = rmb(5, CAN_MSR);
        EXPECT_EQ((msr & CAN_MRDY) != 0, c.accepted) << std::hex << c.mid << " " << c.mam << " " << c.frame.id;
        if (c.accepted) {
            const uint32_t expect_mid = c.frame.extended ? (c.frame.id | CAN_MIDE) : c.frame.id << CAN_MIDVA_SHIFT;
            EXPECT_EQ(rmb(5, CAN_MID), expect_mid);
            EXPECT_EQ((msr & CAN_MRTR) != 0, c.frame.remote);
            EXPECT_EQ((msr & CAN_MDLC_MASK) >> CAN_MDLC_SHIFT, c.frame.dlc);
        }
    }
}

TEST_F(CanModel, ReceivedDataAndFamilyIdentifier)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    receive(4, 0x0504021 | CAN_MIDE, 0x1FF0F0FF | CAN_MIDE);
    node.send(data_frame(0x05A4321, true, {1, 2, 3, 4, 5, 6, 7, 8}));
    run_for(sim::us(300));
    EXPECT_EQ(rmb(4, CAN_MID), 0x05A4321u | CAN_MIDE);
    EXPECT_EQ(rmb(4, CAN_MFID), 0xA3u); // identifier bits 8-11 and 16-19, outside the mask
    EXPECT_EQ(rmb(4, CAN_MDL), 0x04030201u);
    EXPECT_EQ(rmb(4, CAN_MDH), 0x08070605u);
    // A data length code of 9-15 carries 8 bytes; the code is kept.
    sim::CanFrame f = data_frame(0x05A4321, true, {9, 9, 9, 9, 9, 9, 9, 9});
    f.dlc = 15;
    wmb(4, CAN_MCR, CAN_MTCR);
    node.send(f);
    run_for(sim::us(300));
    EXPECT_EQ(rmb(4, CAN_MSR) & CAN_MDLC_MASK, 15u << CAN_MDLC_SHIFT);
    EXPECT_EQ(rmb(4, CAN_MDH), 0x09090909u);
    // Data bytes beyond the length are not left from the earlier frame.
    wmb(4, CAN_MCR, CAN_MTCR);
    node.send(data_frame(0x05A4321, true, {0xEE}));
    run_for(sim::us(300));
    EXPECT_EQ(rmb(4, CAN_MDL), 0xEEu);
    EXPECT_EQ(rmb(4, CAN_MDH), 0u);
}

// A full reception mailbox lets the next frame go to the next mailbox that
// accepts it and sets MMI; with overwrite the newest frame is kept.
TEST_F(CanModel, FullReceptionMailboxPassesFramesOn)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    receive(4, CAN_MIDE, CAN_MIDE);
    receive(5, CAN_MIDE, CAN_MIDE);
    receive(6, CAN_MIDE, CAN_MIDE, CAN_MOT_RXOVERWRITE);
    for (uint8_t i = 1; i <= 4; ++i) {
        node.send(data_frame(0x200 + i, true, {i}));
    }
    run_for(sim::ms(1));
    EXPECT_EQ(rmb(4, CAN_MDL), 1u);
    EXPECT_EQ(rmb(5, CAN_MDL), 2u);
    EXPECT_EQ(rmb(6, CAN_MDL), 4u);
    EXPECT_NE(rmb(4, CAN_MSR) & CAN_MMI, 0u);
    EXPECT_EQ(rmb(4, CAN_MSR) & CAN_MMI, 0u); // cleared by reading
    EXPECT_NE(rmb(6, CAN_MSR) & CAN_MMI, 0u);
    // Re-armed, mailbox 4 takes the next frame again.
    wmb(4, CAN_MCR, CAN_MTCR);
    EXPECT_EQ(rmb(4, CAN_MSR) & CAN_MRDY, 0u);
    node.send(data_frame(0x300, true, {5}));
    run_for(sim::us(300));
    EXPECT_EQ(rmb(4, CAN_MDL), 5u);
}

TEST_F(CanModel, RemoteRequestAnsweredByNode)
{
    sim::CanNode node(sim::board().can_bus);
    node.answer_remote(data_frame(0x1234, true, {0xA1, 0xA2}));
    start();
    receive(3, 0x1234 | CAN_MIDE, 0x1FFFFFFF | CAN_MIDE);
    wmb(2, CAN_MMR, CAN_MOT_TX);
    wmb(2, CAN_MID, 0x1234 | CAN_MIDE);
    wmb(2, CAN_MCR, 2u << CAN_MDLC_SHIFT | CAN_MRTR | CAN_MTCR);
    run_for(sim::us(400));
    EXPECT_EQ(rmb(3, CAN_MSR) & (CAN_MRDY | CAN_MRTR | CAN_MDLC_MASK), CAN_MRDY | 2u << CAN_MDLC_SHIFT);
    EXPECT_EQ(rmb(3, CAN_MDL), 0xA2A1u);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].frame, remote_frame(0x1234, true, 2));
}

TEST_F(CanModel, ConsumerSendsRemoteFrameAndTakesTheAnswer)
{
    sim::CanNode node(sim::board().can_bus);
    node.answer_remote(data_frame(0x77, true, {1, 2, 3}));
    start();
    wmb(8, CAN_MMR, CAN_MOT_CONSUMER);
    wmb(8, CAN_MAM, 0x1FFFFFFF | CAN_MIDE);
    wmb(8, CAN_MID, 0x77 | CAN_MIDE);
    EXPECT_EQ(rmb(8, CAN_MSR) & CAN_MRDY, 0u);
    wmb(8, CAN_MCR, 3u << CAN_MDLC_SHIFT | CAN_MTCR);
    run_for(sim::us(400));
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].frame, remote_frame(0x77, true, 3));
    EXPECT_NE(rmb(8, CAN_MSR) & CAN_MRDY, 0u);
    EXPECT_EQ(rmb(8, CAN_MDL), 0x030201u);
}

TEST_F(CanModel, ProducerAnswersRemoteFrameOnceArmed)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    wmb(9, CAN_MMR, CAN_MOT_PRODUCER);
    wmb(9, CAN_MAM, 0x1FFFFFFF | CAN_MIDE);
    wmb(9, CAN_MID, 0x55 | CAN_MIDE);
    wmb(9, CAN_MDL, 0xC0FFEE);
    node.send(remote_frame(0x55, true, 3)); // not armed: nobody answers
    run_for(sim::us(300));
    EXPECT_EQ(node.received().size(), 0u);
    wmb(9, CAN_MCR, 3u << CAN_MDLC_SHIFT | CAN_MTCR);
    EXPECT_EQ(rmb(9, CAN_MSR) & CAN_MRDY, 0u);
    node.send(remote_frame(0x55, true, 3));
    run_for(sim::us(400));
    ASSERT_EQ(node.received().size(), 1u);
    EXPECT_EQ(node.received()[0].frame, data_frame(0x55, true, {0xEE, 0xFF, 0xC0}));
    EXPECT_NE(rmb(9, CAN_MSR) & CAN_MRDY, 0u);
}

// Without an acknowledge the frame is repeated; the transmit error counter
// climbs by 8 to error passive and stays there; AERR is set and cleared by
// reading CAN_SR.
TEST_F(CanModel, MissingAcknowledgeStallsSending)
{
    sim::CanNode node(sim::board().can_bus);
    node.set_acknowledge(false);
    start();
    w(CAN_IER, CAN_AERR);
    transmit(1, 0x10 | CAN_MIDE, 8, 1, 2);
    run_for(sim::us(200));
    EXPECT_TRUE(line);
    EXPECT_NE(r(CAN_SR) & CAN_AERR, 0u);
    EXPECT_FALSE(line);
    EXPECT_EQ(r(CAN_SR) & CAN_AERR, 0u);
    run_for(sim::ms(5));
    EXPECT_EQ(rmb(1, CAN_MSR) & CAN_MRDY, 0u);
    EXPECT_EQ((r(CAN_ECR) & CAN_TEC_MASK) >> CAN_TEC_SHIFT, 128u);
    const uint32_t sr = r(CAN_SR);
    EXPECT_EQ(sr & (CAN_ERRA | CAN_ERRP | CAN_WARN | CAN_BOFF), CAN_ERRP | CAN_WARN);
    EXPECT_EQ(node.received().size(), 0u);
    EXPECT_GT(attempts.size(), 20u);
    node.set_acknowledge(true);
    run_for(sim::us(400));
    EXPECT_NE(rmb(1, CAN_MSR) & CAN_MRDY, 0u);
    EXPECT_EQ(node.received().size(), 1u);
    EXPECT_EQ((r(CAN_ECR) & CAN_TEC_MASK) >> CAN_TEC_SHIFT, 127u);
}

TEST_F(CanModel, AbortBeforeAndDuringTransmission)
{
    sim::CanNode node(sim::board().can_bus);
    node.set_acknowledge(false);
    start();
    transmit(1, 0x10 | CAN_MIDE, 1);
    transmit(2, 0x20 | CAN_MIDE, 1);
    // Mailbox 2 waits behind mailbox 1: aborted at once.
    wmb(2, CAN_MCR, CAN_MACR);
    EXPECT_EQ(rmb(2, CAN_MSR) & (CAN_MABT | CAN_MRDY), CAN_MABT | CAN_MRDY);
    EXPECT_NE(r(CAN_SR) & CAN_MBX(2), 0u);
    // Mailbox 1 is on the wire: the abort takes effect at the frame's end.
    ASSERT_NE(r(CAN_SR) & CAN_TBSY, 0u);
    wmb(1, CAN_MCR, CAN_MACR);
    EXPECT_EQ(rmb(1, CAN_MSR) & CAN_MRDY, 0u);
    run_for(sim::us(200));
    EXPECT_EQ(rmb(1, CAN_MSR) & (CAN_MABT | CAN_MRDY), CAN_MABT | CAN_MRDY);
    const size_t tries = attempts.size();
    run_for(sim::ms(1));
    EXPECT_EQ(attempts.size(), tries); // nothing is repeated
    // Disabling the mailbox clears its event.
    wmb(1, CAN_MMR, CAN_MOT_DIS);
    EXPECT_EQ(r(CAN_SR) & CAN_MBX(1), 0u);
    // The transfer command register and the abort command register act on several mailboxes.
    node.set_acknowledge(true);
    wmb(1, CAN_MMR, CAN_MOT_TX);
    wmb(1, CAN_MID, 0x30 | CAN_MIDE);
    wmb(1, CAN_MCR, 0);
    w(CAN_TCR, CAN_MBX(1) | CAN_MBX(2));
    w(CAN_ACR, CAN_MBX(2));
    run_for(sim::ms(1));
    EXPECT_NE(rmb(2, CAN_MSR) & CAN_MABT, 0u);
    ASSERT_EQ(node.received().size(), 1u);
    EXPECT_EQ(node.received()[0].frame.id, 0x30u);
}

// Errors on the bus: the transmitter counts 8 per destroyed frame (WARN from
// 96, ERRP from 128, BOFF above 255) and comes back after 128 x 11 bits; a
// receiver counts 1.
TEST_F(CanModel, ErrorStatesFromDestroyedFrames)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    w(CAN_IER, CAN_BOFF);
    uint32_t expect_tec = 0;
    for (unsigned i = 0; i < 31; ++i) {
        node.corrupt(1, sim::CanError::Bit);
        transmit(1, 0x10 | CAN_MIDE, 0);
        run_for(sim::us(300)); // destroyed once, then through
        expect_tec = expect_tec + 8 - 1;
        ASSERT_EQ(rmb(1, CAN_MSR) & CAN_MRDY, CAN_MRDY) << i;
        ASSERT_EQ((r(CAN_ECR) & CAN_TEC_MASK) >> CAN_TEC_SHIFT, expect_tec) << i;
        const uint32_t sr = r(CAN_SR);
        const uint32_t expect_state = (expect_tec >= 128 ? CAN_ERRP : CAN_ERRA) | (expect_tec >= 96 ? CAN_WARN : 0);
        ASSERT_EQ(sr & (CAN_ERRA | CAN_ERRP | CAN_WARN | CAN_BOFF), expect_state) << i;
        ASSERT_NE(sr & CAN_BERR, 0u) << i;
    }
    EXPECT_EQ(expect_tec, 217u);
    EXPECT_FALSE(line);
    // Five more in a row take it over 255: bus off, off the bus.
    node.corrupt(5, sim::CanError::Bit);
    transmit(1, 0x10 | CAN_MIDE, 0);
    run_for(sim::us(400));
    EXPECT_TRUE(line);
    EXPECT_EQ(r(CAN_SR) & (CAN_ERRA | CAN_ERRP | CAN_BOFF), CAN_BOFF);
    EXPECT_EQ(rmb(1, CAN_MSR) & CAN_MRDY, 0u);
    node.send(data_frame(0x99, true, {}));
    run_for(sim::us(400));
    EXPECT_EQ(node.sent_frames(), 0u); // a bus-off controller does not acknowledge
    node.clear_received();
    run_for(bits(128 * 11));
    EXPECT_EQ(r(CAN_SR) & (CAN_ERRA | CAN_BOFF), CAN_ERRA);
    EXPECT_EQ(r(CAN_ECR), 0u);
    EXPECT_FALSE(line);
    run_for(sim::us(400));
    EXPECT_EQ(node.sent_frames(), 1u);
    EXPECT_EQ(node.received().size(), 1u); // the pending mailbox went out after recovery
    // As a receiver: 1 per destroyed frame, the kind reported in CAN_SR.
    node.corrupt(3, sim::CanError::Crc);
    node.send(data_frame(0x98, true, {}));
    run_for(sim::us(600));
    EXPECT_EQ(r(CAN_ECR), 3u - 1u); // three errors, then one good frame
    EXPECT_EQ(node.sent_frames(), 2u);
}

TEST_F(CanModel, ReadToClearFlagsAndErrorInterrupts)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    struct Case {
        sim::CanError error;
        uint32_t flag;
    };
    const Case cases[] = {{sim::CanError::Crc, CAN_CERR},
                          {sim::CanError::Stuff, CAN_SERR},
                          {sim::CanError::Form, CAN_FERR},
                          {sim::CanError::Bit, CAN_BERR}};
    for (const Case& c : cases) {
        r(CAN_SR);
        w(CAN_IER, c.flag);
        node.corrupt(1, c.error);
        node.send(data_frame(0x1, true, {}));
        run_for(sim::us(300));
        EXPECT_TRUE(line);
        const uint32_t sr = r(CAN_SR);
        EXPECT_EQ(sr & 0x1F000000u, c.flag);
        EXPECT_NE(sr & CAN_TSTP, 0u); // the good frame after it
        EXPECT_FALSE(line);
        EXPECT_EQ(r(CAN_SR) & (0x1F000000u | CAN_TSTP), 0u);
        w(CAN_IDR, c.flag);
    }
}

TEST_F(CanModel, LowPowerAfterPendingTransfers)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    transmit(1, 0x10 | CAN_MIDE, 8);
    transmit(2, 0x11 | CAN_MIDE, 8);
    w(CAN_MR, CAN_CANEN | CAN_LPM);
    EXPECT_EQ(r(CAN_SR) & CAN_SLEEP, 0u);
    run_for(sim::us(400));
    EXPECT_EQ(node.received().size(), 2u); // both went out first
    EXPECT_EQ(r(CAN_SR) & (CAN_SLEEP | CAN_WAKEUP), CAN_SLEEP);
    // Asleep: no acknowledge, no reception.
    node.send(data_frame(0x5, true, {}));
    run_for(sim::us(300));
    EXPECT_EQ(node.sent_frames(), 0u);
    w(CAN_MR, CAN_CANEN);
    EXPECT_EQ(r(CAN_SR) & (CAN_SLEEP | CAN_WAKEUP), 0u);
    run_for(sim::us(300));
    EXPECT_EQ(r(CAN_SR) & (CAN_SLEEP | CAN_WAKEUP), CAN_WAKEUP);
    EXPECT_EQ(node.sent_frames(), 1u);
}

TEST_F(CanModel, TimerAndTimestamps)
{
    sim::CanNode node(sim::board().can_bus);
    w(CAN_BR, kBr1M);
    EXPECT_EQ(r(CAN_TIM), 0u);
    w(CAN_MR, CAN_CANEN);
    run_for(bits(1000));
    const uint32_t tim = r(CAN_TIM);
    const sim::Picoseconds tim_read = now();
    EXPECT_GE(tim, 1000u);
    EXPECT_LE(tim, 1002u);
    receive(0, CAN_MIDE, CAN_MIDE);
    const sim::Picoseconds sent = now();
    node.send(data_frame(0x1, true, {}));
    run_for(sim::us(200));
    ASSERT_EQ(attempts.size(), 1u);
    const uint32_t at_sof = r(CAN_TIMESTP);
    EXPECT_EQ(rmb(0, CAN_MSR) & CAN_TIMER_MASK, at_sof);
    EXPECT_NEAR(at_sof, tim + static_cast<double>(sent - tim_read) / bits(1), 1.5);
    w(CAN_TCR, CAN_TIMRST);
    EXPECT_LE(r(CAN_TIM), 1u);
    // Overflow after 65536 bits, reported once per wrap.
    w(CAN_IER, CAN_TOVF);
    run_for(bits(65530));
    EXPECT_FALSE(line);
    run_for(bits(10));
    EXPECT_TRUE(line);
    EXPECT_NE(r(CAN_SR) & CAN_TOVF, 0u);
    EXPECT_FALSE(line);
    EXPECT_EQ(r(CAN_SR) & CAN_TOVF, 0u);
    // Frozen at 0xFFFF.
    w(CAN_MR, CAN_CANEN | CAN_TIMFRZ);
    run_for(bits(70000));
    EXPECT_EQ(r(CAN_TIM), 0xFFFFu);
}

// A frame that a node sends while the controller is transmitting waits for
// the next start of frame; back-to-back frames are 3 bits apart.
TEST_F(CanModel, BackToBackFramesKeepTheIntermission)
{
    sim::CanNode node(sim::board().can_bus);
    start();
    node.send(data_frame(0x1, true, {1}));
    node.send(data_frame(0x2, true, {2}));
    transmit(0, 0x3 | CAN_MIDE, 0);
    run_for(sim::ms(1));
    ASSERT_EQ(attempts.size(), 3u);
    for (size_t i = 1; i < attempts.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(attempts[i].sof - attempts[i - 1].end), bits(3), 2);
    }
    EXPECT_EQ(sim::board().can_bus.good_frames(), 3u);
}

// The wire's bits of a frame, as a waveform shows them: start of frame first,
// a stuff bit after every five equal bits, and as many bits as the bus times.
TEST(CanWireBits, StuffedBitsOfTheFrame)
{
    sim::CanFrame all_zero;
    all_zero.id = 0;
    all_zero.dlc = 8; // data all 0: long runs to stuff
    sim::CanFrame extended;
    extended.id = 0x1FFFFFFF;
    extended.extended = true;
    extended.dlc = 2;
    extended.data[0] = 0xFF;
    extended.data[1] = 0x0F;
    sim::CanFrame remote;
    remote.id = 0x555;
    remote.remote = true;
    remote.dlc = 4;
    for (const sim::CanFrame& f : {all_zero, extended, remote}) {
        SCOPED_TRACE(f.id);
        const std::vector<uint8_t> bits = sim::can_wire_bits(f);
        ASSERT_EQ(bits.size(), sim::can_stuffed_bits(f));
        EXPECT_EQ(bits[0], 0u) << "start of frame";
        unsigned run = 0;
        for (size_t i = 0; i < bits.size(); ++i) {
            run = i > 0 && bits[i] == bits[i - 1] ? run + 1 : 1;
            EXPECT_LE(run, 5u) << "bit " << i;
        }
    }
    // Identifier 0: start of frame and the identifier bits, 0 all, with a stuff bit after each five.
    const std::vector<uint8_t> bits = sim::can_wire_bits(all_zero);
    const std::vector<uint8_t> head = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + 14), head);
}

} // namespace
