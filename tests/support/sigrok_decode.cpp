/*
 * Runs sigrok-cli through the shell on a value change dump and turns its annotation lines into
 * EEPROM operations or UART frames. The EEPROM text parser is separate from the command, so it
 * also works on output that is already at hand. Standard error is merged into the text, and both
 * parsers skip lines they do not recognise. Output with no recognised line therefore gives no
 * operations, or a single empty frame, rather than an error.
 */
#include "support/sigrok_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/kernelimage_run.h"

namespace test {

bool sigrok_installed()
{
    return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
}

std::string show(const std::vector<EepromOperation>& ops)
{
    std::string out;
    for (const EepromOperation& o : ops) {
        char text[32];
        std::snprintf(text, sizeof text, "\n  %s %4u:", o.read ? "read " : "write", o.part);
        out += text;
        for (uint8_t b : o.data) {
            std::snprintf(text, sizeof text, " %02X", b);
            out += text;
        }
    }
    return out;
}

// "i2c-1: Address write: 52" gives the block; "eeprom24xx-1: Page write
// (addr=02, 14 bytes): 00 16 ..." the word address and the data.
std::vector<EepromOperation> decode_eeprom(const std::string& text, unsigned* no_reply)
{
    std::vector<EepromOperation> ops;
    // Carried from line to line: the operation lines supply only the word address, so the block
    // comes from the latest address line before them.
    unsigned address7 = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        unsigned a = 0;
        if (std::sscanf(line.c_str(), "i2c-1: Address write: %x", &a) == 1 ||
            std::sscanf(line.c_str(), "i2c-1: Address read: %x", &a) == 1) {
            address7 = a;
            continue;
        }
        if (line.find("No reply from slave") != std::string::npos) {
            // The count is only added to, never cleared, so the caller sets its starting value.
            ++*no_reply;
            continue;
        }
        const size_t at = line.find("(addr=");
        if (line.rfind("eeprom24xx-1: ", 0) != 0 || at == std::string::npos) {
            continue;
        }
        unsigned word = 0;
        std::sscanf(line.c_str() + at, "(addr=%x", &word);
        // The low three bits of the bus address select a 256-byte block: address 0x52 with word
        // address 02 gives part byte 0x202.
        EepromOperation op{line.find(" read ") != std::string::npos, ((address7 & 7) << 8) | word, {}};
        std::istringstream bytes(line.substr(line.find("): ") + 3));
        unsigned b;
        // Ends at the end of the line or at the first token that is not hexadecimal.
        while (bytes >> std::hex >> b) {
            op.data.push_back(static_cast<uint8_t>(b));
        }
        ops.push_back(op);
    }
    return ops;
}

std::vector<EepromOperation> eeprom_operations(const std::string& vcd, const std::string& scl, const std::string& sda,
                                               unsigned* no_reply)
{
    return decode_eeprom(run_command("sigrok-cli -I vcd -i " + vcd + " -P i2c:scl=" + scl + ":sda=" + sda +
                                     ",eeprom24xx -A i2c=address-read:address-write,eeprom24xx=ops:warnings 2>&1")
                             .out,
                         no_reply);
}

std::vector<std::vector<uint8_t>> uart_frames(const std::string& vcd, const std::string& signal, unsigned baud,
                                              unsigned stop_bits)
{
    // "7162-10362 uart-1: 5A" and "6762-15962 uart-1: Break condition", in sample numbers.
    const std::string text =
        run_command("sigrok-cli -I vcd -i " + vcd + " -P uart:rx=" + signal + ":baudrate=" + std::to_string(baud) +
                    ":stop_bits=" + std::to_string(stop_bits) +
                    " -A uart=rx-data:rx-break --protocol-decoder-samplenum 2>&1")
            .out;
    struct Item {
        unsigned long long start, end;
        bool brk;
        unsigned value;
    };
    std::vector<Item> items;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Item i{0, 0, false, 0};
        char what[64] = {};
        if (std::sscanf(line.c_str(), "%llu-%llu uart-1: %63[^\n]", &i.start, &i.end, what) != 3) {
            continue;
        }
        // Only the break text and two-character hexadecimal values become items; other annotations
        // are dropped.
        const std::string w = what;
        if (w == "Break condition") {
            i.brk = true;
        } else if (w.size() == 2 && std::sscanf(what, "%x", &i.value) == 1) {
            i.brk = false;
        } else {
            continue;
        }
        items.push_back(i);
    }
    // The loop below needs a break ahead of the bytes that start within it, whatever order the
    // lines were printed in. In the example above, the break starting at 6762 sorts before the
    // byte at 7162, which is then dropped because 7162 < 15962.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.start < b.start; });
    // One list exists from the start to take bytes before the first break; it stays empty when the
    // line opens with a break.
    std::vector<std::vector<uint8_t>> frames(1);
    unsigned long long break_end = 0;
    for (const Item& i : items) {
        if (i.brk) {
            frames.emplace_back();
            break_end = i.end;
        } else if (i.start >= break_end) {
            frames.back().push_back(static_cast<uint8_t>(i.value));
        }
    }
    return frames;
}

} // namespace test
