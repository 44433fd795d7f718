// Natural logarithms from the basic operations only, so that a fit built on
// them (the probability models' sigmoid) gives the same bits on every host:
// the C runtimes' log and log1p differ from each other in their last bits.
#ifndef BOXDESCENT_KERNEL_STRICT_LOG_H
#define BOXDESCENT_KERNEL_STRICT_LOG_H

#include <cstdint>
#include <cstring>
#include <limits>

namespace boxdescent {

// log(x), within about two ulps of the exact value. NaN for x < 0 or NaN,
// -Inf for 0, Inf for Inf.
inline double strict_log(double x) {
    if (!(x > 0.0)) return x == 0.0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    if (x == std::numeric_limits<double>::infinity()) return x;
    int k = 0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if ((bits >> 52) == 0) {  // subnormal: scale into the normal range first
        x *= 0x1p54;
        k = -54;
        std::memcpy(&bits, &x, sizeof bits);
    }
    k += static_cast<int>(bits >> 52) - 1023;
    bits = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52);
    double m;  // x = 2^k m, m in [1, 2)
    std::memcpy(&m, &bits, sizeof m);
    if (m > 1.4142135623730951) {  // m in [sqrt(1/2), sqrt(2)): |s| below 0.172
        m *= 0.5;
        ++k;
    }
    // log(m) = 2 atanh(s) with s = (m - 1) / (m + 1): m - 1 is exact here.
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    // 2 (s + s^3/3 + s^5/5 + ... + s^25/25): the next term is below 2^-60 of s.
    double p = 1.0 / 25.0;
    for (int j = 23; j >= 3; j -= 2) p = 1.0 / j + z * p;
    const double log_m = 2.0 * s + 2.0 * s * (z * p);
    // ln 2 in two parts, the first with trailing zeros so that k times it is exact.
    const double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
    const double kd = static_cast<double>(k);
    return kd * ln2_hi + (log_m + kd * ln2_lo);
}

// log(1 + y) within about four ulps, for small y too: log(u) scaled by
// y / (u - 1), which undoes the rounding of u = 1 + y.
inline double strict_log1p(double y) {
    const double u = 1.0 + y;
    if (u == 1.0) return y;
    if (u == std::numeric_limits<double>::infinity()) return u;
    return strict_log(u) * (y / (u - 1.0));
}

}  // namespace boxdescent

#endif
