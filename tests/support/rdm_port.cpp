/*
 * Plays both ends of an RDM exchange: the controller sends request bytes on the line, and a port
 * task wakes on the device's events, records each request and may answer it. The answer is placed
 * in the shared region and then released by a register write. Tests start the task and choose an
 * answer before calling exchange(), which advances the board and returns what the controller
 * received. One global pointer links the task to its port, so one port at a time can have a task.
 */
#include "support/rdm_port.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kernel/iodevice.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "sim/board.h"

namespace test {

namespace {

RdmPort* g_rdm_task_port = nullptr;

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}

} // namespace

std::vector<uint8_t> rdm_answer(const RdmHeader& request, const std::vector<uint8_t>& data, uint8_t response_type)
{
    std::vector<uint8_t> f;
    f.push_back(0xCC);
    f.push_back(0x01);
    // The length counts everything from the start code up to the checksum, which is excluded: 4
    // data bytes give 28 in a frame of 30. It is a single byte, so data can be at most 231 bytes
    // long.
    f.push_back(static_cast<uint8_t>(24 + data.size()));
    // The requester's UID comes first, as the destination of the answer.
    put16(f, request.sourceManufacturerId);
    put32(f, request.sourceDeviceId);
    put16(f, request.destinationManufacturerId);
    put32(f, request.destinationDeviceId);
    f.push_back(request.transactionNumber);
    f.push_back(response_type);
    f.push_back(0);
    put16(f, request.subDevice);
    // Each response class is one above its command class, so a GET of 0x20 is answered with 0x21.
    f.push_back(static_cast<uint8_t>(request.commandClass + 1));
    put16(f, request.parameterId);
    f.push_back(static_cast<uint8_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    put16(f, sim::rdm_checksum(f.data(), f.size()));
    return f;
}

// The base class is constructed first, which lets the controller take its line from line().
RdmPort::RdmPort(unsigned index, const sim::RdmUid& u) : DmxPort(index), controller(line()), uid(u)
{
    configure(0, 1, 0);
    set(12, uid.manufacturer);
    set(13, uid.device);
    set(15, 1);
}

RdmPort::~RdmPort()
{
    if (g_rdm_task_port == this) {
        g_rdm_task_port = nullptr; // the next power-on ends its task
    }
}

void RdmPort::start_task()
{
    ASSERT_EQ(g_rdm_task_port, nullptr) << "one RDM port task per test";
    g_rdm_task_port = this;
    Task t = nullptr;
    // The task entry takes no argument and the lambda captures nothing, so it finds its port
    // through the global pointer.
    ASSERT_EQ(Success, CreateANSICTask(
                           150, [] { g_rdm_task_port->task(); }, 16384, "Serial1 In", &t));
    ASSERT_EQ(Success, RunTask(t));
}

void RdmPort::answer_with(const std::vector<uint8_t>& data, sim::Picoseconds delay, bool also_after_ack_timer)
{
    answering_ = true;
    data_ = data;
    // A non-empty frame_ takes precedence in the task, so an old one must go before data_ can be
    // used.
    frame_.clear();
    delay_ = delay;
    after_ack_timer_ = also_after_ack_timer;
}

void RdmPort::answer_with_frame(const std::vector<uint8_t>& frame, sim::Picoseconds delay)
{
    answering_ = true;
    frame_ = frame;
    delay_ = delay;
    after_ack_timer_ = false;
}

void RdmPort::place_answer(const std::vector<uint8_t>& frame)
{
    std::memcpy(writable_region() + 0x400, frame.data(), frame.size());
}

void RdmPort::task()
{
    for (;;) {
        if (SynchronousReceive(device, nullptr) != Success) {
            return;
        }
        Wake w{};
        w.at = sim::board().events.now();
        State s{};
        ReadIODeviceStatus(device, 1, &s, 24);
        w.event = s.event;
        if (w.event == 4 || w.event == 5 || w.event == 6) {
            // The header is copied first because its parameterDataLength says how many data bytes
            // follow.
            std::memcpy(&w.header, region() + 0x200, sizeof w.header);
            w.data.assign(region() + 0x228, region() + 0x228 + w.header.parameterDataLength);
        }
        // The wake is recorded before the delay, so a test can see a request that is still waiting
        // for its answer. This task alone adds wakes, so back() is still this one afterwards.
        wakes_.push_back(w);
        if (answering_ && (w.event == 4 || (w.event == 5 && after_ack_timer_))) {
            if (delay_ != 0) {
                // Fractions of a microsecond are dropped: a delay of 1500 ns sleeps for 1 us.
                usleep(static_cast<unsigned>(delay_ / sim::us(1)));
            }
            place_answer(frame_.empty() ? rdm_answer(w.header, data_) : frame_);
            wakes_.back().answered_at = sim::board().events.now();
            // Register 3 is written last, when the whole answer is already in the region.
            WriteIODeviceRegister(device, 3, 7);
        }
    }
}

sim::RdmController::Answer RdmPort::exchange(const sim::RdmRequest& request, sim::Picoseconds settle)
{
    return exchange(request.frame(), settle);
}

sim::RdmController::Answer RdmPort::exchange(const std::vector<uint8_t>& bytes, sim::Picoseconds settle)
{
    const sim::Picoseconds end = controller.send(bytes);
    const sim::Picoseconds now = sim::board().events.now();
    // send() returns the time at which the request ends. With that 2 ms ahead and a settle time of
    // 3 ms, the board runs for 5 ms; an end already past adds nothing.
    platform::run_for((end > now ? end - now : 0) + settle);
    return controller.answer();
}

} // namespace test
