// The CAN bus as the module boards drive it: frames of any identifier,
// format, length and content, destroyed frames, a node that stops
// acknowledging, a bus held dominant, while the application has reception on,
// reads every entry and sends records, remote requests and single shots.
//
// An input starts with a byte: bit 0 reception on (register 4) before the
// first operation. Then operations, each an opcode byte and its arguments:
//   0 the node sends a frame (form, length, identifier, data)
//   1 the next frames on the bus are destroyed (count, error kind)
//   2 the node stops or starts acknowledging
//   3 the bus is held dominant for a while
//   4 let the board run
//   5 queue and send a record          7 a single shot
//   6 a remote request, answered or not 8 reception on (4) or off (5)
//   9 a burst of frames from the node
// Everything in fuzz/support/can_device.h is checked.
#include "at91sam9263_can.h"
#include "fuzz/support/can_device.h"

namespace {

class CanBusFuzz : public fuzz::CanFuzz {
public:
    void run(fuzz::Reader& in) override
    {
        if ((in.u8() & 1) != 0) {
            write_register(kCanRegReceiveOn);
        }
        for (unsigned op = 0; op < 96 && !in.empty(); ++op) {
            switch (in.u8() % 10) {
            case 0:
                node_send(frame_from(in));
                break;
            case 1: {
                const unsigned frames = in.u8() % 8 + 1u;
                bus_fault(frames, static_cast<sim::CanError>(in.u8() % 5));
                break;
            }
            case 2:
                node_acknowledge((in.u8() & 1) != 0);
                break;
            case 3:
                hold_dominant(sim::us(5) * in.u8());
                break;
            case 4:
                fuzz::run_for(sim::us(20) * in.u8());
                break;
            case 5:
                send(record_from(in));
                break;
            case 6:
                remote_request(in);
                break;
            case 7:
                single_shot(record_from(in));
                break;
            case 8:
                write_register((in.u8() & 1) != 0 ? kCanRegReceiveOn : kCanRegReceiveOff);
                break;
            default: {
                const sim::CanFrame f = frame_from(in);
                const unsigned n = in.u8() % 160;
                for (unsigned i = 0; i < n; ++i) {
                    sim::CanFrame g = f;
                    g.data[0] = static_cast<uint8_t>(g.data[0] + i);
                    node_send(g);
                }
                break;
            }
            }
        }
        node_acknowledge(true);
        fuzz::run_for(sim::ms(5));
    }
};

CanBusFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
