/*
 * Simulates a 24LC16 EEPROM on an I2C bus, including its bus timing limits and write cycle. Pin
 * changes enter at lines_changed(), pass a spike filter and go on from line_settled() to the
 * timing check and the I2cSlave base. The protocol methods move phase_ from None through
 * WordAddress to Data for a write, or to Read. Written bytes gather in page_ until a stop starts
 * the write cycle, which stores them one by one through scheduled events. Those events carry a
 * token, and raising the matching counter makes the ones still pending do nothing.
 */
#include "sim/eeprom_24lc16.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/board.h"
#include "sim/halt.h"
#include "sim/image_file.h"

namespace sim {

Eeprom24lc16::Eeprom24lc16()
{
    std::memset(array_, kErased, sizeof array_);
    std::memset(page_, kErased, sizeof page_);
    std::memset(latched_, 0, sizeof latched_);
    // TAA counts from the edge on the pin, before the input filter.
    set_output_delay(kOutputValid - kSpikeFilter);
}

Eeprom24lc16::~Eeprom24lc16()
{
    detach_image();
}

// The memory array is left alone, so its contents survive a power cycle; protocol state, filters
// and the records of transfers start afresh.
void Eeprom24lc16::power_on()
{
    powered_ = true;
    busy_ = false;
    ++cycle_token_;
    programming_.clear();
    phase_ = Phase::None;
    counter_ = 0;
    latched_count_ = 0;
    std::memset(latched_, 0, sizeof latched_);
    line_sda_ = bus() != nullptr ? bus()->sda() : true;
    line_scl_ = bus() != nullptr ? bus()->scl() : true;
    // The filter starts out settled on the levels the lines have now, so power-on itself is not
    // seen as an edge.
    pin_[0] = seen_[0] = line_sda_;
    pin_[1] = seen_[1] = line_scl_;
    for (unsigned line = 0; line < 2; ++line) {
        filtering_[line] = false;
        ++filter_token_[line];
    }
    scl_rose_ = scl_fell_ = sda_changed_ = start_at_ = stop_at_ = board().events.now();
    // The times above are that of power-on, not of real edges; these flags keep check_timing()
    // from measuring from them.
    seen_rise_ = false;
    seen_fall_ = false;
    in_transfer_ = false;
    start_pending_ = false;
    seen_stop_ = false;
    transfers.clear();
    busy_nacks = 0;
    reset_interface();
}

void Eeprom24lc16::power_off()
{
    powered_ = false;
    busy_ = false;
    ++cycle_token_; // the bytes not yet programmed are lost
    programming_.clear();
    phase_ = Phase::None;
    reset_interface();
}

// Stores at once, without page buffer or write cycle. Past the last address it goes on at 0.
void Eeprom24lc16::program(unsigned address, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        store((address + i) % kSize, data[i]);
    }
}

void Eeprom24lc16::erase()
{
    for (unsigned a = 0; a < kSize; ++a) {
        store(a, kErased);
    }
}

// Changes a byte in the array and in the attached image together. A failed write to the image is
// only reported; the array keeps the new value.
void Eeprom24lc16::store(unsigned address, uint8_t value)
{
    array_[address] = value;
    if (image_fd_ >= 0 && pwrite(image_fd_, &value, 1, address) != 1) {
        std::fprintf(stderr, "24LC16 image: %s\n", std::strerror(errno));
    }
}

bool Eeprom24lc16::attach_image(const std::string& path, std::string* error)
{
    // The old image is let go first, so after a failure none is attached.
    detach_image();
    bool blank = false;
    const int fd = open_image_file(path, kSize, "a 24LC16 image (" + std::to_string(kSize) + " bytes)", &blank, error);
    if (fd < 0) {
        return false;
    }
    // A blank image is filled with the erased state; otherwise the file's contents replace the
    // array.
    if (blank) {
        std::memset(array_, kErased, sizeof array_);
        if (pwrite(fd, array_, kSize, 0) != static_cast<ssize_t>(kSize)) {
            *error = path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
    } else if (pread(fd, array_, kSize, 0) != static_cast<ssize_t>(kSize)) {
        *error = path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    // Set only now that array and file agree, because store() writes to any descriptor that is not
    // negative.
    image_fd_ = fd;
    return true;
}

void Eeprom24lc16::detach_image()
{
    if (image_fd_ >= 0) {
        close(image_fd_);
        image_fd_ = -1;
    }
}

// ---- bus timing ------------------------------------------------------------

void Eeprom24lc16::violation(const char* what, Picoseconds measured, Picoseconds minimum) const
{
    // Times come in picoseconds: 1300000 is printed as 1300 ns.
    char text[128];
    std::snprintf(text, sizeof text, "24LC16: %s %.0f ns is below the minimum of %.0f ns", what,
                  static_cast<double>(measured) / 1e3, static_cast<double>(minimum) / 1e3);
    bus_error(text);
}

// Works on filtered levels. Both lines are delayed by the same filter time, so the intervals
// measured are those on the pins.
void Eeprom24lc16::check_timing(bool sda, bool scl)
{
    const Picoseconds now = board().events.now();
    if (scl != line_scl_) {
        if (scl) {
            if (in_transfer_ && seen_fall_ && now - scl_fell_ < kClockLow) {
                violation("SCL low time", now - scl_fell_, kClockLow);
            }
            // Set-up time matters only if SDA changed during this low phase; otherwise the data
            // has been stable since before SCL fell.
            if (in_transfer_ && seen_fall_ && sda_changed_ > scl_fell_ && now - sda_changed_ < kDataSetup) {
                violation("data set-up time", now - sda_changed_, kDataSetup);
            }
            scl_rose_ = now;
            seen_rise_ = true;
        } else {
            if (in_transfer_ && seen_rise_ && now - scl_rose_ < kClockHigh) {
                violation("SCL high time", now - scl_rose_, kClockHigh);
            }
            // Hold time runs from the fall of SDA to the first fall of SCL, so it is checked once
            // for each start.
            if (start_pending_ && now - start_at_ < kStartHold) {
                violation("start hold time", now - start_at_, kStartHold);
            }
            start_pending_ = false;
            scl_fell_ = now;
            seen_fall_ = true;
        }
    } else if (sda != line_sda_) {
        // SDA falling while SCL is high is a start, also in the middle of a transfer; SDA rising
        // while SCL is high is a stop.
        if (scl && !sda) {
            if (seen_rise_ && now - scl_rose_ < kStartSetup) {
                violation("start set-up time", now - scl_rose_, kStartSetup);
            }
            if (seen_stop_ && now - stop_at_ < kBusFree) {
                violation("bus free time", now - stop_at_, kBusFree);
            }
            start_at_ = now;
            start_pending_ = true;
            in_transfer_ = true;
        } else if (scl && sda && in_transfer_) {
            if (seen_rise_ && now - scl_rose_ < kStopSetup) {
                violation("stop set-up time", now - scl_rose_, kStopSetup);
            }
            stop_at_ = now;
            seen_stop_ = true;
            in_transfer_ = false;
        }
        sda_changed_ = now;
    }
    line_sda_ = sda;
    line_scl_ = scl;
}

// A change of a pin reaches the part after the spike filter's time; a pin
// that changes back within it was a spike and is not seen at all.
void Eeprom24lc16::lines_changed(bool sda, bool scl)
{
    const bool level[2] = {sda, scl};
    for (unsigned line = 0; line < 2; ++line) {
        if (level[line] == pin_[line]) {
            continue;
        }
        pin_[line] = level[line];
        const uint32_t token = ++filter_token_[line];
        // A line has only two levels, so a second change within the filter time brings the pin
        // back to what was already seen. Nothing new is scheduled, and the raised token voids the
        // pending event. filtering_ is thus true exactly while pin_ and seen_ differ.
        if (filtering_[line]) {
            filtering_[line] = false;
            continue;
        }
        filtering_[line] = true;
        if (line == 0) {
            after(kSpikeFilter, [this, token] { line_settled(0, token); });
        } else {
            after(kSpikeFilter, [this, token] { line_settled(1, token); });
        }
    }
}

// The token is current only while the pin has not changed since: it still
// holds the level the filter let through.
void Eeprom24lc16::line_settled(unsigned line, uint32_t token)
{
    if (token != filter_token_[line]) {
        return;
    }
    filtering_[line] = false;
    seen_[line] = pin_[line];
    if (powered_) {
        check_timing(seen_[0], seen_[1]);
    }
    I2cSlave::lines_changed(seen_[0], seen_[1]);
}

// ---- protocol ---------------------------------------------------------------

void Eeprom24lc16::started()
{
    // A start inside a write discards the page buffer.
    end_read();
    // A random read comes through here too: its word address has set phase_ to Data, but nothing
    // is latched yet. counter_ is kept, so the read that follows starts at that address.
    if (phase_ == Phase::Data) {
        latched_count_ = 0;
        std::memset(latched_, 0, sizeof latched_);
    }
    phase_ = Phase::None;
}

bool Eeprom24lc16::addressed(uint8_t address_byte)
{
    if ((address_byte & 0xF0) != kControlCode) {
        return false;
    }
    // Checked after the control code, so that bytes meant for other devices are not counted as
    // busy.
    if (busy_) {
        ++busy_nacks;
        return false;
    }
    const uint16_t block = (address_byte >> 1) & 7;
    // The three bits above the read/write bit choose a block of 256 bytes, and the low address
    // byte stays. If the address byte ends in binary 0111, a read of block 3 begins and counter_
    // goes from 0x125 to 0x325.
    counter_ = static_cast<uint16_t>((block << 8) | (counter_ & 0xFF));
    if ((address_byte & 1) != 0) {
        phase_ = Phase::Read;
        read_start_ = counter_;
        read_count_ = 0;
    } else {
        phase_ = Phase::WordAddress;
    }
    return true;
}

bool Eeprom24lc16::received(uint8_t byte)
{
    if (phase_ == Phase::WordAddress) {
        counter_ = static_cast<uint16_t>((counter_ & 0x700) | byte);
        // Splits the address into page and place within it. With pages of 16 bytes, 0x34A gives
        // base 0x340 and offset 0xA.
        page_base_ = counter_ & ~(kPageSize - 1);
        page_offset_ = counter_ & (kPageSize - 1);
        latched_count_ = 0;
        std::memset(latched_, 0, sizeof latched_);
        phase_ = Phase::Data;
        return true;
    }
    if (phase_ == Phase::Data) {
        page_[page_offset_] = byte;
        // The offset wraps within the page, so a long write overwrites its own first bytes. Only
        // distinct places are counted: 18 bytes into a page of 16 leave a count of 16.
        if (!latched_[page_offset_]) {
            latched_[page_offset_] = true;
            ++latched_count_;
        }
        page_offset_ = (page_offset_ + 1) & (kPageSize - 1);
        counter_ = static_cast<uint16_t>(page_base_ | page_offset_);
        return true;
    }
    return false;
}

uint8_t Eeprom24lc16::transmit()
{
    const uint8_t value = array_[counter_];
    // Unlike a write, a read runs on across pages and blocks, and from the last address back to 0.
    counter_ = (counter_ + 1) & (kSize - 1);
    ++read_count_;
    return value;
}

void Eeprom24lc16::end_read()
{
    // Both a start and a stop end a read; clearing phase_ keeps it from being recorded twice.
    if (phase_ == Phase::Read) {
        transfers.push_back(Transfer{true, read_start_, read_count_});
        phase_ = Phase::None;
    }
}

void Eeprom24lc16::stopped(bool after_byte)
{
    end_read();
    // A stop straight after the word address has nothing latched and starts no cycle.
    if (phase_ == Phase::Data && latched_count_ != 0 && after_byte) {
        start_write_cycle();
    }
    phase_ = Phase::None;
}

// The latched bytes are programmed in address order, spread over the cycle.
void Eeprom24lc16::start_write_cycle()
{
    busy_ = true;
    programming_.clear();
    uint16_t first = page_base_;
    bool have_first = false;
    for (unsigned i = 0; i < kPageSize; ++i) {
        if (latched_[i]) {
            programming_.push_back(static_cast<uint16_t>(page_base_ | i));
            if (!have_first) {
                first = static_cast<uint16_t>(page_base_ | i);
                have_first = true;
            }
        }
    }
    transfers.push_back(Transfer{false, first, static_cast<uint16_t>(latched_count_)});
    // Only the latches are cleared. page_ has to keep its bytes until program_next() has stored
    // them, which holds because addressed() refuses the part while busy_.
    latched_count_ = 0;
    std::memset(latched_, 0, sizeof latched_);
    cycle_end_ = board().events.now() + kWriteCycle;
    const uint32_t token = ++cycle_token_;
    // stopped() has made sure that at least one byte is latched, so this does not divide by zero.
    const Picoseconds step = kWriteCycle / programming_.size();
    after(step, [this, token] { program_next(token); });
}

void Eeprom24lc16::program_next(uint32_t token)
{
    // A power cycle since this was scheduled has raised the token, and the bytes left over are not
    // stored.
    if (token != cycle_token_ || programming_.empty()) {
        return;
    }
    const uint16_t address = programming_.front();
    programming_.erase(programming_.begin());
    const uint8_t value = page_[address & (kPageSize - 1)];
    store(address, value);
    if (programming_.empty()) {
        busy_ = false;
    } else {
        const Picoseconds now = board().events.now();
        // Sharing out the time that remains absorbs the rounding, so the last byte lands exactly
        // on cycle_end_: three bytes over 10 units come at 3, 6 and 10.
        const Picoseconds step = (cycle_end_ - now) / programming_.size();
        after(step, [this, token] { program_next(token); });
    }
    // Called last, when the next step is scheduled or, after the final byte, busy_ is already
    // false.
    if (on_programmed) {
        on_programmed(address, value);
    }
}

} // namespace sim
