// The RS-485 line of one DMX port and the port's transceiver. A DMX source
// (a desk) drives the line; the transceiver hands the line's level to the
// USART's RXD pin and, while the port's driver-enable pin is high, drives the
// line from the port's TXD pin. The transceiver's receiver is off while its
// driver is on (receiver enable tied to driver enable), so RXD then idles at
// mark; RXD and TXD reach the USART only while the PIO has given those pins to
// it (peripheral A).
//
// A capture records what the port drives while its driver is on, with the
// times of every edge and the spans during which the driver was on, and can
// read it back as marks, breaks and bytes. The levels of the line (the source,
// the driver enable, the port's TXD and RXD, and the bus) can be recorded to a
// VCD file of their own or into one shared with other parts of the board.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/dmx_source.h"
#include "sim/serial_pins.h"
#include "sim/waveform.h"

namespace sim {

class Pio;
class Usart;
class VcdWriter;

class Rs485Line : public SerialInput, public SerialOutput {
public:
    explicit Rs485Line(std::string name);
    ~Rs485Line() override;

    // Board wiring: the port's USART and the PIO controller lines of its TXD,
    // RXD and driver-enable pins.
    void wire(Usart* usart, Pio* pio, unsigned txd, unsigned rxd, unsigned driver_enable);

    const std::string& name() const { return name_; }
    DmxSource& source() { return source_; }

    // What the port drove while its driver was on.
    struct Span {
        Picoseconds on;
        Picoseconds off; // kForever while the driver is still on
    };
    struct Item {
        enum Kind { Mark, Space, Byte } kind;
        Picoseconds start;
        Picoseconds duration;
        uint16_t value;     // Byte
        bool framing_error; // Byte: the stop bit was low
    };
    const std::vector<Span>& capture_spans() const { return spans_; }
    // The port's TXD level as it reached the transceiver, since power-on or clear_capture().
    const Waveform& port_output() const { return port_; }
    // The captured spans read as a receiver with this bit time and character length would.
    std::vector<Item> captured_items(Picoseconds bit_time, unsigned data_bits = 8) const;
    // Only the bytes of the captured spans.
    std::vector<uint8_t> captured_bytes(Picoseconds bit_time) const;
    void clear_capture();
    // The capture before t will not be read again: the spans that ended before
    // t and the port's output before t are let go (a recording keeps what it
    // has not written yet).
    void release_capture(Picoseconds t);
    bool driver_enabled() const { return driver_enabled_; }

    // Records <name>_source, <name>_de, <name>_txd, <name>_rxd and <name>_bus to a VCD file.
    bool record(const std::string& path, std::string* error);
    // The same five signals in a writer shared with other parts: declared as
    // <prefix>_source ... <prefix>_bus before the writer is opened (answers
    // the first one's index), then recorded from now on into the writer.
    static unsigned declare_recording(VcdWriter& vcd, const std::string& prefix);
    void record(VcdWriter* vcd, unsigned first_signal);
    // Hands everything up to now to the writer (and writes it to a file of the
    // line's own); stop_recording() also closes that file.
    void flush_recording();
    void stop_recording();

    // Power-on: source idle, nothing captured, recording stopped.
    void reset();

    // SerialInput (the USART's RXD).
    bool level(Picoseconds t) override;
    Picoseconds next_edge(Picoseconds t, bool to) override;
    void release(Picoseconds t) override;
    bool run_at(Picoseconds t, SerialRun* run) override;

    // SerialOutput (the USART's TXD).
    void character(const SerialCharacter& c) override;
    void reset_output() override;

private:
    void source_changed(Picoseconds from);
    void check_routing();
    void driver_enable_changed(bool level);
    void txd_changed(bool level);
    bool txd_is_usart() const;
    bool rxd_is_usart() const;
    void tell_usart(Picoseconds from);
    void flush_until(Picoseconds t);
    void write_levels(Picoseconds time);

    std::string name_;
    DmxSource source_;
    Usart* usart_ = nullptr;
    Pio* pio_ = nullptr;
    unsigned txd_ = 0, rxd_ = 0, de_ = 0;

    // RXD hears the line while the gate is open (pin routed, driver off).
    Waveform gate_{true};
    bool routed_ = true;
    bool driver_enabled_ = false;
    Waveform de_history_{false};
    Waveform port_{true}; // what the port drives on TXD
    std::vector<Span> spans_;

    VcdWriter* vcd_ = nullptr;
    std::unique_ptr<VcdWriter> own_vcd_; // the writer of record(path)
    unsigned vcd_first_ = 0;
    Picoseconds flushed_ = 0;
    Picoseconds released_ = 0;
};

} // namespace sim
