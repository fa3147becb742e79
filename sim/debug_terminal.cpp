/*
 * Plays the far end of the debug port: typed bytes become a waveform the port reads, and
 * characters it sends are collected and echoed to the board's console. Typed bytes wait in
 * waiting_ until the pin is routed and a bit time is set. Events cannot be withdrawn here, so each
 * carries a copy of sequence_ or power_cycle_ and does nothing once that counter has moved on.
 * While recording, line history is kept until it has been written to the trace.
 */
#include "sim/debug_terminal.h"

#include <algorithm>

#include "sim/board.h"
#include "sim/pio.h"
#include "sim/usart.h"
#include "sim/vcd.h"

namespace sim {

namespace {

// DTXD and DRXD are the DBGU's peripheral A function on PC31 and PC30.
constexpr char kDbguFunction = 'A';

} // namespace

DebugTerminal::DebugTerminal()
    : line_([this](Picoseconds from) {
          if (dbgu_ != nullptr) {
              dbgu_->input_changed(from);
          }
      })
{
}

void DebugTerminal::wire(Usart* dbgu, Pio* pio, unsigned txd, unsigned rxd)
{
    dbgu_ = dbgu;
    pio_ = pio;
    txd_ = txd;
    rxd_ = rxd;
    if (dbgu_ != nullptr) {
        dbgu_->connect(this, this);
    }
}

void DebugTerminal::reset()
{
    // Comes first because it still has to flush edges from line_ and reads flushed_, both cleared
    // below.
    stop_recording();
    released_ = flushed_ = 0;
    ++sequence_;
    ++power_cycle_;
    line_.reset();
    waiting_.clear();
    received_.clear();
    if (keyboard_) {
        const uint64_t cycle = power_cycle_;
        board().events.after(keyboard_interval_, [this, cycle] { look_at_keyboard(cycle); });
    }
}

void DebugTerminal::attach_keyboard(Keyboard keyboard, Picoseconds interval)
{
    keyboard_ = std::move(keyboard);
    // An interval of zero would repeat the look at the same instant, and time would never move on.
    keyboard_interval_ = interval == 0 ? 1 : interval;
    if (keyboard_) {
        const uint64_t cycle = ++power_cycle_; // a look already scheduled is replaced
        board().events.after(keyboard_interval_, [this, cycle] { look_at_keyboard(cycle); });
    }
}

void DebugTerminal::look_at_keyboard(uint64_t cycle)
{
    // A look from before a reset or a newer keyboard ends here without rescheduling, so only one
    // chain of looks goes on.
    if (cycle != power_cycle_ || !keyboard_) {
        return;
    }
    std::vector<uint8_t> typed;
    const bool more = keyboard_(typed);
    waiting_.insert(waiting_.end(), typed.begin(), typed.end());
    service();
    // Looks go on while more may be typed or typed characters wait for the port.
    if (more || !waiting_.empty()) {
        board().events.after(keyboard_interval_, [this, cycle] { look_at_keyboard(cycle); });
    }
}

bool DebugTerminal::txd_routed() const
{
    // Without a Pio the pin counts as routed.
    return pio_ == nullptr || (pio_->peripheral_owns(txd_) && pio_->peripheral_function(txd_) == kDbguFunction);
}

bool DebugTerminal::rxd_routed() const
{
    return pio_ == nullptr || (pio_->peripheral_owns(rxd_) && pio_->peripheral_function(rxd_) == kDbguFunction);
}

void DebugTerminal::type(const std::vector<uint8_t>& bytes)
{
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    service();
}

void DebugTerminal::service()
{
    // The bytes stay in waiting_; the next type() or keyboard look tries again.
    if (waiting_.empty() || dbgu_ == nullptr || !rxd_routed()) {
        return;
    }
    const Picoseconds bit = dbgu_->bit_time();
    if (bit == 0) {
        return;
    }
    DmxByteFormat format;
    // The bit time is in picoseconds: 8000000 gives 125000 baud. Typed characters thus follow the
    // port's own rate at the moment they are placed on the line.
    format.baud = 1e12 / static_cast<double>(bit);
    format.stop_bits = 1;
    line_.bytes(std::vector<uint8_t>(waiting_.begin(), waiting_.end()), format);
    waiting_.clear();
}

bool DebugTerminal::level(Picoseconds t)
{
    return line_.level(t);
}

Picoseconds DebugTerminal::next_edge(Picoseconds t, bool to)
{
    return line_.next_edge(t, to);
}

void DebugTerminal::release(Picoseconds t)
{
    // Never moves back, even if a caller passes an earlier time.
    released_ = std::max(released_, t);
    if (vcd_ != nullptr) {
        flush_until(board().events.now());
        // Edges not yet written to the trace must survive: with released_ at 900 and flushed_ at
        // 700, only history up to 700 is given up.
        line_.release(std::min(released_, flushed_));
    } else {
        line_.release(released_);
    }
}

bool DebugTerminal::run_at(Picoseconds t, SerialRun* run)
{
    return line_.run_at(t, run);
}

void DebugTerminal::character(const SerialCharacter& c)
{
    if (!txd_routed()) {
        return;
    }
    const uint64_t n = ++sequence_;
    if (vcd_ != nullptr) {
        shift_out(dtxd_, c);
    }
    // Shown when its last bit has ended, and only if no later character or reset has changed
    // sequence_ by then.
    board().events.at(c.start + c.duration(), [this, n, c] {
        if (n == sequence_) {
            shown(c);
        }
    });
}

void DebugTerminal::shown(const SerialCharacter& c)
{
    received_.push_back(c);
    const char byte = static_cast<char>(c.value & 0xFF);
    board().console_write(&byte, 1);
}

void DebugTerminal::reset_output()
{
    // The character being shifted out is cut: it never shows.
    ++sequence_;
    if (vcd_ != nullptr) {
        dtxd_.set(board().events.now(), true);
    }
}

// ---------------------------------------------------------------------------
// Recording.

void DebugTerminal::record(VcdWriter* vcd, unsigned dtxd_signal, unsigned drxd_signal)
{
    // Finishes an earlier recording with its own writer and signals before they are replaced.
    stop_recording();
    vcd_ = vcd;
    vcd_dtxd_ = dtxd_signal;
    vcd_drxd_ = drxd_signal;
    const Picoseconds now = board().events.now();
    dtxd_.clear();
    flushed_ = now;
    vcd_->set(vcd_dtxd_, true, now);
    vcd_->set(vcd_drxd_, line_.level(now), now);
}

void DebugTerminal::flush_until(Picoseconds t)
{
    // Hands the writer the changes in [flushed_, t).
    if (vcd_ == nullptr || t <= flushed_) {
        return;
    }
    for (const Edge& e : dtxd_.edges()) {
        // The end is exclusive, so successive flushes neither repeat nor lose an edge: after a
        // flush to 200, an edge at 200 belongs to the next one.
        if (e.time >= flushed_ && e.time < t) {
            vcd_->set(vcd_dtxd_, e.level, e.time);
        }
    }
    std::vector<Edge> typed;
    line_.edges_between(flushed_, t, &typed);
    for (const Edge& e : typed) {
        vcd_->set(vcd_drxd_, e.level, e.time);
    }
    flushed_ = t;
    dtxd_.drop_before(t);
}

void DebugTerminal::flush_recording()
{
    // One picosecond past now, so that an edge at this very instant is included.
    flush_until(board().events.now() + 1);
    line_.release(std::min(released_, flushed_));
}

void DebugTerminal::stop_recording()
{
    if (vcd_ != nullptr) {
        flush_until(board().events.now() + 1);
        vcd_ = nullptr;
        dtxd_.clear();
    }
}

} // namespace sim
