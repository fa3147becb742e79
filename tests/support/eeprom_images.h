// Parameter-store images as the part holds them, for tests: built byte by
// byte from the stored format (big-endian header with generation, total
// length and checksum; records of a 12-bit identifier and a 4-bit length;
// the end marker), and placed in the 24LC16 by EEPROM address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;
using Record = std::pair<uint16_t, Bytes>;

// A complete image with a valid checksum.
Bytes store_image(uint16_t generation, const std::vector<Record>& records);
// The first `length` bytes of an image, with that total length and a valid
// checksum over them: an image that ends where its length says, also inside
// a record.
Bytes image_of_length(Bytes image, uint16_t length);

// The part's byte that an EEPROM address (0 to 2047) reaches: the block bits
// of the device-select byte are A >> 9.
unsigned part_address(unsigned eeprom_address);

// Puts bytes into the part at an EEPROM address (within one 256-byte block),
// and reads them back, as a programmer would.
void put_eeprom(unsigned eeprom_address, const Bytes& bytes);
Bytes get_eeprom(unsigned eeprom_address, size_t count);

} // namespace test
