// Microchip 24LC16B, a 16 Kbit (2048 x 8) serial EEPROM on the I2C bus, as its
// datasheet describes it (2.5-5.5 V, 400 kHz column). The control byte is
// 1010 B2 B1 B0 R/W: the three block bits select one of eight 256-byte blocks
// and are the top bits of the 11-bit address counter. A write gives the word
// address (the low 8 bits) and then up to 16 data bytes into the page buffer,
// whose low four address bits wrap within the 16-byte page; the stop that ends
// a whole number of bytes starts the internal write cycle (at most 5 ms), and
// a start or a stop inside a byte aborts the write. During the write cycle the
// part acknowledges nothing (acknowledge polling). A read shifts out bytes from
// the address counter, which counts on through the whole array, until the
// master does not acknowledge; a random read sets the counter with a write of
// the word address and a repeated start. Outputs change at most 900 ns after a
// falling SCL edge (TAA), and the inputs do not see pulses shorter than 50 ns
// (TSP). The part checks the bus timing it needs: a start set-up or hold time
// or a bus free time, and within a transfer (from a start to its stop) a clock
// high or low time, a data set-up time or a stop set-up time below the
// datasheet's minimum is a bus error; clock pulses on an idle bus are ignored.
// The array survives power cycles and can live in an image file; the model
// programs the bytes of a page one after another across the write cycle, so
// that a power cut can fall between any two of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/i2c_slave.h"

namespace sim {

class Eeprom24lc16 : public I2cSlave {
public:
    static constexpr unsigned kSize = 2048;
    static constexpr unsigned kPageSize = 16;
    static constexpr uint8_t kControlCode = 0xA0; // bits 7-4 of the control byte
    static constexpr uint8_t kErased = 0xFF;

    // AC characteristics (minimum unless noted).
    static constexpr Picoseconds kClockHigh = ns(600);   // THIGH
    static constexpr Picoseconds kClockLow = ns(1300);   // TLOW
    static constexpr Picoseconds kStartHold = ns(600);   // THD:STA
    static constexpr Picoseconds kStartSetup = ns(600);  // TSU:STA
    static constexpr Picoseconds kDataSetup = ns(100);   // TSU:DAT (THD:DAT is 0)
    static constexpr Picoseconds kStopSetup = ns(600);   // TSU:STO
    static constexpr Picoseconds kBusFree = ns(1300);    // TBUF
    static constexpr Picoseconds kOutputValid = ns(900); // TAA, maximum
    static constexpr Picoseconds kSpikeFilter = ns(50);  // TSP: shorter pulses are not seen
    static constexpr Picoseconds kWriteCycle = ms(5);    // TWC, maximum

    Eeprom24lc16();
    ~Eeprom24lc16() override;

    // Power: on, the interface is idle and no write cycle runs; off, the part
    // lets go of the lines, ignores the bus and a write cycle stops where it is.
    // The array is kept either way.
    void power_on();
    void power_off();
    bool powered() const { return powered_; }
    bool busy() const { return busy_; }

    // The array, as a programmer would see it.
    uint8_t byte(unsigned address) const { return array_[address % kSize]; }
    void program(unsigned address, const uint8_t* data, size_t length);
    void erase();

    // Keeps the array in a file of kSize bytes: its contents are loaded (an
    // absent or empty file is an erased part) and every programmed byte is
    // written through. False with a reason when the file cannot be used.
    bool attach_image(const std::string& path, std::string* error);
    void detach_image();

    // Called after each byte that a write cycle programmed.
    std::function<void(unsigned address, uint8_t value)> on_programmed;

    // What happened on the bus, for tests: each write cycle (the bytes latched)
    // and each read sequence, with the address of its first byte.
    struct Transfer {
        bool read;
        uint16_t address;
        uint16_t count;
    };
    std::vector<Transfer> transfers;
    unsigned busy_nacks = 0; // control bytes not acknowledged during a write cycle

    void lines_changed(bool sda, bool scl) override;

protected:
    void started() override;
    bool addressed(uint8_t address_byte) override;
    bool received(uint8_t byte) override;
    uint8_t transmit() override;
    void stopped(bool after_byte) override;
    bool listening() const override { return powered_; }

private:
    enum class Phase { None, WordAddress, Data, Read };

    void line_settled(unsigned line, uint32_t token);
    void check_timing(bool sda, bool scl);
    [[noreturn]] void violation(const char* what, Picoseconds measured, Picoseconds minimum) const;
    void end_read();
    void start_write_cycle();
    void program_next(uint32_t token);
    void store(unsigned address, uint8_t value);

    uint8_t array_[kSize];
    bool powered_ = true;
    bool busy_ = false;
    uint32_t cycle_token_ = 0;

    Phase phase_ = Phase::None;
    uint16_t counter_ = 0; // address counter, 11 bits
    uint8_t page_[kPageSize];
    bool latched_[kPageSize];
    unsigned latched_count_ = 0;
    uint16_t page_base_ = 0;
    unsigned page_offset_ = 0;
    std::vector<uint16_t> programming_; // addresses still to program in this cycle
    Picoseconds cycle_end_ = 0;
    uint16_t read_start_ = 0;
    uint16_t read_count_ = 0;

    // The input filters: the levels on the pins, what the part sees after
    // the filter, and a change still within the filter's time.
    bool pin_[2] = {true, true};
    bool seen_[2] = {true, true};
    bool filtering_[2] = {false, false};
    uint32_t filter_token_[2] = {0, 0};

    // Bus timing: levels and times of the last edges this part saw.
    bool line_sda_ = true;
    bool line_scl_ = true;
    Picoseconds scl_rose_ = 0;
    Picoseconds scl_fell_ = 0;
    Picoseconds sda_changed_ = 0;
    Picoseconds start_at_ = 0;
    Picoseconds stop_at_ = 0;
    bool seen_rise_ = false; // edges seen since power-on; the lines were idle before
    bool seen_fall_ = false;
    bool start_pending_ = false;
    bool seen_stop_ = false;
    bool in_transfer_ = false; // from a start to a stop: the clock is timed

    int image_fd_ = -1;
};

} // namespace sim
