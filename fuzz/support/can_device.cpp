/*
 * Drives the CAN device through its status and register calls and holds the outcome against a
 * model kept beside it. after_boot() opens the device, saves three controller registers and starts
 * the bus task; reset() then puts controller, bus, node and model back before an input. The call
 * wrappers record what the device took in queued_, remote_ and shots_, while node_send() and
 * remote_request() record what the node may transmit. The bus task passes entries to
 * check_entry(), which looks them up in these lists, and check() compares the frames seen on the
 * bus with them at the end.
 */
#include "fuzz/support/can_device.h"

#include <cstring>

#include "at91sam9263_can.h"
#include "chip/at91sam9263_can_controller.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "sim/board.h"

namespace fuzz {

namespace {

// The task body is a lambda without captures, so it reaches the object through this pointer. The
// constructor sets it, and a second instance would take it over.
CanFuzz* g_can = nullptr;

// Identifiers in records are 32-bit values of which 29 bits go on the bus, so comparisons mask
// them first: 0xE0000123 counts as 0x123.
constexpr Value kAll29 = 0x1FFFFFFF;

// A length code of 9-15 may come back as 8, the data bytes a frame carries.
bool same_length(unsigned sent, unsigned reported)
{
    // The allowance works one way: 12 sent and 8 reported match, 8 sent and 12 reported do not.
    return sent == reported || (sent > 8 && reported == 8);
}

bool same_data(const uint8_t* a, const uint8_t* b, unsigned n)
{
    // Frames without data match whatever their data arrays hold.
    return n == 0 || std::memcmp(a, b, n) == 0;
}

// The frame a record goes out as.
sim::CanFrame frame_of(const CanObject& r, bool remote)
{
    // Records go out as extended frames whatever their identifier. The remote flag comes from the
    // caller, because a remote-request template is sent as a remote frame even when its own flags
    // do not say so. The eight data bytes are copied regardless of the length; same_frame() limits
    // how many of them count.
    sim::CanFrame f;
    f.id = r.identifier & kAll29;
    f.extended = true;
    f.remote = remote;
    f.dlc = r.lengthAndFlags & kCanLengthMask;
    std::memcpy(f.data, r.data, 8);
    return f;
}

bool same_frame(const sim::CanFrame& a, const sim::CanFrame& b)
{
    // The data is compared last: by then remote flag and length code are known to be equal, so the
    // byte count of a serves for b too.
    return a.id == b.id && a.extended == b.extended && a.remote == b.remote && a.dlc == b.dlc &&
           same_data(a.data, b.data, a.data_bytes());
}

} // namespace

CanFuzz::CanFuzz()
{
    budget = sim::seconds(2);
    interrupt_budget = 200000;
    g_can = this;
}

void CanFuzz::after_boot()
{
    // The handle has to be in place before the bus task starts, since waiting on it is the first
    // thing that task does.
    FUZZ_CHECK(RequestResource(&dev_, "CanDev0", KCFG_SYSTEM_PASSWORD) == Success, "no CanDev0");
    add_driver_statics(state, "can");
    sim::CanController& c = sim::board().can;
    // Taken before any input has run, so that reset() can write the boot's own values back without
    // knowing how the layer chose them.
    mr_ = c.read(at91::CAN_MR, 4);
    br_ = c.read(at91::CAN_BR, 4);
    imr_ = c.read(at91::CAN_IMR, 4);
    for (unsigned n = 0; n < 16; ++n) {
        // reset() restores no mailbox. That equals the state after the boot only while every
        // mailbox mode register is zero there, which is what this check holds.
        FUZZ_CHECK(c.read(at91::CAN_MB(n) + at91::CAN_MMR, 4) == 0, "mailbox %u is set up after the boot", n);
    }
    start_task("CAN bus", 150, [] { g_can->bus_task(); });
}

void CanFuzz::reset()
{
    // The controller and the bus as the boot left them: reset, then what the
    // layer's configuration leaves in them.
    sim::Board& b = sim::board();
    // The old node goes before its bus is reset, and a new one is attached only after controller
    // and bus are set up again.
    node_.reset();
    b.can.reset();
    b.can_bus.reset();
    b.can.write(at91::CAN_BR, br_, 4);
    // The mask register is read-only; interrupts are enabled by writing ones to the enable
    // register. After the controller's reset the mask is empty, so this gives exactly the saved
    // mask.
    b.can.write(at91::CAN_IER, imr_, 4);
    // The mode register carries the controller's enable bit and is written last, when bit timing
    // and interrupt mask are already in place.
    b.can.write(at91::CAN_MR, mr_, 4);
    node_ = std::make_unique<sim::CanNode>(b.can_bus);
    queued_.clear();
    remote_.clear();
    shots_.clear();
    // The model starts with empty templates, so a register 2 or 6 write without an earlier status
    // write is expected to send an all-zero record.
    remote_template_ = CanObject{};
    shot_template_ = CanObject{};
    node_sent_.clear();
    answers_.clear();
    std::memset(entries_, 0, sizeof entries_);
    holding_ = false;
}

// ---------------------------------------------------------------------------
// The application's calls.

void CanFuzz::write_status(Value kind, const CanObject& record, Value length)
{
    // The record sits in a larger zeroed buffer, so a length somewhat above the record's size
    // hands over zeros and not whatever follows the record in memory.
    uint8_t buffer[32] = {};
    std::memcpy(buffer, &record, sizeof record);
    const Error e = WriteIODeviceStatus(dev_, kind, buffer, length);
    // The length is judged before the kind. A zero or oversized length must fail for any kind,
    // with any nonzero code, whereas the checks below ask for exact codes.
    if (length == 0 || length > kIODeviceStatusMax) {
        FUZZ_CHECK(e != 0, "a status write of %u bytes was accepted", length);
        return;
    }
    if (kind == 0) {
        FUZZ_CHECK(e == 0, "status write kind 0 answered %u", e);
    } else if (kind >= 4 || length != sizeof(CanObject)) {
        FUZZ_CHECK(e == 1, "status write kind %u of %u bytes answered %u", kind, length, e);
    } else if (kind == 1) {
        FUZZ_CHECK(e == 0 || e == 1, "status write kind 1 answered %u", e);
        // A refused record must not enter the model, as check() uses the list's size as a limit.
        // Adding it after the call is early enough here: queued_ is read by check() and
        // matches_record(), not by the bus task.
        if (e == 0) {
            queued_.push_back(record);
        }
    } else {
        FUZZ_CHECK(e == 0, "status write kind %u answered %u", kind, e);
        (kind == 2 ? remote_template_ : shot_template_) = record;
    }
}

void CanFuzz::read_status(Value kind, Value length)
{
    uint8_t buffer[40];
    // The fill shows how far the device writes. After a 28-byte read, bytes 28 to 39 must still be
    // 0xEE, and a refused read is held to the same rule.
    std::memset(buffer, 0xEE, sizeof buffer);
    const Error e = ReadIODeviceStatus(dev_, kind, buffer, length);
    if (length == 0 || length > kIODeviceStatusMax) {
        FUZZ_CHECK(e != 0, "a status read of %u bytes was accepted", length);
        return;
    }
    if (kind == 0) {
        FUZZ_CHECK(e == 0, "status read kind 0 answered %u", e);
    } else if (kind >= 2 || length != sizeof(CanRxEntry)) {
        FUZZ_CHECK(e == 1, "status read kind %u of %u bytes answered %u", kind, length, e);
    } else {
        FUZZ_CHECK(e == 0 || e == 1, "status read kind 1 answered %u", e);
        // An entry fetched here passes through the same function as those of the bus task, so
        // entries_ counts both readers together.
        if (e == 0) {
            check_entry(buffer);
        }
    }
    for (size_t i = length; i < sizeof buffer; ++i) {
        FUZZ_CHECK(buffer[i] == 0xEE, "a status read of %u bytes wrote byte %zu", length, i);
    }
}

void CanFuzz::write_register(Value reg, Value value)
{
    // Counted before the call: the answer or the completion can reach the
    // CAN bus task before the call returns.
    if (reg == 2) {
        // The list gets a copy of the template as it stands now, because a later status write or a
        // received answer changes the template. If the device refuses, the entry is taken off
        // again below; the last element is the right one since the bus task adds nothing to these
        // lists.
        remote_.push_back(remote_template_);
    } else if (reg == 6) {
        shots_.push_back(shot_template_);
    }
    const Error e = WriteIODeviceRegister(dev_, reg, value);
    switch (reg) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 7:
        FUZZ_CHECK(e == 0, "write register %u answered %u", reg, e);
        break;
    case 1:
        FUZZ_CHECK(e == 0 || e == 1, "write register 1 answered %u", e);
        break;
    case 2:
        FUZZ_CHECK(e == 0 || e == 1, "write register 2 answered %u", e);
        if (e != 0) {
            remote_.pop_back();
        }
        break;
    case 6:
        FUZZ_CHECK(e == 0 || e == 1, "write register 6 answered %u", e);
        if (e != 0) {
            shots_.pop_back();
        }
        break;
    default:
        FUZZ_CHECK(e == 1, "write register %u answered %u", reg, e);
        break;
    }
}

void CanFuzz::read_register(Value reg)
{
    Value v = 0xA5A5A5A5;
    const Error e = ReadIODeviceRegister(dev_, reg, &v);
    // Register 0 is the one read that succeeds, and even then the variable must keep its pattern.
    FUZZ_CHECK(e == (reg == 0 ? 0u : 1u), "read register %u answered %u", reg, e);
    FUZZ_CHECK(v == 0xA5A5A5A5, "read register %u gave a value", reg);
}

void CanFuzz::send(const CanObject& record)
{
    write_status(kCanStatusQueue, record);
    write_register(kCanRegSend);
}

void CanFuzz::remote_request(const CanObject& record, bool answered, const std::vector<uint8_t>& answer)
{
    // The order matters: the template is stored first, then the node learns its answer, and the
    // register write that sends the request comes last. The answer is thus known to the node and
    // to answers_ before the remote frame can reach the bus.
    write_status(kCanStatusRemote, record);
    if (answered) {
        sim::CanFrame a = frame_of(record, false);
        // The answer's length follows the data given and not the record: three bytes for a record
        // of length 8 make a frame of length 3.
        a.dlc = static_cast<uint8_t>(answer.size() > 8 ? 8 : answer.size());
        std::memset(a.data, 0, 8);
        for (unsigned i = 0; i < a.dlc; ++i) {
            a.data[i] = answer[i];
        }
        answers_.push_back(a);
        node_->answer_remote(a);
    }
    write_register(kCanRegRemoteRequest);
}

void CanFuzz::remote_request(Reader& in)
{
    const CanObject r = record_from(in);
    // One byte decides both things: bit 7 clear means the node answers, and the remainder by 9 is
    // the data length. 0x05 answers with five bytes; 0x85 does not answer, yet seven bytes are
    // still taken from the input.
    const uint8_t a = in.u8();
    remote_request(r, (a & 0x80) == 0, in.bytes(a % 9));
}

void CanFuzz::single_shot(const CanObject& record)
{
    write_status(kCanStatusSingleShot, record);
    write_register(kCanRegSingleShot);
}

// ---------------------------------------------------------------------------
// The bus.

void CanFuzz::node_send(const sim::CanFrame& frame)
{
    // Recorded first, so that the bus task can find the frame however soon it is received.
    node_sent_.push_back(frame);
    node_->send(frame);
}

void CanFuzz::node_acknowledge(bool on)
{
    node_->set_acknowledge(on);
}

void CanFuzz::bus_fault(unsigned frames, sim::CanError error)
{
    node_->corrupt(frames, error);
}

void CanFuzz::hold_dominant(sim::Picoseconds length)
{
    // Simulated time and the tasks go on in run_for() while the bus is blocked, so the controller
    // meets the fault during operation; the bus is released before the call returns.
    node_->hold_dominant(true);
    holding_ = true;
    run_for(length);
    node_->hold_dominant(false);
    holding_ = false;
}

CanObject CanFuzz::record_from(Reader& in)
{
    CanObject r = {};
    const uint8_t form = in.u8();
    // The upper bits of the form byte choose between full-width and small values. 0x42 gives type
    // 2, a 32-bit identifier and mask 0. Small values make types and identifiers repeat more
    // often; the length byte is taken whole, so its flag bits vary as well.
    r.type = (form & 0x80) != 0 ? in.u32() : form & 7;
    r.identifier = (form & 0x40) != 0 ? in.u32() : in.u16();
    r.mask = (form & 0x20) != 0 ? in.u32() : 0;
    r.lengthAndFlags = in.u8();
    const std::vector<uint8_t> data = in.bytes(8);
    // The loop follows the number of bytes obtained, and places not filled keep their zero.
    for (size_t i = 0; i < data.size(); ++i) {
        r.data[i] = data[i];
    }
    return r;
}

sim::CanFrame CanFuzz::frame_from(Reader& in)
{
    sim::CanFrame f;
    const uint8_t form = in.u8();
    // Only the low bits 10 give a standard frame; the other three patterns give an extended one,
    // the kind that check_entry() accepts as a source of entries.
    f.extended = (form & 1) != 0 || (form & 2) == 0;
    f.remote = (form & 4) != 0;
    f.dlc = (form & 8) != 0 ? in.u8() % 16 : in.u8() % 9;
    // The mask depends on f.extended, which must therefore be set already. Without bit 4 the
    // identifier is a single byte, so frames from 0 to 255 collide easily.
    f.id = (form & 0x10) != 0 ? in.u32() & (f.extended ? 0x1FFFFFFF : 0x7FF) : in.u8();
    const std::vector<uint8_t> data = in.bytes(f.data_bytes());
    for (size_t i = 0; i < data.size(); ++i) {
        f.data[i] = data[i];
    }
    return f;
}

// ---------------------------------------------------------------------------
// What the application's CAN bus task finds.

void CanFuzz::bus_task()
{
    for (;;) {
        // A failing receive ends the task; otherwise it would spin on the same error.
        if (SynchronousReceive(dev_, nullptr) != Success) {
            return;
        }
        // One wake-up may stand for several entries, so the queue is read until the device
        // refuses.
        for (;;) {
            uint8_t entry[28];
            if (ReadIODeviceStatus(dev_, kCanStatusQueue, entry, sizeof entry) != 0) {
                break;
            }
            check_entry(entry);
        }
    }
}

void CanFuzz::check_entry(const uint8_t* raw)
{
    CanRxEntry e;
    std::memcpy(&e, raw, sizeof e);
    if (verbose()) {
        std::fprintf(stderr, "can: entry");
        for (unsigned i = 0; i < sizeof e; ++i) {
            std::fprintf(stderr, " %02X", raw[i]);
        }
        std::fprintf(stderr, "\n");
    }
    // The tag is an index into entries_ on the next line and has to be checked before it is used.
    FUZZ_CHECK(e.tag <= kCanTagSingleShotDone, "an entry with tag %u", e.tag);
    // Counted before the comparisons, so the limits below include the entry at hand.
    ++entries_[e.tag];
    const CanObject& o = e.object;
    const unsigned dlc = o.lengthAndFlags & kCanLengthMask;
    const unsigned n = dlc > 8 ? 8 : dlc;
    switch (e.tag) {
    case kCanTagReceived: {
        FUZZ_CHECK(o.type == kCanObjReceive || o.type == kCanObjConsumer, "a received frame of type %u", o.type);
        FUZZ_CHECK((o.lengthAndFlags & 0xF0) == 0, "a received frame with length and flags 0x%02X", o.lengthAndFlags);
        // The node's own frames and its answers to remote frames.
        bool found = false;
        for (const auto* list : {&node_sent_, &answers_}) {
            for (const sim::CanFrame& f : *list) {
                // Type and frame must agree on being remote, and a standard frame is no valid
                // source. One equal frame is enough, even for repeated entries; the totals in
                // check() limit how many there can be.
                found = found ||
                        (f.extended && f.id == (o.identifier & kAll29) && f.remote == (o.type == kCanObjConsumer) &&
                         same_length(f.dlc, dlc) && (f.remote || same_data(f.data, o.data, n)));
            }
        }
        FUZZ_CHECK(found, "a received frame (identifier 0x%X, type %u, length %u) that no node sent", o.identifier,
                   o.type, dlc);
        break;
    }
    case kCanTagRemoteAnswer: {
        // Any frame of the node with the request's identifier answers it.
        bool found = false;
        for (const auto* list : {&node_sent_, &answers_}) {
            for (const sim::CanFrame& a : *list) {
                found = found || (a.extended && a.id == (o.identifier & kAll29) && same_length(a.dlc, dlc) &&
                                  (a.remote || same_data(a.data, o.data, n)));
            }
        }
        FUZZ_CHECK(found, "an answer to a remote request (identifier 0x%X, length %u) that no node sent", o.identifier,
                   dlc);
        FUZZ_CHECK(entries_[e.tag] <= remote_.size(), "%u answers to %zu remote requests", entries_[e.tag],
                   remote_.size());
        // A register 2 write that follows without a new status write therefore records the
        // answer's identifier and length as the next request.
        remote_template_ = o; // the answer overwrites the template
        break;
    }
    case kCanTagSingleShotDone: {
        bool found = false;
        for (const CanObject& s : shots_) {
            // Only identifier, length and data are compared, so the type and mask of the entry are
            // left open.
            found = found || ((s.identifier & kAll29) == (o.identifier & kAll29) &&
                              same_length(s.lengthAndFlags & kCanLengthMask, dlc) && same_data(s.data, o.data, n));
        }
        FUZZ_CHECK(found, "a single shot done (identifier 0x%X, length %u) that was not sent", o.identifier, dlc);
        FUZZ_CHECK(entries_[e.tag] <= shots_.size(), "%u single shots done of %zu", entries_[e.tag], shots_.size());
        break;
    }
    default:
        break; // levels: the record part is the slot's earlier content
    }
}

bool CanFuzz::matches_record(const sim::CanFrame& f) const
{
    for (const CanObject& r : queued_) {
        if (same_frame(frame_of(r, (r.lengthAndFlags & kCanRemoteFlag) != 0), f)) {
            return true;
        }
    }
    for (const CanObject& r : shots_) {
        if (same_frame(frame_of(r, (r.lengthAndFlags & kCanRemoteFlag) != 0), f)) {
            return true;
        }
    }
    // These go out as remote frames whatever the record's flag says, unlike the two lists above.
    for (const CanObject& r : remote_) {
        if (same_frame(frame_of(r, true), f)) {
            return true;
        }
    }
    return false;
}

void CanFuzz::check()
{
    const auto& seen = node_->received();
    // An upper limit and not an equality: a record may still wait or its frame may have been
    // destroyed when the input ends. The loop below lets one record match several frames, so this
    // count is what catches a frame sent too often.
    FUZZ_CHECK(seen.size() <= queued_.size() + shots_.size() + remote_.size(),
               "%zu frames on the bus from %zu records, %zu single shots and %zu remote requests", seen.size(),
               queued_.size(), shots_.size(), remote_.size());
    for (const auto& s : seen) {
        FUZZ_CHECK(matches_record(s.frame),
                   "the controller sent a frame (identifier 0x%X, length %u%s) it was not given", s.frame.id,
                   s.frame.dlc, s.frame.remote ? ", remote" : "");
    }
    // Level entries and finished single shots are left out, since no frame of the node stands
    // behind them.
    FUZZ_CHECK(entries_[kCanTagReceived] + entries_[kCanTagRemoteAnswer] <= node_->sent_frames(),
               "%u frames received and %u answers, the node sent %llu", entries_[kCanTagReceived],
               entries_[kCanTagRemoteAnswer], static_cast<unsigned long long>(node_->sent_frames()));
    if (verbose()) {
        std::fprintf(stderr, "can: %zu queued, %zu shots, %zu remote, %zu frames on the bus; entries:", queued_.size(),
                     shots_.size(), remote_.size(), seen.size());
        for (unsigned t = 0; t < 6; ++t) {
            std::fprintf(stderr, " %u", entries_[t]);
        }
        std::fprintf(stderr, "; node sent %zu (%llu good)\n", node_sent_.size(),
                     static_cast<unsigned long long>(node_->sent_frames()));
    }
}

} // namespace fuzz
