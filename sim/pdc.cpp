/*
 * Tracks one peripheral's receive and transmit DMA by moving a pointer and a counter per channel.
 * Software sets these up through write(); the peripheral then calls store(), store_block() or
 * fetch(), which reach SDRAM through memory(). When a current counter runs out, the next pair is
 * loaded in the same call, so a transfer can continue without software in between. Callers must
 * check rx_active() or tx_active() first, since the transfer methods test neither the enables nor
 * for a zero counter.
 */
#include "sim/pdc.h"

#include <cstdio>
#include <cstring>

#include "chip/at91sam9263_pdc.h"
#include "sim/halt.h"
#include "sim/sdram.h"

namespace sim {

using namespace at91;

void Pdc::reset()
{
    rpr_ = rcr_ = rnpr_ = rncr_ = 0;
    tpr_ = tcr_ = tnpr_ = tncr_ = 0;
    rx_enabled_ = tx_enabled_ = false;
    end_rx_ = end_tx_ = true;
}

bool Pdc::read(uint32_t offset, uint32_t* value) const
{
    switch (offset) {
    case PERIPH_RPR:
        *value = rpr_;
        return true;
    case PERIPH_RCR:
        *value = rcr_;
        return true;
    case PERIPH_TPR:
        *value = tpr_;
        return true;
    case PERIPH_TCR:
        *value = tcr_;
        return true;
    case PERIPH_RNPR:
        *value = rnpr_;
        return true;
    case PERIPH_RNCR:
        *value = rncr_;
        return true;
    case PERIPH_TNPR:
        *value = tnpr_;
        return true;
    case PERIPH_TNCR:
        *value = tncr_;
        return true;
    case PERIPH_PTSR:
        *value = (rx_enabled_ ? PERIPH_RXTEN : 0) | (tx_enabled_ ? PERIPH_TXTEN : 0);
        return true;
    default:
        return false; // PTCR is write-only
    }
}

bool Pdc::write(uint32_t offset, uint32_t value)
{
    const uint32_t count = value & PERIPH_COUNTER_MASK;
    switch (offset) {
    case PERIPH_RPR:
        rpr_ = value;
        return true;
    case PERIPH_RCR:
        rcr_ = count;
        // The flag follows the written value, not the reload below: writing 0 with a next count of
        // 8 leaves RCR at 8 and the end flag set.
        end_rx_ = count == 0;
        if (rcr_ == 0 && rncr_ != 0) {
            rpr_ = rnpr_, rcr_ = rncr_, rncr_ = 0;
        }
        return true;
    case PERIPH_RNPR:
        rnpr_ = value;
        return true;
    case PERIPH_RNCR:
        rncr_ = count;
        // Writing zero leaves the end flag as it was. With RCR at zero a non-zero count takes RNPR
        // at once, so software must write RNPR before RNCR.
        if (count != 0) {
            end_rx_ = false;
            if (rcr_ == 0) {
                rpr_ = rnpr_, rcr_ = rncr_, rncr_ = 0;
            }
        }
        return true;
    case PERIPH_TPR:
        tpr_ = value;
        return true;
    case PERIPH_TCR:
        tcr_ = count;
        end_tx_ = count == 0;
        if (tcr_ == 0 && tncr_ != 0) {
            tpr_ = tnpr_, tcr_ = tncr_, tncr_ = 0;
        }
        return true;
    case PERIPH_TNPR:
        tnpr_ = value;
        return true;
    case PERIPH_TNCR:
        tncr_ = count;
        if (count != 0) {
            end_tx_ = false;
            if (tcr_ == 0) {
                tpr_ = tnpr_, tcr_ = tncr_, tncr_ = 0;
            }
        }
        return true;
    case PERIPH_PTCR:
        // Disabling wins over enabling in the same write.
        if ((value & PERIPH_RXTEN) != 0) {
            rx_enabled_ = true;
        }
        if ((value & PERIPH_RXTDIS) != 0) {
            rx_enabled_ = false;
        }
        if ((value & PERIPH_TXTEN) != 0) {
            tx_enabled_ = true;
        }
        if ((value & PERIPH_TXTDIS) != 0) {
            tx_enabled_ = false;
        }
        return true;
    default:
        return false; // PTSR is read-only
    }
}

// Turns a bus address into a host pointer for the size bytes there; a range outside the SDRAM is
// reported as a bus error under the owner's name.
uint8_t* Pdc::memory(uint32_t address, unsigned size, const char* direction) const
{
    uint8_t* p = Sdram::host_pointer(address, size);
    if (p == nullptr) {
        char text[128];
        std::snprintf(text, sizeof text, "bus error: %s PDC %s of 0x%08X, outside the SDRAM", owner_->c_str(),
                      direction, address);
        bus_error(text);
    }
    return p;
}

void Pdc::store(uint32_t value, unsigned size, bool to_memory)
{
    if (to_memory) {
        std::memcpy(memory(rpr_, size, "write"), &value, size);
    }
    // The pointer moves by bytes but the counter by transfers, and both move even when nothing is
    // stored.
    rpr_ += size;
    // The end flag stays set across a reload: with RCR 1 and RNCR 4, this transfer leaves RCR 4,
    // RNCR 0 and the flag set until a counter is written.
    if (--rcr_ == 0) {
        end_rx_ = true;
        if (rncr_ != 0) {
            rpr_ = rnpr_, rcr_ = rncr_, rncr_ = 0;
        }
    }
}

// Because n stays below the counter, RCR cannot reach zero here, so no end flag or reload is
// handled; the last transfer has to go through store().
void Pdc::store_block(const uint8_t* data, size_t n, bool to_memory)
{
    if (to_memory) {
        std::memcpy(memory(rpr_, static_cast<unsigned>(n), "write"), data, n);
    }
    rpr_ += static_cast<uint32_t>(n);
    rcr_ -= static_cast<uint32_t>(n);
}

uint32_t Pdc::fetch(unsigned size)
{
    // Zeroed first because a transfer shorter than four bytes fills only part of the word.
    uint32_t value = 0;
    std::memcpy(&value, memory(tpr_, size, "read"), size);
    tpr_ += size;
    if (--tcr_ == 0) {
        end_tx_ = true;
        if (tncr_ != 0) {
            tpr_ = tnpr_, tcr_ = tncr_, tncr_ = 0;
        }
    }
    return value;
}

} // namespace sim
