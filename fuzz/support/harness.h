// What every fuzz program shares: one booted simulated board kept across
// inputs, the device under test put back as the boot left it before each
// input, and the properties that must hold whatever the input.
//
// A fuzz program is a Target: it fits parts to the board before the boot,
// requests its devices after it, names what makes up the device under test
// (the driver's static storage and DMA memory, the peripheral models and pins
// it owns), and runs one input. The harness boots the board once, waits for
// the console to fall quiet, and saves that state; before every input it puts
// the device under test back and lets the board run to the same phase of the
// kernel tick, so that an input does the same whatever ran before it. Only an
// input that halts the board (a reset, a shutdown, a panic, a bus error) costs
// a new boot.
//
// Checked for every input, besides the sanitizers and whatever the target
// checks: no bus error (an access by the kernel side outside its devices), no
// halt that the target does not expect, virtual time that keeps advancing (a
// watchdog in virtual time ends an input that never returns; libFuzzer's
// -timeout ends one that stops time), and a bound on the interrupts taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/types.h"
#include "sim/time.h"

namespace fuzz {

// A property failed: prints the reason and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)                                                                                     \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ::fuzz::fail(__VA_ARGS__);                                                                                 \
        }                                                                                                              \
    } while (0)

// Reads an input from the front; past its end every read gives 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16()
    {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    // Up to n bytes (fewer at the end of the input).
    std::vector<uint8_t> bytes(size_t n)
    {
        const size_t k = n < left() ? n : left();
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + k);
        pos_ += k;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Spans of memory saved once and put back (driver statics, DMA memory,
// regions); byte by byte and uninstrumented, since the spans hold the address
// sanitizer's red zones between variables.
class Snapshot {
public:
    void add(const void* start, const void* end);
    void add_size(const void* start, size_t size) { add(start, static_cast<const uint8_t*>(start) + size); }
    void save();
    void restore() const;
    // Offset of the first byte that differs from the saved image, or -1.
    long first_difference() const;
    bool empty() const { return spans_.empty(); }

private:
    struct Span {
        uint8_t* start;
        size_t size;
        std::vector<uint8_t> image;
    };
    std::vector<Span> spans_;
};

// The saved line configuration of PIO controllers (PIO or peripheral, A/B,
// output enable, output latch, pull-up, glitch filter, multi-drive, change
// interrupts) on a mask of lines, put back through the controllers' set and
// clear registers. External drives (parts on the board, a target's own) stay.
class PinSnapshot {
public:
    void add(unsigned controller, uint32_t mask);
    void save();
    void restore() const;

private:
    struct Lines {
        unsigned controller;
        uint32_t mask;
        uint32_t psr, osr, ifsr, odsr, imr, mdsr, pusr, absr, owsr;
    };
    std::vector<Lines> lines_;
};

// The static storage (.data, .bss) and DMA memory of a driver, as the fuzz
// link map marks them out: "dmx", "can", "gpio", "cpu", "twi", "serial", "nand", "usb".
void add_driver_statics(Snapshot& s, const std::string& driver);

class Target {
public:
    virtual ~Target() = default;
    // Parts fitted to the board before it boots (after the power-on).
    virtual void before_boot() {}
    // After the boot, in the application task: request devices, map regions,
    // start tasks, and fill `state` and `pins` with what the device under test is.
    virtual void after_boot() = 0;
    // Before each input, after `state` and `pins` are put back (interrupts
    // masked): the peripheral models and the board's parts of the device
    // under test to their state after boot (the default does nothing).
    virtual void reset() {}
    // One input, in the application task.
    virtual void run(Reader& input) = 0;
    // Whether a halt with this reason is the right outcome of the input so far.
    virtual bool halt_expected(const std::string& reason) { return false; }
    // The checks after an input that has not halted the board.
    virtual void check() {}

    // An input that is what the board boots with (a part's contents) boots
    // the board anew: before_boot() reads its first bytes from boot_input,
    // run() gets the same reader after them.
    bool boot_every_input = false;
    Reader* boot_input = nullptr;

    // Virtual time an input may take, and interrupts it may cause, at most.
    sim::Picoseconds budget = sim::ms(500);
    uint64_t interrupt_budget = 100000;

    Snapshot state;
    PinSnapshot pins;
};

// libFuzzer's entry for one input.
int run_input(Target& target, const uint8_t* data, size_t size);

// Lets the board run for d (from the application task) and checks that
// virtual time has advanced by at least d.
void run_for(sim::Picoseconds d);

// A task of the application at the given priority that runs entry (once).
void start_task(const char* name, Value priority, void (*entry)());

// FUZZ_VERBOSE set in the environment: the targets tell what an input did.
bool verbose();

// Boots done so far (the first one and every one after a halt).
uint64_t boots();

} // namespace fuzz
