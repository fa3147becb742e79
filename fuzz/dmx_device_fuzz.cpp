// The application's calls on the DMX port "DmxDev1" with any register number
// and value, any status kind and length, status writes of any record, and
// the buffer operations the device leaves empty, while the line carries what
// the port is made for (DMX frames, RDM requests for the UID and discovery,
// a firmware transfer), picked from a menu.
//
// An input is a list of operations, each an opcode byte and its arguments:
//   0 register write (number, value)   4 a buffer operation
//   1 register read (number)           5 the line: a menu item
//   2 status read (kind, length)       6 let the board run
//   3 status write (kind, record)      7 the port manager's set-up
// Numbers and values are mostly small, sometimes any 32-bit word. Everything
// in fuzz/support/dmx_port.h is checked.
#include <vector>

#include "fuzz/support/dmx_port.h"
#include "sim/rdm_controller.h"

namespace {

using fuzz::DmxPortFuzz;

Value number(fuzz::Reader& in, unsigned small)
{
    const uint8_t r = in.u8();
    return r < 0xE0 ? r % small : in.u32();
}

class DmxDeviceFuzz : public DmxPortFuzz {
public:
    void run(fuzz::Reader& in) override
    {
        for (unsigned op = 0; op < 96 && !in.empty(); ++op) {
            switch (in.u8() % 8) {
            case 0: {
                const Value reg = number(in, 20);
                write_register(reg, number(in, 16));
                break;
            }
            case 1:
                read_register(number(in, 20));
                break;
            case 2: {
                const Value kind = number(in, 4);
                read_status(kind, number(in, 34));
                break;
            }
            case 3: {
                const Value kind = number(in, 4);
                write_status(kind, in.bytes(in.u8() % 34));
                break;
            }
            case 4:
                buffer_call(in.u8());
                break;
            case 5:
                menu(in.u8());
                break;
            case 6:
                fuzz::run_for(sim::us(100) * in.u8());
                break;
            default: {
                const uint8_t f = in.u8();
                configure(f & 3, in.u16() % 520, in.u16() % 520, (f & 4) != 0, (f & 8) != 0);
                break;
            }
            }
        }
        settle(sim::ms(20));
    }

private:
    void menu(uint8_t item)
    {
        switch (item % 6) {
        case 0:
        case 1: {
            std::vector<uint8_t> f(item % 2 == 0 ? 513 : 101);
            for (size_t n = 1; n < f.size(); ++n) {
                f[n] = static_cast<uint8_t>(n + item);
            }
            for (unsigned k = 0; k < 3; ++k) {
                line_frame(f);
            }
            break;
        }
        case 2: {
            sim::RdmRequest r;
            r.destination = sim::RdmUid{kMaker, kDevice};
            r.transaction = item;
            line_frame(r.frame());
            break;
        }
        case 3: {
            const sim::RdmRequest r = sim::RdmRequest::unique_branch(sim::RdmUid{0, 0}, sim::kRdmBroadcastAll);
            line_frame(r.frame());
            break;
        }
        case 4: {
            sim::RdmRequest r;
            r.destination = sim::kRdmBroadcastAll;
            r.command_class = sim::kRdmClassSet;
            r.data = {1};
            line_frame(r.frame());
            break;
        }
        default: {
            line_firmware_header({'Z', 'D', 'O', 'R', 'V', 'A', 'P', 0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
            std::vector<uint8_t> image(700);
            for (size_t n = 0; n < image.size(); ++n) {
                image[n] = static_cast<uint8_t>(n * 7 + item);
            }
            line_firmware_bytes(image);
            break;
        }
        }
    }
};

DmxDeviceFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
