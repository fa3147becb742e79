/*
 * Builds RDM frames, encodes and decodes discovery answers, and measures what a port sent back.
 * send() queues a request on the line's source and notes where it starts and ends; answer() then
 * reads the line's capture against those two times, so it describes the last request only, and the
 * board must have run past the response first. describe() prints the result and, where the bytes
 * form one discovery answer, its UID.
 */
#include "sim/rdm_controller.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/board.h"
#include "sim/rs485_line.h"

namespace sim {

namespace {

constexpr uint8_t kPreamble = 0xFE;
constexpr uint8_t kSeparator = 0xAA;
constexpr size_t kMaxPreamble = 7;
constexpr size_t kEncodedUidAndChecksum = 16;

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put_uid(std::vector<uint8_t>& out, const RdmUid& uid)
{
    put16(out, uid.manufacturer);
    put16(out, static_cast<uint16_t>(uid.device >> 16));
    put16(out, static_cast<uint16_t>(uid.device));
}

double in_us(int64_t t)
{
    return static_cast<double>(t) / 1e6;
}

} // namespace

std::string RdmUid::text() const
{
    char s[16];
    std::snprintf(s, sizeof s, "%04X:%08X", manufacturer, static_cast<unsigned>(device));
    return s;
}

// Takes 1 to 4 hexadecimal digits, one colon and 1 to 8 digits, so "7A70:1" passes. A second colon
// fails the digit test, and *uid is left alone on failure.
bool RdmUid::parse(const std::string& text, RdmUid* uid)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 4 || text.size() - colon - 1 == 0 ||
        text.size() - colon - 1 > 8) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != colon && std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    uid->manufacturer = static_cast<uint16_t>(std::strtoul(text.substr(0, colon).c_str(), nullptr, 16));
    uid->device = static_cast<uint32_t>(std::strtoul(text.substr(colon + 1).c_str(), nullptr, 16));
    return true;
}

uint16_t rdm_checksum(const uint8_t* bytes, size_t length)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum = static_cast<uint16_t>(sum + bytes[i]);
    }
    return sum;
}

std::vector<uint8_t> RdmRequest::frame() const
{
    std::vector<uint8_t> f;
    f.push_back(start_code);
    f.push_back(sub_start_code);
    // Counts from the start code through the data, without the checksum: a unique branch request
    // with 12 data bytes has 36 here and 38 bytes on the wire. The field has room for at most 231
    // data bytes.
    f.push_back(static_cast<uint8_t>(24 + data.size()));
    put_uid(f, destination);
    put_uid(f, source);
    f.push_back(transaction);
    f.push_back(port_id);
    f.push_back(message_count);
    put16(f, sub_device);
    f.push_back(command_class);
    put16(f, parameter_id);
    f.push_back(static_cast<uint8_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    // The sum is formed before put16() appends to f, so it covers every byte ahead of the checksum
    // itself.
    put16(f, rdm_checksum(f.data(), f.size()));
    return f;
}

RdmRequest RdmRequest::unique_branch(const RdmUid& lower, const RdmUid& upper)
{
    RdmRequest r;
    r.destination = kRdmBroadcastAll;
    r.command_class = kRdmClassDiscovery;
    r.parameter_id = kRdmPidDiscUniqueBranch;
    put_uid(r.data, lower);
    put_uid(r.data, upper);
    return r;
}

std::vector<uint8_t> rdm_discovery_answer(const RdmUid& uid)
{
    std::vector<uint8_t> plain;
    put_uid(plain, uid);
    std::vector<uint8_t> out(kMaxPreamble, kPreamble);
    out.push_back(kSeparator);
    for (uint8_t b : plain) {
        // Each OR forces one half of the bits to 1, and the AND of the pair restores the byte:
        // 0x7A goes out as 0xFA and 0x7F, and 0xFA & 0x7F is 0x7A.
        out.push_back(b | 0xAA);
        out.push_back(b | 0x55);
    }
    // Summed over the 12 encoded bytes, not the 6 of the UID; preamble and separator stay out.
    const uint16_t sum = rdm_checksum(out.data() + kMaxPreamble + 1, out.size() - kMaxPreamble - 1);
    for (uint8_t b : {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}) {
        out.push_back(b | 0xAA);
        out.push_back(b | 0x55);
    }
    return out;
}

bool rdm_decode_discovery_answer(const std::vector<uint8_t>& bytes, RdmUid* uid)
{
    size_t i = 0;
    while (i < bytes.size() && i < kMaxPreamble && bytes[i] == kPreamble) {
        ++i;
    }
    // The length must match exactly, so trailing bytes are refused, and an eighth preamble byte
    // fails as a wrong separator.
    if (i >= bytes.size() || bytes[i] != kSeparator || bytes.size() - i - 1 != kEncodedUidAndChecksum) {
        return false;
    }
    const uint8_t* e = bytes.data() + i + 1;
    uint8_t d[8];
    for (size_t k = 0; k < 8; ++k) {
        d[k] = e[2 * k] & e[2 * k + 1];
    }
    const uint16_t sum = rdm_checksum(e, 12);
    if (((d[6] << 8) | d[7]) != sum) {
        return false;
    }
    uid->manufacturer = static_cast<uint16_t>((d[0] << 8) | d[1]);
    uid->device = (uint32_t{d[2]} << 24) | (uint32_t{d[3]} << 16) | (uint32_t{d[4]} << 8) | d[5];
    return true;
}

RdmController::RdmController(Rs485Line& line) : line_(line) {}

Picoseconds RdmController::send(const std::vector<uint8_t>& bytes, Picoseconds break_time, Picoseconds mark_after_break)
{
    DmxSource& source = line_.source();
    // Has to be read before the break is queued: if the line still has something to send, the
    // request starts when that is done.
    request_start_ = std::max(board().events.now(), source.done_at());
    line_.release_capture(request_start_);
    source.space(break_time);
    source.mark(mark_after_break);
    if (!bytes.empty()) {
        source.bytes(bytes);
    }
    request_end_ = source.done_at();
    return request_end_;
}

RdmController::Answer RdmController::answer() const
{
    Answer a;
    const Picoseconds end = request_end_;
    Picoseconds first_on = kForever;
    for (const Rs485Line::Span& s : line_.capture_spans()) {
        // A span that was already open when the request began counts as well, provided it lasted
        // past that moment. The driver may thus have come on before the request's end, which is
        // why the times below are signed differences.
        if (s.off == kForever || s.off > request_start_) {
            first_on = std::min(first_on, s.on);
            ++a.spans;
        }
    }
    if (first_on == kForever) {
        return a;
    }
    a.sent = true;
    a.driver_on = static_cast<int64_t>(first_on) - static_cast<int64_t>(end);
    for (const Rs485Line::Item& item : line_.captured_items(kBit)) {
        if (item.start + item.duration <= request_start_ || item.start < first_on) {
            continue;
        }
        Part p{Part::Mark, static_cast<int64_t>(item.start) - static_cast<int64_t>(end), item.duration,
               static_cast<uint8_t>(item.value), item.framing_error};
        if (item.kind == Rs485Line::Item::Space) {
            p.kind = Part::Break;
            if (a.break_start < 0) {
                a.break_start = p.start;
                a.break_length = static_cast<int64_t>(p.duration);
            }
        } else if (item.kind == Rs485Line::Item::Byte) {
            p.kind = Part::Byte;
            if (a.first_byte < 0) {
                a.first_byte = p.start;
                // p is appended only at the end of the loop, so back() is still the part just
                // before this byte. An answer without a break leaves the field at -1.
                if (!a.parts.empty() && a.parts.back().kind == Part::Mark && a.break_start >= 0) {
                    a.mark_after_break = static_cast<int64_t>(a.parts.back().duration);
                }
            }
            a.bytes.push_back(p.value);
            // The capture gives a byte as 10 bit times, 40 us, and its second stop bit as a mark;
            // the 11 bit times of kCharacter, 44 us, cover both.
            a.end = p.start + static_cast<int64_t>(kCharacter);
        }
        a.parts.push_back(p);
    }
    return a;
}

std::string RdmController::describe(const Answer& a)
{
    if (!a.sent) {
        return "no answer\n";
    }
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%10.1f us  driver on\n", in_us(a.driver_on));
    out += line;
    size_t i = 0;
    while (i < a.parts.size()) {
        const Part& p = a.parts[i];
        if (p.kind != Part::Byte) {
            std::snprintf(line, sizeof line, "%10.1f us  %-5s %8.1f us\n", in_us(p.start),
                          p.kind == Part::Mark ? "mark" : "break", in_us(static_cast<int64_t>(p.duration)));
            out += line;
            ++i;
            continue;
        }
        // A run of bytes (with the stop-bit marks between them) on one line.
        std::string hex;
        size_t n = 0;
        int64_t last = p.start;
        // Starts on a byte, so the run holds at least one and i advances. Marks up to 44 us, among
        // them the 4 us of a second stop bit, are swallowed; a longer mark or a break ends the run
        // and gets its own line.
        for (; i < a.parts.size(); ++i) {
            const Part& q = a.parts[i];
            if (q.kind == Part::Byte) {
                char b[8];
                std::snprintf(b, sizeof b, " %02X%s", q.value, q.framing_error ? "!" : "");
                hex += b;
                ++n;
                last = q.start;
            } else if (q.kind == Part::Break || q.duration > kCharacter) {
                break;
            }
        }
        std::snprintf(line, sizeof line, "%10.1f us  %zu bytes to %.1f us:", in_us(p.start), n,
                      in_us(last + static_cast<int64_t>(kCharacter)));
        out += line;
        out += hex;
        out += "\n";
    }
    RdmUid uid;
    if (rdm_decode_discovery_answer(a.bytes, &uid)) {
        out += "            discovery answer of " + uid.text() + "\n";
    }
    return out;
}

} // namespace sim
