// Link-time tables. Entries are collected by the linker in sections named like
// identifiers; their place in a walk comes from what each entry carries (the
// order of a board-user-init hook, the prerequisites of a boot module), not
// from link order.
#include "platform/host/tables.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "kernel/stdio.h"
#include "sim/sdram.h"

extern "C" {
extern const BspUserInitEntry __start_ghstable_bspuserinit[] __attribute__((weak));
extern const BspUserInitEntry __stop_ghstable_bspuserinit[] __attribute__((weak));
extern const BootModuleEntry __start_ghstable_bootmodule[] __attribute__((weak));
extern const BootModuleEntry __stop_ghstable_bootmodule[] __attribute__((weak));
extern const ReservedMemoryEntry __start_ghstable_reservedmem[] __attribute__((weak));
extern const ReservedMemoryEntry __stop_ghstable_reservedmem[] __attribute__((weak));
extern const NamedRegionEntry __start_ghstable_namedregion[] __attribute__((weak));
extern const NamedRegionEntry __stop_ghstable_namedregion[] __attribute__((weak));
extern unsigned char __kernel_mr_end[];
}

namespace platform {

namespace {

template <typename T> std::vector<const T*> entries(const T* start, const T* stop)
{
    std::vector<const T*> out;
    if (start != nullptr && stop != nullptr) {
        for (const T* e = start; e < stop; ++e) {
            out.push_back(e);
        }
    }
    return out;
}

struct BootWalk {
    std::vector<const BootModuleEntry*> modules;
    std::map<std::string, int> state; // 0 not started, 1 starting, 2 started, 3 failed
    std::vector<std::string> started;
};

const BootModuleEntry* find_module(const BootWalk& w, const char* name)
{
    for (const BootModuleEntry* m : w.modules) {
        if (std::strcmp(m->displayName, name) == 0) {
            return m;
        }
    }
    return nullptr;
}

// Starts a module after its prerequisites; answers whether it started.
bool start_module(BootWalk& w, const BootModuleEntry* m)
{
    int& state = w.state[m->displayName];
    if (state != 0) {
        return state == 2;
    }
    state = 1;
    bool ready = true;
    for (const char* const* p = m->prerequisites; p != nullptr && *p != nullptr; ++p) {
        const BootModuleEntry* pre = find_module(w, *p);
        const bool ok = pre != nullptr && pre != m && w.state[pre->displayName] != 1 && start_module(w, pre);
        if (!ok && (m->prerequisite == nullptr || m->prerequisite(*p) != 0)) {
            ready = false;
        }
    }
    int& result = w.state[m->displayName];
    if (!ready) {
        kernel_printf("Boot module \"%s\" not started: a prerequisite is missing\n", m->displayName);
        result = 3;
        return false;
    }
    kernel_printf("Starting boot module \"%s\"\n", m->displayName);
    const Error e = m->start != nullptr ? m->start() : Success;
    // The start function's answer on a line of its own.
    if (e == Success) {
        kernel_printf("Success\n");
    } else {
        kernel_printf("Failed with error %u\n", static_cast<unsigned>(e));
    }
    result = e == Success ? 2 : 3;
    w.started.push_back(m->displayName);
    return e == Success;
}

// The kernel's memory map: the .mr_ regions where the linker placed them, then
// the reserved regions placed in SDRAM after them.
struct MemoryMap {
    bool built = false;
    std::vector<MemoryMapEntry> entries;
};

MemoryMap& memory_map()
{
    static MemoryMap* m = new MemoryMap();
    return *m;
}

void build_memory_map()
{
    MemoryMap& map = memory_map();
    map.entries.clear();
    for (const NamedRegionEntry* r : entries(__start_ghstable_namedregion, __stop_ghstable_namedregion)) {
        map.entries.push_back(
            MemoryMapEntry{r->name, r->start, r->start + r->size - 1, kMemoryRead | kMemoryWrite | kMemoryCached});
    }
    std::vector<const ReservedMemoryEntry*> reserved =
        entries(__start_ghstable_reservedmem, __stop_ghstable_reservedmem);
    std::stable_sort(reserved.begin(), reserved.end(), [](const ReservedMemoryEntry* a, const ReservedMemoryEntry* b) {
        return std::strcmp(a->name, b->name) < 0;
    });
    Address next = static_cast<Address>(reinterpret_cast<uintptr_t>(__kernel_mr_end));
    const Address end = sim::Sdram::kHostBase + sim::Sdram::kMaxSize;
    for (const ReservedMemoryEntry* r : reserved) {
        // The alignment word keeps the address bits that must stay (0xFFFFF000:
        // 4 KB); a word without its top bit set is the alignment minus one.
        const Address align = (r->alignmentMask & 0x80000000u) != 0 ? ~r->alignmentMask : r->alignmentMask;
        next = (next + align) & ~align;
        const Address size = r->sizeMinusOne + 1;
        if (size > end - next) {
            kernel_printf("Reserved memory region \"%s\" does not fit\n", r->name);
            continue;
        }
        std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(next)), 0, size);
        map.entries.push_back(MemoryMapEntry{r->name, next, next + size - 1, r->attributes});
        next += size;
    }
    map.built = true;
}

} // namespace

std::vector<std::string> run_bsp_user_init()
{
    std::vector<const BspUserInitEntry*> hooks = entries(__start_ghstable_bspuserinit, __stop_ghstable_bspuserinit);
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const BspUserInitEntry* a, const BspUserInitEntry* b) { return a->order < b->order; });
    std::vector<std::string> names;
    for (const BspUserInitEntry* h : hooks) {
        names.push_back(h->name);
        if (h->init != nullptr) {
            h->init();
        }
    }
    return names;
}

std::vector<std::string> run_boot_modules()
{
    BootWalk w;
    w.modules = entries(__start_ghstable_bootmodule, __stop_ghstable_bootmodule);
    for (const BootModuleEntry* m : w.modules) {
        start_module(w, m);
    }
    return w.started;
}

void reset_tables()
{
    memory_map() = MemoryMap();
}

} // namespace platform

extern "C" Error BSP_GetMemoryMap(Value* count, const MemoryMapEntry** table)
{
    platform::MemoryMap& map = platform::memory_map();
    if (!map.built) {
        platform::build_memory_map();
    }
    if (count == nullptr || table == nullptr) {
        return IllegalObject;
    }
    *count = static_cast<Value>(map.entries.size());
    *table = map.entries.data();
    return Success;
}

// The simulated board's image carries no address spaces (the application is
// not part of this tree): the boot table has nothing to set up.
extern "C" void SetupBootTables(void) {}
