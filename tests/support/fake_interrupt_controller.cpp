/*
 * Stands in for interrupt hardware by filling an InterruptController record with operations that
 * work on plain bit masks, one bit per source. Raising a source, changing an enable bit or
 * applying a level recomputes the processor's IRQ line from the pending and hardware-enabled
 * masks. Changes to the level masks alone have no effect on the line until a level is applied
 * again.
 */
#include "support/fake_interrupt_controller.h"

#include "sim/board.h"

namespace testing_support {

namespace {

void update_line(FakeController& f)
{
    sim::board().cpu.set_irq_line((f.pending & f.hardware_enabled) != 0);
}

Error apply_level(InterruptController* c, Value level)
{
    FakeController& f = fake_from(c);
    c->currentLevel = level;
    // A set bit in levelMask lets that source through at the level, so a source needs both this
    // bit and its enabledMask bit to reach the IRQ line.
    f.hardware_enabled = c->enabledMask & c->levelMask[level];
    update_line(f);
    return 0;
}

Error update_masks(InterruptController* c, Value n)
{
    // The level masks are recalculated first, since apply_level reads them for the level already
    // in force.
    UpdateInterruptMasks(c, n);
    return apply_level(c, c->currentLevel);
}

int get_pending(InterruptController* c)
{
    FakeController& f = fake_from(c);
    const uint32_t active = f.pending & f.hardware_enabled;
    if (c->parent != nullptr) {
        // Like a PIO: reading the pending state drops the request to the parent.
        fake_raise(fake_from(c->parent), c->parentSource, false);
    }
    if (active == 0) {
        return -1;
    }
    // The highest-numbered active source wins: 0x12 has bits 1 and 4 set and gives 4. Zero is
    // turned away above because __builtin_clz is undefined for it.
    return 31 - __builtin_clz(active);
}

Error end_of_interrupt(InterruptController* c, Value n)
{
    fake_from(c).end_of_interrupts.push_back(static_cast<int>(n));
    return 0;
}

void clear_level_bit(InterruptController* c, Value n, Value l)
{
    c->levelMask[l] &= ~(1u << n);
}
void set_level_bit(InterruptController* c, Value n, Value l)
{
    c->levelMask[l] |= 1u << n;
}

Error disable_source(InterruptController* c, Value n)
{
    c->enabledMask &= ~(1u << n);
    return apply_level(c, c->currentLevel);
}

Error enable_source(InterruptController* c, Value n)
{
    c->enabledMask |= 1u << n;
    return apply_level(c, c->currentLevel);
}

} // namespace

FakeController& fake_from(InterruptController* c)
{
    // The cast relies on record being the first member of FakeController, and on c pointing at the
    // record inside such an object.
    return *reinterpret_cast<FakeController*>(c);
}

void init_fake_controller(FakeController& fake, Value first_vector)
{
    InterruptController& r = fake.record;
    r.ApplyLevel = apply_level;
    r.UpdateMasks = update_masks;
    r.GetPending = get_pending;
    r.EndOfInterrupt = end_of_interrupt;
    r.ClearLevelBit = clear_level_bit;
    r.SetLevelBit = set_level_bit;
    r.DisableSource = disable_source;
    r.EnableSource = enable_source;
    r.highestLevel = 31;
    r.firstVector = first_vector;
    r.numSources = 32;
    r.sourceTable = r.sources;
}

void fake_raise(FakeController& fake, Value source, bool level)
{
    if (level) {
        fake.pending |= 1u << source;
    } else {
        fake.pending &= ~(1u << source);
    }
    update_line(fake);
}

} // namespace testing_support
