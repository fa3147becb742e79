/*
 * Scans the linker-collected table of board init entries for the one that matches a hook or a
 * name, and reports a test failure on duplicates.
 */
#include "support/user_init_table.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
// The linker defines these bounds from the section's name; the stop symbol lies just past the last
// entry.
extern const BspUserInitEntry __start_ghstable_bspuserinit[];
extern const BspUserInitEntry __stop_ghstable_bspuserinit[];
}

namespace test {

namespace {

template <typename Match> const BspUserInitEntry* only_entry(Match match)
{
    const BspUserInitEntry* found = nullptr;
    for (const BspUserInitEntry* e = __start_ghstable_bspuserinit; e < __stop_ghstable_bspuserinit; ++e) {
        if (match(*e)) {
            // The scan goes on after a match to catch duplicates; the last one is then returned.
            EXPECT_EQ(nullptr, found) << "listed twice: " << e->name;
            found = e;
        }
    }
    return found;
}

} // namespace

const BspUserInitEntry* user_init_entry(Error (*hook)(void))
{
    return only_entry([hook](const BspUserInitEntry& e) { return e.init == hook; });
}

const BspUserInitEntry* user_init_entry(const char* name)
{
    return only_entry([name](const BspUserInitEntry& e) { return std::strcmp(e.name, name) == 0; });
}

} // namespace test
