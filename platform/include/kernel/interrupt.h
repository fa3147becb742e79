// The interrupt-controller framework, atomic operations, cache maintenance and
// the kernel panic.
#pragma once

#include "kernel/types.h"

constexpr Value kMaxPriority = 511;
constexpr Value kInterruptLevels = 32;
constexpr Value kControllerSources = 32;

struct InterruptController;

// A source of a controller as the framework keeps it.
struct InterruptSource {
    Value vector;
    Value priority;                  // 0..511
    Value levelIndex;                // priority >> 4
    InterruptController* child;      // cascaded controller on this source, or null
};

// Controller record. The board fills the operations and the four words after
// them; the framework fills its own words when the controller is registered.
struct InterruptController {
    Error (*ApplyLevel)(InterruptController* c, Value level);
    Error (*UpdateMasks)(InterruptController* c, Value source);
    int (*GetPending)(InterruptController* c);
    Error (*EndOfInterrupt)(InterruptController* c, Value source);
    void (*ClearLevelBit)(InterruptController* c, Value source, Value level);
    void (*SetLevelBit)(InterruptController* c, Value source, Value level);
    Error (*DisableSource)(InterruptController* c, Value source);
    Error (*EnableSource)(InterruptController* c, Value source);
    Error (*SetSense)(InterruptController* c, Value source, Value sense);
    Error (*SetPolarity)(InterruptController* c, Value source, Value polarity);
    Value highestLevel;
    Value firstVector;
    Value numSources;
    InterruptSource* sourceTable;
    Value reserved;
    // Framework words.
    Value registered;
    InterruptController* parent;
    Value parentSource;
    InterruptController* next;
    Value savedLevel;
    // Board words.
    Value enabledMask;
    Value levelMask[kInterruptLevels];
    Value currentLevel;
    InterruptSource sources[kControllerSources];
};

// Handler of a vector: 0 = handled, 1 = not mine (default handling, next in chain).
typedef Value (*ExceptionHandler)(void* context, Address argument);

// Chained-handler record: handler, argument, vector, link, then framework words.
// The chain calls handler(context, the record's own address).
struct ChainedHandler {
    ExceptionHandler handler;
    Address argument;
    Value vector;
    ChainedHandler* next;
    Value priority;
};

extern "C" {
Error RegisterInterruptController(InterruptController* controller, Value parentVector);
void UpdateInterruptMasks(InterruptController* controller, Value source);
Error PrepareInterruptControllers(void);
Value BSP_NumVects(void);
Error SetExceptionPriority(Value vector, Value priority);
Error EnableVector(Value vector);
Error DisableVector(Value vector);
Error SetExceptionHandler(Value vector, ExceptionHandler handler, Address argument, const char* name);
Error SetChainedExceptionHandler(ChainedHandler* record, const char* name);

// Stores (old AND NOT clearMask) + addend in one step; answers old.
Value INTERRUPT_AtomicModify(Value* word, Value clearMask, Value addend);
// Stores newValue when *word == expected: answers 0 when stored, else 1.
Value INTERRUPT_TestAndSet(Value* word, Value expected, Value newValue);
bool ASP_InterruptsEnabled(void);

void ASP_FlushCaches(Address address, Value length);

// Prints "INTERRUPT_Panic(NULL, <line>) Called" and halts the system.
[[noreturn]] void INTERRUPT_PanicHelper(const char* text, Value line);
}
