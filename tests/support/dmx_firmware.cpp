/*
 * Builds the header and image bytes and queues them on the port's source; nothing here advances
 * simulated time, so the caller runs the board afterwards.
 */
#include "support/dmx_firmware.h"

#include <cstring>

namespace test {

std::vector<uint8_t> tag_field(const char* text, uint8_t filler)
{
    std::vector<uint8_t> field(16, filler);
    const size_t n = std::strlen(text);
    std::memcpy(field.data(), text, n < 16 ? n : 16);
    // "8495" puts the zero at index 4; a text of 16 or more characters fills the field without
    // one.
    if (n < 16) {
        field[n] = 0;
    }
    return field;
}

void send_firmware_header(DmxPort& port, const std::vector<uint8_t>& field)
{
    sim::DmxFrame f;
    f.start_code = 0xBB;
    f.slots = field;
    port.send(f);
    port.source().mark(sim::us(500));
}

void send_image(DmxPort& port, const std::vector<uint8_t>& bytes, double baud)
{
    sim::DmxByteFormat format;
    format.baud = baud;
    format.stop_bits = 1;
    port.source().bytes(bytes, format);
}

std::vector<uint8_t> image_bytes(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    // Xorshift never leaves zero, so seed 0 becomes 1.
    uint32_t x = seed == 0 ? 1 : seed;
    for (uint8_t& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

void enable_firmware(DmxPort& port)
{
    port.configure(0, 1, 0);
    // Must follow configure(), which writes 0 to register 16.
    port.set(16, 1);
    port.start_port_task(500);
}

} // namespace test
