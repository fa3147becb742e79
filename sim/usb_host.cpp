/*
 * Plays the host's end of a USB link against a Udp model, driven by the board's event queue.
 * Transfers wait in queue_ and step() carries the front one a transaction at a time through
 * transact(), the same path the direct setup(), out() and in() calls take. Traffic flows only
 * while running_ is set, which happens when the signalling begun by bus_reset() or resume() has
 * run its time, so switching VBUS on is not enough. Two event ids hold the pending work:
 * step_event_ for the next transaction, signal_event_ for the end of signalling.
 */
#include "sim/usb_host.h"

#include <algorithm>

#include "sim/board.h"

namespace sim {

namespace {
constexpr Picoseconds kFrame = ms(1);
// Bits on the wire besides the data bytes: token, data packet framing,
// handshake and two turnarounds.
constexpr uint64_t kTransactionOverheadBits = 35 + 8 * 4 + 20 + 16;
} // namespace

void UsbHost::wire(Udp* udp, Pio* pio, unsigned vbus_line)
{
    udp_ = udp;
    pio_ = pio;
    vbus_line_ = vbus_line;
}

// An id of 0 means that nothing is pending. schedule() and resume() test for it, so a cancelled id
// must be zeroed too or they would refuse to start again.
void UsbHost::cancel_events()
{
    board().events.cancel(step_event_);
    board().events.cancel(signal_event_);
    step_event_ = 0;
    signal_event_ = 0;
}

void UsbHost::reset()
{
    cancel_events();
    vbus_ = false;
    running_ = false;
    resetting_ = false;
    frame_ = 0;
    frame_start_ = 0;
    std::fill(std::begin(toggle_out_), std::end(toggle_out_), false);
    queue_.clear();
    naks_ = 0;
    busy_until_ = 0;
    log_.clear();
    address = 0;
    pio_->drive_external(vbus_line_, Drive::Low);
}

bool UsbHost::device_present() const
{
    return vbus_ && udp_->connected();
}

void UsbHost::set_vbus(bool present)
{
    if (present == vbus_) {
        return;
    }
    vbus_ = present;
    pio_->drive_external(vbus_line_, present ? Drive::High : Drive::Low);
    // Losing VBUS also abandons a reset or resume in progress; otherwise its event would later
    // start traffic on an unpowered port.
    if (!present) {
        board().events.cancel(signal_event_);
        signal_event_ = 0;
        resetting_ = false;
        stop_traffic();
        end_transfers(UsbHandshake::None);
        udp_->set_bus(UsbBus::Idle);
    }
}

// ---------------------------------------------------------------------------
// Signalling

void UsbHost::start_traffic()
{
    running_ = true;
    frame_start_ = board().events.now();
    udp_->set_bus(UsbBus::Running, frame_);
    // Transfers queued while the bus was stopped have no step scheduled yet, so the first one is
    // started here.
    if (!queue_.empty()) {
        schedule(0);
    }
}

void UsbHost::stop_traffic()
{
    if (!running_) {
        return;
    }
    // Moves frame_ on to the number the next start will use. Stopping 2.5 ms after a start at
    // frame 0 gives 2 + 1 = 3, as frames 0, 1 and 2 have begun.
    frame_ += static_cast<uint32_t>((board().events.now() - frame_start_) / kFrame + 1);
    running_ = false;
    board().events.cancel(step_event_);
    step_event_ = 0;
}

void UsbHost::bus_reset()
{
    if (!vbus_) {
        return;
    }
    // Cancelling first lets a reset cut short a resume, and a second reset restart the full reset
    // time. The frame number is kept across the reset.
    board().events.cancel(signal_event_);
    stop_traffic();
    end_transfers(UsbHandshake::None);
    resetting_ = true;
    udp_->set_bus(UsbBus::Reset);
    signal_event_ = board().events.after(kResetTime, [this] {
        signal_event_ = 0;
        resetting_ = false;
        // Address and toggles go back to their defaults before traffic starts, so that a transfer
        // queued during the reset already runs with them.
        address = 0;
        std::fill(std::begin(toggle_out_), std::end(toggle_out_), false);
        start_traffic();
    });
}

void UsbHost::suspend()
{
    if (!running_) {
        return;
    }
    stop_traffic();
    udp_->set_bus(UsbBus::Idle);
}

void UsbHost::resume()
{
    // Besides a missing VBUS or a running bus, this refuses a second call while resume signalling
    // is under way, which would otherwise start traffic twice.
    if (!vbus_ || running_ || resetting_ || signal_event_ != 0) {
        return;
    }
    udp_->set_bus(UsbBus::Resume);
    signal_event_ = board().events.after(kResumeTime, [this] {
        signal_event_ = 0;
        start_traffic();
    });
}

// ---------------------------------------------------------------------------
// Transactions

Picoseconds UsbHost::wire_time(size_t bytes) const
{
    // A 64-byte packet takes 103 + 512 = 615 bit times, about 51.2 us.
    return (kTransactionOverheadBits + 8 * bytes) * kBitTime;
}

// Shared by direct calls and queued transfers. On a stopped bus it answers None and logs nothing;
// otherwise the transaction is logged whatever the handshake.
UsbHandshake UsbHost::transact(UsbPid pid, unsigned endpoint, const std::vector<uint8_t>& out, std::vector<uint8_t>* in)
{
    if (!running_) {
        return UsbHandshake::None;
    }
    // The remainder only keeps the toggle index inside the array; the device is given the endpoint
    // number unchanged.
    const unsigned ep = endpoint % at91::UDP_ENDPOINTS;
    UsbTransaction t{board().events.now(), pid, address, endpoint, {}, false, UsbHandshake::None};
    switch (pid) {
    case UsbPid::Setup:
        t.data = out;
        t.handshake = udp_->setup(address, endpoint, out);
        if (t.handshake == UsbHandshake::Ack) {
            toggle_out_[ep] = true;
        }
        break;
    case UsbPid::Out:
        t.data = out;
        t.data1 = toggle_out_[ep];
        t.handshake = udp_->out(address, endpoint, out, t.data1);
        // The toggle moves only on an ACK, so a packet that was NAKed is repeated with the same
        // DATA0 or DATA1.
        if (t.handshake == UsbHandshake::Ack) {
            toggle_out_[ep] = !toggle_out_[ep];
        }
        break;
    case UsbPid::In:
        t.handshake = udp_->in(address, endpoint, &t.data, &t.data1);
        if (in != nullptr) {
            *in = t.data;
        }
        break;
    }
    // schedule() does not place a queued step before this time, so a direct transaction also
    // delays the queue.
    busy_until_ = board().events.now() + wire_time(t.data.size());
    log_.push_back(t);
    return t.handshake;
}

UsbHandshake UsbHost::setup(unsigned endpoint, const std::vector<uint8_t>& data)
{
    return transact(UsbPid::Setup, endpoint, data, nullptr);
}

UsbHandshake UsbHost::out(unsigned endpoint, const std::vector<uint8_t>& data)
{
    return transact(UsbPid::Out, endpoint, data, nullptr);
}

UsbHandshake UsbHost::in(unsigned endpoint, std::vector<uint8_t>* data)
{
    return transact(UsbPid::In, endpoint, {}, data);
}

void UsbHost::reset_toggle(unsigned endpoint)
{
    toggle_out_[endpoint % at91::UDP_ENDPOINTS] = false;
}

// ---------------------------------------------------------------------------
// Transfers

std::shared_ptr<UsbTransfer> UsbHost::submit(UsbTransfer transfer)
{
    auto t = std::make_shared<UsbTransfer>(std::move(transfer));
    queue_.push_back(t);
    // Only a transfer that finds the queue empty needs a start; behind others, step() reaches it
    // in turn.
    if (running_ && queue_.size() == 1) {
        schedule(0);
    }
    return t;
}

namespace {
UsbTransfer transfer(UsbPid pid, unsigned endpoint, unsigned max_packet)
{
    UsbTransfer t;
    t.pid = pid;
    t.endpoint = endpoint;
    t.max_packet = max_packet;
    return t;
}
} // namespace

std::shared_ptr<UsbTransfer> UsbHost::submit_in(unsigned endpoint, unsigned max_packet, size_t length)
{
    UsbTransfer t = transfer(UsbPid::In, endpoint, max_packet);
    t.length = length;
    return submit(std::move(t));
}

std::shared_ptr<UsbTransfer> UsbHost::submit_out(unsigned endpoint, unsigned max_packet, std::vector<uint8_t> data,
                                                 bool zero_length)
{
    UsbTransfer t = transfer(UsbPid::Out, endpoint, max_packet);
    t.data = std::move(data);
    t.zero_length = zero_length;
    return submit(std::move(t));
}

std::shared_ptr<UsbTransfer> UsbHost::submit_setup(unsigned endpoint, std::vector<uint8_t> data)
{
    UsbTransfer t = transfer(UsbPid::Setup, endpoint, 8);
    t.data = std::move(data);
    return submit(std::move(t));
}

void UsbHost::end_transfers(UsbHandshake end)
{
    for (auto& t : queue_) {
        t->done = true;
        t->end = end;
    }
    queue_.clear();
    naks_ = 0;
}

void UsbHost::schedule(Picoseconds delay)
{
    // One pending step at most: a later request is dropped, even if it asks for an earlier time.
    if (step_event_ != 0) {
        return;
    }
    const Picoseconds now = board().events.now();
    const Picoseconds at = std::max(now + delay, busy_until_);
    step_event_ = board().events.at(at, [this] {
        step_event_ = 0;
        step();
    });
}

void UsbHost::step()
{
    if (!running_ || queue_.empty()) {
        return;
    }
    std::shared_ptr<UsbTransfer> t = queue_.front();
    bool finished = false;
    UsbHandshake h = UsbHandshake::None;
    if (t->pid == UsbPid::In) {
        std::vector<uint8_t> data;
        h = transact(UsbPid::In, t->endpoint, {}, &data);
        if (h == UsbHandshake::Ack) {
            t->received.insert(t->received.end(), data.begin(), data.end());
            t->packets.push_back(data.size());
            // With 64-byte packets and a length of 128, two full packets end the transfer; a
            // 10-byte packet ends it at once. An empty packet counts as short.
            finished = data.size() < t->max_packet || t->received.size() >= t->length;
        }
    } else {
        const size_t remaining = t->data.size() - t->sent;
        const size_t n = std::min<size_t>(remaining, t->max_packet);
        const std::vector<uint8_t> chunk(t->data.begin() + static_cast<long>(t->sent),
                                         t->data.begin() + static_cast<long>(t->sent + n));
        h = transact(t->pid, t->endpoint, chunk, nullptr);
        if (h == UsbHandshake::Ack) {
            t->sent += n;
            t->packets.push_back(n);
            // A SETUP is over after one acknowledged packet. For OUT, 128 bytes in 64-byte packets
            // with zero_length set go as 64, 64 and 0: the second leaves nothing to send but is
            // full, so one more round follows. Empty data sends a single zero-length packet.
            finished = t->pid == UsbPid::Setup ||
                       (t->sent == t->data.size() && !(t->zero_length && n == t->max_packet && n != 0));
        }
    }
    if (h == UsbHandshake::Nak) {
        ++naks_;
        // naks_ counts NAKs in a row, since an ACK clears it. With max_attempts at 3, the third
        // one gives up and the transfer ends with Nak.
        if (t->max_attempts != 0 && naks_ >= t->max_attempts) {
            finished = true;
        }
    } else if (h != UsbHandshake::Ack) {
        finished = true;
    } else {
        naks_ = 0;
    }
    if (finished) {
        t->done = true;
        t->end = h;
        queue_.pop_front();
        naks_ = 0;
    }
    if (!queue_.empty()) {
        // After a NAK the wait applies even when the transfer gave up and another is now in front.
        schedule(h == UsbHandshake::Nak ? retry_interval : 0);
    }
}

} // namespace sim
