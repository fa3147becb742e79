// Advanced Interrupt Controller of the AT91SAM9263, as its datasheet describes
// it: 32 sources (0 = FIQ, 30/31 = IRQ0/IRQ1 external, the rest internal
// peripheral lines), each with a mode (priority 0-7, level-sensitive or
// edge-triggered) and a vector; an 8-level priority stack pushed by reading
// AIC_IVR and popped by writing AIC_EOICR; the spurious vector when IVR is read
// with nothing to serve; fast forcing of sources onto nFIQ; protect mode and
// the general mask of AIC_DCR. nIRQ and nFIQ drive the processor's IRQ and FIQ
// lines.
//
// Source levels come from the peripheral models through Board::set_irq_source.
// For internal sources the level is the peripheral's interrupt output (active
// high). For the external sources FIQ, IRQ0 and IRQ1 it is the pin's electrical
// level, idle high (pulled up); SRCTYPE selects low/high level or falling/rising
// edge there.
#pragma once

#include <cstdint>

#include "chip/at91sam9263_aic.h"
#include "sim/model.h"

namespace sim {

class Aic : public Model {
public:
    Aic();

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    // The level of a source line (Board::set_irq_source ends here).
    void set_source(unsigned source, bool level);
    bool source_level(unsigned source) const { return (input_ >> source) & 1u; }

    // Derived state, for tests and other models.
    uint32_t pending() const; // AIC_IPR
    unsigned stack_depth() const { return depth_; }
    int current_level() const;          // priority of the level being served, -1 when none
    bool nirq() const { return nirq_; } // as driven to the processor
    bool nfiq() const { return nfiq_; }

private:
    static bool is_external(unsigned source) { return source == 0 || source == 30 || source == 31; }
    bool edge_triggered(unsigned source) const { return (smr_[source] & at91::AIC_SRCTYPE_EDGE) != 0; }
    void source_types_changed();
    // Highest-priority pending enabled IRQ source above the current level, or -1.
    int irq_candidate() const;
    uint32_t read_ivr();
    uint32_t read_fvr();
    void push_level(int priority);
    void update();

    uint32_t smr_[at91::AIC_SOURCES];
    uint32_t svr_[at91::AIC_SOURCES];
    uint32_t input_; // present level of each source line
    uint32_t edge_;  // edge detected (edge-triggered sources), set by ISCR, cleared by ICCR/IVR/FVR
    uint32_t imr_;
    uint32_t ffsr_;
    uint32_t spu_;
    uint32_t dcr_;
    uint32_t isr_;
    uint32_t edge_sources_;            // edge-triggered sources (from SMR)
    uint32_t low_sources_;             // external sources asserted at low level (from SMR)
    int stack_[at91::AIC_STACK_DEPTH]; // priority levels of the interrupts being served
    unsigned depth_;
    bool nirq_;
    bool nfiq_;
};

} // namespace sim
