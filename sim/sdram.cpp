/*
 * Backs the SDRAM with one memory file mapped shared at two fixed addresses, so a store through
 * either shows at the other. map_sdram() does the work once, at early start-up or for the first
 * Sdram, and every Sdram uses that one memory. Bus accesses go by offset from the base, while
 * host_pointer() checks plain addresses.
 */
#include "sim/sdram.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// Maps the memory before any static constructor of the kernel side touches a
// named region that the host linker placed at kHostBase.
int g_fd = -1;

uint8_t* map_sdram()
{
    static uint8_t* base = nullptr;
    if (base != nullptr) {
        return base;
    }
    const int fd = memfd_create("sdram", 0);
    if (fd < 0 || ftruncate(fd, Sdram::kMaxSize) != 0) {
        std::perror("sdram: memfd");
        std::abort();
    }
    void* cached = mmap(reinterpret_cast<void*>(Sdram::kHostBase), Sdram::kMaxSize, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED, fd, 0);
    // The first mapping replaces what the linker put there; the alias must not replace anything
    // and fails if its range is taken. A kernel that does not know this flag may return another
    // address, hence the comparison with the wanted addresses below.
    void* alias = mmap(reinterpret_cast<void*>(Sdram::kHostBase + Sdram::kAliasOffset), Sdram::kMaxSize,
                       PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (cached != reinterpret_cast<void*>(Sdram::kHostBase) ||
        alias != reinterpret_cast<void*>(Sdram::kHostBase + Sdram::kAliasOffset)) {
        std::fprintf(stderr, "sdram: cannot map 0x%08X and its alias (%s)\n", Sdram::kHostBase, std::strerror(errno));
        std::abort();
    }
    // The descriptor stays open because clear() punches its hole through it.
    g_fd = fd;
    base = static_cast<uint8_t*>(cached);
    return base;
}

__attribute__((constructor(101))) void map_sdram_early() { map_sdram(); }

} // namespace

Sdram::Sdram() : Model("SDRAM"), base_(map_sdram()) {}

uint32_t Sdram::read(uint32_t offset, unsigned size)
{
    if (offset + size > kMaxSize) {
        bad_access(offset, false);
    }
    if (size == 1) {
        return base_[offset];
    }
    uint32_t v;
    std::memcpy(&v, base_ + offset, 4);
    return v;
}

void Sdram::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (offset + size > kMaxSize) {
        bad_access(offset, true);
    }
    if (size == 1) {
        base_[offset] = static_cast<uint8_t>(value);
    } else {
        std::memcpy(base_ + offset, &value, 4);
    }
}

bool Sdram::is_host_address(uint32_t address, uint32_t length) { return host_pointer(address, length) != nullptr; }

uint8_t* Sdram::host_pointer(uint32_t address, uint32_t length)
{
    // Unsigned wrap turns an address below a window into a huge offset, so one comparison covers
    // both ends. 0xD0000010 gives 0x80000010 against the first window, then 0x10 against the
    // alias. Comparing length with the room left avoids a sum that could overflow.
    uint32_t offset = address - kHostBase;
    if (offset >= kMaxSize) {
        offset = address - (kHostBase + kAliasOffset);
    }
    if (offset >= kMaxSize || length > kMaxSize - offset) {
        return nullptr;
    }
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

void Sdram::clear()
{
    // Dropping the pages reads back as zeros and costs nothing for untouched memory.
    if (fallocate(g_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, kMaxSize) != 0) {
        std::memset(base_, 0, kMaxSize);
    }
}

} // namespace sim
