// sigrok-cli run on a value change dump, and its decoders' output read back:
// the parameter EEPROM's operations (i2c with eeprom24xx), and the bytes of
// an asynchronous serial line split at its breaks (uart with 2 stop bits, as
// DMX512 and RDM are sent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

bool sigrok_installed();

// One operation on the part: its first part byte and the data moved.
struct EepromOperation {
    bool read;
    unsigned part;
    std::vector<uint8_t> data;
    bool operator==(const EepromOperation& o) const { return read == o.read && part == o.part && data == o.data; }
};
std::string show(const std::vector<EepromOperation>& ops);
// The operations in the output of "-P i2c:...,eeprom24xx -A i2c=address-read:address-write,eeprom24xx=ops:warnings";
// no_reply counts the control bytes nobody acknowledged.
std::vector<EepromOperation> decode_eeprom(const std::string& text, unsigned* no_reply);
// The same, decoded from a file with SCL and SDA on the named signals.
std::vector<EepromOperation> eeprom_operations(const std::string& vcd, const std::string& scl, const std::string& sda,
                                               unsigned* no_reply);

// The bytes on a line (by default at 250000 baud with 2 stop bits), one list
// per stretch between breaks (the bytes that a break itself shows as are left
// out); the bytes before the first break come first.
std::vector<std::vector<uint8_t>> uart_frames(const std::string& vcd, const std::string& signal, unsigned baud = 250000,
                                              unsigned stop_bits = 2);

} // namespace test
