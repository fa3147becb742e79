// The serial device framework: a serial IODevice per port over a driver's
// table of operations. Each direction of a port is in one of two modes:
// character mode, in which the framework keeps one one-byte buffer of its own
// posted (each output character goes out as one one-byte transmit buffer,
// each received character is kept in the input queue), or buffer mode, in
// which a client's buffer lists are posted as they come. A change of mode
// resets that side through the driver; the device's reset resets both and
// returns both to character mode. Port 0 is the kernel's console.
#include "kernel/serial.h"

#include <cstdio>
#include <cstring>

#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/task.h"
#include "platform/host/console.h"
#include "platform/host/harness.h"
#include "platform/host/registry.h"
#include "platform/host/scheduler.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"

namespace platform {

namespace {

// The console device (port 0), once created.
SerialDevice* g_console = nullptr;

// A writer that finds the output queue full waits this long before it looks again.
constexpr unsigned kOutputWaitMicroseconds = 1000;

unsigned char* memory_at(Address address)
{
    return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(address));
}

// The framework's own critical sections: posts and mode changes from a task
// must not meet the completion handling of the port's interrupt half-way.
bool lock_interrupts()
{
    sim::Cpu& cpu = sim::board().cpu;
    const bool was_masked = cpu.irq_masked();
    cpu.set_irq_masked(true);
    return was_masked;
}

void unlock_interrupts(bool was_masked)
{
    if (!was_masked) {
        sim::board().cpu.set_irq_masked(false);
    }
}

// True in a task with interrupts enabled: the caller may wait for the port.
bool caller_can_wait()
{
    const sim::Cpu& cpu = sim::board().cpu;
    return current_task() != nullptr && cpu.exception_depth() == 0 && !cpu.irq_masked();
}

Value outstanding(const SerialBufferRing* ring)
{
    return ring->tail - ring->head;
}
SerialRingRecord& oldest(SerialBufferRing* ring)
{
    return ring->records[ring->head % kSerialRingRecords];
}

void flush_own(SerialDevice* d, const unsigned char* byte)
{
    if (d->driver.cacheMaintenance != 0) {
        ASP_FlushCaches(bus_address(byte), 1);
    }
}

// Character input: one one-byte receive buffer stays posted.
void post_input(SerialDevice* d)
{
    if (d->receiveMode != SerialBuffersCharacter || d->inputPosted != 0) {
        return;
    }
    d->inputRecord = Buffer{DataBuffer | LastBuffer, bus_address(&d->inputByte), 1, 0};
    flush_own(d, &d->inputByte);
    d->inputPosted = 1;
    if (d->driver.PostReceive(d, &d->inputRecord, 1, SerialBuffersCharacter, 0) != Success) {
        d->inputPosted = 0;
    }
}

// Character output: the oldest queued character goes out as a one-byte buffer
// when none is in flight; the completion of that buffer sends the next.
void pump_output(SerialDevice* d)
{
    if (d->transmitMode != SerialBuffersCharacter || d->outputBusy != 0 || d->outputCount == 0) {
        return;
    }
    d->outputByte = d->output[d->outputHead];
    d->outputRecord = Buffer{DataBuffer | LastBuffer, bus_address(&d->outputByte), 1, 0};
    flush_own(d, &d->outputByte);
    d->outputBusy = 1;
    d->outputHead = (d->outputHead + 1) % kSerialOutputQueue;
    --d->outputCount;
    if (d->driver.PostTransmit(d, &d->outputRecord, 1, SerialBuffersCharacter, 0) != Success) {
        // Not queued: the character stays first in line.
        d->outputBusy = 0;
        d->outputHead = (d->outputHead + kSerialOutputQueue - 1) % kSerialOutputQueue;
        ++d->outputCount;
    }
}

// The oldest record of a ring is done (all bytes moved) or failed (reset):
// its poster learns the count and the framework goes on with its own modes.
void complete_oldest(SerialDevice* d, SerialBufferRing* ring, bool receive, bool done)
{
    const SerialRingRecord r = oldest(ring);
    ++ring->head;
    if (r.origin != nullptr) {
        r.origin->Transferred = r.record.Transferred;
    }
    if (r.kind != SerialBuffersCharacter) {
        d->report = 1;
        return;
    }
    if (receive) {
        d->inputPosted = 0;
        if (done) {
            if (d->inputCount < kSerialInputQueue) {
                d->input[(d->inputHead + d->inputCount) % kSerialInputQueue] = d->inputByte;
                ++d->inputCount;
            } else {
                ++d->inputDropped;
            }
            d->report = 1;
            post_input(d);
        }
    } else {
        d->outputBusy = 0;
        if (done) {
            pump_output(d);
        }
    }
}

// A mode change of one side: the driver resets that side (which fails what is
// outstanding on it), then the side goes on in the new mode.
void change_mode(SerialDevice* d, bool receive, Value mode)
{
    Value& current = receive ? d->receiveMode : d->transmitMode;
    if (current == mode) {
        return;
    }
    current = mode;
    d->driver.Reset(d, receive ? SerialResetReceive : SerialResetTransmit);
    if (receive) {
        post_input(d);
    } else {
        pump_output(d);
    }
}

SerialDevice* serial_of(IODeviceVector device)
{
    return reinterpret_cast<SerialDevice*>(device);
}

// Records of a client's list up to the one marked last; 0 when the list is
// longer than a ring holds.
Value list_length(const Buffer* list)
{
    for (Value n = 0; n < kSerialRingRecords; ++n) {
        if ((list[n].BufferType & LastBuffer) != 0) {
            return n + 1;
        }
    }
    return 0;
}

Error check_list(const Buffer* list, Value count, Value address_mask, Value length_mask)
{
    for (Value i = 0; i < count; ++i) {
        if (list[i].TheAddress == 0 || (list[i].TheAddress & address_mask) != 0) {
            return IllegalAddress;
        }
        if (list[i].Length == 0 || (list[i].Length & length_mask) != 0) {
            return IllegalLength;
        }
    }
    return Success;
}

Error post_client_list(SerialDevice* d, bool receive, Value argument, Buffer* list)
{
    if (list == nullptr) {
        return IllegalAddress;
    }
    const Value count = list_length(list);
    if (count == 0) {
        return TooManyBuffers;
    }
    const Error e = receive ? check_list(list, count, d->driver.receiveAddressMask, d->driver.receiveLengthMask)
                            : check_list(list, count, d->driver.transmitAddressMask, d->driver.transmitLengthMask);
    if (e != Success) {
        return e;
    }
    const bool was_masked = lock_interrupts();
    change_mode(d, receive, SerialBuffersClient);
    const Error posted = receive ? d->driver.PostReceive(d, list, count, SerialBuffersClient, argument)
                                 : d->driver.PostTransmit(d, list, count, SerialBuffersClient, argument);
    unlock_interrupts(was_masked);
    return posted;
}

// IODevice operations.

Error serial_open(IODeviceVector)
{
    return Success;
}

// Character input: waits until length characters have been read.
Error serial_read_buffer(IODeviceVector device, Value, Value, Address address, Value length)
{
    SerialDevice* d = serial_of(device);
    if (length == 0) {
        return Success;
    }
    if (address == 0) {
        return IllegalAddress;
    }
    bool was_masked = lock_interrupts();
    change_mode(d, true, SerialBuffersCharacter);
    unlock_interrupts(was_masked);
    char* text = reinterpret_cast<char*>(memory_at(address));
    Value got = 0;
    for (;;) {
        got += SerialReadCharacters(d, text + got, length - got);
        if (got == length) {
            return Success;
        }
        if (!caller_can_wait()) {
            return ResourceNotAvailable;
        }
        const Error e = SynchronousReceive(d->device.Kernel.object, nullptr);
        if (e != Success) {
            return e;
        }
    }
}

// Character output: queues the bytes; each goes out as a one-byte buffer.
Error serial_write_buffer(IODeviceVector device, Value, Value, Address address, Value length)
{
    SerialDevice* d = serial_of(device);
    if (length == 0) {
        return Success;
    }
    if (address == 0) {
        return IllegalAddress;
    }
    const bool was_masked = lock_interrupts();
    change_mode(d, false, SerialBuffersCharacter);
    unlock_interrupts(was_masked);
    const char* text = reinterpret_cast<const char*>(memory_at(address));
    return SerialWriteCharacters(d, text, length) == length ? Success : TooManyOutstandingRequests;
}

Error serial_read_buffers(IODeviceVector device, Value, Value argument, Buffer* buffers)
{
    return post_client_list(serial_of(device), true, argument, buffers);
}

Error serial_write_buffers(IODeviceVector device, Value, Value argument, Buffer* buffers)
{
    return post_client_list(serial_of(device), false, argument, buffers);
}

Value* settings_field(SerialSettings* s, Value reg)
{
    switch (reg) {
    case SerialRegisterDataBits:
        return &s->dataBits;
    case SerialRegisterStopBits:
        return &s->stopBits;
    case SerialRegisterParity:
        return &s->parity;
    case SerialRegisterBaudRate:
        return &s->baudRate;
    default:
        return nullptr;
    }
}

// The driver's register 24 answers 1 unless the driver serves it.
Error driver_register(SerialDevice* d, Value write, Value* value)
{
    if (d->driver.driverRegisterFlag == 0 || d->driver.DriverRegister == nullptr) {
        return 1;
    }
    return d->driver.DriverRegister(d, write, value);
}

Error serial_read_register(IODeviceVector device, Value reg, Value* value)
{
    SerialDevice* d = serial_of(device);
    if (reg == SerialRegisterDriver) {
        return driver_register(d, 0, value);
    }
    SerialSettings s{};
    if (Value* field = settings_field(&s, reg)) {
        const Error e = d->driver.GetSettings(d, &s);
        if (e == Success) {
            *value = *field;
        }
        return e;
    }
    return d->driver.ReadRegister != nullptr ? d->driver.ReadRegister(d, reg, value) : IllegalRegisterNumber;
}

// A line setting: all four are read, one is changed, all four are written back.
Error serial_write_register(IODeviceVector device, Value reg, Value value)
{
    SerialDevice* d = serial_of(device);
    if (reg == SerialRegisterDriver) {
        return driver_register(d, 1, &value);
    }
    SerialSettings s{};
    if (Value* field = settings_field(&s, reg)) {
        const bool was_masked = lock_interrupts();
        Error e = d->driver.GetSettings(d, &s);
        if (e == Success) {
            *field = value;
            e = d->driver.SetSettings(d, &s);
        }
        unlock_interrupts(was_masked);
        return e;
    }
    return d->driver.WriteRegister != nullptr ? d->driver.WriteRegister(d, reg, value) : IllegalRegisterNumber;
}

Error serial_read_status(IODeviceVector, Value, Address, Value)
{
    return IllegalStatusNumber;
}
Error serial_write_status(IODeviceVector, Value, Address, Value)
{
    return IllegalStatusNumber;
}

// Both sides reset: what is outstanding fails, the input queue empties, both
// sides return to character mode. Output characters still queued stay queued.
Error serial_reset(IODeviceVector device)
{
    SerialDevice* d = serial_of(device);
    const bool was_masked = lock_interrupts();
    d->receiveMode = SerialBuffersCharacter;
    d->transmitMode = SerialBuffersCharacter;
    const Error e = d->driver.Reset(d, SerialResetReceive | SerialResetTransmit);
    d->inputHead = 0;
    d->inputCount = 0;
    post_input(d);
    pump_output(d);
    unlock_interrupts(was_masked);
    return e;
}

void console_sink(const char* text, size_t length)
{
    if (g_console != nullptr) {
        SerialWriteCharacters(g_console, text, static_cast<Value>(length));
    }
}

} // namespace

Value console_pending()
{
    if (g_console == nullptr) {
        return 0;
    }
    return g_console->outputCount + g_console->outputBusy;
}

bool drain_console(sim::Picoseconds timeout)
{
    return run_until([] { return console_pending() == 0; }, timeout);
}

void flush_console_polled()
{
    if (g_console == nullptr || g_console->driver.Poll == nullptr) {
        return;
    }
    // About 10 polls per character at 115200 baud; a bound in case the port is stuck.
    const bool was_masked = lock_interrupts();
    for (unsigned polls = 0; console_pending() != 0 && polls < 1000000; ++polls) {
        g_console->driver.Poll(g_console);
    }
    unlock_interrupts(was_masked);
}

} // namespace platform

using namespace platform;

extern "C" {

Error SerialDeviceInit(SerialDevice* d, const SerialDriverTable* table, Value port, const char* label)
{
    if (d == nullptr || table == nullptr || table->version != kSerialDriverTableVersion ||
        table->PostReceive == nullptr || table->PostTransmit == nullptr || table->GetSettings == nullptr ||
        table->SetSettings == nullptr || (table->ioCoherent == 0 && table->Reset == nullptr)) {
        return IllegalObject;
    }
    // A port already registered, or its name taken, stays as it is.
    char name[kSerialNameMax];
    std::snprintf(name, sizeof name, "SerialDev%u", static_cast<unsigned>(port));
    if (d->device.Kernel.object != nullptr || find_iodevice(name) != nullptr) {
        return ObjectAlreadyRegistered;
    }
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->driver = *table;
    d->driver.flags = 0; // version 1: the framework registers the device
    d->port = port;
    d->label = label;
    std::memcpy(d->name, name, sizeof name);
    d->receiveMode = SerialBuffersCharacter;
    d->transmitMode = SerialBuffersCharacter;

    IODeviceVectorStruct& v = d->device;
    v.Open = serial_open;
    v.ReadBuffer = serial_read_buffer;
    v.WriteBuffer = serial_write_buffer;
    v.ReadBuffers = serial_read_buffers;
    v.WriteBuffers = serial_write_buffers;
    v.ReadRegister = serial_read_register;
    v.WriteRegister = serial_write_register;
    v.ReadStatus = serial_read_status;
    v.WriteStatus = serial_write_status;
    v.Reset = serial_reset;
    // Not I/O coherent: the kernel requires the reset and keeps client buffers
    // coherent itself.
    v.RequiresReset = table->ioCoherent == 0 ? 1 : 0;
    v.NoCacheSynchronise = table->ioCoherent != 0 ? 1 : 0;
    v.Name = d->name;

    const Error e = RegisterIODeviceVector(&d->device, d->name);
    if (e != Success) {
        return e;
    }
    if (port == 0) {
        g_console = d;
        set_console_sink(console_sink);
    }
    const bool was_masked = lock_interrupts();
    post_input(d);
    unlock_interrupts(was_masked);
    return Success;
}

Error SerialBufferPostBuffers(SerialBufferRing* ring, Buffer* records, Value count, Value kind, Value argument)
{
    if (ring == nullptr || (count != 0 && records == nullptr)) {
        return IllegalObject;
    }
    if (count > kSerialRingRecords - outstanding(ring)) {
        return TooManyOutstandingRequests;
    }
    for (Value i = 0; i < count; ++i) {
        if (records[i].Length == 0) {
            return IllegalLength;
        }
        if (records[i].TheAddress == 0) {
            return IllegalAddress;
        }
    }
    for (Value i = 0; i < count; ++i) {
        SerialRingRecord& r = ring->records[ring->tail % kSerialRingRecords];
        r.record = records[i];
        r.record.Transferred = 0;
        r.origin = &records[i];
        r.kind = kind;
        r.argument = argument;
        ++ring->tail; // published last: the completion side sees whole records only
    }
    return Success;
}

Error SerialBufferBytesReceived(SerialDevice* d, SerialBufferRing* ring, const unsigned char* bytes, Value n)
{
    if (d == nullptr || ring == nullptr || (n != 0 && bytes == nullptr)) {
        return IllegalObject;
    }
    if (n > kSerialMaxReceived) {
        return IllegalLength;
    }
    Value taken = 0;
    while (taken < n) {
        if (outstanding(ring) == 0) {
            return 1; // no buffer posted: the rest is dropped
        }
        SerialRingRecord& r = oldest(ring);
        const Value room = r.record.Length - r.record.Transferred;
        const Value k = room < n - taken ? room : n - taken;
        // A buffer that the hardware filled in place is its own source.
        std::memmove(memory_at(r.record.TheAddress + r.record.Transferred), bytes + taken, k);
        r.record.Transferred += k;
        taken += k;
        if (r.record.Transferred >= r.record.Length) {
            complete_oldest(d, ring, true, true);
        }
    }
    return Success;
}

Error SerialBufferBytesSent(SerialDevice* d, SerialBufferRing* ring, Value n)
{
    if (d == nullptr || ring == nullptr) {
        return IllegalObject;
    }
    // Only the records that were outstanding before: a completion may post more.
    Value records = outstanding(ring);
    while (n != 0 && records != 0) {
        SerialRingRecord& r = oldest(ring);
        const Value room = r.record.Length - r.record.Transferred;
        const Value k = room < n ? room : n;
        r.record.Transferred += k;
        n -= k;
        if (r.record.Transferred < r.record.Length) {
            break;
        }
        --records;
        complete_oldest(d, ring, false, true);
    }
    return Success;
}

Error SerialBufferCurrentBuffer(SerialBufferRing* ring, Buffer** record)
{
    if (ring == nullptr || record == nullptr) {
        return IllegalObject;
    }
    if (outstanding(ring) == 0 || oldest(ring).record.TheAddress == 0) {
        return 1;
    }
    *record = &oldest(ring).record;
    return Success;
}

Error SerialBufferHandleReset(SerialDevice* d, SerialBufferRing* receive, SerialBufferRing* transmit, Value which)
{
    if (d == nullptr) {
        return IllegalObject;
    }
    if ((which & SerialResetReceive) != 0 && receive != nullptr) {
        while (outstanding(receive) != 0) {
            complete_oldest(d, receive, true, false);
        }
    }
    if ((which & SerialResetTransmit) != 0 && transmit != nullptr) {
        while (outstanding(transmit) != 0) {
            complete_oldest(d, transmit, false, false);
        }
    }
    d->report = 1;
    SerialNotifyTask(d);
    return Success;
}

void SerialNotifyTask(SerialDevice* d)
{
    if (d != nullptr && d->report != 0) {
        d->report = 0;
        INTERRUPT_IODeviceNotifyTask(&d->device);
    }
}

Value SerialWriteCharacters(SerialDevice* d, const char* text, Value length)
{
    if (d == nullptr || text == nullptr) {
        return 0;
    }
    Value queued = 0;
    while (queued < length) {
        const bool was_masked = lock_interrupts();
        while (queued < length && d->outputCount < kSerialOutputQueue) {
            d->output[(d->outputHead + d->outputCount) % kSerialOutputQueue] = static_cast<unsigned char>(text[queued]);
            ++d->outputCount;
            ++queued;
        }
        pump_output(d);
        unlock_interrupts(was_masked);
        if (queued == length) {
            break;
        }
        // Full: a task waits while the port sends; elsewhere the rest is lost.
        if (!caller_can_wait() || d->transmitMode != SerialBuffersCharacter) {
            d->outputDropped += length - queued;
            break;
        }
        usleep(kOutputWaitMicroseconds);
    }
    return queued;
}

Value SerialReadCharacters(SerialDevice* d, char* text, Value length)
{
    if (d == nullptr || text == nullptr) {
        return 0;
    }
    const bool was_masked = lock_interrupts();
    Value n = 0;
    while (n < length && d->inputCount != 0) {
        text[n++] = static_cast<char>(d->input[d->inputHead]);
        d->inputHead = (d->inputHead + 1) % kSerialInputQueue;
        --d->inputCount;
    }
    unlock_interrupts(was_masked);
    return n;
}

} // extern "C"
