// The board's interrupt controllers: the AIC as the root and the PIOA, PIOB
// and PIOD line controllers cascaded on it, one vector per source and line.
#pragma once

#include "kernel/types.h"

// Vectors 0-4 are the processor's own exceptions.
constexpr Value kAicFirstVector = 5;    // AIC source n (peripheral identifier) at 5 + n
constexpr Value kPioaFirstVector = 37;  // PIOA line k at 37 + k, cascaded on AIC source 2
constexpr Value kPiobFirstVector = 69;  // PIOB line k at 69 + k, on AIC source 3
constexpr Value kPiodFirstVector = 101; // PIOD line k at 101 + k, on AIC source 4 (PIOC-PIOE)

constexpr Value AicVector(Value peripheralId)
{
    return kAicFirstVector + peripheralId;
}

extern "C" {
// Sets up the AIC and registers the four controllers: 0, or the first
// registration's error code.
Error AT91SAM926X_InterruptControllerInit(void);
}
