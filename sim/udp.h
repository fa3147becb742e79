// USB Device Port of the AT91SAM9263 (UDP, peripheral 24 at 0xFFF78000), a
// full-speed USB device, as the chip's datasheet describes it.
//
// Endpoints 0-5 have FIFOs of 8, 64, 64, 8, 256 and 256 bytes; 1, 2, 4 and 5
// have two banks (ping-pong), 0 and 3 one. The CSR and FDR blocks have room
// for eight endpoints; 6 and 7 have no FIFO and never answer a token.
//
// UDP_CSRx: TXCOMP, RX_DATA_BK0, RXSETUP, STALLSENT and RX_DATA_BK1 are set by
// the port and cleared by writing 0 (writing 1 leaves them). Clearing
// RX_DATA_BKx hands that bank back to the host; clearing RXSETUP drops the
// SETUP data. Writing TXPKTRDY 1 hands the bank that FDR has been filling to
// the host (on a dual-bank endpoint FDR then fills the other bank); writing it
// 0 while set cancels the packet (its bytes stay until RST_EP). FORCESTALL,
// DIR, EPTYPE and EPEDS are plain settings; DTGLE and RXBYTECNT are read only.
// UDP_RST_EP bit n holds endpoint n's FIFO empty with DATA0 as its toggle
// while it is 1; the CSR flags stay.
//
// On the bus (the host side, sim/usb_host): the port answers only while
// connected (pull-up on, transceiver enabled, UDP clock and peripheral clock
// on) and only tokens to its own address (0 until FADDEN is set, then FADD;
// none while FEN is 0). A SETUP (DATA0, up to 8 bytes) to an enabled control
// endpoint is always taken: it empties the endpoint's FIFO, cancels a pending
// IN packet and sets RXSETUP with RXBYTECNT. While RXSETUP is set, IN and OUT
// are NAKed. DIR gives the direction of the control data stage: the port
// takes it when RXSETUP is cleared at the end of the setup stage (so the
// firmware writes DIR first). After a host-to-device setup stage (DIR 0)
// data IN transactions are not enabled: an IN token gets only a zero-length
// packet (the status stage), a bank with data is NAKed. An OUT packet taken
// by a control endpoint (one bank for both directions) replaces an IN packet
// waiting there. FORCESTALL answers IN and OUT with STALL and sets
// STALLSENT. An OUT packet goes into the next free bank (NAK when none),
// sets RX_DATA_BKx; a bulk or interrupt packet with the wrong data toggle is
// acknowledged and dropped. An IN token takes the bank marked ready (NAK
// when none) and sets TXCOMP. A packet longer than the endpoint's bank, a
// token for a disabled endpoint or for the other direction gets no answer.
//
// UDP_ISR: endpoint bit n is the OR of CSRn's status flags; RXSUSP (3 ms of
// idle bus while connected), RXRSM and WAKEUP (bus activity while suspended),
// SOFINT (a start of frame) and ENDBUSRES (end of a bus reset) are set by the
// port and cleared through UDP_ICR. UDP_IMR bit 12 (ENDBUSRES) cannot be
// masked. The end of a bus reset resets FADDR (FEN 1, address 0), GLB_STAT,
// IMR, RST_EP and every endpoint (CSR 0, FIFO empty, DATA0). The interrupt
// line is ISR AND IMR.
//
// Register writes need the peripheral clock; without it they are lost and
// reads answer 0.
#pragma once

#include <cstdint>
#include <vector>

#include "chip/at91sam9263_udp.h"
#include "sim/model.h"
#include "sim/time.h"

namespace sim {

enum class UsbHandshake { Ack, Nak, Stall, None };
// What the host drives on the bus: nothing (idle J state), a bus reset (SE0),
// resume signalling (K), or traffic with a start of frame every millisecond.
enum class UsbBus { Idle, Reset, Resume, Running };

class Udp : public Model {
public:
    Udp();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    // The bus, as the host drives it.
    bool connected() const;
    // The bus changes to state; with Running, frames start from frame.
    void set_bus(UsbBus state, uint32_t frame = 0);
    UsbHandshake setup(unsigned address, unsigned endpoint, const std::vector<uint8_t>& data);
    UsbHandshake out(unsigned address, unsigned endpoint, const std::vector<uint8_t>& data, bool data1);
    UsbHandshake in(unsigned address, unsigned endpoint, std::vector<uint8_t>* data, bool* data1);

    // State, for tests.
    bool irq_line() const { return irq_; }
    bool suspended() const { return suspended_; }
    unsigned fifo_size(unsigned endpoint) const;
    bool dual_bank(unsigned endpoint) const;
    uint32_t csr(unsigned endpoint) const { return ep_[endpoint].csr; }
    // Bytes written to FDR and not yet sent, all banks.
    size_t tx_bytes(unsigned endpoint) const;

    static constexpr Picoseconds kSuspendDelay = ms(3);

private:
    struct Bank {
        std::vector<uint8_t> data;
        size_t read = 0;    // next byte FDR reads
        bool ready = false; // IN: handed to the host (TXPKTRDY)
    };
    struct Endpoint {
        uint32_t csr = 0; // settings and status flags; TXPKTRDY, DTGLE and RXBYTECNT derived
        Bank rx[2];
        Bank tx[2];
        unsigned rx_fill = 0;  // bank the next OUT packet goes to
        unsigned rx_read = 0;  // bank FDR reads
        unsigned tx_fill = 0;  // bank FDR writes
        unsigned tx_send = 0;  // bank the next IN token takes
        bool toggle = false;   // DATA1 expected or sent next
        bool data_out = false; // control: the data stage is host to device
        Bank setup;            // SETUP data
    };

    void reset_registers();
    bool clocked() const;
    bool toggles(unsigned endpoint) const;
    uint32_t isr() const;
    uint32_t read_csr(unsigned n) const;
    void write_csr(unsigned n, uint32_t value);
    uint32_t read_fdr(unsigned n);
    void write_fdr(unsigned n, uint32_t value);
    void reset_fifo(unsigned n);
    void reset_endpoint(unsigned n);
    bool addressed(unsigned address) const;
    bool answers(unsigned endpoint, bool in) const;
    uint32_t type(unsigned n) const { return (ep_[n].csr & at91::UDP_EPTYPE_MASK) >> at91::UDP_EPTYPE_SHIFT; }
    void schedule_suspend();
    void end_of_bus_reset();
    uint64_t frames() const;
    uint32_t frame_number() const;
    void schedule_sof();
    void update();

    // Registers.
    uint32_t glb_stat_;
    uint32_t faddr_;
    uint32_t imr_;
    uint32_t events_; // ISR bits 8-13
    uint32_t rst_ep_;
    uint32_t txvc_;
    Endpoint ep_[at91::UDP_ENDPOINTS];
    // The bus.
    UsbBus bus_ = UsbBus::Idle;
    bool suspended_ = false;
    uint32_t frame_ = 0;          // frame number at frame_start_
    Picoseconds frame_start_ = 0; // time of the first frame of the running traffic
    uint64_t sofs_ = 0;           // frames before the running traffic
    uint64_t sofs_cleared_ = 0;   // frames counted when SOFINT was last cleared
    Picoseconds idle_since_ = 0;
    uint64_t suspend_event_ = 0;
    uint64_t sof_event_ = 0;
    bool irq_ = false;
};

} // namespace sim
