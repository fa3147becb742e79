// kernelimage's control of the board itself: external levels on pins, the
// boot-strap links, the debug LED, a command through "CpuDev", and what the
// run does when the board resets or shuts down.
#pragma once

#include <string>

namespace runner {

// --pin PIN=high|low|float     a level from outside on a pin ("PD4=low")
bool pin_option(const std::string& argument);
// --link PB13-PB12|PB18-PB14   a fitted boot-strap link
bool link_option(const std::string& argument);
// --led                        every change of the debug LED on PB24
bool led_option(const std::string& argument);
// --cpudev REGISTER[@SECONDS]  one write of a "CpuDev" register, as the application's system wrapper
bool cpudev_option(const std::string& argument);
// --on-reset reboot|exit       what a reset does to the run
bool on_reset_option(const std::string& argument);

// What the run does after the board halted: Fail ends it with status 1 and
// the reason, Reboot powers the board on and boots it again, Exit ends it with
// status 0 (after saying why).
enum class AfterHalt { Fail, Reboot, Exit };
AfterHalt after_halt(const std::string& reason);

} // namespace runner
