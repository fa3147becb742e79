// The two data pins of a serial unit (USART or DBGU) as the parts on the
// board's lines see them: what drives the unit's RXD input, and what hears the
// characters that the unit shifts out on TXD. Levels are true for mark (high).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/time.h"
#include "sim/waveform.h"

namespace sim {

// Characters that a sender put on the line whole: each a start bit, 8 data
// bits (least significant first), a parity bit when parity is 0 (even) or 1
// (odd), and a high first stop bit, then mark until the next start bit.
struct SerialRun {
    Picoseconds start;  // the first character's start bit
    Picoseconds bit;    // the sender's bit time
    Picoseconds period; // from one start bit to the next
    int8_t parity;      // -1 none
    const uint8_t* data;
    size_t count;
    std::shared_ptr<const std::vector<uint8_t>> keep; // holds data
};

// Whether receivers take characters whole where a run fits them (the normal
// case), or sample every bit of every character (to compare the two).
bool whole_characters();
void set_whole_characters(bool on);

// Drives a unit's RXD input. The unit looks ahead in time; whatever drives the
// pin tells the unit (Usart::input_changed) when the level from some time on is
// no longer what it could have seen before.
class SerialInput {
public:
    virtual ~SerialInput() = default;
    virtual bool level(Picoseconds t) = 0;
    // Time of the first edge at or after t to the level `to`, or kForever.
    virtual Picoseconds next_edge(Picoseconds t, bool to) = 0;
    // The unit will not ask for times before t again.
    virtual void release(Picoseconds t) = 0;
    // The characters of a run whose first start bit is the edge at t, as far
    // as the line carries them unchanged; false when none starts at t.
    virtual bool run_at(Picoseconds t, SerialRun* run)
    {
        (void)t, (void)run;
        return false;
    }
};

// One character as the transmitter shifts it out: start bit, data bits (least
// significant first unless msb_first), parity bit when parity is 0 or 1, then
// stop_halves / 2 stop bits and guard bit periods of mark.
struct SerialCharacter {
    Picoseconds start;
    Picoseconds bit_time;
    uint16_t value;
    uint8_t data_bits;
    int8_t parity; // -1 none, else the parity bit's level
    uint8_t stop_halves;
    uint8_t guard_bits;
    bool msb_first;
    Picoseconds duration() const
    {
        return bit_time * (1 + data_bits + (parity >= 0 ? 1 : 0) + guard_bits) + bit_time * stop_halves / 2;
    }
};

// The character's levels on a line that idles at mark: start bit, data bits,
// parity bit, then mark from the first stop bit on.
inline void shift_out(Waveform& line, const SerialCharacter& c)
{
    Picoseconds t = c.start;
    line.set(t, false);
    t += c.bit_time;
    for (unsigned i = 0; i < c.data_bits; ++i) {
        const unsigned bit = c.msb_first ? c.data_bits - 1 - i : i;
        line.set(t, ((c.value >> bit) & 1u) != 0);
        t += c.bit_time;
    }
    if (c.parity >= 0) {
        line.set(t, c.parity != 0);
        t += c.bit_time;
    }
    line.set(t, true);
}

// Hears a unit's TXD output.
class SerialOutput {
public:
    virtual ~SerialOutput() = default;
    // The transmitter starts shifting out a character now.
    virtual void character(const SerialCharacter& c) = 0;
    // The transmitter is reset: a character in progress stops now, TXD is at mark.
    virtual void reset_output() = 0;
};

} // namespace sim
