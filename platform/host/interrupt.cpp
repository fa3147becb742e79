// The interrupt-controller framework: vectors, software priorities 0-511 in
// 32 levels, chained handlers and dispatch through cascaded controllers.
#include "kernel/interrupt.h"

#include "kernel/cpu.h"
#include "kernel/stdio.h"
#include "platform/host/hrtimer_service.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/scheduler.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "sim/halt.h"

// Routes the simulated processor's interrupts to registered handlers. Drivers register a root
// controller and then any child controllers on a parent's vector, after which priorities, enables
// and handlers are set by global vector number. On an interrupt, the entry asks the root and then
// a cascaded child which source is pending, raises their levels, runs the handlers with interrupts
// enabled, and undoes it all in order. Fast interrupts go straight to the board's weak handler, if
// one is linked. Vectors, controllers, counters and the flush log share one state object, which a
// reset replaces.
extern "C" void BSP_FastIntExceptionHandler(void) __attribute__((weak));

namespace platform {

namespace {

// The direct handler is tried first, then the chain. Names and chain records are kept as pointers,
// so their owners must keep them alive.
struct Vector {
    ExceptionHandler handler = nullptr;
    Address argument = 0;
    const char* name = nullptr;
    ChainedHandler* chain = nullptr;
    uint64_t dispatches = 0;
};

struct Framework {
    InterruptController* root = nullptr;
    std::vector<InterruptController*> controllers;
    Vector vectors[kNumVectors];
    uint64_t unhandled = 0;
    std::vector<CacheFlush> flushes;
    Value panic_line = 0;
};

Framework& fw()
{
    static Framework* f = new Framework();
    return *f;
}

// The log of cache flushes keeps the most recent ones.
constexpr size_t kFlushLogLimit = 1u << 16;

// Sixteen neighbouring priorities share a level: 32 to 47 all give level 2, and 511 gives level
// 31.
Value level_of(Value priority) { return priority >> 4; }

// The controller and local source that own a vector.
InterruptController* owner(Value vector, Value* source)
{
    for (InterruptController* c : fw().controllers) {
        if (vector >= c->firstVector && vector < c->firstVector + c->numSources) {
            *source = vector - c->firstVector;
            return c;
        }
    }
    return nullptr;
}

// Runs the handlers of a vector until one answers 0.
void run_handlers(Value vector)
{
    Vector& v = fw().vectors[vector];
    ++v.dispatches;
    struct {
        Value vector;
    } context = {vector};
    // An answer of 0 claims the interrupt and ends the search. Any other answer passes it on, and
    // it counts as unhandled when nobody claims it.
    if (v.handler != nullptr && v.handler(&context, v.argument) == 0) {
        return;
    }
    // A chained handler is given its chain record, which holds its argument word.
    for (ChainedHandler* h = v.chain; h != nullptr; h = h->next) {
        if (h->handler != nullptr && h->handler(&context, static_cast<Address>(reinterpret_cast<uintptr_t>(h))) == 0) {
            return;
        }
    }
    ++fw().unhandled;
}

// Raises a controller to a source's level around its handler.
Value raise(InterruptController* c, Value source)
{
    // Read before the level changes, so that irq_entry can put it back after the handlers.
    const Value saved = c->currentLevel;
    c->ApplyLevel(c, c->sourceTable[source].levelIndex);
    return saved;
}

void irq_entry()
{
    sim::Cpu& cpu = sim::board().cpu;
    InterruptController* root = fw().root;
    if (root == nullptr) {
        sim::halt("kernel: interrupt with no interrupt controller registered");
    }
    const int n = root->GetPending(root);
    // Nothing is pending, so no source was taken and none has to be ended.
    if (n < 0) {
        return;
    }
    // A source with a child only leads to another controller. If the child starts at vector 32 and
    // reports source 5, the handlers of vector 37 run.
    InterruptController* child = root->sourceTable[n].child;
    int m = -1;
    Value vector = root->firstVector + static_cast<Value>(n);
    if (child != nullptr) {
        m = child->GetPending(child);
        if (m < 0) {
            // The root did hand out a source, so it must be ended even though the child has
            // nothing pending.
            root->EndOfInterrupt(root, static_cast<Value>(n));
            return;
        }
        vector = child->firstVector + static_cast<Value>(m);
    }
    const Value root_saved = raise(root, static_cast<Value>(n));
    const Value child_saved = child != nullptr ? raise(child, static_cast<Value>(m)) : 0;
    // Handlers run with interrupts enabled: higher levels may nest.
    cpu.set_irq_masked(false);
    run_handlers(vector);
    // Masked again before the levels drop, so no new interrupt enters while they are restored and
    // the sources ended. The child is undone before the root in both steps.
    cpu.set_irq_masked(true);
    if (child != nullptr) {
        child->ApplyLevel(child, child_saved);
    }
    root->ApplyLevel(root, root_saved);
    if (child != nullptr) {
        child->EndOfInterrupt(child, static_cast<Value>(m));
    }
    root->EndOfInterrupt(root, static_cast<Value>(n));
    // The framework's work queued by handlers runs once the outermost handler is done.
    if (cpu.exception_depth() == 1) {
        run_timer_work();
    }
}

void fiq_entry()
{
    if (BSP_FastIntExceptionHandler != nullptr) {
        BSP_FastIntExceptionHandler();
    }
}

} // namespace

// Answers 0 both for a real priority of 0 and for a vector that no controller owns.
Value vector_priority(Value vector)
{
    Value source = 0;
    InterruptController* c = owner(vector, &source);
    return c != nullptr ? c->sourceTable[source].priority : 0;
}

uint64_t vector_dispatches(Value vector) { return vector < kNumVectors ? fw().vectors[vector].dispatches : 0; }
const char* vector_name(Value vector)
{
    return vector < kNumVectors ? fw().vectors[vector].name : nullptr;
}
uint64_t unhandled_interrupts() { return fw().unhandled; }
const std::vector<CacheFlush>& cache_flushes() { return fw().flushes; }
Value panic_line() { return fw().panic_line; }

void reset_interrupts()
{
    // Forgets the controllers without touching their records, whose registered marks stay as they
    // are.
    fw() = Framework();
    sim::board().cpu.set_irq_entry(irq_entry);
    sim::board().cpu.set_fiq_entry(fiq_entry);
}

} // namespace platform

using namespace platform;

extern "C" {

// All checks come before the first change, so a refused registration leaves the framework and both
// controllers untouched. The record is linked, not copied, and must stay alive.
Error RegisterInterruptController(InterruptController* c, Value parentVector)
{
    Framework& f = fw();
    if (c == nullptr || c->sourceTable == nullptr || c->numSources == 0 || c->numSources > kControllerSources ||
        c->ApplyLevel == nullptr || c->UpdateMasks == nullptr || c->GetPending == nullptr ||
        c->EndOfInterrupt == nullptr || c->ClearLevelBit == nullptr || c->SetLevelBit == nullptr ||
        c->DisableSource == nullptr || c->EnableSource == nullptr) {
        return IllegalObject;
    }
    if (c->registered != 0 || c->firstVector + c->numSources > kNumVectors) {
        return IllegalVector;
    }
    InterruptController* parent = nullptr;
    Value parent_source = 0;
    // Parent vector 0 means the root, of which there can be one; a child therefore cannot be
    // attached to vector 0.
    if (parentVector == 0) {
        if (f.root != nullptr) {
            return ObjectAlreadyRegistered;
        }
    } else {
        parent = owner(parentVector, &parent_source);
        if (parent == nullptr) {
            return NotRegistered;
        }
        if (parent->sourceTable[parent_source].child != nullptr) {
            return ObjectAlreadyRegistered;
        }
    }
    // Whatever the caller's source table held is overwritten: each source starts at priority 0,
    // level 0, without a child.
    for (Value i = 0; i < c->numSources; ++i) {
        c->sourceTable[i] = InterruptSource{c->firstVector + i, 0, 0, nullptr};
    }
    c->registered = 1;
    c->parent = parent;
    c->parentSource = parent_source;
    c->next = nullptr;
    f.controllers.push_back(c);
    if (parent == nullptr) {
        f.root = c;
    } else {
        // The parent's source gets the highest priority and is enabled at once, while the new
        // controller's own sources start disabled below.
        InterruptSource& s = parent->sourceTable[parent_source];
        s.child = c;
        s.priority = kMaxPriority;
        s.levelIndex = level_of(kMaxPriority);
        parent->UpdateMasks(parent, parent_source);
        parent->EnableSource(parent, parent_source);
    }
    for (Value i = 0; i < c->numSources; ++i) {
        c->UpdateMasks(c, i);
        c->DisableSource(c, i);
    }
    return Success;
}

void UpdateInterruptMasks(InterruptController* c, Value source)
{
    // Sets the source's bit at the levels below its own and clears it from there up. Level 2 sets
    // bits 0 and 1 and clears 2 to 31; level 0 sets none.
    const Value level = c->sourceTable[source].levelIndex;
    for (Value l = 0; l < kInterruptLevels; ++l) {
        if (l < level) {
            c->SetLevelBit(c, source, l);
        } else {
            c->ClearLevelBit(c, source, l);
        }
    }
}

Error PrepareInterruptControllers(void)
{
    for (InterruptController* c : fw().controllers) {
        // Hands each controller the level it already records, since registration itself applies
        // none.
        c->ApplyLevel(c, c->currentLevel);
    }
    return Success;
}

Value BSP_NumVects(void) { return kNumVectors; }

Error SetExceptionPriority(Value vector, Value priority)
{
    Value source = 0;
    InterruptController* c = owner(vector, &source);
    if (c == nullptr) {
        return IllegalVector;
    }
    if (priority > kMaxPriority) {
        return IllegalPriority;
    }
    InterruptSource& s = c->sourceTable[source];
    // A cascaded source must stay at the highest priority that registration gave it.
    if (s.child != nullptr && priority != kMaxPriority) {
        return IllegalPriority;
    }
    s.priority = priority;
    // Both fields are stored before the mask update, as UpdateInterruptMasks works from the stored
    // level.
    s.levelIndex = level_of(priority);
    return c->UpdateMasks(c, source);
}

Error EnableVector(Value vector)
{
    Value source = 0;
    InterruptController* c = owner(vector, &source);
    if (c == nullptr) {
        return IllegalVector;
    }
    return c->EnableSource(c, source);
}

Error DisableVector(Value vector)
{
    Value source = 0;
    InterruptController* c = owner(vector, &source);
    if (c == nullptr) {
        return IllegalVector;
    }
    return c->DisableSource(c, source);
}

// Replaces any earlier direct handler; a null one removes it and leaves the chain to answer. The
// vector needs no controller yet.
Error SetExceptionHandler(Value vector, ExceptionHandler handler, Address argument, const char* name)
{
    if (vector >= kNumVectors) {
        return IllegalVector;
    }
    Vector& v = fw().vectors[vector];
    v.handler = handler;
    v.argument = argument;
    v.name = name;
    return Success;
}

Error SetChainedExceptionHandler(ChainedHandler* record, const char* name)
{
    if (record == nullptr || record->handler == nullptr) {
        return IllegalObject;
    }
    if (record->vector >= kNumVectors) {
        return IllegalVector;
    }
    Vector& v = fw().vectors[record->vector];
    // Walks the links themselves, so an empty chain and the end of a long one are handled alike.
    // Records are appended and thus run in registration order; one already on this chain is
    // refused.
    ChainedHandler** link = &v.chain;
    while (*link != nullptr) {
        if (*link == record) {
            return ObjectAlreadyRegistered;
        }
        link = &(*link)->next;
    }
    record->next = nullptr;
    *link = record;
    // The first name given to the vector stays; later chained handlers do not rename it.
    if (v.name == nullptr) {
        v.name = name;
    }
    return Success;
}

// The addend is added, not ORed, so a clear mask of 0 makes this a plain add. Word 0x0F with mask
// 0x03 and addend 0x10 becomes 0x1C, and the answer is the old 0x0F.
Value INTERRUPT_AtomicModify(Value* word, Value clearMask, Value addend)
{
    // One processor, no interrupt point inside: the read-modify-write is one step.
    const Value old = *word;
    *word = (old & ~clearMask) + addend;
    return old;
}

// Answers 0 when the word was swapped and 1 when it differed, the reverse of a C truth value.
Value INTERRUPT_TestAndSet(Value* word, Value expected, Value newValue)
{
    if (*word != expected) {
        return 1;
    }
    *word = newValue;
    return 0;
}

bool ASP_InterruptsEnabled(void) { return !sim::board().cpu.irq_masked(); }

void ASP_FlushCaches(Address address, Value length)
{
    // The simulated memory is coherent; the kernel records what was asked.
    std::vector<CacheFlush>& log = fw().flushes;
    if (log.size() >= kFlushLogLimit) {
        // At 65536 entries the older half is dropped, so positions in the log shift and iterators
        // into it become invalid.
        log.erase(log.begin(), log.begin() + kFlushLogLimit / 2);
    }
    log.push_back(CacheFlush{address, length});
}

void INTERRUPT_PanicHelper(const char* text, Value line)
{
    (void)text;
    kernel_printf("INTERRUPT_Panic(NULL, %d) Called\n", static_cast<int>(line));
    // The console is flushed and the line recorded before the halt, so both are in place when the
    // board stops.
    flush_console_polled();
    fw().panic_line = line;
    char reason[64];
    snprintf(reason, sizeof reason, "kernel panic at line %u", static_cast<unsigned>(line));
    sim::halt(reason);
}

Value CpuGetControl(void) { return sim::board().cpu.control(); }
void CpuSetControl(Value value) { sim::board().cpu.set_control(value); }
void ASP_CacheInfoInit(void) {}

} // extern "C"
