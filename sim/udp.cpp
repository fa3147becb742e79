#include "sim/udp.h"

#include "chip/at91sam9263.h"
#include "chip/at91sam9263_pmc.h"
#include "sim/board.h"

namespace sim {

using namespace at91;

namespace {

// A size of 0 marks an endpoint that cannot be used: answers() refuses it and write_fdr() finds no
// room.
constexpr unsigned kFifoSize[UDP_ENDPOINTS] = {8, 64, 64, 8, 256, 256, 0, 0};
constexpr bool kDualBank[UDP_ENDPOINTS] = {false, true, true, false, true, true, false, false};

constexpr uint32_t kEvents = UDP_RXSUSP | UDP_RXRSM | UDP_EXTRSM | UDP_SOFINT | UDP_ENDBUSRES | UDP_WAKEUP;
constexpr uint32_t kInterrupts = UDP_EPINT_ALL | kEvents;
constexpr uint32_t kFaddrReset = UDP_FEN;
constexpr uint32_t kFaddrMask = UDP_FADD_MASK | UDP_FEN;
constexpr uint32_t kTxvcMask = UDP_TXVDIS | UDP_PUON;
// CSR bits kept as written: FORCESTALL, DIR, EPTYPE, EPEDS.
constexpr uint32_t kCsrSettings = UDP_FORCESTALL | UDP_DIR | UDP_EPTYPE_MASK | UDP_EPEDS;
constexpr unsigned kSetupSize = 8;
constexpr Picoseconds kFrame = ms(1);

bool is_in_type(uint32_t type)
{
    return type >= UDP_EPTYPE_ISO_IN;
}
bool is_out_type(uint32_t type)
{
    return type >= UDP_EPTYPE_ISO_OUT && type <= UDP_EPTYPE_INT_OUT;
}

} // namespace

Udp::Udp() : Model("UDP")
{
    // Registers only: reset() also reaches the event queue and the interrupt source through
    // board().
    reset_registers();
}

void Udp::reset()
{
    board().events.cancel(suspend_event_);
    board().events.cancel(sof_event_);
    suspend_event_ = 0;
    sof_event_ = 0;
    reset_registers();
    board().set_irq_source(kIdUdp, false);
}

void Udp::reset_registers()
{
    glb_stat_ = 0;
    faddr_ = kFaddrReset;
    imr_ = 0;
    events_ = 0;
    rst_ep_ = 0;
    txvc_ = 0;
    for (unsigned n = 0; n < UDP_ENDPOINTS; ++n) {
        reset_endpoint(n);
    }
    bus_ = UsbBus::Idle;
    suspended_ = false;
    frame_ = 0;
    frame_start_ = 0;
    sofs_ = 0;
    sofs_cleared_ = 0;
    idle_since_ = 0;
    irq_ = false;
}

unsigned Udp::fifo_size(unsigned endpoint) const
{
    return endpoint < UDP_ENDPOINTS ? kFifoSize[endpoint] : 0;
}

bool Udp::dual_bank(unsigned endpoint) const
{
    return endpoint < UDP_ENDPOINTS && kDualBank[endpoint];
}

size_t Udp::tx_bytes(unsigned endpoint) const
{
    const Endpoint& e = ep_[endpoint];
    return e.tx[0].data.size() + e.tx[1].data.size();
}

bool Udp::clocked() const
{
    return board().pmc.peripheral_clock_enabled(kIdUdp);
}

bool Udp::connected() const
{
    return (txvc_ & (UDP_PUON | UDP_TXVDIS)) == UDP_PUON && clocked() && board().pmc.system_clock_enabled(PMC_UDP);
}

// ---------------------------------------------------------------------------
// Registers

uint64_t Udp::frames() const
{
    if (bus_ != UsbBus::Running) {
        return sofs_;
    }
    // The start of the first frame counts too: 2.5 ms into the run there have been 2 + 1 = 3
    // starts, at 0, 1 and 2 ms.
    return sofs_ + (board().events.now() - frame_start_) / kFrame + 1;
}

uint32_t Udp::frame_number() const
{
    const uint64_t running = bus_ == UsbBus::Running ? (board().events.now() - frame_start_) / kFrame : 0;
    return static_cast<uint32_t>((frame_ + running) & UDP_FRM_NUM_MASK);
}

uint32_t Udp::isr() const
{
    uint32_t v = events_;
    // The frame interrupt is not latched; it is pending while more frames have started than at the
    // last clearing. The endpoint bits below follow the CSR flags in the same way, so UDP_ICR does
    // not clear them.
    if (frames() > sofs_cleared_) {
        v |= UDP_SOFINT;
    }
    for (unsigned n = 0; n < UDP_ENDPOINTS; ++n) {
        if ((ep_[n].csr & UDP_CSR_STATUS) != 0) {
            v |= UDP_EPINT(n);
        }
    }
    return v;
}

uint32_t Udp::read_csr(unsigned n) const
{
    const Endpoint& e = ep_[n];
    uint32_t v = e.csr;
    if (e.tx[0].ready || e.tx[1].ready) {
        v |= UDP_TXPKTRDY;
    }
    if (e.toggle) {
        v |= UDP_DTGLE;
    }
    size_t count = 0;
    // The count is the length of the whole packet, not what is left of it: reading the FIFO does
    // not lower it.
    if ((e.csr & UDP_RXSETUP) != 0) {
        count = e.setup.data.size();
    } else if ((e.csr & (e.rx_read == 0 ? UDP_RX_DATA_BK0 : UDP_RX_DATA_BK1)) != 0) {
        count = e.rx[e.rx_read].data.size();
    }
    return v | (static_cast<uint32_t>(count) << UDP_RXBYTECNT_SHIFT);
}

void Udp::write_csr(unsigned n, uint32_t value)
{
    Endpoint& e = ep_[n];
    const uint32_t cleared = e.csr & UDP_CSR_STATUS & ~value;
    e.csr = (e.csr & UDP_CSR_STATUS & ~cleared) | (value & kCsrSettings);
    for (unsigned b = 0; b < 2; ++b) {
        if ((cleared & (b == 0 ? UDP_RX_DATA_BK0 : UDP_RX_DATA_BK1)) != 0) {
            e.rx[b] = Bank();
            if ((e.csr & (b == 0 ? UDP_RX_DATA_BK1 : UDP_RX_DATA_BK0)) != 0) {
                e.rx_read = b ^ 1u; // the other bank holds the next packet
            }
        }
    }
    if ((cleared & UDP_RXSETUP) != 0) {
        e.setup = Bank();
        e.data_out = (e.csr & UDP_DIR) == 0; // the end of the setup stage
    }
    const bool ready = e.tx[0].ready || e.tx[1].ready;
    if ((value & UDP_TXPKTRDY) != 0 && !ready) {
        e.tx[e.tx_fill].ready = true;
        if (dual_bank(n)) {
            e.tx_fill ^= 1u;
        }
    } else if ((value & UDP_TXPKTRDY) == 0 && ready) {
        e.tx[0].ready = false; // cancelled: the bytes stay until the endpoint is reset
        e.tx[1].ready = false;
    }
}

uint32_t Udp::read_fdr(unsigned n)
{
    Endpoint& e = ep_[n];
    Bank* bank = nullptr;
    if ((e.csr & UDP_RXSETUP) != 0) {
        bank = &e.setup;
    } else {
        bank = &e.rx[e.rx_read];
    }
    if (bank->read >= bank->data.size()) {
        return 0; // past the packet: the FIFO answers nothing useful
    }
    return bank->data[bank->read++];
}

void Udp::write_fdr(unsigned n, uint32_t value)
{
    Endpoint& e = ep_[n];
    Bank& bank = e.tx[e.tx_fill];
    if ((rst_ep_ & UDP_EP(n)) != 0 || bank.ready || bank.data.size() >= fifo_size(n)) {
        return; // held in reset, or no room: the byte is lost
    }
    bank.data.push_back(static_cast<uint8_t>(value));
}

void Udp::reset_fifo(unsigned n)
{
    Endpoint& e = ep_[n];
    for (unsigned b = 0; b < 2; ++b) {
        e.rx[b].data.clear();
        e.rx[b].read = 0;
        e.tx[b].data.clear();
    }
    e.setup.data.clear();
    e.setup.read = 0;
    e.rx_fill = 0;
    e.rx_read = 0;
    e.tx_fill = 0;
    e.tx_send = 0;
    e.toggle = false;
}

void Udp::reset_endpoint(unsigned n)
{
    ep_[n] = Endpoint();
}

uint32_t Udp::read(uint32_t offset, unsigned size)
{
    if (size != 4 || (offset & 3u) != 0) {
        bad_access(offset, false);
    }
    uint32_t v = 0;
    if (offset >= UDP_CSR(0) && offset < UDP_CSR(UDP_ENDPOINTS)) {
        v = read_csr((offset - UDP_CSR(0)) / 4);
    } else if (offset >= UDP_FDR(0) && offset < UDP_FDR(UDP_ENDPOINTS)) {
        // read_fdr() moves the read position, so the clock is checked before the call and not just
        // on return.
        v = clocked() ? read_fdr((offset - UDP_FDR(0)) / 4) : 0;
    } else {
        switch (offset) {
        case UDP_FRM_NUM:
            v = frame_number() | (bus_ == UsbBus::Running ? UDP_FRM_OK : 0);
            break;
        case UDP_GLB_STAT:
            v = glb_stat_;
            break;
        case UDP_FADDR:
            v = faddr_;
            break;
        case UDP_IMR:
            v = imr_ | UDP_ENDBUSRES;
            break;
        case UDP_ISR:
            v = isr();
            break;
        case UDP_RST_EP:
            v = rst_ep_;
            break;
        case UDP_TXVC:
            v = txvc_;
            break;
        default:
            bad_access(offset, false);
        }
    }
    return clocked() ? v : 0;
}

void Udp::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4 || (offset & 3u) != 0) {
        bad_access(offset, true);
    }
    const bool csr = offset >= UDP_CSR(0) && offset < UDP_CSR(UDP_ENDPOINTS);
    const bool fdr = offset >= UDP_FDR(0) && offset < UDP_FDR(UDP_ENDPOINTS);
    // Checked before the clock, so an offset that cannot be written is reported even with the
    // clock off.
    if (!csr && !fdr && offset != UDP_GLB_STAT && offset != UDP_FADDR && offset != UDP_IER && offset != UDP_IDR &&
        offset != UDP_ICR && offset != UDP_RST_EP && offset != UDP_TXVC) {
        bad_access(offset, true);
    }
    if (!clocked()) {
        return;
    }
    if (csr) {
        write_csr((offset - UDP_CSR(0)) / 4, value);
    } else if (fdr) {
        write_fdr((offset - UDP_FDR(0)) / 4, value);
    } else {
        switch (offset) {
        case UDP_GLB_STAT:
            glb_stat_ = value & (UDP_GLB_STAT_MASK & ~UDP_RSMINPR);
            break;
        case UDP_FADDR:
            faddr_ = value & kFaddrMask;
            break;
        case UDP_IER:
            imr_ |= value & kInterrupts;
            break;
        case UDP_IDR:
            imr_ &= ~(value & kInterrupts);
            break;
        case UDP_ICR:
            events_ &= ~(value & kEvents);
            if ((value & UDP_SOFINT) != 0) {
                // Remembering the count is what clears the interrupt; the next frame start exceeds
                // it again.
                sofs_cleared_ = frames();
            }
            break;
        case UDP_RST_EP:
            // A bit left at 1 holds the endpoint in reset: until it is cleared, write_fdr() drops
            // bytes, and out() and in() transfer no data.
            rst_ep_ = value & UDP_EPINT_ALL;
            for (unsigned n = 0; n < UDP_ENDPOINTS; ++n) {
                if ((rst_ep_ & UDP_EP(n)) != 0) {
                    reset_fifo(n);
                }
            }
            break;
        case UDP_TXVC:
            txvc_ = value & kTxvcMask;
            // The pull-up helps decide whether the port is connected, and with it whether an idle
            // bus leads to suspend.
            schedule_suspend();
            break;
        default:
            break;
        }
    }
    update();
}

// ---------------------------------------------------------------------------
// The bus

void Udp::schedule_suspend()
{
    // Cancelled first so that at most one is queued. Once suspended, none is queued until
    // set_bus() has seen activity.
    board().events.cancel(suspend_event_);
    suspend_event_ = 0;
    if (bus_ != UsbBus::Idle || suspended_ || !connected()) {
        return;
    }
    const Picoseconds now = board().events.now();
    const Picoseconds from = idle_since_ > now ? idle_since_ : now;
    suspend_event_ = board().events.at(from + kSuspendDelay, [this] {
        suspend_event_ = 0;
        suspended_ = true;
        events_ |= UDP_RXSUSP;
        update();
    });
}

void Udp::set_bus(UsbBus state, uint32_t frame)
{
    const UsbBus old = bus_;
    const Picoseconds now = board().events.now();
    if (old == UsbBus::Running) {
        // Both results depend on bus_ and frame_start_, so the finished run is added up before
        // either changes.
        sofs_ = frames();
        frame_ = frame_number();
    }
    if (state != UsbBus::Idle && suspended_) {
        suspended_ = false; // any activity wakes the port
        events_ |= UDP_RXRSM | UDP_WAKEUP;
    }
    bus_ = state;
    if (state == UsbBus::Running) {
        frame_ = frame & UDP_FRM_NUM_MASK;
        frame_start_ = now;
    }
    if (state == UsbBus::Idle) {
        idle_since_ = now;
    }
    if (old == UsbBus::Reset && state != UsbBus::Reset) {
        end_of_bus_reset();
    }
    schedule_suspend();
    update();
}

void Udp::end_of_bus_reset()
{
    // txvc_ is left alone, so the bus reset does not switch off the pull-up. With imr_ at 0 the
    // interrupt still comes, as update() does not let ENDBUSRES be masked.
    faddr_ = kFaddrReset;
    glb_stat_ = 0;
    imr_ = 0;
    rst_ep_ = 0;
    for (unsigned n = 0; n < UDP_ENDPOINTS; ++n) {
        reset_endpoint(n);
    }
    events_ |= UDP_ENDBUSRES;
}

bool Udp::addressed(unsigned address) const
{
    if (!connected() || bus_ != UsbBus::Running || (faddr_ & UDP_FEN) == 0) {
        return false;
    }
    // The address in faddr_ counts only once FADDEN is set: with 5 written and FADDEN clear the
    // port still answers to 0, so the request that assigns the address can finish under the old
    // one.
    const unsigned own = (glb_stat_ & UDP_FADDEN) != 0 ? (faddr_ & UDP_FADD_MASK) : 0;
    return address == own;
}

// Bulk and interrupt OUT packets are checked against the data toggle; the
// control stages and isochronous packets are taken as they come.
bool Udp::toggles(unsigned endpoint) const
{
    const uint32_t t = type(endpoint);
    return t == UDP_EPTYPE_BULK_OUT || t == UDP_EPTYPE_INT_OUT;
}

// Whether the endpoint answers a data token of that direction.
bool Udp::answers(unsigned endpoint, bool in) const
{
    if (endpoint >= UDP_ENDPOINTS || fifo_size(endpoint) == 0 || (ep_[endpoint].csr & UDP_EPEDS) == 0) {
        return false;
    }
    const uint32_t t = type(endpoint);
    return t == UDP_EPTYPE_CTRL || (in ? is_in_type(t) : is_out_type(t));
}

UsbHandshake Udp::setup(unsigned address, unsigned endpoint, const std::vector<uint8_t>& data)
{
    if (!addressed(address) || !answers(endpoint, false) || type(endpoint) != UDP_EPTYPE_CTRL ||
        data.size() > kSetupSize) {
        return UsbHandshake::None;
    }
    Endpoint& e = ep_[endpoint];
    const uint32_t settings = e.csr & kCsrSettings;
    reset_fifo(endpoint);
    for (Bank& b : e.tx) {
        b.ready = false;
    }
    e.csr = settings | UDP_RXSETUP | (e.csr & (UDP_TXCOMP | UDP_STALLSENT));
    e.setup.data = data;
    e.toggle = true; // the data and status stages start with DATA1
    e.data_out = false;
    update();
    return UsbHandshake::Ack;
}

UsbHandshake Udp::out(unsigned address, unsigned endpoint, const std::vector<uint8_t>& data, bool data1)
{
    if (!addressed(address) || !answers(endpoint, false) || data.size() > fifo_size(endpoint)) {
        return UsbHandshake::None;
    }
    Endpoint& e = ep_[endpoint];
    UsbHandshake answer = UsbHandshake::Nak;
    // rx_fill stays 0 with a single bank and alternates with two, so that a second packet can
    // arrive before the first is read.
    const uint32_t bit = e.rx_fill == 0 ? UDP_RX_DATA_BK0 : UDP_RX_DATA_BK1;
    if ((e.csr & UDP_FORCESTALL) != 0) {
        e.csr |= UDP_STALLSENT;
        answer = UsbHandshake::Stall;
    } else if ((e.csr & UDP_RXSETUP) != 0 || (rst_ep_ & UDP_EP(endpoint)) != 0 || (e.csr & bit) != 0) {
        answer = UsbHandshake::Nak;
    } else if (toggles(endpoint) && data1 != e.toggle) {
        // This happens when the host missed the acknowledgement: after a DATA0 was stored, DATA1
        // is expected, but the same DATA0 comes again. The toggle stays, so the next new packet
        // fits.
        answer = UsbHandshake::Ack; // a repeated packet: acknowledged and dropped
    } else {
        if ((e.csr & (UDP_RX_DATA_BK0 | UDP_RX_DATA_BK1)) == 0) {
            e.rx_read = e.rx_fill; // the only packet: read next
        }
        if (type(endpoint) == UDP_EPTYPE_CTRL) {
            e.tx[0] = Bank(); // the one bank now holds the host's packet
            e.tx_fill = 0;
            e.tx_send = 0;
        }
        e.rx[e.rx_fill].data = data;
        e.rx[e.rx_fill].read = 0;
        e.csr |= bit;
        if (dual_bank(endpoint)) {
            e.rx_fill ^= 1u;
        }
        e.toggle = !e.toggle;
        answer = UsbHandshake::Ack;
    }
    update();
    return answer;
}

UsbHandshake Udp::in(unsigned address, unsigned endpoint, std::vector<uint8_t>* data, bool* data1)
{
    if (!addressed(address) || !answers(endpoint, true)) {
        return UsbHandshake::None;
    }
    Endpoint& e = ep_[endpoint];
    UsbHandshake answer = UsbHandshake::Nak;
    unsigned b = e.tx[e.tx_send].ready ? e.tx_send : e.tx_send ^ 1u;
    const bool data_in_disabled = type(endpoint) == UDP_EPTYPE_CTRL && e.data_out && !e.tx[b].data.empty();
    if ((e.csr & UDP_FORCESTALL) != 0) {
        e.csr |= UDP_STALLSENT;
        answer = UsbHandshake::Stall;
    } else if ((e.csr & UDP_RXSETUP) == 0 && (rst_ep_ & UDP_EP(endpoint)) == 0 && e.tx[b].ready && !data_in_disabled) {
        *data = e.tx[b].data;
        *data1 = e.toggle;
        e.tx[b] = Bank();
        e.tx_send = dual_bank(endpoint) ? b ^ 1u : 0;
        e.toggle = !e.toggle;
        e.csr |= UDP_TXCOMP;
        answer = UsbHandshake::Ack; // the host's acknowledgement of the data
    }
    update();
    return answer;
}

// ---------------------------------------------------------------------------

void Udp::schedule_sof()
{
    if (sof_event_ != 0 || bus_ != UsbBus::Running || (imr_ & UDP_SOFINT) == 0) {
        return;
    }
    const Picoseconds now = board().events.now();
    // The next frame start strictly after now: 2.5 ms into the run it is 3 ms, and at exactly 3 ms
    // it is 4 ms, so the event does not queue itself again for the same time.
    const Picoseconds next = frame_start_ + ((now - frame_start_) / kFrame + 1) * kFrame;
    sof_event_ = board().events.at(next, [this] {
        sof_event_ = 0;
        update();
    });
}

void Udp::update()
{
    const uint32_t mask = imr_ | UDP_ENDBUSRES;
    const bool line = (isr() & mask) != 0;
    schedule_sof();
    // irq_ is the level last passed on, so the interrupt source is told only of changes.
    if (line != irq_) {
        irq_ = line;
        board().set_irq_source(kIdUdp, line);
    }
}

} // namespace sim
