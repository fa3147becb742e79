// kernelimage's DMX stimuli: a DMX source on the line of "DmxDev1" or
// "DmxDev2" (an endless stream of frames, or a small script of frames, breaks
// and line errors), and a once-a-second console line of each port's counters.
#pragma once

#include <string>

namespace runner {

// --dmx PORT:SLOTS[:START_CODE]   endless frames at the line's maximum rate
bool dmx_stream_option(const std::string& argument);
// --dmx-script PORT:FILE           the frames and line events of a script file
bool dmx_script_option(const std::string& argument);
// --dmx-stats                      a line of each port's statistics every virtual second
bool dmx_stats_option(const std::string& argument);

} // namespace runner
