// kernelimage's RDM controller: a script of RDM requests sent on the line of
// "DmxDev1" or "DmxDev2", each followed by a console account of what the port
// answered, part by part with its timing.
#pragma once

#include <string>

namespace runner {

// --rdm-script PORT:FILE
bool rdm_script_option(const std::string& argument);

} // namespace runner
