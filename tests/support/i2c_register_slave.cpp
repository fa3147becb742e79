#include "support/i2c_register_slave.h"

#include <cstdio>

namespace test {

namespace {
std::string hex(uint8_t v)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}
} // namespace

I2cRegisterSlave::I2cRegisterSlave(uint8_t address7, unsigned sub_bytes) : address7_(address7), sub_bytes_(sub_bytes)
{
    set_output_delay(sim::ns(300));
}

std::string I2cRegisterSlave::text() const
{
    std::string out;
    for (const std::string& t : transcript) {
        out += (out.empty() ? "" : " ") + t;
    }
    return out;
}

void I2cRegisterSlave::hold_sda_for_clocks(unsigned clocks)
{
    sda_hold_clocks_ = clocks;
    hold(sim::I2cLine::Sda, clocks != 0);
}

void I2cRegisterSlave::start_stretching()
{
    set_clock_stretch(stretch);
    stretch_on_ = true;
    clocks_stretched_ = 0;
}

void I2cRegisterSlave::lines_changed(bool sda, bool scl)
{
    const bool fell = scl_ && !scl;
    if (fell) {
        if (sda_hold_clocks_ != 0 && --sda_hold_clocks_ == 0) {
            hold(sim::I2cLine::Sda, false);
        }
        // The falling edge that ends the acknowledge clock.
        if (stretch_pending_) {
            stretch_pending_ = false;
            start_stretching();
        }
    }
    scl_ = scl;
    I2cSlave::lines_changed(sda, scl);
    // The interface has held the clock from this edge on; the stretch already
    // running ends as set.
    if (fell && stretch_on_ && stretch_clocks != 0 && ++clocks_stretched_ == stretch_clocks) {
        stretch_on_ = false;
        set_clock_stretch(0);
    }
}

void I2cRegisterSlave::started()
{
    transcript.push_back("S");
    sub_seen_ = 0;
    if (!in_transfer_) {
        acked_ = 0;
        stretch_pending_ = false;
        stretch_on_ = false;
        set_clock_stretch(0);
    }
    in_transfer_ = true;
}

// A byte this part acknowledges is counted when it decides to (at the start
// of the acknowledge clock); a byte it sent, when the master has answered.
void I2cRegisterSlave::count_acknowledged(bool at_ack_clock)
{
    ++acked_;
    if (stretch_after != 0 && acked_ == stretch_after) {
        if (at_ack_clock) {
            stretch_pending_ = true;
        } else {
            start_stretching();
        }
    }
}

bool I2cRegisterSlave::addressed(uint8_t address_byte)
{
    if ((address_byte >> 1) != address7_) {
        return false;
    }
    transcript.push_back(((address_byte & 1) != 0 ? "R" : "W") + hex(address7_));
    written_ = 0;
    // Counted before the refusals below, so a master polling a busy part raises the number that
    // busy() receives with each try.
    ++addressings;
    if (nack_address) {
        return false;
    }
    if (busy && busy(addressings)) {
        return false;
    }
    count_acknowledged(true);
    return true;
}

bool I2cRegisterSlave::received(uint8_t byte)
{
    transcript.push_back(hex(byte));
    ++written_;
    // A refused byte is logged and counted but neither stored nor used as a sub-address.
    if (nack_byte != 0 && written_ == nack_byte && (nack_transfer == 0 || nack_transfer == addressings)) {
        return false;
    }
    if (sub_seen_ < sub_bytes_) {
        // The register file is indexed by the last sub-address byte.
        pointer_ = byte;
        ++sub_seen_;
    } else {
        // pointer_ is 8 bits wide, so it wraps from 0xFF to 0 and stays inside memory.
        memory[pointer_++] = byte;
    }
    count_acknowledged(true);
    return true;
}

uint8_t I2cRegisterSlave::transmit()
{
    // Kept until the master has answered, because the transcript token needs both the byte and the
    // answer.
    last_read_ = memory[pointer_++];
    return last_read_;
}

void I2cRegisterSlave::acknowledged(bool ack)
{
    transcript.push_back("r" + hex(last_read_) + (ack ? "+" : "-"));
    if (ack) {
        count_acknowledged(false);
    }
}

void I2cRegisterSlave::stopped(bool)
{
    transcript.push_back("P");
    in_transfer_ = false;
}

} // namespace test
