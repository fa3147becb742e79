// Walkers of the link-time tables.
#pragma once

#include <string>
#include <vector>

#include "kernel/tables.h"

namespace platform {

// Board-user-init hooks in their order; answers the hooks' names as run.
std::vector<std::string> run_bsp_user_init();
// Boot modules, each after its prerequisites, depth first; answers the started names.
std::vector<std::string> run_boot_modules();

void reset_tables();

} // namespace platform
