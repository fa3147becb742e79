// The direct bus object: the processor's bus, on which the memory map maps
// every device window one to one, so a window's address is its physical
// address.
#include "kernel/bus.h"
#include "platform/host/usb_host_stack.h"

namespace platform {

namespace {

struct DirectBusState {
    std::vector<BusMapCall> maps;
    Error answer = Success;
};

DirectBusState& state()
{
    static DirectBusState* s = new DirectBusState();
    return *s;
}

Error map_direct(BusObject* bus, Address physical, Value length, Value flags, Address* mapped)
{
    state().maps.push_back(BusMapCall{physical, length, flags});
    if (state().answer != Success) {
        return state().answer;
    }
    if (bus == nullptr || mapped == nullptr || length == 0 || physical + (length - 1) < physical) {
        return IllegalAddress;
    }
    *mapped = physical;
    return Success;
}

} // namespace

const std::vector<BusMapCall>& direct_bus_maps()
{
    return state().maps;
}
void set_direct_bus_map_answer(Error answer)
{
    state().answer = answer;
}
void reset_direct_bus()
{
    state() = DirectBusState();
}

} // namespace platform

extern "C" {
BusObject directBus = {"directBus", platform::map_direct};
}
