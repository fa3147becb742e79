// --vcd FILE: the board's lines from power-on to the end of the run as a
// value change dump, one file over every start of the board (a reset goes on
// in the same file, later in time). Recorded, by name:
//   DmxDev1_* and DmxDev2_*   each DMX port's RS-485 line: _source (what the
//                             controller or desk drives), _de (the port's driver
//                             enable), _txd and _rxd (the port's USART pins),
//                             _bus (the line: the port while its driver is on,
//                             else the source)
//   i2c_scl, i2c_sda          the parameter EEPROM's I2C pair (PB5, PB4)
//   can_tx, can_rx            the CAN controller's transmit and receive: the
//                             bus level on can_rx, the controller's own bits on
//                             can_tx (its frames, its acknowledge, its error flags)
//   console_dtxd, console_drxd  the debug port (PC31, PC30)
// The parts that work out their levels lazily hand them over every few
// milliseconds of virtual time; the file is written in time order up to the
// oldest time a part can still change (a CAN frame is known at its end).
#include "tools/kernelimage/waveforms.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/vcd.h"
#include "tools/kernelimage/options.h"
#include "tools/kernelimage/runner_io.h"

namespace runner {

namespace {

constexpr sim::Picoseconds kHandOver = sim::ms(5);
// Bits of the longest CAN attempt: an extended frame of 8 bytes, stuffed, with its tail or error frame.
constexpr unsigned kLongestCanAttempt = 160 + 2 + 14 + 8;

struct Recording {
    std::string path;
    sim::VcdWriter vcd{sim::ns(10)};
    unsigned dmx[3] = {};
    unsigned scl = 0, sda = 0, can_tx = 0, can_rx = 0, dtxd = 0, drxd = 0;
    sim::Picoseconds offset = 0; // the file's time at this start of the board
    uint64_t start = 0;          // starts of the board, for the hand-over events
};
Recording* g_recording = nullptr;

// A CAN bit string from sof, one bit time each, on a signal.
void put_bits(unsigned signal, const std::vector<uint8_t>& bits, sim::Picoseconds sof, sim::Picoseconds end)
{
    const sim::CanBus& bus = sim::board().can_bus;
    for (size_t i = 0; i < bits.size(); ++i) {
        const sim::Picoseconds t = sof + bus.bits_to_time(i);
        if (t >= end) {
            break;
        }
        g_recording->vcd.set(signal, bits[i] != 0, t);
    }
    g_recording->vcd.set(signal, true, end);
}

// One attempt on the CAN bus, as it ends: the bus level and the controller's own drive.
void can_attempt(const sim::CanFrame& frame, const sim::CanStation* transmitter, bool good, sim::Picoseconds sof,
                 sim::Picoseconds end)
{
    sim::Board& board = sim::board();
    std::vector<uint8_t> wire = sim::can_wire_bits(frame);
    const size_t crc_end = wire.size();
    const bool ours = transmitter == &board.can;
    // A good frame: CRC delimiter, the ACK slot taken by the receivers, ACK delimiter, end of frame.
    // A destroyed one: the error flag and its delimiter, after the ACK slot when nobody acknowledged.
    const bool faulted = !good && (end - sof) == board.can_bus.bits_to_time(crc_end + sim::kCanErrorFrameBits);
    std::vector<uint8_t> tail;
    if (good) {
        tail = {1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    } else {
        if (!faulted) {
            tail = {1, 1};
        }
        tail.insert(tail.end(), {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1});
    }
    std::vector<uint8_t> bus = wire;
    bus.insert(bus.end(), tail.begin(), tail.end());
    put_bits(g_recording->can_rx, bus, sof, end);
    // The controller drives its own frame but leaves the ACK slot to the
    // others; on another's frame it drives the ACK slot when it acknowledges
    // frames, or the error flag when the frame is destroyed.
    std::vector<uint8_t> own(bus.size(), 1);
    if (ours) {
        own = bus;
        if (good) {
            own[crc_end + 1] = 1;
        }
    } else if (board.can.acknowledges()) {
        if (good) {
            own[crc_end + 1] = 0;
        } else {
            std::copy(bus.begin() + static_cast<std::ptrdiff_t>(crc_end), bus.end(),
                      own.begin() + static_cast<std::ptrdiff_t>(crc_end));
        }
    }
    put_bits(g_recording->can_tx, own, sof, end);
}

// Everything the lazy parts know up to now goes to the writer, which writes
// up to the oldest time that a CAN frame on the wire can still fill in.
void hand_over()
{
    sim::Board& board = sim::board();
    const sim::Picoseconds now = board.events.now();
    board.dmx1.flush_recording();
    board.dmx2.flush_recording();
    board.terminal.flush_recording();
    const sim::Picoseconds can_window = board.can_bus.bits_to_time(kLongestCanAttempt);
    g_recording->vcd.write_until(now > can_window ? now - can_window : 0);
}

void hand_over_event(uint64_t start)
{
    if (g_recording == nullptr || start != g_recording->start) {
        return; // an event of an earlier start of the board
    }
    hand_over();
    sim::board().events.after(kHandOver, [start] { hand_over_event(start); });
}

// After each power-on: the parts record into the file from the board's time 0.
void attach()
{
    Recording& r = *g_recording;
    sim::Board& board = sim::board();
    r.vcd.set_time_offset(r.offset);
    board.dmx1.record(&r.vcd, r.dmx[1]);
    board.dmx2.record(&r.vcd, r.dmx[2]);
    board.terminal.record(&r.vcd, r.dtxd, r.drxd);
    r.vcd.set(r.scl, board.i2c.scl());
    r.vcd.set(r.sda, board.i2c.sda());
    board.i2c.watch([](bool sda, bool scl) {
        g_recording->vcd.set(g_recording->sda, sda);
        g_recording->vcd.set(g_recording->scl, scl);
    });
    board.can_bus.monitor = can_attempt;
    const uint64_t start = ++r.start;
    board.events.after(kHandOver, [start] { hand_over_event(start); });
}

// The board stops (a halt, or the end of the run): everything up to now is
// written; a later start goes on from here, the end of the run closes the file.
void stopped(bool end_of_run)
{
    Recording& r = *g_recording;
    sim::Board& board = sim::board();
    board.dmx1.stop_recording();
    board.dmx2.stop_recording();
    board.terminal.stop_recording();
    board.can_bus.monitor = nullptr;
    board.i2c.clear_watchers();
    r.vcd.write_until(sim::kForever);
    r.offset += board.events.now();
    ++r.start;
    if (end_of_run) {
        r.vcd.close();
    }
}

} // namespace

bool vcd_option(const std::string& argument)
{
    if (g_recording != nullptr) {
        return option_error("one recording per run (there is one to " + g_recording->path + ")");
    }
    if (argument.empty()) {
        return false;
    }
    Recording* r = new Recording();
    r->path = argument;
    r->dmx[1] = sim::Rs485Line::declare_recording(r->vcd, "DmxDev1");
    r->dmx[2] = sim::Rs485Line::declare_recording(r->vcd, "DmxDev2");
    r->scl = r->vcd.add_signal("i2c_scl", true);
    r->sda = r->vcd.add_signal("i2c_sda", true);
    r->can_tx = r->vcd.add_signal("can_tx", true);
    r->can_rx = r->vcd.add_signal("can_rx", true);
    r->dtxd = r->vcd.add_signal("console_dtxd", true);
    r->drxd = r->vcd.add_signal("console_drxd", true);
    std::string error;
    if (!r->vcd.open(argument, &error)) {
        delete r;
        return option_error(error);
    }
    g_recording = r;
    add_attach(attach);
    add_stopped(stopped);
    return true;
}

} // namespace runner
