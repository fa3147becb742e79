// A USB host on the board's device port (full speed, 12 Mbit/s): VBUS on the
// port, which the board senses on PA25; bus reset (SE0 for 10 ms), start of
// frame every millisecond, suspend (the traffic stops; the device sees it
// 3 ms later) and resume (20 ms of resume signalling, then frames again); and
// SETUP, OUT and IN transactions to one function address with the data and
// the device's handshake.
//
// A transaction is carried at once, and the bus is busy for its bit time.
// The host's transfers are queued and carried one at a time, as a host
// controller does: each transaction is repeated every retry interval while
// the device NAKs it; an IN transfer ends on a short packet or when its
// length is reached, an OUT transfer after its last packet (and a
// zero-length packet when asked). A bus reset ends every transfer; suspend
// holds them until the bus resumes. The host keeps its OUT data toggle per
// endpoint (DATA0 after a bus reset or reset_toggle, DATA1 after a SETUP);
// the log shows the toggle of every packet.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sim/pio.h"
#include "sim/time.h"
#include "sim/udp.h"

namespace sim {

enum class UsbPid { Setup, Out, In };

struct UsbTransaction {
    Picoseconds time;
    UsbPid pid;
    unsigned address;
    unsigned endpoint;
    std::vector<uint8_t> data; // sent (SETUP, OUT) or received (IN, acknowledged)
    bool data1;
    UsbHandshake handshake;
};

struct UsbTransfer {
    UsbPid pid = UsbPid::In;
    unsigned endpoint = 0;
    unsigned max_packet = 64;
    std::vector<uint8_t> data; // to send: SETUP (one packet) and OUT
    size_t length = 0;         // IN: the most to receive
    bool zero_length = false;  // OUT: end with a zero-length packet after a full last packet
    unsigned max_attempts = 0; // NAKs tolerated before giving up (0: no limit)
    // Progress and result.
    size_t sent = 0;
    std::vector<uint8_t> received;
    std::vector<size_t> packets; // sizes of the packets that went through
    bool done = false;
    UsbHandshake end =
        UsbHandshake::Ack; // Ack: complete; Stall, None (no answer or ended by a bus reset), Nak (gave up)
};

class UsbHost {
public:
    // The port and the PIO line its VBUS is sensed on.
    void wire(Udp* udp, Pio* pio, unsigned vbus_line);
    // Power-on: no VBUS, bus idle, no transfer, address 0, log empty.
    void reset();

    void set_vbus(bool present);
    bool vbus() const { return vbus_; }
    // Whether the host sees the device: VBUS on and the device's pull-up on.
    bool device_present() const;

    void bus_reset();
    void suspend();
    void resume();
    bool running() const { return running_; }
    bool resetting() const { return resetting_; }

    // One transaction now, with no retry (the bus must be running).
    UsbHandshake setup(unsigned endpoint, const std::vector<uint8_t>& data);
    UsbHandshake out(unsigned endpoint, const std::vector<uint8_t>& data);
    UsbHandshake in(unsigned endpoint, std::vector<uint8_t>* data);

    // Queues a transfer; it runs while the bus runs.
    std::shared_ptr<UsbTransfer> submit(UsbTransfer transfer);
    std::shared_ptr<UsbTransfer> submit_in(unsigned endpoint, unsigned max_packet, size_t length);
    std::shared_ptr<UsbTransfer> submit_out(unsigned endpoint, unsigned max_packet, std::vector<uint8_t> data,
                                            bool zero_length = false);
    std::shared_ptr<UsbTransfer> submit_setup(unsigned endpoint, std::vector<uint8_t> data);
    bool idle() const { return queue_.empty(); }

    void reset_toggle(unsigned endpoint);

    unsigned address = 0;                // function address the tokens carry
    Picoseconds retry_interval = us(20); // after a NAK
    const std::vector<UsbTransaction>& log() const { return log_; }
    void clear_log() { log_.clear(); }

    static constexpr Picoseconds kResetTime = ms(10);
    static constexpr Picoseconds kResumeTime = ms(20);
    static constexpr Picoseconds kBitTime = 83333; // ps

private:
    UsbHandshake transact(UsbPid pid, unsigned endpoint, const std::vector<uint8_t>& out, std::vector<uint8_t>* in);
    Picoseconds wire_time(size_t bytes) const;
    void start_traffic();
    void stop_traffic();
    void end_transfers(UsbHandshake end);
    void schedule(Picoseconds delay);
    void step();
    void cancel_events();

    Udp* udp_ = nullptr;
    Pio* pio_ = nullptr;
    unsigned vbus_line_ = 0;
    bool vbus_ = false;
    bool running_ = false;
    bool resetting_ = false;
    uint32_t frame_ = 0;
    Picoseconds frame_start_ = 0;
    bool toggle_out_[at91::UDP_ENDPOINTS] = {}; // DATA1 next on OUT
    std::deque<std::shared_ptr<UsbTransfer>> queue_;
    unsigned naks_ = 0;
    Picoseconds busy_until_ = 0;
    uint64_t step_event_ = 0;
    uint64_t signal_event_ = 0;
    std::vector<UsbTransaction> log_;
};

} // namespace sim
