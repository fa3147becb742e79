// The board-user-init table as the linker collected it: an entry found by its
// hook or by its name, so that a hook's order can be compared with the orders
// of the entries it must run between.
#pragma once

#include "kernel/tables.h"

namespace test {

// The one entry of the hook, or of the name; null when there is none (a
// failure when there are two).
const BspUserInitEntry* user_init_entry(Error (*hook)(void));
const BspUserInitEntry* user_init_entry(const char* name);

} // namespace test
