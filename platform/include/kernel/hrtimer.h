// The high-resolution timer framework and the kernel's clocks.
#pragma once

#include "kernel/types.h"

// What the board tells the framework about its timer hardware.
struct HighResTimerDriver {
    void (*GetTimestamp)(uint64_t* timestamp);
    void (*StartOneShot)(Value counts);
    Value intervalSeconds;    // interval of one arming: seconds ...
    Value intervalFraction;   // ... and fraction of a second in 1/2^32
    Value reserved0;
    Value countsPerInterval;  // timestamp counts in that interval
    Value reserved1;
};

extern "C" {
extern HighResTimerDriver TheHighResTimerDriver;

// Registers the clock "HighResTimer" and arms the first interval.
Error HighResTimerInitialize(void);
// Called by the timer's interrupt handler: the framework's work runs after the handler.
void INTERRUPT_HighResTimerInterrupt(void);
}
