// CAN records and frames for tests: the record the application hands to the
// CAN layer (type, identifier, mask, length code and flags, data) and the
// frame a station puts on the simulated bus. Data beyond 8 bytes is dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "canHal.h"
#include "sim/can_bus.h"

namespace test {

CanObject can_record(Value type, Value id, Value mask, uint8_t flags, const std::vector<uint8_t>& data = {});
sim::CanFrame can_frame(uint32_t id, bool extended, bool remote, uint8_t dlc, const std::vector<uint8_t>& data = {});

} // namespace test
