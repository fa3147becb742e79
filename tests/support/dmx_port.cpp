/*
 * Drives a DMX port through the kernel's device calls while its line is fed from simulated
 * sources. A test boots the board, constructs a port, configures it and usually starts its task
 * before queueing frames; run() then advances the simulation so the task can record its wake-ups.
 * The table of started ports is shared by all DmxPort objects and begins again at each
 * boot_board().
 */
#include "support/dmx_port.h"

#include <gtest/gtest.h>

#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "sim/board.h"

namespace test {

namespace {
DmxPort* g_task_port[3] = {};
unsigned g_task_next = 0;
} // namespace

void boot_board()
{
    platform::power_on(); // ends the port tasks of the run before
    g_task_next = 0;
    platform::boot();
}

sim::DmxFrame dmx_frame(unsigned slots, uint8_t start_code, uint8_t seed)
{
    sim::DmxFrame f;
    f.start_code = start_code;
    f.slots.resize(slots);
    // Slot numbers count from 1 and values wrap at 256: with seed 200, slot 1 holds 201 and slot
    // 56 holds 0.
    for (unsigned n = 1; n <= slots; ++n) {
        f.slots[n - 1] = static_cast<uint8_t>(n + seed);
    }
    f.break_time = sim::us(100);
    f.mark_after_break = sim::us(12);
    return f;
}

DmxPort::DmxPort(unsigned index) : index_(index)
{
    const char* names[] = {"DmxDev0", "DmxDev1", "DmxDev2"};
    const char* regions[] = {"_dmxbuf0", "_dmxbuf1", "_dmxbuf2"};
    EXPECT_EQ(Success, RequestResource(&device, names[index], KCFG_SYSTEM_PASSWORD));
    Object region = nullptr;
    EXPECT_EQ(Success, RequestResource(&region, regions[index], KCFG_SYSTEM_PASSWORD));
    Address first = 0, last = 0;
    EXPECT_EQ(Success, GetMemoryRegionAddresses(region, &first, &last));
    // The last address is inclusive, hence the added 1.
    EXPECT_EQ(last - first + 1, 4096u);
    region_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
}

sim::Rs485Line& DmxPort::line()
{
    return sim::board().dmx_line(index_);
}

Error DmxPort::read_register(Value n, Value* value)
{
    return ReadIODeviceRegister(device, n, value);
}

Value DmxPort::reg(Value n)
{
    // The preset value makes a read that stored nothing stand out in the test's output.
    Value v = 0xDEADBEEF;
    EXPECT_EQ(0u, ReadIODeviceRegister(device, n, &v)) << "register " << n;
    return v;
}

void DmxPort::set(Value n, Value value)
{
    EXPECT_EQ(0u, WriteIODeviceRegister(device, n, value)) << "register " << n;
}

DmxPort::State DmxPort::state()
{
    State s{};
    EXPECT_EQ(0u, ReadIODeviceStatus(device, 1, &s, sizeof s));
    return s;
}

DmxPort::Statistics DmxPort::statistics()
{
    Statistics s{};
    EXPECT_EQ(0u, ReadIODeviceStatus(device, 2, &s, sizeof s));
    return s;
}

// Register 10 takes the sum of both arguments: configure(512, 1) writes 513. Register 3 is set to
// 1 before the slot registers change and to 3 once they are complete.
void DmxPort::configure(Value slots, Value start, Value divider)
{
    set(7, divider);
    set(15, 0);
    set(16, 0);
    set(3, 1);
    set(11, slots);
    set(10, start + slots);
    set(3, 3);
}

void DmxPort::run(sim::Picoseconds extra)
{
    sim::Picoseconds end = 0;
    for (unsigned n = 1; n <= 2; ++n) {
        const sim::Picoseconds t = sim::board().dmx_line(n).source().done_at();
        if (t != sim::kForever && t > end) {
            end = t;
        }
    }
    const sim::Picoseconds now = sim::board().events.now();
    // If the sources finished in the past, only the extra time is run, which avoids a negative
    // duration.
    platform::run_for((end > now ? end - now : 0) + extra);
}

void DmxPort::start_port_task(unsigned copy)
{
    copy_ = copy;
    ASSERT_LT(g_task_next, 3u);
    // The entry functions take no argument, so each finds its port through a fixed table slot,
    // which must be filled before the task runs. The task keeps using this object, so it must not
    // be moved or destroyed while the task can still wake.
    g_task_port[g_task_next] = this;
    static void (*const entries[3])() = {[] { g_task_port[0]->port_task(); }, [] { g_task_port[1]->port_task(); },
                                         [] { g_task_port[2]->port_task(); }};
    Task task = nullptr;
    ASSERT_EQ(Success, CreateANSICTask(150, entries[g_task_next], 16384, "Serial In", &task));
    ++g_task_next;
    ASSERT_EQ(Success, RunTask(task));
}

void DmxPort::port_task()
{
    DmxPort* const self = this;
    for (;;) {
        // Blocks until the device signals; any result other than Success ends the task.
        if (SynchronousReceive(self->device, nullptr) != Success) {
            return;
        }
        Wake w;
        State s{};
        ReadIODeviceStatus(self->device, 1, &s, 24);
        w.event = s.event;
        w.region.assign(self->region_, self->region_ + self->copy_);
        self->wakes_.push_back(w);
    }
}

} // namespace test
