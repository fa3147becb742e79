// kernelimage's waveform recording: the board's lines in a value change dump.
#pragma once

#include <string>

namespace runner {

// --vcd FILE
bool vcd_option(const std::string& argument);

} // namespace runner
