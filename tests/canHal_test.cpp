// The CAN controller layer on the simulated CAN controller: register values
// and their order (bus traces), mailbox claims, records in and out of the
// mailboxes, and the interrupt's split into mailbox and error handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "canHal.h"
#include "chip/at91sam9263.h"
#include "chip/at91sam9263_can_controller.h"
#include "chip/at91sam9263_pio.h"
#include "chip/at91sam9263_pmc.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/can_node.h"
#include "support/can_frames.h"

using namespace at91;
using test::can_frame;
using test::can_record;

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

std::vector<Value> g_mailbox_calls;
std::vector<Value> g_error_calls;
std::vector<Value> g_other_calls;

void on_mailbox(Value n)
{
    g_mailbox_calls.push_back(n);
}
void on_error(Value n)
{
    g_error_calls.push_back(n);
}
void on_other(Value n)
{
    g_other_calls.push_back(n);
}

uint32_t can(uint32_t offset)
{
    return kCanBase + offset;
}
uint32_t mb(unsigned n, uint32_t reg)
{
    return kCanBase + CAN_MB(n) + reg;
}

CanNodeConfig device_config(CanMailboxHandler m = on_mailbox, CanErrorHandler e = on_error)
{
    CanNodeConfig c = {};
    c.bitTiming = kCanBitTiming1M;
    c.powerMode = kCanPowerOn;
    c.identifierFormat = kCanFormat29Bit;
    c.mailboxHandler = m;
    c.errorHandler = e;
    return c;
}

class CanHal : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::power_on();
        g_mailbox_calls.clear();
        g_error_calls.clear();
        g_other_calls.clear();
    }
    static void trace() { sim::board().bus.start_trace(); }
    // The writes since trace(), in order.
    static Writes writes()
    {
        Writes w;
        for (const sim::Access& a : sim::board().bus.stop_trace()) {
            if (a.write) {
                w.emplace_back(a.address, a.value);
            }
        }
        return w;
    }
    static uint32_t r(uint32_t address) { return sim::board().bus.read32(address); }
    static void run_for(sim::Picoseconds t) { sim::board().events.advance_to(sim::board().events.now() + t); }
    void configure()
    {
        CanNodeConfig c = device_config();
        canHal_ConfigNode(&c);
    }
};

// The device's configuration: main oscillator, bit timing with the controller
// off, power on (clock, CANEN, wait for WAKEUP), pins, interrupts off, every
// mailbox cleared.
TEST_F(CanHal, ConfigurationRegisterSequence)
{
    const uint32_t mor = r(kPmcBase + CKGR_MOR);
    trace();
    const sim::Picoseconds start = sim::board().events.now();
    configure();
    const sim::Picoseconds took = sim::board().events.now() - start;
    Writes expect = {
        {kPmcBase + CKGR_MOR, mor | CKGR_MOSCEN},
        {can(CAN_MR), 0}, // off
        {can(CAN_BR), 0x43754},
        {can(CAN_MR), 0},              // the stored mode is still 0
        {kPmcBase + PMC_PCER, 0x1000}, // on
        {can(CAN_MR), CAN_CANEN},
        {kPioaBase + PIO_ASR, 0x6000},
        {kPioaBase + PIO_BSR, 0},
        {kPioaBase + PIO_PDR, 0x6000},
        {can(CAN_IDR), 0xFFFFFFFF},
    };
    for (unsigned n = 0; n < 16; ++n) {
        for (uint32_t reg : {CAN_MCR, CAN_MMR, CAN_MAM, CAN_MID, CAN_MDL, CAN_MDH, CAN_MCR}) {
            expect.emplace_back(mb(n, reg), 0);
        }
    }
    EXPECT_EQ(writes(), expect);
    EXPECT_NE(r(can(CAN_SR)) & CAN_WAKEUP, 0u);
    // The wait for WAKEUP: 11 bits at 1 Mbit/s.
    EXPECT_GT(took, sim::us(11));
    EXPECT_LT(took, sim::us(25));
    EXPECT_EQ(r(can(CAN_IMR)), 0u);
    EXPECT_EQ(r(kPioaBase + PIO_PSR) & 0x6000, 0u);
    EXPECT_EQ(r(kPioaBase + PIO_ABSR) & 0x6000, 0u);
}

TEST_F(CanHal, BitTimingWords)
{
    configure();
    struct Case {
        Value word;
        uint32_t br;
    };
    const Case cases[] = {{0x93376, 0x93376},   {0x43755, 0x93376}, {0x183165, 0x183165},
                          {0x313066, 0x313066}, {0, 0x313066},      {0x43754, 0x43754}};
    for (const Case& c : cases) {
        trace();
        canHal_SetBaudrate(c.word);
        const Writes w = writes();
        EXPECT_EQ(r(can(CAN_BR)), c.br) << std::hex << c.word;
        // Off, the word if accepted, then on again: the stored mode is 2.
        Writes expect = {{can(CAN_MR), 0}};
        if (c.word == c.br) {
            expect.emplace_back(can(CAN_BR), c.word);
        }
        expect.emplace_back(kPmcBase + PMC_PCER, 0x1000);
        expect.emplace_back(can(CAN_MR), CAN_CANEN);
        EXPECT_EQ(w, expect) << std::hex << c.word;
        EXPECT_NE(r(can(CAN_SR)) & CAN_WAKEUP, 0u);
    }
}

TEST_F(CanHal, PowerModes)
{
    configure();
    // Low power: LPM, then SLEEP.
    trace();
    canHal_SetPowermode(kCanPowerLow);
    EXPECT_EQ(writes(), (Writes{{can(CAN_MR), CAN_CANEN | CAN_LPM}}));
    EXPECT_EQ(r(can(CAN_SR)) & (CAN_SLEEP | CAN_WAKEUP), CAN_SLEEP);
    // Back on: LPM goes, the controller wakes up.
    trace();
    canHal_SetPowermode(kCanPowerOn);
    EXPECT_EQ(writes(), (Writes{{kPmcBase + PMC_PCER, 0x1000}, {can(CAN_MR), CAN_CANEN}}));
    EXPECT_EQ(r(can(CAN_SR)) & (CAN_SLEEP | CAN_WAKEUP), CAN_WAKEUP);
    // Off: CANEN cleared, no wait, the clock stays.
    trace();
    canHal_SetPowermode(kCanPowerOff);
    EXPECT_EQ(writes(), (Writes{{can(CAN_MR), 0}}));
    EXPECT_TRUE(sim::board().pmc.peripheral_clock_enabled(kIdCan));
    // Any other mode does nothing in the controller but is stored: the bit
    // timing's power cycle leaves the controller off.
    canHal_SetPowermode(kCanPowerOn);
    trace();
    canHal_SetPowermode(7);
    EXPECT_EQ(writes(), Writes{});
    trace();
    canHal_SetBaudrate(kCanBitTiming1M);
    EXPECT_EQ(writes(), (Writes{{can(CAN_MR), 0}, {can(CAN_BR), kCanBitTiming1M}}));
}

// A bus held dominant keeps WAKEUP away: the configuration does not wait for
// ever, and the controller synchronises by itself once the bus is free.
TEST_F(CanHal, WaitForWakeupIsBounded)
{
    sim::CanNode node(sim::board().can_bus);
    node.hold_dominant(true);
    const sim::Picoseconds start = sim::board().events.now();
    configure();
    const sim::Picoseconds took = sim::board().events.now() - start;
    EXPECT_GT(took, sim::ms(10));
    EXPECT_LT(took, sim::ms(50));
    EXPECT_EQ(r(can(CAN_SR)) & CAN_WAKEUP, 0u);
    node.hold_dominant(false);
    run_for(sim::us(20));
    EXPECT_NE(r(can(CAN_SR)) & CAN_WAKEUP, 0u);
}

// Identifier and mask per format, and the mode word of each object type.
TEST_F(CanHal, SetObjRegisterValues)
{
    configure();
    struct Case {
        Value format;
        CanObject object;
        uint32_t mid;
        uint32_t mam;
        uint32_t mmr;
    };
    const Case cases[] = {
        {1, can_record(1, 0x100, 0x1FFFFFFF, 8), 0x20000100, 0x3FFFFFFF, 0x03000000},
        {0, can_record(1, 0x100, 0x7FF, 8), 0x04000000, 0x3FFC0000, 0x03000000},
        {1, can_record(2, 0x1ABCDEF, 0, 0), 0x21ABCDEF, 0x20000000, 0x01000000},
        {1, can_record(3, 0x55, 0x1FFFFFFF, 2), 0x20000055, 0x3FFFFFFF, 0x04000000},
        {1, can_record(4, 0x56, 0x1FFFFFFF, 2), 0x20000056, 0x3FFFFFFF, 0x05000000},
        {1, can_record(5, 0x57, 0x1FFFFFFF, 2), 0x20000057, 0x3FFFFFFF, 0x03000000},
        {1, can_record(0, 0x58, 0x1FFFFFFF, 2), 0x20000058, 0x3FFFFFFF, 0x00000000},
        {1, can_record(6, 0x59, 0x1FFFFFFF, 2), 0x20000059, 0x3FFFFFFF, 0x00000000},
        {0, can_record(99, 0x7FF, 0x7FF, 2), 0x1FFC0000, 0x3FFC0000, 0x00000000},
    };
    for (const Case& c : cases) {
        canHal_SetFormat(c.format);
        CanObject o = c.object;
        trace();
        canHal_SetObj(7, &o);
        Writes expect = {
            {mb(7, CAN_MMR), 0}, {mb(7, CAN_MID), c.mid}, {mb(7, CAN_MAM), c.mam}, {mb(7, CAN_MMR), c.mmr}};
        if (c.object.type == kCanObjTransmit) {
            expect.emplace_back(mb(7, CAN_MDL), 0);
            expect.emplace_back(mb(7, CAN_MDH), 0);
        }
        EXPECT_EQ(writes(), expect) << "type " << c.object.type;
    }
}

// The stored length-and-flags byte goes to CAN_MCR with MTCR; the mailbox's
// interrupt is enabled.
TEST_F(CanHal, StartingAMailbox)
{
    configure();
    struct Case {
        Value mailbox;
        CanObject object;
        uint32_t mcr;
        uint8_t record_flags_after;
    };
    const Case cases[] = {
        {1, can_record(1, 0x100, 0x1FFFFFFF, 8, {1, 2, 3, 4, 5, 6, 7, 8}), 0x00880000, 8},
        {2, can_record(5, 0x200, 0x1FFFFFFF, 4), 0x00940000, 4},
        {8, can_record(3, 0x300, 0x1FFFFFFF, 3), 0x00830000, 0x13}, // consumer: bit 4 in the caller's record only
        {9, can_record(4, 0x400, 0x1FFFFFFF, 2), 0x00820000, 2},
    };
    for (const Case& c : cases) {
        CanObject o = c.object;
        canHal_SetObj(c.mailbox, &o);
        EXPECT_EQ(o.lengthAndFlags, c.record_flags_after) << c.mailbox;
        trace();
        canHal_ObjTxEnable(c.mailbox);
        EXPECT_EQ(writes(), (Writes{{mb(c.mailbox, CAN_MCR), c.mcr}, {can(CAN_IER), 1u << c.mailbox}})) << c.mailbox;
    }
    trace();
    canHal_SetObjValid(4);
    canHal_ObjRxEnable(5);
    EXPECT_EQ(writes(), (Writes{{mb(4, CAN_MCR), 0x00800000}, {can(CAN_IER), 0x10}, {can(CAN_IER), 0x20}}));
}

TEST_F(CanHal, DataBytesInOrder)
{
    configure();
    const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    trace();
    canHal_loadData(3, data);
    EXPECT_EQ(writes(), (Writes{{mb(3, CAN_MDL), 0x44332211}, {mb(3, CAN_MDH), 0x88776655}}));
    // On the bus in the same order.
    sim::CanNode node(sim::board().can_bus);
    CanObject o = can_record(1, 0x1234, 0x1FFFFFFF, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    canHal_SetObj(1, &o);
    canHal_ObjTxEnable(1);
    run_for(sim::us(200));
    ASSERT_EQ(node.received().size(), 1u);
    EXPECT_EQ(node.received()[0].frame,
              can_frame(0x1234, true, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(canHal_ChkObjSent(1), 1u);
}

TEST_F(CanHal, ClaimsAndDelete)
{
    configure();
    EXPECT_EQ(canHal_RequestObj(6), 1u);
    EXPECT_EQ(canHal_RequestObj(6), 0u);
    EXPECT_EQ(canHal_RequestObj(7), 1u);
    // Delete: interrupt off, abort, MOT cleared with the other bits kept, claim free.
    sim::board().bus.write32(mb(6, CAN_MMR), CAN_MOT_TX | 3u << CAN_PRIOR_SHIFT | 0x1234);
    trace();
    canHal_DelObj(6);
    EXPECT_EQ(
        writes(),
        (Writes{{can(CAN_IDR), 0x40}, {mb(6, CAN_MCR), 0x00400000}, {mb(6, CAN_MMR), 3u << CAN_PRIOR_SHIFT | 0x1234}}));
    EXPECT_EQ(canHal_RequestObj(6), 1u);
    EXPECT_EQ(canHal_RequestObj(7), 0u);
    // A new configuration frees every claim.
    configure();
    EXPECT_EQ(canHal_RequestObj(6), 1u);
    EXPECT_EQ(canHal_RequestObj(7), 1u);
}

// A transmit mailbox stands ready until started; MRDY says when it has sent.
TEST_F(CanHal, SentAndNewDataFollowMrdy)
{
    configure();
    sim::CanNode node(sim::board().can_bus);
    CanObject tx = can_record(1, 0x10, 0x1FFFFFFF, 1);
    canHal_SetObj(1, &tx);
    EXPECT_EQ(canHal_ChkObjSent(1), 1u);
    canHal_ObjTxEnable(1);
    EXPECT_EQ(canHal_ChkObjSent(1), 0u);
    run_for(sim::us(200));
    EXPECT_EQ(canHal_ChkObjSent(1), 1u);
    CanObject rx = can_record(2, 0x20, 0x1FFFFFFF, 0);
    canHal_SetObj(4, &rx);
    EXPECT_EQ(canHal_ChkObjNewData(4), 0u);
    node.send(can_frame(0x20, true, false, 1, {9}));
    run_for(sim::us(200));
    EXPECT_EQ(canHal_ChkObjNewData(4), 1u);
    canHal_SetObjValid(4);
    EXPECT_EQ(canHal_ChkObjNewData(4), 0u);
}

// Reading a mailbox: type by MRTR, identifier and mask by the mailbox's MIDE,
// at most 8 data bytes copied.
TEST_F(CanHal, GetObjFromReceivedFrames)
{
    configure();
    sim::CanNode node(sim::board().can_bus);
    struct Case {
        Value format;
        sim::CanFrame frame;
        Value type;
        Value id;
        Value mask;
        uint8_t length;
        unsigned copied;
    };
    const Case cases[] = {
        {1, can_frame(0x1234567, true, true, 2), 3, 0x1234567, 0x20000000, 2, 2},
        {1, can_frame(0x1234567, true, false, 5, {1, 2, 3, 4, 5}), 2, 0x1234567, 0x20000000, 5, 5},
        {1, can_frame(0x1234567, true, false, 15, {1, 2, 3, 4, 5, 6, 7, 8}), 2, 0x1234567, 0x20000000, 8, 8},
        {1, can_frame(0x1234567, true, false, 0), 2, 0x1234567, 0x20000000, 0, 0},
        {0, can_frame(0x6A5, false, false, 8, {8, 7, 6, 5, 4, 3, 2, 1}), 2, 0x6A5, 0x800, 8, 8},
    };
    for (const Case& c : cases) {
        canHal_SetFormat(c.format);
        CanObject rx = can_record(2, 0, 0, 0);
        canHal_SetObj(5, &rx);
        node.send(c.frame);
        run_for(sim::us(200));
        ASSERT_EQ(canHal_ChkObjNewData(5), 1u);
        CanObject out;
        std::memset(&out, 0xEE, sizeof out);
        uint8_t data[12];
        std::memset(data, 0xEE, sizeof data);
        uint8_t length = 0xEE;
        canHal_GetObj(5, &out, data, &length);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.identifier, c.id);
        EXPECT_EQ(out.mask, c.mask);
        EXPECT_EQ(length, c.length);
        for (unsigned i = 0; i < sizeof data; ++i) {
            const uint8_t expect = i < c.copied ? c.frame.data[i] : 0xEE;
            EXPECT_EQ(data[i], expect) << "byte " << i << " of dlc " << unsigned(c.frame.dlc);
        }
        EXPECT_EQ(canHal_ChkObjNewData(5), 1u); // not re-armed
    }
}

TEST_F(CanHal, InterruptServesMailboxesLowestFirst)
{
    configure();
    sim::CanNode node(sim::board().can_bus);
    CanObject rx = can_record(2, 0, 0, 0);
    canHal_SetObj(4, &rx);
    canHal_ObjRxEnable(4);
    node.send(can_frame(0x99, true, false, 0));
    run_for(sim::us(200));
    CanObject tx = can_record(1, 0x10, 0x1FFFFFFF, 0);
    canHal_SetObj(1, &tx); // stands ready
    canHal_ObjRxEnable(1);
    ASSERT_EQ(r(can(CAN_IMR)), 0x12u);
    canHal_Interrupt(nullptr, 0);
    EXPECT_EQ(g_mailbox_calls, (std::vector<Value>{1, 4}));
    EXPECT_EQ(r(can(CAN_IMR)), 0u);
    EXPECT_EQ(g_error_calls, (std::vector<Value>{16})); // ERRA stands in CAN_SR as long as all is well
}

// The error walk passes bits 20-23 only on its way to a higher error bit.
TEST_F(CanHal, InterruptServesErrorBitsUpwards)
{
    configure();
    // A CRC error on a frame from a node that then leaves the bus: CERR without TSTP.
    {
        sim::CanNode node(sim::board().can_bus);
        node.corrupt(1, sim::CanError::Crc);
        node.send(can_frame(0x99, true, false, 0));
        while (sim::board().can_bus.error_frames() == 0) {
            sim::board().events.fire_next();
        }
    }
    run_for(sim::us(100));
    sim::board().bus.write32(can(CAN_IER), CAN_ERRA | CAN_WAKEUP | CAN_CERR);
    canHal_Interrupt(nullptr, 0);
    EXPECT_EQ(g_mailbox_calls, std::vector<Value>{});
    EXPECT_EQ(g_error_calls, (std::vector<Value>{16, 21, 24}));
    EXPECT_EQ(r(can(CAN_IMR)), 0u);
    g_error_calls.clear();
    sim::board().bus.write32(can(CAN_IER), CAN_ERRA | CAN_WAKEUP);
    canHal_Interrupt(nullptr, 0);
    EXPECT_EQ(g_error_calls, (std::vector<Value>{16}));
    EXPECT_EQ(r(can(CAN_IMR)), CAN_WAKEUP);
}

// The first configuration's handlers stay for good; an empty slot is never called.
TEST_F(CanHal, HandlersOfTheFirstConfigurationStay)
{
    CanNodeConfig first = device_config(on_mailbox, nullptr);
    canHal_ConfigNode(&first);
    CanNodeConfig second = device_config(on_other, on_other);
    EXPECT_EQ(canHal_RequestObj(3), 1u);
    canHal_ConfigNode(&second);
    EXPECT_EQ(canHal_RequestObj(3), 1u); // free again
    CanObject tx = can_record(1, 0x10, 0x1FFFFFFF, 0);
    canHal_SetObj(2, &tx);
    sim::board().bus.write32(can(CAN_IER), CAN_MBX(2) | CAN_ERRA);
    canHal_Interrupt(nullptr, 0);
    EXPECT_EQ(g_mailbox_calls, (std::vector<Value>{2}));
    EXPECT_EQ(g_other_calls, std::vector<Value>{});
    EXPECT_EQ(r(can(CAN_IMR)), 0u); // the error bit is turned off all the same
}

} // namespace
