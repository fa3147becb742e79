// A waveform recorder: writes chosen one-bit lines to a Value Change Dump file
// (the IEEE 1364 text format that GTKWave and PulseView show and sigrok-cli
// decodes), time-stamped with the board's virtual time. Signals are declared
// first; open() writes the header and the initial levels; every later change
// is written with the time it happened.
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
    // Records a level; a level equal to the last one written is no change.
    void set(unsigned signal, bool level);
    // Records a level that changed at `time` (for parts that work out their
    // edges lazily); a time before the last one written counts as that time.
    void set(unsigned signal, bool level, Picoseconds time);
    void close();
    bool is_open() const { return file_ != nullptr; }

  private:
    struct Signal {
        std::string name;
        std::string code;
        bool level;
    };
    void stamp(Picoseconds time);

    Picoseconds resolution_;
    std::vector<Signal> signals_;
    std::FILE* file_ = nullptr;
    uint64_t last_stamp_ = 0;
    bool stamped_ = false;
};

} // namespace sim
