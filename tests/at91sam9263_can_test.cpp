// The CAN device "CanDev0" on the booted simulated board, used as the
// application's CAN bus object uses it: records queued with status write kind
// 1 and sent with register 1, remote requests, single shots, reception, and
// the entries read back with status read kind 1 after each wake-up.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_can_controller.h"
#include "kernel/8495-kernel/src/at91sam9263_can.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/tables.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "sim/can_node.h"
#include "support/can_frames.h"

extern "C" const BspUserInitEntry __ghsentry_bspuserinit_CanDevice;

namespace {

constexpr Value kAnyMask = 0x1FFFFFFF;

// The device's records and frames are mostly of type 0 and 29-bit.
CanObject record(Value id, uint8_t flags, const std::vector<uint8_t>& data = {}, Value type = 0, Value mask = 0)
{
    return test::can_record(type, id, mask, flags, data);
}

sim::CanFrame frame(uint32_t id, bool remote, uint8_t dlc, const std::vector<uint8_t>& data = {}, bool extended = true)
{
    return test::can_frame(id, extended, remote, dlc, data);
}

class CanDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::boot();
        ASSERT_EQ(Success, RequestResource(&dev, "CanDev0", KCFG_SYSTEM_PASSWORD));
        node = std::make_unique<sim::CanNode>(sim::board().can_bus);
    }
    void TearDown() override { node.reset(); }

    Error queue(const CanObject& r) { return WriteIODeviceStatus(dev, kCanStatusQueue, &r, sizeof r); }
    Error reg(Value n) { return WriteIODeviceRegister(dev, n, 0); }
    Error send(const CanObject& r)
    {
        const Error e = queue(r);
        return e != 0 ? e : reg(kCanRegSend);
    }
    Error take(CanRxEntry* e) { return ReadIODeviceStatus(dev, kCanStatusQueue, e, sizeof *e); }
    // What the CAN bus task does after a wake-up: read until the device answers 1.
    std::vector<CanRxEntry> drain()
    {
        std::vector<CanRxEntry> out;
        CanRxEntry e;
        while (take(&e) == 0) {
            out.push_back(e);
        }
        return out;
    }
    std::vector<Value> tags()
    {
        std::vector<Value> t;
        for (const CanRxEntry& e : drain()) {
            t.push_back(e.tag);
        }
        return t;
    }
    void wait() { ASSERT_EQ(Success, SynchronousReceive(dev, nullptr)); }
    static void run_for(sim::Picoseconds t) { platform::run_for(t); }
    std::vector<sim::CanFrame> frames_seen() const
    {
        std::vector<sim::CanFrame> f;
        for (const auto& s : node->received()) {
            f.push_back(s.frame);
        }
        return f;
    }
    // Lets exactly k queued records through, then the node stops acknowledging
    // again: the next record stays in mailbox 1.
    void let_through(size_t k)
    {
        const size_t target = node->received().size() + k;
        node->on_frame = [this, target](const sim::CanFrame&) {
            if (node->received().size() == target) {
                node->set_acknowledge(false);
            }
        };
        node->set_acknowledge(true);
        ASSERT_TRUE(platform::run_until([&] { return node->received().size() == target; }, sim::ms(100)));
        run_for(sim::us(300));
        node->on_frame = nullptr;
    }

    IODevice dev = nullptr;
    std::unique_ptr<sim::CanNode> node;
};

TEST_F(CanDevice, StartsAt1MbitWith29BitIdentifiers)
{
    using namespace at91;
    EXPECT_EQ(sim::board().bus.read32(kCanBase + CAN_BR), 0x43754u);
    EXPECT_EQ(sim::board().bus.read32(kCanBase + CAN_MR), CAN_CANEN);
    EXPECT_NE(sim::board().bus.read32(kCanBase + CAN_SR) & CAN_WAKEUP, 0u);
    EXPECT_EQ(sim::board().console.find("Registering Can"), std::string::npos);
    for (unsigned n = 0; n < 16; ++n) {
        EXPECT_EQ(sim::board().bus.read32(kCanBase + CAN_MB(n) + CAN_MMR), 0u) << n;
    }
    // Its place in the board-user-init table: after the pin device, before the system device.
    EXPECT_EQ(__ghsentry_bspuserinit_CanDevice.init, can_init);
    EXPECT_EQ(__ghsentry_bspuserinit_CanDevice.order, static_cast<Value>(BspInitCan));
    // A second start-up finds the name taken and says so; it goes on.
    EXPECT_EQ(0u, can_init());
    ASSERT_TRUE(platform::drain_console(sim::seconds(1))); // the console sends it
    EXPECT_NE(sim::board().console.find("Error 121 Registering Can IODeviceVector\n"), std::string::npos);
}

TEST_F(CanDevice, RegistersInAndOutOfRange)
{
    struct Case {
        Value reg;
        Error answer;
    };
    const Case writes[] = {{0, 0}, {3, 0}, {5, 0}, {7, 0}, {8, 1}, {9, 1}, {1000, 1}, {0xFFFFFFFF, 1}};
    for (const Case& c : writes) {
        EXPECT_EQ(c.answer, WriteIODeviceRegister(dev, c.reg, 0x12345678)) << c.reg;
    }
    const Case reads[] = {{0, 0}, {1, 1}, {2, 1}, {7, 1}, {8, 1}, {0xFFFFFFFF, 1}};
    for (const Case& c : reads) {
        Value v = 0xA5A5A5A5;
        EXPECT_EQ(c.answer, ReadIODeviceRegister(dev, c.reg, &v)) << c.reg;
        EXPECT_EQ(v, 0xA5A5A5A5u) << c.reg; // nothing is written
    }
    // Register 1 on an idle channel with an empty ring: 1, and mailbox 1 stays free.
    EXPECT_EQ(1u, reg(kCanRegSend));
    EXPECT_EQ(sim::board().bus.read32(at91::kCanBase + at91::CAN_MB(1) + at91::CAN_MMR), 0u);
    EXPECT_EQ(0u, send(record(0x42, 0)));
    run_for(sim::us(200));
    EXPECT_EQ(frames_seen().size(), 1u);
}

TEST_F(CanDevice, StatusKindsAndLengths)
{
    uint8_t buffer[32] = {};
    struct Case {
        Value kind;
        Value length;
        Error answer;
    };
    const Case writes[] = {{0, 1, 0}, {0, 32, 0}, {1, 23, 1}, {1, 25, 1}, {1, 28, 1},  {2, 23, 1}, {2, 32, 1},
                           {3, 1, 1}, {3, 25, 1}, {4, 24, 1}, {5, 24, 1}, {99, 24, 1}, {2, 24, 0}, {3, 24, 0}};
    for (const Case& c : writes) {
        EXPECT_EQ(c.answer, WriteIODeviceStatus(dev, c.kind, buffer, c.length)) << c.kind << "/" << c.length;
    }
    EXPECT_EQ(1u, reg(kCanRegSend)); // none of the rejected writes queued a record
    const Case reads[] = {{0, 1, 0},  {0, 28, 0}, {1, 24, 1}, {1, 27, 1},
                          {1, 29, 1}, {1, 32, 1}, {2, 28, 1}, {3, 28, 1}};
    for (const Case& c : reads) {
        uint8_t out[32];
        EXPECT_EQ(c.answer, ReadIODeviceStatus(dev, c.kind, out, c.length)) << c.kind << "/" << c.length;
    }
    // An entry is there: a read of the wrong length leaves it; the right one takes it.
    node->send(frame(0x77, false, 0)); // before reception is on: no entry
    run_for(sim::us(300));
    ASSERT_EQ(0u, reg(kCanRegReceiveOn));
    node->send(frame(0x78, false, 0));
    run_for(sim::us(300));
    uint8_t out[32];
    EXPECT_EQ(1u, ReadIODeviceStatus(dev, kCanStatusQueue, out, 24));
    CanRxEntry e;
    EXPECT_EQ(0u, take(&e));
    EXPECT_EQ(e.tag, kCanTagReceived);
    EXPECT_EQ(e.object.identifier, 0x78u);
    EXPECT_EQ(1u, take(&e)); // empty
}

// The device sets type 1 and the exact mask, whatever the record says; bit 4
// makes a remote frame; the length code goes on unchanged; the command bits
// of the flags byte are not passed to the controller.
TEST_F(CanDevice, QueuedRecordsAreSentAsTheyAre)
{
    struct Case {
        CanObject in;
        sim::CanFrame out;
    };
    const Case cases[] = {
        {record(0x100, 1, {0x5A}, 2, 0), frame(0x100, false, 1, {0x5A})},
        {record(0x1FFFFFFF, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 5, 0x55),
         frame(0x1FFFFFFF, false, 8, {1, 2, 3, 4, 5, 6, 7, 8})},
        {record(0x2345, 0x13, {}, 1, kAnyMask), frame(0x2345, true, 3)},
        {record(0x2346, 0), frame(0x2346, false, 0)},
        {record(0x2347, 0x42, {7, 7}), frame(0x2347, false, 2, {7, 7})}, // abort bit dropped
        {record(0x2348, 0xE2, {8, 8}), frame(0x2348, false, 2, {8, 8})},
        {record(0x2349, 15, {1, 2, 3, 4, 5, 6, 7, 8}), frame(0x2349, false, 15, {1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const Case& c : cases) {
        node->clear_received();
        ASSERT_EQ(0u, send(c.in));
        run_for(sim::us(300));
        ASSERT_EQ(frames_seen().size(), 1u) << std::hex << c.in.identifier;
        EXPECT_EQ(frames_seen()[0], c.out) << std::hex << c.in.identifier;
    }
}

// Each completion starts the next record from the interrupt: one register-1
// write sends the whole queue, frame after frame.
TEST_F(CanDevice, QueueIsSentBackToBack)
{
    std::vector<sim::Picoseconds> gaps;
    sim::Picoseconds last_end = 0;
    sim::board().can_bus.monitor = [&](const sim::CanFrame&, const sim::CanStation*, bool, sim::Picoseconds sof,
                                       sim::Picoseconds end) {
        if (last_end != 0) {
            gaps.push_back(sof - last_end);
        }
        last_end = end;
    };
    for (uint8_t i = 0; i < 40; ++i) {
        ASSERT_EQ(0u, queue(record(0x1000 + i, 8, {i, i, i, i, i, i, i, i})));
    }
    ASSERT_EQ(0u, reg(kCanRegSend));
    run_for(sim::ms(10));
    sim::board().can_bus.monitor = nullptr;
    const auto seen = frames_seen();
    ASSERT_EQ(seen.size(), 40u);
    for (uint8_t i = 0; i < 40; ++i) {
        EXPECT_EQ(seen[i], frame(0x1000 + i, false, 8, {i, i, i, i, i, i, i, i}));
    }
    // The interrupt reloads mailbox 1 within the intermission: 3 bits between frames.
    for (sim::Picoseconds g : gaps) {
        EXPECT_LT(g, sim::ns(3100));
    }
    EXPECT_EQ(tags(), std::vector<Value>{}); // the level stayed at 38
    // The channel is idle again: register 1 starts the next record.
    EXPECT_EQ(0u, send(record(0x99, 0)));
    run_for(sim::us(300));
    EXPECT_EQ(frames_seen().size(), 41u);
}

// A record queued while the chain runs goes out with it, without a further start.
TEST_F(CanDevice, RecordsQueuedWhileSendingJoinTheChain)
{
    ASSERT_EQ(0u, send(record(0x1, 8)));
    ASSERT_EQ(0u, queue(record(0x2, 8)));
    run_for(sim::us(60));
    ASSERT_EQ(0u, queue(record(0x3, 8)));
    EXPECT_EQ(0u, reg(kCanRegSend)); // the channel is busy: 0, nothing else happens
    ASSERT_EQ(0u, queue(record(0x4, 8)));
    run_for(sim::ms(1));
    const auto seen = frames_seen();
    ASSERT_EQ(seen.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].id, i + 1);
    }
}

TEST_F(CanDevice, FullTransmitRing)
{
    for (Value i = 0; i < kCanRingEntries; ++i) {
        ASSERT_EQ(0u, queue(record(i, 1, {uint8_t(i)}))) << i;
    }
    EXPECT_EQ(1u, queue(record(0xBAD, 1)));
    // The full ring reports level 127; all 128 records go out, the dropped one does not.
    EXPECT_EQ(0u, reg(kCanRegSend));
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagLevelFull});
    run_for(sim::ms(30));
    const auto seen = frames_seen();
    ASSERT_EQ(seen.size(), kCanRingEntries);
    for (Value i = 0; i < kCanRingEntries; ++i) {
        EXPECT_EQ(seen[i].id, i);
    }
    EXPECT_EQ(0u, queue(record(0x5, 1))); // room again
}

// Level entries: register-1 writes that find 10, 95, 60, 127, 100 and 20
// records queued set the level to 38, 89, 89, 127, 89 and 38.
TEST_F(CanDevice, LevelEntriesAndTheirTags)
{
    node->set_acknowledge(false); // nothing drains unless let through
    Value next_id = 0x500;
    auto fill = [&](size_t to, size_t& queued) {
        while (queued < to) {
            ASSERT_EQ(0u, queue(record(next_id++, 0)));
            ++queued;
        }
    };
    size_t queued = 0; // records in the ring
    fill(10, queued);
    EXPECT_EQ(0u, reg(kCanRegSend)); // finds 10; mailbox 1 takes one
    queued -= 1;
    EXPECT_EQ(tags(), std::vector<Value>{});
    fill(95, queued);
    EXPECT_EQ(0u, reg(kCanRegSend));
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagLevelHigh});
    let_through(35);
    queued -= 35;
    EXPECT_EQ(queued, 60u);
    EXPECT_EQ(0u, reg(kCanRegSend));
    EXPECT_EQ(tags(), std::vector<Value>{});
    fill(127, queued);
    EXPECT_EQ(0u, reg(kCanRegSend));
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagLevelFull});
    let_through(27);
    queued -= 27;
    EXPECT_EQ(0u, reg(kCanRegSend));
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagLevelHigh});
    let_through(80);
    queued -= 80;
    EXPECT_EQ(queued, 20u);
    EXPECT_EQ(0u, reg(kCanRegSend));
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagLevelLow});
    // The boundaries: 89 still leaves the level, 90 is high; 38 still leaves
    // it, 37 is low.
    const struct {
        size_t queued;
        std::vector<Value> tags;
    } steps[] = {{89, {}}, {90, {kCanTagLevelHigh}}, {38, {}}, {37, {kCanTagLevelLow}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.queued);
        if (step.queued > queued) {
            fill(step.queued, queued);
        } else {
            let_through(queued - step.queued);
            queued = step.queued;
        }
        EXPECT_EQ(0u, reg(kCanRegSend));
        EXPECT_EQ(tags(), step.tags);
    }
    // Sent in order throughout.
    const auto seen = frames_seen();
    ASSERT_EQ(seen.size(), 35u + 27u + 80u + 52u + 1u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].id, 0x500 + i);
    }
}

// Sending has stalled: the 52nd evaluation with 90 or more queued and no
// completion since the previous one (counted since start, not in a row)
// aborts mailbox 1 and drops the queue.
TEST_F(CanDevice, StallResetAfter52Evaluations)
{
    node->set_acknowledge(false);
    for (Value i = 0; i < 92; ++i) {
        ASSERT_EQ(0u, queue(record(0x600 + i, 0)));
    }
    // 30 stalled evaluations, then one record gets through: completions do not clear the count.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(0u, reg(kCanRegSend)) << i;
    }
    let_through(1);
    ASSERT_EQ(0u, reg(kCanRegSend)); // a completion since the last one: not stalled
    for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(0u, reg(kCanRegSend)) << i; // stalled evaluations 31 to 51
    }
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagLevelHigh});
    EXPECT_EQ(1u, reg(kCanRegSend)); // the 52nd: reset, and the ring it starts from is empty
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagLevelHigh});
    const size_t sent = frames_seen().size();
    node->set_acknowledge(true);
    run_for(sim::ms(2));
    EXPECT_EQ(frames_seen().size(), sent); // mailbox 1 was aborted, the queue dropped
    // Few records now: level 38 is reported, and sending works again.
    EXPECT_EQ(0u, send(record(0x700, 0)));
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagLevelLow});
    run_for(sim::us(300));
    ASSERT_EQ(frames_seen().size(), sent + 1);
    EXPECT_EQ(frames_seen().back().id, 0x700u);
}

TEST_F(CanDevice, RemoteRequestAnsweredAndAskedAgain)
{
    node->answer_remote(frame(0x2F1, false, 4, {0xA, 0xB, 0xC, 0xD}));
    const CanObject request = record(0x2F1, 2, {}, 0, 0);
    ASSERT_EQ(0u, WriteIODeviceStatus(dev, kCanStatusRemote, &request, sizeof request));
    ASSERT_EQ(0u, reg(kCanRegRemoteRequest));
    EXPECT_EQ(1u, reg(kCanRegRemoteRequest)); // pending
    wait();
    auto entries = drain();
    ASSERT_EQ(entries.size(), 1u);
    const CanRxEntry& e = entries[0];
    EXPECT_EQ(e.tag, kCanTagRemoteAnswer);
    EXPECT_EQ(e.object.type, kCanObjReceive);
    EXPECT_EQ(e.object.identifier, 0x2F1u);
    EXPECT_EQ(e.object.mask, 0x3FFFFFFFu);
    EXPECT_EQ(e.object.lengthAndFlags, 4u);
    EXPECT_EQ(0, std::memcmp(e.object.data, "\x0A\x0B\x0C\x0D", 4));
    ASSERT_EQ(frames_seen().size(), 1u);
    EXPECT_EQ(frames_seen()[0], frame(0x2F1, true, 2));
    // Asked again without a new template: the answer's length code this time.
    ASSERT_EQ(0u, reg(kCanRegRemoteRequest));
    wait();
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagRemoteAnswer});
    ASSERT_EQ(frames_seen().size(), 2u);
    EXPECT_EQ(frames_seen()[1], frame(0x2F1, true, 4));
    // Mailboxes 2 and 3 are free again.
    EXPECT_EQ(sim::board().bus.read32(at91::kCanBase + at91::CAN_MB(2) + at91::CAN_MMR), 0u);
    EXPECT_EQ(sim::board().bus.read32(at91::kCanBase + at91::CAN_MB(3) + at91::CAN_MMR), 0u);
}

// Unanswered: the application waits 10 ms and cancels with register 3, up to 6 times.
TEST_F(CanDevice, RemoteRequestCancelled)
{
    EXPECT_EQ(0u, reg(kCanRegRemoteCancel)); // nothing pending: 0
    const CanObject request = record(0x3A0, 1);
    ASSERT_EQ(0u, WriteIODeviceStatus(dev, kCanStatusRemote, &request, sizeof request));
    for (int attempt = 0; attempt < 6; ++attempt) {
        ASSERT_EQ(0u, reg(kCanRegRemoteRequest)) << attempt;
        run_for(sim::ms(10));
        EXPECT_EQ(tags(), std::vector<Value>{}) << attempt;
        EXPECT_EQ(0u, reg(kCanRegRemoteCancel)) << attempt;
    }
    EXPECT_EQ(frames_seen().size(), 6u);
    // An answer after the cancel is not taken for the request.
    node->send(frame(0x3A0, false, 1, {1}));
    run_for(sim::us(300));
    EXPECT_EQ(tags(), std::vector<Value>{});
    // Another node's answer to another identifier does not end the request.
    ASSERT_EQ(0u, reg(kCanRegRemoteRequest));
    node->send(frame(0x3A1, false, 1, {2}));
    run_for(sim::ms(1));
    EXPECT_EQ(tags(), std::vector<Value>{});
    node->send(frame(0x3A0, false, 1, {3}));
    run_for(sim::ms(1));
    auto entries = drain();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].object.data[0], 3u);
}

TEST_F(CanDevice, ReceptionOnMailboxes4And5)
{
    node->send(frame(0x10, false, 1, {1})); // before reception is on: no entry
    run_for(sim::us(300));
    sim::board().bus.start_trace(at91::kCanBase + at91::CAN_MB(4), at91::kCanBase + at91::CAN_MB(6) - 1);
    ASSERT_EQ(0u, reg(kCanRegReceiveOn));
    const size_t first = sim::board().bus.stop_trace().size();
    sim::board().bus.start_trace(at91::kCanBase + at91::CAN_MB(4), at91::kCanBase + at91::CAN_MB(6) - 1);
    ASSERT_EQ(0u, reg(kCanRegReceiveOn)); // already on: mailboxes 4 and 5 are not set up again
    EXPECT_GT(first, 0u);
    EXPECT_EQ(sim::board().bus.stop_trace().size(), 0u);

    std::vector<sim::CanFrame> sent;
    for (uint8_t i = 0; i < 20; ++i) {
        sent.push_back(frame(0x1234500 + i, false, uint8_t(i % 9), {i, 1, 2, 3, 4, 5, 6, 7}));
    }
    sent.push_back(frame(0x1ABCDEF, true, 6));                             // a remote frame
    sent.push_back(frame(0x155, false, 2, {9, 9}, false));                 // 11-bit: not received
    sent.push_back(frame(0x1234599, false, 13, {1, 2, 3, 4, 5, 6, 7, 8})); // length code 13
    for (const sim::CanFrame& f : sent) {
        node->send(f);
    }
    std::vector<CanRxEntry> got;
    while (got.size() < 22) {
        wait();
        for (const CanRxEntry& e : drain()) {
            got.push_back(e);
        }
    }
    ASSERT_EQ(got.size(), 22u);
    for (size_t i = 0; i < 20; ++i) {
        const CanRxEntry& e = got[i];
        EXPECT_EQ(e.tag, kCanTagReceived);
        EXPECT_EQ(e.object.type, kCanObjReceive);
        EXPECT_EQ(e.object.identifier, sent[i].id);
        EXPECT_EQ(e.object.mask, 0x20000000u);
        EXPECT_EQ(e.object.lengthAndFlags, sent[i].dlc);
        EXPECT_EQ(0, std::memcmp(e.object.data, sent[i].data, sent[i].dlc)) << i;
    }
    EXPECT_EQ(got[20].object.type, kCanObjConsumer); // a remote frame
    EXPECT_EQ(got[20].object.identifier, 0x1ABCDEFu);
    EXPECT_EQ(got[20].object.lengthAndFlags, 6u);
    EXPECT_EQ(got[21].object.identifier, 0x1234599u);
    EXPECT_EQ(got[21].object.lengthAndFlags, 8u); // at most 8 bytes
    EXPECT_EQ(0, std::memcmp(got[21].object.data, "\1\2\3\4\5\6\7\x08", 8));

    // Off: no more entries; off again does nothing at all.
    ASSERT_EQ(0u, reg(kCanRegReceiveOff));
    sim::board().bus.start_trace(at91::kCanBase, at91::kCanBase + 0x3FF);
    ASSERT_EQ(0u, reg(kCanRegReceiveOff));
    EXPECT_EQ(sim::board().bus.stop_trace().size(), 0u);
    node->send(frame(0x1234600, false, 0));
    run_for(sim::us(300));
    EXPECT_EQ(tags(), std::vector<Value>{});
}

// While the interrupt is held off, mailbox 5 takes the frame that finds
// mailbox 4 full; a third one finds both full and is lost.
TEST_F(CanDevice, SecondReceptionMailboxTakesTheNextFrame)
{
    ASSERT_EQ(0u, reg(kCanRegReceiveOn));
    sim::board().cpu.set_irq_masked(true); // a long critical section elsewhere in the kernel
    for (uint8_t i = 1; i <= 3; ++i) {
        node->send(frame(0x900 + i, false, 1, {i}));
    }
    sim::board().events.advance_to(sim::board().events.now() + sim::us(500));
    ASSERT_EQ(node->received().size(), 0u);
    ASSERT_EQ(node->sent_frames(), 3u);
    sim::board().cpu.set_irq_masked(false);
    const auto entries = drain();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].object.identifier, 0x901u); // mailbox 4
    EXPECT_EQ(entries[1].object.identifier, 0x902u); // mailbox 5
    // Both re-armed: the next frames come in again.
    node->send(frame(0x904, false, 0));
    run_for(sim::us(300));
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagReceived});
}

// A full receive ring drops what comes; the task is still woken.
TEST_F(CanDevice, FullReceiveRing)
{
    ASSERT_EQ(0u, reg(kCanRegReceiveOn));
    for (uint32_t i = 0; i < 130; ++i) {
        node->send(frame(0x800 + i, false, 1, {uint8_t(i)}));
    }
    run_for(sim::ms(30));
    wait(); // the notifications so far
    node->send(frame(0x9999, false, 0));
    wait(); // woken by the frame that no longer fits
    const auto entries = drain();
    ASSERT_EQ(entries.size(), kCanRingEntries);
    for (uint32_t i = 0; i < kCanRingEntries; ++i) {
        EXPECT_EQ(entries[i].object.identifier, 0x800 + i);
    }
}

TEST_F(CanDevice, SingleShotAndItsReadBack)
{
    const CanObject shot = record(0x4321, 5, {5, 4, 3, 2, 1}, 3, 0);
    ASSERT_EQ(0u, WriteIODeviceStatus(dev, kCanStatusSingleShot, &shot, sizeof shot));
    ASSERT_EQ(0u, reg(kCanRegSingleShot));
    wait();
    auto entries = drain();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].tag, kCanTagSingleShotDone);
    EXPECT_EQ(entries[0].object.identifier, 0x4321u);
    EXPECT_EQ(entries[0].object.mask, 0x3FFFFFFFu);
    EXPECT_EQ(entries[0].object.lengthAndFlags, 5u);
    EXPECT_EQ(0, std::memcmp(entries[0].object.data, "\5\4\3\2\1", 5));
    // The template stays as written: the same frame again.
    ASSERT_EQ(0u, reg(kCanRegSingleShot));
    wait();
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagSingleShotDone});
    ASSERT_EQ(frames_seen().size(), 2u);
    EXPECT_EQ(frames_seen()[0], frame(0x4321, false, 5, {5, 4, 3, 2, 1}));
    EXPECT_EQ(frames_seen()[1], frames_seen()[0]);
    // Pending (nobody acknowledges): a second start answers 1; the cancel ends it.
    node->set_acknowledge(false);
    ASSERT_EQ(0u, reg(kCanRegSingleShot));
    EXPECT_EQ(1u, reg(kCanRegSingleShot));
    run_for(sim::ms(50));
    EXPECT_EQ(tags(), std::vector<Value>{});
    EXPECT_EQ(0u, reg(kCanRegSingleShotCancel));
    node->set_acknowledge(true);
    run_for(sim::ms(1));
    EXPECT_EQ(tags(), std::vector<Value>{});
    EXPECT_EQ(0u, reg(kCanRegSingleShot));
    wait();
    EXPECT_EQ(tags(), std::vector<Value>{kCanTagSingleShotDone});
}

// A reception interrupt may come while register 6 sets mailbox 6 up, when the
// mailbox already stands ready but has not been started: that is no
// completion. Swept over every bus access of the start.
TEST_F(CanDevice, SingleShotNotCompletedBeforeItIsSent)
{
    ASSERT_EQ(0u, reg(kCanRegReceiveOn));
    const CanObject shot = record(0x4444, 1, {0x44});
    ASSERT_EQ(0u, WriteIODeviceStatus(dev, kCanStatusSingleShot, &shot, sizeof shot));
    const sim::CanFrame incoming = frame(0x10, false, 0);
    const sim::Picoseconds length = sim::board().can_bus.bits_to_time(sim::can_frame_bits(incoming));
    for (unsigned k = 0; k < 40; ++k) {
        node->clear_received();
        node->send(incoming); // starts at once: the bus is idle
        const sim::Picoseconds end = sim::board().events.now() + length;
        run_for(end - sim::board().events.now() - sim::ns(40) * k);
        ASSERT_EQ(0u, reg(kCanRegSingleShot)) << k;
        run_for(sim::us(300));
        const auto entries = drain();
        ASSERT_EQ(entries.size(), 2u) << k;
        EXPECT_EQ(entries[0].tag + entries[1].tag, kCanTagReceived + kCanTagSingleShotDone) << k;
        ASSERT_EQ(node->received().size(), 1u) << k; // the single shot went out
        EXPECT_EQ(node->received()[0].frame.id, 0x4444u) << k;
    }
}

// An interrupt that comes just before the transfer command of mailbox 1 (or
// of the single shot's mailbox 6) finds the mailbox set up and still ready:
// that is no completion. Without it mailbox 1 would take the next record over
// the one not yet sent, and the single shot would be reported done unsent.
TEST_F(CanDevice, InterruptJustBeforeTheTransferCommandIsNoCompletion)
{
    struct Case {
        const char* name;
        unsigned mailbox;
        std::vector<sim::CanFrame> sent;
        std::vector<Value> tags; // in order of arrival
    };
    const Case cases[] = {
        {"queue", 1, {frame(0x501, false, 1, {1}), frame(0x502, false, 1, {2})}, {kCanTagReceived}},
        {"single shot", 6, {frame(0x4444, false, 1, {0x44})}, {kCanTagReceived, kCanTagSingleShotDone}},
    };
    ASSERT_EQ(0u, reg(kCanRegReceiveOn));
    const sim::CanFrame incoming = frame(0x10, false, 0);
    const sim::Picoseconds length = sim::board().can_bus.bits_to_time(sim::can_frame_bits(incoming));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node->clear_received();
        node->send(incoming); // starts at once: the bus is idle
        const sim::Picoseconds end = sim::board().events.now() + length;
        sim::board().bus.interrupt_before(at91::kCanBase + at91::CAN_MB(c.mailbox) + at91::CAN_MCR,
                                          [end] { sim::board().events.advance_to(end); });
        if (c.mailbox == 1) {
            ASSERT_EQ(0u, queue(record(0x501, 1, {1})));
            ASSERT_EQ(0u, queue(record(0x502, 1, {2})));
            ASSERT_EQ(0u, reg(kCanRegSend));
        } else {
            const CanObject shot = record(0x4444, 1, {0x44});
            ASSERT_EQ(0u, WriteIODeviceStatus(dev, kCanStatusSingleShot, &shot, sizeof shot));
            ASSERT_EQ(0u, reg(kCanRegSingleShot));
        }
        run_for(sim::us(500));
        EXPECT_EQ(c.sent, frames_seen());
        EXPECT_EQ(c.tags, tags());
    }
}

// The system's motor cycle: every 10 ms a one-byte SYNC frame on 0x100, then
// one 8-byte position frame per motor, each queued and started as the CAN bus
// object does it. Every node gets every frame, in order.
TEST_F(CanDevice, MotorCycleArrivesInOrder)
{
    const Value nodes[] = {0x0200000, 0x0400000, 0x0600000, 0x0800000};
    std::vector<Value> motors;
    for (Value n : nodes) {
        for (Value m = 0; m < 4; ++m) {
            motors.push_back((n | 0x10000) + 0x1000 * m);
        }
    }
    sim::CanNode second(sim::board().can_bus);
    std::vector<sim::CanFrame> expect;
    const sim::Picoseconds cycle = sim::ms(10);
    const sim::Picoseconds start = sim::board().events.now();
    for (uint32_t c = 0; c < 50; ++c) {
        const sim::Picoseconds at = start + cycle * (c + 1);
        run_for(at - sim::board().events.now());
        ASSERT_EQ(0u, send(record(0x100, 1, {uint8_t(c)})));
        expect.push_back(frame(0x100, false, 1, {uint8_t(c)}));
        for (size_t i = 0; i < motors.size(); ++i) {
            const uint8_t p = uint8_t(c + i);
            const std::vector<uint8_t> position = {p, uint8_t(p + 1), 0, 0, uint8_t(i), 0, 0, 0x80};
            ASSERT_EQ(0u, send(record(motors[i] | 0x10, 8, position)));
            expect.push_back(frame(motors[i] | 0x10, false, 8, position));
        }
        EXPECT_EQ(tags(), std::vector<Value>{}); // the queue never gets high
    }
    run_for(sim::ms(10));
    EXPECT_EQ(frames_seen(), expect);
    std::vector<sim::CanFrame> at_second;
    for (const auto& s : second.received()) {
        at_second.push_back(s.frame);
    }
    EXPECT_EQ(at_second, expect);
    EXPECT_EQ(sim::board().can_bus.error_frames(), 0u);
}

} // namespace
