#include "platform/host/kernel_statics.h"

#include <cstddef>
#include <vector>

// The span of the kernel side's .data and .bss (cmake/host-sdram.ld).
extern "C" unsigned char __kernel_statics_start[];
extern "C" unsigned char __kernel_statics_end[];

namespace platform {

namespace {

// Byte by byte and uninstrumented: the span holds the address sanitizer's red
// zones between the variables.
__attribute__((no_sanitize("address"))) void copy_bytes(volatile unsigned char* to, const volatile unsigned char* from,
                                                        size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        to[i] = from[i];
    }
}

} // namespace

void restore_kernel_statics()
{
    static std::vector<unsigned char>* image = nullptr;
    const size_t size = static_cast<size_t>(__kernel_statics_end - __kernel_statics_start);
    if (image == nullptr) {
        image = new std::vector<unsigned char>(size);
        copy_bytes(image->data(), __kernel_statics_start, size);
        return;
    }
    copy_bytes(__kernel_statics_start, image->data(), size);
}

} // namespace platform
