/*
 * Builds parameter-store images and moves bytes to and from the simulated EEPROM. Both builders
 * end in the same sealing step, since length and checksum depend on the finished bytes; both
 * accessors share one address translation.
 */
#include "support/eeprom_images.h"

#include "sim/board.h"

namespace test {

namespace {

// The total length and the checksum of an image of all the bytes given.
Bytes sealed(Bytes b)
{
    b[2] = static_cast<uint8_t>(b.size() >> 8);
    b[3] = static_cast<uint8_t>(b.size());
    b[4] = 0;
    b[5] = 0;
    uint16_t sum = 0;
    for (uint8_t v : b) {
        sum = static_cast<uint16_t>(sum + v);
    }
    // Summed with its own field zeroed; a sum of 0x0234 gives 0xFDCC, stored as FD CC.
    const uint16_t check = static_cast<uint16_t>(0x10000 - sum);
    b[4] = static_cast<uint8_t>(check >> 8);
    b[5] = static_cast<uint8_t>(check);
    return b;
}

} // namespace

Bytes store_image(uint16_t generation, const std::vector<Record>& records)
{
    Bytes b = {static_cast<uint8_t>(generation >> 8), static_cast<uint8_t>(generation), 0, 0, 0, 0};
    for (const Record& r : records) {
        b.push_back(static_cast<uint8_t>(r.first >> 4));
        // Identifier 0x123 with two data bytes becomes 12 32.
        b.push_back(static_cast<uint8_t>(((r.first & 0xF) << 4) | (r.second.size() & 0xF)));
        b.insert(b.end(), r.second.begin(), r.second.end());
    }
    b.push_back(0xFF);
    b.push_back(0xFF);
    return sealed(b);
}

Bytes image_of_length(Bytes image, uint16_t length)
{
    // A longer length pads with zeros; sealing writes bytes 2 to 5, so at least 6 are needed.
    image.resize(length);
    return sealed(image);
}

unsigned part_address(unsigned eeprom_address)
{
    // Bit 8 is dropped: 0x000 and 0x100 both give 0, 0x200 gives 256.
    return (eeprom_address >> 9) * 256 + (eeprom_address & 0xFF);
}

void put_eeprom(unsigned eeprom_address, const Bytes& bytes)
{
    sim::board().eeprom.program(part_address(eeprom_address), bytes.data(), bytes.size());
}

Bytes get_eeprom(unsigned eeprom_address, size_t count)
{
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(sim::board().eeprom.byte(part_address(eeprom_address) + i));
    }
    return out;
}

} // namespace test
