// An I2C slave's bus interface, as the I2C bus standard describes it: it
// detects start and stop conditions (SDA falling or rising while SCL is high),
// samples a bit at each rising SCL edge, and changes SDA only while SCL is low,
// a fixed output delay after the falling edge. After the eighth bit of the
// address byte or of a written byte it acknowledges by holding SDA low during
// the ninth clock, if the part accepts; when addressed for reading it shifts out
// bytes until the master does not acknowledge. A part without an answer for a
// byte ignores the bus until the next start or stop. A slave can stretch the
// clock (hold SCL low for a while after each falling edge of a transfer that
// addresses it) or hold a line low for good (a stuck bus). The part behind the
// interface (what it answers, what it stores) is the derived class.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/i2c_bus.h"
#include "sim/time.h"

namespace sim {

class I2cSlave : public I2cBus::Device {
  public:
    I2cSlave() = default;
    ~I2cSlave() override;
    I2cSlave(const I2cSlave&) = delete;
    I2cSlave& operator=(const I2cSlave&) = delete;

    void plug(I2cBus* bus);
    void unplug();
    I2cBus* bus() const { return bus_; }

    // Holds the line low until released (a part that got stuck).
    void hold(I2cLine line, bool low);
    // After each falling SCL edge of a transfer addressed to this part, SCL is
    // held low for this long (0: no stretching).
    void set_clock_stretch(Picoseconds duration) { stretch_ = duration; }
    // Time from a falling SCL edge to this part's SDA change.
    void set_output_delay(Picoseconds delay) { output_delay_ = delay; }

    void lines_changed(bool sda, bool scl) override;

    // The interface returns to idle and lets go of both lines.
    void reset_interface();

  protected:
    // Start or repeated start.
    virtual void started() {}
    // The address byte (bit 0 = read); true acknowledges it.
    virtual bool addressed(uint8_t address_byte) = 0;
    // A byte the master wrote; true acknowledges it.
    virtual bool received(uint8_t byte) = 0;
    // The next byte to shift out to the master.
    virtual uint8_t transmit() = 0;
    // The master's answer to a byte shifted out (true: acknowledged).
    virtual void acknowledged(bool ack) {}
    // A stop condition; after_byte is true when it came before any bit of a
    // further byte (right after an acknowledge clock).
    virtual void stopped(bool after_byte) {}
    // Whether the part takes part in the bus at all (a powered part does).
    virtual bool listening() const { return true; }

    // Schedules fn after delay on the board's event queue; it does not run if
    // the part is gone by then.
    void after(Picoseconds delay, std::function<void()> fn);

  private:
    enum class State {
        Idle,        // waiting for a start
        Address,     // shifting in the address byte
        AddressAck,  // ninth clock of the address byte, SDA held low
        Receive,     // shifting in a written byte
        ReceiveAck,  // ninth clock of a written byte, SDA held low
        Transmit,    // shifting out a byte
        TransmitAck, // ninth clock of a byte shifted out, master answers
        Ignore,      // not for this part: wait for start or stop
    };

    void scl_rose(bool sda);
    void scl_fell();
    void set_sda_output(bool low);
    void set_sda_output_now(bool low);
    void stretch_clock();
    void drive();

    I2cBus* bus_ = nullptr;
    State state_ = State::Idle;
    bool sda_ = true;
    bool scl_ = true;
    unsigned bits_ = 0;
    uint8_t shift_ = 0;
    bool reading_ = false;
    bool master_ack_ = false;
    bool sda_out_low_ = false; // what the interface drives (after the delay)
    bool stretching_ = false;
    bool held_[2] = {false, false};
    Picoseconds stretch_ = 0;
    Picoseconds output_delay_ = ns(300);
    // An event whose token is no longer current is stale. Events carry the
    // part and a 32-bit token only: that fits a std::function without a heap
    // allocation (one per edge otherwise).
    uint32_t output_token_ = 0;
    uint32_t stretch_token_ = 0;
    bool output_low_ = false; // what the current output event drives
    // The part's events still queued: cancelled when it goes.
    std::vector<EventId> pending_;
};

} // namespace sim
