/*
 * Drives SDA and SCL step by step on the simulated bus, advancing virtual time between edges so
 * that the attached parts react as they would to a real master. Whole transfers are made of bytes,
 * bytes of bits, and bits of line changes separated by the timing values. A start leaves SCL low,
 * every bit begins and ends with SCL low, and a stop releases both lines. The master is attached
 * to the bus for its whole lifetime, so the bus must outlive it.
 */
#include "support/i2c_test_master.h"

#include "sim/board.h"
#include "sim/halt.h"

namespace test {

I2cTestMaster::I2cTestMaster(sim::I2cBus& bus) : bus_(bus)
{
    bus_.attach(this);
}

I2cTestMaster::~I2cTestMaster()
{
    bus_.detach(this);
}

void I2cTestMaster::wait(sim::Picoseconds t)
{
    sim::EventQueue& q = sim::board().events;
    q.advance_to(q.now() + t);
}

// A part that found an error halts the system; the master stops there.
void I2cTestMaster::sda(bool high)
{
    // High means releasing the line, not driving it: SDA stays low while another device pulls it.
    bus_.pull(this, sim::I2cLine::Sda, !high);
    if (sim::halted()) {
        throw sim::Halt{sim::halt_reason()};
    }
}

void I2cTestMaster::scl(bool high)
{
    bus_.pull(this, sim::I2cLine::Scl, !high);
    if (sim::halted()) {
        throw sim::Halt{sim::halt_reason()};
    }
}

void I2cTestMaster::start()
{
    sda(false);
    wait(timing.start_hold);
    scl(false);
}

void I2cTestMaster::repeated_start()
{
    wait(timing.data_hold);
    // SDA is released while SCL is low, since a rise with SCL high would be a stop. It then falls
    // with SCL high, which makes the start.
    sda(true);
    wait(timing.low - timing.data_hold);
    scl(true);
    wait(timing.start_setup);
    sda(false);
    wait(timing.start_hold);
    scl(false);
}

void I2cTestMaster::stop()
{
    wait(timing.data_hold);
    // SDA has to be low before SCL rises, or there would be no rising edge left to signal the
    // stop.
    sda(false);
    wait(timing.low - timing.data_hold);
    scl(true);
    wait(timing.stop_setup);
    sda(true);
    wait(timing.bus_free);
}

void I2cTestMaster::write_bit(bool bit)
{
    wait(timing.data_hold);
    sda(bit);
    wait(timing.low - timing.data_hold);
    scl(true);
    wait(timing.high);
    scl(false);
}

bool I2cTestMaster::read_bit()
{
    wait(timing.data_hold);
    // SDA is released so that the slave can drive the bit, then sampled halfway through the high
    // time, 500 ns after the rising edge with the default timing.
    sda(true);
    wait(timing.low - timing.data_hold);
    scl(true);
    wait(timing.high / 2);
    const bool bit = bus_.sda();
    wait(timing.high - timing.high / 2);
    scl(false);
    return bit;
}

bool I2cTestMaster::write_byte(uint8_t byte)
{
    for (int i = 7; i >= 0; --i) {
        write_bit(((byte >> i) & 1) != 0);
    }
    // The ninth bit is the slave's answer, and low means acknowledged.
    return !read_bit();
}

uint8_t I2cTestMaster::read_byte(bool ack)
{
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
        byte = static_cast<uint8_t>((byte << 1) | (read_bit() ? 1 : 0));
    }
    write_bit(!ack);
    return byte;
}

bool I2cTestMaster::write(uint8_t control, const std::vector<uint8_t>& bytes)
{
    start();
    bool ok = write_byte(control & 0xFE);
    for (size_t i = 0; ok && i < bytes.size(); ++i) {
        ok = write_byte(bytes[i]);
    }
    stop();
    return ok;
}

bool I2cTestMaster::random_read(uint8_t control, uint8_t word, size_t count, std::vector<uint8_t>* out)
{
    start();
    bool ok = write_byte(control & 0xFE) && write_byte(word);
    if (ok) {
        // The repeated start turns the transfer round to reading without a stop, after the write
        // part has set the word address.
        repeated_start();
        ok = write_byte(control | 1);
    }
    for (size_t i = 0; ok && i < count; ++i) {
        // The last byte is not acknowledged, which tells the slave to stop sending and leave SDA
        // free for the stop. A count of 3 is answered with ack, ack, no ack.
        out->push_back(read_byte(i + 1 < count));
    }
    stop();
    return ok;
}

bool I2cTestMaster::current_read(uint8_t control, size_t count, std::vector<uint8_t>* out)
{
    start();
    bool ok = write_byte(control | 1);
    for (size_t i = 0; ok && i < count; ++i) {
        out->push_back(read_byte(i + 1 < count));
    }
    stop();
    return ok;
}

} // namespace test
