/*
 * Turns level changes on the two bus lines into calls on the derived part, and its answers into
 * pulls on the lines. lines_changed() sorts each change into a clock edge, a start or a stop; a
 * rising clock edge just samples SDA, while a falling one moves state_ on and asks the part for
 * its answer. Answers on SDA wait on the board's event queue and reach the bus through drive(),
 * which merges them with held lines and clock stretching. A token counter makes an event that was
 * overtaken by a newer one do nothing.
 */
#include "sim/i2c_slave.h"

#include <algorithm>

#include "sim/board.h"

namespace sim {

I2cSlave::~I2cSlave()
{
    // Queued events hold a raw pointer to this object, so those still waiting have to be cancelled
    // before it goes.
    unplug();
    for (const EventId id : pending_) {
        board().events.cancel(id);
    }
}

void I2cSlave::plug(I2cBus* bus)
{
    unplug();
    bus_ = bus;
    bus_->attach(this);
    // Start from the levels the bus has now: with stale ones the next notification could look like
    // an edge that never happened. drive() then applies a hold() made while unplugged.
    sda_ = bus_->sda();
    scl_ = bus_->scl();
    drive();
}

void I2cSlave::unplug()
{
    if (bus_ != nullptr) {
        I2cBus* bus = bus_;
        // Cleared before detach(), which notifies the other parts: a drive() from here then finds
        // no bus and returns.
        bus_ = nullptr;
        bus->detach(this);
    }
}

void I2cSlave::hold(I2cLine line, bool low)
{
    held_[static_cast<unsigned>(line)] = low;
    drive();
}

void I2cSlave::reset_interface()
{
    state_ = State::Idle;
    bits_ = 0;
    shift_ = 0;
    reading_ = false;
    master_ack_ = false;
    sda_out_low_ = false;
    stretching_ = false;
    // Pending output and stretch events become stale; none is cancelled, so a
    // reset right after the board's event queue was cleared is safe too.
    ++output_token_;
    ++stretch_token_;
    if (bus_ != nullptr) {
        sda_ = bus_->sda();
        scl_ = bus_->scl();
    }
    drive();
}

void I2cSlave::drive()
{
    if (bus_ == nullptr) {
        return;
    }
    // held_ is kept apart from the interface's own output, so a stuck line stays low through
    // starts, stops and reset_interface().
    bus_->pull(this, I2cLine::Sda, held_[static_cast<unsigned>(I2cLine::Sda)] || sda_out_low_);
    bus_->pull(this, I2cLine::Scl, held_[static_cast<unsigned>(I2cLine::Scl)] || stretching_);
}

void I2cSlave::lines_changed(bool sda, bool scl)
{
    const bool sda_was = sda_;
    const bool scl_was = scl_;
    // Stored even when the part is not listening, so that it meets no false edge once it listens
    // again.
    sda_ = sda;
    scl_ = scl;
    if (!listening()) {
        return;
    }
    // If both lines changed in one notification, it counts as a clock edge and not as a start or
    // stop.
    if (scl != scl_was) {
        if (scl) {
            scl_rose(sda);
        } else {
            scl_fell();
        }
        return;
    }
    if (sda == sda_was || !scl) {
        return;
    }
    if (!sda) {
        // Start (or repeated start): SDA falls while SCL is high.
        state_ = State::Address;
        bits_ = 0;
        shift_ = 0;
        set_sda_output_now(false);
        started();
    } else if (state_ != State::Idle) {
        // Stop: SDA rises while SCL is high. In the clock of the first bit
        // of a further byte that bit was sampled at the rising edge already.
        const bool after_byte = state_ == State::Receive && bits_ <= 1;
        // After an acknowledged byte bits_ is 1 here, not 0: the SCL rise that a stop needs has
        // shifted in the low SDA.
        state_ = State::Idle;
        set_sda_output_now(false);
        stopped(after_byte);
    }
}

void I2cSlave::scl_rose(bool sda)
{
    switch (state_) {
    case State::Address:
    case State::Receive:
        if (bits_ < 8) {
            shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
            ++bits_;
        }
        break;
    case State::TransmitAck:
        // Only noted here; the part acts on it at the falling edge, because SDA must not move
        // while SCL is high.
        master_ack_ = !sda;
        break;
    default:
        break;
    }
}

void I2cSlave::scl_fell()
{
    switch (state_) {
    case State::Address:
        // The first falling edge after a start finds bits_ at 0 and does nothing; the byte is
        // complete after eight rises.
        if (bits_ == 8) {
            if (addressed(shift_)) {
                reading_ = (shift_ & 1) != 0;
                state_ = State::AddressAck;
                set_sda_output(true);
            } else {
                state_ = State::Ignore;
            }
        }
        break;
    case State::Receive:
        if (bits_ == 8) {
            if (received(shift_)) {
                state_ = State::ReceiveAck;
                set_sda_output(true);
            } else {
                state_ = State::Ignore;
                set_sda_output(false);
            }
        }
        break;
    case State::AddressAck:
        bits_ = 0;
        if (reading_) {
            state_ = State::Transmit;
            shift_ = transmit();
            set_sda_output((shift_ & 0x80) == 0);
        } else {
            state_ = State::Receive;
            shift_ = 0;
            set_sda_output(false);
        }
        break;
    case State::ReceiveAck:
        state_ = State::Receive;
        bits_ = 0;
        shift_ = 0;
        set_sda_output(false);
        break;
    case State::Transmit:
        ++bits_;
        // Eight bits are out: let go of SDA so that the master can answer in the ninth clock.
        if (bits_ == 8) {
            state_ = State::TransmitAck;
            set_sda_output(false);
        } else {
            // bits_ is the index of the next bit, highest first: for 0xA5 and bits_ 2 the mask is
            // 0x20, the bit is 1 and SDA is released.
            set_sda_output((shift_ & (0x80 >> bits_)) == 0);
        }
        break;
    case State::TransmitAck:
        acknowledged(master_ack_);
        if (master_ack_) {
            state_ = State::Transmit;
            bits_ = 0;
            shift_ = transmit();
            set_sda_output((shift_ & 0x80) == 0);
        } else {
            state_ = State::Ignore;
            set_sda_output(false);
        }
        break;
    case State::Idle:
    case State::Ignore:
        break;
    }
    // Judged by the new state, so stretching begins at the edge that accepts the address and skips
    // a part that just refused a byte.
    const bool addressed_part = state_ == State::AddressAck || state_ == State::Receive ||
                                state_ == State::ReceiveAck || state_ == State::Transmit ||
                                state_ == State::TransmitAck;
    if (addressed_part && stretch_ != 0) {
        stretch_clock();
    }
}

// SDA changes an output delay after the falling clock edge.
void I2cSlave::set_sda_output(bool low)
{
    // A further call before the delay is over moves the token on, and the earlier level is never
    // driven.
    const uint32_t token = ++output_token_;
    output_low_ = low;
    after(output_delay_, [this, token] {
        if (token == output_token_) {
            sda_out_low_ = output_low_;
            drive();
        }
    });
}

void I2cSlave::set_sda_output_now(bool low)
{
    // Moving the token on keeps an output still queued from pulling SDA after the start or stop.
    ++output_token_;
    sda_out_low_ = low;
    drive();
}

void I2cSlave::stretch_clock()
{
    stretching_ = true;
    drive();
    const uint32_t token = ++stretch_token_;
    after(stretch_, [this, token] {
        if (token == stretch_token_) {
            stretching_ = false;
            drive();
        }
    });
}

void I2cSlave::after(Picoseconds delay, std::function<void()> fn)
{
    EventQueue& q = board().events;
    // Forget the events that have already run, or the list would grow with each clock edge.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [&q](EventId id) { return !q.pending(id); }),
                   pending_.end());
    pending_.push_back(q.after(delay, std::move(fn)));
}

} // namespace sim
