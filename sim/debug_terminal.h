// The terminal on the board's debug port: the DBGU's DTXD (PC31) and DRXD
// (PC30) lines. What the DBGU shifts out on DTXD while the PIO gives PC31 to
// it is what the board shows on its console, one character once its stop bit
// has gone out (a character cut by a transmitter reset shows nothing). What is
// typed is sent to DRXD as 8-bit characters without parity and with one stop
// bit at the DBGU's own bit rate, as a terminal set to the console's rate
// would; it waits while the DBGU has no bit rate or PC30 is not given to it.
// Both lines can be recorded into a VCD file shared with other parts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/dmx_source.h"
#include "sim/serial_pins.h"
#include "sim/time.h"

namespace sim {

class Pio;
class Usart;
class VcdWriter;

class DebugTerminal : public SerialInput, public SerialOutput {
public:
    DebugTerminal();

    // Board wiring: the DBGU and the PIO lines of its DTXD and DRXD pins.
    void wire(Usart* dbgu, Pio* pio, unsigned txd, unsigned rxd);

    // Queues characters to type; they go out as soon as the port can take them.
    void type(const std::vector<uint8_t>& bytes);
    // Sends what waits, if the port can take it now (the runner calls it now and then).
    void service();
    // Characters typed and not yet on the line.
    size_t waiting() const { return waiting_.size(); }
    // A keyboard that the terminal looks at every interval, from now and from
    // every power-on: it adds what was typed since and answers false once
    // nothing more will come.
    using Keyboard = std::function<bool(std::vector<uint8_t>& typed)>;
    void attach_keyboard(Keyboard keyboard, Picoseconds interval);
    // The line towards DRXD, for line errors and other stimuli of tests.
    DmxSource& line() { return line_; }

    // Every character the DBGU has completed on DTXD since power-on.
    const std::vector<SerialCharacter>& received() const { return received_; }

    // Records DTXD (what the DBGU shifts out while PC31 is its) and DRXD (what
    // is typed) as two signals of a shared writer, from now on.
    void record(VcdWriter* vcd, unsigned dtxd_signal, unsigned drxd_signal);
    // Hands the writer everything up to now.
    void flush_recording();
    void stop_recording();

    // Power-on: nothing typed, nothing received, the line at mark, recording stopped.
    void reset();

    // SerialInput (DRXD).
    bool level(Picoseconds t) override;
    Picoseconds next_edge(Picoseconds t, bool to) override;
    void release(Picoseconds t) override;
    bool run_at(Picoseconds t, SerialRun* run) override;

    // SerialOutput (DTXD).
    void character(const SerialCharacter& c) override;
    void reset_output() override;

private:
    bool txd_routed() const;
    void look_at_keyboard(uint64_t power_cycle);
    bool rxd_routed() const;
    void shown(const SerialCharacter& c);
    void flush_until(Picoseconds t);

    Usart* dbgu_ = nullptr;
    Pio* pio_ = nullptr;
    unsigned txd_ = 0, rxd_ = 0;
    DmxSource line_;
    std::deque<uint8_t> waiting_;
    std::vector<SerialCharacter> received_;
    uint64_t sequence_ = 0; // a character shows only while its number is current
    Keyboard keyboard_;
    Picoseconds keyboard_interval_ = 0;
    uint64_t power_cycle_ = 0; // looks scheduled before the last power-on are dropped

    VcdWriter* vcd_ = nullptr;
    unsigned vcd_dtxd_ = 0, vcd_drxd_ = 0;
    Waveform dtxd_{true}; // DTXD while recording
    Picoseconds flushed_ = 0;
    Picoseconds released_ = 0;
};

} // namespace sim
