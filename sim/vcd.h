// A waveform recorder: writes chosen one-bit lines to a Value Change Dump file
// (the IEEE 1364 text format that GTKWave and PulseView show and sigrok-cli
// decodes), time-stamped with the board's virtual time. Signals are declared
// first; open() writes the header and the initial levels; every later change
// is written with the time it happened. Changes are held until write_until()
// (or close()) and then written in time order, so that parts that work out
// their levels lazily, each as far as it has got, can share one file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

class VcdWriter {
  public:
    // resolution: the file's time unit (1 ns, 10 ns, ...; a power of ten).
    explicit VcdWriter(Picoseconds resolution = ns(1));
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Declares a signal before open(); answers its index.
    unsigned add_signal(const std::string& name, bool initial);
    bool open(const std::string& path, std::string* error);
    // Records a level now; a level equal to the signal's last one is no change.
    void set(unsigned signal, bool level);
    // Records a level that changed at `time` (for parts that work out their
    // edges lazily); a time before the last one written counts as that time.
    void set(unsigned signal, bool level, Picoseconds time);
    // Writes the changes held from before t, in time order (changes at one
    // time in the order they were recorded).
    void write_until(Picoseconds t);
    // Board time t is written as t + offset (a run that goes on over a power-on,
    // which starts the board's time from 0 again).
    void set_time_offset(Picoseconds offset) { offset_ = offset; }
    // The file's time of the last change written, in board time with the offset.
    Picoseconds written_until() const { return last_stamp_ * resolution_; }
    void close();
    bool is_open() const { return file_ != nullptr; }

  private:
    struct Signal {
        std::string name;
        std::string code;
        bool level;
    };
    struct Change {
        Picoseconds time;
        unsigned signal;
        bool level;
    };
    void stamp(Picoseconds time);
    void write(const Change& change);
    // Writes the changes held from before t (a time of the file, offset included).
    void write_held(Picoseconds t);

    Picoseconds resolution_;
    std::vector<Signal> signals_;
    std::vector<Change> held_;
    Picoseconds offset_ = 0;
    std::FILE* file_ = nullptr;
    uint64_t last_stamp_ = 0;
    bool stamped_ = false;
};

} // namespace sim
