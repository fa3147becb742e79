/*
 * Joins a DMX source, a USART and its PIO pins into one half-duplex line. Towards the USART,
 * source_ is heard through gate_, which is open while RXD is routed to the USART and the driver is
 * off. In the other direction, characters and pin levels are drawn into port_, and spans_ notes
 * when the driver was on; the capture functions decode port_ inside those spans. A recording
 * replays the same waveforms up to flushed_, so while one runs, history from flushed_ on has to be
 * kept.
 */
#include "sim/rs485_line.h"

#include <algorithm>

#include "sim/board.h"
#include "sim/pio.h"
#include "sim/usart.h"
#include "sim/vcd.h"

namespace sim {

namespace {

Picoseconds now()
{
    return board().events.now();
}

// RXD and TXD of every DMX port are the USART's peripheral A function.
constexpr char kUsartFunction = 'A';

} // namespace

Rs485Line::Rs485Line(std::string name)
    : name_(std::move(name)), source_([this](Picoseconds from) { source_changed(from); })
{
}

Rs485Line::~Rs485Line() = default;

void Rs485Line::wire(Usart* usart, Pio* pio, unsigned txd, unsigned rxd, unsigned driver_enable)
{
    usart_ = usart;
    pio_ = pio;
    txd_ = txd;
    rxd_ = rxd;
    de_ = driver_enable;
    if (pio_ != nullptr) {
        pio_->on_change(de_, [this](bool level) { driver_enable_changed(level); });
        pio_->on_change(txd_, [this](bool level) { txd_changed(level); });
    }
    routed_ = rxd_is_usart();
    // The gate gets its level from time 0 before the USART is connected and can ask for it.
    gate_.clear();
    gate_.set(0, routed_);
    if (usart_ != nullptr) {
        usart_->connect(this, this);
    }
}

void Rs485Line::reset()
{
    // Comes first, because it flushes changes out of the waveforms cleared below.
    stop_recording();
    source_.reset();
    routed_ = rxd_is_usart();
    driver_enabled_ = pio_ != nullptr && pio_->level(de_);
    gate_.clear();
    gate_.set(0, routed_ && !driver_enabled_);
    de_history_.clear();
    de_history_.set(0, driver_enabled_);
    port_.clear();
    spans_.clear();
    if (driver_enabled_) {
        spans_.push_back(Span{0, kForever});
    }
    flushed_ = released_ = 0;
}

bool Rs485Line::rxd_is_usart() const
{
    return pio_ == nullptr || (pio_->peripheral_owns(rxd_) && pio_->peripheral_function(rxd_) == kUsartFunction);
}

bool Rs485Line::txd_is_usart() const
{
    return pio_ == nullptr || (pio_->peripheral_owns(txd_) && pio_->peripheral_function(txd_) == kUsartFunction);
}

void Rs485Line::tell_usart(Picoseconds from)
{
    if (usart_ != nullptr) {
        usart_->input_changed(from);
    }
}

void Rs485Line::source_changed(Picoseconds from)
{
    tell_usart(from);
}

// The PIO tells of level changes only; whether RXD belongs to the USART is
// looked at whenever the USART catches up with its input.
void Rs485Line::check_routing()
{
    const bool routed = rxd_is_usart();
    if (routed == routed_) {
        return;
    }
    routed_ = routed;
    gate_.set(now(), routed_ && !driver_enabled_);
    tell_usart(now());
}

void Rs485Line::driver_enable_changed(bool level)
{
    // A repeated level would open a second span; at most one span is open, and it is the last.
    if (level == driver_enabled_) {
        return;
    }
    const Picoseconds t = now();
    driver_enabled_ = level;
    de_history_.set(t, level);
    if (level) {
        spans_.push_back(Span{t, kForever});
    } else if (!spans_.empty() && spans_.back().off == kForever) {
        spans_.back().off = t;
    }
    routed_ = rxd_is_usart();
    gate_.set(t, routed_ && !driver_enabled_);
    tell_usart(t);
}

void Rs485Line::txd_changed(bool level)
{
    const Picoseconds t = now();
    if (!txd_is_usart()) {
        port_.set(t, level); // the PIO holds the pin
    } else if (port_.last_edge() <= t) {
        // Skipped when port_ already has edges later than now, so that what is drawn ahead of time
        // is kept.
        port_.set(t, true); // back to the USART, which idles at mark
    }
}

// ---------------------------------------------------------------------------
// The USART's RXD.

bool Rs485Line::level(Picoseconds t)
{
    return gate_.level(t) ? source_.level(t) : true;
}

// Walks from one gate change to the next, as a gate change can itself be an edge. With the source
// at space from 100 to 200 and the gate closing at 150, RXD rises at 150; if the gate opens at 150
// instead, RXD falls there.
Picoseconds Rs485Line::next_edge(Picoseconds t, bool to)
{
    Picoseconds cur = t;
    for (;;) {
        const bool open = gate_.level(cur);
        const Picoseconds change = gate_.next_edge(cur + 1, !open);
        if (open) {
            const Picoseconds e = source_.next_edge(cur, to);
            if (e < change) {
                return e;
            }
            if (change == kForever) {
                return kForever;
            }
            if (to && !source_.level(change)) {
                return change; // the gate closes on space: RXD goes to mark
            }
        } else {
            if (change == kForever) {
                return kForever;
            }
            if (!to && !source_.level(change)) {
                return change; // the gate opens on space
            }
        }
        cur = change;
    }
}

bool Rs485Line::run_at(Picoseconds t, SerialRun* run)
{
    // RXD hears the source while the gate is open: the run ends with the last
    // character that is whole before the gate closes.
    if (!gate_.level(t) || !source_.run_at(t, run)) {
        return false;
    }
    const Picoseconds close = gate_.next_edge(t + 1, false);
    if (close != kForever) {
        // Start bit, 8 data bits, one stop bit and perhaps parity: a character counts as whole
        // once its first stop bit is over.
        const Picoseconds length = run->bit * (10 + (run->parity >= 0 ? 1 : 0));
        if (close - t < length) {
            return false;
        }
        // With a length of 40 us, a period of 44 us and the gate closing 100 us after t, 60 / 44 +
        // 1 leaves 2 characters; the third would end at 128 us. The check above keeps the
        // subtraction from going below zero.
        run->count = std::min<size_t>(run->count, static_cast<size_t>((close - t - length) / run->period) + 1);
    }
    return true;
}

// Drops input history before t. While recording, the writer still needs what lies past flushed_,
// so changes are handed over first and nothing later than flushed_ is dropped. port_ is not
// touched, as the capture reads it until release_capture().
void Rs485Line::release(Picoseconds t)
{
    check_routing();
    released_ = std::max(released_, t);
    if (vcd_ != nullptr) {
        // Stops short of now(), as more changes may still come at this instant.
        flush_until(now());
        gate_.drop_before(std::min(t, flushed_));
        source_.release(std::min(released_, flushed_));
        de_history_.drop_before(flushed_);
    } else {
        gate_.drop_before(t);
        source_.release(released_);
        de_history_.drop_before(released_); // only a recording looks back at it
    }
}

// ---------------------------------------------------------------------------
// The USART's TXD.

void Rs485Line::character(const SerialCharacter& c)
{
    if (!txd_is_usart()) {
        return; // the PIO holds the pin: the character does not reach the line
    }
    shift_out(port_, c);
}

void Rs485Line::reset_output()
{
    if (txd_is_usart()) {
        port_.set(now(), true);
    }
}

// ---------------------------------------------------------------------------
// Capture.

void Rs485Line::clear_capture()
{
    const bool level = port_.level(now());
    port_.clear();
    port_.set(0, level);
    spans_.clear();
    if (driver_enabled_) {
        spans_.push_back(Span{now(), kForever});
    }
}

void Rs485Line::release_capture(Picoseconds t)
{
    size_t ended = 0;
    while (ended < spans_.size() && spans_[ended].off != kForever && spans_[ended].off < t) {
        ++ended;
    }
    spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(ended));
    port_.drop_before(vcd_ != nullptr ? std::min(t, flushed_) : t);
}

// Cuts each span into marks, spaces and bytes. From a low level the data bits are sampled at their
// centres: with 4 us bits, bit 0 at 6 us, bit 7 at 34 us and the stop bit at 38 us. An open span
// is read up to now(), so a character still on its way can appear as a Space.
std::vector<Rs485Line::Item> Rs485Line::captured_items(Picoseconds bit, unsigned data_bits) const
{
    std::vector<Item> items;
    if (bit == 0) {
        return items;
    }
    for (const Span& span : spans_) {
        const Picoseconds end = span.off == kForever ? now() : span.off;
        Picoseconds t = span.on;
        while (t < end) {
            if (port_.level(t)) {
                const Picoseconds fall = std::min(port_.next_edge(t, false), end);
                items.push_back(Item{Item::Mark, t, fall - t, 0, false});
                t = fall;
                continue;
            }
            unsigned value = 0;
            for (unsigned i = 0; i < data_bits; ++i) {
                value |= port_.level(t + bit * (1 + i) + bit / 2) ? 1u << i : 0;
            }
            const Picoseconds stop = t + bit * (1 + data_bits) + bit / 2;
            const bool stop_high = port_.level(stop);
            // All zeros with a low stop bit is a break, and a character that the span cuts off is
            // treated the same. Other data with a low stop bit stays a byte, marked as a framing
            // error.
            if ((value == 0 && !stop_high) || stop > end) {
                const Picoseconds rise = std::min(port_.next_edge(t, true), end);
                items.push_back(Item{Item::Space, t, rise - t, 0, false});
                t = rise;
                continue;
            }
            const Picoseconds length = bit * (2 + data_bits);
            items.push_back(Item{Item::Byte, t, length, static_cast<uint16_t>(value), !stop_high});
            // After a framing error the line is still low, so decoding waits for it to rise;
            // otherwise the rest of the low level would pass for a new start bit.
            t = stop_high ? t + length : std::min(port_.next_edge(stop, true), end);
        }
    }
    return items;
}

std::vector<uint8_t> Rs485Line::captured_bytes(Picoseconds bit) const
{
    std::vector<uint8_t> bytes;
    for (const Item& i : captured_items(bit)) {
        if (i.kind == Item::Byte) {
            bytes.push_back(static_cast<uint8_t>(i.value));
        }
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Recording.

namespace {

// The order is shared with the levels array in write_levels(), and declare_recording() takes index
// 1, de, as the one that idles low.
const char* const kRecordedSignals[] = {"source", "de", "txd", "rxd", "bus"};

} // namespace

unsigned Rs485Line::declare_recording(VcdWriter& vcd, const std::string& prefix)
{
    // Idle levels: the source and the port at mark, the driver off.
    const unsigned first = vcd.add_signal(prefix + "_" + kRecordedSignals[0], true);
    for (unsigned i = 1; i < 5; ++i) {
        vcd.add_signal(prefix + "_" + kRecordedSignals[i], i != 1);
    }
    // The writer must number the five signals consecutively, since write_levels() addresses them
    // as vcd_first_ + i.
    return first;
}

bool Rs485Line::record(const std::string& path, std::string* error)
{
    stop_recording();
    std::unique_ptr<VcdWriter> own(new VcdWriter(ns(1)));
    const unsigned first = declare_recording(*own, name_);
    if (!own->open(path, error)) {
        return false;
    }
    // Kept only once open() has succeeded; on failure no recording runs, as the previous one was
    // already stopped.
    own_vcd_ = std::move(own);
    record(own_vcd_.get(), first);
    return true;
}

void Rs485Line::record(VcdWriter* vcd, unsigned first_signal)
{
    // A call from the overload above brings own_vcd_ itself, which stop_recording() would close
    // before its first change.
    if (vcd != own_vcd_.get()) {
        stop_recording();
    }
    vcd_ = vcd;
    vcd_first_ = first_signal;
    flushed_ = now();
    write_levels(flushed_); // the levels at the start
}

void Rs485Line::write_levels(Picoseconds time)
{
    const bool source = source_.level(time);
    const bool de = de_history_.level(time);
    const bool txd = port_.level(time);
    const bool rxd = gate_.level(time) ? source : true;
    const bool levels[5] = {source, de, txd, rxd, de ? txd : source};
    for (unsigned i = 0; i < 5; ++i) {
        vcd_->set(vcd_first_ + i, levels[i], time);
    }
}

void Rs485Line::flush_until(Picoseconds t)
{
    // Hands the writer the changes in [flushed_, t).
    if (vcd_ == nullptr || t <= flushed_) {
        return;
    }
    std::vector<Edge> source_edges;
    source_.edges_between(flushed_, t, &source_edges);
    std::vector<Picoseconds> times;
    for (const Edge& e : source_edges) {
        times.push_back(e.time);
    }
    const Waveform* const signals[] = {&de_history_, &port_, &gate_};
    for (const Waveform* w : signals) {
        const auto& edges = w->edges();
        auto it = std::lower_bound(edges.begin(), edges.end(), flushed_,
                                   [](const Edge& e, Picoseconds v) { return e.time < v; });
        for (; it != edges.end() && it->time < t; ++it) {
            times.push_back(it->time);
        }
    }
    // Several signals can change at one instant; a sorted list without duplicates writes each
    // instant once, in order.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    for (const Picoseconds time : times) {
        write_levels(time);
    }
    flushed_ = t;
    if (own_vcd_ && vcd_ == own_vcd_.get()) {
        own_vcd_->write_until(t);
    }
}

void Rs485Line::flush_recording()
{
    // The + 1 takes in changes at now() itself, as the end of the interval is exclusive.
    flush_until(now() + 1);
    source_.release(std::min(released_, flushed_));
}

void Rs485Line::stop_recording()
{
    if (vcd_ != nullptr) {
        // Has to come before vcd_ is cleared, since flush_until() does nothing without a writer.
        flush_until(now() + 1);
        vcd_ = nullptr;
    }
    if (own_vcd_) {
        own_vcd_->close();
        own_vcd_.reset();
    }
}

} // namespace sim
