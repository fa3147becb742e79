// IODevices: the kernel's register, status and buffer calls on a device vector.
#pragma once

#include "kernel/types.h"

struct IODeviceVectorStruct;
typedef IODeviceVectorStruct* IODeviceVector;

// Words the kernel keeps in every vector; drivers leave them zero.
struct IODeviceKernelWords {
    Object object;       // the kernel object that names the device
    IODeviceVector next; // registry link
    Value reserved[2];
};

// The device vector: ten operations in slot order, two flag words, the name.
struct IODeviceVectorStruct {
    Error (*Open)(IODeviceVector device);
    Error (*ReadBuffer)(IODeviceVector device, Value flags, Value argument, Address address, Value length);
    Error (*WriteBuffer)(IODeviceVector device, Value flags, Value argument, Address address, Value length);
    Error (*ReadBuffers)(IODeviceVector device, Value flags, Value argument, Buffer* buffers);
    Error (*WriteBuffers)(IODeviceVector device, Value flags, Value argument, Buffer* buffers);
    Error (*ReadRegister)(IODeviceVector device, Value reg, Value* value);
    Error (*WriteRegister)(IODeviceVector device, Value reg, Value value);
    Error (*ReadStatus)(IODeviceVector device, Value kind, Address buffer, Value length);
    Error (*WriteStatus)(IODeviceVector device, Value kind, Address buffer, Value length);
    Error (*Reset)(IODeviceVector device);
    Value RequiresReset;       // 1: the device is not I/O coherent, the kernel requires Reset
    Value NoCacheSynchronise;  // 1: the kernel does not synchronise caches over client buffers
    const char* Name;
    IODeviceKernelWords Kernel;
};

constexpr Value kIODeviceNameMax = 31;
constexpr Value kIODeviceStatusMax = 32;

extern "C" {
// Kernel side.
Error RegisterIODeviceVector(IODeviceVector device, const char* name);
void INTERRUPT_IODeviceNotifyTask(IODeviceVector device);

// Client side: what a task does with a device object it has requested by name.
Error ReadIODeviceRegister(IODevice device, Value reg, Value* value);
Error WriteIODeviceRegister(IODevice device, Value reg, Value value);
Error ReadIODeviceStatus(IODevice device, Value kind, void* buffer, Value length);
Error WriteIODeviceStatus(IODevice device, Value kind, const void* buffer, Value length);
Error ReadIODeviceBuffer(IODevice device, Value flags, Value argument, Address address, Value length);
Error WriteIODeviceBuffer(IODevice device, Value flags, Value argument, Address address, Value length);
// A list of buffer records, the last one marked LastBuffer.
Error ReadIODeviceBuffers(IODevice device, Value flags, Value argument, Buffer* buffers);
Error WriteIODeviceBuffers(IODevice device, Value flags, Value argument, Buffer* buffers);
Error ResetIODevice(IODevice device);
}
