// An RDM controller (ANSI E1.20) on the RS-485 line of one DMX port, as a
// console or an RDM test instrument drives it: it sends requests through the
// line's DMX source (break, mark after break, the request's bytes and its
// checksum, correct or not, or any bytes at all) and reads back from the
// line's capture what the port sent after a request: each part of the answer
// (the mark while the port's driver was on, the break, the mark after break,
// the bytes) with its line level and its times, measured from the end of the
// request's last character; an answer that the port began while the request
// was still being sent has times before it. Each request lets go of what the
// capture holds from before it, so that a long exchange costs the same per
// request. Requests are E1.20's: start code 0xCC, sub-start
// code 0x01, numbers big-endian, a 16-bit additive checksum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

class Rs485Line;

struct RdmUid {
    uint16_t manufacturer = 0;
    uint32_t device = 0;
    bool operator==(const RdmUid& o) const { return manufacturer == o.manufacturer && device == o.device; }
    // "MMMM:DDDDDDDD" in hexadecimal.
    std::string text() const;
    static bool parse(const std::string& text, RdmUid* uid);
};

constexpr RdmUid kRdmBroadcastAll{0xFFFF, 0xFFFFFFFF};

// E1.20 command classes and the parameter ids the tests and scripts use.
enum : uint8_t {
    kRdmClassDiscovery = 0x10,
    kRdmClassDiscoveryResponse = 0x11,
    kRdmClassGet = 0x20,
    kRdmClassGetResponse = 0x21,
    kRdmClassSet = 0x30,
    kRdmClassSetResponse = 0x31,
};
enum : uint16_t {
    kRdmPidDiscUniqueBranch = 0x0001,
    kRdmPidDiscMute = 0x0002,
    kRdmPidDiscUnMute = 0x0003,
    kRdmPidDeviceInfo = 0x0060,
    kRdmPidIdentifyDevice = 0x1000,
};

struct RdmRequest {
    RdmUid destination;
    RdmUid source{0x7A70, 0x00000001};
    uint8_t transaction = 0;
    uint8_t port_id = 1;
    uint8_t message_count = 0;
    uint16_t sub_device = 0;
    uint8_t command_class = kRdmClassGet;
    uint16_t parameter_id = kRdmPidDeviceInfo;
    std::vector<uint8_t> data;
    uint8_t start_code = 0xCC;
    uint8_t sub_start_code = 0x01;

    // The frame on the wire, from the start code through the checksum.
    std::vector<uint8_t> frame() const;
    // DISC_UNIQUE_BRANCH to all devices with the bounds as its parameter data.
    static RdmRequest unique_branch(const RdmUid& lower, const RdmUid& upper);
};

// The 16-bit sum of the bytes, as E1.20 checksums are formed.
uint16_t rdm_checksum(const uint8_t* bytes, size_t length);
// The encoded answer to DISC_UNIQUE_BRANCH: preamble bytes 0xFE (at most 7),
// the separator 0xAA, the UID and its checksum, each byte sent as b | 0xAA,
// b | 0x55. Answers whether the bytes are one with a matching checksum.
bool rdm_decode_discovery_answer(const std::vector<uint8_t>& bytes, RdmUid* uid);
// The encoded discovery answer of a UID (seven preamble bytes).
std::vector<uint8_t> rdm_discovery_answer(const RdmUid& uid);

class RdmController {
public:
    explicit RdmController(Rs485Line& line);

    // Bytes at 250000 baud, 2 stop bits, after a break and a mark after
    // break, once what is queued on the line has been sent. Answers the time
    // at which the last byte's last stop bit ends.
    Picoseconds send(const std::vector<uint8_t>& bytes, Picoseconds break_time = us(176),
                     Picoseconds mark_after_break = us(12));
    Picoseconds send(const RdmRequest& request) { return send(request.frame()); }
    // The start of the last request's break, and the end of its last byte.
    Picoseconds request_start() const { return request_start_; }
    Picoseconds request_end() const { return request_end_; }

    // One part of what the port drove, times from the end of the request.
    struct Part {
        enum Kind { Mark, Break, Byte } kind;
        int64_t start;
        Picoseconds duration;
        uint8_t value; // Byte
        bool framing_error;
    };
    // What the port sent since the last request began: the parts of every
    // span during which its driver was on after the request's break began,
    // from the span's start.
    struct Answer {
        bool sent = false;     // the driver was on after the request
        int64_t driver_on = 0; // before 0: while the request was being sent
        std::vector<Part> parts;
        std::vector<uint8_t> bytes;
        // From the parts, -1 where the answer has none.
        int64_t break_start = -1;
        int64_t break_length = -1;
        int64_t mark_after_break = -1; // the mark between the break and the first byte
        int64_t first_byte = -1;
        int64_t end = -1; // end of the last byte, with its stop bits
        unsigned spans = 0;
    };
    Answer answer() const;
    // A printable account of an answer: one line per part, times in microseconds.
    static std::string describe(const Answer& a);

    // One character time at the DMX rate (start bit, 8 data bits, 2 stop bits).
    static constexpr Picoseconds kBit = us(4);
    static constexpr Picoseconds kCharacter = 11 * kBit;

private:
    Rs485Line& line_;
    Picoseconds request_start_ = 0;
    Picoseconds request_end_ = 0;
};

} // namespace sim
