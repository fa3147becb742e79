/*
 * Models an SPI that stays idle: the mode and an enable flag are the whole state, and the status
 * is worked out from the flag at each read.
 */
#include "sim/spi.h"

namespace sim {

using namespace at91;

namespace {
// With no transfer the PDC status bits are set; TDRE and TXEMPTY once enabled.
constexpr uint32_t kSrIdle = SPI_ENDRX | SPI_ENDTX | SPI_RXBUFF | SPI_TXBUFE;
} // namespace

Spi::Spi(std::string name) : Model(std::move(name))
{
    reset();
}

void Spi::reset()
{
    mr_ = 0;
    enabled_ = false;
}

uint32_t Spi::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bad_access(offset, false);
    }
    switch (offset) {
    case SPI_MR:
        return mr_;
    case SPI_SR:
        // Reading changes nothing. While the unit is enabled TDRE and TXEMPTY stay set, so
        // software that polls for a free transmitter goes on at once.
        return kSrIdle | (enabled_ ? (SPI_SPIENS | SPI_TDRE | SPI_TXEMPTY) : 0);
    default:
        bad_access(offset, false);
    }
}

void Spi::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bad_access(offset, true);
    }
    switch (offset) {
    case SPI_CR:
        // The software reset comes first and does not end the command: SWRST with SPIEN clears the
        // mode and leaves the unit enabled.
        if ((value & SPI_SWRST) != 0) {
            reset();
        }
        if ((value & SPI_SPIDIS) != 0) {
            enabled_ = false;
        } else if ((value & SPI_SPIEN) != 0) {
            enabled_ = true;
        }
        break;
    case SPI_MR:
        mr_ = value & SPI_MR_MASK;
        break;
    default:
        bad_access(offset, true);
    }
}

} // namespace sim
