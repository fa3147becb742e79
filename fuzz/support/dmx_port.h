// The DMX port "DmxDev1" (USART1, line dmx1) as the fuzz programs of the DMX
// line and of the device drive it: what they send on the line, logged as the
// port should receive it (frames from one break to the next, the firmware
// stream), the application's calls with the answers the device
// gives them, a port task that reads every event as the application does and checks
// what it finds in the shared region against the log, and the checks at the
// end of an input (statistics against what was sent, the state words, what the
// port transmitted, the parts of the region the driver must not write, the
// other port untouched).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "fuzz/support/harness.h"
#include "kernel/types.h"
#include "sim/time.h"

namespace fuzz {

class DmxPortFuzz : public Target {
public:
    DmxPortFuzz();

    void after_boot() override;
    void reset() override;
    void check() override;

    // Line items (queued on the line's source; they go out one after the
    // other from now on). Breaks of at least 60 us with a mark after break of
    // at least 8 us start a frame of the log; anything the port may not
    // receive as sent (noise, other rates, short breaks) makes the frame
    // unknown and stops the counting checks.
    void line_break(sim::Picoseconds length, sim::Picoseconds mark_after);
    void line_mark(sim::Picoseconds length);
    void line_bytes(const std::vector<uint8_t>& bytes, unsigned stop_bits = 2, sim::Picoseconds gap = 0);
    void line_framing_error(uint8_t value);
    void line_frame(const std::vector<uint8_t>& frame, sim::Picoseconds break_time = sim::us(100),
                    sim::Picoseconds mark_after = sim::us(12));
    void line_noise(sim::Picoseconds length, uint32_t seed);
    void line_bytes_at(double baud, const std::vector<uint8_t>& bytes);
    // Firmware: the header frame (0xBB and the 16-byte field) and the stream at 125,000 baud.
    void line_firmware_header(const std::vector<uint8_t>& field);
    void line_firmware_bytes(const std::vector<uint8_t>& bytes);

    // The application's calls, with the answers of the register table checked.
    void write_register(Value reg, Value value);
    Value read_register(Value reg);
    void read_status(Value kind, Value length);
    void write_status(Value kind, const std::vector<uint8_t>& record);
    void buffer_call(unsigned which);
    // Places an answer at offset 0x400 (as the application does before 3 = 7).
    void place_answer(const std::vector<uint8_t>& frame);
    // The port manager's configuration: divider, stop, slot count, end slot,
    // RDM UID, RDM and firmware on or off, start.
    void configure(Value divider, Value slots, Value end_slot, bool rdm, bool firmware);

    // The port task answers each event 4 (and 5) after `delay` with an answer
    // built from the request (response type, parameter data); off by default.
    void auto_answer(bool on, sim::Picoseconds delay, uint8_t response_type, const std::vector<uint8_t>& data);

    // Lets the board run until the line is quiet, and `extra` beyond.
    void settle(sim::Picoseconds extra);

    static constexpr uint16_t kMaker = 0x00A1;
    static constexpr Value kDevice = 0xC0000001;

private:
    struct Frame {
        std::vector<uint8_t> bytes;
        bool known = true;
        bool aborted = false; // a line error in it: never delivered
    };
    struct Wake {
        Value event;
    };

    void new_frame(bool known);
    Frame& current();
    void port_task();
    void check_wake(const Value state[6]);
    void check_slots(const uint8_t* region, Value end_slot, Value slot_count, Value frame_length);
    void check_rdm(Value event);
    void check_chunk(Value length);
    void check_transmissions();
    bool is_allowed_answer_prefix(const std::vector<uint8_t>& bytes) const;
    void note_uid();

    IODevice dev_ = nullptr;
    IODevice other_ = nullptr;
    uint8_t* region_ = nullptr;
    Value other_stats_[8] = {};

    // The log of this input.
    std::vector<Frame> frames_;
    std::vector<uint8_t> firmware_;
    bool firmware_pure_ = false; // nothing but firmware bytes since the last firmware header
    bool garbage_ = false;       // something the port may take for breaks or bytes in any number
    unsigned breaks_sent_ = 0;
    std::vector<std::vector<uint8_t>> answers_; // placed at 0x400 before a 3 = 7
    std::vector<sim::Picoseconds> restarts_;    // when each 3 = 7 was written
    std::set<std::pair<uint16_t, Value>> uids_;
    uint16_t maker_ = 0;
    Value device_ = 0;
    bool window_changed_ = false;   // registers 10 or 11 written while frames were on the way
    bool uid_changed_late_ = false; // registers 12 or 13 written while frames were on the way
    bool driver_may_stay_on_ = false;
    Value stats_before_[8] = {};
    std::vector<Wake> wakes_;

    bool answering_ = false;
    sim::Picoseconds answer_delay_ = 0;
    uint8_t answer_type_ = 0;
    std::vector<uint8_t> answer_data_;
};

} // namespace fuzz
