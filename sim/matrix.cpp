/*
 * Keeps the bus matrix registers as plain words: a write stores the value cut down to the
 * register's mask, and a read hands the stored word back. Both decode an offset in the same order:
 * the master table, the slave table, the interleaved priority pairs, then the single registers. An
 * access that is not 4 bytes wide or matches no register goes to bad_access.
 */
#include "sim/matrix.h"

namespace sim {

using namespace at91;

namespace {
constexpr uint32_t kMcfgMask = 0x7;        // ULBT
constexpr uint32_t kScfgMask = 0x011F01FF; // SLOT_CYCLE, DEFMSTR_TYPE, FIXED_DEFMSTR, ARBT
// Two bits survive in each group of four: 0xFFFFFFFF reads back as 0x33333333.
constexpr uint32_t kPriorityMask = 0x33333333;
constexpr uint32_t kMrcrMask = 0x1FF; // RCB0-RCB8
constexpr uint32_t kTcmrMask = 0xFF;  // ITCM_SIZE, DTCM_SIZE
constexpr uint32_t kEbi0CsaMask = EBI0_CS1A | EBI0_CS3A | EBI0_CS4A | EBI0_CS5A | EBI0_DBPUC | EBI0_VDDIOMSEL;
constexpr uint32_t kEbi1CsaMask = EBI1_CS1A | EBI1_CS2A | EBI1_DBPUC | EBI1_VDDIOMSEL;
} // namespace

Matrix::Matrix() : Model("MATRIX")
{
    // The register members have no initialisers, so this call gives them their first values.
    reset();
}

void Matrix::reset()
{
    for (uint32_t& m : mcfg_) {
        m = MATRIX_MCFG_RESET;
    }
    for (unsigned s = 0; s < MATRIX_SLAVES; ++s) {
        scfg_[s] = MATRIX_SCFG_RESET;
        pras_[s] = 0;
        prbs_[s] = 0;
    }
    mrcr_ = 0;
    tcmr_ = 0;
    ebi0_csa_ = EBI0_CSA_RESET | EBI0_CS1A; // the loader's SDRAM set-up
    ebi1_csa_ = EBI1_CSA_RESET;
}

uint32_t Matrix::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    if (offset < MATRIX_MCFG(MATRIX_MASTERS)) {
        return mcfg_[offset / 4];
    }
    if (offset >= MATRIX_SCFG(0) && offset < MATRIX_SCFG(MATRIX_SLAVES)) {
        return scfg_[(offset - MATRIX_SCFG(0)) / 4];
    }
    if (offset >= MATRIX_PRAS(0) && offset < MATRIX_PRAS(MATRIX_SLAVES)) {
        // Each slave has its two priority registers side by side in 8 bytes: 12 bytes past PRAS(0)
        // gives s = 1, and as that is not PRAS(1) the word comes from prbs_.
        const unsigned s = (offset - MATRIX_PRAS(0)) / 8;
        return offset == MATRIX_PRAS(s) ? pras_[s] : prbs_[s];
    }
    switch (offset) {
    case MATRIX_MRCR:
        return mrcr_;
    case CCFG_TCMR:
        return tcmr_;
    case EBI0_CSA:
        return ebi0_csa_;
    case EBI1_CSA:
        return ebi1_csa_;
    default:
        // No value is returned after this call, so it has to leave the function itself.
        bad_access(offset, false);
    }
}

void Matrix::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    if (offset < MATRIX_MCFG(MATRIX_MASTERS)) {
        mcfg_[offset / 4] = value & kMcfgMask;
        return;
    }
    if (offset >= MATRIX_SCFG(0) && offset < MATRIX_SCFG(MATRIX_SLAVES)) {
        scfg_[(offset - MATRIX_SCFG(0)) / 4] = value & kScfgMask;
        return;
    }
    if (offset >= MATRIX_PRAS(0) && offset < MATRIX_PRAS(MATRIX_SLAVES)) {
        const unsigned s = (offset - MATRIX_PRAS(0)) / 8;
        (offset == MATRIX_PRAS(s) ? pras_[s] : prbs_[s]) = value & kPriorityMask;
        return;
    }
    switch (offset) {
    case MATRIX_MRCR:
        mrcr_ = value & kMrcrMask;
        break;
    case CCFG_TCMR:
        tcmr_ = value & kTcmrMask;
        break;
    case EBI0_CSA:
        ebi0_csa_ = value & kEbi0CsaMask;
        break;
    case EBI1_CSA:
        ebi1_csa_ = value & kEbi1CsaMask;
        break;
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
