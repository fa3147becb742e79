// Stand-in for the kernel's USB host stack: OHCI_Init checks the controller
// it is handed (OHCI 1.0 at the mapped window), masks its interrupts until
// the stack's server runs, and takes the controller's vector with a handler
// that acknowledges what the controller reports. Linked as a library of its
// own, so that an image can be built without it.
#include "at91sam9263_uhp.h"
#include "hw.h"
#include "kernel/interrupt.h"
#include "kernel/usb_host.h"
#include "platform/host/usb_host_stack.h"

namespace platform {

namespace {

constexpr uint32_t kRevisionMask = 0xFF;
constexpr Error kNotOhci = 1;

struct OhciStackState {
    std::vector<OhciInitCall> calls;
    Error answer = Success;
};

OhciStackState& state()
{
    static OhciStackState* s = new OhciStackState();
    return *s;
}

Value ohci_interrupt(void*, Address argument)
{
    OhciDevice* c = reinterpret_cast<OhciDevice*>(static_cast<uintptr_t>(argument));
    const uint32_t status = read32(c->registers + at91::HcInterruptStatus);
    write32(c->registers + at91::HcInterruptStatus, status);
    return 0;
}

} // namespace

const std::vector<OhciInitCall>& ohci_init_calls()
{
    return state().calls;
}
void set_ohci_init_answer(Error answer)
{
    state().answer = answer;
}
void reset_ohci_stack()
{
    state() = OhciStackState();
}

} // namespace platform

extern "C" {

OhciDevice ohci_dev0;

Error OHCI_Init(OhciDevice* controller, BusObject* bus, Address registers, Value vector)
{
    platform::state().calls.push_back(platform::OhciInitCall{controller, bus, registers, vector});
    if (platform::state().answer != Success) {
        return platform::state().answer;
    }
    if (controller == nullptr || bus == nullptr) {
        return IllegalObject;
    }
    if (vector >= BSP_NumVects()) {
        return IllegalVector;
    }
    if ((read32(registers + at91::HcRevision) & platform::kRevisionMask) != at91::OHCI_REVISION_10) {
        return platform::kNotOhci;
    }
    write32(registers + at91::HcInterruptDisable, at91::OHCI_MIE);
    controller->bus = bus;
    controller->registers = registers;
    controller->vector = vector;
    const Error e = SetExceptionHandler(vector, platform::ohci_interrupt,
                                        static_cast<Address>(reinterpret_cast<uintptr_t>(controller)), "OHCI");
    if (e != Success) {
        return e;
    }
    controller->started = 1;
    return Success;
}

} // extern "C"
