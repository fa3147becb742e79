// The system controller's peripherals that share its interrupt, AIC source 1.
#pragma once

namespace sim {

enum class SyscSource : unsigned { Pmc, Rstc, Rtt0, Rtt1, Pit, Wdt, Dbgu, Count };

} // namespace sim
