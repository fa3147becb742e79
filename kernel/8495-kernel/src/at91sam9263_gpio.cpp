// The pin device "GpioDev0".
// - A pin word names a line (port and pin), a pin type and a state. The pin
//   table keeps, per line, the port, pin and type of its last configuration
//   and the level last recorded for it.
// - Configuring a line writes the registers of its type, in the order of the
//   type's steps; a request for the type already recorded writes none of them.
//   Event types install the pin handler on the line's own vector of the PIO
//   cascade, enable the vector and only then the line's change interrupt.
// - The pin handler records the new level and, by the line's type and the
//   level recorded before, puts an event word into the event FIFO and
//   notifies the waiting task, once per event.
// - The event FIFO has one producer (the pin handler) and one consumer (read
//   register 2); each writes only its own index. When 31 events are unread a
//   new one is dropped and counted: the unread events stay as they were.
// - Table entries are changed field by field with the kernel's atomic modify,
//   so that the handler's level and a task's configuration of the same line
//   never overwrite each other.
#include "at91sam9263_gpio.h"

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/stdio.h"
#include "kernel/tables.h"
#include "tk_at91sam926x_interrupt.h"

namespace {

using namespace at91;

constexpr Value kPorts = PIO_CONTROLLERS;
constexpr Value kPinTableSize = kPorts * PIO_LINES;
constexpr Value kFifoSlots = 32;
constexpr Value kTypes = 16;

constexpr Error kAccepted = 0;
constexpr Error kRejected = 1;
constexpr Value kHandled = 0;
constexpr Value kNotMine = 1;

const char kDeviceName[] = "GpioDev0";
const char kInterruptName[] = "GpioDev0_INTERRUPT";

// PB24, the first debug LED: an output driven high from start-up.
constexpr Value kDebugLedPin = GpioPinWord(1, 24, GpioOutput, GpioStateHigh);
// PD14: an output driven low at every open of the device.
constexpr Value kOpenPin = GpioPinWord(3, 14, GpioOutput, GpioStateLow);

constexpr uint32_t kAllLines = 0xFFFFFFFF;

const uint32_t kPortBase[kPorts] = {kPioaBase, kPiobBase, kPiocBase, kPiodBase, kPioeBase};
// The first vector of each controller's lines; PIOC and PIOE lines have none.
constexpr Value kNoVector = 0;
const Value kPortFirstVector[kPorts] = {kPioaFirstVector, kPiobFirstVector, kNoVector, kPiodFirstVector, kNoVector};

// What configuring a line of each type does: writes of the line's mask to
// these registers, in this order. kInstall installs the pin handler on the
// line's vector and enables the vector.
constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint32_t kInstall = 0xFFFFFFFE;
constexpr unsigned kMaxSteps = 9;
struct TypeSteps {
    uint32_t step[kMaxSteps];
};
const TypeSteps kTypeSteps[kTypes] = {
    /* 0 input */ {{PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_ODR, PIO_PER, kEnd}},
    /* 1 input with pull-up */ {{PIO_IDR, PIO_IFDR, PIO_PUER, PIO_ODR, PIO_PER, kEnd}},
    /* 2 rising edge */ {{PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kInstall, PIO_IER, kEnd}},
    /* 3 rising, filtered */ {{PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kInstall, PIO_IER, kEnd}},
    /* 4 falling edge */ {{PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kInstall, PIO_IER, kEnd}},
    /* 5 falling, filtered */ {{PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kInstall, PIO_IER, kEnd}},
    /* 6 every change */ {{PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kInstall, PIO_IER, kEnd}},
    /* 7 every change, filtered */ {{PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kInstall, PIO_IER, kEnd}},
    /* 8 output */ {{PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_PER, PIO_OER, kEnd}},
    /* 9 peripheral line */ {{PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_PDR, kEnd}},
    /* 10 PIO line */ {{PIO_IDR, PIO_PUDR, PIO_PER, kEnd}},
    /* 11 PIO line with pull-up */ {{PIO_IDR, PIO_IFDR, PIO_PUER, PIO_PER, kEnd}},
    /* 12-15: recorded only */ {{kEnd}},
    {{kEnd}},
    {{kEnd}},
    {{kEnd}},
};

struct GpioFifo {
    volatile Value slot[kFifoSlots];
    volatile Value readIndex;  // written by the consumer only
    volatile Value writeIndex; // written by the producer only
    volatile Value dropped;    // events that found the FIFO full
};

struct GpioDevice {
    IODeviceVectorStruct vector;
    Value pinTable[kPinTableSize];
    GpioFifo fifo;
    Value selected; // pin word of read register 1
};

GpioDevice TheGpioDevice;

Value portOf(Value word)
{
    return (word & kGpioPortMask) >> kGpioPortShift;
}
Value pinOf(Value word)
{
    return (word & kGpioPinMask) >> kGpioPinShift;
}
Value typeOf(Value word)
{
    return (word & kGpioTypeMask) >> kGpioTypeShift;
}
Value stateOf(Value word)
{
    return (word & kGpioStateMask) >> kGpioStateShift;
}

// The controller's register base of a word whose port is 0-4.
uint32_t convertPort(Value word)
{
    return kPortBase[portOf(word)];
}
// The line's mask.
uint32_t convertPin(Value word)
{
    return PIO_LINE(pinOf(word));
}
Value tableIndex(Value word)
{
    return portOf(word) * PIO_LINES + pinOf(word);
}
// The line's vector, kNoVector for PIOC and PIOE lines.
Value convertIntVector(Value word)
{
    const Value first = kPortFirstVector[portOf(word)];
    return first == kNoVector ? kNoVector : first + pinOf(word);
}

bool isEventType(Value type)
{
    return type >= GpioEventRising && type <= GpioEventChangeFiltered;
}
bool isSettableType(Value type)
{
    return type == GpioOutput || type == GpioPio || type == GpioPioPullUp;
}

// Changes the fields of a table entry in one step.
void recordFields(Value index, Value fieldMask, Value word)
{
    (void)INTERRUPT_AtomicModify(&TheGpioDevice.pinTable[index], fieldMask, word & fieldMask);
}

void recordState(Value index, Value state)
{
    recordFields(index, kGpioStateMask, state << kGpioStateShift);
}

void getPinType(Value* word)
{
    const Value entry = TheGpioDevice.pinTable[tableIndex(*word)];
    *word = (*word & ~kGpioTypeMask) | (entry & kGpioTypeMask);
}

void getPinState(Value* word)
{
    const bool high = (read32(convertPort(*word) + PIO_PDSR) & convertPin(*word)) != 0;
    const Value state = high ? GpioStateHigh : GpioStateLow;
    *word = (*word & ~kGpioStateMask) | (state << kGpioStateShift);
    recordState(tableIndex(*word), state);
}

void setPinType(Value word)
{
    const Value index = tableIndex(word);
    const Value type = typeOf(word);
    if (type == typeOf(TheGpioDevice.pinTable[index])) {
        return;
    }
    const uint32_t base = convertPort(word);
    const uint32_t mask = convertPin(word);
    const Value vector = convertIntVector(word);
    const bool wasEventLine = isEventType(typeOf(TheGpioDevice.pinTable[index]));
    for (const uint32_t* step = kTypeSteps[type].step; *step != kEnd; ++step) {
        if (*step == kInstall) {
            (void)SetExceptionHandler(vector, gpioPinInterruptHandler, index, kInterruptName);
            (void)EnableVector(vector);
        } else {
            write32(base + *step, mask);
        }
    }
    // A line that is no longer an event line never interrupts: its vector goes
    // off too, or enabling another line's events on the same controller would
    // turn its change interrupt back on.
    if (wasEventLine && !isEventType(type)) {
        (void)DisableVector(vector);
    }
    if (type == GpioOutput) {
        recordFields(index, kGpioStateMask, word);
    }
    recordFields(index, kGpioPortMask | kGpioPinMask | kGpioTypeMask, word);
}

void setPinState(Value word)
{
    const Value index = tableIndex(word);
    if (!isSettableType(typeOf(TheGpioDevice.pinTable[index]))) {
        return;
    }
    const uint32_t base = convertPort(word);
    const uint32_t mask = convertPin(word);
    switch (stateOf(word)) {
    case GpioStateNone:
        recordState(index, GpioStateNone);
        break;
    case GpioStateHigh:
        write32(base + PIO_SODR, mask);
        recordState(index, GpioStateHigh);
        break;
    case GpioStateLow:
        write32(base + PIO_CODR, mask);
        recordState(index, GpioStateLow);
        break;
    default: // toggle: the output latch decides, not the recorded state
        if ((read32(base + PIO_ODSR) & mask) != 0) {
            write32(base + PIO_CODR, mask);
            recordState(index, GpioStateLow);
        } else {
            write32(base + PIO_SODR, mask);
            recordState(index, GpioStateHigh);
        }
        break;
    }
}

// A request the device can carry out: a line of PIOA-PIOE, and event types
// only on the controllers whose lines have vectors.
bool isServable(Value word)
{
    if (portOf(word) >= kPorts) {
        return false;
    }
    return !isEventType(typeOf(word)) || convertIntVector(word) != kNoVector;
}

Error setupPin(Value word)
{
    if (!isServable(word)) {
        return kRejected;
    }
    setPinType(word);
    setPinState(word);
    return kAccepted;
}

void gpioFifo_Init(void)
{
    TheGpioDevice.fifo.readIndex = 0;
    TheGpioDevice.fifo.writeIndex = 0;
    TheGpioDevice.fifo.dropped = 0;
}

Value gpioFifo_Count(void)
{
    return (TheGpioDevice.fifo.writeIndex - TheGpioDevice.fifo.readIndex) % kFifoSlots;
}

// Answers 0 when the word was stored, 1 when the FIFO was full and the word
// dropped.
Value gpioFifo_Put(Value word)
{
    GpioFifo& fifo = TheGpioDevice.fifo;
    const Value write = fifo.writeIndex;
    const Value next = (write + 1) % kFifoSlots;
    if (next == fifo.readIndex) {
        fifo.dropped = fifo.dropped + 1;
        return 1;
    }
    fifo.slot[write] = word;
    fifo.writeIndex = next;
    return 0;
}

Value gpioFifo_Get(Value* word)
{
    GpioFifo& fifo = TheGpioDevice.fifo;
    const Value read = fifo.readIndex;
    if (read == fifo.writeIndex) {
        return 1;
    }
    *word = fifo.slot[read];
    fifo.readIndex = (read + 1) % kFifoSlots;
    return 0;
}

// Answer 1 for register numbers beyond the device's, compared as signed.
Value IsReadRegisterValid(Value reg)
{
    return static_cast<int32_t>(reg) >= static_cast<int32_t>(kGpioRegSelect) ? 1 : 0;
}
Value IsWriteRegisterValid(Value reg)
{
    return static_cast<int32_t>(reg) > static_cast<int32_t>(kGpioRegSelect) ? 1 : 0;
}

} // namespace

extern "C" {

Value gpioPinInterruptHandler(void* context, Address index)
{
    if (index >= kPinTableSize) {
        return kNotMine;
    }
    // The line comes from the vector's argument, so that an interrupt taken
    // while the line's configuration is still being recorded reads its own line.
    Value word = (TheGpioDevice.pinTable[index] & (kGpioTypeMask | kGpioStateMask)) |
                 GpioPinWord(index / PIO_LINES, index % PIO_LINES, 0, 0);
    const Value oldLevel = stateOf(word);
    getPinState(&word);
    const Value newLevel = stateOf(word);

    bool event;
    switch (typeOf(word)) {
    case GpioEventRising:
    case GpioEventRisingFiltered:
        event = oldLevel == GpioStateLow && newLevel != oldLevel;
        break;
    case GpioEventFalling:
    case GpioEventFallingFiltered:
        event = oldLevel == GpioStateHigh && newLevel != oldLevel;
        break;
    case GpioEventChange:
    case GpioEventChangeFiltered:
        event = true;
        break;
    default:
        event = false;
        break;
    }
    if (event && gpioFifo_Put(word) == 0) {
        INTERRUPT_IODeviceNotifyTask(&TheGpioDevice.vector);
    }
    return kHandled;
}

Error gpioCreate(IODeviceVector device)
{
    (void)gpioWriteRegister(device, kGpioRegPin, kOpenPin);
    return kAccepted;
}

Error gpioReadRegister(IODeviceVector device, Value reg, Value* value)
{
    if (IsReadRegisterValid(reg) != 0) {
        return kRejected;
    }
    switch (reg) {
    case kGpioRegPin: {
        Value word = TheGpioDevice.selected;
        if (portOf(word) >= kPorts) {
            return kRejected;
        }
        getPinType(&word);
        getPinState(&word);
        *value = word;
        return kAccepted;
    }
    case kGpioRegEvent:
        if (gpioFifo_Count() == 0) {
            return kRejected;
        }
        return gpioFifo_Get(value) == 0 ? kAccepted : kRejected;
    default:
        return kRejected;
    }
}

Error gpioWriteRegister(IODeviceVector device, Value reg, Value value)
{
    if (IsWriteRegisterValid(reg) != 0) {
        return kRejected;
    }
    switch (reg) {
    case kGpioRegPin:
        return setupPin(value);
    case kGpioRegEvent:
        if (portOf(value) >= kPorts) {
            return kRejected;
        }
        setPinState(value);
        return kAccepted;
    case kGpioRegSelect:
        TheGpioDevice.selected = value;
        return kAccepted;
    default:
        return kRejected;
    }
}

Error gpioDeviceInit(void)
{
    gpioFifo_Init();
    IODeviceVectorStruct& v = TheGpioDevice.vector;
    v.Open = gpioCreate;
    v.ReadRegister = gpioReadRegister;
    v.WriteRegister = gpioWriteRegister;
    v.Name = kDeviceName;

    for (Value port = 0; port < kPorts; ++port) {
        write32(kPortBase[port] + PIO_IDR, kAllLines);
        (void)read32(kPortBase[port] + PIO_ISR);
    }
    (void)setupPin(kDebugLedPin);

    const Error error = RegisterIODeviceVector(&TheGpioDevice.vector, kDeviceName);
    if (error != Success) {
        printf("Error %d Registering GpioDev0 IODeviceVector\n\r", static_cast<int>(error));
    }
    return Success;
}

} // extern "C"

BSP_USER_INIT_ENTRY(GpioDevice, gpioDeviceInit, BspInitGpio);
