/*
 * Keeps the simulated kernel's tables of devices, clocks and named resources, and carries out the
 * kernel calls that use them. Drivers and clocks are first collected in lists; publishing then
 * enters them, with the board's memory regions, in one table by name. A client gets a handle from
 * that table with RequestResource, and the device calls turn the handle back into the driver's
 * function table and forward to it. A device can therefore be found by find_iodevice as soon as it
 * registers, but can be requested only once it is in the resource table. One Registry object holds
 * this state until reset_registry replaces it.
 */
#include "platform/host/registry.h"

#include <cstring>
#include <map>

#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/tables.h"
#include "platform/host/scheduler.h"

namespace platform {

namespace {

struct Registry {
    std::vector<IODeviceObject*> iodevices; // in registration order
    std::vector<ClockObject*> clocks;
    std::map<std::string, Object> resources;
    // The map sorts by name, so this list keeps the order of registration for published_resources.
    std::vector<std::string> resource_order;
};

Registry& registry()
{
    // Allocated once and never deleted, so it stays usable while other statics are destroyed at
    // exit.
    static Registry* r = new Registry();
    return *r;
}

// Status records pass through a kernel copy of this size.
constexpr Value kStatusRecord = kIODeviceStatusMax;

} // namespace

void register_clock(const char* name)
{
    ClockObject* c = new ClockObject();
    c->name = name;
    registry().clocks.push_back(c);
}

// The first object to take a name keeps it: a second registration changes nothing and returns
// ObjectAlreadyRegistered. The name must not be null, since it is turned into a std::string.
Error register_resource(const char* name, Object object)
{
    Registry& r = registry();
    if (r.resources.count(name) != 0) {
        return ObjectAlreadyRegistered;
    }
    r.resources.emplace(name, object);
    r.resource_order.push_back(name);
    return Success;
}

// Devices, clocks and regions share one set of names, and the results of register_resource are
// ignored. On a clash the earlier entry wins: a clock and a region both named "A" leave "A"
// pointing to the clock.
void publish_system_resources()
{
    Registry& r = registry();
    for (IODeviceObject* d : r.iodevices) {
        register_resource(d->name.c_str(), d);
    }
    for (ClockObject* c : r.clocks) {
        register_resource(c->name.c_str(), c);
    }
    Value count = 0;
    const MemoryMapEntry* table = nullptr;
    if (BSP_GetMemoryMap(&count, &table) == Success) {
        for (Value i = 0; i < count; ++i) {
            MemoryRegionObject* m = new MemoryRegionObject();
            m->name = table[i].name;
            m->first = table[i].first;
            m->last = table[i].last;
            register_resource(table[i].name, m);
        }
    }
}

IODeviceObject* find_iodevice(const char* name)
{
    for (IODeviceObject* d : registry().iodevices) {
        if (d->name == name) {
            return d;
        }
    }
    return nullptr;
}

std::vector<std::string> registered_iodevices()
{
    std::vector<std::string> names;
    for (IODeviceObject* d : registry().iodevices) {
        names.push_back(d->name);
    }
    return names;
}

std::vector<std::string> published_resources() { return registry().resource_order; }

void reset_registry()
{
    // Objects of the previous run stay allocated: a halted task's thread may still hold one.
    static std::vector<Registry>* retired = new std::vector<Registry>();
    // The move leaves the old tables in an unspecified state, so a fresh Registry is assigned
    // after it.
    retired->push_back(std::move(registry()));
    registry() = Registry();
}

} // namespace platform

using namespace platform;

namespace {

// Gives null for a null handle or one of another kind, which the calls below report as
// IllegalObject.
IODeviceVector vector_of(IODevice device)
{
    IODeviceObject* d = object_as<IODeviceObject>(device, ObjectKind::KernelIODevice);
    return d != nullptr ? d->vector : nullptr;
}

} // namespace

extern "C" {

Error RegisterIODeviceVector(IODeviceVector device, const char* name)
{
    if (device == nullptr || name == nullptr) {
        return IllegalObject;
    }
    if (std::strlen(name) > kIODeviceNameMax) {
        return IllegalLength;
    }
    // The vector's own link is checked as well as the name, so one driver vector cannot be
    // registered again under a second name while the link is set.
    if (find_iodevice(name) != nullptr || device->Kernel.object != nullptr) {
        return ObjectAlreadyRegistered;
    }
    IODeviceObject* d = new IODeviceObject();
    d->vector = device;
    d->name = name;
    // This link back to the object is what INTERRUPT_IODeviceNotifyTask uses to get from the
    // driver's vector to the waiting task.
    device->Kernel.object = d;
    registry().iodevices.push_back(d);
    return Success;
}

void INTERRUPT_IODeviceNotifyTask(IODeviceVector device)
{
    if (device == nullptr || device->Kernel.object == nullptr) {
        return;
    }
    IODeviceObject* d = static_cast<IODeviceObject*>(device->Kernel.object);
    if (d->waiter != nullptr) {
        TaskRecord* t = d->waiter;
        // Cleared before the task is made ready, so that a further notification is kept in
        // notified rather than spent on a task already woken.
        d->waiter = nullptr;
        make_ready(t);
        // Inside an exception handler this returns without switching; from a running task the
        // switch to a woken task of higher priority happens here.
        preempt_if_needed();
    } else {
        // A flag, not a count: three notifications with no task waiting leave just one to be
        // received.
        d->notified = true;
    }
}

Error RequestResource(Object* object, const char* name, const char* password)
{
    if (object == nullptr || name == nullptr) {
        return IllegalObject;
    }
    // Checked before the lookup, so a wrong password gives PasswordIncorrect even for an unknown
    // name.
    if (password == nullptr || std::strcmp(password, KCFG_SYSTEM_PASSWORD) != 0) {
        return PasswordIncorrect;
    }
    auto it = registry().resources.find(name);
    if (it == registry().resources.end()) {
        return ResourceNotAvailable;
    }
    IODeviceObject* d = object_as<IODeviceObject>(it->second, ObjectKind::KernelIODevice);
    // Open runs on each successful lookup of a device, not just the first. If it fails, its error
    // is returned and the caller's handle is left unwritten.
    if (d != nullptr && d->vector->Open != nullptr) {
        const Error e = d->vector->Open(d->vector);
        if (e != Success) {
            return e;
        }
    }
    *object = it->second;
    return Success;
}

Error GetMemoryRegionAddresses(MemoryRegion region, Address* first, Address* last)
{
    // The checks come before either output is written, so a failed call leaves both as they were.
    MemoryRegionObject* m = object_as<MemoryRegionObject>(region, ObjectKind::KernelMemoryRegion);
    if (m == nullptr || first == nullptr || last == nullptr) {
        return IllegalObject;
    }
    *first = m->first;
    *last = m->last;
    return Success;
}

Error ReadIODeviceRegister(IODevice device, Value reg, Value* value)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr || value == nullptr) {
        return IllegalObject;
    }
    // A driver may leave out functions it does not support; the caller then gets
    // OperationNotImplemented instead of a call through a null pointer.
    if (v->ReadRegister == nullptr) {
        return OperationNotImplemented;
    }
    return v->ReadRegister(v, reg, value);
}

Error WriteIODeviceRegister(IODevice device, Value reg, Value value)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr) {
        return IllegalObject;
    }
    if (v->WriteRegister == nullptr) {
        return OperationNotImplemented;
    }
    return v->WriteRegister(v, reg, value);
}

Error ReadIODeviceStatus(IODevice device, Value kind, void* buffer, Value length)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr || buffer == nullptr) {
        return IllegalObject;
    }
    // The limit keeps the copies within the fixed-size record on the stack.
    if (length == 0 || length > kStatusRecord) {
        return IllegalLength;
    }
    if (v->ReadStatus == nullptr) {
        return OperationNotImplemented;
    }
    // The driver fills a kernel copy; the client gets the bytes it asked for.
    unsigned char record[kStatusRecord] = {};
    const Error e = v->ReadStatus(v, kind, static_cast<Address>(reinterpret_cast<uintptr_t>(record)), length);
    // Copied even when the driver reports an error. The record starts as zeros, so if a driver
    // fills 4 of 8 requested bytes, the client's other 4 become zero.
    std::memcpy(buffer, record, length);
    return e;
}

Error WriteIODeviceStatus(IODevice device, Value kind, const void* buffer, Value length)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr || buffer == nullptr) {
        return IllegalObject;
    }
    if (length == 0 || length > kStatusRecord) {
        return IllegalLength;
    }
    if (v->WriteStatus == nullptr) {
        return OperationNotImplemented;
    }
    // This copy lives only until the call returns, so a driver must take what it needs from it and
    // not keep its address.
    unsigned char record[kStatusRecord] = {};
    std::memcpy(record, buffer, length);
    return v->WriteStatus(v, kind, static_cast<Address>(reinterpret_cast<uintptr_t>(record)), length);
}

Error ReadIODeviceBuffer(IODevice device, Value flags, Value argument, Address address, Value length)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr) {
        return IllegalObject;
    }
    if (v->ReadBuffer == nullptr) {
        return OperationNotImplemented;
    }
    // Address and length go to the driver unchecked, unlike in the status calls, so judging a zero
    // length or a bad address is left to it.
    return v->ReadBuffer(v, flags, argument, address, length);
}

Error WriteIODeviceBuffer(IODevice device, Value flags, Value argument, Address address, Value length)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr) {
        return IllegalObject;
    }
    if (v->WriteBuffer == nullptr) {
        return OperationNotImplemented;
    }
    return v->WriteBuffer(v, flags, argument, address, length);
}

Error ReadIODeviceBuffers(IODevice device, Value flags, Value argument, Buffer* buffers)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr) {
        return IllegalObject;
    }
    if (v->ReadBuffers == nullptr) {
        return OperationNotImplemented;
    }
    // The buffer list is passed on as it is, null included, so the driver has to handle that case.
    return v->ReadBuffers(v, flags, argument, buffers);
}

Error WriteIODeviceBuffers(IODevice device, Value flags, Value argument, Buffer* buffers)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr) {
        return IllegalObject;
    }
    if (v->WriteBuffers == nullptr) {
        return OperationNotImplemented;
    }
    return v->WriteBuffers(v, flags, argument, buffers);
}

Error ResetIODevice(IODevice device)
{
    IODeviceVector v = vector_of(device);
    if (v == nullptr) {
        return IllegalObject;
    }
    if (v->Reset == nullptr) {
        return OperationNotImplemented;
    }
    return v->Reset(v);
}

} // extern "C"
