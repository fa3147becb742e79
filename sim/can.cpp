/*
 * Models a CAN controller as a register block on one side and a station on the simulated bus on
 * the other. Register writes change mailbox state and then ask the bus to contend; the bus pulls a
 * frame through offer() and reports the outcome through sent(), failed(), received() or
 * receive_failed(). Those callbacks move the error counters, the mailbox flags and the time stamp,
 * and update() turns the result into the interrupt line. Joining the bus, bus-off recovery and the
 * timer overflow run as events in the board's queue, with an identifier of 0 meaning none is
 * pending. The timer is not ticked: its value is worked out from a base count and an epoch, so
 * timer_rebase() must run before anything that alters its rate or mode.
 */
#include "sim/can.h"

#include <algorithm>

#include "chip/at91sam9263.h"
#include "sim/board.h"

namespace sim {

using namespace at91;

namespace {

constexpr uint32_t kMrMask = 0xFFu;
constexpr uint32_t kIdMask = CAN_MID_MASK | CAN_MIDE;
// The part of a CAN_MCR write that is kept in Mailbox::control and copied into CAN_MSR when a
// transfer starts.
constexpr uint32_t kMsrFrame = CAN_MDLC_MASK | CAN_MRTR;
constexpr uint32_t kErrorPassiveLimit = 128;
constexpr uint32_t kWarningLimit = 96;
constexpr uint32_t kBusOffLimit = 255;
constexpr uint32_t kTransmitErrorStep = 8;
// A good reception in the error-passive range sets the receive counter to this value, below the
// limit of 128, instead of subtracting 1.
constexpr uint32_t kReceiveErrorPassiveReturn = 119;
constexpr uint32_t kCounterMax = 255;
constexpr uint64_t kBusOffRecoveryBits = 128 * kCanIdleBits;
// A bus tag holds the mailbox number in its low 4 bits and the mailbox's generation above them:
// mailbox 3 in generation 5 gives 0x53.
constexpr uint32_t kTagMailboxBits = 4;
constexpr uint32_t kTagMailboxMask = (1u << kTagMailboxBits) - 1;
constexpr uint32_t kTimerWrap = 1u << 16;
constexpr Picoseconds kRoundingSlack = 2; // bit times are rounded to picoseconds

// The clock inputs of the controller: the master clock that CAN_BR divides
// and the controller's peripheral clock.
uint64_t master_clock_hz()
{
    return board().pmc.master_clock_hz();
}
bool peripheral_clock_on()
{
    return board().pmc.peripheral_clock_enabled(kIdCan);
}

uint32_t error_flag(CanError error)
{
    switch (error) {
    case CanError::Crc:
        return CAN_CERR;
    case CanError::Stuff:
        return CAN_SERR;
    case CanError::Ack:
        return CAN_AERR;
    case CanError::Form:
        return CAN_FERR;
    case CanError::Bit:
        return CAN_BERR;
    }
    return 0;
}

// The first byte on the wire goes to the low end of the word: 11 22 33 44 (hex) becomes
// 0x44332211. put_word() is the inverse, and both must keep the same order.
uint32_t data_word(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void put_word(uint32_t word, uint8_t* bytes)
{
    for (unsigned i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    }
}

} // namespace

CanController::CanController(CanBus& bus) : Model("CAN"), bus_(bus)
{
    bus_.attach(this);
    clear();
}

// The events must be cancelled before clear(), which zeroes their identifiers; after that a
// pending callback could no longer be found. The bus then gets the bit length that belongs to the
// cleared CAN_BR.
void CanController::reset()
{
    // Event identifiers are never reused: a reset at any time may cancel.
    for (EventId e : {sync_event_, recovery_event_, overflow_event_}) {
        board().events.cancel(e);
    }
    clear();
    bus_.set_bit_timing(static_cast<uint32_t>(bit_cycles()), master_clock_hz());
    board().set_irq_source(kIdCan, false);
}

// Every register at its reset value, the controller off the bus.
void CanController::clear()
{
    // A fresh Mailbox is all zeros, so its object type, request flags and generation start from 0.
    for (Mailbox& m : mb_) {
        m = Mailbox{};
    }
    mr_ = 0;
    imr_ = 0;
    br_ = 0;
    flags_ = 0;
    timestp_ = 0;
    tec_ = 0;
    rec_ = 0;
    bus_off_ = false;
    sleeping_ = false;
    synced_ = false;
    enable_at_ = 0;
    synced_at_ = 0;
    // The event queue has been reset before the models: no event is pending.
    sync_event_ = 0;
    recovery_event_ = 0;
    overflow_event_ = 0;
    timer_base_ = 0;
    timer_epoch_ = 0;
    overflows_seen_ = 0;
    irq_ = false;
}

// The bits counted so far are banked first, while the bus still converts time at the old rate. The
// overflow event is then placed again, because the remaining bits now take a different time.
void CanController::master_clock_changed(uint32_t hz)
{
    timer_rebase();
    bus_.set_bit_timing(static_cast<uint32_t>(bit_cycles()), hz);
    schedule_overflow();
}

// ---- derived state ---------------------------------------------------------

uint64_t CanController::bit_cycles() const
{
    // Each field holds its length minus one, and the leading 1 is the fixed synchronisation
    // quantum. With BRP 9, PROPAG 2, PHASE1 7 and PHASE2 7 there are 1 + 3 + 8 + 8 = 20 quanta of
    // 10 cycles, so a bit lasts 200 master-clock cycles. A CAN_BR of 0 gives 4 cycles, never 0.
    const uint32_t brp = (br_ & CAN_BRP_MASK) >> CAN_BRP_SHIFT;
    const uint32_t propag = (br_ & CAN_PROPAG_MASK) >> CAN_PROPAG_SHIFT;
    const uint32_t phase1 = (br_ & CAN_PHASE1_MASK) >> CAN_PHASE1_SHIFT;
    const uint32_t phase2 = (br_ & CAN_PHASE2_MASK) >> CAN_PHASE2_SHIFT;
    const uint32_t quanta = 1 + (propag + 1) + (phase1 + 1) + (phase2 + 1);
    return uint64_t(brp + 1) * quanta;
}

// The peripheral clock is looked up at each call, so switching it off takes the controller off the
// bus without any register write here.
bool CanController::enabled() const
{
    return (mr_ & CAN_CANEN) != 0 && peripheral_clock_on();
}

bool CanController::on_bus() const
{
    return enabled() && synced_ && !sleeping_ && !bus_off_;
}

// Exactly one of BOFF, ERRP and ERRA is set, with bus-off taking precedence; WARN comes on top of
// it. A transmit counter of 100 gives ERRA and WARN, one of 130 gives ERRP and WARN.
uint32_t CanController::error_state() const
{
    uint32_t s = 0;
    if (bus_off_) {
        s |= CAN_BOFF;
    } else if (tec_ >= kErrorPassiveLimit || rec_ >= kErrorPassiveLimit) {
        s |= CAN_ERRP;
    } else {
        s |= CAN_ERRA;
    }
    if (tec_ >= kWarningLimit || rec_ >= kWarningLimit) {
        s |= CAN_WARN;
    }
    return s;
}

// Gathers the CAN_SR bits that can be derived from state, plus the read-to-clear ones in flags_.
// TBSY and RBSY are left out and added when the register is read, so they do not drive the
// interrupt line.
uint32_t CanController::status()
{
    uint32_t s = 0;
    for (unsigned n = 0; n < CAN_MAILBOXES; ++n) {
        // MMI is not tested, so a mailbox that only lost or overwrote a frame raises no event bit
        // of its own.
        if (mot(n) != CAN_MOT_DIS && (mb_[n].msr & (CAN_MRDY | CAN_MABT)) != 0) {
            s |= CAN_MBX(n);
        }
    }
    s |= error_state();
    if (sleeping_) {
        s |= CAN_SLEEP;
    } else if (synced_) {
        s |= CAN_WAKEUP;
    }
    if (timer_wrapped()) {
        s |= CAN_TOVF;
    }
    return s | flags_;
}

// To be called after any change to what status() or the interrupt mask depends on. The board is
// told only when the level changes, so repeated calls cost it nothing.
void CanController::update()
{
    const bool line = (status() & imr_ & CAN_IRQ_ALL) != 0;
    if (line != irq_) {
        irq_ = line;
        board().set_irq_source(kIdCan, line);
    }
}

// ---- register access -------------------------------------------------------

uint32_t CanController::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    if (offset >= CAN_MB0 && offset < CAN_MB(CAN_MAILBOXES)) {
        Mailbox& m = mb_[(offset - CAN_MB0) / CAN_MB_STRIDE];
        switch (offset % CAN_MB_STRIDE) {
        case CAN_MMR:
            return m.mmr;
        case CAN_MAM:
            return m.mam;
        case CAN_MID:
            return m.mid;
        case CAN_MFID: {
            // The identifier bits outside the mask, packed from bit 0 up.
            uint32_t fid = 0;
            // The next free bit of the result. If the mask is clear only at bits 0 and 4 and the
            // identifier is 0x10, bit 4 lands in bit 1 and the result is 2.
            unsigned out = 0;
            for (unsigned bit = 0; bit < 29; ++bit) {
                if ((m.mam & (1u << bit)) == 0) {
                    fid |= ((m.mid >> bit) & 1u) << out++;
                }
            }
            return fid;
        }
        case CAN_MSR: {
            // No update() is needed after clearing MMI, since status() does not look at it.
            const uint32_t value = m.msr;
            m.msr &= ~CAN_MMI; // cleared by reading
            return value;
        }
        case CAN_MDL:
            return m.mdl;
        case CAN_MDH:
            return m.mdh;
        default: // CAN_MCR is write-only
            bad_access(offset, false);
        }
    }
    switch (offset) {
    case CAN_MR:
        return mr_;
    case CAN_IMR:
        return imr_;
    case CAN_SR: {
        const Picoseconds now = board().events.now();
        // The value is taken before the flags are cleared, so the reader still sees what this read
        // acknowledges.
        uint32_t value = status();
        if (bus_.transmitter_at(now) == this) {
            value |= CAN_TBSY;
        } else if (bus_.on_wire(now) && on_bus()) {
            value |= CAN_RBSY;
        }
        // TOVF, TSTP and the error flags are cleared by reading.
        flags_ = 0;
        // Acknowledges all wraps up to now at once: with a raw count of 0x2FFFF two wraps are
        // marked as seen. The update() that follows may drop the line, and schedule_overflow() can
        // then arm the event for the next wrap.
        overflows_seen_ = timer_raw() >> 16;
        update();
        schedule_overflow();
        return value;
    }
    case CAN_BR:
        return br_;
    case CAN_TIM:
        return timer();
    case CAN_TIMESTP:
        return timestp_;
    case CAN_ECR:
        // The transmit counter can pass 255, for instance 248 + 8 = 256 on the way to bus-off, so
        // it is capped to keep it inside its register field.
        return std::min(tec_, kCounterMax) << CAN_TEC_SHIFT | std::min(rec_, kCounterMax) << CAN_REC_SHIFT;
    default: // CAN_IER, CAN_IDR, CAN_TCR and CAN_ACR are write-only
        bad_access(offset, false);
    }
}

void CanController::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    if (offset >= CAN_MB0 && offset < CAN_MB(CAN_MAILBOXES)) {
        const unsigned n = (offset - CAN_MB0) / CAN_MB_STRIDE;
        Mailbox& m = mb_[n];
        switch (offset % CAN_MB_STRIDE) {
        case CAN_MMR:
            write_mmr(n, value & CAN_MMR_MASK);
            return;
        case CAN_MAM:
            m.mam = value & kIdMask;
            return;
        case CAN_MID:
            m.mid = value & kIdMask;
            return;
        case CAN_MDL:
            m.mdl = value;
            return;
        case CAN_MDH:
            m.mdh = value;
            return;
        case CAN_MCR:
            if (mot(n) == CAN_MOT_DIS) {
                return; // a disabled mailbox ignores its control register
            }
            // Stored before the commands run because transfer_command() reads it. It also stays
            // for a later CAN_TCR write, which carries no length or MRTR of its own.
            m.control = value & kMsrFrame;
            // The abort comes before the transfer. With both bits set and no frame on the wire,
            // the old request is ended and the new one stays pending; the other order would abort
            // the new request.
            if ((value & CAN_MACR) != 0) {
                abort_command(n);
            }
            if ((value & CAN_MTCR) != 0) {
                transfer_command(n);
            }
            update();
            return;
        default: // CAN_MFID and CAN_MSR are read-only
            bad_access(offset, true);
        }
    }
    switch (offset) {
    case CAN_MR:
        write_mr(value & kMrMask);
        break;
    case CAN_IER:
        imr_ |= value & CAN_IRQ_ALL;
        update();
        schedule_overflow();
        break;
    case CAN_IDR:
        imr_ &= ~value;
        update();
        schedule_overflow();
        break;
    case CAN_BR:
        // Banks the bits counted at the old rate before the bus learns the new one; otherwise the
        // whole time since the epoch would be converted at the new rate.
        timer_rebase();
        br_ = value & CAN_BR_MASK;
        bus_.set_bit_timing(static_cast<uint32_t>(bit_cycles()), master_clock_hz());
        schedule_overflow();
        break;
    case CAN_TCR:
        for (unsigned n = 0; n < CAN_MAILBOXES; ++n) {
            if ((value & CAN_MBX(n)) != 0 && mot(n) != CAN_MOT_DIS) {
                transfer_command(n);
            }
        }
        if ((value & CAN_TIMRST) != 0) {
            // Base, epoch and seen wraps belong together: a count restarted from 0 with old wraps
            // still marked as seen would hide the next overflows.
            timer_base_ = 0;
            timer_epoch_ = board().events.now();
            overflows_seen_ = 0;
            schedule_overflow();
        }
        update();
        break;
    case CAN_ACR:
        for (unsigned n = 0; n < CAN_MAILBOXES; ++n) {
            if ((value & CAN_MBX(n)) != 0 && mot(n) != CAN_MOT_DIS) {
                abort_command(n);
            }
        }
        update();
        break;
    default: // CAN_IMR, CAN_SR, CAN_TIM, CAN_TIMESTP and CAN_ECR are read-only
        bad_access(offset, true);
    }
}

void CanController::write_mr(uint32_t value)
{
    const uint32_t old = mr_;
    // Must come before mr_ changes, because timer_raw() reads CANEN and TIMFRZ from it. When CANEN
    // is being set this also moves the epoch to now, so the time spent disabled is not counted.
    timer_rebase();
    mr_ = value;
    if ((old & CAN_CANEN) != 0 && (value & CAN_CANEN) == 0) {
        go_off_bus();
    }
    if ((old & CAN_LPM) != 0 && (value & CAN_LPM) == 0) {
        sleeping_ = false;
    }
    // With LPM set and nothing to send this sleeps at once, and the synchronisation below is
    // skipped. A pending sync event is left to run, so rewriting CAN_MR does not restart the wait
    // for recessive bits.
    enter_sleep_if_done();
    if (enabled() && !sleeping_ && !synced_ && sync_event_ == 0) {
        start_sync();
    }
    schedule_overflow();
    update();
}

// Setting the object type starts the mailbox afresh.
void CanController::write_mmr(unsigned n, uint32_t value)
{
    Mailbox& m = mb_[n];
    m.mmr = value;
    // A frame of the old configuration may still be on the wire. Its tag carries the old
    // generation, so sent() and failed() leave the new configuration alone.
    ++m.generation;
    m.request = false;
    m.answer = false;
    m.abort_on_wire = false;
    const uint32_t type = mot(n);
    m.msr = (type == CAN_MOT_TX || type == CAN_MOT_PRODUCER) ? CAN_MRDY : 0;
    update();
    // The dropped request may have been the one the bus was about to carry, so the bus chooses
    // again. It may also have been the last one that low-power mode was waiting for.
    bus_.contend();
    enter_sleep_if_done();
}

void CanController::transfer_command(unsigned n)
{
    Mailbox& m = mb_[n];
    switch (mot(n)) {
    case CAN_MOT_RX:
    case CAN_MOT_RXOVERWRITE:
        m.msr &= ~CAN_MRDY; // ready for the next frame
        break;
    case CAN_MOT_TX:
    case CAN_MOT_CONSUMER:
    case CAN_MOT_PRODUCER:
        // Keeps the last time stamp and takes length and MRTR from the control word; MRDY, MABT
        // and MMI are cleared by not being carried over.
        m.msr = (m.msr & CAN_TIMER_MASK) | m.control;
        // For a producer this only arms the mailbox: offer() passes it over until received() sets
        // answer on a matching remote frame.
        m.request = true;
        m.answer = false;
        bus_.contend();
        break;
    default:
        break;
    }
}

void CanController::abort_command(unsigned n)
{
    Mailbox& m = mb_[n];
    const uint32_t type = mot(n);
    if (type != CAN_MOT_TX && type != CAN_MOT_CONSUMER && type != CAN_MOT_PRODUCER) {
        return;
    }
    // Must be built exactly as in offer(), or the bus would not recognise the frame as this
    // mailbox's.
    const uint32_t tag = n | m.generation << kTagMailboxBits;
    if (bus_.carries(this, tag, board().events.now())) {
        m.abort_on_wire = true; // the frame's end decides: sent, or aborted
        return;
    }
    // This also ends a consumer's wait for its data frame and disarms a producer. With nothing
    // requested the command has no effect, and MABT is not set.
    if (m.request || m.answer) {
        m.request = false;
        m.answer = false;
        m.msr |= CAN_MABT | CAN_MRDY;
        bus_.contend();
        enter_sleep_if_done();
    }
}

// ---- the bus ---------------------------------------------------------------

bool CanController::transfer_pending() const
{
    for (unsigned n = 0; n < CAN_MAILBOXES; ++n) {
        const uint32_t type = mot(n);
        const Mailbox& m = mb_[n];
        if (((type == CAN_MOT_TX || type == CAN_MOT_CONSUMER) && m.request && !m.answer) ||
            (type == CAN_MOT_PRODUCER && m.answer)) {
            return true;
        }
    }
    return false;
}

// Chooses the frame to contend with but changes no mailbox, so a frame that fails is simply
// offered again until sent(), an abort or a reconfiguration ends the request.
bool CanController::offer(CanFrame* frame, uint32_t* tag)
{
    if (!on_bus()) {
        return false;
    }
    int best = -1;
    uint32_t best_prior = 0;
    for (unsigned n = 0; n < CAN_MAILBOXES; ++n) {
        const uint32_t type = mot(n);
        const Mailbox& m = mb_[n];
        const bool pending = ((type == CAN_MOT_TX || type == CAN_MOT_CONSUMER) && m.request && !m.answer) ||
                             (type == CAN_MOT_PRODUCER && m.answer);
        const uint32_t prior = m.mmr & CAN_PRIOR_MASK;
        // The strict comparison keeps the lower mailbox number on a tie: mailboxes 2 and 5 with
        // equal PRIOR give 2.
        if (pending && (best < 0 || prior < best_prior)) {
            best = static_cast<int>(n);
            best_prior = prior;
        }
    }
    if (best < 0) {
        return false;
    }
    const Mailbox& m = mb_[best];
    CanFrame f;
    f.extended = (m.mid & CAN_MIDE) != 0;
    f.id = f.extended ? (m.mid & CAN_MID_MASK) : (m.mid & CAN_MIDVA_MASK) >> CAN_MIDVA_SHIFT;
    // The length comes from CAN_MSR, where transfer_command() put it, so writing CAN_MCR without a
    // transfer command leaves a waiting frame as it was.
    f.dlc = static_cast<uint8_t>((m.msr & CAN_MDLC_MASK) >> CAN_MDLC_SHIFT);
    switch (mot(best)) {
    case CAN_MOT_CONSUMER:
        f.remote = true;
        break;
    case CAN_MOT_PRODUCER:
        f.remote = false;
        break;
    default:
        f.remote = (m.msr & CAN_MRTR) != 0;
        break;
    }
    put_word(m.mdl, f.data);
    put_word(m.mdh, f.data + 4);
    *frame = f;
    *tag = static_cast<uint32_t>(best) | m.generation << kTagMailboxBits;
    return true;
}

// The counter, time stamp and TSTP follow the frame itself and change even if the mailbox has been
// reconfigured meanwhile; only the mailbox update depends on the generation.
void CanController::sent(uint32_t tag, Picoseconds sof, Picoseconds eof)
{
    if (tec_ > 0) {
        --tec_;
    }
    const uint32_t ts = stamp(sof, eof);
    const unsigned n = tag & kTagMailboxMask;
    Mailbox& m = mb_[n];
    // Shifting the generation into the tag loses its top 4 bits, so the mailbox's counter is cut
    // to the same 28 bits before comparing.
    if ((tag >> kTagMailboxBits) == (m.generation & (~0u >> kTagMailboxBits))) {
        m.abort_on_wire = false;
        m.msr = (m.msr & ~CAN_TIMER_MASK) | ts;
        switch (mot(n)) {
        case CAN_MOT_CONSUMER:
            // MRDY stays clear here; received() sets it when the data frame is stored.
            m.answer = true; // the remote frame is out: wait for the data frame
            break;
        default:
            m.request = false;
            m.answer = false;
            m.msr |= CAN_MRDY;
            break;
        }
    }
    update();
    enter_sleep_if_done();
}

// The request stays set, so the frame is retried unless an abort was asked for while it was on the
// wire.
void CanController::failed(uint32_t tag, CanError error)
{
    flags_ |= error_flag(error);
    // An error-passive transmitter does not count a missing acknowledge.
    if (!(error == CanError::Ack && (error_state() & CAN_ERRP) != 0)) {
        count_transmit_error(kTransmitErrorStep);
    }
    const unsigned n = tag & kTagMailboxMask;
    Mailbox& m = mb_[n];
    if ((tag >> kTagMailboxBits) == (m.generation & (~0u >> kTagMailboxBits)) && m.abort_on_wire) {
        m.abort_on_wire = false;
        m.request = false;
        m.answer = false;
        m.msr |= CAN_MABT | CAN_MRDY;
    }
    update();
    enter_sleep_if_done();
}

bool CanController::accepts(const Mailbox& m, const CanFrame& frame) const
{
    // Without MIDE in the mask, frames of both formats pass this test. Only mask bits that are set
    // are compared: with mask 0x1FFFFFF0 and CAN_MID 0x120, the extended identifier 0x12B is
    // accepted (difference 0x0B, masked to 0) and 0x130 is not (difference 0x10).
    if ((m.mam & CAN_MIDE) != 0 && ((m.mid & CAN_MIDE) != 0) != frame.extended) {
        return false;
    }
    if (frame.extended) {
        return ((frame.id ^ m.mid) & m.mam & CAN_MID_MASK) == 0;
    }
    // A standard frame has only the MIDVA bits, so the rest of the mask is ignored for it.
    return (((frame.id << CAN_MIDVA_SHIFT) ^ m.mid) & m.mam & CAN_MIDVA_MASK) == 0;
}

void CanController::store(Mailbox& m, const CanFrame& frame, uint32_t ts)
{
    m.mid = frame.extended ? ((frame.id & CAN_MID_MASK) | CAN_MIDE) : ((frame.id << CAN_MIDVA_SHIFT) & CAN_MIDVA_MASK);
    // A remote frame has no data, so the data registers keep their contents. For a data frame the
    // bytes past its length read as 0: with 2 bytes, CAN_MDH becomes 0.
    if (!frame.remote) {
        uint8_t bytes[8] = {};
        std::copy(frame.data, frame.data + frame.data_bytes(), bytes);
        m.mdl = data_word(bytes);
        m.mdh = data_word(bytes + 4);
    }
    // MMI is carried over because received() sets it just before storing over an unread frame.
    m.msr = (m.msr & CAN_MMI) | CAN_MRDY | (frame.remote ? CAN_MRTR : 0) |
            (uint32_t(frame.dlc) << CAN_MDLC_SHIFT & CAN_MDLC_MASK) | ts;
}

void CanController::received(const CanFrame& frame, Picoseconds sof, Picoseconds eof)
{
    // A frame that began before the controller had synchronised is ignored, even if it ends
    // afterwards.
    if (!on_bus() || synced_at_ > sof) {
        return;
    }
    if (rec_ > kErrorPassiveLimit - 1) {
        rec_ = kReceiveErrorPassiveReturn;
    } else if (rec_ > 0) {
        --rec_;
    }
    // Stamped once before the search, so CAN_TIMESTP and TSTP change even when no mailbox takes
    // the frame.
    const uint32_t ts = stamp(sof, eof);
    for (unsigned n = 0; n < CAN_MAILBOXES; ++n) {
        // A break means the frame has been taken; a matching mailbox that cannot use it lets the
        // search go on to higher numbers.
        Mailbox& m = mb_[n];
        if (!accepts(m, frame)) {
            continue;
        }
        const bool ready = (m.msr & CAN_MRDY) != 0;
        const uint32_t type = mot(n);
        if (type == CAN_MOT_RX) {
            if (ready) {
                m.msr |= CAN_MMI; // full: the frame goes on to the next mailbox
                continue;
            }
            store(m, frame, ts);
            break;
        }
        if (type == CAN_MOT_RXOVERWRITE) {
            if (ready) {
                m.msr |= CAN_MMI;
            }
            store(m, frame, ts);
            break;
        }
        // The answer flag means the remote frame has gone out, so a matching data frame that
        // arrives earlier is not taken for the answer.
        if (type == CAN_MOT_CONSUMER && m.answer && !frame.remote) {
            m.request = false;
            m.answer = false;
            store(m, frame, ts);
            break;
        }
        if (type == CAN_MOT_PRODUCER && m.request && !m.answer && frame.remote) {
            // Turns the armed producer into a pending transmission that offer() can choose. The
            // remote frame itself is not stored, and MRDY waits for sent().
            m.answer = true;
            bus_.contend();
            break;
        }
    }
    update();
}

void CanController::receive_failed(CanError error)
{
    if (!on_bus()) {
        return;
    }
    flags_ |= error_flag(error);
    // Receive errors stop at 255 and cannot cause bus-off, which depends on the transmit counter
    // alone.
    rec_ = std::min(rec_ + 1, kCounterMax);
    update();
}

void CanController::count_transmit_error(unsigned amount)
{
    tec_ += amount;
    // Bus-off needs more than 255: from 0, the 32nd step of 8 reaches 256. The test of bus_off_
    // keeps a second recovery event from being started.
    if (tec_ <= kBusOffLimit || bus_off_) {
        return;
    }
    // Set before the bus is asked to contend, so that on_bus() is already false and offer() gives
    // no frame.
    bus_off_ = true;
    bus_.abandon(this);
    bus_.contend();
    recovery_event_ = board().events.after(bus_.bits_to_time(kBusOffRecoveryBits), [this] {
        recovery_event_ = 0;
        recover_from_bus_off();
    });
}

void CanController::recover_from_bus_off()
{
    // synced_ was left alone during bus-off, so a controller that is still synchronised is back on
    // the bus at once, and its pending requests take part in the contention below.
    bus_off_ = false;
    tec_ = 0;
    rec_ = 0;
    update();
    bus_.contend();
}

// Retries a synchronisation that sync_check() gave up on a stuck bus without leaving an event.
// enable_at_ still holds the time of the original start.
void CanController::released()
{
    if (enabled() && !sleeping_ && !synced_ && sync_event_ == 0) {
        sync_check();
    }
}

// ---- power and synchronisation ---------------------------------------------

void CanController::enter_sleep_if_done()
{
    if ((mr_ & CAN_LPM) == 0 || sleeping_ || transfer_pending()) {
        return;
    }
    // Set before go_off_bus(), whose update() already has to see the sleeping state.
    sleeping_ = true;
    go_off_bus();
}

void CanController::go_off_bus()
{
    // Leaves the bus in an order that matters: with synced_ false first, offer() returns nothing
    // during the contention, and with the sync event cancelled the controller cannot rejoin by
    // itself.
    synced_ = false;
    if (sync_event_ != 0) {
        board().events.cancel(sync_event_);
        sync_event_ = 0;
    }
    bus_.abandon(this);
    bus_.contend();
    update();
}

void CanController::start_sync()
{
    enable_at_ = board().events.now();
    synced_ = false;
    sync_check();
}

// Synchronised once 11 recessive bits have passed since the controller was
// enabled (or woke up).
void CanController::sync_check()
{
    // Either the event has just fired or none was pending; cleared first because write_mr() and
    // released() start a check only when this is 0.
    sync_event_ = 0;
    if (!enabled() || sleeping_) {
        return;
    }
    const Picoseconds now = board().events.now();
    const Picoseconds since = bus_.recessive_since(now);
    // No recessive stretch is running. If a frame is on the wire, look again after its end and the
    // intermission.
    if (since == kForever) {
        if (!bus_.stuck()) {
            sync_event_ =
                board().events.at(bus_.wire_end() + bus_.bits_to_time(kCanIntermissionBits), [this] { sync_check(); });
        }
        return; // a stuck bus: released() tries again
    }
    // The wait counts from the later of the two: recessive since bit 3 but enabled at bit 5 gives
    // bit 16. The slack accepts a time that rounding puts up to 2 ps ahead.
    const Picoseconds at = std::max(since, enable_at_) + bus_.bits_to_time(kCanIdleBits);
    if (now + kRoundingSlack >= at) {
        synced_ = true;
        synced_at_ = now;
        update();
        bus_.contend();
        return;
    }
    // The event checks again instead of synchronising directly, because traffic in the meantime
    // moves the start of the recessive stretch.
    sync_event_ = board().events.at(at, [this] { sync_check(); });
}

// ---- timer -----------------------------------------------------------------

uint64_t CanController::timer_raw() const
{
    // The result is not cut to 16 bits: the low 16 are CAN_TIM and the bits above count the wraps.
    // Frozen at 0xFFFF it never shows a wrap.
    uint64_t raw = timer_base_;
    const Picoseconds now = board().events.now();
    if ((mr_ & CAN_CANEN) != 0 && now > timer_epoch_) {
        raw += bus_.time_to_bits(now - timer_epoch_);
    }
    if ((mr_ & CAN_TIMFRZ) != 0) {
        raw = std::min<uint64_t>(raw, CAN_TIMER_MASK);
    }
    return raw;
}

bool CanController::timer_wrapped() const
{
    // The same as (timer_raw() >> 16) > overflows_seen_, from the time of the wrap.
    const uint32_t mode = mr_ & (CAN_CANEN | CAN_TIMFRZ);
    WrapTime& w = wrap_;
    // status() asks this often, so the time of the wrap is kept and worked out again only when one
    // of its inputs differs. Anything new that affects the timer must be added to this comparison.
    if (!w.known || w.base != timer_base_ || w.seen != overflows_seen_ || w.epoch != timer_epoch_ || w.mode != mode ||
        w.cycles_per_bit != bus_.cycles_per_bit() || w.clock_hz != bus_.clock_hz()) {
        w = WrapTime{true, timer_base_,           overflows_seen_, timer_epoch_,
                     mode, bus_.cycles_per_bit(), bus_.clock_hz(), kForever};
        // With no wrap seen and a base of 65000 the target is 65536, so the wrap comes 536 bits
        // after the epoch. A disabled timer below its target keeps kForever.
        const uint64_t target = (overflows_seen_ + 1) * kTimerWrap;
        if ((mode & CAN_TIMFRZ) != 0) {
            w.at = kForever; // the timer stops at its largest value
        } else if (timer_base_ >= target) {
            w.at = 0;
        } else if ((mode & CAN_CANEN) != 0) {
            const Picoseconds span = bus_.span_of_bits(target - timer_base_);
            // Compared by subtraction so that the sum cannot overflow for a very distant wrap.
            w.at = span >= kForever - timer_epoch_ ? kForever : timer_epoch_ + span;
        }
    }
    return board().events.now() >= w.at;
}

void CanController::timer_rebase()
{
    // The base must be taken before the epoch moves, since timer_raw() measures from the old
    // epoch.
    timer_base_ = timer_raw();
    timer_epoch_ = board().events.now();
}

uint32_t CanController::timer() const
{
    return static_cast<uint32_t>(timer_raw() & CAN_TIMER_MASK);
}

// The timer at the frame's start or end: CAN_TIMESTP and the mailbox's MTIMESTAMP.
uint32_t CanController::stamp(Picoseconds sof, Picoseconds eof)
{
    const Picoseconds t = (mr_ & CAN_TEOF) != 0 ? eof : sof;
    // The same sum as timer_raw(), but for time t instead of now. If the timer was rebased after
    // t, the base itself is used, as earlier counts are no longer known.
    uint64_t raw = timer_base_;
    if ((mr_ & CAN_CANEN) != 0 && t > timer_epoch_) {
        raw += bus_.time_to_bits(t - timer_epoch_);
    }
    if ((mr_ & CAN_TIMFRZ) != 0) {
        raw = std::min<uint64_t>(raw, CAN_TIMER_MASK);
    }
    timestp_ = static_cast<uint32_t>(raw & CAN_TIMER_MASK);
    flags_ |= CAN_TSTP;
    return timestp_;
}

// An event only while the overflow interrupt is enabled and not yet pending.
void CanController::schedule_overflow()
{
    if (overflow_event_ != 0) {
        board().events.cancel(overflow_event_);
        overflow_event_ = 0;
    }
    if ((imr_ & CAN_TOVF) == 0 || (mr_ & CAN_CANEN) == 0 || (mr_ & CAN_TIMFRZ) != 0) {
        return;
    }
    const uint64_t raw = timer_raw();
    // An unread overflow already holds the line up; reading CAN_SR calls this again.
    if ((raw >> 16) > overflows_seen_) {
        return;
    }
    const uint64_t target = ((raw >> 16) + 1) * kTimerWrap;
    const Picoseconds now = board().events.now();
    // A raw count of 70000 gives the target 131072. The event is put at least 1 ps ahead, so if
    // rounding makes it fire just short of the wrap, rescheduling still moves time forward.
    const Picoseconds at = std::max(timer_epoch_ + bus_.bits_to_time(target - timer_base_), now + 1);
    overflow_event_ = board().events.at(at, [this] {
        overflow_event_ = 0;
        update();
        schedule_overflow();
    });
}

} // namespace sim
