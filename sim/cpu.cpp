/*
 * Moves virtual time and takes interrupts at defined points. Bus accesses and busy-waits first
 * advance the event queue, which may raise a line, and then test lines against masks. Entries run
 * as nested calls on the same stack, so depth_ tells whether the reschedule hook may run.
 */
#include "sim/cpu.h"

#include <cstdio>

#include "sim/board.h"
#include "sim/halt.h"

namespace sim {

void Cpu::reset()
{
    // Entries, the reschedule hook and the time costs survive a reset; this value is not logged in
    // control_writes_.
    control_ = 0x00050078;
    ttb_ = 0;
    control_writes_.clear();
    irq_masked_ = true;
    fiq_masked_ = true;
    irq_line_ = false;
    fiq_line_ = false;
    wake_ = false;
    depth_ = 0;
    interrupts_taken_ = 0;
}

void Cpu::set_control(uint32_t value)
{
    control_ = value;
    control_writes_.push_back(value);
}

void Cpu::set_irq_masked(bool masked)
{
    irq_masked_ = masked;
    if (!masked) {
        interrupt_point();
    }
}

void Cpu::set_fiq_masked(bool masked)
{
    fiq_masked_ = masked;
    if (!masked) {
        interrupt_point();
    }
}

void Cpu::advance(Picoseconds dt)
{
    EventQueue& q = board().events;
    q.advance_to(q.now() + dt);
}

void Cpu::access()
{
    advance(access_cost);
    interrupt_point();
}

void Cpu::spin(uint32_t cycles)
{
    advance(cycle_time * cycles);
    interrupt_point();
}

void Cpu::interrupt_point()
{
    if (halted()) {
        throw Halt{halt_reason()};
    }
    for (;;) {
        if (fiq_line_ && !fiq_masked_ && fiq_entry_ != nullptr) {
            const bool i = irq_masked_;
            fiq_masked_ = true;
            irq_masked_ = true;
            ++depth_;
            ++interrupts_taken_;
            fiq_entry_();
            --depth_;
            // Written directly, not through set_fiq_masked(), so a line still asserted is taken by
            // this loop instead of a nested call.
            fiq_masked_ = false;
            irq_masked_ = i;
            continue;
        }
        if (irq_line_ && !irq_masked_ && irq_entry_ != nullptr) {
            irq_masked_ = true;
            ++depth_;
            ++interrupts_taken_;
            irq_entry_();
            --depth_;
            irq_masked_ = false;
            continue;
        }
        break;
    }
    if (depth_ == 0 && reschedule_hook_ != nullptr) {
        reschedule_hook_();
    }
}

void Cpu::wait_for_interrupt()
{
    EventQueue& q = board().events;
    // A wake() from before this call does not end the wait.
    wake_ = false;
    while (!irq_line_ && !fiq_line_ && !wake_) {
        if (halted()) {
            throw Halt{halt_reason()};
        }
        if (!q.fire_next()) {
            char text[96];
            std::snprintf(text, sizeof text, "deadlock: nothing to run and no event left at %.6f s",
                          static_cast<double>(q.now()) / 1e12);
            halt(text);
        }
    }
    wake_ = false;
}

} // namespace sim
