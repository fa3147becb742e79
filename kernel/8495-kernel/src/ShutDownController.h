// The board-user-init hook that clocks the system controller.
#pragma once

#include "kernel/types.h"

extern "C" {
// Enables the peripheral clock of the system controller (peripheral 1).
Error ShutDownControllerInit(void);
}
