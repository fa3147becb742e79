// Basic kernel types and the kernel's error numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t Value;
typedef uint32_t Address;
typedef uint32_t Error;

// Kernel error numbers used by the board support and the drivers.
enum : Error {
    Success = 0,
    TooManyBuffers = 22,
    IllegalPriority = 25,
    UserSuspended = 75,
    IllegalLength = 86,
    ObjectAlreadyRegistered = 121,
    ResourceNotAvailable = 122,
    PasswordIncorrect = 123,
    IllegalObject = 124,
    IllegalVector = 125,
    OperationNotImplemented = 146,
    IllegalBlockNumber = 149,
    IllegalBlockType = 150,
    IllegalRegisterNumber = 151,
    NotRegistered = 182,
    MemoryOperationNotPerformed = 195,
    TooManyOutstandingRequests = 205,
    IllegalAddress = 206,
    IllegalStatusNumber = 217,
};

// Kernel objects are handles; the kernel checks their kind on every call.
typedef struct ObjectStruct* Object;
typedef Object Task;
typedef Object Semaphore;
typedef Object LocalMutex;
typedef Object Connection;
typedef Object IODevice;
typedef Object MemoryRegion;
typedef Object Clock;

// The kernel's buffer record (also used for messages of a synchronous receive).
struct Buffer {
    Value BufferType;       // bit 7 set on the last record of a list
    Address TheAddress;
    Value Length;
    Value Transferred;
};
constexpr Value LastBuffer = 0x80;
constexpr Value DataBuffer = 0x01;
