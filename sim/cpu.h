// The ARM926EJ-S as the simulated board sees it: a cost in virtual time for
// every bus access and busy-wait cycle, the IRQ and FIQ lines from the AIC, the
// CPSR's I and F masks, the CP15 control and translation-table base registers,
// and wait-for-interrupt. Interrupts are taken between bus accesses and while
// time advances, whenever the masks allow.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/time.h"

namespace sim {

class Cpu {
public:
    using Entry = void (*)();

    void reset();

    // CP15 c1 (control) and c2 (translation table base).
    uint32_t control() const { return control_; }
    void set_control(uint32_t value);
    uint32_t ttb() const { return ttb_; }
    void set_ttb(uint32_t value) { ttb_ = value; }
    // Every value the control register was given, in order.
    const std::vector<uint32_t>& control_writes() const { return control_writes_; }

    bool irq_masked() const { return irq_masked_; }
    bool fiq_masked() const { return fiq_masked_; }
    void set_irq_masked(bool masked);
    void set_fiq_masked(bool masked);

    // Lines driven by the interrupt controller.
    void set_irq_line(bool level) { irq_line_ = level; }
    void set_fiq_line(bool level) { fiq_line_ = level; }
    bool irq_line() const { return irq_line_; }
    bool fiq_line() const { return fiq_line_; }

    // Exception entries: called on the current thread with the mask set.
    void set_irq_entry(Entry entry) { irq_entry_ = entry; }
    void set_fiq_entry(Entry entry) { fiq_entry_ = entry; }
    // Called at an interrupt point outside any exception (the kernel's reschedule check).
    void set_reschedule_hook(Entry hook) { reschedule_hook_ = hook; }

    // One bus access: time moves on, due events fire, interrupts may be taken.
    void access();
    // A busy-wait of n processor cycles.
    void spin(uint32_t cycles);
    // Takes pending interrupts that the masks allow.
    void interrupt_point();
    // Sleeps until an interrupt line is asserted (masked or not) or wake() is
    // called; time jumps from event to event. Halts on a deadlock.
    void wait_for_interrupt();
    void wake() { wake_ = true; }

    Picoseconds access_cost = ns(40);
    Picoseconds cycle_time = ns(5);

    int exception_depth() const { return depth_; }
    uint64_t interrupts_taken() const { return interrupts_taken_; }

private:
    void advance(Picoseconds dt);

    uint32_t control_ = 0x00050078;
    uint32_t ttb_ = 0;
    std::vector<uint32_t> control_writes_;
    bool irq_masked_ = true;
    bool fiq_masked_ = true;
    bool irq_line_ = false;
    bool fiq_line_ = false;
    bool wake_ = false;
    int depth_ = 0;
    uint64_t interrupts_taken_ = 0;
    Entry irq_entry_ = nullptr;
    Entry fiq_entry_ = nullptr;
    Entry reschedule_hook_ = nullptr;
};

} // namespace sim
