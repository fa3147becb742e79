// The resource manager: kernel objects published and requested by name.
#pragma once

#include "kernel/types.h"

extern "C" {
// Requests the object registered under name; the password must be the system's.
Error RequestResource(Object* object, const char* name, const char* password);
// The kernel address range of a named memory region object.
Error GetMemoryRegionAddresses(MemoryRegion region, Address* first, Address* last);
}
