// A root interrupt controller for tests of the kernel services without the
// board's own controllers: 32 sources with pending bits that a test raises,
// level masks as the framework keeps them, and the processor's IRQ line
// driven from pending AND enabled AND the current level's mask.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/interrupt.h"

namespace testing_support {

struct FakeController {
    InterruptController record{};
    uint32_t pending = 0;
    uint32_t hardware_enabled = 0; // what the last apply wrote
    std::vector<int> end_of_interrupts;
};

// Fills the record's operations, first vector and sources.
void init_fake_controller(FakeController& fake, Value first_vector);
// Sets or clears a pending source and updates the IRQ line.
void fake_raise(FakeController& fake, Value source, bool level = true);
FakeController& fake_from(InterruptController* c);

} // namespace testing_support
