// The Peripheral DMA Controller channels of one peripheral (AT91SAM9263
// datasheet, "Peripheral DMA Controller"): a receive and a transmit channel,
// each with a pointer and a counter, and a next pointer and next counter that
// reload the current pair when its counter reaches zero (the next counter then
// reads zero). PTCR enables and disables the channels, PTSR shows them.
//
// Flags as the peripheral shows them in its status register:
// - ENDRX is set when RCR reaches zero (by a transfer or by writing zero) and is
//   reset by writing a non-zero value to RCR or RNCR; RXBUFF is set while RCR
//   and RNCR are both zero. ENDTX and TXBUFE likewise for the transmit pair.
//   After reset all four are set.
// - A next counter written non-zero while the current counter is zero is
//   loaded at once.
// The peripheral hands each received character to store() and takes each
// character to send from fetch(); memory is reached through the 32-bit address
// that software wrote, which must lie in the simulated SDRAM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class Pdc {
public:
    // owner: the name of the peripheral, for error reports.
    explicit Pdc(const std::string& owner) : owner_(&owner) {}

    void reset();

    // Register access at an offset from the channel block; false for an
    // offset or direction the PDC does not have.
    bool read(uint32_t offset, uint32_t* value) const;
    bool write(uint32_t offset, uint32_t value);
    static bool writable(uint32_t offset) { return offset <= 0x20 && (offset & 3) == 0; }

    // Receive channel: enabled and with a transfer to do.
    bool rx_active() const { return rx_enabled_ && rcr_ != 0; }
    // One transfer of size bytes into memory (to_memory false: counters only,
    // for looking ahead).
    void store(uint32_t value, unsigned size, bool to_memory);
    // n one-byte transfers at once; n must be below the counter.
    void store_block(const uint8_t* data, size_t n, bool to_memory);
    bool end_rx() const { return end_rx_; }
    bool rx_buffer_full() const { return rcr_ == 0 && rncr_ == 0; }

    // Transmit channel.
    bool tx_active() const { return tx_enabled_ && tcr_ != 0; }
    uint32_t fetch(unsigned size);
    bool end_tx() const { return end_tx_; }
    bool tx_buffer_empty() const { return tcr_ == 0 && tncr_ == 0; }

    uint32_t rcr() const { return rcr_; }
    uint32_t rpr() const { return rpr_; }
    uint32_t tcr() const { return tcr_; }
    bool rx_enabled() const { return rx_enabled_; }
    bool tx_enabled() const { return tx_enabled_; }

private:
    uint8_t* memory(uint32_t address, unsigned size, const char* direction) const;

    const std::string* owner_;
    uint32_t rpr_ = 0, rcr_ = 0, rnpr_ = 0, rncr_ = 0;
    uint32_t tpr_ = 0, tcr_ = 0, tnpr_ = 0, tncr_ = 0;
    bool rx_enabled_ = false, tx_enabled_ = false;
    bool end_rx_ = true, end_tx_ = true;
};

} // namespace sim
