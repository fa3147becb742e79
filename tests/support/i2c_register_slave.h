// A generic I2C slave for tests: a 256-byte register file behind 0 to 3
// sub-address bytes, at a 7-bit address, with a transcript of what it saw on
// the bus and faults to inject (a byte it does not acknowledge, clock
// stretching from a chosen byte on, of every clock or of a number of them, SDA
// held low for a number of clocks).
//
// Transcript tokens: "S" start, "W50"/"R50" address for writing/reading,
// "12" a byte written, "r34+"/"r34-" a byte read and the master's answer
// (acknowledged or not), "P" stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/i2c_slave.h"

namespace test {

class I2cRegisterSlave : public sim::I2cSlave {
public:
    I2cRegisterSlave(uint8_t address7, unsigned sub_bytes);

    uint8_t memory[256] = {};
    std::vector<std::string> transcript;
    std::string text() const; // the transcript joined with spaces

    // The written byte (sub-address included, counted from 1) this part does
    // not acknowledge, 0 for none; in every transfer, or only in the transfer
    // of that number (counted from 1).
    unsigned nack_byte = 0;
    unsigned nack_transfer = 0;
    bool nack_address = false;
    // Addressings (counted from 1) not acknowledged, as by a busy part.
    std::function<bool(unsigned addressing)> busy;
    unsigned addressings = 0; // address bytes for this part seen
    // In each transfer (start to stop, a repeated start included), after the
    // acknowledge clock of the n-th acknowledged byte (the first address byte
    // is the first), the part holds every clock low for `stretch`, or only
    // the next `stretch_clocks` clocks when that is not 0.
    unsigned stretch_after = 0;
    sim::Picoseconds stretch = 0;
    unsigned stretch_clocks = 0;
    // Holds SDA low now and lets go after this many falling SCL edges.
    void hold_sda_for_clocks(unsigned clocks);

    void lines_changed(bool sda, bool scl) override;

protected:
    void started() override;
    bool addressed(uint8_t address_byte) override;
    bool received(uint8_t byte) override;
    uint8_t transmit() override;
    void acknowledged(bool ack) override;
    void stopped(bool after_byte) override;

private:
    void count_acknowledged(bool at_ack_clock);
    void start_stretching();

    uint8_t address7_;
    unsigned sub_bytes_;
    unsigned sub_seen_ = 0;
    unsigned written_ = 0;
    unsigned acked_ = 0;
    uint8_t pointer_ = 0;
    uint8_t last_read_ = 0;
    unsigned sda_hold_clocks_ = 0;
    bool scl_ = true;
    bool stretch_pending_ = false;
    bool stretch_on_ = false; // the clocks are being stretched
    unsigned clocks_stretched_ = 0;
    bool in_transfer_ = false;
};

} // namespace test
