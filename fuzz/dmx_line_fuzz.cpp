// The DMX/RDM/firmware line of the port "DmxDev1": what a desk, an RDM
// controller or a firmware sender puts on the line, with the application's
// register writes in between.
//
// An input starts with a header: byte 0 chooses the port manager's set-up
// (bits 0-1: none, DMX, DMX and RDM, DMX, RDM and firmware; bit 2: the port
// task answers every request addressed to the UID), then the set-up's values
// (divider, slot count, end slot) and the answer's (delay, response type,
// parameter data). Then operations, each an opcode byte and its arguments:
//    0 break (length, mark after break)    8 register write (number, value)
//    1 mark                                9 register read
//    2 bytes at 250,000 baud               10 status read (kind, length)
//    3 a byte with a framing error         11 let the board run
//    4 a DMX frame (start code, slots)     12 noise
//    5 an RDM request (destination, class,  13 bytes at another rate
//      parameter, data, faults)            14 an answer at 0x400 and register 3 = 7
//    6 a firmware header (tag field)       15 wait until the line is quiet
//    7 firmware bytes at 125,000 baud (count, pattern)
// Everything in fuzz/support/dmx_port.h is checked.
#include <vector>

#include "at91sam926x_dmx_rdm.h"
#include "fuzz/support/dmx_port.h"
#include "sim/rdm_controller.h"

namespace {

using fuzz::DmxPortFuzz;

class DmxLineFuzz : public DmxPortFuzz {
public:
    void run(fuzz::Reader& in) override
    {
        const uint8_t header = in.u8();
        const unsigned setup = header & 3;
        if (setup != 0) {
            const Value divider = in.u8() % 4;
            const Value slots = in.u16() % 600;
            const Value end = in.u16() % 600;
            configure(divider, slots, end, setup >= 2, setup >= 3);
        }
        if ((header & 4) != 0) {
            const sim::Picoseconds delay = sim::us(10) * in.u8();
            const uint8_t type = in.u8() % 4;
            auto_answer(true, delay, type, in.bytes(in.u8() % 32));
        }
        for (unsigned op = 0; op < 128 && !in.empty(); ++op) {
            step(in);
        }
        settle(sim::ms(20));
    }

private:
    void step(fuzz::Reader& in)
    {
        switch (in.u8() % 16) {
        case 0: {
            const sim::Picoseconds length = sim::us(2) * (in.u8() + 1u);
            line_break(length, sim::us(1) * in.u8());
            break;
        }
        case 1:
            line_mark(sim::us(8) * in.u8());
            break;
        case 2: {
            const uint8_t n = in.u8();
            line_bytes(in.bytes(n % 64 + 1u), (n & 0x80) != 0 ? 1 : 2);
            break;
        }
        case 3:
            line_framing_error(in.u8());
            break;
        case 4:
            dmx_frame(in);
            break;
        case 5:
            rdm_request(in);
            break;
        case 6:
            firmware_header(in);
            break;
        case 7: {
            const unsigned n = in.u16() % 1200 + 1u;
            const uint8_t seed = in.u8();
            std::vector<uint8_t> bytes(n);
            for (size_t i = 0; i < n; ++i) {
                bytes[i] = static_cast<uint8_t>(seed + i * 31 + i / 251);
            }
            line_firmware_bytes(bytes);
            break;
        }
        case 8: {
            const Value reg = in.u8() % 20;
            const uint8_t form = in.u8();
            const Value value = (form & 0x80) != 0 ? in.u32() : form & 0x7F;
            write_register(reg, value);
            break;
        }
        case 9: {
            const uint8_t r = in.u8();
            read_register(r == 0xFF ? in.u32() : r % 20);
            break;
        }
        case 10: {
            const Value kind = in.u8() % 4;
            read_status(kind, in.u8() % 34);
            break;
        }
        case 11:
            fuzz::run_for(sim::us(50) * in.u8());
            break;
        case 12: {
            const sim::Picoseconds length = sim::us(10) * in.u8();
            line_noise(length, in.u8());
            break;
        }
        case 13: {
            const double baud = 50000.0 + 2000.0 * in.u8();
            line_bytes_at(baud, in.bytes(in.u8() % 16 + 1u));
            break;
        }
        case 14: {
            std::vector<uint8_t> answer = in.bytes(in.u8());
            place_answer(answer);
            write_register(3, 7);
            break;
        }
        default:
            settle(sim::us(20) * in.u8());
            break;
        }
    }

    void dmx_frame(fuzz::Reader& in)
    {
        const uint8_t code = in.u8();
        const unsigned slots = in.u16() % 600;
        const uint8_t seed = in.u8();
        const uint8_t step = in.u8() | 1;
        std::vector<uint8_t> f(slots + 1);
        f[0] = code < 0xC0 ? 0 : code;
        for (unsigned n = 1; n <= slots; ++n) {
            f[n] = static_cast<uint8_t>(seed + n * step);
        }
        line_frame(f);
    }

    void rdm_request(fuzz::Reader& in)
    {
        sim::RdmRequest r;
        switch (in.u8() % 6) {
        case 0:
            r.destination = sim::RdmUid{kMaker, kDevice};
            break;
        case 1:
            r.destination = sim::kRdmBroadcastAll;
            break;
        case 2:
            r.destination = sim::RdmUid{kMaker, 0xFFFFFFFF};
            break;
        case 3:
            r.destination = sim::RdmUid{kMaker, kDevice + 1};
            break;
        case 4:
            r.destination = sim::RdmUid{static_cast<uint16_t>(kMaker + 1), kDevice};
            break;
        default: {
            const uint16_t m = in.u16();
            r.destination = sim::RdmUid{m, in.u32()};
            break;
        }
        }
        const uint8_t classes[] = {sim::kRdmClassDiscovery, sim::kRdmClassGet, sim::kRdmClassSet};
        const uint8_t c = in.u8();
        r.command_class = c < 0xC0 ? classes[c % 3] : c;
        const uint8_t p = in.u8();
        const uint16_t pids[] = {sim::kRdmPidDiscUniqueBranch, sim::kRdmPidDiscMute, sim::kRdmPidDiscUnMute,
                                 sim::kRdmPidDeviceInfo};
        r.parameter_id = p < 0xC0 ? pids[p % 4] : in.u16();
        r.transaction = in.u8();
        if (r.parameter_id == sim::kRdmPidDiscUniqueBranch && (p & 0x10) == 0) {
            // Bounds around the UID, or from the input.
            const uint8_t b = in.u8();
            const uint32_t below = b & 0x0F, above = b >> 4;
            sim::RdmUid lower{kMaker, kDevice - below}, upper{kMaker, kDevice + above};
            if ((b & 0x88) == 0x88) {
                lower = sim::RdmUid{in.u16(), in.u32()};
                upper = sim::RdmUid{in.u16(), in.u32()};
            }
            r = sim::RdmRequest::unique_branch(lower, upper);
            r.destination = (b & 0x40) != 0 ? sim::RdmUid{kMaker, kDevice} : sim::kRdmBroadcastAll;
        } else {
            r.data = in.bytes(in.u8());
        }
        std::vector<uint8_t> f = r.frame();
        const uint8_t faults = in.u8();
        if ((faults & 1) != 0) {
            f.back() ^= 0x01; // checksum
        }
        if ((faults & 2) != 0) {
            f[2] = static_cast<uint8_t>(f[2] + in.u8()); // message length
        }
        if ((faults & 4) != 0) {
            const size_t cut = in.u8() % f.size();
            f.resize(f.size() - cut);
        }
        if ((faults & 8) != 0) {
            const std::vector<uint8_t> extra = in.bytes(in.u8());
            f.insert(f.end(), extra.begin(), extra.end());
        }
        if ((faults & 16) != 0) {
            f[1] = in.u8(); // sub-start code
        }
        line_frame(f, sim::us(100) + sim::us(2) * (faults >> 5), sim::us(12));
    }

    void firmware_header(fuzz::Reader& in)
    {
        std::vector<uint8_t> field{'Z', 'D', 'O', 'R', 'V', 'A', 'P', 0};
        const uint8_t form = in.u8();
        if (form % 3 == 1) {
            field = in.bytes(16);
        } else if (form % 3 == 2) {
            field[7] = in.u8();
            field[in.u8() % 7] ^= static_cast<uint8_t>(form);
        }
        field.resize(16, 0x20);
        line_firmware_header(field);
    }
};

DmxLineFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
