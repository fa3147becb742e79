// A firmware sender on a DMX port's line, as the service tool drives it: the
// header frame (start code 0xBB and the 16-byte product tag field at the DMX
// rate) and then the image as a plain byte stream, by default at the
// firmware line rate of 125,000 baud, 8 data bits, 1 stop bit.
#pragma once

#include <cstdint>
#include <vector>

#include "support/dmx_port.h"

namespace test {

constexpr double kFirmwareBaud = 125000;

// The 16-byte tag field: the text, a terminating zero, then `filler` bytes.
std::vector<uint8_t> tag_field(const char* text, uint8_t filler = 0x20);
// The header frame, then 500 us of mark while the port switches its rate.
void send_firmware_header(DmxPort& port, const std::vector<uint8_t>& field);
void send_image(DmxPort& port, const std::vector<uint8_t>& bytes, double baud = kFirmwareBaud);
// Image bytes that differ from chunk to chunk.
std::vector<uint8_t> image_bytes(size_t count, uint32_t seed = 1);
// A port configured for firmware reception (register 16 = 1, no DMX delivery)
// with its port task copying 500 bytes of the region at each wake-up.
void enable_firmware(DmxPort& port);

} // namespace test
