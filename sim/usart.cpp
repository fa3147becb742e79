/*
 * Simulates a serial port, USART or debug unit (DBGU), by decoding the line ahead of time instead
 * of ticking for each bit. decode_next() turns the input into timed events in ahead_, and sync()
 * applies those due by now to rx_ and pdc_, the state that registers show. schedule_rx() replays
 * the rest on copies of that state to find when the interrupt line would rise, and queues one
 * wake-up for it. Transmission alternates between serve_tx() and tx_done(). A state change needs
 * sync() before it, then update(), then schedule_rx(), which relies on the level update() has set.
 */
#include "sim/usart.h"

#include <algorithm>

#include "chip/at91sam9263_dbgu.h"
#include "chip/at91sam9263_pdc.h"
#include "chip/at91sam9263_usart.h"
#include "sim/board.h"
#include "sim/sdram.h"

namespace sim {

using namespace at91;

namespace {

// Interrupt sources of each unit (US_IER/IDR/IMR, DBGU_IER/IDR/IMR).
constexpr uint32_t kUsartSources = US_RXRDY | US_TXRDY | US_RXBRK | US_ENDRX | US_ENDTX | US_OVRE | US_FRAME | US_PARE |
                                   US_TIMEOUT | US_TXEMPTY | US_ITERATION | US_TXBUFE | US_RXBUFF | US_NACK | US_RIIC |
                                   US_DSRIC | US_DCDIC | US_CTSIC;
// Code below uses the US_ names for both units; this mask keeps bits that only the USART has, such
// as US_TIMEOUT, out of the DBGU's IMR.
constexpr uint32_t kDbguSources = DBGU_RXRDY | DBGU_TXRDY | DBGU_ENDRX | DBGU_ENDTX | DBGU_OVRE | DBGU_FRAME |
                                  DBGU_PARE | DBGU_TXEMPTY | DBGU_TXBUFE | DBGU_RXBUFF | DBGU_COMMTX | DBGU_COMMRX;
// Status bits that the receiver side changes.
constexpr uint32_t kReceiverBits =
    US_RXRDY | US_RXBRK | US_ENDRX | US_OVRE | US_FRAME | US_PARE | US_TIMEOUT | US_RXBUFF;
constexpr uint32_t kFidiReset = 0x174;
// Decoded events the receiver looks ahead at most before it stops to catch up.
constexpr size_t kLookahead = 2048;
// The DBGU ignores writes to the offset of the USART's timeguard register.
constexpr uint32_t kDbguReserved28 = 0x28;

EventQueue& queue()
{
    return board().events;
}

// One switch shared by all units. decode_run() looks at it while decoding, so runs already waiting
// in ahead_ stay whole after it is turned off.
bool whole_characters_on = true;

} // namespace

bool whole_characters()
{
    return whole_characters_on;
}

void set_whole_characters(bool on)
{
    whole_characters_on = on;
}

// The name parameter has been moved from by the time pdc_ is built, so the PDC gets its name
// through the base class.
Usart::Usart(std::string name, unsigned peripheral_id, Kind kind)
    : Model(std::move(name)), kind_(kind), id_(peripheral_id), pdc_(this->name())
{
}

Usart::~Usart() = default;

// Neither pointer is owned, and null means nothing is connected. Events decoded from the old input
// are dropped, and decoding resumes at the last applied position.
void Usart::connect(SerialInput* input, SerialOutput* output)
{
    // Called while the board is built too: no look at time here.
    input_ = input;
    output_ = output;
    input_exhausted_ = false;
    ahead_.clear();
    hunt_ = applied_hunt_;
    in_break_ = applied_in_break_;
}

// Either callback may be empty: the clock then has its default rate, or counts as running.
void Usart::set_clocks(std::function<uint64_t()> master_clock_hz, std::function<bool()> clock_enabled)
{
    master_clock_hz_ = std::move(master_clock_hz);
    clock_enabled_ = std::move(clock_enabled);
}

uint64_t Usart::master_clock() const
{
    return master_clock_hz_ ? master_clock_hz_() : kDefaultMasterClock;
}

bool Usart::clock_running() const
{
    return clock_enabled_ ? clock_enabled_() : true;
}

// Bytes per character for the PDC and THR: 9-bit characters take a halfword, others a byte.
unsigned Usart::transfer_size() const
{
    return !is_dbgu() && (mr_ & US_MODE9) != 0 ? 2 : 1;
}

void Usart::reset()
{
    if (rx_event_ != 0 && queue().pending(rx_event_)) {
        queue().cancel(rx_event_);
    }
    if (tx_event_ != 0 && queue().pending(tx_event_)) {
        queue().cancel(tx_event_);
    }
    rx_event_ = tx_event_ = 0;
    mr_ = imr_ = brgr_ = rtor_ = ttgr_ = if_ = fnr_ = 0;
    fidi_ = kFidiReset;
    pdc_.reset();
    rx_enabled_ = false;
    rx_ = RxState();
    // With rx_enabled_ false the format has a bit time of 0, so nothing is decoded until control()
    // enables the receiver.
    format_ = format();
    ahead_.clear();
    input_exhausted_ = false;
    hunt_ = applied_hunt_ = queue().now();
    in_break_ = applied_in_break_ = false;
    tx_enabled_ = false;
    thr_full_ = false;
    thr_ = 0;
    shifting_ = false;
    if (output_ != nullptr) {
        output_->reset_output();
    }
    events_fired_ = 0;
    irq_level_ = true; // forces the line low below
    update();
}

// ---------------------------------------------------------------------------
// Status and interrupt line.

Picoseconds Usart::bit_time() const
{
    // Returns picoseconds per bit, where 0 means that there is no baud rate clock: decode_next()
    // then finds nothing and serve_tx() holds its character back.
    const uint64_t mck = master_clock();
    const uint64_t cd = brgr_ & US_CD_MASK;
    if (mck == 0 || cd == 0 || !clock_running()) {
        return 0;
    }
    uint64_t cycles; // master clock cycles per bit
    if (is_dbgu()) {
        cycles = 16 * cd;
    } else {
        if ((mr_ & US_SYNC) != 0) {
            return 0;
        }
        const uint64_t fp = (brgr_ & US_FP_MASK) >> US_FP_SHIFT;
        // This is 16 (or 8 with OVER) times CD + FP/8, kept in integers. With OVER clear, CD 54
        // and FP 2 it is 2 * (432 + 2) = 868 cycles, which at 100 MHz gives 8680000 ps, about
        // 115207 baud.
        cycles = ((mr_ & US_OVER) != 0 ? 1 : 2) * (8 * cd + fp);
        switch (mr_ & US_USCLKS_MASK) {
        case US_USCLKS_MCK:
            break;
        case US_USCLKS_MCK_DIV:
            cycles *= 8;
            break;
        default:
            return 0; // SCK or reserved: no clock on this board
        }
    }
    // Adding mck / 2 rounds to the nearest picosecond. With a 16-bit CD and the divider of 8 the
    // product stays below 8.4e18, so it fits in 64 bits.
    return (cycles * 1000000000000ull + mck / 2) / mck;
}

// Takes the state as arguments so that schedule_rx() can ask what the status would be on its
// copies, by the same rules that csr() uses for the real state.
uint32_t Usart::rx_status(const RxState& s, const Pdc& p) const
{
    uint32_t v = 0;
    v |= s.rxrdy ? US_RXRDY : 0;
    v |= s.rxbrk ? US_RXBRK : 0;
    v |= p.end_rx() ? US_ENDRX : 0;
    v |= s.ovre ? US_OVRE : 0;
    v |= s.frame ? US_FRAME : 0;
    v |= s.pare ? US_PARE : 0;
    v |= s.timeout ? US_TIMEOUT : 0;
    v |= p.rx_buffer_full() ? US_RXBUFF : 0;
    return v;
}

uint32_t Usart::csr() const
{
    uint32_t v = rx_status(rx_, pdc_);
    v |= tx_enabled_ && !thr_full_ ? US_TXRDY : 0;
    // TXEMPTY needs both the holding and the shift register empty, while TXRDY above needs only
    // the first. A disabled transmitter shows neither.
    v |= tx_enabled_ && !thr_full_ && !shifting_ ? US_TXEMPTY : 0;
    v |= pdc_.end_tx() ? US_ENDTX : 0;
    v |= pdc_.tx_buffer_empty() ? US_TXBUFE : 0;
    return v;
}

// Drives the interrupt line only when its level changes. irq_level_ must be current before
// schedule_rx() runs, because a line already up makes that return early.
void Usart::update()
{
    const bool level = (csr() & imr_) != 0;
    if (level == irq_level_) {
        return;
    }
    irq_level_ = level;
    if (irq_output_) {
        irq_output_(level);
    } else {
        board().set_irq_source(id_, level);
    }
}

// ---------------------------------------------------------------------------
// Register access.

uint32_t Usart::read(uint32_t offset, unsigned size)
{
    const bool holding = offset == US_RHR;
    if (size != 4 && !holding) {
        bad_access(offset, false);
    }
    // Bring the receiver up to now first; the state may be old, since no event is queued for
    // characters that raise no interrupt.
    bool changed = sync();
    uint32_t value = 0;
    if (offset >= kPeriphPdcOffset) {
        if (!pdc_.read(offset - kPeriphPdcOffset, &value)) {
            bad_access(offset, false);
        }
    } else {
        switch (offset) {
        case US_MR:
            value = mr_;
            break;
        case US_IMR:
            value = imr_;
            break;
        case US_CSR:
            value = csr();
            break;
        case US_RHR:
            // Reading RHR clears RXRDY.
            value = rx_.rhr;
            rx_.rxrdy = false;
            changed = true;
            break;
        case US_BRGR:
            value = brgr_;
            break;
        case US_RTOR:
            if (is_dbgu()) {
                bad_access(offset, false);
            }
            value = rtor_;
            break;
        case US_TTGR:
            if (is_dbgu()) {
                bad_access(offset, false);
            }
            value = ttgr_;
            break;
        case US_FIDI: // DBGU_CIDR
            value = is_dbgu() ? kDbguChipId : fidi_;
            break;
        case US_NER: // DBGU_EXID
            value = 0;
            break;
        case DBGU_FNR:
            if (!is_dbgu()) {
                bad_access(offset, false);
            }
            value = fnr_;
            break;
        case US_IF:
            if (is_dbgu()) {
                bad_access(offset, false);
            }
            value = if_;
            break;
        default:
            bad_access(offset, false); // CR, IER, IDR and THR are write-only
        }
    }
    // If nothing changed, the wake-up already queued is still right. Reading RHR counts as a
    // change because the next character then no longer overruns.
    if (changed) {
        update();
        schedule_rx();
    }
    return size == 1 ? value & 0xFF : value;
}

void Usart::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4 && offset != US_THR) {
        bad_access(offset, true);
    }
    // Characters that ended before this write must be applied under the old settings, so this
    // comes before any register changes.
    sync();
    const bool clocked = clock_running();
    if (clocked) {
        configure(); // the peripheral clock may have been switched on since
    }
    if (offset >= kPeriphPdcOffset) {
        if (!Pdc::writable(offset - kPeriphPdcOffset)) {
            bad_access(offset, true);
        }
        if (clocked) {
            pdc_.write(offset - kPeriphPdcOffset, value);
            // A character already waiting in RHR moves to memory as soon as the channel is active,
            // and in the same way a new transmit buffer starts sending at once.
            serve_rx_pdc(rx_, pdc_, true);
            serve_tx();
        }
    } else {
        const uint32_t sources = is_dbgu() ? kDbguSources : kUsartSources;
        switch (offset) {
        case US_CR:
            if (clocked) {
                control(value);
            }
            break;
        case US_MR:
            if (clocked) {
                mr_ = value;
                configure();
            }
            break;
        case US_IER:
            if (clocked) {
                imr_ |= value & sources;
            }
            break;
        case US_IDR:
            if (clocked) {
                imr_ &= ~(value & sources);
            }
            break;
        case US_THR:
            if (clocked && tx_enabled_) {
                // A write while the holding register is still full replaces the character waiting
                // there.
                thr_ = static_cast<uint16_t>(value & (transfer_size() == 2 ? 0x1FF : 0xFF));
                thr_full_ = true;
                serve_tx();
            }
            break;
        case US_BRGR:
            if (clocked) {
                brgr_ = value & (is_dbgu() ? DBGU_CD_MASK : (US_CD_MASK | US_FP_MASK));
                configure();
            }
            break;
        case US_RTOR:
            if (is_dbgu()) {
                bad_access(offset, true);
            }
            if (clocked) {
                rtor_ = value & US_TO_MASK;
                // Writing 0 turns the time-out off, so a count under way must not expire later.
                if (rtor_ == 0) {
                    rx_.timeout_running = false;
                }
            }
            break;
        case US_TTGR: // reserved on the DBGU, where writes are ignored
            if (clocked && !is_dbgu()) {
                ttgr_ = value & US_TG_MASK;
            }
            static_assert(US_TTGR == kDbguReserved28, "the DBGU's reserved word");
            break;
        case US_FIDI:
            if (is_dbgu()) {
                bad_access(offset, true); // CIDR is read-only
            }
            if (clocked) {
                fidi_ = value & 0x7FF;
            }
            break;
        case US_IF:
            if (is_dbgu()) {
                bad_access(offset, true);
            }
            if (clocked) {
                if_ = value & 0xFF;
            }
            break;
        case DBGU_FNR:
            if (!is_dbgu()) {
                bad_access(offset, true);
            }
            fnr_ = value & 1;
            break;
        default:
            bad_access(offset, true); // IMR, CSR, RHR and NER are read-only
        }
    }
    update();
    schedule_rx();
}

void Usart::control(uint32_t value)
{
    const Picoseconds now = queue().now();
    // Resets first (each leaves its side disabled), then enables, then disables:
    // a disable wins over an enable in the same write.
    if ((value & US_RSTRX) != 0) {
        rx_enabled_ = false;
        rx_.rxrdy = false;
        rx_.rhr = 0;
    }
    if ((value & US_RSTTX) != 0) {
        tx_enabled_ = false;
        transmitter_reset();
    }
    if ((value & US_RSTSTA) != 0) {
        rx_.pare = rx_.frame = rx_.ovre = rx_.rxbrk = false;
    }
    // Taken after the resets, so RSTRX with RXEN in one write sees the receiver go from off to on.
    // RSTRX alone leaves both values false, which is why the test further down also looks at the
    // RSTRX bit.
    const bool rx_was = rx_enabled_;
    if ((value & US_RXEN) != 0) {
        rx_enabled_ = true;
    }
    if ((value & US_RXDIS) != 0) {
        rx_enabled_ = false;
    }
    if ((value & US_TXEN) != 0) {
        tx_enabled_ = true;
    }
    if ((value & US_TXDIS) != 0) {
        tx_enabled_ = false;
    }
    if (!is_dbgu()) {
        if ((value & US_STTTO) != 0) {
            // The count waits for the next character.
            rx_.timeout = false;
            rx_.timeout_running = false;
        }
        // Unlike STTTO, this starts the count now without waiting for a character. If a write has
        // both bits, this one takes effect last and the count runs.
        if ((value & US_RETTO) != 0 && rtor_ != 0) {
            rx_.timeout = false;
            rx_.timeout_running = true;
            rx_.timeout_deadline = now + bit_time() * rtor_;
        }
    }
    // Enabling a receiver that is already on changes nothing here, so a character in progress
    // survives. Otherwise decoding starts afresh from now, with any break forgotten.
    if ((value & US_RSTRX) != 0 || rx_was != rx_enabled_) {
        applied_in_break_ = false;
        format_ = format();
        restart_decoding(now);
    }
    // Runs last because TXEN may let the PDC fill the holding register. After TXDIS a character
    // already in that register is still sent, but no new one is fetched.
    serve_tx();
}

// Collects what decoding depends on, so that one comparison in configure() shows whether events
// decoded ahead still hold. Parity is the raw mode field: 0 even, 1 odd, 2 space, 3 mark. CHRL 0
// to 3 gives 5 to 8 data bits, and MODE9 overrides it.
Usart::RxFormat Usart::format() const
{
    RxFormat f;
    f.bit = rx_enabled_ ? bit_time() : 0;
    if (is_dbgu()) {
        f.parity = static_cast<uint8_t>((mr_ & DBGU_PAR_MASK) >> 9);
    } else {
        f.data_bits = (mr_ & US_MODE9) != 0 ? 9 : static_cast<uint8_t>(5 + ((mr_ & US_CHRL_MASK) >> 6));
        f.parity = static_cast<uint8_t>((mr_ & US_PAR_MASK) >> 9);
        f.msb_first = (mr_ & US_MSBF) != 0;
    }
    return f;
}

// Does nothing when the format is the same, so rewriting MR or BRGR with equal values does not
// disturb reception.
void Usart::configure()
{
    const RxFormat f = format();
    if (f != format_) {
        // A character being received when the format changes is lost.
        format_ = f;
        restart_decoding(queue().now());
    }
}

// For use at the moment a clock changes: sync() still works with the old format_, so characters up
// to now keep the old bit time, and configure() then adopts the new one.
void Usart::clocks_changed()
{
    sync();
    configure();
    update();
    schedule_rx();
}

// ---------------------------------------------------------------------------
// Receiver.

void Usart::restart_decoding(Picoseconds from)
{
    // Moves both the look-ahead position and the applied one to the given time. The break state
    // stays as applied, so a caller that wants it forgotten clears applied_in_break_ first.
    input_exhausted_ = false;
    ahead_.clear();
    hunt_ = applied_hunt_ = from;
    in_break_ = applied_in_break_;
}

// The input reports here that its signal differs from the given time on. Events before that time
// are kept and later ones are decoded again; without this call an exhausted input is not looked at
// again.
void Usart::input_changed(Picoseconds from)
{
    sync();
    input_exhausted_ = false;
    while (!ahead_.empty() && ahead_.back().time >= from) {
        ahead_.pop_back();
    }
    if (!ahead_.empty()) {
        // Of characters taken whole, those decoded before `from` stay.
        RxEvent& e = ahead_.back();
        if (e.hunt_after >= from) {
            // Keeps the characters sampled strictly before `from`. With time 100, stride 50 and
            // from 200 this is 99 / 50 + 1 = 2, the ones at 100 and 150. Single events end at
            // their own time, so they do not get here and a stride of 0 is not divided by.
            e.count = static_cast<size_t>((from - e.time - 1) / e.stride) + 1;
            e.hunt_after = e.time + e.stride * (e.count - 1);
        }
    }
    // Decoding resumes after the last event kept, or after the last one applied if none is left.
    if (ahead_.empty()) {
        hunt_ = applied_hunt_;
        in_break_ = applied_in_break_;
    } else {
        hunt_ = ahead_.back().hunt_after;
        in_break_ = ahead_.back().in_break_after;
    }
    update();
    schedule_rx();
}

// Finds the next event from hunt_ on, which may lie in the future, and moves hunt_ past it.
// Returns false when there is no bit clock, no input, or no further edge known to the input.
bool Usart::decode_next(RxEvent* out)
{
    const Picoseconds bit = format_.bit;
    if (bit == 0 || input_ == nullptr) {
        return false;
    }
    SerialInput& in = *input_;
    for (;;) {
        if (in_break_) {
            // The break ends with mark for at least 2/16 of a bit period.
            const Picoseconds rise = in.level(hunt_) ? hunt_ : in.next_edge(hunt_, true);
            if (rise == kForever) {
                return false;
            }
            const Picoseconds fall = in.next_edge(rise, false);
            const Picoseconds need = bit / 8;
            // A mark shorter than this does not end the break; the search goes on from where the
            // line falls again. For a bit of 8000 ps the line must stay high for 1000 ps.
            if (fall == kForever || fall - rise >= need) {
                hunt_ = rise + need;
                in_break_ = false;
                *out = RxEvent{hunt_, 0, kBreakEnd, false, false, false, hunt_, 1, 0, nullptr, nullptr};
                return true;
            }
            hunt_ = fall;
            continue;
        }
        const Picoseconds start = in.next_edge(hunt_, false);
        if (start == kForever) {
            return false;
        }
        // Tried first because a whole run costs one event. On false hunt_ is unchanged, and the
        // character is sampled bit by bit below.
        if (decode_run(start, out)) {
            return true;
        }
        if (in.level(start + bit / 2)) {
            hunt_ = start + bit / 2; // a glitch, not a start bit
            continue;
        }
        // Each bit is sampled in its middle, counted from the start edge: data bit 0 at 1.5 bit
        // times, bit 7 at 8.5.
        const unsigned n = format_.data_bits;
        unsigned value = 0;
        unsigned ones = 0;
        for (unsigned i = 0; i < n; ++i) {
            const bool b = in.level(start + bit * (1 + i) + bit / 2);
            ones += b ? 1 : 0;
            if (b) {
                value |= format_.msb_first ? 1u << (n - 1 - i) : 1u << i;
            }
        }
        const bool has_parity = format_.parity < 4;
        const bool parity_bit = has_parity && in.level(start + bit * (1 + n) + bit / 2);
        bool parity_error = false;
        switch (format_.parity) {
        case 0:
            parity_error = ((ones + parity_bit) & 1) != 0;
            break; // even
        case 1:
            parity_error = ((ones + parity_bit) & 1) == 0;
            break; // odd
        case 2:
            parity_error = parity_bit;
            break; // space
        case 3:
            parity_error = !parity_bit;
            break; // mark
        default:
            parity_error = format_.parity >= 6 && parity_bit;
            break; // multidrop: address
        }
        // With 8 data bits the stop bit is sampled at 9.5 bit times, or at 10.5 with parity. Only
        // this first stop bit is checked, and the search for the next start edge begins here,
        // which leaves half a bit of slack for a faster sender.
        const Picoseconds stop_time = start + bit * (1 + n + (has_parity ? 1 : 0)) + bit / 2;
        const bool stop = in.level(stop_time);
        hunt_ = stop_time;
        // A line low through data, parity and stop bit is a break on the USART. The DBGU takes the
        // same signal as a character 0 with a framing error.
        if (!is_dbgu() && value == 0 && !parity_bit && !stop) {
            in_break_ = true;
            *out = RxEvent{stop_time, 0, kBreakStart, false, false, true, hunt_, 1, 0, nullptr, nullptr};
        } else {
            *out = RxEvent{
                stop_time, static_cast<uint16_t>(value), kCharacter, !stop, parity_error, false, hunt_, 1, 0, nullptr,
                nullptr};
        }
        return true;
    }
}

// Characters of a run on the input that this receiver would sample bit by bit
// to the same values, at the same times: 8 data bits, least significant
// first, no parity on either side, and each sample of start, data and first
// stop bit inside the sender's bit it is meant for.
bool Usart::decode_run(Picoseconds start, RxEvent* out)
{
    if (!whole_characters() || format_.data_bits != 8 || format_.msb_first || format_.parity < 4) {
        return false;
    }
    SerialRun r;
    // A run with parity would put the parity bit where this receiver expects the stop bit.
    if (!input_->run_at(start, &r) || r.parity >= 0 || r.count == 0) {
        return false;
    }
    const Picoseconds bit = format_.bit;
    const Picoseconds last_sample = bit * 9 + bit / 2; // the first stop bit
    // Sampling drift grows evenly from bit to bit, so if the start and the stop sample fall in the
    // right sender bits, those between do too. For a sender bit of 1000, a receiver bit of 1040
    // samples the stop bit at 9880, inside 9000 to 10000, and passes; 1060 gives 10070 and fails.
    if (bit / 2 >= r.bit || last_sample < r.bit * 9 || last_sample >= r.bit * 10) {
        return false;
    }
    RxEvent e{start + last_sample, r.data[0], kCharacter, false, false, false, 0, 1, 0, nullptr, nullptr};
    e.count = r.count;
    e.stride = r.period;
    e.data = r.data;
    e.keep = std::move(r.keep);
    e.hunt_after = e.time + e.stride * (e.count - 1);
    hunt_ = e.hunt_after;
    taken_whole_ += e.count;
    *out = std::move(e);
    return true;
}

// Returns character k of a run as a single event, without error flags because decode_run() accepts
// only cleanly framed runs. With time 1000 and stride 100, k = 3 is sampled at 1300.
Usart::RxEvent Usart::character_of(const RxEvent& e, size_t k)
{
    if (e.count == 1) {
        return e;
    }
    const Picoseconds t = e.time + e.stride * k;
    return RxEvent{t, e.data[k], kCharacter, false, false, false, t, 1, 0, nullptr, nullptr};
}

// Tells how many of the next characters from k on can be applied in one step without changing a
// status bit. 0 sends the caller back to apply() for one character at a time.
size_t Usart::block_length(const RxState& s, const Pdc& p, const RxEvent& e, size_t k, size_t available) const
{
    if (e.count == 1 || available == 0) {
        return 0;
    }
    if (!is_dbgu() && rtor_ != 0 && format_.bit * rtor_ <= e.stride) {
        return 0; // the time-out may end between two characters
    }
    // One character is left out so that apply() takes the last one at its exact time: with 16 left
    // in the counter and 40 available, the block has 15. Runs have 8-bit characters, so n
    // characters are n bytes. Memory without a host pointer also gives 0.
    if (p.rx_active() && !s.rxrdy) {
        // Each goes to memory; the last one of the buffer changes ENDRX and RXBUFF.
        const size_t n = std::min<size_t>(available, p.rcr() - 1);
        return n != 0 && Sdram::host_pointer(p.rpr(), static_cast<unsigned>(n)) != nullptr ? n : 0;
    }
    if (!p.rx_active() && s.rxrdy && s.ovre) {
        return available; // each overruns the one before
    }
    (void)e, (void)k;
    return 0;
}

// Has the same result as n calls of apply(), given an n from block_length(). RXRDY keeps its
// value: clear while the PDC stores, set during an overrun.
void Usart::apply_block(RxState& s, Pdc& p, const RxEvent& e, size_t k, size_t n, bool commit) const
{
    const Picoseconds last = e.time + e.stride * (k + n - 1);
    if (!is_dbgu() && rtor_ != 0) {
        s.timeout_running = true;
        s.timeout_deadline = last + format_.bit * rtor_;
    }
    s.rhr = e.data[k + n - 1];
    if (p.rx_active()) {
        p.store_block(e.data + k, n, commit);
    }
}

// Makes sure that ahead_[i] exists, decoding as far as needed. input_exhausted_ remembers a
// failure so that later calls do not search the input again.
bool Usart::ahead(size_t i)
{
    while (ahead_.size() <= i) {
        RxEvent e;
        // Once the input has nothing more, it has nothing until it tells of a change.
        if (input_exhausted_ || !decode_next(&e)) {
            input_exhausted_ = true;
            return false;
        }
        ahead_.push_back(e);
    }
    return true;
}

// With commit false this works on the copies of schedule_rx(). An address without host memory then
// only sets dma_fault, which makes the look-ahead stop there so that the real store happens at its
// proper time.
void Usart::serve_rx_pdc(RxState& s, Pdc& p, bool commit) const
{
    if (s.rxrdy && p.rx_active()) {
        if (!commit && Sdram::host_pointer(p.rpr(), transfer_size()) == nullptr) {
            s.dma_fault = true;
        }
        p.store(s.rhr, transfer_size(), commit);
        s.rxrdy = false;
    }
}

void Usart::apply(RxState& s, Pdc& p, const RxEvent& e, bool commit) const
{
    if (e.kind != kBreakEnd && !is_dbgu() && rtor_ != 0) {
        // Every received character restarts the time-out count.
        s.timeout_running = true;
        s.timeout_deadline = e.time + format_.bit * rtor_;
    }
    switch (e.kind) {
    case kBreakStart:
        s.rxbrk = true;
        s.rhr = 0;
        break;
    case kBreakEnd:
        s.rxbrk = true;
        break;
    case kCharacter:
        // The earlier character was not read; the new one takes its place in RHR. OVRE, like the
        // framing and parity flags, stays set until RSTSTA.
        if (s.rxrdy) {
            s.ovre = true;
        }
        s.rhr = e.value;
        s.rxrdy = true;
        s.frame = s.frame || e.frame_error;
        s.pare = s.pare || e.parity_error;
        break;
    }
    serve_rx_pdc(s, p, commit);
}

// Applies time-outs and received events in time order up to now, and returns whether any state
// changed. It does not touch the interrupt line; callers do that with update().
bool Usart::sync()
{
    const Picoseconds now = queue().now();
    bool changed = false;
    for (;;) {
        const bool have = ahead(0) && ahead_.front().time <= now;
        const Picoseconds at = have ? ahead_.front().time : kForever;
        // If a time-out ends at the very moment a character arrives, the time-out goes first,
        // since apply() would otherwise push the deadline on.
        if (rx_.timeout_running && rx_.timeout_deadline <= now && rx_.timeout_deadline <= at) {
            rx_.timeout = true;
            rx_.timeout_running = false;
            changed = true;
            continue;
        }
        if (!have) {
            break;
        }
        RxEvent& front = ahead_.front();
        if (front.count > 1) {
            // The first character alone, then those after it that go as one block.
            const RxEvent one = character_of(front, 0);
            apply(rx_, pdc_, one, true);
            size_t k = 1;
            // Counts the characters sampled by now: with front.time 1000, stride 100 and now 1250
            // this is 250 / 100 + 1 = 3, at 1000, 1100 and 1200. The first is already applied, so
            // at most two go as a block.
            const size_t due = static_cast<size_t>((now - front.time) / front.stride) + 1;
            const size_t n = block_length(rx_, pdc_, front, k, std::min(due, front.count) - k);
            if (n != 0) {
                apply_block(rx_, pdc_, front, k, n, true);
                k += n;
            }
            // The sample time of the last character applied, from where decoding can resume if the
            // look-ahead is thrown away.
            applied_hunt_ = front.time + front.stride * (k - 1);
            applied_in_break_ = false;
            if (k == front.count) {
                ahead_.pop_front();
            } else {
                // The rest of the run stays in front as a shorter run, with time, data and value
                // moved to its new first character.
                front.time += front.stride * k;
                front.data += k;
                front.count -= k;
                front.value = front.data[0];
            }
            changed = true;
            continue;
        }
        const RxEvent e = front;
        ahead_.pop_front();
        apply(rx_, pdc_, e, true);
        applied_hunt_ = e.hunt_after;
        applied_in_break_ = e.in_break_after;
        changed = true;
    }
    // Decoding does not go back before applied_hunt_, so the input need not keep anything earlier.
    if (input_ != nullptr) {
        input_->release(applied_hunt_);
    }
    return changed;
}

// Cancels the old wake-up first, so that at most one is queued, then plays the future on copies
// until an enabled source would become set. rx_ and pdc_ stay untouched; the event itself applies
// the changes through sync().
void Usart::schedule_rx()
{
    if (rx_event_ != 0) {
        queue().cancel(rx_event_);
        rx_event_ = 0;
    }
    // Nothing to tell while the line is already up, or when no receiver source
    // is enabled and the PDC is not storing.
    if (irq_level_ || ((imr_ & kReceiverBits) == 0 && !pdc_.rx_active())) {
        return;
    }
    RxState s = rx_;
    Pdc p = pdc_;
    size_t i = 0;
    size_t k = 0; // characters of ahead_[i] looked at
    for (;;) {
        const bool have = ahead(i);
        const Picoseconds at = have ? ahead_[i].time + ahead_[i].stride * k : kForever;
        // The same tie rule as in sync(), so that the prediction and the later result agree.
        if (s.timeout_running && s.timeout_deadline <= at) {
            s.timeout = true;
            s.timeout_running = false;
            if ((rx_status(s, p) & imr_) != 0) {
                rx_event_ = queue().at(s.timeout_deadline, [this] { rx_event(); });
                return;
            }
            continue;
        }
        // Nothing more is known of the input; input_changed() starts the search again.
        if (!have) {
            return;
        }
        // Counts entries of ahead_, not characters: a whole run is one entry.
        if (i >= kLookahead) {
            // Catch up there and look further.
            rx_event_ = queue().at(at, [this] { rx_event(); });
            return;
        }
        const RxEvent& e = ahead_[i];
        apply(s, p, character_of(e, k), false);
        if ((rx_status(s, p) & imr_) != 0 || s.dma_fault) {
            rx_event_ = queue().at(at, [this] { rx_event(); });
            return;
        }
        ++k;
        // Characters after it that leave the status as it is raise nothing.
        const size_t n = block_length(s, p, e, k, e.count - k);
        if (n != 0) {
            apply_block(s, p, e, k, n, false);
            k += n;
        }
        if (k == e.count) {
            ++i;
            k = 0;
        }
    }
}

// Clears the id first, because this event is spent and schedule_rx() would otherwise cancel it. It
// may find the line still low, for instance at the look-ahead limit, and then just plans again.
void Usart::rx_event()
{
    rx_event_ = 0;
    ++events_fired_;
    sync();
    update();
    schedule_rx();
}

// ---------------------------------------------------------------------------
// Transmitter.

void Usart::transmitter_reset()
{
    // The character in progress is cut off, so its end event must not fire for a later one.
    if (tx_event_ != 0) {
        queue().cancel(tx_event_);
        tx_event_ = 0;
    }
    thr_full_ = false;
    if (shifting_ && output_ != nullptr) {
        output_->reset_output();
    }
    shifting_ = false;
}

// Moves characters from the PDC to the holding register and on to the shift register until one is
// shifting or none is left. After a start the loop runs once more, so the PDC refills the holding
// register at once and stays one character ahead.
void Usart::serve_tx()
{
    for (;;) {
        if (!thr_full_ && tx_enabled_ && pdc_.tx_active()) {
            thr_ = static_cast<uint16_t>(pdc_.fetch(transfer_size()));
            thr_full_ = true;
        }
        if (!thr_full_ || shifting_) {
            return;
        }
        // The holding register goes to the shift register; the character starts now.
        SerialCharacter c;
        c.start = queue().now();
        c.bit_time = bit_time();
        c.value = thr_;
        if (is_dbgu()) {
            c.data_bits = 8;
            const unsigned par = (mr_ & DBGU_PAR_MASK) >> 9;
            c.parity = -1;
            c.stop_halves = 2;
            c.guard_bits = 0;
            c.msb_first = false;
            if (par < 4) {
                const unsigned ones = static_cast<unsigned>(__builtin_popcount(thr_ & 0xFF));
                // Even parity makes the total count of ones even: 0x43 has three ones, so the bit
                // is 1, and with odd parity 0. Space is always 0 and mark always 1.
                c.parity = static_cast<int8_t>(par == 0 ? ones & 1 : par == 1 ? !(ones & 1) : par == 3);
            }
        } else {
            c.data_bits = (mr_ & US_MODE9) != 0 ? 9 : static_cast<uint8_t>(5 + ((mr_ & US_CHRL_MASK) >> 6));
            const unsigned par = (mr_ & US_PAR_MASK) >> 9;
            // Only the bits that go on the line count for parity; THR may hold more than a 5 to 7
            // bit character uses.
            const unsigned ones = static_cast<unsigned>(__builtin_popcount(thr_ & ((1u << c.data_bits) - 1)));
            c.parity = -1;
            if (par == 0) {
                c.parity = static_cast<int8_t>(ones & 1);
            } else if (par == 1) {
                c.parity = static_cast<int8_t>(!(ones & 1));
            } else if (par == 2 || par == 3) {
                c.parity = static_cast<int8_t>(par == 3);
            }
            switch (mr_ & US_NBSTOP_MASK) {
            case US_NBSTOP_1_5:
                c.stop_halves = 3;
                break;
            case US_NBSTOP_2:
                c.stop_halves = 4;
                break;
            default:
                c.stop_halves = 2;
                break;
            }
            c.guard_bits = static_cast<uint8_t>(ttgr_);
            c.msb_first = (mr_ & US_MSBF) != 0;
        }
        if (c.bit_time == 0) {
            return; // no baud rate clock: the character waits in the holding register
        }
        thr_full_ = false;
        shifting_ = true;
        if (output_ != nullptr) {
            output_->character(c);
        }
        // Timing does not depend on output_: with nothing connected the character still takes its
        // full time, so TXEMPTY and interrupts come as usual.
        tx_event_ = queue().at(c.start + c.duration(), [this] { tx_done(); });
    }
}

// The shift register is free at this moment, and serve_tx() starts the next character at the same
// time, so characters follow without a gap.
void Usart::tx_done()
{
    tx_event_ = 0;
    ++events_fired_;
    // Received events up to now are applied before the transmitter changes, which keeps the
    // receiver current for update() and schedule_rx().
    sync();
    shifting_ = false;
    serve_tx();
    update();
    schedule_rx();
}

} // namespace sim
