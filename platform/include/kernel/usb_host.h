// The kernel's USB host stack as the board starts it: one OHCI controller
// object, handed with the bus it sits on, its mapped register window and its
// interrupt vector to OHCI_Init, after which the stack owns the controller.
#pragma once

#include "kernel/bus.h"
#include "kernel/types.h"

struct OhciDevice {
    BusObject* bus;
    Address registers;
    Value vector;
    Value started;
};

extern "C" {
extern OhciDevice ohci_dev0;
// 0 when the stack has taken the controller, else an error.
Error OHCI_Init(OhciDevice* controller, BusObject* bus, Address registers, Value vector);
}
