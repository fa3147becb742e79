// The USB host stack stand-in and the direct bus object as tests see them:
// what was asked of them, and answers a test can impose.
#pragma once

#include <vector>

#include "kernel/usb_host.h"

namespace platform {

struct BusMapCall {
    Address physical;
    Value length;
    Value flags;
};
// Every map request of the direct bus since the last reset.
const std::vector<BusMapCall>& direct_bus_maps();
// The direct bus answers this code to the next map requests (0: maps).
void set_direct_bus_map_answer(Error answer);
void reset_direct_bus();

struct OhciInitCall {
    OhciDevice* controller;
    BusObject* bus;
    Address registers;
    Value vector;
};
// Part of the host stack stand-in: present only where the stack is linked.
const std::vector<OhciInitCall>& ohci_init_calls();
void set_ohci_init_answer(Error answer);
void reset_ohci_stack();

} // namespace platform
