#include "sim/aic.h"

#include "sim/board.h"

namespace sim {

using namespace at91;

namespace {
constexpr uint32_t kExternalSources = (1u << 0) | (1u << 30) | (1u << 31);
constexpr uint32_t kFiqSource = 1u << 0;
} // namespace

Aic::Aic() : Model("AIC")
{
    reset();
}

void Aic::reset()
{
    for (unsigned n = 0; n < AIC_SOURCES; ++n) {
        smr_[n] = 0;
        svr_[n] = 0;
    }
    input_ = kExternalSources; // the external pins idle high
    edge_ = 0;
    imr_ = 0;
    ffsr_ = 0;
    spu_ = 0;
    dcr_ = 0;
    isr_ = 0;
    for (int& level : stack_) {
        level = -1;
    }
    depth_ = 0;
    nirq_ = false;
    nfiq_ = false;
    source_types_changed();
}

uint32_t Aic::pending() const
{
    // Edge-triggered sources are pending on a detected edge, level-sensitive
    // ones while their line is at the asserted level.
    return (edge_ & edge_sources_) | ((input_ ^ low_sources_) & ~edge_sources_);
}

// The source types of the mode registers as masks, for pending().
void Aic::source_types_changed()
{
    edge_sources_ = 0;
    low_sources_ = 0;
    for (unsigned n = 0; n < AIC_SOURCES; ++n) {
        edge_sources_ |= static_cast<uint32_t>(edge_triggered(n)) << n;
        // Internal sources: high level whatever SRCTYPE bit 6 says.
        low_sources_ |= static_cast<uint32_t>(is_external(n) && (smr_[n] & AIC_SRCTYPE_POSITIVE) == 0) << n;
    }
}

int Aic::current_level() const
{
    return depth_ == 0 ? -1 : stack_[depth_ - 1];
}

int Aic::irq_candidate() const
{
    // Source 0 and fast-forced sources go to nFIQ, never to nIRQ.
    uint32_t candidates = pending() & imr_ & ~(kFiqSource | ffsr_);
    int best = -1;
    int best_priority = current_level();
    while (candidates != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_ctz(candidates));
        candidates &= candidates - 1;
        const int priority = static_cast<int>(smr_[n] & AIC_PRIOR_MASK);
        // Strictly higher than the level being served; the lowest-numbered
        // source wins among equal priorities.
        if (priority > best_priority) {
            best = static_cast<int>(n);
            best_priority = priority;
        }
    }
    return best;
}

void Aic::push_level(int priority)
{
    if (depth_ < AIC_STACK_DEPTH) {
        stack_[depth_++] = priority;
    }
}

// Reading IVR starts serving the interrupt that nIRQ announces: its priority
// becomes the current level (pushed), an edge-triggered source's detection is
// cleared and its vector returned. With nothing to serve the read is spurious:
// AIC_SPU is returned and a level is pushed all the same, so that the handler's
// end-of-interrupt write balances it.
uint32_t Aic::read_ivr()
{
    const int source = irq_candidate();
    if (source < 0) {
        push_level(current_level());
        update();
        return spu_;
    }
    push_level(static_cast<int>(smr_[source] & AIC_PRIOR_MASK));
    isr_ = static_cast<uint32_t>(source);
    if (edge_triggered(static_cast<unsigned>(source))) {
        edge_ &= ~(1u << source);
    }
    update();
    return svr_[source];
}

// Reading FVR returns the FIQ vector and clears an edge detected on source 0.
// Fast-forced edge-triggered sources are cleared through AIC_ICCR.
uint32_t Aic::read_fvr()
{
    const uint32_t fiq_sources = pending() & imr_ & (kFiqSource | ffsr_);
    if (fiq_sources == 0) {
        return spu_;
    }
    if (edge_triggered(0)) {
        edge_ &= ~kFiqSource;
    }
    update();
    return svr_[0];
}

void Aic::set_source(unsigned source, bool level)
{
    if (source >= AIC_SOURCES) {
        return;
    }
    const uint32_t bit = 1u << source;
    const bool old = (input_ & bit) != 0;
    if (old == level) {
        return;
    }
    input_ = level ? (input_ | bit) : (input_ & ~bit);
    if (edge_triggered(source)) {
        const bool rising_detects = !is_external(source) || (smr_[source] & AIC_SRCTYPE_POSITIVE) != 0;
        if (level == rising_detects) {
            edge_ |= bit;
        }
    }
    update();
}

// nIRQ: a pending, enabled source of priority above the current level.
// nFIQ: source 0 or a fast-forced source pending and enabled.
void Aic::update()
{
    const uint32_t active = pending() & imr_;
    bool fiq = (active & (kFiqSource | ffsr_)) != 0;
    bool irq = irq_candidate() >= 0;
    if ((dcr_ & AIC_DCR_GMSK) != 0) {
        fiq = false;
        irq = false;
    }
    nirq_ = irq;
    nfiq_ = fiq;
    board().cpu.set_irq_line(irq);
    board().cpu.set_fiq_line(fiq);
}

uint32_t Aic::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    if (offset < AIC_SMR(AIC_SOURCES)) {
        return smr_[offset / 4];
    }
    if (offset < AIC_SVR(AIC_SOURCES)) {
        return svr_[(offset - AIC_SVR(0)) / 4];
    }
    switch (offset) {
    case AIC_IVR:
        if ((dcr_ & AIC_DCR_PROT) != 0) {
            // Protect mode: a read has no effect, the write that follows it acts.
            const int source = irq_candidate();
            return source < 0 ? spu_ : svr_[source];
        }
        return read_ivr();
    case AIC_FVR:
        return read_fvr();
    case AIC_ISR:
        return isr_;
    case AIC_IPR:
        return pending();
    case AIC_IMR:
        return imr_;
    case AIC_CISR:
        return (nfiq_ ? AIC_NFIQ : 0) | (nirq_ ? AIC_NIRQ : 0);
    case AIC_SPU:
        return spu_;
    case AIC_DCR:
        return dcr_;
    case AIC_FFSR:
        return ffsr_;
    default:
        bad_access(offset, false);
    }
}

void Aic::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    if (offset < AIC_SMR(AIC_SOURCES)) {
        smr_[offset / 4] = value & (AIC_PRIOR_MASK | AIC_SRCTYPE_MASK);
        source_types_changed();
        update();
        return;
    }
    if (offset < AIC_SVR(AIC_SOURCES)) {
        svr_[(offset - AIC_SVR(0)) / 4] = value;
        return;
    }
    switch (offset) {
    case AIC_IVR:
        if ((dcr_ & AIC_DCR_PROT) != 0) {
            read_ivr();
        }
        break;
    case AIC_IECR:
        imr_ |= value;
        update();
        break;
    case AIC_IDCR:
        imr_ &= ~value;
        update();
        break;
    case AIC_ICCR:
        // Clears edge detections; a level-sensitive source stays as its line is.
        edge_ &= ~value;
        update();
        break;
    case AIC_ISCR:
        // Sets edge detections; a level-sensitive source follows its line only.
        for (unsigned n = 0; n < AIC_SOURCES; ++n) {
            if (((value >> n) & 1u) != 0 && edge_triggered(n)) {
                edge_ |= 1u << n;
            }
        }
        update();
        break;
    case AIC_EOICR:
        if (depth_ > 0) {
            --depth_;
        }
        update();
        break;
    case AIC_SPU:
        spu_ = value;
        break;
    case AIC_DCR:
        dcr_ = value & (AIC_DCR_PROT | AIC_DCR_GMSK);
        update();
        break;
    case AIC_FFER:
        ffsr_ |= value & ~kFiqSource;
        update();
        break;
    case AIC_FFDR:
        ffsr_ &= ~value;
        update();
        break;
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
