// CAN controller of the AT91SAM9263 (peripheral 12 at 0xFFFAC000), as the
// chip's datasheet describes it: CAN 2.0A/2.0B on the board's CAN bus with 16
// mailboxes.
//
// CAN_MR enables the controller (CANEN) and requests low-power mode (LPM). An
// enabled controller with its peripheral clock takes part in the bus once it
// has seen 11 recessive bits: then CAN_SR shows WAKEUP. With LPM it finishes
// the transfers it has been asked for, then sleeps (SLEEP, no WAKEUP) and
// leaves the bus; clearing LPM synchronises it again. CAN_BR gives the bit:
// (BRP + 1) master-clock cycles per time quantum, 1 + (PROPAG + 1) +
// (PHASE1 + 1) + (PHASE2 + 1) quanta per bit; the bus runs at that rate.
//
// A mailbox's object type (MOT in CAN_MMR) is disabled, reception, reception
// with overwrite, transmit, consumer or producer. Writing CAN_MMR sets MRDY to
// its start value (1 for transmit and producer, else 0) and drops what the
// mailbox was doing. CAN_MCR's MTCR (or CAN_TCR) sends a transmit mailbox's
// frame with MDLC and MRTR, re-arms a reception mailbox, sends a consumer's
// remote frame and then waits for its answer, and arms a producer, which sends
// its data as the answer to a matching remote frame; MACR (or CAN_ACR) aborts a
// transfer that has not started yet (MABT and MRDY set) or, on the wire, ends
// it at the frame's end either way. Among pending transmissions the lowest
// PRIOR goes first, then the lowest mailbox number. A received frame goes to
// the lowest-numbered mailbox that accepts it: (received identifier AND CAN_MAM)
// equal to (CAN_MID AND CAN_MAM), the IDE bit compared with MIDE when MIDE is
// set in CAN_MAM; the received identifier is written into CAN_MID. A full
// reception mailbox sets MMI (cleared by reading CAN_MSR) and passes the
// frame on; reception with overwrite takes it and sets MMI.
//
// CAN_SR: bit n is mailbox n's event (MRDY or MABT); ERRA, WARN, ERRP and
// BOFF follow the error counters of CAN_ECR (transmit error +8, good
// transmission -1, receive error +1, good reception -1; an error-passive
// transmitter does not count a missing acknowledge; over 255 the controller is
// bus-off and comes back with both counters 0 after 128 x 11 bit times);
// TOVF, TSTP and the error flags CERR to BERR are cleared by reading CAN_SR;
// RBSY and TBSY show a frame on the wire. The interrupt line is CAN_SR AND
// CAN_IMR.
//
// The controller runs on its peripheral clock (PMC_PCER bit 12), as it is
// when CANEN is set. CAN_TIM counts bits while CANEN is set (TIMFRZ stops it at
// 0xFFFF, TIMRST in CAN_TCR clears it); each frame's time (start or end of
// frame, TEOF) goes to CAN_TIMESTP and the mailbox's MTIMESTAMP. The
// autobaud, overload, time-triggered and disable-repeat modes of CAN_MR are
// kept but not modelled.
#pragma once

#include <cstdint>

#include "chip/at91sam9263_can_controller.h"
#include "sim/can_bus.h"
#include "sim/model.h"
#include "sim/time.h"

namespace sim {

class CanController : public Model, public CanStation {
public:
    explicit CanController(CanBus& bus);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;
    // The master clock that CAN_BR divides has changed.
    void master_clock_changed(uint32_t hz);

    // Derived state, for tests.
    bool on_bus() const;
    uint32_t transmit_errors() const { return tec_; }
    uint32_t receive_errors() const { return rec_; }
    bool irq_line() const { return irq_; }
    uint64_t bit_cycles() const;

    // CanStation
    bool offer(CanFrame* frame, uint32_t* tag) override;
    bool acknowledges() const override { return on_bus(); }
    void sent(uint32_t tag, Picoseconds sof, Picoseconds eof) override;
    void failed(uint32_t tag, CanError error) override;
    void received(const CanFrame& frame, Picoseconds sof, Picoseconds eof) override;
    void receive_failed(CanError error) override;
    void released() override;

private:
    struct Mailbox {
        uint32_t mmr;
        uint32_t mam;
        uint32_t mid;
        uint32_t mdl;
        uint32_t mdh;
        uint32_t msr;        // MTIMESTAMP, MDLC, MRTR, MABT, MRDY, MMI
        uint32_t control;    // MDLC and MRTR of the last CAN_MCR write
        bool request;        // transmit, consumer: frame to send; producer: armed
        bool answer;         // producer: data frame to send; consumer: remote frame sent, waiting
        bool abort_on_wire;  // abort requested while its frame was on the wire
        uint32_t generation; // counts reconfigurations, so a late bus outcome is recognised
    };

    void clear();
    uint32_t mot(unsigned n) const { return mb_[n].mmr & at91::CAN_MOT_MASK; }
    bool enabled() const;
    uint32_t status();
    uint32_t error_state() const;
    void update();

    void write_mr(uint32_t value);
    void write_mmr(unsigned n, uint32_t value);
    void transfer_command(unsigned n);
    void abort_command(unsigned n);
    bool accepts(const Mailbox& m, const CanFrame& frame) const;
    void store(Mailbox& m, const CanFrame& frame, uint32_t stamp);
    bool transfer_pending() const;
    void enter_sleep_if_done();

    void start_sync();
    void sync_check();
    void go_off_bus();
    void count_transmit_error(unsigned amount);
    void recover_from_bus_off();

    uint64_t timer_raw() const;
    // Whether the timer has wrapped since the last wrap that TOVF reported.
    bool timer_wrapped() const;
    void timer_rebase();
    uint32_t timer() const;
    uint32_t stamp(Picoseconds sof, Picoseconds eof);
    void schedule_overflow();

    CanBus& bus_;
    Mailbox mb_[at91::CAN_MAILBOXES];
    uint32_t mr_;
    uint32_t imr_;
    uint32_t br_;
    uint32_t flags_; // read-to-clear bits of CAN_SR: TSTP, CERR, SERR, AERR, FERR, BERR
    uint32_t timestp_;
    uint32_t tec_;
    uint32_t rec_;
    bool bus_off_;
    bool sleeping_;
    bool synced_;
    bool irq_;
    Picoseconds enable_at_;
    Picoseconds synced_at_;
    EventId sync_event_;
    EventId recovery_event_;
    // CAN_TIM: raw bit count timer_base_ at timer_epoch_, counting while the controller is enabled.
    uint64_t timer_base_;
    Picoseconds timer_epoch_;
    uint64_t overflows_seen_; // timer wraps already reported by TOVF
    EventId overflow_event_;
    // When the next wrap comes, worked out once for the timer state it was worked out for.
    struct WrapTime {
        bool known = false;
        uint64_t base, seen;
        Picoseconds epoch;
        uint32_t mode, cycles_per_bit;
        uint64_t clock_hz;
        Picoseconds at;
    };
    mutable WrapTime wrap_;
};

} // namespace sim
