/*
 * Turns level changes into a Value Change Dump file in two stages. set() only adds a change to
 * held_, with the time offset already applied; write_held() later sorts what is due and passes it
 * to write(), which drops repeats and has stamp() print a time line when the tick advances.
 * close() flushes the rest, and open() and the destructor both go through it.
 */
#include "sim/vcd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/board.h"

namespace sim {

namespace {

// "1 ns", "10 ns", "100 us", ... for a power of ten in picoseconds.
std::string timescale(Picoseconds resolution)
{
    // 10000 ps becomes "10 ns"; the division stops as soon as a thousand no longer divides evenly.
    static const char* const units[] = {"ps", "ns", "us", "ms", "s"};
    unsigned unit = 0;
    while (resolution >= 1000 && resolution % 1000 == 0 && unit < 4) {
        resolution /= 1000;
        ++unit;
    }
    return std::to_string(resolution) + " " + units[unit];
}

// Identifier codes of the printable characters '!' to '~', then pairs.
std::string code_of(unsigned index)
{
    std::string code;
    // Index 0 gives "!", 93 gives "~" and 94 gives "!" followed by a double quote. The lowest
    // digit comes first.
    do {
        code += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index != 0);
    return code;
}

} // namespace

// Times are divided by the resolution, so 0 is replaced by 1 ps.
VcdWriter::VcdWriter(Picoseconds resolution) : resolution_(resolution == 0 ? 1 : resolution) {}

// With a file still open, close() asks the board for the time, so the board must outlive the
// writer.
VcdWriter::~VcdWriter()
{
    close();
}

unsigned VcdWriter::add_signal(const std::string& name, bool initial)
{
    const unsigned index = static_cast<unsigned>(signals_.size());
    signals_.push_back(Signal{name, code_of(index), initial});
    return index;
}

bool VcdWriter::open(const std::string& path, std::string* error)
{
    close();
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(file_, "$timescale %s $end\n$scope module board $end\n", timescale(resolution_).c_str());
    for (const Signal& s : signals_) {
        std::fprintf(file_, "$var wire 1 %s %s $end\n", s.code.c_str(), s.name.c_str());
    }
    std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
    stamped_ = false;
    held_.clear();
    stamp(board().events.now() + offset_);
    std::fprintf(file_, "$dumpvars\n");
    for (const Signal& s : signals_) {
        std::fprintf(file_, "%c%s\n", s.level ? '1' : '0', s.code.c_str());
    }
    std::fprintf(file_, "$end\n");
    return true;
}

void VcdWriter::stamp(Picoseconds time)
{
    const uint64_t t = time / resolution_;
    // A time behind the last stamp gets no line of its own, so its change falls under that stamp.
    // At 1 ns, changes at 1200 and 1900 ps share tick 1.
    if (!stamped_ || t > last_stamp_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(t));
        last_stamp_ = t;
        stamped_ = true;
    }
}

void VcdWriter::set(unsigned signal, bool level)
{
    set(signal, level, board().events.now());
}

void VcdWriter::set(unsigned signal, bool level, Picoseconds time)
{
    if (signal < signals_.size() && file_ != nullptr) {
        held_.push_back(Change{time + offset_, signal, level});
    }
}

void VcdWriter::write_until(Picoseconds t)
{
    // Capped so that adding the offset cannot run past kForever.
    write_held(t > kForever - offset_ ? kForever : t + offset_);
}

void VcdWriter::write_held(Picoseconds t)
{
    // The sort must be stable: changes at one time keep their recorded order, which decides the
    // final level.
    std::stable_sort(held_.begin(), held_.end(), [](const Change& a, const Change& b) { return a.time < b.time; });
    size_t n = 0;
    // A change at exactly t stays held, as others for that time may still come.
    while (n < held_.size() && held_[n].time < t) {
        write(held_[n++]);
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
}

void VcdWriter::write(const Change& c)
{
    Signal& s = signals_[c.signal];
    // Compared here and not in set(), because only in time order is the previous level known.
    if (s.level == c.level) {
        return;
    }
    s.level = c.level;
    stamp(c.time);
    std::fprintf(file_, "%c%s\n", c.level ? '1' : '0', s.code.c_str());
}

void VcdWriter::close()
{
    if (file_ != nullptr) {
        write_held(kForever);
        // A final time stamp marks the end of the recording.
        const uint64_t t = std::max(board().events.now() + offset_, written_until()) / resolution_;
        if (!stamped_ || t != last_stamp_) {
            std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(t));
        }
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace sim
