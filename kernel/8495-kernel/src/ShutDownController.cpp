// The system controller's peripheral clock, switched on from the
// board-user-init table before the devices that use its peripherals.
#include "ShutDownController.h"

#include "at91sam9263.h"
#include "at91sam9263_pmc.h"
#include "hw.h"
#include "kernel/tables.h"

extern "C" Error ShutDownControllerInit(void)
{
    write32(at91::kPmcBase + at91::PMC_PCER, at91::PMC_PID(at91::kIdSysc));
    return Success;
}

BSP_USER_INIT_ENTRY(ShutDownController, ShutDownControllerInit, BspInitSystemClock);
