/*
 * Plays signals onto the line of a DMX/RDM port, makes the application's calls on it and checks
 * what the port delivers, counts and transmits. The line functions note in frames_ and firmware_
 * what was sent, and write_register() notes UIDs, answers and mode changes. The port task compares
 * the shared region with these notes at each wake-up, and check() compares counters, guard bytes
 * and the captured transmissions at the end. Where the outcome cannot be predicted, flags such as
 * garbage_ and Frame::known relax the comparison. reset() must run before each input, as counters
 * are judged by their growth since then.
 */
#include "fuzz/support/dmx_port.h"

#include <algorithm>
#include <cstring>

#include "at91sam926x_dmx.h"
#include "at91sam926x_dmx_rdm.h"
#include "chip/at91sam9263_usart.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/rdm_controller.h"

namespace fuzz {

namespace {

// The port task starts from a lambda without captures and finds the object through this pointer.
DmxPortFuzz* g_port = nullptr;

constexpr unsigned kPiod = 3;
constexpr uint32_t kPortPins = 0x583; // PD0, PD1, PD7, PD8, PD10
constexpr sim::Picoseconds kBit = sim::us(4);
// Eleven bits are a start bit, eight data bits and two stop bits: 44 us at 4 us a bit.
constexpr sim::Picoseconds kCharacter = 11 * kBit;
constexpr size_t kCanaryLow = 0x328, kCanaryLowEnd = 0x400; // after the RDM data, before the answer
constexpr size_t kCanaryHigh = 0x600;                       // after the longest answer
constexpr double kFirmwareBaud = 125000;
const uint8_t kTag[] = {'Z', 'D', 'O', 'R', 'V', 'A', 'P', 0};

uint8_t canary(size_t offset)
{
    // The value changes with the offset, so a constant fill or a copy moved by a few bytes shows
    // up. Offset 0x328 gives 0x328 * 7 = 0x1618, low byte 0x18, and 0x18 ^ 0xA5 = 0xBD.
    return static_cast<uint8_t>(0xA5 ^ (offset * 7));
}

uint16_t get16(const uint8_t* p)
{
    // RDM sends the high byte first: 12 34 reads as 0x1234, whatever the byte order of the
    // machine.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t get32(const uint8_t* p)
{
    // The upper half is widened to unsigned before the shift; as a promoted int, a value from
    // 0x8000 up would run into the sign bit.
    return (static_cast<uint32_t>(get16(p)) << 16) | get16(p + 2);
}

bool valid_mode(Value m)
{
    // Values the port may report. 1 and 5 can be written to register 3 but must not be read back
    // as a mode.
    return m == 0 || m == 2 || m == 3 || m == 4 || m == 7 || m == 8;
}
bool valid_event(Value e)
{
    return e == 0 || e == 1 || (e >= 3 && e <= 9);
}
bool valid_packet_type(Value t)
{
    return t == 0 || t == 2 || t == 3 || t == 4 || t == 8;
}
bool valid_substate(Value s)
{
    return s <= 9 || s == 11 || s == 12 || s == 14;
}

} // namespace

DmxPortFuzz::DmxPortFuzz()
{
    // The longest input: 128 firmware streams of 1,200 bytes at 125 kbaud, 12.3 s.
    budget = sim::seconds(20);
    interrupt_budget = 400000;
    // Needed before after_boot() starts the task that uses it.
    g_port = this;
}

void DmxPortFuzz::after_boot()
{
    FUZZ_CHECK(RequestResource(&dev_, "DmxDev1", KCFG_SYSTEM_PASSWORD) == Success, "no DmxDev1");
    // The second port is only watched: nothing is sent to it, and its statistics must not move.
    FUZZ_CHECK(RequestResource(&other_, "DmxDev2", KCFG_SYSTEM_PASSWORD) == Success, "no DmxDev2");
    Object region = nullptr;
    FUZZ_CHECK(RequestResource(&region, "_dmxbuf1", KCFG_SYSTEM_PASSWORD) == Success, "no _dmxbuf1");
    Address first = 0, last = 0;
    // The last address is inclusive, hence the 1 added. The guard loops run up to 4096 and depend
    // on this size.
    FUZZ_CHECK(GetMemoryRegionAddresses(region, &first, &last) == Success && last - first + 1 == 4096,
               "_dmxbuf1 is no 4 KB region");
    region_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
    // Taken once after the boot and not renewed by reset(), because the values must hold through
    // every input.
    FUZZ_CHECK(ReadIODeviceStatus(other_, 2, other_stats_, sizeof other_stats_) == 0, "DmxDev2 statistics");

    add_driver_statics(state, "dmx");
    state.add_size(region_, 4096);
    pins.add(kPiod, kPortPins);

    // The boot leaves USART1 as its reset does: the driver's writes came before its clock.
    sim::Usart& u = sim::board().usart1;
    // reset() only resets this USART and writes nothing to it afterwards. That matches the state
    // after the boot as long as these registers are zero here.
    FUZZ_CHECK(u.read(at91::US_MR, 4) == 0 && u.read(at91::US_BRGR, 4) == 0 && u.read(at91::US_IMR, 4) == 0,
               "USART1 after the boot is not at its reset values");
    // Started last, when the device handle and the region pointer it uses are set.
    start_task("Serial1 In", 150, [] { g_port->port_task(); });
}

void DmxPortFuzz::reset()
{
    sim::Board& b = sim::board();
    b.usart1.reset();
    b.dmx1.reset();
    // Only the ranges the driver has no business in are painted. The data below 0x328 and the
    // answer from 0x400 to 0x5FF stay out, as they change in normal operation.
    for (size_t i = kCanaryLow; i < kCanaryLowEnd; ++i) {
        region_[i] = canary(i);
    }
    for (size_t i = kCanaryHigh; i < 4096; ++i) {
        region_[i] = canary(i);
    }
    frames_.clear();
    firmware_.clear();
    firmware_pure_ = false;
    garbage_ = false;
    breaks_sent_ = 0;
    answers_.clear();
    restarts_.clear();
    uids_.clear();
    maker_ = 0;
    device_ = 0;
    // Until one is written the port's UID counts as zero. The set keeps every UID in force during
    // the input; a size of 1 later means that no other UID was written.
    uids_.insert({0, 0});
    window_changed_ = false;
    uid_changed_late_ = false;
    driver_may_stay_on_ = false;
    wakes_.clear();
    answering_ = false;
    // The port's counters run on from input to input, so check() works with differences from these
    // values.
    FUZZ_CHECK(ReadIODeviceStatus(dev_, 2, stats_before_, sizeof stats_before_) == 0, "statistics");
}

// ---------------------------------------------------------------------------
// The line.

void DmxPortFuzz::new_frame(bool known)
{
    // An unknown frame is one whose reception cannot be predicted. The checks that look for a
    // source accept a miss while such a frame exists. A new frame also ends a firmware stream, so
    // callers that go on with one must set firmware_pure_ again afterwards.
    frames_.push_back(Frame());
    frames_.back().known = known;
    firmware_pure_ = false;
}

DmxPortFuzz::Frame& DmxPortFuzz::current()
{
    if (frames_.empty()) {
        new_frame(false); // bytes before any break: the port does not take them
    }
    return frames_.back();
}

void DmxPortFuzz::line_break(sim::Picoseconds length, sim::Picoseconds mark_after)
{
    // Only a break of 60 us or more followed by a mark of 8 us or more is expected to be
    // recognised for certain. A break of 40 us may or may not count, so it stays out of
    // breaks_sent_ and sets garbage_, which drops the counter checks.
    const bool clean = length >= sim::us(60) && mark_after >= sim::us(8);
    if (clean) {
        ++breaks_sent_;
    } else {
        garbage_ = true;
    }
    new_frame(clean);
    sim::DmxSource& s = sim::board().dmx1.source();
    s.space(length);
    s.mark(mark_after);
}

void DmxPortFuzz::line_mark(sim::Picoseconds length)
{
    sim::board().dmx1.source().mark(length);
}

void DmxPortFuzz::line_bytes(const std::vector<uint8_t>& bytes, unsigned stop_bits, sim::Picoseconds gap)
{
    // The bytes extend the frame opened by the last break, so one frame may be sent in several
    // pieces with differing gaps.
    Frame& f = current();
    f.bytes.insert(f.bytes.end(), bytes.begin(), bytes.end());
    firmware_pure_ = false;
    sim::DmxByteFormat format;
    format.stop_bits = stop_bits;
    format.gap = gap;
    sim::board().dmx1.source().bytes(bytes, format);
}

void DmxPortFuzz::line_framing_error(uint8_t value)
{
    if (value == 0) {
        // A character all low with its stop bit: a break to the USART, with no
        // proper mark after it.
        garbage_ = true;
        new_frame(false);
    } else {
        // A frame is taken whole at its largest length; an error after that
        // is beyond it.
        Frame& f = current();
        // check_slots() passes over an aborted frame, while check_rdm() still considers it. The
        // faulty character itself is not added to the frame's bytes.
        f.aborted = f.aborted || f.bytes.size() < kDmxFrameBytes;
        firmware_pure_ = false;
    }
    sim::board().dmx1.source().framing_error(value);
}

void DmxPortFuzz::line_frame(const std::vector<uint8_t>& frame, sim::Picoseconds break_time,
                             sim::Picoseconds mark_after)
{
    line_break(break_time, mark_after);
    // Taken after line_break(), which has just added this frame; an earlier reference could be
    // left dangling when the vector grows.
    Frame& f = current();
    f.bytes = frame;
    sim::DmxByteFormat format;
    sim::board().dmx1.source().bytes(frame, format);
}

void DmxPortFuzz::line_noise(sim::Picoseconds length, uint32_t seed)
{
    // Noise may look like breaks or bytes, so neither the counters nor the frame it falls into can
    // be predicted any more.
    garbage_ = true;
    current().known = false;
    firmware_pure_ = false;
    sim::board().dmx1.source().noise(length, seed);
}

void DmxPortFuzz::line_bytes_at(double baud, const std::vector<uint8_t>& bytes)
{
    garbage_ = true;
    current().known = false;
    firmware_pure_ = false;
    sim::DmxByteFormat format;
    format.baud = baud;
    sim::board().dmx1.source().bytes(bytes, format);
}

void DmxPortFuzz::line_firmware_header(const std::vector<uint8_t>& field)
{
    std::vector<uint8_t> frame{kDmxStartCodeFirmware};
    frame.insert(frame.end(), field.begin(), field.end());
    // Start code and 16 field bytes, cut or filled with zeros to 17. A field of only the
    // eight-byte tag is followed by eight zeros.
    frame.resize(17, 0);
    // The stream is followed from a header that the port takes: the line
    // quiet, the port in DMX reception with firmware on, the tag its own.
    Value mode = 0, enabled = 0;
    ReadIODeviceRegister(dev_, 3, &mode);
    ReadIODeviceRegister(dev_, 16, &enabled);
    // Worked out before the header is sent, because sending makes the line busy and the port's
    // mode may change once it arrives.
    const bool taken = sim::board().dmx1.source().idle() && mode != kDmxModeFirmware && enabled != 0 &&
                       std::memcmp(frame.data() + 1, kTag, sizeof kTag) == 0;
    line_frame(frame);
    line_mark(sim::us(500)); // the port switches its rate
    firmware_.clear();
    // Set last: line_frame() opens a new frame and thereby clears the flag.
    firmware_pure_ = taken;
}

void DmxPortFuzz::line_firmware_bytes(const std::vector<uint8_t>& bytes)
{
    // At the DMX rate these are garbage, and a zero byte is a break.
    garbage_ = true;
    // current() opens a frame if there is none, which clears the flag; it is saved here and put
    // back, so that the stream's own bytes do not end it.
    const bool pure = firmware_pure_;
    current().known = false;
    firmware_pure_ = pure;
    firmware_.insert(firmware_.end(), bytes.begin(), bytes.end());
    sim::DmxByteFormat format;
    format.baud = kFirmwareBaud;
    // With one stop bit a byte takes ten bits of 8 us, 80 us in all, so a stream of 1,200 bytes
    // lasts 96 ms.
    format.stop_bits = 1;
    sim::board().dmx1.source().bytes(bytes, format);
}

void DmxPortFuzz::settle(sim::Picoseconds extra)
{
    const sim::Picoseconds done = sim::board().dmx1.source().done_at();
    const sim::Picoseconds now = sim::board().events.now();
    // Only the time still to go is added. With now at 100 us, the line done at 350 us and 50 us
    // extra, it runs 300 us; a line already finished adds nothing, which also keeps the difference
    // from going below zero.
    run_for((done != sim::kForever && done > now ? done - now : 0) + extra);
}

// ---------------------------------------------------------------------------
// The application's calls.

void DmxPortFuzz::note_uid()
{
    // Maker and device are written one after the other, so the pair in between, new maker with old
    // device, is entered too: a request may reach the port just then.
    uids_.insert({maker_, device_});
}

void DmxPortFuzz::write_register(Value reg, Value value)
{
    // Copied before the call, since transmission starts in it and the region may be filled again
    // later. The length byte leaves out the checksum: 24 there means 26 bytes sent.
    if (reg == 3 && value == 7) {
        // What the driver sends: the frame at 0x400, its length from byte 0x402.
        const size_t length = region_[kDmxSharedAnswerLength] + 2u;
        answers_.emplace_back(region_ + kDmxSharedAnswer, region_ + kDmxSharedAnswer + length);
        // check_transmissions() needs the time of each start, because a restart can cut characters
        // on the line.
        restarts_.push_back(sim::board().events.now());
    }
    // Once frames are out it is open which of them was delivered under the old window and which
    // under the new one, so check_slots() turns to its looser search.
    if ((reg == 10 || reg == 11) && !frames_.empty()) {
        window_changed_ = true;
    }
    // These mode changes take the port out of the stream it was following, and later chunks can no
    // longer be predicted.
    if (reg == 3 && (value == 1 || value == 3 || value == 5 || value == 7)) {
        firmware_pure_ = false;
    }
    const Error e = WriteIODeviceRegister(dev_, reg, value);
    FUZZ_CHECK(e == 0, "write register %u = 0x%X answered %u", reg, value, e);
    switch (reg) {
    case 3:
        if (value == 1 || value == 5) {
            // A write of 3 takes this back, while 7 leaves the flag as it is: the driver must go
            // off by itself after an answer unless it was allowed to stay on before.
            driver_may_stay_on_ = true; // stopped or switched to transmission: the driver may stay on
        } else if (value == 3) {
            driver_may_stay_on_ = false;
        }
        break;
    case 12:
        maker_ = static_cast<uint16_t>(value);
        note_uid();
        // A UID written after the first frame may change a discovery answer that is already going
        // out, which is_allowed_answer_prefix() then allows for.
        uid_changed_late_ = uid_changed_late_ || !frames_.empty();
        break;
    case 13:
        device_ = value;
        note_uid();
        uid_changed_late_ = uid_changed_late_ || !frames_.empty();
        break;
    default:
        break;
    }
}

Value DmxPortFuzz::read_register(Value reg)
{
    Value v = 0xDEADBEEF;
    const Error e = ReadIODeviceRegister(dev_, reg, &v);
    // Registers 0, 2 and those from 18 up must answer 1 and leave the variable untouched. The
    // ranges below cover only registers with a fixed limit.
    const bool known = reg == 1 || (reg >= 3 && reg <= 17);
    FUZZ_CHECK(e == (known ? 0u : 1u), "read register %u answered %u", reg, e);
    if (!known) {
        FUZZ_CHECK(v == 0xDEADBEEF, "read register %u gave a value", reg);
        return 0;
    }
    switch (reg) {
    case 1:
        FUZZ_CHECK(valid_event(v), "register 1: event %u", v);
        break;
    case 3:
        FUZZ_CHECK(valid_mode(v), "register 3: mode %u", v);
        break;
    case 5:
        FUZZ_CHECK(v <= kDmxFrameBytes, "register 5: frame length %u", v);
        break;
    case 6:
        FUZZ_CHECK(v <= 0xFF, "register 6: start code %u", v);
        break;
    case 9:
        FUZZ_CHECK(v <= 2, "register 9: error flag %u", v);
        break;
    case 10:
    case 11:
        FUZZ_CHECK(v <= kDmxMaxSlots, "register %u: %u", reg, v);
        break;
    case 12:
        FUZZ_CHECK(v <= 0xFFFF, "register 12: %u", v);
        break;
    case 14:
    case 15:
    case 16:
        FUZZ_CHECK(v <= 1, "register %u: %u", reg, v);
        break;
    case 17:
        FUZZ_CHECK(v <= 500, "register 17: chunk length %u", v);
        break;
    default:
        break;
    }
    return v;
}

void DmxPortFuzz::read_status(Value kind, Value length)
{
    uint8_t buffer[40];
    std::memset(buffer, 0xEE, sizeof buffer);
    const Error e = ReadIODeviceStatus(dev_, kind, buffer, length);
    // A valid length is accepted for any kind; a zero or oversized one for none.
    if (length == 0 || length > kIODeviceStatusMax) {
        FUZZ_CHECK(e != 0, "status read of %u bytes accepted", length);
        return;
    }
    FUZZ_CHECK(e == 0, "status read kind %u of %u bytes answered %u", kind, length, e);
    for (size_t i = length; i < sizeof buffer; ++i) {
        FUZZ_CHECK(buffer[i] == 0xEE, "status read of %u bytes wrote byte %zu", length, i);
    }
    // The first 24 bytes are six words, so a shorter read does not hold the whole set and is not
    // judged. The fifth word is not checked.
    if (kind == 1 && length >= 24) {
        Value s[6];
        std::memcpy(s, buffer, sizeof s);
        FUZZ_CHECK(
            valid_mode(s[0]) && valid_packet_type(s[1]) && valid_event(s[2]) && valid_substate(s[3]) && s[5] <= 2,
            "state block: mode %u, packet type %u, event %u, substate %u, error flag %u", s[0], s[1], s[2], s[3], s[5]);
    }
}

void DmxPortFuzz::write_status(Value kind, const std::vector<uint8_t>& record)
{
    const Error e = WriteIODeviceStatus(dev_, kind, record.data(), static_cast<Value>(record.size()));
    if (record.empty() || record.size() > kIODeviceStatusMax) {
        FUZZ_CHECK(e != 0, "status write of %zu bytes accepted", record.size());
    } else {
        FUZZ_CHECK(e == 0, "status write kind %u answered %u", kind, e);
    }
}

void DmxPortFuzz::buffer_call(unsigned which)
{
    uint8_t data[16] = {};
    Buffer list[1] = {};
    const Address a = static_cast<Address>(reinterpret_cast<uintptr_t>(data));
    Error e = 0;
    switch (which % 5) {
    case 0:
        e = ReadIODeviceBuffer(dev_, 0, 0, a, sizeof data);
        break;
    case 1:
        e = WriteIODeviceBuffer(dev_, 0, 0, a, sizeof data);
        break;
    case 2:
        e = ReadIODeviceBuffers(dev_, 0, 0, list);
        break;
    case 3:
        e = WriteIODeviceBuffers(dev_, 0, 0, list);
        break;
    default:
        e = ResetIODevice(dev_);
        break;
    }
    // The switch covers remainders 0 to 4, and each of the five operations must be refused with
    // this one code.
    FUZZ_CHECK(e == OperationNotImplemented, "buffer operation %u answered %u", which % 5, e);
}

void DmxPortFuzz::place_answer(const std::vector<uint8_t>& frame)
{
    // 0x200 bytes from 0x400 end right at 0x600, where the guard bytes begin, so a long answer
    // cannot spoil them and be blamed on the driver.
    const size_t n = std::min<size_t>(frame.size(), 0x200);
    // An empty vector may have a null data pointer, which must not be passed to memcpy.
    if (n != 0) {
        std::memcpy(region_ + kDmxSharedAnswer, frame.data(), n);
    }
}

void DmxPortFuzz::configure(Value divider, Value slots, Value end_slot, bool rdm, bool firmware)
{
    write_register(7, divider);
    // Register 3 gets 1 before the settings and 3 after them, so reception starts with the window,
    // the UID and both switches in place. The UID comes before the RDM switch, so the port has no
    // time with RDM on and no UID.
    write_register(3, 1);
    write_register(11, slots);
    write_register(10, end_slot);
    write_register(12, kMaker);
    write_register(13, kDevice);
    write_register(15, rdm ? 1 : 0);
    write_register(16, firmware ? 1 : 0);
    write_register(3, 3);
}

void DmxPortFuzz::auto_answer(bool on, sim::Picoseconds delay, uint8_t response_type, const std::vector<uint8_t>& data)
{
    // Nothing is sent yet. check_wake() builds the answer from these values when a request
    // arrives, as it needs the request's UIDs and transaction number.
    answering_ = on;
    answer_delay_ = delay;
    answer_type_ = response_type;
    answer_data_ = data;
}

// ---------------------------------------------------------------------------
// The port task and what it finds at each wake-up.

void DmxPortFuzz::port_task()
{
    for (;;) {
        // A failing receive ends the task. The state block is read straight after a wake-up, so it
        // belongs to the event as closely as possible.
        if (SynchronousReceive(dev_, nullptr) != Success) {
            return;
        }
        Value state[6] = {};
        FUZZ_CHECK(ReadIODeviceStatus(dev_, 1, state, 24) == 0, "state block");
        check_wake(state);
    }
}

void DmxPortFuzz::check_wake(const Value s[6])
{
    FUZZ_CHECK(valid_mode(s[0]) && valid_packet_type(s[1]) && valid_event(s[2]) && valid_substate(s[3]) && s[5] <= 2,
               "woken with mode %u, packet type %u, event %u, substate %u, error flag %u", s[0], s[1], s[2], s[3],
               s[5]);
    const Value event = s[2];
    wakes_.push_back(Wake{event});
    switch (event) {
    case kDmxEventSlots: {
        Value end = 0, count = 0, length = 0;
        ReadIODeviceRegister(dev_, 10, &end);
        ReadIODeviceRegister(dev_, 11, &count);
        ReadIODeviceRegister(dev_, 5, &length);
        // Register 10 counts slots, while the frame's byte 0 is the start code. End slot 4 is thus
        // byte 4, and 5 is the end just past it; with a count of 4 the bytes are 1 to 4.
        check_slots(region_, end + 1, count, length);
        break;
    }
    case kDmxEventRdmRequest:
    case kDmxEventRdmBroadcast:
        check_rdm(event);
        break;
    case kDmxEventFirmwareChunk:
    case kDmxEventFirmwarePartial: {
        Value length = 0;
        ReadIODeviceRegister(dev_, 17, &length);
        FUZZ_CHECK(length <= 500, "chunk length %u", length);
        // A full chunk has 500 bytes or reads as 0; only the partial event may bring another
        // length up to 500.
        FUZZ_CHECK(event == kDmxEventFirmwarePartial || length == 500 || length == 0, "event 8 with %u bytes", length);
        check_chunk(length);
        break;
    }
    case kDmxEventFirmwareStart: {
        // Noise and unknown frames may form a header by chance, so either of them excuses the
        // event.
        bool found = garbage_;
        for (const Frame& f : frames_) {
            found = found || !f.known ||
                    (f.bytes.size() >= 17 && f.bytes[0] == kDmxStartCodeFirmware &&
                     std::memcmp(f.bytes.data() + 1, kTag, sizeof kTag) == 0);
        }
        FUZZ_CHECK(found, "event 7 without a firmware header with the product tag");
        break;
    }
    default:
        break;
    }
    // Broadcasts get no answer. The header is copied before any wait, so a later request cannot
    // change the answer half way.
    if (answering_ && event == kDmxEventRdmRequest) {
        RdmHeader h;
        std::memcpy(&h, region_ + kDmxSharedRdmHeader, sizeof h);
        // The length byte counts the 24 bytes before the data plus the data, without the checksum:
        // two data bytes give 26, and the frame has 28.
        std::vector<uint8_t> f{0xCC, 0x01, static_cast<uint8_t>(24 + answer_data_.size())};
        auto put16 = [&](uint16_t v) {
            f.push_back(static_cast<uint8_t>(v >> 8));
            f.push_back(static_cast<uint8_t>(v));
        };
        // The destination comes first in a frame, so the request's source goes here and the port's
        // own UID after it.
        put16(h.sourceManufacturerId);
        put16(static_cast<uint16_t>(h.sourceDeviceId >> 16));
        put16(static_cast<uint16_t>(h.sourceDeviceId));
        put16(h.destinationManufacturerId);
        put16(static_cast<uint16_t>(h.destinationDeviceId >> 16));
        put16(static_cast<uint16_t>(h.destinationDeviceId));
        f.push_back(h.transactionNumber);
        f.push_back(answer_type_);
        f.push_back(0);
        put16(h.subDevice);
        // In RDM a response class is the command class plus one: GET 0x20 is answered with 0x21.
        f.push_back(static_cast<uint8_t>(h.commandClass + 1));
        put16(h.parameterId);
        f.push_back(static_cast<uint8_t>(answer_data_.size()));
        f.insert(f.end(), answer_data_.begin(), answer_data_.end());
        // The sum is formed before put16() appends it, so it covers exactly the bytes in front of
        // it.
        put16(sim::rdm_checksum(f.data(), f.size()));
        if (answer_delay_ != 0) {
            usleep(static_cast<unsigned>(answer_delay_ / sim::us(1)));
        }
        // The frame must be in the region before register 3 is written, as write_register() copies
        // it from there and the driver sends it from there.
        place_answer(f);
        write_register(3, 7);
    }
}

void DmxPortFuzz::check_slots(const uint8_t* region, Value end_slot, Value slot_count, Value frame_length)
{
    // Guards the unsigned subtraction. End 513 with 512 slots starts at byte 1; end 3 with 512
    // slots starts at 0 and takes three bytes, the start code among them.
    const Value start = end_slot > slot_count ? end_slot - slot_count : 0;
    const Value count = end_slot - start;
    if (count == 0) {
        return; // nothing copied
    }
    bool unknown = false;
    for (const Frame& f : frames_) {
        if (!f.known) {
            unknown = true;
            continue;
        }
        const size_t length = std::min<size_t>(f.bytes.size(), kDmxFrameBytes);
        // Neither aborted or short frames nor those with another start code may be the source of
        // slots.
        if (f.aborted || length < kDmxMinFrameBytes || f.bytes[0] != 0) {
            continue;
        }
        if (!window_changed_) {
            // With a steady window length and position must both fit. The length test also keeps
            // the comparison within the frame.
            if (length == frame_length && length >= end_slot &&
                std::memcmp(region, f.bytes.data() + start, count) == 0) {
                return;
            }
        } else {
            // After a window change the slots may come from any position, so it is enough that
            // they appear together somewhere in the frame.
            for (size_t o = 0; o + count <= length; ++o) {
                if (std::memcmp(region, f.bytes.data() + o, count) == 0) {
                    return;
                }
            }
        }
    }
    // The frames that are known hold no match; an unknown one may still be the source, so only
    // without one is this an error.
    FUZZ_CHECK(unknown,
               "event 1: the %u slots delivered (from frame byte %u, frame length %u) are of no valid frame sent",
               count, start, frame_length);
}

void DmxPortFuzz::check_rdm(Value event)
{
    const uint8_t* raw = region_ + kDmxSharedRdmHeader;
    RdmHeader h;
    std::memcpy(&h, raw, sizeof h);
    const int reserved[] = {3, 6, 7, 14, 15, 23, 27, 31, 32, 33, 34, 35, 38, 39};
    // The field comparison below leaves these offsets out, so they are held to zero here.
    for (int r : reserved) {
        FUZZ_CHECK(raw[r] == 0, "event %u: byte %d of the header at 0x200 is 0x%02X, not 0", event, r, raw[r]);
    }
    FUZZ_CHECK(h.startCode == kDmxStartCodeRdm, "event %u: start code 0x%02X", event, h.startCode);
    // The port answers this discovery request itself, so it must not wake the application.
    FUZZ_CHECK(!(h.commandClass == kRdmDiscoveryCommand && h.parameterId == kRdmDiscUniqueBranch),
               "event %u for a DISC_UNIQUE_BRANCH", event);
    if (event == kDmxEventRdmRequest) {
        // Any UID of this input is accepted, because the UID may have changed between the
        // request's arrival and this check.
        FUZZ_CHECK(uids_.count({h.destinationManufacturerId, h.destinationDeviceId}) != 0,
                   "event 4 for %04X:%08X, which is not the port's UID", h.destinationManufacturerId,
                   h.destinationDeviceId);
    } else {
        // A broadcast goes to all devices of either every maker or one that the port has had.
        bool maker_ok = h.destinationManufacturerId == kRdmAllManufacturers;
        for (const auto& uid : uids_) {
            maker_ok = maker_ok || uid.first == h.destinationManufacturerId;
        }
        FUZZ_CHECK(h.destinationDeviceId == kRdmAllDevices && maker_ok, "event 6 for %04X:%08X, which is no broadcast",
                   h.destinationManufacturerId, h.destinationDeviceId);
    }
    // The request it came from: every field whose bytes were received as sent.
    bool unknown = false;
    for (const Frame& f : frames_) {
        if (!f.known) {
            unknown = true;
            continue;
        }
        const std::vector<uint8_t>& b = f.bytes;
        const size_t n = std::min<size_t>(b.size(), kDmxFrameBytes);
        // A line error after the request may come after its end: it is not
        // taken as a reason the request could not have been delivered.
        if (n < 3 || b[0] != kDmxStartCodeRdm) {
            continue;
        }
        // Fields that the frame does not reach are left out of the comparison and not read. In a
        // frame of 12 bytes the source maker at 9 is compared (9 + 2 <= 12), the source device at
        // 11 is not (11 + 4 > 12).
        auto has = [&](size_t offset, size_t width) { return offset + width <= n; };
        bool same = b[1] == h.subStartCode && b[2] == h.messageLength;
        same = same && (!has(3, 2) || get16(&b[3]) == h.destinationManufacturerId);
        same = same && (!has(5, 4) || get32(&b[5]) == h.destinationDeviceId);
        same = same && (!has(9, 2) || get16(&b[9]) == h.sourceManufacturerId);
        same = same && (!has(11, 4) || get32(&b[11]) == h.sourceDeviceId);
        same = same && (!has(15, 1) || b[15] == h.transactionNumber);
        same = same && (!has(16, 1) || b[16] == h.portId);
        same = same && (!has(17, 1) || b[17] == h.messageCount);
        same = same && (!has(18, 2) || get16(&b[18]) == h.subDevice);
        same = same && (!has(20, 1) || b[20] == h.commandClass);
        same = same && (!has(21, 2) || get16(&b[21]) == h.parameterId);
        same = same && (!has(23, 1) || b[23] == h.parameterDataLength);
        const size_t ml = h.messageLength;
        // The checksum follows directly after the message: for length 24 it is in bytes 24 and 25.
        // It must match the delivered value and also be right for the bytes sent.
        if (has(ml, 2)) {
            same = same && get16(&b[ml]) == h.checksum && sim::rdm_checksum(b.data(), ml) == h.checksum;
        }
        // Stops at the first difference or where the frame sent ends, so data beyond that is not
        // judged.
        for (size_t i = 0; same && i < h.parameterDataLength && has(24 + i, 1); ++i) {
            same = region_[kDmxSharedRdmData + i] == b[24 + i];
        }
        if (same) {
            return;
        }
    }
    FUZZ_CHECK(unknown, "event %u: the header at 0x200 (%04X:%08X class 0x%02X pid 0x%04X) is of no request sent",
               event, h.destinationManufacturerId, h.destinationDeviceId, h.commandClass, h.parameterId);
}

void DmxPortFuzz::check_chunk(Value length)
{
    // Outside a cleanly followed stream the port may have taken up other bytes, so its chunks are
    // not compared.
    if (!firmware_pure_ || length == 0) {
        return;
    }
    // The chunk must appear in one piece, but its position is left open: chunks skipped or
    // delivered twice are not noticed here.
    const auto it = std::search(firmware_.begin(), firmware_.end(), region_, region_ + length);
    if (it == firmware_.end()) {
        // Where the chunk's start is in the stream, and where it leaves it.
        size_t best = 0, at = 0;
        // Only for the message: finds the longest run that starts like the chunk, which shows
        // where the two part.
        for (size_t o = 0; o < firmware_.size(); ++o) {
            size_t n = 0;
            while (n < length && o + n < firmware_.size() && firmware_[o + n] == region_[n]) {
                ++n;
            }
            if (n > best) {
                best = n;
                at = o;
            }
        }
        fail("a firmware chunk of %u bytes that is not in the stream of %zu bytes sent: its first %zu bytes are "
             "stream bytes %zu on",
             length, firmware_.size(), best, at);
    }
}

// ---------------------------------------------------------------------------
// What the port sent.

bool DmxPortFuzz::is_allowed_answer_prefix(const std::vector<uint8_t>& b) const
{
    // Segments are also closed when no byte came between two marks, and that is no error.
    if (b.empty()) {
        return true;
    }
    auto prefix_of = [&](const std::vector<uint8_t>& whole) {
        // The length is compared first, because std::equal reads as many bytes of the whole as b
        // has.
        return b.size() <= whole.size() && std::equal(b.begin(), b.end(), whole.begin());
    };
    for (const std::vector<uint8_t>& a : answers_) {
        if (prefix_of(a)) {
            return true;
        }
    }
    for (const auto& uid : uids_) {
        if (prefix_of(sim::rdm_discovery_answer(sim::RdmUid{uid.first, uid.second}))) {
            return true;
        }
    }
    // Before any UID is written the answer's memory holds nothing (zeros, as
    // the boot left it); the application writes the UID before it enables RDM.
    if (uids_.size() == 1 && b.size() <= 24 && std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; })) {
        return true;
    }
    // The application may write the UID while the discovery answer goes out
    // (it is rebuilt in the writing task): then the answer mixes both UIDs,
    // and only its encoding is fixed.
    if (uid_changed_late_ && b.size() <= 24) {
        bool encoded = true;
        for (size_t i = 0; i < b.size(); ++i) {
            const uint8_t v = b[i];
            // A discovery answer has seven 0xFE, one 0xAA and then each byte twice, once with the
            // bits 0xAA set and once with 0x55. 0x12 becomes 0xBA at an even place and 0x57 at an
            // odd one, and these forced bits hold whichever UID the byte came from.
            encoded = encoded && (i < 7    ? v == 0xFE
                                  : i == 7 ? v == 0xAA
                                           : (v & (i % 2 == 0 ? 0xAA : 0x55)) == (i % 2 == 0 ? 0xAA : 0x55));
        }
        if (encoded) {
            return true;
        }
    }
    // ACK_TIMER: the request's start codes, length 26, UIDs exchanged, ACK_TIMER, one second.
    if (b.size() > kRdmAckTimerBytes) {
        return false;
    }
    // Positions not reached yet count as right, so a frame cut short is judged by the bytes it
    // has.
    auto at = [&](size_t i, uint8_t v) { return i >= b.size() || b[i] == v; };
    bool ok = at(0, kDmxStartCodeRdm) && at(2, kRdmAckTimerMessageLength) && at(16, kRdmResponseAckTimer) &&
              at(23, 2) && at(24, 0) && at(25, 0x0A);
    // The source UID fills bytes 9 to 14 and can be looked up only once all six are there.
    if (b.size() >= 15) {
        ok = ok && uids_.count({get16(&b[9]), get32(&b[11])}) != 0;
    }
    if (b.size() >= 21) {
        ok = ok && (b[20] == kRdmGetCommandResponse || b[20] == kRdmSetCommandResponse || b[20] == 0x11);
    }
    // The checksum is judged only in a complete frame; before that its bytes may be partly
    // missing.
    if (b.size() == kRdmAckTimerBytes) {
        ok = ok && get16(&b[26]) == sim::rdm_checksum(b.data(), 26);
    }
    return ok;
}

void DmxPortFuzz::check_transmissions()
{
    const auto items = sim::board().dmx1.captured_items(kBit);
    std::vector<uint8_t> segment;
    sim::Picoseconds from = 0;
    auto close = [&](const char* why, sim::Picoseconds to) {
        // The last character of a segment may be cut by a restart, which the
        // capture can read as one or two bytes; an answer started again
        // within the segment cuts its leading mark or break as well, so each
        // start in it may leave two bytes more at its end.
        const size_t starts = static_cast<size_t>(std::count_if(
            restarts_.begin(), restarts_.end(), [&](sim::Picoseconds t) { return t >= from && t <= to; }));
        bool ok = is_allowed_answer_prefix(segment);
        // Without a start in the segment up to two bytes may be dropped from its end, with one
        // start up to four. The smallest cut that fits ends the search.
        for (size_t cut = 1; !ok && cut <= 2 + 2 * starts && cut <= segment.size(); ++cut) {
            ok = is_allowed_answer_prefix(std::vector<uint8_t>(segment.begin(), segment.end() - cut));
        }
        if (!ok) {
            std::string hex;
            char t[4];
            for (uint8_t v : segment) {
                std::snprintf(t, sizeof t, "%02X ", v);
                hex += t;
            }
            fail("the port sent %zu bytes (%s) that are no answer it was given: %s", segment.size(), why, hex.c_str());
        }
        segment.clear();
    };
    // Each span of the driver being on is a transmission of its own.
    const auto& spans = sim::board().dmx1.capture_spans();
    size_t span = 0;
    for (const auto& i : items) {
        bool next_span = false;
        // Moves on to the last span that began by this item's start. Spans without any item are
        // stepped over, and the bytes gathered so far are closed before the new item is looked at.
        while (span + 1 < spans.size() && i.start >= spans[span + 1].on) {
            ++span;
            next_span = true;
        }
        if (next_span) {
            close("before the driver went off", i.start);
        }
        if (i.kind == sim::Rs485Line::Item::Byte) {
            // The first byte marks the segment's beginning, from which restarts are counted.
            if (segment.empty()) {
                from = i.start;
            }
            segment.push_back(static_cast<uint8_t>(i.value));
        } else if (i.kind == sim::Rs485Line::Item::Space || i.duration >= 2 * kCharacter) {
            close(i.kind == sim::Rs485Line::Item::Space ? "before a break" : "before a mark", i.start);
        }
    }
    // No item follows the last segment, so it has to be closed here.
    close("at the end", sim::board().events.now());
}

void DmxPortFuzz::check()
{
    Value s[8] = {};
    FUZZ_CHECK(ReadIODeviceStatus(dev_, 1, s, 32) == 0, "state block");
    FUZZ_CHECK(valid_mode(s[0]) && valid_packet_type(s[1]) && valid_event(s[2]) && valid_substate(s[3]) && s[5] <= 2,
               "state words: mode %u, packet type %u, event %u, substate %u, error flag %u", s[0], s[1], s[2], s[3],
               s[5]);
    Value st[8] = {};
    FUZZ_CHECK(ReadIODeviceStatus(dev_, 2, st, 32) == 0, "statistics block");
    // Unsigned differences stay right even if a counter has wrapped since reset().
    const Value checksum_errors = st[0] - stats_before_[0];
    const Value packets = st[1] - stats_before_[1];
    const Value good = st[2] - stats_before_[2];
    const Value breaks = st[4] - stats_before_[4];
    FUZZ_CHECK(st[3] == 0, "the reserved statistics word is %u", st[3]);
    FUZZ_CHECK(st[5] <= kDmxFrameBytes && (st[5] == 0 || st[5] >= kDmxMinFrameBytes), "established frame length %u",
               st[5]);
    FUZZ_CHECK(s[6] == st[0] && s[7] == st[1], "the state block's RDM counters differ from the statistics");
    unsigned frames = 0, rdm = 0;
    bool unknown = garbage_;
    for (const Frame& f : frames_) {
        unknown = unknown || !f.known;
        ++frames;
        if (!f.known || (f.bytes.size() >= 1 && f.bytes[0] == kDmxStartCodeRdm)) {
            rdm += f.bytes.size() >= kDmxFrameBytes || !f.known ? 2 : 1; // a full buffer may end twice
        }
    }
    // One unknown frame or any garbage can add breaks or frames of its own, so the limits then say
    // nothing. They are upper limits in any case: the port may have been off or busy while frames
    // passed.
    if (!unknown) {
        FUZZ_CHECK(breaks <= breaks_sent_, "%u breaks counted, %u sent", breaks, breaks_sent_);
        FUZZ_CHECK(good <= frames && good <= breaks, "%u good frames counted, %u frames and %u breaks", good, frames,
                   breaks);
        FUZZ_CHECK(packets + checksum_errors <= rdm, "%u RDM requests counted (%u good), at most %u sent",
                   packets + checksum_errors, packets, rdm);
    }
    // A driver left on would block the line for others; it is allowed only after the port was
    // stopped or switched to transmission.
    if (!driver_may_stay_on_) {
        FUZZ_CHECK(!sim::board().dmx1.driver_enabled(), "the RS-485 driver is still on (mode %u, substate %u)", s[0],
                   s[3]);
    }
    // The same ranges and formula as in reset(), so a differing byte was written during this
    // input.
    for (size_t i = kCanaryLow; i < kCanaryLowEnd; ++i) {
        FUZZ_CHECK(region_[i] == canary(i), "the driver wrote offset 0x%03zX of the shared region", i);
    }
    for (size_t i = kCanaryHigh; i < 4096; ++i) {
        FUZZ_CHECK(region_[i] == canary(i), "the driver wrote offset 0x%03zX of the shared region", i);
    }
    Value other[8] = {};
    FUZZ_CHECK(ReadIODeviceStatus(other_, 2, other, sizeof other) == 0, "DmxDev2 statistics");
    FUZZ_CHECK(std::memcmp(other, other_stats_, sizeof other) == 0, "the statistics of DmxDev2 changed");
    if (verbose()) {
        std::fprintf(stderr,
                     "dmx: mode %u substate %u; %zu frames, %u breaks sent; counted: %u breaks, %u good, %u rdm, %u "
                     "rdm checksum errors; frame length %u\n",
                     s[0], s[3], frames_.size(), breaks_sent_, breaks, good, packets, checksum_errors, st[5]);
        std::fprintf(stderr, "dmx: events at wake-ups:");
        for (const Wake& w : wakes_) {
            std::fprintf(stderr, " %u", w.event);
        }
        for (const auto& a : answers_) {
            std::fprintf(stderr, "\ndmx: answer placed:");
            for (uint8_t v : a) {
                std::fprintf(stderr, " %02X", v);
            }
        }
        std::fprintf(stderr, "\ndmx: sent by the port:");
        for (const auto& i : sim::board().dmx1.captured_items(kBit)) {
            if (i.kind == sim::Rs485Line::Item::Byte) {
                std::fprintf(stderr, " %02X", i.value);
            } else {
                std::fprintf(stderr, " [%s %llu us]", i.kind == sim::Rs485Line::Item::Mark ? "mark" : "space",
                             static_cast<unsigned long long>(i.duration / sim::us(1)));
            }
        }
        std::fprintf(stderr, "\n");
    }
    // Comes after the printout, so the captured line is already shown if a transmission is found
    // wrong.
    check_transmissions();
}

} // namespace fuzz
