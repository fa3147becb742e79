// The USB device controller "USBDeviceController" on the booted board, used
// as its client would use it, with a USB host on the device port: start
// values, endpoint configuration, writes with and without a zero-length
// packet, reads ended by a short packet or a full list, SETUP in every state,
// stalls and halts, the status read's round robin, every error answer, the
// reset operation, bus reset, suspend and resume in the middle of a
// transfer, and bad input from the host side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_udp.h"
#include "kernel/iodevice.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/registry.h"
#include "sim/board.h"
#include "support/booted_device.h"
#include "udc_at91xxx.h"

using namespace at91;
using sim::UsbHandshake;

bool operator==(const UdcStatus& a, const UdcStatus& b)
{
    return a.kind == b.kind && a.detail == b.detail && a.transferred == b.transferred && a.tag == b.tag;
}

std::ostream& operator<<(std::ostream& os, const UdcStatus& s)
{
    return os << "(" << s.kind << ", " << s.detail << ", " << s.transferred << ", 0x" << std::hex << s.tag << std::dec
              << ")";
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr Value kIn = 0;
constexpr Value kOut = 1;
constexpr Value kControl = 0;
constexpr Value kIso = 1;
constexpr Value kBulk = 2;
constexpr Value kInterrupt = 3;
constexpr Value kDisable = 4;

constexpr Value kFlagEnd = 1;
constexpr Value kFlagZeroOnly = 2;

Bytes pattern(size_t n, uint8_t first = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(first + i * 7);
    }
    return b;
}

// A client buffer with guard bytes on both sides.
class Guarded {
public:
    explicit Guarded(size_t n) : bytes_(n + 2 * kGuard, kFill), n_(n) {}
    Address address() { return static_cast<Address>(reinterpret_cast<uintptr_t>(bytes_.data() + kGuard)); }
    Bytes data() const { return Bytes(bytes_.begin() + kGuard, bytes_.begin() + kGuard + static_cast<long>(n_)); }
    Bytes head(size_t n) const
    {
        return Bytes(bytes_.begin() + kGuard, bytes_.begin() + kGuard + static_cast<long>(n));
    }
    void fill(const Bytes& b) { std::memcpy(bytes_.data() + kGuard, b.data(), b.size()); }
    bool guards_intact() const
    {
        for (size_t i = 0; i < kGuard; ++i) {
            if (bytes_[i] != kFill || bytes_[kGuard + n_ + i] != kFill) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;
    Bytes bytes_;
    size_t n_;
};

class Udc : public test::BootedDevice {
public:
    Udc() : BootedDevice("USBDeviceController") {}

    static sim::UsbHost& host() { return sim::board().usb_host; }
    static uint32_t udp(uint32_t offset) { return sim::board().bus.read32(kUdpBase + offset); }
    static void run_for(sim::Picoseconds t) { platform::run_for(t); }

    // A host on the port: VBUS, a bus reset and its event read.
    void attach()
    {
        host().set_vbus(true);
        host().bus_reset();
        ASSERT_TRUE(platform::run_until([] { return host().running(); }, sim::ms(20)));
        run_for(sim::us(10));
        EXPECT_EQ((UdcStatus{19, 0, 0, 0}), status());
        EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
        (void)notified();
    }

    UdcStatus status()
    {
        UdcStatus s = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(Success, ReadIODeviceStatus(dev_, 2, &s, sizeof s));
        return s;
    }
    // Waits for the device's notification, then reads the status.
    UdcStatus next(sim::Picoseconds timeout = sim::ms(5))
    {
        if (!platform::run_until([this] { return pending(); }, timeout)) {
            ADD_FAILURE() << "no notification";
            return status(); // a wait now would never end
        }
        EXPECT_EQ(Success, SynchronousReceive(dev_, nullptr));
        return status();
    }
    bool pending() const { return platform::find_iodevice("USBDeviceController")->notified; }
    bool notified()
    {
        const bool n = pending();
        if (n) {
            EXPECT_EQ(Success, SynchronousReceive(dev_, nullptr));
        }
        return n;
    }

    Error configure(int endpoint, Value direction, Value type, Value maxPacket, Value reserved = 0)
    {
        UdcEndpointConfig c = {};
        c.endpoint = static_cast<int16_t>(endpoint);
        c.direction = direction;
        c.type = type;
        c.maxPacket = static_cast<uint16_t>(maxPacket);
        c.reserved = reserved;
        return WriteIODeviceStatus(dev_, 1, &c, sizeof c);
    }

    Error write_data(Value endpoint, Guarded& b, Value length, Value flags = 0)
    {
        return WriteIODeviceBuffer(dev_, flags, endpoint, b.address(), length);
    }
    Error read_data(Value endpoint, Guarded& b, Value length, Value flags = 0)
    {
        return ReadIODeviceBuffer(dev_, flags, endpoint, b.address(), length);
    }

    static bool wait_done(const std::shared_ptr<sim::UsbTransfer>& t, sim::Picoseconds timeout = sim::ms(5))
    {
        return platform::run_until([&] { return t->done; }, timeout);
    }
    // The host takes IN packets from the endpoint until a short one.
    static std::shared_ptr<sim::UsbTransfer> take_in(unsigned endpoint, unsigned maxPacket, size_t length = 100000)
    {
        auto t = host().submit_in(endpoint, maxPacket, length);
        EXPECT_TRUE(wait_done(t));
        return t;
    }
    // A write of n bytes on endpoint 0: the host receives exactly them.
    void write_goes_out_alone(size_t n)
    {
        Guarded b(n);
        b.fill(pattern(n, 4));
        ASSERT_EQ(Success, write_data(0, b, static_cast<Value>(n)));
        auto t = take_in(0, 8);
        EXPECT_EQ(pattern(n, 4), t->received);
        EXPECT_EQ((UdcStatus{2, 0, static_cast<Value>(n), 0}), next());
    }
    // Completions until none is left, in the order read.
    std::vector<UdcStatus> all_statuses()
    {
        std::vector<UdcStatus> seen;
        for (UdcStatus s = status(); s.kind != 0 && seen.size() < 16; s = status()) {
            seen.push_back(s);
        }
        return seen;
    }
    static void send_out(unsigned endpoint, unsigned maxPacket, const Bytes& data)
    {
        auto t = host().submit_out(endpoint, maxPacket, data);
        EXPECT_TRUE(wait_done(t));
        EXPECT_EQ(UsbHandshake::Ack, t->end);
    }
};

// ---------------------------------------------------------------------------
// Start

TEST_F(Udc, StartValues)
{
    struct Reg {
        Value number;
        Value value;
    };
    const Reg regs[] = {{1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 0}, {6, 6}, {18, 1}, {19, 8}, {20, 16}, {21, 0}};
    for (const Reg& r : regs) {
        SCOPED_TRACE(r.number);
        Value v = 0xDEAD;
        EXPECT_EQ(Success, read(r.number, &v));
        EXPECT_EQ(r.value, v);
    }
    for (Value r : {0u, 7u, 8u, 14u, 16u, 22u, 100u}) {
        Value v = 0;
        EXPECT_EQ(IllegalRegisterNumber, read(r, &v)) << r;
    }
    EXPECT_EQ(UDP_RXSUSP | UDP_RXRSM | UDP_ENDBUSRES, udp(UDP_IMR));
    EXPECT_EQ(UDP_PUON, udp(UDP_TXVC));
    EXPECT_EQ(0u, udp(UDP_GLB_STAT));
    // Not I/O coherent: the kernel requires the reset operation and keeps
    // synchronising the caches over client buffers.
    const IODeviceVectorStruct* vector = platform::find_iodevice("USBDeviceController")->vector;
    EXPECT_EQ(1u, vector->RequiresReset);
    EXPECT_EQ(0u, vector->NoCacheSynchronise);
    EXPECT_STREQ("USBDeviceController", vector->Name);

    host().set_vbus(true);
    Value v = 0;
    EXPECT_EQ(Success, read(2, &v));
    EXPECT_EQ(1u, v);
    attach();
    EXPECT_EQ(UDP_EPEDS, udp(UDP_CSR(0)));
    run_for(sim::ms(3));
    EXPECT_EQ(Success, read(17, &v));
    EXPECT_EQ(udp(UDP_FRM_NUM) & UDP_FRM_NUM_MASK, v);
    EXPECT_EQ(3u, v);

    // Endpoint 0 is a control endpoint of 8 bytes: 8 bytes with the end flag
    // close with a zero-length packet.
    Guarded b(8);
    b.fill(pattern(8));
    ASSERT_EQ(Success, write_data(0, b, 8, kFlagEnd));
    auto t = take_in(0, 8);
    EXPECT_EQ((std::vector<size_t>{8, 0}), t->packets);
    EXPECT_EQ((UdcStatus{2, 0, 8, 0}), next());
}

TEST_F(Udc, AnUnattachedPortReportsSuspendAndBusResetClearsIt)
{
    run_for(sim::ms(5)); // the pull-up is on and no host drives the bus
    EXPECT_TRUE(sim::board().udp.suspended());
    EXPECT_EQ((UdcStatus{19, 0, 0, 1}), status());
    EXPECT_EQ(UDP_RXRSM | UDP_ENDBUSRES, udp(UDP_IMR)); // suspend masked until resume
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
    attach();
    EXPECT_EQ(UDP_RXSUSP | UDP_RXRSM | UDP_ENDBUSRES, udp(UDP_IMR));
}

// The writes of the interrupt handler for each bus event, in order.
TEST_F(Udc, BusEventsWriteTheirRegistersInOrder)
{
    struct Write {
        uint32_t address;
        uint32_t value;
    };
    auto writes_during = [](const std::function<void()>& event) {
        sim::board().bus.start_trace(kUdpBase, kPmcBase + PMC_SCER);
        event();
        std::vector<Write> w;
        for (const sim::Access& a : sim::board().bus.stop_trace()) {
            const bool udp_or_clock = a.address < kUdpBase + UDP_BLOCK_SIZE || a.address == kPmcBase + PMC_SCER;
            if (a.write && udp_or_clock) {
                w.push_back(Write{a.address, a.value});
            }
        }
        return w;
    };
    auto expect = [](const std::vector<Write>& expected, const std::vector<Write>& seen) {
        ASSERT_EQ(expected.size(), seen.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].address, seen[i].address);
            EXPECT_EQ(expected[i].value, seen[i].value);
        }
    };
    attach();
    std::vector<Write> reset = {{kUdpBase + UDP_CSR(0), UDP_EPEDS}, {kUdpBase + UDP_IER, 0x1300}};
    for (unsigned n = 0; n < 8; ++n) {
        reset.push_back({kUdpBase + UDP_RST_EP, 1u << n});
        reset.push_back({kUdpBase + UDP_RST_EP, 0});
    }
    reset.push_back({kUdpBase + UDP_IDR, 0xFF});
    reset.push_back({kUdpBase + UDP_ICR, UDP_ENDBUSRES});
    expect(reset, writes_during([] {
               host().bus_reset();
               platform::run_for(sim::UsbHost::kResetTime + sim::us(10));
           }));
    expect({{kUdpBase + UDP_IDR, UDP_RXSUSP}, {kUdpBase + UDP_ICR, UDP_RXSUSP}}, writes_during([] {
               host().suspend();
               platform::run_for(sim::ms(4));
           }));
    expect({{kPmcBase + PMC_SCER, PMC_UDP},
            {kUdpBase + UDP_IER, UDP_RXSUSP},
            {kUdpBase + UDP_ICR, UDP_RXSUSP},
            {kUdpBase + UDP_ICR, UDP_RXRSM}},
           writes_during([] {
               host().resume();
               platform::run_for(sim::us(10));
           }));
    // The bus reset is reported first, then the resume that replaced the suspend.
    EXPECT_EQ((UdcStatus{19, 0, 0, 0}), status());
    EXPECT_EQ((UdcStatus{19, 0, 0, 2}), status());
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
}

// ---------------------------------------------------------------------------
// Configuration

TEST_F(Udc, EndpointConfigurationChoicesAndRefusals)
{
    attach();
    struct Case {
        int endpoint;
        Value direction;
        Value type;
        Value maxPacket;
        Value reserved;
        Error answer;
        Value chosen; // register 21 after a success
    };
    const Case cases[] = {
        {-1, kIn, kBulk, 64, 0, Success, 1}, // smallest fitting FIFO, lowest number
        {-1, kIn, kBulk, 256, 0, Success, 4},
        {-1, kIn, kBulk, 512, 0, 1, 4},           // fits nowhere
        {-1, kOut, kBulk, 64, 0, Success, 2},     // 1 is taken now
        {-1, kOut, kControl, 8, 0, Success, 3},   // single bank only; 0 is configured
        {-1, kOut, kInterrupt, 8, 0, Success, 5}, // 0-4 taken
        {-1, kOut, kInterrupt, 8, 0, 1, 5},       // none left
        {1, kOut, kControl, 8, 0, 1, 5},          // dual bank
        {2, kIn, kBulk, 48, 0, IllegalLength, 5}, // not a power of two
        {2, kIn, kIso, 48, 0, Success, 2},        // any size for isochronous
        {2, kIn, kBulk, 0, 0, Success, 2},        // 0 is allowed
        {3, kIn, kBulk, 16, 0, 1, 2},             // over the FIFO
        {6, kIn, kBulk, 8, 0, 1, 2},              // no FIFO
        {2, kIn, 5, 8, 0, IllegalBlockType, 2},
        {8, kIn, kBulk, 8, 0, IllegalBlockNumber, 2},
        {-2, kIn, kBulk, 8, 0, IllegalBlockNumber, 2},
        {2, 2, kBulk, 8, 0, 1, 2},   // direction
        {2, kIn, kBulk, 8, 1, 1, 2}, // the word that must be 0
        {-1, kIn, kDisable, 0, 0, 1, 2},
        {4, kIn, kBulk, 64, 0, Success, 4}, // configured again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.endpoint << " " << c.direction << " " << c.type << " " << c.maxPacket);
        EXPECT_EQ(c.answer, configure(c.endpoint, c.direction, c.type, c.maxPacket, c.reserved));
        Value last = 0;
        EXPECT_EQ(Success, read(21, &last));
        EXPECT_EQ(c.chosen, last);
    }
    EXPECT_EQ(UDP_EPEDS | (UDP_EPTYPE_BULK_IN << UDP_EPTYPE_SHIFT), udp(UDP_CSR(1)));
    EXPECT_EQ(UDP_EPEDS | (UDP_EPTYPE_BULK_IN << UDP_EPTYPE_SHIFT), udp(UDP_CSR(2)));
    EXPECT_EQ(UDP_EPEDS | (UDP_EPTYPE_BULK_IN << UDP_EPTYPE_SHIFT), udp(UDP_CSR(4)));
    EXPECT_EQ(UDP_EPEDS | (UDP_EPTYPE_CTRL << UDP_EPTYPE_SHIFT), udp(UDP_CSR(3)));
    EXPECT_EQ(UDP_EPEDS | (UDP_EPTYPE_INT_OUT << UDP_EPTYPE_SHIFT), udp(UDP_CSR(5)));

    // Disabling switches the endpoint off; its transfers are refused.
    EXPECT_EQ(Success, configure(1, kIn, kDisable, 0));
    EXPECT_EQ(0u, udp(UDP_CSR(1)));
    Guarded b(4);
    EXPECT_EQ(IllegalBlockNumber, write_data(1, b, 4));
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::None, host().in(1, &data));

    // The status write's kind and size.
    UdcEndpointConfig c = {1, 0, kIn, kBulk, 64, 0, 0, 0};
    EXPECT_EQ(IllegalStatusNumber, WriteIODeviceStatus(dev_, 2, &c, sizeof c));
    EXPECT_EQ(IllegalLength, WriteIODeviceStatus(dev_, 1, &c, 20));
    EXPECT_EQ(Success, WriteIODeviceStatus(dev_, 0x30001, &c, sizeof c)); // the low 16 bits name the kind
}

// ---------------------------------------------------------------------------
// Writes

TEST_F(Udc, WritesWithAndWithoutAZeroLengthPacket)
{
    attach();
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    ASSERT_EQ(Success, configure(4, kIn, kBulk, 256));
    struct Case {
        Value endpoint;
        unsigned maxPacket;
        Value length;
        Value flags;
        std::vector<size_t> packets;
    };
    const Case cases[] = {
        {1, 64, 128, kFlagEnd, {64, 64, 0}},
        {1, 64, 100, kFlagEnd, {64, 36}},
        {1, 64, 128, 0, {64, 64}}, // the host would wait: the next write closes the transfer
        {1, 64, 64, kFlagEnd | kFlagZeroOnly, {0}},
        {4, 256, 600, 0, {256, 256, 88}},
        {4, 256, 512, kFlagEnd, {256, 256, 0}},
        {1, 64, 1, 0, {1}},
    };
    Value tag = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.endpoint << " " << c.length << " " << c.flags);
        Guarded b(c.length);
        b.fill(pattern(c.length, static_cast<uint8_t>(tag)));
        const Value argument = tag | c.endpoint;
        ASSERT_EQ(Success, write_data(argument, b, c.length, c.flags));
        const size_t total = (c.flags & kFlagZeroOnly) != 0 ? 0 : c.length;
        // The host stops at a short packet, or after the data when the
        // last packet is a full one.
        auto t = host().submit_in(c.endpoint, c.maxPacket, c.packets.back() == c.maxPacket ? total : 100000);
        ASSERT_TRUE(platform::run_until([&] { return t->received.size() == total && pending(); }, sim::ms(5)));
        run_for(sim::us(200));
        EXPECT_EQ(c.packets, t->packets);
        EXPECT_EQ((c.flags & kFlagZeroOnly) != 0 ? Bytes{} : pattern(c.length, static_cast<uint8_t>(tag)), t->received);
        EXPECT_TRUE(t->done);
        EXPECT_EQ((UdcStatus{2, 0, static_cast<Value>(total), argument}), next());
        tag += 0x100;
    }
}

TEST_F(Udc, AWriteOfSeveralRecordsGoesOutInFullPackets)
{
    attach();
    ASSERT_EQ(Success, configure(2, kIn, kBulk, 64));
    Guarded a(10), b(64), c(5);
    a.fill(pattern(10, 1));
    b.fill(pattern(64, 2));
    c.fill(pattern(5, 3));
    Buffer list[3] = {{DataBuffer, a.address(), 10, 77},
                      {DataBuffer, b.address(), 64, 77},
                      {DataBuffer | LastBuffer, c.address(), 5, 77}};
    ASSERT_EQ(Success, WriteIODeviceBuffers(dev_, 0, 2, list));
    auto t = take_in(2, 64);
    EXPECT_EQ((std::vector<size_t>{64, 15}), t->packets);
    Bytes expected = pattern(10, 1);
    for (const Bytes& part : {pattern(64, 2), pattern(5, 3)}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(expected, t->received);
    EXPECT_EQ((UdcStatus{2, 0, 79, 2}), next());
    EXPECT_EQ(77u, list[0].Transferred); // the client's records are only read
}

// The host takes the first packet of a write and sends to another endpoint
// while the write is still being set up (its second bank loading). The
// handler keeps off the IN endpoint until the set-up enables its interrupt
// again, and then serves that packet once. The host event is swept across
// the call, so that some land inside the set-up.
TEST_F(Udc, HostEventsDuringAWritesSetUpAreServedOnceItIsDone)
{
    attach();
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    unsigned inside = 0;
    uint8_t first = 0;
    for (sim::Picoseconds at = 0; at <= sim::us(12); at += sim::us(1) / 4, first += 3) {
        SCOPED_TRACE(testing::Message() << "host event " << at / 1e6 << " us after the call");
        Guarded r(64);
        ASSERT_EQ(Success, read_data(0x202, r, 64, kFlagEnd));
        Guarded w(200);
        w.fill(pattern(200, first));
        bool returned = false, during = false;
        Bytes taken;
        sim::board().events.after(at, [&] {
            during = !returned;
            (void)host().in(1, &taken);
            (void)host().out(2, pattern(10, first));
        });
        ASSERT_EQ(Success, write_data(0x101, w, 200));
        returned = true;
        run_for(sim::us(50));
        inside += during && !taken.empty() ? 1 : 0;
        auto t = take_in(1, 64, 200 - taken.size());
        taken.insert(taken.end(), t->received.begin(), t->received.end());
        EXPECT_EQ(pattern(200, first), taken);
        run_for(sim::us(50));
        std::vector<UdcStatus> seen = all_statuses();
        std::sort(seen.begin(), seen.end(), [](const UdcStatus& a, const UdcStatus& b) { return a.tag < b.tag; });
        EXPECT_EQ((std::vector<UdcStatus>{{2, 0, 200, 0x101}, {1, 0, 10, 0x202}}), seen);
        EXPECT_EQ(pattern(10, first), r.head(10));
        (void)notified();
    }
    EXPECT_GT(inside, 0u); // some host events came while the write was being set up
}

TEST_F(Udc, BufferOperationErrors)
{
    attach();
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    ASSERT_EQ(Success, configure(4, kIn, kIso, 64));
    Guarded b(64);
    std::vector<Buffer> unterminated(17, Buffer{DataBuffer, b.address(), 1, 0});
    std::vector<Buffer> sixteenth(16, Buffer{DataBuffer, b.address(), 1, 0});
    sixteenth[15].BufferType |= LastBuffer;
    struct Case {
        bool read;
        Value endpoint;
        Value flags;
        Value length;
        Error answer;
    };
    const Case cases[] = {
        {false, 8, 0, 4, IllegalBlockNumber},
        {true, 0x109, 0, 4, IllegalBlockNumber},
        {false, 3, 0, 4, IllegalBlockNumber},
        {true, 3, 0, 4, IllegalBlockNumber}, // not configured
        {true, 1, 0, 4, IllegalBlockNumber},
        {false, 2, 0, 4, IllegalBlockNumber}, // wrong direction
        {false, 1, 4, 4, IllegalBlockType},
        {true, 2, 2, 4, IllegalBlockType},
        {false, 1, kFlagZeroOnly, 4, IllegalLength},
        {false, 1, 0, 0, IllegalLength},
        {false, 4, kFlagEnd, 4, 1}, // no zero-length packet on an isochronous endpoint
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.read << " " << c.endpoint << " " << c.flags << " " << c.length);
        sim::board().bus.start_trace(kUdpBase, kUdpBase + UDP_BLOCK_SIZE - 1);
        EXPECT_EQ(c.answer,
                  c.read ? read_data(c.endpoint, b, c.length, c.flags) : write_data(c.endpoint, b, c.length, c.flags));
        EXPECT_TRUE(sim::board().bus.stop_trace().empty()); // no register touched
    }
    EXPECT_EQ(TooManyBuffers, WriteIODeviceBuffers(dev_, 0, 1, unterminated.data()));
    EXPECT_EQ(TooManyBuffers, ReadIODeviceBuffers(dev_, 0, 2, unterminated.data()));
    EXPECT_EQ(Success, ReadIODeviceBuffers(dev_, 0, 2, sixteenth.data()));

    // One transfer per endpoint until its completion has been read.
    EXPECT_EQ(TooManyOutstandingRequests, read_data(2, b, 4));
    send_out(2, 64, pattern(16));
    run_for(sim::us(100));
    EXPECT_EQ(TooManyOutstandingRequests, read_data(2, b, 4)); // completed, not read yet
    EXPECT_EQ((UdcStatus{1, 0, 16, 2}), next());
    EXPECT_EQ(Success, read_data(2, b, 4));
    EXPECT_EQ(Success, write_data(1, b, 4));
    EXPECT_EQ(TooManyOutstandingRequests, write_data(1, b, 4));

    // The status read's kind and size.
    UdcStatus s;
    EXPECT_EQ(IllegalStatusNumber, ReadIODeviceStatus(dev_, 3, &s, sizeof s));
    EXPECT_EQ(IllegalLength, ReadIODeviceStatus(dev_, 2, &s, 12));
    EXPECT_EQ(Success, ReadIODeviceStatus(dev_, 0x50002, &s, sizeof s));
}

// ---------------------------------------------------------------------------
// Reads

TEST_F(Udc, ReadsEndOnAShortPacketOrAFullList)
{
    attach();
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    // With the end flag, a short packet completes.
    Guarded a(100);
    ASSERT_EQ(Success, read_data(0x4402, a, 100, kFlagEnd));
    send_out(2, 64, pattern(10, 9));
    EXPECT_EQ((UdcStatus{1, 0, 10, 0x4402}), next());
    EXPECT_EQ(pattern(10, 9), a.head(10));

    // Without it, the read waits until the list is full; the packet that
    // fills it is cut at the end of the list.
    Guarded b(100);
    ASSERT_EQ(Success, read_data(2, b, 100));
    send_out(2, 64, pattern(64, 1));
    send_out(2, 64, pattern(10, 2));
    run_for(sim::us(200));
    EXPECT_FALSE(pending());
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
    send_out(2, 64, pattern(40, 3));
    EXPECT_EQ((UdcStatus{1, 0, 100, 2}), next());
    Bytes expected = pattern(64, 1);
    const Bytes second = pattern(10, 2), third = pattern(26, 3);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(expected, b.data());
    EXPECT_TRUE(b.guards_intact());

    // With the end flag, full packets go on: 64 + 64 + 0.
    Guarded c(200);
    ASSERT_EQ(Success, read_data(2, c, 200, kFlagEnd));
    auto t = host().submit_out(2, 64, pattern(128, 5), true);
    EXPECT_EQ((UdcStatus{1, 0, 128, 2}), next());
    EXPECT_EQ(pattern(128, 5), c.head(128));
    EXPECT_TRUE(wait_done(t));
}

// With the end flag, a packet one byte short of the maximum size ends the
// read; a full one does not.
TEST_F(Udc, APacketOneByteShortEndsARead)
{
    attach();
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    struct Case {
        size_t length;
        bool ends;
    };
    const Case cases[] = {{63, true}, {64, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Guarded a(200);
        ASSERT_EQ(Success, read_data(2, a, 200, kFlagEnd));
        send_out(2, 64, pattern(c.length, 5));
        run_for(sim::us(100));
        EXPECT_EQ(c.ends, pending());
        Value total = static_cast<Value>(c.length);
        if (!c.ends) {
            send_out(2, 64, pattern(2, 9));
            total += 2;
        }
        EXPECT_EQ((UdcStatus{1, 0, total, 2}), next());
        EXPECT_EQ(pattern(c.length, 5), a.head(c.length));
    }
}

TEST_F(Udc, DataFromTheHostWaitsForARead)
{
    attach();
    ASSERT_EQ(Success, configure(1, kOut, kBulk, 64));
    send_out(1, 64, pattern(20, 1));
    send_out(1, 64, pattern(30, 2)); // both banks full now
    auto t = host().submit_out(1, 64, pattern(5, 3));
    run_for(sim::us(500));
    EXPECT_FALSE(t->done); // NAKed
    EXPECT_FALSE(pending());
    Guarded a(64), b(64), c(64);
    ASSERT_EQ(Success, read_data(1, a, 64, kFlagEnd));
    EXPECT_EQ((UdcStatus{1, 0, 20, 1}), next());
    ASSERT_EQ(Success, read_data(1, b, 64, kFlagEnd));
    EXPECT_EQ((UdcStatus{1, 0, 30, 1}), next());
    ASSERT_EQ(Success, read_data(1, c, 64, kFlagEnd));
    EXPECT_EQ((UdcStatus{1, 0, 5, 1}), next());
    EXPECT_EQ(pattern(20, 1), a.head(20));
    EXPECT_EQ(pattern(30, 2), b.head(30));
    EXPECT_EQ(pattern(5, 3), c.head(5));
    EXPECT_TRUE(t->done);
}

TEST_F(Udc, MoreDataThanTheBufferIsDiscarded)
{
    attach();
    ASSERT_EQ(Success, configure(4, kOut, kBulk, 256));
    Guarded a(20);
    ASSERT_EQ(Success, read_data(4, a, 20, kFlagEnd));
    send_out(4, 256, pattern(256, 1));
    EXPECT_EQ((UdcStatus{1, 0, 20, 4}), next());
    EXPECT_EQ(pattern(20, 1), a.data());
    EXPECT_TRUE(a.guards_intact());
    // The bank was handed back: the next packet reaches the next read.
    send_out(4, 256, pattern(7, 2));
    Guarded b(20);
    ASSERT_EQ(Success, read_data(4, b, 20, kFlagEnd));
    EXPECT_EQ((UdcStatus{1, 0, 7, 4}), next());
    EXPECT_EQ(pattern(7, 2), b.head(7));
    EXPECT_TRUE(b.guards_intact());
    // Tokens to an endpoint nobody configured are not answered and reach no one.
    EXPECT_EQ(UsbHandshake::None, host().out(3, pattern(8)));
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::None, host().in(5, &data));
    run_for(sim::us(100));
    EXPECT_FALSE(pending());
}

// Whatever the host sends, and whatever reads are posted, the driver writes
// only inside the posted buffers and reports no more than they hold.
TEST_F(Udc, HostInputNeverWritesOutsideTheClientsBuffers)
{
    attach();
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    ASSERT_EQ(Success, configure(4, kOut, kInterrupt, 256));
    std::mt19937 rng(15);
    auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    const unsigned endpoints[] = {0, 2, 4};
    const unsigned bank[] = {8, 64, 256};
    std::vector<std::unique_ptr<Guarded>> buffers;
    Value posted[8] = {};
    unsigned completions[3] = {};
    for (int round = 0; round < 300; ++round) {
        const unsigned i = below(3);
        const unsigned ep = endpoints[i];
        if (below(2) == 0) {
            const Value length = 1 + below(300);
            buffers.push_back(std::make_unique<Guarded>(length));
            const Error e = read_data(ep, *buffers.back(), length, below(2));
            ASSERT_TRUE(e == Success || e == TooManyOutstandingRequests) << e;
            if (e == Success) {
                posted[ep] = length;
            }
        }
        Bytes data = pattern(below(bank[i] + 2), static_cast<uint8_t>(round));
        if (ep == 0 && below(3) == 0) {
            data.resize(below(10));
            (void)host().setup(0, data);
        } else {
            (void)host().out(ep, data);
        }
        run_for(sim::us(30));
        for (UdcStatus st = status(); st.kind != 0; st = status()) {
            const Value n = st.tag & 0xFF;
            ASSERT_TRUE(st.kind == 1 || st.kind == 13) << st;
            EXPECT_LE(st.transferred, posted[n]) << st;
            ++completions[st.kind == 13 ? 2 : st.detail == 2 ? 1 : 0];
        }
    }
    // Reads ended by data, by a SETUP read, and by a SETUP after data.
    EXPECT_GT(completions[0], 20u);
    EXPECT_GT(completions[1], 5u);
    EXPECT_GT(completions[2], 0u);
    for (const auto& b : buffers) {
        EXPECT_TRUE(b->guards_intact());
    }
    EXPECT_EQ(Success, ResetIODevice(dev_));
}

// ---------------------------------------------------------------------------
// SETUP

const Bytes kGetDescriptor = {0x80, 6, 0, 1, 0, 0, 18, 0};
const Bytes kSetConfiguration = {0x00, 9, 1, 0, 0, 0, 0, 0};

TEST_F(Udc, SetupWithoutATransferWaitsForARead)
{
    attach();
    EXPECT_EQ(UsbHandshake::Ack, host().setup(0, kGetDescriptor));
    run_for(sim::us(100));
    EXPECT_FALSE(pending());
    Guarded a(8);
    ASSERT_EQ(Success, read_data(0, a, 8));
    EXPECT_EQ((UdcStatus{1, 2, 8, 0}), next());
    EXPECT_EQ(kGetDescriptor, a.data());
    EXPECT_EQ(UDP_DIR, udp(UDP_CSR(0)) & (UDP_DIR | UDP_RXSETUP)); // data stage IN
    // A host-to-device request: DIR 0.
    Guarded b(8);
    ASSERT_EQ(Success, read_data(0, b, 8));
    EXPECT_EQ(UsbHandshake::Ack, host().setup(0, kSetConfiguration));
    EXPECT_EQ((UdcStatus{1, 2, 8, 0}), next());
    EXPECT_EQ(0u, udp(UDP_CSR(0)) & (UDP_DIR | UDP_RXSETUP));
}

// The port takes the direction of the control data stage from DIR when
// RXSETUP is cleared: a control read that follows a control write sends its
// data stage, so DIR is written before RXSETUP is cleared.
TEST_F(Udc, AControlReadAfterAControlWriteSendsItsDataStage)
{
    attach();
    Guarded a(8);
    ASSERT_EQ(UsbHandshake::Ack, host().setup(0, kSetConfiguration));
    ASSERT_EQ(Success, read_data(0, a, 8));
    EXPECT_EQ((UdcStatus{1, 2, 8, 0}), next());
    ASSERT_EQ(Success, write_data(0, a, 0, kFlagEnd | kFlagZeroOnly)); // the status stage
    EXPECT_EQ((std::vector<size_t>{0}), take_in(0, 8)->packets);
    EXPECT_EQ((UdcStatus{2, 0, 0, 0}), next());

    Guarded b(8);
    ASSERT_EQ(UsbHandshake::Ack, host().setup(0, kGetDescriptor));
    ASSERT_EQ(Success, read_data(0, b, 8));
    EXPECT_EQ((UdcStatus{1, 2, 8, 0}), next());
    write_goes_out_alone(18);
}

TEST_F(Udc, SetupEndsATransferInProgress)
{
    attach();
    // A read that has received part of a data stage.
    Guarded a(16);
    ASSERT_EQ(Success, read_data(0, a, 16));
    send_out(0, 8, pattern(8, 1));
    run_for(sim::us(50));
    EXPECT_EQ(UsbHandshake::Ack, host().setup(0, kSetConfiguration));
    EXPECT_EQ((UdcStatus{13, 1, 8, 0}), next());
    // The SETUP waits for the next read.
    Guarded b(8);
    ASSERT_EQ(Success, read_data(0, b, 8));
    EXPECT_EQ((UdcStatus{1, 2, 8, 0}), next());
    EXPECT_EQ(kSetConfiguration, b.data());

    // A write whose data the host does not take.
    Guarded c(8);
    c.fill(pattern(8, 3));
    ASSERT_EQ(Success, write_data(0, c, 8));
    run_for(sim::us(50));
    EXPECT_EQ(UsbHandshake::Ack, host().setup(0, kGetDescriptor));
    EXPECT_EQ((UdcStatus{14, 1, 8, 0}), next());
    Guarded d(8);
    ASSERT_EQ(Success, read_data(0, d, 8));
    EXPECT_EQ((UdcStatus{1, 2, 8, 0}), next());
    // The next write starts on an empty FIFO.
    write_goes_out_alone(3);

    // The host's status stage (an OUT) ends a write of more data than it wanted.
    Guarded f(16);
    ASSERT_EQ(Success, write_data(0, f, 16));
    auto first = take_in(0, 8, 8);
    EXPECT_EQ(UsbHandshake::Ack, host().out(0, Bytes{}));
    EXPECT_EQ((UdcStatus{14, 1, 16, 0}), next());
    Guarded g(8);
    ASSERT_EQ(Success, read_data(0, g, 8, kFlagEnd));
    EXPECT_EQ((UdcStatus{1, 0, 0, 0}), next()); // the zero-length status packet
}

// Host data waiting on the control endpoint when a write starts ends it at
// once, before anything is loaded: a packet loaded beside it would stay in
// the FIFO and go out with the next write.
TEST_F(Udc, HostDataWaitingEndsAWriteBeforeItLoads)
{
    attach();
    struct Case {
        const char* name;
        bool setup;
        Bytes data;
        UdcStatus read;
    };
    const Case cases[] = {
        {"SETUP", true, kGetDescriptor, {1, 2, 8, 0}},
        {"status stage", false, Bytes{}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsbHandshake::Ack, c.setup ? host().setup(0, c.data) : host().out(0, c.data));
        Guarded a(64);
        a.fill(pattern(64, 1));
        ASSERT_EQ(Success, write_data(0, a, 64));
        EXPECT_EQ((UdcStatus{14, 1, 0, 0}), next());
        Guarded b(8);
        ASSERT_EQ(Success, read_data(0, b, 8, kFlagEnd));
        EXPECT_EQ(c.read, next());
        EXPECT_EQ(c.data, b.head(c.data.size()));
        write_goes_out_alone(3);
    }
}

TEST_F(Udc, SetupOfTheWrongLength)
{
    attach();
    Guarded a(4);
    ASSERT_EQ(Success, read_data(0, a, 4));
    EXPECT_EQ(UsbHandshake::None, host().setup(0, Bytes(9, 1))); // the port takes no more than 8
    run_for(sim::us(100));
    EXPECT_FALSE(pending());
    EXPECT_EQ(UsbHandshake::Ack, host().setup(0, Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ((UdcStatus{1, 2, 4, 0}), next()); // what fits; the rest is discarded
    EXPECT_EQ((Bytes{1, 2, 3, 4}), a.data());
    EXPECT_TRUE(a.guards_intact());
    EXPECT_EQ(0u, udp(UDP_CSR(0)) & UDP_RXSETUP);
}

// ---------------------------------------------------------------------------
// Stalls and halts

// Clearing a halt resets the endpoint's FIFO, so its next OUT packet lands
// in bank 0 again: the driver hands back the bank that holds it.
TEST_F(Udc, ClearHaltUnderAReadStartsAgainAtBankZero)
{
    attach();
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    Guarded a(128);
    ASSERT_EQ(Success, read_data(2, a, 128));
    send_out(2, 64, pattern(64, 1)); // bank 0: bank 1 would be next
    run_for(sim::us(50));
    EXPECT_EQ(Success, write(12, 2));
    host().reset_toggle(2); // the host's CLEAR_FEATURE resets its toggle too
    send_out(2, 64, pattern(64, 2));
    EXPECT_EQ((UdcStatus{1, 0, 128, 2}), next());
    Bytes both = pattern(64, 1);
    const Bytes second = pattern(64, 2);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(both, a.data());
    // The bank was handed back: the next read gets the next packet.
    Guarded b(64);
    ASSERT_EQ(Success, read_data(2, b, 64));
    send_out(2, 64, pattern(64, 3));
    EXPECT_EQ((UdcStatus{1, 0, 64, 2}), next());
    EXPECT_EQ(pattern(64, 3), b.data());
}

// Clearing a halt while a write is in progress empties the FIFO and resets
// the data toggle; the write goes on from its first byte that has not gone
// out, completes, and the next write starts on an empty FIFO.
TEST_F(Udc, ClearHaltUnderAWriteGoesOnFromWhatHasNotGoneOut)
{
    attach();
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    ASSERT_EQ(Success, configure(3, kIn, kBulk, 8));
    struct Case {
        const char* name;
        Value endpoint;
        unsigned maxPacket;
        Value length;
        Value flags;
        unsigned sentBefore; // packets the host takes before the clear
        bool unserved;       // the last of them before the handler sees its TXCOMP
        bool resetOperation; // the write was cancelled by the reset operation first
        std::vector<size_t> packetsAfter;
        UdcStatus completion; // tag aside
    };
    const Case cases[] = {
        {"nothing sent", 1, 64, 200, 0, 0, false, false, {64, 64, 64, 8}, {2, 0, 200, 0}},
        {"one packet sent", 1, 64, 200, 0, 1, false, false, {64, 64, 8}, {2, 0, 200, 0}},
        {"two packets sent", 1, 64, 200, 0, 2, false, false, {64, 8}, {2, 0, 200, 0}},
        {"a packet sent, its TXCOMP unserved", 1, 64, 200, 0, 1, true, false, {64, 64, 8}, {2, 0, 200, 0}},
        {"the zero-length packet loaded", 1, 64, 128, kFlagEnd, 2, false, false, {0}, {2, 0, 128, 0}},
        {"a single bank", 3, 8, 20, 0, 1, false, false, {8, 4}, {2, 0, 20, 0}},
        {"cancelled by the reset operation", 1, 64, 200, 0, 0, false, true, {}, {14, 2, 0, 0}},
    };
    Value tag = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded w(c.length);
        w.fill(pattern(c.length, static_cast<uint8_t>(tag >> 8)));
        const Value argument = tag | c.endpoint;
        ASSERT_EQ(Success, write_data(argument, w, c.length, c.flags));
        Bytes received;
        for (unsigned i = 0; i < c.sentBefore; ++i) {
            const bool last = i + 1 == c.sentBefore;
            sim::board().cpu.set_irq_masked(c.unserved && last);
            Bytes packet;
            ASSERT_EQ(UsbHandshake::Ack, host().in(c.endpoint, &packet));
            received.insert(received.end(), packet.begin(), packet.end());
            if (!(c.unserved && last)) {
                run_for(sim::us(20));
            }
        }
        if (c.resetOperation) {
            EXPECT_EQ(Success, ResetIODevice(dev_));
        }
        EXPECT_EQ(Success, write(11, c.endpoint));
        sim::board().cpu.set_irq_masked(false);
        run_for(sim::us(20));
        std::vector<uint8_t> data;
        if (c.packetsAfter.empty()) {
            EXPECT_EQ(UsbHandshake::Nak, host().in(c.endpoint, &data));
        } else {
            auto t = take_in(c.endpoint, c.maxPacket);
            EXPECT_EQ(c.packetsAfter, t->packets);
            received.insert(received.end(), t->received.begin(), t->received.end());
            EXPECT_EQ(pattern(c.length, static_cast<uint8_t>(tag >> 8)), received);
        }
        UdcStatus expected = c.completion;
        expected.tag = argument;
        EXPECT_EQ(expected, next());
        EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
        // The bank count, the FIFO and the next write agree.
        Guarded x(5);
        x.fill(pattern(5, 0xE0));
        ASSERT_EQ(Success, write_data(c.endpoint, x, 5));
        EXPECT_EQ(pattern(5, 0xE0), take_in(c.endpoint, c.maxPacket)->received);
        EXPECT_EQ((UdcStatus{2, 0, 5, c.endpoint}), next());
        tag += 0x100;
    }
}

TEST_F(Udc, StallOnceAndHalt)
{
    attach();
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    std::vector<uint8_t> data;
    // Stall once: one STALL, then the endpoint answers again.
    EXPECT_EQ(1u, write(8, 1)); // not a control endpoint
    EXPECT_EQ(Success, write(8, 0));
    EXPECT_EQ(UsbHandshake::Stall, host().in(0, &data));
    run_for(sim::us(50));
    EXPECT_EQ(0u, udp(UDP_CSR(0)) & (UDP_FORCESTALL | UDP_STALLSENT));
    EXPECT_EQ(UsbHandshake::Nak, host().in(0, &data));
    Guarded b(64);
    b.fill(pattern(64));
    ASSERT_EQ(Success, write_data(0, b, 8));
    EXPECT_EQ(1u, write(8, 0)); // a transfer in progress
    EXPECT_EQ(1u, write(9, 0));
    take_in(0, 8, 8);
    EXPECT_EQ((UdcStatus{2, 0, 8, 0}), next());

    // Halt: every token stalled until the halt is cleared.
    EXPECT_EQ(Success, write(9, 1));
    EXPECT_EQ(UserSuspended, write_data(1, b, 64));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(UsbHandshake::Stall, host().in(1, &data));
        run_for(sim::us(50));
        EXPECT_EQ(UDP_FORCESTALL, udp(UDP_CSR(1)) & (UDP_FORCESTALL | UDP_STALLSENT));
    }
    EXPECT_EQ(Success, write(11, 1));
    EXPECT_EQ(UDP_EPEDS | (UDP_EPTYPE_BULK_IN << UDP_EPTYPE_SHIFT), udp(UDP_CSR(1)));
    EXPECT_EQ(UsbHandshake::Nak, host().in(1, &data));
    ASSERT_EQ(Success, write_data(1, b, 64));
    auto t = take_in(1, 64, 64);
    ASSERT_EQ(1u, t->packets.size());
    EXPECT_FALSE(host().log().back().data1); // the toggle starts again at DATA0
    EXPECT_EQ((UdcStatus{2, 0, 64, 1}), next());
    // Registers 10 and 12 are the same halt and clear.
    EXPECT_EQ(Success, write(10, 1));
    EXPECT_EQ(UserSuspended, write_data(1, b, 64));
    EXPECT_EQ(Success, write(12, 1));
    EXPECT_EQ(Success, write_data(1, b, 64));
}

// The handler serves an endpoint with no transfer in progress whether or not
// its interrupt is on: a stall once whose STALLSENT comes after a SETUP
// turned the endpoint's interrupt off ends at the next interrupt of another
// endpoint.
TEST_F(Udc, AStallOnceEndsWhileTheEndpointsInterruptIsOff)
{
    attach();
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    Guarded a(64);
    ASSERT_EQ(Success, read_data(2, a, 64, kFlagEnd));
    EXPECT_EQ(Success, write(8, 0));
    EXPECT_EQ(UsbHandshake::Ack, host().setup(0, kSetConfiguration)); // waits; the interrupt goes off
    run_for(sim::us(20));
    EXPECT_EQ(0u, udp(UDP_IMR) & UDP_EPINT(0));
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::Stall, host().in(0, &data));
    run_for(sim::us(20));
    send_out(2, 64, pattern(10, 1));
    EXPECT_EQ((UdcStatus{1, 0, 10, 2}), next());
    EXPECT_EQ(0u, udp(UDP_CSR(0)) & (UDP_FORCESTALL | UDP_STALLSENT));
    Guarded b(8);
    ASSERT_EQ(Success, read_data(0, b, 8));
    EXPECT_EQ((UdcStatus{1, 2, 8, 0}), next());
    EXPECT_EQ(kSetConfiguration, b.data());
    EXPECT_EQ(UsbHandshake::Nak, host().in(0, &data));
}

TEST_F(Udc, RegisterWritesAndTheirAnswers)
{
    attach();
    struct Case {
        Value reg;
        Value value;
        Error answer;
    };
    const Case cases[] = {
        {1, 0, IllegalAddress},
        {1, 0x80, IllegalAddress},
        {3, 1, IllegalRegisterNumber},
        {19, 8, Success},
        {19, 6, 1},
        {8, 8, IllegalAddress},
        {9, 8, IllegalAddress},
        {11, 9, IllegalAddress},
        {13, 8, IllegalAddress},
        {13, 3, IllegalAddress}, // not configured
        {2, 0, IllegalRegisterNumber},
        {0, 0, IllegalRegisterNumber},
        {15, 0, IllegalRegisterNumber},
        {20, 0, IllegalRegisterNumber},
        {21, 0, IllegalRegisterNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reg << " " << c.value);
        EXPECT_EQ(c.answer, write(c.reg, c.value));
    }
    // The device address: FADDR's address field, FADDEN, and the host must use it.
    EXPECT_EQ(Success, write(1, 0x105));
    EXPECT_EQ(UDP_FEN | 5, udp(UDP_FADDR));
    EXPECT_EQ(UDP_FADDEN, udp(UDP_GLB_STAT));
    Value v = 0;
    EXPECT_EQ(Success, read(1, &v));
    EXPECT_EQ(5u, v);
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::None, host().in(0, &data));
    host().address = 5;
    EXPECT_EQ(UsbHandshake::Nak, host().in(0, &data));
}

TEST_F(Udc, EndingATransferWithoutACompletion)
{
    attach();
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    Guarded a(100);
    ASSERT_EQ(Success, read_data(2, a, 100));
    EXPECT_EQ(Success, write(13, 2));
    EXPECT_EQ(Success, read_data(2, a, 100)); // accepted again at once
    send_out(2, 64, pattern(64));
    EXPECT_EQ(Success, write(14, 2));
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());

    // A write with loaded packets: the FIFO is emptied, and the next write
    // sends only its own data.
    Guarded b(200);
    b.fill(pattern(200, 1));
    ASSERT_EQ(Success, write_data(1, b, 200));
    EXPECT_NE(0u, udp(UDP_CSR(1)) & UDP_TXPKTRDY);
    EXPECT_EQ(Success, write(13, 1));
    EXPECT_EQ(0u, udp(UDP_CSR(1)) & UDP_TXPKTRDY);
    EXPECT_EQ(0u, sim::board().udp.tx_bytes(1));
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::Nak, host().in(1, &data));
    Guarded c(10);
    c.fill(pattern(10, 2));
    ASSERT_EQ(Success, write_data(1, c, 10));
    auto t = take_in(1, 64);
    EXPECT_EQ(pattern(10, 2), t->received);
    EXPECT_EQ((UdcStatus{2, 0, 10, 1}), next());
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
}

// The host has taken the packet marked ready and the handler has not seen
// its TXCOMP yet: TXPKTRDY is clear, the second bank still loaded. Ending
// the write flushes that bank too.
TEST_F(Udc, EndingAWriteFlushesABankLoadedBesideASentOne)
{
    attach();
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    Guarded b(200);
    b.fill(pattern(200, 1));
    ASSERT_EQ(Success, write_data(1, b, 200));
    sim::board().cpu.set_irq_masked(true);
    std::vector<uint8_t> data;
    ASSERT_EQ(UsbHandshake::Ack, host().in(1, &data));
    EXPECT_EQ(UDP_TXCOMP, udp(UDP_CSR(1)) & (UDP_TXCOMP | UDP_TXPKTRDY));
    EXPECT_EQ(Success, write(13, 1));
    sim::board().cpu.set_irq_masked(false);
    run_for(sim::us(20));
    EXPECT_EQ(0u, sim::board().udp.tx_bytes(1));
    EXPECT_EQ(UsbHandshake::Nak, host().in(1, &data));
    Guarded c(10);
    c.fill(pattern(10, 2));
    ASSERT_EQ(Success, write_data(1, c, 10));
    EXPECT_EQ(pattern(10, 2), take_in(1, 64)->received);
    EXPECT_EQ((UdcStatus{2, 0, 10, 1}), next());
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
}

// ---------------------------------------------------------------------------
// Status read

// An interrupt while the status read takes a completion: a packet waiting
// behind the completed read stays in the FIFO for the next read, and the
// completion is reported once. The handler runs at the status read's own
// bus access, its IDR for the endpoint.
TEST_F(Udc, AnInterruptDuringTheStatusReadLosesNothing)
{
    attach();
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    Guarded a(64), s(8);
    ASSERT_EQ(Success, read_data(0x302, a, 64));
    send_out(2, 64, pattern(64, 1)); // fills the list: complete
    send_out(2, 64, pattern(20, 2)); // waits in the other bank
    run_for(sim::us(50));
    ASSERT_EQ(Success, read_data(0, s, 8)); // endpoint 0's interrupt on
    bool arrived = false;
    sim::board().bus.interrupt_before(kUdpBase + UDP_IDR, [&] {
        arrived = true;
        EXPECT_EQ(UsbHandshake::Ack, host().setup(0, kGetDescriptor));
    });
    EXPECT_EQ((UdcStatus{1, 0, 64, 0x302}), status());
    EXPECT_TRUE(arrived); // inside the status read
    EXPECT_EQ(pattern(64, 1), a.data());
    EXPECT_EQ((std::vector<UdcStatus>{{1, 2, 8, 0}}), all_statuses());
    EXPECT_EQ(kGetDescriptor, s.data());
    Guarded b(64);
    ASSERT_EQ(Success, read_data(0x402, b, 64, kFlagEnd));
    EXPECT_EQ((UdcStatus{1, 0, 20, 0x402}), next());
    EXPECT_EQ(pattern(20, 2), b.head(20));
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
}

TEST_F(Udc, StatusReadGoesRoundTheEndpoints)
{
    attach();
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    ASSERT_EQ(Success, configure(2, kIn, kBulk, 64));
    ASSERT_EQ(Success, configure(4, kIn, kBulk, 64));
    ASSERT_EQ(Success, configure(5, kIn, kBulk, 64));
    Guarded b(4);
    auto complete = [&](std::initializer_list<Value> endpoints) {
        for (Value n : endpoints) {
            ASSERT_EQ(Success, write_data(0x700 | n, b, 4));
            take_in(n, 64);
        }
        run_for(sim::us(100));
    };
    auto order = [&](size_t count) {
        std::vector<Value> seen;
        for (size_t i = 0; i < count; ++i) {
            seen.push_back(status().tag & 0xFF);
        }
        EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
        return seen;
    };
    complete({4, 1, 2});
    EXPECT_EQ((std::vector<Value>{1, 2, 4}), order(3)); // from after endpoint 0
    complete({5, 1, 4});
    EXPECT_EQ((std::vector<Value>{5, 1, 4}), order(3)); // from after 4, wrapping, up to 4 itself
    complete({0, 4});
    EXPECT_EQ((std::vector<Value>{0, 4}), order(2));

    // Bus events come first: a suspend before a waiting completion.
    complete({2});
    host().suspend();
    run_for(sim::ms(4));
    EXPECT_EQ((UdcStatus{19, 0, 0, 1}), status());
    EXPECT_EQ((UdcStatus{2, 0, 4, 0x702}), status());
    // A resume that follows before the suspend was read replaces it.
    host().resume();
    run_for(sim::UsbHost::kResumeTime + sim::ms(1));
    host().suspend();
    run_for(sim::ms(4));
    host().resume();
    run_for(sim::ms(1));
    EXPECT_EQ((UdcStatus{19, 0, 0, 2}), status());
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
}

// ---------------------------------------------------------------------------
// Reset operation

TEST_F(Udc, ResetCancelsEveryTransfer)
{
    attach();
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    ASSERT_EQ(Success, configure(4, kIn, kBulk, 64));
    Guarded r(100), w(300), x(100);
    w.fill(pattern(300, 1));
    x.fill(pattern(100, 2));
    ASSERT_EQ(Success, read_data(0x902, r, 100));
    send_out(2, 64, pattern(30, 3));
    ASSERT_EQ(Success, write_data(0x901, w, 300)); // two of five packets loaded
    ASSERT_EQ(Success, write_data(0x904, x, 100)); // both packets loaded
    run_for(sim::us(50));
    (void)notified();

    EXPECT_EQ(Success, ResetIODevice(dev_));
    EXPECT_TRUE(notified()); // the read ends at once
    // Data arriving for the cancelled read is not written to its buffer.
    send_out(2, 64, pattern(20, 4));
    run_for(sim::us(100));
    const Bytes kept = r.data();
    EXPECT_EQ(pattern(30, 3), Bytes(kept.begin(), kept.begin() + 30));
    EXPECT_EQ(Bytes(70, 0xA5), Bytes(kept.begin() + 30, kept.end()));
    EXPECT_TRUE(r.guards_intact());
    EXPECT_EQ((UdcStatus{13, 2, 30, 0x902}), status());
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
    // The writes end once the packets already loaded have gone.
    auto t1 = host().submit_in(1, 64, 128);
    auto t4 = take_in(4, 64, 100);
    EXPECT_TRUE(wait_done(t1));
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::Nak, host().in(1, &data)); // nothing more is loaded
    EXPECT_EQ((std::vector<size_t>{64, 64}), t1->packets);
    EXPECT_EQ((std::vector<size_t>{64, 36}), t4->packets);
    EXPECT_EQ(pattern(128, 1), t1->received);
    EXPECT_EQ((UdcStatus{2, 0, 100, 0x904}), status()); // round robin from after endpoint 2
    EXPECT_EQ((UdcStatus{14, 2, 128, 0x901}), status());
    (void)notified();
    EXPECT_EQ(Success, ResetIODevice(dev_)); // nothing in progress
    EXPECT_FALSE(notified());
}

// ---------------------------------------------------------------------------
// Bus events in the middle of a transfer

TEST_F(Udc, BusResetInTheMiddleOfATransfer)
{
    attach();
    ASSERT_EQ(Success, configure(2, kOut, kBulk, 64));
    ASSERT_EQ(Success, configure(1, kIn, kBulk, 64));
    Guarded r(128), w(256);
    ASSERT_EQ(Success, read_data(2, r, 128));
    send_out(2, 64, pattern(64));
    ASSERT_EQ(Success, write_data(1, w, 256));
    host().bus_reset();
    EXPECT_EQ((UdcStatus{19, 0, 0, 0}), next(sim::ms(20)));
    // While the reset is unread, requests are dropped; afterwards only
    // endpoint 0 is configured and nothing of the old transfers is left.
    host().bus_reset();
    ASSERT_TRUE(platform::run_until([this] { return pending(); }, sim::ms(20)));
    Guarded b(8);
    EXPECT_EQ(Success, write_data(0, b, 8));
    EXPECT_EQ(Success, read_data(2, b, 8));
    EXPECT_EQ((UdcStatus{19, 0, 0, 0}), next());
    EXPECT_EQ((UdcStatus{0, 0, 0, 0}), status());
    EXPECT_EQ(UDP_EPEDS, udp(UDP_CSR(0)));
    EXPECT_EQ(0u, sim::board().udp.tx_bytes(0));
    EXPECT_EQ(IllegalBlockNumber, read_data(2, b, 8));
    EXPECT_EQ(IllegalBlockNumber, write_data(1, b, 8));
    EXPECT_EQ(Success, read_data(0, b, 8));
    EXPECT_EQ(Success, write(13, 0));
    EXPECT_TRUE(r.guards_intact());
}

TEST_F(Udc, SuspendAndResumeInTheMiddleOfATransfer)
{
    attach();
    ASSERT_EQ(Success, configure(4, kIn, kBulk, 256));
    Guarded w(1000);
    w.fill(pattern(1000, 6));
    ASSERT_EQ(Success, write_data(4, w, 1000));
    auto t = host().submit_in(4, 256, 1000);
    ASSERT_TRUE(platform::run_until([&] { return t->received.size() >= 256; }, sim::ms(5)));
    host().suspend();
    EXPECT_EQ((UdcStatus{19, 0, 0, 1}), next());
    EXPECT_EQ(UDP_RXRSM | UDP_ENDBUSRES, udp(UDP_IMR) & (UDP_RXSUSP | UDP_RXRSM | UDP_ENDBUSRES));
    // The client stops the port's clock while suspended; the resume starts it.
    sim::board().bus.write32(kPmcBase + PMC_SCDR, PMC_UDP);
    run_for(sim::ms(5));
    EXPECT_FALSE(t->done);
    host().resume();
    EXPECT_EQ((UdcStatus{19, 0, 0, 2}), next());
    EXPECT_TRUE(sim::board().pmc.system_clock_enabled(PMC_UDP));
    EXPECT_NE(0u, udp(UDP_IMR) & UDP_RXSUSP);
    EXPECT_TRUE(wait_done(t, sim::ms(30)));
    EXPECT_EQ(pattern(1000, 6), t->received);
    EXPECT_EQ((UdcStatus{2, 0, 1000, 4}), next());
}

} // namespace
