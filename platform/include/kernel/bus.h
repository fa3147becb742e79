// Bus objects: how drivers reach a register window. The direct bus object
// is the processor's own bus, whose windows the memory map maps one to one.
#pragma once

#include "kernel/types.h"

struct BusObject {
    const char* name;
    // Translates the physical window [physical, physical + length) into the
    // address drivers use: 0 and the address in *mapped, or an error.
    Error (*Map)(BusObject* bus, Address physical, Value length, Value flags, Address* mapped);
};

extern "C" {
extern BusObject directBus;
}
