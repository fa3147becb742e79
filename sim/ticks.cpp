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
    // The quotient estimated in extended precision, then corrected with the
    // exact remainder hi:lo - q * c; the estimate is off by a few units at most.
    const long double estimate =
        static_cast<long double>(a) * static_cast<long double>(b) / static_cast<long double>(c);
    uint64_t q = estimate >= 18446744073709551615.0L ? kMax : static_cast<uint64_t>(estimate);
    for (;;) {
        uint64_t qc_hi, qc_lo;
        mul64(q, c, &qc_hi, &qc_lo);
        if (qc_hi > hi || (qc_hi == hi && qc_lo > lo)) {
            --q; // q * c is above the product
            continue;
        }
        // The remainder fits in 64 bits once q is within 2^64 / c of the quotient.
        const uint64_t r_hi = hi - qc_hi - (lo < qc_lo ? 1 : 0);
        const uint64_t r_lo = lo - qc_lo;
        if (r_hi == 0 && r_lo < c) {
            return q;
        }
        if (r_hi == 0) {
            q += r_lo / c;
        } else {
            ++q;
        }
    }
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
