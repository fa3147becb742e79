// A bit-banging I2C master for tests of the bus parts: it pulls the board's
// I2C lines directly and lets virtual time pass between its steps, with
// timings that a test can set below a part's minimums.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/i2c_bus.h"
#include "sim/time.h"

namespace test {

class I2cTestMaster : public sim::I2cBus::Device {
  public:
    struct Timing {
        sim::Picoseconds low = sim::ns(2000);         // SCL low
        sim::Picoseconds high = sim::ns(1000);        // SCL high
        sim::Picoseconds data_hold = sim::ns(300);    // SCL falling to SDA change
        sim::Picoseconds start_hold = sim::ns(1000);  // SDA falling to SCL falling in a start
        sim::Picoseconds start_setup = sim::ns(1000); // SCL rising to SDA falling in a repeated start
        sim::Picoseconds stop_setup = sim::ns(1000);  // SCL rising to SDA rising in a stop
        sim::Picoseconds bus_free = sim::ns(2000);    // after a stop
    };

    explicit I2cTestMaster(sim::I2cBus& bus);
    ~I2cTestMaster() override;

    void lines_changed(bool, bool) override {}

    Timing timing;

    void start();                  // from an idle bus
    void repeated_start();         // with SCL low
    void stop();                   // with SCL low
    bool write_byte(uint8_t byte); // true when acknowledged
    void write_bit(bool bit);
    bool read_bit();
    uint8_t read_byte(bool ack);

    // Whole transfers; false when a byte was not acknowledged (a stop is sent anyway).
    bool write(uint8_t control, const std::vector<uint8_t>& bytes);
    bool random_read(uint8_t control, uint8_t word, size_t count, std::vector<uint8_t>* out);
    bool current_read(uint8_t control, size_t count, std::vector<uint8_t>* out);

    static void wait(sim::Picoseconds t);

  private:
    void sda(bool high);
    void scl(bool high);

    sim::I2cBus& bus_;
};

} // namespace test
