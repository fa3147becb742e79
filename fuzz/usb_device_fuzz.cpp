// The application's calls on the USB device controller "USBDeviceController"
// (the UDP's driver) with a USB host on the device port: endpoint
// configurations of any number, direction, type, maximum packet size and
// record, buffer lists of any length (empty records, no last record, more
// than 16) on endpoints in and out of range, the registers of any number and
// value, status reads of any kind and length, the reset operation; and in
// between, what the host does: bus reset, suspend, resume, VBUS off and on,
// SETUP packets of any length, OUT transfers of any length (longer than a
// bank too), IN transfers, any function address.
//
// An input is a list of operations, each an opcode byte and its arguments:
//   0 configure (form, endpoint, direction, type, size, record, kind, length)
//   1 read buffers, 2 write buffers (form, endpoint argument, records)
//   3 read or write one buffer (form, endpoint argument, length)
//     (form bit 0x20: host transactions timed inside the call follow)
//   4 register write (number, value)     9 host: suspend or resume
//   5 register read (number)            10 host: SETUP (endpoint, length)
//   6 status read (form, kind, length)  11 host: OUT transfer (endpoint, length, packet size, tries)
//   7 the reset operation               12 host: IN transfer (endpoint, length, packet size, tries)
//   8 host: bus reset (wait or not)     13 host: VBUS off or on
//  14 host: function address            15 let the board run
//
// What must hold: every answer as the device's tables give it, from a model
// of the endpoints (configured, type, size, halted, a transfer accepted and
// its completion not read, an unread bus reset); the frame number in range;
// VBUS as the host drives it. Every status names something that happened: a
// bus reset ended, the bus was idle (suspend), the bus woke (resume); a
// completion carries the tag of a transfer in progress on that endpoint, in
// its direction, with a detail that happened (a SETUP, host data, the reset
// operation); a write completes with all its bytes, a read with a full list
// unless a short packet may end it, each after a notification. The bytes
// the client receives are bytes the host sent to that endpoint, whole
// packets in order (the last one cut where the list ends); the bytes the
// host receives are the client's for that endpoint, in order, gaps only
// where something ended the transfer. Client buffers lie between guard
// bytes; nothing outside the records of a read in progress changes, and a
// read leaves its records beyond what it reports as they were. Between calls,
// a write in progress on an IN endpoint has a packet ready, a packet sent
// whose TXCOMP waits, or a notification out: it never stalls unseen (as it
// would with the port's FIFO emptied under it by a clear-halt).
//
// A bus reset that ends while a call runs leaves that call's answer and what
// it did open (either before or after the reset); the model then stops
// checking that endpoint until it knows its state again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

#include "fuzz/support/harness.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "platform/host/objects.h"
#include "platform/host/registry.h"
#include "sim/board.h"
#include "udc_at91xxx.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::UsbHandshake;
using sim::UsbPid;

constexpr unsigned kEndpoints = 8;
constexpr Value kFifo[kEndpoints] = {8, 64, 64, 8, 256, 256, 0, 0};
constexpr bool kDual[kEndpoints] = {false, true, true, false, true, true, false, false};
// EPTYPE codes by direction (IN, OUT) and transfer type.
constexpr Value kTypeCode[2][4] = {{0, 5, 6, 7}, {0, 1, 2, 3}};
constexpr Value kTypeIsoIn = 5;

constexpr size_t kArena = 512 * 1024;
constexpr size_t kGuard = 16;
uint8_t g_arena[kArena]; // the client's buffers
uint8_t g_shadow[kArena];

bool is_in(Value type)
{
    return type >= 5;
}
bool is_out(Value type)
{
    return type >= 1 && type <= 3;
}
bool power_of_two_or_zero(Value v)
{
    return (v & (v - 1)) == 0;
}

Address address_of(size_t offset)
{
    return static_cast<Address>(reinterpret_cast<uintptr_t>(g_arena + offset));
}

struct Record {
    size_t offset; // in the arena
    Value length;
};

// Data of one accepted write, as the host may receive it.
struct Stream {
    Bytes data;
    size_t pos = 0;
    bool cut = false; // something may have ended it early: gaps allowed
};

struct Transfer {
    bool active = false; // accepted, completion not read
    bool read = false;
    Value tag = 0;
    Value flags = 0;
    Value total = 0;
    std::vector<Record> records; // up to the last one the driver takes
    bool reset_op = false;       // the reset operation ran while it was active
};

struct Endpoint {
    bool configured = false;
    Value type = 0;
    Value max = 0;
    bool halted = false;
    bool unsure = false; // a bus reset raced a call: state unknown
    Transfer t;
    std::vector<Stream> streams; // writes, the current one last
    size_t stream = 0;           // the one the host is on
    std::vector<Bytes> packets;  // SETUP and OUT data the host had acknowledged
    std::vector<bool> setup;     // which of them are SETUP packets
    size_t next_packet = 0;      // the first not yet read
    unsigned setups = 0;
    unsigned outs = 0;
    // A packet arrived while a configuration reset the endpoint: the
    // whole-register CSR write may have handed back its bank behind the
    // driver's back, so the banks it reads may be out of turn.
    bool banks_open = false;
    sim::Picoseconds configured_from = 0, configured_to = 0;
};

class UsbDeviceFuzz : public fuzz::Target {
public:
    UsbDeviceFuzz()
    {
        budget = sim::seconds(3);
        interrupt_budget = 200000;
    }

    void after_boot() override
    {
        FUZZ_CHECK(RequestResource(&dev_, "USBDeviceController", KCFG_SYSTEM_PASSWORD) == Success,
                   "no USBDeviceController");
        object_ = platform::find_iodevice("USBDeviceController");
        FUZZ_CHECK(object_ != nullptr, "USBDeviceController is not registered");
        fuzz::add_driver_statics(state, "usb");
        pins.add(0, 1u << 25); // PA25, VBUS sense
        sim::Board& b = sim::board();
        sim::Udp& u = b.udp;
        FUZZ_CHECK(u.suspended(), "the port is not suspended after the boot");
        txvc_ = u.read(at91::UDP_TXVC, 4);
        glb_stat_ = u.read(at91::UDP_GLB_STAT, 4);
        faddr_ = u.read(at91::UDP_FADDR, 4);
        imr_ = u.read(at91::UDP_IMR, 4);
        FUZZ_CHECK((imr_ & at91::UDP_RXSUSP) == 0, "suspend is unmasked after the boot");
        for (unsigned n = 0; n < kEndpoints; ++n) {
            csr_[n] = u.read(at91::UDP_CSR(n), 4);
            FUZZ_CHECK((csr_[n] & at91::UDP_CSR_STATUS) == 0, "endpoint %u has status bits after the boot", n);
        }
        vbus_ = b.usb_host.vbus();
        notified_ = object_->notified;
    }

    void reset() override
    {
        sim::board().events.cancel(host_event_);
        host_event_ = 0;
        // The port as the boot left it: reset, then what the driver set; the
        // host as the power-on left it; the device object's notification.
        sim::Board& b = sim::board();
        sim::Udp& u = b.udp;
        b.usb_host.reset();
        u.reset();
        u.write(at91::UDP_TXVC, txvc_, 4);
        u.write(at91::UDP_GLB_STAT, glb_stat_, 4);
        u.write(at91::UDP_FADDR, faddr_, 4);
        u.write(at91::UDP_IER, imr_, 4);
        for (unsigned n = 0; n < kEndpoints; ++n) {
            u.write(at91::UDP_CSR(n), csr_[n], 4);
        }
        b.usb_host.set_vbus(vbus_);
        object_->notified = notified_;
        log_index_ = 0;
        used_ = 0;
        for (unsigned n = 0; n < kEndpoints; ++n) {
            ep_[n] = Endpoint();
        }
        // Endpoint 0 as the start leaves it.
        ep_[0].configured = true;
        ep_[0].max = 8;
        bus_reset_unread_ = false;
        idle_seen_ = true; // the boot's suspend is unread
        woke_ = false;
        notified_since_empty_ = notified_;
        reset_end_ = 0;
        address_ = 0;
        address_known_ = true;
        last_configured_ = 0;
        last_known_ = true;
        host_byte_ = 0;
        client_byte_ = 0x80;
        step_ = 255;
    }

    void run(fuzz::Reader& in) override
    {
        // The suspend of the boot: the idle bus suspends the port again,
        // its interrupt is masked; cleared, as the boot's was.
        fuzz::run_for(sim::Udp::kSuspendDelay + sim::us(10));
        FUZZ_CHECK(sim::board().udp.suspended(), "the port did not suspend");
        sim::board().udp.write(at91::UDP_ICR, at91::UDP_RXSUSP, 4);

        for (unsigned op = 0; op < 64 && !in.empty(); ++op) {
            observe();
            const uint8_t code = in.u8();
            switch (code % 16) {
            case 0:
                configure(in);
                break;
            case 1:
            case 2:
                buffers(in, code % 16 == 1);
                break;
            case 3:
                one_buffer(in);
                break;
            case 4:
                write_register(in);
                break;
            case 5:
                read_register(in);
                break;
            case 6:
                status(in);
                break;
            case 7:
                reset_operation();
                break;
            case 8:
                bus_reset((in.u8() & 1) != 0);
                break;
            case 9:
                suspend_or_resume((in.u8() & 1) != 0);
                break;
            case 10:
                host_setup(in);
                break;
            case 11:
                host_out(in);
                break;
            case 12:
                host_in(in);
                break;
            case 13:
                vbus((in.u8() & 1) != 0);
                break;
            case 14: {
                const uint8_t a = in.u8();
                sim::board().usb_host.address = (a & 0x80) != 0 ? address_ : a & 0x7Fu;
                break;
            }
            default: {
                const uint8_t t = in.u8();
                fuzz::run_for((t & 0x80) != 0 ? sim::ms(t & 0x1F) : sim::us(20) * t);
                break;
            }
            }
        }
        // What is left: completions collected, then the client's memory.
        fuzz::run_for(sim::ms(1));
        observe();
        for (unsigned i = 0; i < 20; ++i) {
            if (read_status(2, sizeof(UdcStatus)).kind == kUdcStatusNone) {
                break;
            }
        }
        check_arena();
    }

private:
    // -----------------------------------------------------------------------
    // Observations between calls.

    static sim::Picoseconds now() { return sim::board().events.now(); }

    // A bus reset that ended since the last look (not during a call).
    void observe()
    {
        if (reset_end_ != 0 && now() >= reset_end_) {
            reset_end_ = 0;
            apply_bus_reset();
        }
        drain_log();
        check_writes_go_on();
    }

    // Every write in progress on an IN endpoint can go on or has ended.
    void check_writes_go_on()
    {
        if (object_->notified || notified_since_empty_) {
            return; // a completion may be pending
        }
        for (unsigned n = 0; n < kEndpoints; ++n) {
            const Endpoint& e = ep_[n];
            if (!e.t.active || e.t.read || e.unsure || e.t.reset_op || !is_in(e.type)) {
                continue;
            }
            const uint32_t csr = sim::board().udp.read(at91::UDP_CSR(n), 4);
            FUZZ_CHECK((csr & (at91::UDP_TXPKTRDY | at91::UDP_TXCOMP)) != 0,
                       "a write on endpoint %u is in progress with no packet ready, none sent and no completion (CSR "
                       "0x%X)",
                       n, csr);
        }
    }

    // Whether a bus reset ends during a call from start to now.
    bool raced(sim::Picoseconds start) const { return reset_end_ != 0 && start < reset_end_ && now() >= reset_end_; }

    // A call raced a bus reset: the reset is done now; the state of the
    // endpoint (if any) is open.
    void after_race(int endpoint)
    {
        reset_end_ = 0;
        apply_bus_reset();
        if (endpoint >= 0 && endpoint < static_cast<int>(kEndpoints)) {
            ep_[endpoint].unsure = true;
        }
    }

    void apply_bus_reset()
    {
        if (fuzz::verbose()) {
            std::fprintf(stderr, "usb: bus reset handled\n");
        }
        for (unsigned n = 0; n < kEndpoints; ++n) {
            Endpoint& e = ep_[n];
            end_transfer(e);
            e.configured = n == 0;
            e.unsure = false;
            if (n == 0) {
                e.type = 0;
                e.max = 8;
            }
        }
        bus_reset_unread_ = true;
        address_ = 0;
        address_known_ = true;
    }

    // A transfer ends without a completion: a read's records keep what the
    // driver wrote, a write may have gaps.
    void end_transfer(Endpoint& e)
    {
        if (e.t.active && e.t.read) {
            for (const Record& r : e.t.records) {
                std::memcpy(g_shadow + r.offset, g_arena + r.offset, r.length);
            }
        }
        e.t.active = false;
        cut(e);
    }

    static void cut(Endpoint& e)
    {
        if (!e.streams.empty()) {
            e.streams.back().cut = true;
        }
    }

    void drain_log()
    {
        const std::vector<sim::UsbTransaction>& log = sim::board().usb_host.log();
        for (; log_index_ < log.size(); ++log_index_) {
            const sim::UsbTransaction& t = log[log_index_];
            if (fuzz::verbose()) {
                std::fprintf(stderr, "usb: host %s to %u/%u: %zu bytes (first 0x%02X), handshake %d\n",
                             t.pid == UsbPid::Setup ? "SETUP"
                             : t.pid == UsbPid::Out ? "OUT"
                                                    : "IN",
                             t.address, t.endpoint, t.data.size(), t.data.empty() ? 0 : t.data[0],
                             static_cast<int>(t.handshake));
            }
            if (t.handshake != UsbHandshake::Ack || t.endpoint >= kEndpoints) {
                continue;
            }
            Endpoint& e = ep_[t.endpoint];
            switch (t.pid) {
            case UsbPid::Setup:
                e.packets.push_back(t.data);
                e.setup.push_back(true);
                ++e.setups;
                cut(e); // a SETUP ends a write and empties the FIFO
                break;
            case UsbPid::Out:
                e.packets.push_back(t.data);
                e.setup.push_back(false);
                if (t.time >= e.configured_from && t.time <= e.configured_to) {
                    e.banks_open = true;
                }
                ++e.outs;
                if (e.type == 0) {
                    cut(e); // on a control endpoint it replaces an IN packet
                }
                break;
            case UsbPid::In:
                if (!t.data.empty()) {
                    match_in(t.endpoint, t.data);
                }
                break;
            }
        }
    }

    // An IN packet the host received: the next bytes of the endpoint's
    // current write, or (where the write was ended early) later ones.
    void match_in(unsigned n, const Bytes& packet)
    {
        Endpoint& e = ep_[n];
        // Where the packet may come from, most likely first: the current
        // write where the host is, a later write's start (once the current
        // one is done or ended early), then gaps in writes ended early.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = e.stream; i < e.streams.size(); ++i) {
                Stream& s = e.streams[i];
                const size_t at = i == e.stream ? s.pos : 0;
                const size_t first = pass == 0 ? at : at + 1;
                const size_t last = pass == 0 ? at : (s.cut ? s.data.size() : 0);
                for (size_t p = first; p <= last && p + packet.size() <= s.data.size(); ++p) {
                    if (std::equal(packet.begin(), packet.end(), s.data.begin() + static_cast<long>(p))) {
                        s.pos = p + packet.size();
                        e.stream = i;
                        return;
                    }
                }
                if (!s.cut && s.pos < s.data.size()) {
                    break; // a write not ended early goes out whole before the next
                }
            }
        }
        FUZZ_CHECK(false, "the host received %zu bytes on endpoint %u (first 0x%02X) that are not the next of a write",
                   packet.size(), n, packet[0]);
    }

    // The bytes a read reports: whole packets the host sent, in order, the
    // last one possibly cut; some may be missing (dropped by the port). On a
    // control endpoint a SETUP may arrive while the handler reads a packet
    // (it takes the FIFO): the bytes after it are the SETUP's, and past the
    // SETUP's own bytes anything. A search over the ways to cut them into
    // packets.
    void match_read(unsigned n, const Bytes& got)
    {
        Endpoint& e = ep_[n];
        failed_.clear();
        size_t end = e.next_packet;
        if (fuzz::verbose()) {
            std::fprintf(stderr, "usb: read data on endpoint %u:", n);
            for (size_t i = 0; i < got.size(); ++i) {
                std::fprintf(stderr, "%s%02X", i % 32 == 0 ? "\n    " : " ", got[i]);
            }
            std::fprintf(stderr, "\n");
        }
        FUZZ_CHECK(segments(e, got, 0, e.next_packet, &end),
                   "a read of %zu bytes on endpoint %u (first 0x%02X) is not made of packets the host sent there",
                   got.size(), n, got.empty() ? 0 : got[0]);
        e.next_packet = end;
    }

    bool segments(const Endpoint& e, const Bytes& got, size_t pos, size_t from, size_t* end, bool setup_only = false)
    {
        if (pos == got.size()) {
            *end = from;
            return true;
        }
        const uint64_t key = static_cast<uint64_t>(pos) << 33 | static_cast<uint64_t>(from) << 1 | (setup_only ? 1 : 0);
        if (failed_.count(key) != 0) {
            return false;
        }
        for (size_t j = from; j < e.packets.size(); ++j) {
            if (setup_only && !e.setup[j]) {
                continue;
            }
            const Bytes& p = e.packets[j];
            const size_t whole = std::min(p.size(), got.size() - pos);
            size_t m = 0; // bytes that match from the packet's start
            while (m < whole && p[m] == got[pos + m]) {
                ++m;
            }
            if (setup_only && m == p.size()) {
                *end = j + 1; // past the SETUP, the FIFO gives nothing useful
                return true;
            }
            if (m != 0 && m == whole && segments(e, got, pos + m, j + 1, end)) {
                return true;
            }
            for (size_t k = m + 1; e.type == 0 && k-- > 0;) {
                // Cut by a SETUP that took the FIFO, after k bytes (none
                // when it came between the byte count and the first read).
                if (k < p.size() && segments(e, got, pos + k, j + 1, end, true)) {
                    return true;
                }
            }
        }
        failed_.insert(key);
        return false;
    }

    // -----------------------------------------------------------------------
    // Client memory.

    // Room for records of these lengths with guards around each, or false.
    bool allocate(const std::vector<Value>& lengths, std::vector<size_t>* offsets)
    {
        size_t need = 0;
        for (Value l : lengths) {
            need += l + kGuard;
        }
        if (used_ + kGuard + need > kArena) {
            return false;
        }
        for (size_t i = used_; i < used_ + kGuard + need; ++i) {
            g_arena[i] = static_cast<uint8_t>(0x5A ^ (i * 13));
        }
        size_t at = used_ + kGuard;
        for (Value l : lengths) {
            offsets->push_back(at);
            at += l + kGuard;
        }
        std::memcpy(g_shadow + used_, g_arena + used_, kGuard + need);
        used_ = at;
        return true;
    }

    // Client data: a run with a step of its own per write, so that pieces of
    // two writes hardly ever look alike.
    void fill(size_t offset, Value length, uint8_t step)
    {
        for (Value i = 0; i < length; ++i) {
            g_arena[offset + i] = client_byte_;
            client_byte_ = static_cast<uint8_t>(client_byte_ + step);
        }
        std::memcpy(g_shadow + offset, g_arena + offset, length);
    }

    // Nothing outside the records of reads in progress changed.
    void check_arena()
    {
        std::vector<uint8_t> open(used_, 0);
        for (const Endpoint& e : ep_) {
            if (e.t.active && e.t.read) {
                for (const Record& r : e.t.records) {
                    std::fill(open.begin() + static_cast<long>(r.offset),
                              open.begin() + static_cast<long>(r.offset + r.length), 1);
                }
            }
        }
        for (size_t i = 0; i < used_; ++i) {
            FUZZ_CHECK(open[i] != 0 || g_arena[i] == g_shadow[i],
                       "client memory changed at offset %zu (0x%02X, was 0x%02X), outside every read in progress", i,
                       g_arena[i], g_shadow[i]);
        }
    }

    // -----------------------------------------------------------------------
    // The application's calls.

    void configure(fuzz::Reader& in)
    {
        const uint8_t f = in.u8();
        UdcEndpointConfig c = {};
        c.endpoint = (f & 0x80) != 0 ? static_cast<int16_t>(in.u16()) : static_cast<int16_t>(in.u8() % 10 - 1);
        const uint8_t d = in.u8();
        c.direction = d < 0xF0 ? d % 2 : in.u32();
        const uint8_t t = in.u8();
        c.type = t < 0xF0 ? t % 5 : in.u32();
        c.maxPacket = static_cast<uint16_t>(packet_size(in));
        c.reserved = (f & 0x40) != 0 ? in.u32() : 0;
        const Value kind = (f & 0x20) != 0 ? in.u32() : 1;
        const Value length = (f & 0x10) != 0 ? in.u8() % 40 : sizeof c;
        uint8_t record[40] = {};
        std::memcpy(record, &c, sizeof c);

        const sim::Picoseconds start = now();
        configure_start_ = start;
        const Error e = WriteIODeviceStatus(dev_, kind, record, length);
        if (fuzz::verbose()) {
            std::fprintf(stderr, "usb: configure %d dir %u type %u size %u reserved %u kind 0x%X length %u: %u\n",
                         c.endpoint, c.direction, c.type, c.maxPacket, c.reserved, kind, length, e);
        }
        if (length == 0 || length > kIODeviceStatusMax) {
            FUZZ_CHECK(e != Success, "a status write of %u bytes was accepted", length);
            return;
        }
        if ((kind & 0xFFFF) != 1) {
            FUZZ_CHECK(e == IllegalStatusNumber, "status write kind 0x%X answered %u", kind, e);
            return;
        }
        if (length != sizeof c) {
            FUZZ_CHECK(e == IllegalLength, "a configuration of %u bytes answered %u", length, e);
            return;
        }
        const bool race = raced(start);
        int chosen = c.endpoint;
        if (c.endpoint == -1 && e == Success) {
            Value v = 0;
            FUZZ_CHECK(ReadIODeviceRegister(dev_, 21, &v) == Success && v < kEndpoints, "register 21");
            chosen = static_cast<int>(v);
        }
        if (race) {
            // Configured before or after the reset: the size and type stay either way.
            if (e == Success && c.type != 4) {
                set_configured(static_cast<unsigned>(chosen), c);
            }
            after_race(e == Success ? chosen : -1);
            return;
        }
        bool any_unsure = false;
        for (const Endpoint& x : ep_) {
            any_unsure = any_unsure || x.unsure;
        }
        // The answer of the table.
        Error expected = Success;
        int pick = c.endpoint;
        if (c.endpoint < -1 || c.endpoint >= 8) {
            expected = IllegalBlockNumber;
        } else if (c.type > 4) {
            expected = IllegalBlockType;
        } else if (c.direction > 1) {
            expected = 1;
        } else if (c.type == 4) {
            expected = c.endpoint == -1 ? 1 : Success;
        } else if (c.type != 1 && !power_of_two_or_zero(c.maxPacket)) {
            expected = IllegalLength;
        } else if (c.reserved != 0) {
            expected = 1;
        } else if (c.endpoint == -1) {
            pick = -1;
            for (unsigned n = 0; n < kEndpoints; ++n) {
                if (!ep_[n].configured && fits(n, c.type, c.maxPacket) &&
                    (pick < 0 || kFifo[n] < kFifo[static_cast<unsigned>(pick)])) {
                    pick = static_cast<int>(n);
                }
            }
            expected = pick < 0 ? 1 : Success;
        } else if (!fits(static_cast<unsigned>(c.endpoint), c.type, c.maxPacket)) {
            expected = 1;
        }
        const bool open =
            c.endpoint == -1 ? any_unsure : ep_[c.endpoint < 0 || c.endpoint >= 8 ? 0 : c.endpoint].unsure;
        if (!(open && c.endpoint == -1 && (expected == Success || expected == 1) && c.type != 4)) {
            FUZZ_CHECK(e == expected, "configuration of %d (dir %u type %u size %u) answered %u, the table says %u",
                       c.endpoint, c.direction, c.type, c.maxPacket, e, expected);
        }
        if (e != Success) {
            return;
        }
        if (c.endpoint == -1) {
            FUZZ_CHECK(open || chosen == pick, "configuration of any endpoint chose %d, the table says %d", chosen,
                       pick);
            const Endpoint& x = ep_[chosen];
            FUZZ_CHECK(fits(static_cast<unsigned>(chosen), c.type, c.maxPacket) && (!x.configured || x.unsure),
                       "configuration of any endpoint chose %d, which does not fit or is configured", chosen);
        }
        if (c.type == 4) {
            Endpoint& x = ep_[c.endpoint];
            end_transfer(x);
            x.configured = false;
            x.unsure = false;
            return;
        }
        set_configured(static_cast<unsigned>(chosen), c);
    }

    void set_configured(unsigned n, const UdcEndpointConfig& c)
    {
        Endpoint& x = ep_[n];
        end_transfer(x);
        x.banks_open = false;
        x.configured_from = configure_start_;
        x.configured_to = now();
        x.configured = true;
        x.type = kTypeCode[c.direction][c.type];
        x.max = c.maxPacket;
        x.unsure = false;
        last_configured_ = n;
        last_known_ = true;
    }

    static bool fits(unsigned n, Value type, Value max)
    {
        return kFifo[n] != 0 && !(type == 0 && kDual[n]) && max <= kFifo[n];
    }

    static Value packet_size(fuzz::Reader& in)
    {
        const uint8_t m = in.u8();
        switch (m % 4) {
        case 0: {
            const Value sizes[] = {0, 8, 16, 32, 64, 128, 256, 512};
            return sizes[(m >> 2) % 8];
        }
        case 1:
            return in.u16();
        case 2:
            return m >> 2;
        default:
            return 1u << ((m >> 2) % 10);
        }
    }

    static Value length_of(fuzz::Reader& in)
    {
        const uint8_t l = in.u8();
        switch (l % 4) {
        case 0:
            return 0;
        case 1:
            return l >> 2;
        case 2: {
            const Value lengths[] = {1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513};
            return lengths[(l >> 2) % 16];
        }
        default:
            return in.u16() % 1025;
        }
    }

    static Value endpoint_argument(fuzz::Reader& in, bool tag)
    {
        const uint8_t a = in.u8();
        if (a >= 0xF0) {
            return a == 0xFF ? 0xFFFFFFFFu : in.u32();
        }
        const Value n = a % 9;
        return tag ? n | (static_cast<Value>(in.u16()) << 8) : n;
    }

    void buffers(fuzz::Reader& in, bool read)
    {
        const uint8_t f = in.u8();
        const Value flags = (f & 0x80) != 0 ? in.u32() : f & 3u;
        const Value arg = endpoint_argument(in, (f & 0x40) != 0);
        const uint8_t c = in.u8();
        const size_t count = c % 17 + 1;
        std::vector<Value> lengths;
        for (size_t i = 0; i < count; ++i) {
            lengths.push_back(length_of(in));
        }
        size_t last = count - 1;
        if ((c & 0x80) != 0) {
            last = count; // none marked last
        } else if ((c & 0x40) != 0) {
            last = in.u8() % count;
        }
        std::vector<Buffer> list(std::max<size_t>(count, kUdcBufferRecords) + 1, Buffer{0, 0, 0, 0});
        std::vector<size_t> offsets;
        if ((f & 0x20) != 0) {
            host_event_during_call(in, arg & 0xFF);
        }
        if (!allocate(lengths, &offsets)) {
            return;
        }
        const uint8_t step = next_step();
        for (size_t i = 0; i < count; ++i) {
            if (!read) {
                fill(offsets[i], lengths[i], step);
            }
            list[i] =
                Buffer{DataBuffer | (i == last ? LastBuffer : 0u), address_of(offsets[i]), lengths[i], 0xEEEEEEEE};
        }
        transfer(read, flags, arg, list, offsets);
    }

    void one_buffer(fuzz::Reader& in)
    {
        const uint8_t f = in.u8();
        const bool read = (f & 1) != 0;
        const Value flags = (f & 0x80) != 0 ? in.u32() : (f >> 1) & 3u;
        const Value arg = endpoint_argument(in, (f & 0x40) != 0);
        const Value length = length_of(in);
        std::vector<size_t> offsets;
        if ((f & 0x20) != 0) {
            host_event_during_call(in, arg & 0xFF);
        }
        if (!allocate({length}, &offsets)) {
            return;
        }
        if (!read) {
            fill(offsets[0], length, next_step());
        }
        std::vector<Buffer> list(kUdcBufferRecords + 1, Buffer{0, 0, 0, 0});
        list[0] = Buffer{DataBuffer | LastBuffer, address_of(offsets[0]), length, 0};
        transfer(read, flags, arg, list, offsets, true);
    }

    // A buffer operation against the answers of the table.
    void transfer(bool read, Value flags, Value arg, std::vector<Buffer>& list, const std::vector<size_t>& offsets,
                  bool one = false)
    {
        const Value n = arg & 0xFF;
        // What the driver takes: records up to the first last one among 16.
        size_t taken = 0;
        Value total = 0;
        for (size_t i = 0; i < kUdcBufferRecords; ++i) {
            total += list[i].Length;
            if ((list[i].BufferType & LastBuffer) != 0) {
                taken = i + 1;
                break;
            }
        }
        Error expected = Success;
        bool starts = false;
        Endpoint* e = n < kEndpoints ? &ep_[n] : nullptr;
        if (bus_reset_unread_) {
            expected = Success;
        } else if (e == nullptr || !e->configured || (read ? is_in(e->type) : is_out(e->type))) {
            expected = IllegalBlockNumber;
        } else if (e->t.active) {
            expected = TooManyOutstandingRequests;
        } else if (e->halted) {
            expected = UserSuspended;
        } else if ((flags & ~(read ? 1u : 3u)) != 0) {
            expected = IllegalBlockType;
        } else if (taken == 0) {
            expected = TooManyBuffers;
        } else if (read) {
            starts = true;
        } else {
            if ((flags & 2) != 0) {
                total = 0;
            }
            bool end = false;
            if ((flags & 1) != 0) {
                if (e->type == kTypeIsoIn) {
                    expected = 1;
                }
                end = ((e->max - 1) & total) == 0;
            }
            if (expected == Success && total == 0 && !end) {
                expected = IllegalLength;
            }
            starts = expected == Success;
        }

        const sim::Picoseconds start = now();
        Error got = 0;
        if (one) {
            got = read ? ReadIODeviceBuffer(dev_, flags, arg, list[0].TheAddress, list[0].Length)
                       : WriteIODeviceBuffer(dev_, flags, arg, list[0].TheAddress, list[0].Length);
        } else {
            got = read ? ReadIODeviceBuffers(dev_, flags, arg, list.data())
                       : WriteIODeviceBuffers(dev_, flags, arg, list.data());
        }
        if (fuzz::verbose()) {
            std::fprintf(stderr, "usb: %s flags 0x%X endpoint 0x%X, %zu records (%zu taken, %u bytes): %u\n",
                         read ? "read" : "write", flags, arg, offsets.size(), taken, total, got);
        }
        const bool race = raced(start);
        const bool open = race || (e != nullptr && e->unsure);
        if (!open) {
            FUZZ_CHECK(got == expected, "%s on endpoint 0x%X with flags 0x%X answered %u, the table says %u",
                       read ? "read" : "write", arg, flags, got, expected);
        }
        if (race) {
            // Refused, dropped, started and ended by the reset, or started
            // on the reset endpoint: open.
            after_race(static_cast<int>(n < kEndpoints ? n : kEndpoints));
        }
        if (e == nullptr || got != Success || (!race && (bus_reset_unread_ || (!open && !starts)))) {
            return;
        }
        // Accepted (or, after a race, perhaps): with the reset read, an
        // accepted transfer tells that the endpoint is configured and free.
        end_transfer(*e);
        if (!race) {
            e->configured = true;
            e->unsure = false;
        }
        Transfer& t = e->t;
        t = Transfer();
        t.active = true;
        t.read = read;
        t.tag = arg;
        t.flags = flags;
        t.total = total;
        for (size_t i = 0; i < taken && i < offsets.size(); ++i) {
            t.records.push_back(Record{offsets[i], list[i].Length});
        }
        if (!read) {
            Stream s;
            if ((flags & 2) == 0) {
                for (const Record& r : t.records) {
                    s.data.insert(s.data.end(), g_arena + r.offset, g_arena + r.offset + r.length);
                }
            }
            s.cut = race;
            e->streams.push_back(s);
        }
    }

    void write_register(fuzz::Reader& in)
    {
        const uint8_t r = in.u8();
        const Value reg = r < 0xF0 ? r % 23 : in.u32();
        const uint8_t f = in.u8();
        Value v = 0;
        switch (f % 4) {
        case 0:
            v = f >> 2;
            break;
        case 1: {
            const Value values[] = {0, 1, 7, 8, 9, 127, 128, 0xFF, 0xFFFFFFFF, 0x80, 6, 0x100, 0x108, 5, 3, 2};
            v = values[(f >> 2) % 16];
            break;
        }
        case 2:
            v = in.u32();
            break;
        default:
            v = (f >> 2) % 8;
            break;
        }
        const sim::Picoseconds start = now();
        const Error e = WriteIODeviceRegister(dev_, reg, v);
        if (fuzz::verbose()) {
            std::fprintf(stderr, "usb: write register %u = 0x%X: %u\n", reg, v, e);
        }
        const bool race = raced(start);
        Endpoint* x = reg >= 8 && reg <= 14 && v < kEndpoints ? &ep_[v] : nullptr;
        Error expected = IllegalRegisterNumber;
        if (reg == 1) {
            expected = (v & 0x7F) == 0 ? IllegalAddress : Success;
        } else if (reg == 19) {
            expected = v == 8 ? Success : 1;
        } else if (reg >= 8 && reg <= 14) {
            if (x == nullptr) {
                expected = IllegalAddress;
            } else if (reg == 8) {
                expected = x->type != 0 || x->t.active ? 1 : Success;
            } else if (reg <= 10) {
                expected = x->t.active ? 1 : Success;
            } else if (reg <= 12) {
                expected = Success;
            } else {
                expected = x->configured ? Success : IllegalAddress;
            }
        }
        if (!race && !(x != nullptr && x->unsure)) {
            FUZZ_CHECK(e == expected, "write register %u = 0x%X answered %u, the table says %u", reg, v, e, expected);
        }
        if (race) {
            after_race(-1); // the endpoint registers' effects outlast a reset
            address_known_ = reg != 1;
        }
        if (e != Success) {
            return;
        }
        if (reg == 1 && !race) {
            address_ = v & 0x7F;
            address_known_ = true;
        } else if (x != nullptr) {
            if (reg == 9 || reg == 10) {
                x->halted = true;
            } else if (reg == 11 || reg == 12) {
                x->halted = false; // a write in progress goes on where it was
            } else if (reg == 13 || reg == 14) {
                end_transfer(*x);
            }
        }
    }

    void read_register(fuzz::Reader& in)
    {
        const uint8_t r = in.u8();
        const Value reg = r < 0xF0 ? r % 23 : in.u32();
        Value v = 0xA5A5A5A5;
        const sim::Picoseconds start = now();
        const Error e = ReadIODeviceRegister(dev_, reg, &v);
        if (fuzz::verbose()) {
            std::fprintf(stderr, "usb: read register %u: %u, 0x%X\n", reg, e, v);
        }
        const bool race = raced(start);
        if (race) {
            after_race(-1);
        }
        const Value fixed[] = {0, 0, 0, 1, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 16};
        switch (reg) {
        case 1:
            FUZZ_CHECK(e == Success && (race || !address_known_ || v == address_),
                       "register 1 read %u, 0x%X; the address is %u", e, v, address_);
            break;
        case 2:
            FUZZ_CHECK(e == Success && v == (sim::board().usb_host.vbus() ? 1u : 0u), "register 2 (VBUS) read %u, %u",
                       e, v);
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 18:
        case 19:
        case 20:
            FUZZ_CHECK(e == Success && v == fixed[reg], "register %u read %u, %u; the table says %u", reg, e, v,
                       fixed[reg]);
            break;
        case 17:
            FUZZ_CHECK(e == Success && v <= 0x7FF, "register 17 (frame number) read %u, 0x%X", e, v);
            break;
        case 21:
            FUZZ_CHECK(e == Success && (!last_known_ || v == last_configured_),
                       "register 21 read %u, %u; the last endpoint configured is %u", e, v, last_configured_);
            break;
        default:
            FUZZ_CHECK(e == IllegalRegisterNumber && v == 0xA5A5A5A5, "register %u read %u, 0x%X", reg, e, v);
            break;
        }
    }

    void status(fuzz::Reader& in)
    {
        const uint8_t f = in.u8();
        const Value kind = (f & 0x80) != 0 ? in.u32() : 2;
        const Value length = (f & 0x40) != 0 ? in.u8() % 40 : sizeof(UdcStatus);
        (void)read_status(kind, length);
    }

    // A status read, against what happened.
    UdcStatus read_status(Value kind, Value length)
    {
        drain_log();
        // Takes a notification as the client's synchronous receive would.
        notified_since_empty_ = notified_since_empty_ || object_->notified;
        object_->notified = false;
        uint8_t record[40];
        std::memset(record, 0xEE, sizeof record);
        const Error e = ReadIODeviceStatus(dev_, kind, record, length);
        UdcStatus s = {};
        std::memcpy(&s, record, sizeof s);
        if (fuzz::verbose()) {
            std::fprintf(stderr, "usb: status kind 0x%X length %u: %u (%u, %u, %u, 0x%X)\n", kind, length, e, s.kind,
                         s.detail, s.transferred, s.tag);
        }
        if (length == 0 || length > kIODeviceStatusMax) {
            FUZZ_CHECK(e != Success, "a status read of %u bytes was accepted", length);
            return UdcStatus{};
        }
        if ((kind & 0xFFFF) != 2) {
            FUZZ_CHECK(e == IllegalStatusNumber, "status read kind 0x%X answered %u", kind, e);
            return UdcStatus{};
        }
        if (length != sizeof s) {
            FUZZ_CHECK(e == IllegalLength, "a status read of %u bytes answered %u", length, e);
            return UdcStatus{};
        }
        FUZZ_CHECK(e == Success, "the status read answered %u", e);
        if (bus_reset_unread_) {
            FUZZ_CHECK(s.kind == kUdcStatusBusEvent && s.detail == 0 && s.transferred == 0 && s.tag == 0,
                       "a bus reset is unread, the status read gave (%u, %u, %u, %u)", s.kind, s.detail, s.transferred,
                       s.tag);
            bus_reset_unread_ = false;
        } else if (s.kind == kUdcStatusNone) {
            FUZZ_CHECK(s.detail == 0 && s.transferred == 0 && s.tag == 0, "an empty status with (%u, %u, 0x%X)",
                       s.detail, s.transferred, s.tag);
            notified_since_empty_ = false;
            return s;
        } else if (s.kind == kUdcStatusBusEvent) {
            FUZZ_CHECK(s.detail == 0 && s.transferred == 0 && (s.tag == 1 || s.tag == 2),
                       "bus event (%u, %u, %u) with no bus reset unread", s.detail, s.transferred, s.tag);
            FUZZ_CHECK(s.tag != 1 || idle_seen_, "a suspend, but the bus was never idle");
            FUZZ_CHECK(s.tag != 2 || woke_, "a resume, but the bus never woke");
        } else {
            completion(s);
        }
        FUZZ_CHECK(notified_since_empty_, "status (%u, %u, %u, 0x%X) without a notification", s.kind, s.detail,
                   s.transferred, s.tag);
        return s;
    }

    void completion(const UdcStatus& s)
    {
        const Value n = s.tag & 0xFF;
        FUZZ_CHECK(n < kEndpoints, "a completion with tag 0x%X", s.tag);
        Endpoint& e = ep_[n];
        Transfer& t = e.t;
        const bool read_kind = s.kind == kUdcStatusRead || s.kind == kUdcStatusReadEnded;
        const bool write_kind = s.kind == kUdcStatusWrite || s.kind == kUdcStatusWriteEnded;
        FUZZ_CHECK(read_kind || write_kind, "status kind %u", s.kind);
        if (!e.unsure) {
            FUZZ_CHECK(t.active && t.tag == s.tag, "completion (%u, %u, %u, 0x%X) with no such transfer in progress",
                       s.kind, s.detail, s.transferred, s.tag);
            FUZZ_CHECK(t.read == read_kind, "completion (%u, %u) of a %s", s.kind, s.detail, t.read ? "read" : "write");
            FUZZ_CHECK(s.transferred <= t.total, "completion of %u bytes of a %u-byte transfer", s.transferred,
                       t.total);
        }
        switch (s.kind) {
        case kUdcStatusRead:
            FUZZ_CHECK(s.detail == 0 || (s.detail == 2 && e.type == 0 && e.setups != 0), "read completion detail %u",
                       s.detail);
            FUZZ_CHECK(e.unsure || s.detail == 2 || s.transferred == t.total || (t.flags & 1) != 0,
                       "a read without the short-packet flag completed with %u of %u bytes", s.transferred, t.total);
            break;
        case kUdcStatusReadEnded:
            FUZZ_CHECK((s.detail == 1 && e.setups != 0) || (s.detail == 2 && (e.unsure || t.reset_op)),
                       "read ended with detail %u", s.detail);
            break;
        case kUdcStatusWrite:
            FUZZ_CHECK(s.detail == 0, "write completion detail %u", s.detail);
            FUZZ_CHECK(e.unsure || s.transferred == t.total, "a write of %u bytes completed with %u", t.total,
                       s.transferred);
            if (!e.unsure && !e.streams.empty() && !e.streams.back().cut && !e.streams.back().data.empty()) {
                const Stream& st = e.streams.back();
                FUZZ_CHECK(e.stream == e.streams.size() - 1 && st.pos == st.data.size(),
                           "a write of %zu bytes on endpoint %u completed, the host received %zu", st.data.size(), n,
                           e.stream == e.streams.size() - 1 ? st.pos : 0);
            }
            break;
        default:
            FUZZ_CHECK((s.detail == 1 && (e.setups != 0 || e.outs != 0)) || (s.detail == 2 && (e.unsure || t.reset_op)),
                       "write ended with detail %u", s.detail);
            break;
        }
        if (t.active && t.read) {
            // The bytes reported are in the records in order; the rest of the
            // records as they were.
            Bytes got;
            Value left = s.transferred;
            for (const Record& r : t.records) {
                const Value k = std::min(left, r.length);
                got.insert(got.end(), g_arena + r.offset, g_arena + r.offset + k);
                for (Value i = k; i < r.length; ++i) {
                    FUZZ_CHECK(g_arena[r.offset + i] == g_shadow[r.offset + i],
                               "a read of %u bytes on endpoint %u wrote byte %u of a %u-byte record", s.transferred, n,
                               i, r.length);
                }
                left -= k;
                std::memcpy(g_shadow + r.offset, g_arena + r.offset, r.length);
            }
            if (!e.unsure) {
                FUZZ_CHECK(left == 0, "a read reported %u bytes, more than its records hold", s.transferred);
            }
            if (!e.banks_open) {
                match_read(n, got);
            }
        }
        t.active = false;
        if (write_kind) {
            cut(e);
        }
        e.unsure = false;
    }

    void reset_operation()
    {
        const sim::Picoseconds start = now();
        const Error e = ResetIODevice(dev_);
        if (fuzz::verbose()) {
            std::fprintf(stderr, "usb: reset: %u\n", e);
        }
        FUZZ_CHECK(e == Success, "the reset operation answered %u", e);
        for (Endpoint& x : ep_) {
            if (x.t.active) {
                x.t.reset_op = true;
                cut(x);
            }
        }
        if (raced(start)) {
            after_race(-1); // the reset ends every transfer either way
        }
    }

    // -----------------------------------------------------------------------
    // The host.

    static sim::UsbHost& host() { return sim::board().usb_host; }

    void settle()
    {
        fuzz::run_for(sim::us(2));
        observe();
    }

    void bus_reset(bool wait)
    {
        if (host().vbus()) {
            host().bus_reset();
            reset_end_ = now() + sim::UsbHost::kResetTime;
            woke_ = woke_ || idle_seen_;
            for (Endpoint& x : ep_) {
                cut(x);
            }
        }
        settle();
        if (wait) {
            fuzz::run_for(sim::UsbHost::kResetTime + sim::us(10));
            observe();
        }
    }

    void suspend_or_resume(bool resume)
    {
        if (resume) {
            host().resume();
            woke_ = woke_ || idle_seen_;
        } else if (host().running()) {
            host().suspend();
            idle_seen_ = true;
        }
        settle();
    }

    void vbus(bool on)
    {
        if (!on && host().vbus()) {
            idle_seen_ = true;
            if (reset_end_ != 0) {
                reset_end_ = now(); // the bus reset ends with VBUS
            }
        }
        host().set_vbus(on);
        settle();
    }

    uint8_t next_step()
    {
        step_ = static_cast<uint8_t>(step_ + 2);
        return step_;
    }

    Bytes host_data(size_t n)
    {
        const uint8_t step = next_step();
        Bytes b(n);
        for (uint8_t& x : b) {
            x = host_byte_;
            host_byte_ = static_cast<uint8_t>(host_byte_ + step);
        }
        return b;
    }

    // Host transactions at a time inside the next call (up to 12.75 us
    // after its start): an IN on the call's endpoint, and an OUT on another
    // endpoint or a SETUP on endpoint 0, which bring the handler in while the
    // call sets its transfer up.
    void host_event_during_call(fuzz::Reader& in, Value endpoint)
    {
        const sim::Picoseconds delay = sim::ns(50) * in.u8();
        const uint8_t what = in.u8();
        const unsigned n = endpoint % 10;
        const unsigned other = (what >> 4) % 10;
        Bytes data = host_data(1 + ((what >> 2) & 3u) * 21);
        sim::board().events.cancel(host_event_);
        host_event_ = sim::board().events.after(delay, [this, what, n, other, data] {
            host_event_ = 0;
            Bytes taken;
            if ((what & 1) != 0) {
                (void)host().in(n, &taken);
            }
            if ((what & 2) != 0) {
                (void)host().out(other, data);
            } else if ((what & 0x40) != 0) {
                (void)host().setup(0, Bytes(data.begin(), data.begin() + std::min<size_t>(data.size(), 8)));
            }
        });
    }

    void host_setup(fuzz::Reader& in)
    {
        const uint8_t f = in.u8();
        const unsigned n = (f & 0x7Fu) % 10;
        const size_t length = in.u8() % 13;
        Bytes data = host_data(length);
        if (!data.empty()) {
            data[0] = static_cast<uint8_t>((data[0] & 0x7F) | (f & 0x80)); // direction of the data stage
        }
        host().submit_setup(n, data);
        settle();
    }

    void host_out(fuzz::Reader& in)
    {
        const uint8_t f = in.u8();
        const unsigned n = (f & 0x7Fu) % 10;
        sim::UsbTransfer t;
        t.pid = UsbPid::Out;
        t.endpoint = n;
        t.data = host_data(length_of(in));
        t.max_packet = host_packet(in, n);
        t.zero_length = (f & 0x80) != 0;
        t.max_attempts = in.u8() % 64 + 1;
        host().submit(std::move(t));
        settle();
    }

    void host_in(fuzz::Reader& in)
    {
        const uint8_t f = in.u8();
        const unsigned n = f % 10;
        sim::UsbTransfer t;
        t.pid = UsbPid::In;
        t.endpoint = n;
        t.length = length_of(in) + 1;
        t.max_packet = host_packet(in, n);
        t.max_attempts = in.u8() % 64 + 1;
        host().submit(std::move(t));
        settle();
    }

    // The packet size the host uses: the endpoint's, or another.
    unsigned host_packet(fuzz::Reader& in, unsigned n) const
    {
        const uint8_t m = in.u8();
        if (m < 0xC0 && n < kEndpoints && ep_[n].max != 0) {
            return ep_[n].max;
        }
        const unsigned sizes[] = {8, 64, 256, 300};
        return sizes[m % 4];
    }

    IODevice dev_ = nullptr;
    platform::IODeviceObject* object_ = nullptr;
    // The boot's state.
    uint32_t txvc_ = 0, glb_stat_ = 0, faddr_ = 0, imr_ = 0;
    uint32_t csr_[kEndpoints] = {};
    bool vbus_ = false;
    bool notified_ = false;
    // The model.
    Endpoint ep_[kEndpoints];
    bool bus_reset_unread_ = false;
    bool idle_seen_ = true;
    bool woke_ = false;
    bool notified_since_empty_ = false;
    sim::Picoseconds reset_end_ = 0; // when a bus reset under way ends
    Value address_ = 0;
    bool address_known_ = true;
    Value last_configured_ = 0;
    bool last_known_ = true;
    size_t log_index_ = 0;
    size_t used_ = 0;
    sim::Picoseconds configure_start_ = 0;
    std::unordered_set<uint64_t> failed_; // (position, packet) pairs of the read search
    uint8_t host_byte_ = 0;
    uint8_t client_byte_ = 0x80;
    uint8_t step_ = 255; // odd steps
    uint64_t host_event_ = 0;
};

UsbDeviceFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
