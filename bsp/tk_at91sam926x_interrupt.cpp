// The board's interrupt controllers for the kernel's interrupt framework: the
// AIC as the root, and the PIOA, PIOB and PIOD line controllers cascaded on
// AIC sources 2, 3 and 4, which give every line of these PIOs a vector of its
// own. The framework keeps priorities as level masks in the records; each
// controller applies enabled mask AND the current level's mask to its
// hardware enable and disable registers.
#include "tk_at91sam926x_interrupt.h"

#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_pio.h"
#include "hw.h"
#include "kernel/interrupt.h"

namespace {

using namespace at91;

constexpr Value kHighestLevel = kInterruptLevels - 1;
constexpr uint32_t kAicSpurious = 0xFFFFFFFF; // what AIC_IVR yields for a spurious interrupt
constexpr int kNothingPending = -1;
constexpr Error kBadMode = 1;

// Per PIO line controller: its first vector and the AIC vector it hangs on.
struct PioLineControllerConfig {
    Value firstVector;
    Value parentVector;
};
constexpr unsigned kPioLineControllers = 3;
const PioLineControllerConfig kPioLineControllerTable[kPioLineControllers] = {
    {kPioaFirstVector, AicVector(kIdPioa)},
    {kPiobFirstVector, AicVector(kIdPiob)},
    {kPiodFirstVector, AicVector(kIdPiocde)},
};

// The AIC record and, after it, the PIOA, PIOB and PIOD records.
struct BoardInterruptControllers {
    InterruptController aic;
    InterruptController pio[kPioLineControllers];
};
BoardInterruptControllers Controllers;

uint32_t Aic(uint32_t offset)
{
    return kAicBase + offset;
}

// A PIO line controller finds its PIO from its first vector.
uint32_t PioOf(const InterruptController* c)
{
    switch (c->firstVector) {
    case kPioaFirstVector:
        return kPioaBase;
    case kPiobFirstVector:
        return kPiobBase;
    default:
        return kPiodBase;
    }
}

bool ValidSource(Value n)
{
    return n < kControllerSources;
}
bool ValidLevel(Value level)
{
    return level <= kHighestLevel;
}

// What may interrupt at the current level.
uint32_t ActiveMask(const InterruptController* c)
{
    return c->enabledMask & c->levelMask[c->currentLevel];
}

// Level bits shared by both kinds: the record alone, no register.
void ClearLevelBit(InterruptController* c, Value n, Value level)
{
    if (ValidSource(n) && ValidLevel(level)) {
        c->levelMask[level] &= ~(1u << n);
    }
}

void SetLevelBit(InterruptController* c, Value n, Value level)
{
    if (ValidSource(n) && ValidLevel(level)) {
        c->levelMask[level] |= 1u << n;
    }
}

// --- AIC --------------------------------------------------------------------

Error AicApplyLevel(InterruptController* c, Value level)
{
    if (!ValidLevel(level)) {
        return IllegalPriority;
    }
    c->currentLevel = level;
    const uint32_t m = ActiveMask(c);
    write32(Aic(AIC_IDCR), ~m);
    write32(Aic(AIC_IECR), m);
    return Success;
}

Error AicUpdateMasks(InterruptController* c, Value n)
{
    if (!ValidSource(n)) {
        return IllegalVector;
    }
    UpdateInterruptMasks(c, n);
    return AicApplyLevel(c, c->currentLevel);
}

int AicGetPending(InterruptController*)
{
    // Reading IVR opens an interrupt level in the AIC; with AIC_SVR[n] = n it
    // yields the source number.
    const uint32_t source = read32(Aic(AIC_IVR));
    if (source >= AIC_SOURCES) {
        // Spurious: the source went away before the read. The AIC expects the
        // end of interrupt for it too, and the framework will not send one.
        write32(Aic(AIC_EOICR), 0);
        return kNothingPending;
    }
    return static_cast<int>(source);
}

Error AicEndOfInterrupt(InterruptController*, Value)
{
    write32(Aic(AIC_EOICR), 0);
    return Success;
}

void AicClearLevelBit(InterruptController* c, Value n, Value level)
{
    ClearLevelBit(c, n, level);
}
void AicSetLevelBit(InterruptController* c, Value n, Value level)
{
    SetLevelBit(c, n, level);
}

Error AicDisableSource(InterruptController* c, Value n)
{
    if (!ValidSource(n)) {
        return IllegalVector;
    }
    c->enabledMask &= ~(1u << n);
    return AicApplyLevel(c, c->currentLevel);
}

Error AicEnableSource(InterruptController* c, Value n)
{
    if (!ValidSource(n)) {
        return IllegalVector;
    }
    c->enabledMask |= 1u << n;
    return AicApplyLevel(c, c->currentLevel);
}

// One bit of AIC_SMR[n]: 0 clears it, 1 sets it, anything else is refused.
Error AicSetModeBit(Value n, Value on, uint32_t bit)
{
    if (!ValidSource(n) || on > 1) {
        return kBadMode;
    }
    const uint32_t smr = read32(Aic(AIC_SMR(n)));
    write32(Aic(AIC_SMR(n)), on != 0 ? smr | bit : smr & ~bit);
    return Success;
}

Error AicSetSense(InterruptController*, Value n, Value edge)
{
    return AicSetModeBit(n, edge, AIC_SRCTYPE_EDGE);
}

Error AicSetPolarity(InterruptController*, Value n, Value positive)
{
    return AicSetModeBit(n, positive, AIC_SRCTYPE_POSITIVE);
}

// --- PIO line controllers -----------------------------------------------------

Error PioApplyLevel(InterruptController* c, Value level)
{
    if (!ValidLevel(level)) {
        return IllegalPriority;
    }
    c->currentLevel = level;
    const uint32_t pio = PioOf(c);
    const uint32_t m = ActiveMask(c);
    write32(pio + PIO_IDR, ~m);
    write32(pio + PIO_IER, m);
    return Success;
}

Error PioUpdateMasks(InterruptController* c, Value n)
{
    if (!ValidSource(n)) {
        return IllegalVector;
    }
    UpdateInterruptMasks(c, n);
    return PioApplyLevel(c, c->currentLevel);
}

int PioGetPending(InterruptController* c)
{
    // Reading PIO_ISR clears every change flag of the PIO: the highest enabled
    // line is served, the lower ones that changed with it raise nothing.
    const uint32_t pio = PioOf(c);
    const uint32_t imr = read32(pio + PIO_IMR);
    const uint32_t pending = imr & read32(pio + PIO_ISR);
    if (pending == 0) {
        return kNothingPending;
    }
    return static_cast<int>(PIO_LINES - 1) - __builtin_clz(pending);
}

Error PioEndOfInterrupt(InterruptController* c, Value)
{
    const uint32_t pio = PioOf(c);
    (void)read32(pio + PIO_ISR);
    if (pio == kPiodBase) {
        // PIOC and PIOE share the PIOD source and have no vectors: their
        // flags are read away so that they cannot hold the source up.
        (void)read32(kPiocBase + PIO_ISR);
        (void)read32(kPioeBase + PIO_ISR);
    }
    return Success;
}

void PioClearLevelBit(InterruptController* c, Value n, Value level)
{
    ClearLevelBit(c, n, level);
}
void PioSetLevelBit(InterruptController* c, Value n, Value level)
{
    SetLevelBit(c, n, level);
}

Error PioDisableSource(InterruptController* c, Value n)
{
    if (!ValidSource(n)) {
        return IllegalVector;
    }
    c->enabledMask &= ~(1u << n);
    return PioApplyLevel(c, c->currentLevel);
}

Error PioEnableSource(InterruptController* c, Value n)
{
    if (!ValidSource(n)) {
        return IllegalVector;
    }
    c->enabledMask |= 1u << n;
    return PioApplyLevel(c, c->currentLevel);
}

// The words the board fills; the framework fills the rest at registration.
void FillRecord(InterruptController* c, Value firstVector)
{
    c->highestLevel = kHighestLevel;
    c->firstVector = firstVector;
    c->numSources = kControllerSources;
    c->sourceTable = c->sources;
    c->reserved = 0;
    c->enabledMask = 0;
    for (Value level = 0; level < kInterruptLevels; ++level) {
        c->levelMask[level] = 0;
    }
    c->currentLevel = 0;
}

void AicInit()
{
    InterruptController* c = &Controllers.aic;
    c->ApplyLevel = AicApplyLevel;
    c->UpdateMasks = AicUpdateMasks;
    c->GetPending = AicGetPending;
    c->EndOfInterrupt = AicEndOfInterrupt;
    c->ClearLevelBit = AicClearLevelBit;
    c->SetLevelBit = AicSetLevelBit;
    c->DisableSource = AicDisableSource;
    c->EnableSource = AicEnableSource;
    c->SetSense = AicSetSense;
    c->SetPolarity = AicSetPolarity;
    FillRecord(c, kAicFirstVector);

    write32(Aic(AIC_SPU), kAicSpurious);
    // Every source disabled, not pending, priority 0 and level-sensitive,
    // IVR yielding its number; one end of interrupt per source closes any
    // level the AIC had stacked.
    for (unsigned n = 0; n < AIC_SOURCES; ++n) {
        const uint32_t bit = 1u << n;
        write32(Aic(AIC_IDCR), bit);
        write32(Aic(AIC_ICCR), bit);
        write32(Aic(AIC_IDCR), bit);
        write32(Aic(AIC_SVR(n)), n);
        write32(Aic(AIC_SMR(n)), AIC_PRIOR_LOWEST);
        write32(Aic(AIC_ICCR), bit);
        write32(Aic(AIC_EOICR), 0);
    }
}

Error PioLineControllerInit(unsigned index)
{
    const PioLineControllerConfig& config = kPioLineControllerTable[index];
    InterruptController* c = &Controllers.pio[index];
    c->ApplyLevel = PioApplyLevel;
    c->UpdateMasks = PioUpdateMasks;
    c->GetPending = PioGetPending;
    c->EndOfInterrupt = PioEndOfInterrupt;
    c->ClearLevelBit = PioClearLevelBit;
    c->SetLevelBit = PioSetLevelBit;
    c->DisableSource = PioDisableSource;
    c->EnableSource = PioEnableSource;
    c->SetSense = nullptr;
    c->SetPolarity = nullptr;
    FillRecord(c, config.firstVector);
    return RegisterInterruptController(c, config.parentVector);
}

} // namespace

extern "C" Error AT91SAM926X_InterruptControllerInit(void)
{
    AicInit();
    Error error = RegisterInterruptController(&Controllers.aic, 0);
    for (unsigned i = 0; error == Success && i < kPioLineControllers; ++i) {
        error = PioLineControllerInit(i);
    }
    return error;
}
