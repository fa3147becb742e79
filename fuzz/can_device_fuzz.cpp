// The application's calls on the CAN device "CanDev0": status writes and
// reads of any kind, length and record, register writes and reads of any
// number, and the pairs the application's CAN bus object uses (queue and send,
// remote request, single shot), with a module board on the bus that
// acknowledges and answers remote frames when told to.
//
// An input is a list of operations, each an opcode byte and its arguments:
//   0 status write (kind, length, record)   5 queue and send (record)
//   1 status read (kind, length)            6 remote request (record, answered, answer)
//   2 register write (number, value)        7 single shot (record)
//   3 register read (number)                8 the node stops or starts acknowledging
//   4 let the board run                     9 many records queued and sent
// A record is a form byte (type, identifier, mask from the input or not),
// then its fields. Everything in fuzz/support/can_device.h is checked.
#include "at91sam9263_can.h"
#include "fuzz/support/can_device.h"

namespace {

class CanDeviceFuzz : public fuzz::CanFuzz {
public:
    void run(fuzz::Reader& in) override
    {
        for (unsigned op = 0; op < 96 && !in.empty(); ++op) {
            switch (in.u8() % 10) {
            case 0: {
                const uint8_t k = in.u8();
                const Value kind = k < 0xF0 ? k % 5 : in.u32();
                const uint8_t l = in.u8();
                const Value length = l < 0xE0 ? 24 : l % 34;
                write_status(kind, record_from(in), length);
                break;
            }
            case 1: {
                const uint8_t k = in.u8();
                const Value kind = k < 0xF0 ? k % 3 : in.u32();
                const uint8_t l = in.u8();
                read_status(kind, l < 0xE0 ? 28 : l % 34);
                break;
            }
            case 2: {
                const uint8_t r = in.u8();
                write_register(r < 0xF0 ? r % 9 : in.u32(), in.u8());
                break;
            }
            case 3: {
                const uint8_t r = in.u8();
                read_register(r < 0xF0 ? r % 3 : in.u32());
                break;
            }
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
                node_acknowledge((in.u8() & 1) != 0);
                break;
            default: {
                const CanObject r = record_from(in);
                const unsigned n = in.u8();
                for (unsigned i = 0; i < n; ++i) {
                    CanObject q = r;
                    q.identifier += i;
                    write_status(kCanStatusQueue, q);
                    if ((i & 7) == 0) {
                        write_register(kCanRegSend);
                    }
                }
                write_register(kCanRegSend);
                break;
            }
            }
        }
        fuzz::run_for(sim::ms(2));
    }
};

CanDeviceFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
