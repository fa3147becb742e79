/*
 * Builds CAN records and frames field by field; data bytes not supplied keep their initial values.
 */
#include "support/can_frames.h"

#include <cstddef>

namespace test {

CanObject can_record(Value type, Value id, Value mask, uint8_t flags, const std::vector<uint8_t>& data)
{
    CanObject r = {};
    r.type = type;
    r.identifier = id;
    r.mask = mask;
    r.lengthAndFlags = flags;
    for (size_t i = 0; i < data.size() && i < 8; ++i) {
        r.data[i] = data[i];
    }
    return r;
}

sim::CanFrame can_frame(uint32_t id, bool extended, bool remote, uint8_t dlc, const std::vector<uint8_t>& data)
{
    sim::CanFrame f;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    // The length is not derived from data.size(), so a frame can announce 8 bytes while only 2 are
    // supplied.
    f.dlc = dlc;
    for (size_t i = 0; i < data.size() && i < 8; ++i) {
        f.data[i] = data[i];
    }
    return f;
}

} // namespace test
