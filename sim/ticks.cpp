#include "sim/ticks.h"

namespace sim {

namespace {

constexpr uint64_t kPicosecondsPerSecond = 1000000000000ull;
constexpr uint64_t kMax = ~0ull;

// The 128-bit product of a and b as two 64-bit halves.
void mul64(uint64_t a, uint64_t b, uint64_t* hi, uint64_t* lo)
{
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    *lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
    *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

} // namespace

uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t hi, lo;
    mul64(a, b, &hi, &lo);
    if (hi == 0) {
        return lo / c;
    }
    if (hi >= c) {
        return kMax;
    }
    // Long division of hi:lo by c, one bit at a time; the remainder stays below c.
    uint64_t r = hi;
    uint64_t q = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (r >> 63) != 0;
        r = (r << 1) | ((lo >> bit) & 1u);
        q <<= 1;
        if (carry || r >= c) {
            r -= c;
            q |= 1;
        }
    }
    return q;
}

uint64_t ticks_in(Picoseconds dt, uint64_t hz, uint64_t divider)
{
    if (hz == 0) {
        return 0;
    }
    return mul_div(dt, hz, divider * kPicosecondsPerSecond);
}

Picoseconds time_of_ticks(uint64_t n, uint64_t hz, uint64_t divider)
{
    if (hz == 0) {
        return kForever;
    }
    // Rounded up: the first picosecond at which n whole periods have passed.
    const uint64_t d = divider * kPicosecondsPerSecond;
    uint64_t hi, lo;
    mul64(n, d, &hi, &lo);
    const uint64_t t = mul_div(n, d, hz);
    if (t == kMax) {
        return kForever;
    }
    uint64_t back_hi, back_lo;
    mul64(t, hz, &back_hi, &back_lo);
    return (back_hi == hi && back_lo == lo) ? t : t + 1;
}

} // namespace sim
