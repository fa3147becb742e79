// Kernel objects of the simulated kernel. Every handle the kernel hands out
// points to one of these; the kind is checked on every call.
#pragma once

#include <string>
#include <vector>

#include "kernel/iodevice.h"
#include "kernel/types.h"

enum class ObjectKind { KernelTask, KernelSemaphore, KernelLocalMutex, KernelIODevice, KernelMemoryRegion, KernelClock };

struct ObjectStruct {
    // Kernel objects live until the process ends: handles of a run before a
    // power-on may still point at them, after their tasks have gone.
    explicit ObjectStruct(ObjectKind k) : kind(k)
    {
        static std::vector<ObjectStruct*>* all = new std::vector<ObjectStruct*>();
        all->push_back(this);
    }
    virtual ~ObjectStruct() = default;
    ObjectKind kind;
};

namespace platform {

struct TaskRecord;

struct IODeviceObject : ObjectStruct {
    IODeviceObject() : ObjectStruct(ObjectKind::KernelIODevice) {}
    IODeviceVector vector = nullptr;
    std::string name;
    bool notified = false;       // a notification no task has received yet
    TaskRecord* waiter = nullptr; // the task in a synchronous receive on the device
};

struct MemoryRegionObject : ObjectStruct {
    MemoryRegionObject() : ObjectStruct(ObjectKind::KernelMemoryRegion) {}
    std::string name;
    Address first = 0;
    Address last = 0;
};

struct ClockObject : ObjectStruct {
    ClockObject() : ObjectStruct(ObjectKind::KernelClock) {}
    std::string name;
};

template <typename T> T* object_as(Object object, ObjectKind kind)
{
    return object != nullptr && object->kind == kind ? static_cast<T*>(object) : nullptr;
}

} // namespace platform
