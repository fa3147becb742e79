// The AT91SAM9263 USART in asynchronous mode, with its PDC channels (AT91SAM9263
// datasheet, "Universal Synchronous Asynchronous Receiver Transmitter" and
// "Peripheral DMA Controller"); the same class models the Debug Unit, whose
// registers are a subset laid out alike. Modelled: the mode register's
// normal and RS485 modes (character length, parity, stop bits, bit order,
// 8- or 16-fold oversampling), the baud rate generator (CD, FP, MCK or MCK/8)
// and the bit time it gives from the master clock; RHR/THR with RXRDY, TXRDY,
// TXEMPTY and OVRE; FRAME and PARE; break detection, which sets RXBRK when a
// break begins (a character whose data, parity and stop bit are all low) and
// again when it ends (mark for 2/16 of a bit period); the receiver time-out
// (RTOR, STTTO, RETTO, TIMEOUT); the timeguard; the control register's resets,
// enables and disables; ENDRX, RXBUFF, ENDTX and TXBUFE from the PDC.
//
// The receiver samples its RXD input in the middle of each bit with its own
// bit time, so a character sent at another rate arrives as garbage or with a
// framing error, as on a real line. A break's all-zero character is left in
// RHR without RXRDY: it is no received character and the PDC does not store it.
// Only the first stop bit is checked. The unit works only while its peripheral
// clock runs: register writes are ignored while it is off.
//
// Not modelled (their control bits are accepted and do nothing): synchronous,
// ISO7816, IrDA, modem and hardware-handshake behaviour, the channel modes
// other than normal, transmit breaks (STTBRK, STPBRK) and SENDA.
//
// Laziness: the receiver decodes characters from the input's edges only when
// time reaches them or when it looks ahead for the next change that can raise
// its interrupt (a break, an error, ENDRX, RXBUFF, a time-out, or RXRDY when
// enabled); it schedules one event for that change, never one per bit, and a
// DMX frame going into memory through the PDC costs a handful of events. The
// transmitter schedules one event per character.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/model.h"
#include "sim/pdc.h"
#include "sim/serial_pins.h"
#include "sim/time.h"

namespace sim {

class Usart : public Model {
public:
    enum class Kind { Usart, Dbgu };

    static constexpr uint64_t kDefaultMasterClock = 100000000;

    Usart(std::string name, unsigned peripheral_id, Kind kind = Kind::Usart);
    ~Usart() override;

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    // Board wiring: what drives RXD and what hears TXD (either may be null).
    void connect(SerialInput* input, SerialOutput* output);
    // The RXD level from time `from` on may differ from what the unit could
    // have seen before (new data queued on the line, a pin handed over).
    void input_changed(Picoseconds from);
    // The master clock in Hz and whether this unit's peripheral clock runs, as
    // the PMC gives them; until set, kDefaultMasterClock and running. The
    // board sets them once; call clocks_changed() after a change.
    void set_clocks(std::function<uint64_t()> master_clock_hz, std::function<bool()> clock_enabled);
    // The master clock has changed (the peripheral clock is looked at on every write).
    void clocks_changed();
    // Where the interrupt goes; by default the AIC source of the peripheral id.
    void set_irq_output(std::function<void(bool)> output) { irq_output_ = std::move(output); }

    // One bit period now, 0 while the baud rate generator does not run.
    Picoseconds bit_time() const;
    bool irq_level() const { return irq_level_; }
    // Events this unit has had fired (receiver and transmitter).
    uint64_t events_fired() const { return events_fired_; }
    // Characters the receiver has decoded whole from runs on its input.
    uint64_t characters_taken_whole() const { return taken_whole_; }

private:
    enum RxKind : uint8_t { kCharacter, kBreakStart, kBreakEnd };
    // One thing the receiver has decoded from its input, and where decoding
    // goes on after it. Characters taken whole from a run are one event of
    // count characters, stride apart, with the values at data.
    struct RxEvent {
        Picoseconds time;
        uint16_t value;
        RxKind kind;
        bool frame_error;
        bool parity_error;
        bool in_break_after;
        Picoseconds hunt_after;
        size_t count = 1;
        Picoseconds stride = 0;
        const uint8_t* data = nullptr;
        std::shared_ptr<const std::vector<uint8_t>> keep;
    };
    // The receiver's registers and flags (copied to look ahead).
    struct RxState {
        uint16_t rhr = 0;
        bool rxrdy = false, ovre = false, frame = false, pare = false, rxbrk = false, timeout = false;
        bool timeout_running = false;
        Picoseconds timeout_deadline = 0;
        bool dma_fault = false; // looking ahead: the PDC would write outside memory
    };
    // The receiver's frame format, derived from MR, BRGR and the clocks.
    struct RxFormat {
        Picoseconds bit = 0; // 0: the receiver does not run
        uint8_t data_bits = 8;
        uint8_t parity = 4; // the PAR field
        bool msb_first = false;
        bool operator!=(const RxFormat& o) const
        {
            return bit != o.bit || data_bits != o.data_bits || parity != o.parity || msb_first != o.msb_first;
        }
    };

    bool is_dbgu() const { return kind_ == Kind::Dbgu; }
    uint64_t master_clock() const;
    bool clock_running() const;
    unsigned transfer_size() const;

    uint32_t csr() const;
    uint32_t rx_status(const RxState& s, const Pdc& p) const;
    void update();

    void control(uint32_t value);
    RxFormat format() const;
    void configure();

    // Receiver.
    bool decode_next(RxEvent* out);
    bool decode_run(Picoseconds start, RxEvent* out);
    // Character k of an event, as an event of its own.
    static RxEvent character_of(const RxEvent& e, size_t k);
    // How many characters of e from k on leave the status as it is after the
    // one before them, so that they can be applied as one block.
    size_t block_length(const RxState& s, const Pdc& p, const RxEvent& e, size_t k, size_t available) const;
    void apply_block(RxState& s, Pdc& p, const RxEvent& e, size_t k, size_t n, bool commit) const;
    bool ahead(size_t i);
    void restart_decoding(Picoseconds from);
    void apply(RxState& s, Pdc& p, const RxEvent& e, bool commit) const;
    void serve_rx_pdc(RxState& s, Pdc& p, bool commit) const;
    bool sync();
    void schedule_rx();
    void rx_event();

    // Transmitter.
    void serve_tx();
    void tx_done();
    void transmitter_reset();

    const Kind kind_;
    const unsigned id_;
    SerialInput* input_ = nullptr;
    SerialOutput* output_ = nullptr;
    std::function<uint64_t()> master_clock_hz_;
    std::function<bool()> clock_enabled_;
    std::function<void(bool)> irq_output_;

    // Registers.
    uint32_t mr_ = 0, imr_ = 0, brgr_ = 0, rtor_ = 0, ttgr_ = 0, fidi_ = 0, if_ = 0, fnr_ = 0;
    Pdc pdc_;
    bool irq_level_ = false;

    // Receiver.
    bool rx_enabled_ = false;
    RxFormat format_;
    RxState rx_;
    std::deque<RxEvent> ahead_;
    Picoseconds hunt_ = 0; // decoding goes on from here (after the last event in ahead_)
    bool in_break_ = false;
    Picoseconds applied_hunt_ = 0; // ... and from here after the last applied event
    bool applied_in_break_ = false;
    bool input_exhausted_ = false; // decoding found nothing more on the input
    EventId rx_event_ = 0;

    // Transmitter.
    bool tx_enabled_ = false;
    bool thr_full_ = false;
    uint16_t thr_ = 0;
    bool shifting_ = false;
    EventId tx_event_ = 0;

    uint64_t events_fired_ = 0;
    uint64_t taken_whole_ = 0;
};

} // namespace sim
