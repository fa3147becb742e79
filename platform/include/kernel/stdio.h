// The kernel's formatted output: the board's console.
#pragma once

#include <stdio.h>
#include <string.h>

#if defined(KERNEL_HOST)
// Included first so that a later <cstdio> finds its guard set and keeps the name below.
#include <cstdio>
#include <cstring>
extern "C" int kernel_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define printf kernel_printf
#endif
