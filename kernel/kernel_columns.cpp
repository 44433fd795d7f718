// Kernel columns from the samples.
//
// Bits: every element is one dot product in one fixed order of operations,
// whatever the batch, the rows asked for, the thread count or the vector unit:
// four running sums, sum j taking the products of elements 4m + j (each
// product rounded, then added; no FMA), combined as (s0 + s2) + (s1 + s3),
// then the d mod 4 last products added one by one. An AVX2 lane is exactly one
// of those sums, and an AVX-512 register two of those lane sets (one sample
// against two queries), so the scalar and the vector code give the same bits,
// and so does every tiling below, which only changes which dot products run
// side by side. The kernel's function of the dot product is the same scalar,
// four-lane or eight-lane sequence of operations in every path, exp included
// (strict_exp, our own, rather than libm's, whose last bit differs between
// libraries).
//
// Speed: one column reads all of X (N d doubles) for N d products: it is
// bound by memory bandwidth, and one or two columns read the samples one at
// a time, fetched ahead, as a plain read does. A batch of columns is computed
// in one pass: a tile of 3 samples is loaded from memory once and dotted with
// every query column while it is in L1, so the pass costs one read of X for
// the whole batch and becomes bound by arithmetic. Within a tile, 3 samples x
// 4 queries are 12 independent four-lane sums (enough to hide the adder's
// latency on both adders) in 12 + 3 + 1 of the 16 ymm registers, with 7
// loads per 12 products; with AVX-512, 6 samples x 4 pairs of queries are 24
// of the 32 zmm registers, with 10 loads per 24 register products (4 samples
// took 8 per 16: every query is read from L2 once per tile, and fewer tiles
// per batch read it less often). Tiles go
// in groups of 12 samples, and while a group is worked on its tiles fetch
// the next group's samples, spread evenly over the work, so that the memory
// streams under the arithmetic (the hardware's prefetcher does not follow a
// dozen rows at once). Samples of many dimensions are cut into chunks that
// a tile's samples keep in L1 while every query group passes them; samples
// of one chunk keep no running sums in memory at all: their tiles combine
// the sums in registers, in the order above, and write the dot products
// (at 16 dimensions, 4 lane steps, the sums' zeroing, stores, reloads and
// element-by-element finish cost as much as the products).
// Threads take blocks of rows; an element is computed by one thread only.
#include "kernel/kernel_columns.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kernel/kernel_columns_internal.h"
#include "solver/box_qp_scans.h"
#include "solver/coordinate_descent_internal.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define BOXDESCENT_COLUMNS_AVX2 1
// GCC 12's AVX-512 intrinsics read an undefined register on purpose and warn
// about it at every use (its bug 105593); the warning points into the header.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define BOXDESCENT_TARGET_AVX2 __attribute__((target("avx2")))
#define BOXDESCENT_TARGET_AVX512 __attribute__((target("avx2,avx512f")))
#endif

namespace boxdescent {
namespace columns_detail {
namespace {

// ---- exp ----------------------------------------------------------------
//
// x = k ln2 + r, |r| <= ln2/2 (k = x/ln2 rounded to nearest by adding and
// subtracting 1.5 * 2^52), ln2 in two parts so that k * ln2_hi is exact for
// every k reached (ln2_hi has 21 trailing zero bits). exp(r) by the rational
// form 1 + r + r c / (2 - c), c = r - r^2 P(r^2), whose minimax polynomial P
// has an error below 2^-59. The result is y 2^k1 2^k2 with k1 = floor(k/2),
// k2 = k - k1: both factors are normal doubles for every k reached, the first
// product is exact and the second rounds once, so an overflow gives +inf and
// a subnormal result is rounded once from y. Inputs are clamped to
// [-746, 710]: beyond them the result is 0 or +inf by that same rounding.
constexpr double exp_upper = 710.0;
constexpr double exp_lower = -746.0;
constexpr double inv_ln2 = 1.44269504088896338700e+00;
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;
constexpr double round_shift = 6755399441055744.0;  // 1.5 * 2^52
constexpr std::uint64_t round_shift_bits = 0x4338000000000000ULL;
constexpr double P1 = 1.66666666666666019037e-01;
constexpr double P2 = -2.77777777770155933842e-03;
constexpr double P3 = 6.61375632143793436117e-05;
constexpr double P4 = -1.65339022054652515390e-06;
constexpr double P5 = 4.13813679705723846039e-08;

std::uint64_t to_bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double from_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The vector code below is this function lane by lane, operation by operation.
double exp_scalar(double x) {
    if (x != x) return x + x;
    x = exp_upper < x ? exp_upper : x;
    x = exp_lower > x ? exp_lower : x;
    const double shifted = x * inv_ln2 + round_shift;
    const double kd = shifted - round_shift;
    const std::uint64_t k = to_bits(shifted) - round_shift_bits;  // two's complement
    const double hi = x - kd * ln2_hi;
    const double lo = kd * ln2_lo;
    const double r = hi - lo;
    const double rr = r * r;
    const double c = r - rr * (P1 + rr * (P2 + rr * (P3 + rr * (P4 + rr * P5))));
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    const std::uint64_t k1 = ((k + 2048) >> 1) - 1024;  // floor(k / 2), k > -2048
    const std::uint64_t k2 = k - k1;
    return (y * from_bits((k1 + 1023) << 52)) * from_bits((k2 + 1023) << 52);
}

// exp(x) - 1 for |x| <= ln2/2 (k = 0 above): 2x / (2 - c) as x + x c / (2 - c),
// whose terms keep the relative accuracy where exp(x) - 1 would cancel.
double expm1_small(double x) {
    const double xx = x * x;
    const double c = x - xx * (P1 + xx * (P2 + xx * (P3 + xx * (P4 + xx * P5))));
    return x + (x * c) / (2.0 - c);
}

#if BOXDESCENT_COLUMNS_AVX2
BOXDESCENT_TARGET_AVX2 inline __m256d exp_avx2(__m256d x) {
    const __m256d nan = _mm256_cmp_pd(x, x, _CMP_UNORD_Q);
    const __m256d x_nan = _mm256_add_pd(x, x);
    // min_pd(a, b) is a < b ? a : b and max_pd(a, b) is a > b ? a : b, as in exp_scalar.
    x = _mm256_min_pd(_mm256_set1_pd(exp_upper), x);
    x = _mm256_max_pd(_mm256_set1_pd(exp_lower), x);
    const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(inv_ln2)), _mm256_set1_pd(round_shift));
    const __m256d kd = _mm256_sub_pd(shifted, _mm256_set1_pd(round_shift));
    const __m256i k =
        _mm256_sub_epi64(_mm256_castpd_si256(shifted), _mm256_set1_epi64x(static_cast<long long>(round_shift_bits)));
    const __m256d hi = _mm256_sub_pd(x, _mm256_mul_pd(kd, _mm256_set1_pd(ln2_hi)));
    const __m256d lo = _mm256_mul_pd(kd, _mm256_set1_pd(ln2_lo));
    const __m256d r = _mm256_sub_pd(hi, lo);
    const __m256d rr = _mm256_mul_pd(r, r);
    __m256d p = _mm256_mul_pd(rr, _mm256_set1_pd(P5));
    p = _mm256_mul_pd(rr, _mm256_add_pd(_mm256_set1_pd(P4), p));
    p = _mm256_mul_pd(rr, _mm256_add_pd(_mm256_set1_pd(P3), p));
    p = _mm256_mul_pd(rr, _mm256_add_pd(_mm256_set1_pd(P2), p));
    p = _mm256_mul_pd(rr, _mm256_add_pd(_mm256_set1_pd(P1), p));
    const __m256d c = _mm256_sub_pd(r, p);
    const __m256d q = _mm256_div_pd(_mm256_mul_pd(r, c), _mm256_sub_pd(_mm256_set1_pd(2.0), c));
    const __m256d y = _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_sub_pd(_mm256_sub_pd(lo, q), hi));
    const __m256i k1 =
        _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(k, _mm256_set1_epi64x(2048)), 1), _mm256_set1_epi64x(1024));
    const __m256i k2 = _mm256_sub_epi64(k, k1);
    const __m256i bias = _mm256_set1_epi64x(1023);
    const __m256d s1 = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(k1, bias), 52));
    const __m256d s2 = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(k2, bias), 52));
    const __m256d result = _mm256_mul_pd(_mm256_mul_pd(y, s1), s2);
    return _mm256_blendv_pd(result, x_nan, nan);
}

BOXDESCENT_TARGET_AVX2 void exp_n_avx2(const double* in, double* out, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, exp_avx2(_mm256_loadu_pd(in + i)));
    for (; i < n; ++i) out[i] = exp_scalar(in[i]);
}

// exp_avx2 on eight lanes, operation by operation.
BOXDESCENT_TARGET_AVX512 inline __m512d exp_avx512(__m512d x) {
    const __mmask8 nan = _mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q);
    const __m512d x_nan = _mm512_add_pd(x, x);
    x = _mm512_min_pd(_mm512_set1_pd(exp_upper), x);
    x = _mm512_max_pd(_mm512_set1_pd(exp_lower), x);
    const __m512d shifted = _mm512_add_pd(_mm512_mul_pd(x, _mm512_set1_pd(inv_ln2)), _mm512_set1_pd(round_shift));
    const __m512d kd = _mm512_sub_pd(shifted, _mm512_set1_pd(round_shift));
    const __m512i k =
        _mm512_sub_epi64(_mm512_castpd_si512(shifted), _mm512_set1_epi64(static_cast<long long>(round_shift_bits)));
    const __m512d hi = _mm512_sub_pd(x, _mm512_mul_pd(kd, _mm512_set1_pd(ln2_hi)));
    const __m512d lo = _mm512_mul_pd(kd, _mm512_set1_pd(ln2_lo));
    const __m512d r = _mm512_sub_pd(hi, lo);
    const __m512d rr = _mm512_mul_pd(r, r);
    __m512d p = _mm512_mul_pd(rr, _mm512_set1_pd(P5));
    p = _mm512_mul_pd(rr, _mm512_add_pd(_mm512_set1_pd(P4), p));
    p = _mm512_mul_pd(rr, _mm512_add_pd(_mm512_set1_pd(P3), p));
    p = _mm512_mul_pd(rr, _mm512_add_pd(_mm512_set1_pd(P2), p));
    p = _mm512_mul_pd(rr, _mm512_add_pd(_mm512_set1_pd(P1), p));
    const __m512d c = _mm512_sub_pd(r, p);
    const __m512d q = _mm512_div_pd(_mm512_mul_pd(r, c), _mm512_sub_pd(_mm512_set1_pd(2.0), c));
    const __m512d y = _mm512_sub_pd(_mm512_set1_pd(1.0), _mm512_sub_pd(_mm512_sub_pd(lo, q), hi));
    // Every lane's 2^k a normal double and no NaN (arguments of RBF kernels
    // down to -708): y 2^k, rounded once by one product, is what the two
    // products give (the first exact, the second rounding once): the same bits.
    const __mmask8 outside = _mm512_cmp_epi64_mask(k, _mm512_set1_epi64(-1022), _MM_CMPINT_LT) |
                             _mm512_cmp_epi64_mask(k, _mm512_set1_epi64(1023), _MM_CMPINT_GT);
    if ((outside | nan) == 0)
        return _mm512_mul_pd(y,
                             _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(k, _mm512_set1_epi64(1023)), 52)));
    const __m512i k1 =
        _mm512_sub_epi64(_mm512_srli_epi64(_mm512_add_epi64(k, _mm512_set1_epi64(2048)), 1), _mm512_set1_epi64(1024));
    const __m512i k2 = _mm512_sub_epi64(k, k1);
    const __m512i bias = _mm512_set1_epi64(1023);
    const __m512d s1 = _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(k1, bias), 52));
    const __m512d s2 = _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(k2, bias), 52));
    const __m512d result = _mm512_mul_pd(_mm512_mul_pd(y, s1), s2);
    return _mm512_mask_blend_pd(nan, result, x_nan);
}

// The last n mod 8 in masked lanes: the scalar exp costs four times a lane.
BOXDESCENT_TARGET_AVX512 void exp_n_avx512(const double* in, double* out, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(out + i, exp_avx512(_mm512_loadu_pd(in + i)));
    if (i < n) {
        const __mmask8 live = static_cast<__mmask8>((1u << (n - i)) - 1);
        _mm512_mask_storeu_pd(out + i, live, exp_avx512(_mm512_maskz_loadu_pd(live, in + i)));
    }
}
#endif

// ---- the kernel's function of the dot product ----------------------------

// base^degree by squaring, in this one order (degree < 0 is taken as 0).
double power(double base, std::int32_t degree) {
    double result = 1.0;
    for (std::int32_t e = degree; e > 0;) {
        if (e & 1) result = result * base;
        e >>= 1;
        if (e > 0) base = base * base;
    }
    return result;
}

double rbf_value(double neg_gamma, double dot, double sq_row, double sq_col) {
    double d2 = (sq_row + sq_col) - 2.0 * dot;
    d2 = 0.0 > d2 ? 0.0 : d2;  // rounding can make it negative; NaN stays
    return exp_scalar(neg_gamma * d2);
}

// ---- dot products ---------------------------------------------------------

constexpr int tile_rows = 3;          // samples per tile
constexpr int tile_queries = 4;       // query columns per tile
constexpr int wide_tile_rows = 6;     // the same on the AVX-512 path
constexpr int wide_tile_queries = 8;  // there: 4 pairs of queries
constexpr int max_tile_rows = 6;
constexpr int max_tile_queries = 8;
// Columns per call up to which rows are taken one at a time: a pass for so
// few columns is bound by reading X, and one stream of rows, fetched ahead,
// reads at the rate of a plain read (three side by side measured half that).
constexpr std::int32_t stream_columns = 2;
constexpr std::int64_t prefetch_ahead = 128;  // doubles, a kilobyte
// Samples whose tiles run together while the next group's are fetched; a
// multiple of both tiles' rows.
constexpr std::int32_t group_rows = 12;
// Doubles of each sample per chunk (a multiple of 4): the tile's samples
// stay in L1 while every query group of the batch passes them. Chunks
// shorter than a 784-dimensional row measured slower (the running sums'
// loads and stores each time outweigh what they keep in L1).
constexpr std::int64_t dims_chunk = 1024;
constexpr std::int32_t block_rows = 60;  // rows per unit of work for the threads; a multiple of both tiles' rows

// The four running sums combined, then the tail, one by one.
double finish_dot(const double* lanes, const double* x, const double* z, std::int64_t tail_begin, std::int64_t dims) {
    double s = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    for (std::int64_t i = tail_begin; i < dims; ++i) s = s + x[i] * z[i];
    return s;
}

// acc[(r C + c) 4 + j] += x[r][i + j] z[c][i + j] for i = begin, begin + 4, ..., < end.
// ahead: R samples to fetch the same dimensions of while these are worked on
// (the vector tiles), or null.
template <int R, int C>
void tile_scalar(const double* const* x, const double* const* z, std::int64_t begin, std::int64_t end, double* acc,
                 const double* const*) {
    double a[R][C][4];
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            for (int j = 0; j < 4; ++j) a[r][c][j] = acc[(r * C + c) * 4 + j];
    for (std::int64_t i = begin; i < end; i += 4) {
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                for (int j = 0; j < 4; ++j) a[r][c][j] = a[r][c][j] + x[r][i + j] * z[c][i + j];
    }
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            for (int j = 0; j < 4; ++j) acc[(r * C + c) * 4 + j] = a[r][c][j];
}

// What a tile needs to turn its dot products into RBF values (and labelled
// ones) itself, as apply_kernel and label_block would: the tile's rows'
// squared norms and labels (null: none), its queries'.
struct tile_rbf {
    double neg_gamma;
    const double* sq_rows;
    const double* label_rows;
    const double* sq_queries;
    const double* label_queries;
};

// Samples of one chunk or less: the dot products finished in the tile, from
// sums that start at +0 (the chunked pass's, whose sums are zeroed first),
// in finish_dot's order, and written to out[c][row + r] for r < R, c <
// count. queries: the plain query pointers, for the tail.
template <int R, int C>
void finish_scalar(const double* const* x, const double* const* z, const double* const* queries, int count,
                   std::int64_t body, std::int64_t dims, double* const* out, std::int32_t row, const double* const*,
                   const tile_rbf*) {
    double a[R][C][4] = {};
    for (std::int64_t i = 0; i < body; i += 4) {
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                for (int j = 0; j < 4; ++j) a[r][c][j] = a[r][c][j] + x[r][i + j] * z[c][i + j];
    }
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < count; ++c) out[c][row + r] = finish_dot(a[r][c], x[r], queries[c], body, dims);
}

#if BOXDESCENT_COLUMNS_AVX2
// a[r][c] += the products of x[r] and z[c] over [begin, end), four lanes at
// a time. Ahead > 0: one stream of rows, each asked for that many doubles
// ahead; else ahead (when not null): the next group's samples.
template <int R, int C, std::int64_t Ahead>
BOXDESCENT_TARGET_AVX2 inline void sums_avx2(__m256d (&a)[R][C], const double* const* x, const double* const* z,
                                             std::int64_t begin, std::int64_t end, const double* const* ahead) {
    const double* xp[R];
    const double* zp[C];
    for (int r = 0; r < R; ++r) xp[r] = x[r];
    for (int c = 0; c < C; ++c) zp[c] = z[c];
    for (std::int64_t i = begin; i < end; i += 4) {
        // One stream of rows: ask for the memory ahead (past the end of X is
        // harmless: a prefetch never faults); or the next group's samples.
        if constexpr (Ahead > 0)
            _mm_prefetch(reinterpret_cast<const char*>(xp[0] + i + Ahead), _MM_HINT_T0);
        else if (ahead != nullptr)
            for (int r = 0; r < R; ++r) _mm_prefetch(reinterpret_cast<const char*>(ahead[r] + i), _MM_HINT_T0);
        __m256d zv[C];
        for (int c = 0; c < C; ++c) zv[c] = _mm256_loadu_pd(zp[c] + i);
        for (int r = 0; r < R; ++r) {
            const __m256d xv = _mm256_loadu_pd(xp[r] + i);
            for (int c = 0; c < C; ++c) a[r][c] = _mm256_add_pd(a[r][c], _mm256_mul_pd(xv, zv[c]));
        }
    }
}

template <int R, int C, std::int64_t Ahead = 0>
BOXDESCENT_TARGET_AVX2 void tile_avx2(const double* const* x, const double* const* z, std::int64_t begin,
                                      std::int64_t end, double* acc, const double* const* ahead) {
    __m256d a[R][C];
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) a[r][c] = _mm256_loadu_pd(acc + (r * C + c) * 4);
    sums_avx2<R, C, Ahead>(a, x, z, begin, end, ahead);
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) _mm256_storeu_pd(acc + (r * C + c) * 4, a[r][c]);
}

// finish_scalar's dot products from tile_avx2's sums. Four queries' sums
// s0..s3 become (s0 + s2) + (s1 + s3) in one register: the halves of two
// queries' registers added ([s0 + s2, s1 + s3] each), then neighbours
// (hadd), which leaves the queries in the order 0, 2, 1, 3. The tail's
// products are then added lane by lane, in order.
template <int R, int C>
BOXDESCENT_TARGET_AVX2 void finish_avx2(const double* const* x, const double* const* z, const double* const* queries,
                                        int count, std::int64_t body, std::int64_t dims, double* const* out,
                                        std::int32_t row, const double* const* ahead, const tile_rbf*) {
    static_assert(C <= 4, "one register of results per row");
    __m256d a[R][C];
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) a[r][c] = _mm256_setzero_pd();
    sums_avx2<R, C, 0>(a, x, z, 0, body, ahead);
    __m256d tail[3];
    for (std::int64_t i = body; i < dims; ++i) {
        double t[4] = {0.0, 0.0, 0.0, 0.0};
        for (int c = 0; c < count; ++c) t[c] = queries[c][i];
        tail[i - body] = _mm256_loadu_pd(t);
    }
    for (int r = 0; r < R; ++r) {
        __m256d v[4];
        for (int c = 0; c < 4; ++c) v[c] = c < C ? a[r][c] : _mm256_setzero_pd();
        const __m256d u01 =
            _mm256_add_pd(_mm256_permute2f128_pd(v[0], v[1], 0x20), _mm256_permute2f128_pd(v[0], v[1], 0x31));
        const __m256d u23 =
            _mm256_add_pd(_mm256_permute2f128_pd(v[2], v[3], 0x20), _mm256_permute2f128_pd(v[2], v[3], 0x31));
        __m256d d = _mm256_permute4x64_pd(_mm256_hadd_pd(u01, u23), _MM_SHUFFLE(3, 1, 2, 0));
        for (std::int64_t i = body; i < dims; ++i)
            d = _mm256_add_pd(d, _mm256_mul_pd(_mm256_set1_pd(x[r][i]), tail[i - body]));
        double res[4];
        _mm256_storeu_pd(res, d);
        for (int c = 0; c < count; ++c) out[c][row + r] = res[c];
    }
}

// A zmm register holds the running sums of one sample against two queries,
// each half exactly an AVX2 lane set: z[p] points to the queries 2p and 2p + 1
// packed four by four (pack_pairs), and the sample's four doubles are
// broadcast to both halves.
template <int R, int P>
BOXDESCENT_TARGET_AVX512 inline void sums_avx512(__m512d (&a)[R][P], const double* const* x, const double* const* z,
                                                 std::int64_t begin, std::int64_t end, const double* const* ahead) {
    const double* xp[R];
    const double* zp[P];
    for (int r = 0; r < R; ++r) xp[r] = x[r];
    for (int p = 0; p < P; ++p) zp[p] = z[p];
    for (std::int64_t i = begin; i < end; i += 4) {
        // The next group's samples, a cache line of each per two steps:
        // half of them at even steps, the other half at odd ones.
        if (ahead != nullptr) {
            if constexpr (R % 2 == 0) {
                const int h = static_cast<int>((i >> 2) & 1);
                for (int r = 0; r < R / 2; ++r)
                    _mm_prefetch(reinterpret_cast<const char*>(ahead[2 * r + h] + i), _MM_HINT_T0);
            } else {
                for (int r = 0; r < R; ++r) _mm_prefetch(reinterpret_cast<const char*>(ahead[r] + i), _MM_HINT_T0);
            }
        }
        __m512d zv[P];
        for (int p = 0; p < P; ++p) zv[p] = _mm512_loadu_pd(zp[p] + 2 * i);
        for (int r = 0; r < R; ++r) {
            const __m512d xv = _mm512_broadcast_f64x4(_mm256_loadu_pd(xp[r] + i));
            for (int p = 0; p < P; ++p) a[r][p] = _mm512_add_pd(a[r][p], _mm512_mul_pd(xv, zv[p]));
        }
    }
}

// The sums land in acc as tile_avx2's of R x 2P.
template <int R, int P>
BOXDESCENT_TARGET_AVX512 void tile_avx512(const double* const* x, const double* const* z, std::int64_t begin,
                                          std::int64_t end, double* acc, const double* const* ahead) {
    constexpr int C = 2 * P;
    __m512d a[R][P];
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p) a[r][p] = _mm512_loadu_pd(acc + (r * C + 2 * p) * 4);
    sums_avx512<R, P>(a, x, z, begin, end, ahead);
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p) _mm512_storeu_pd(acc + (r * C + 2 * p) * 4, a[r][p]);
}

// finish_scalar's dot products from tile_avx512's sums, eight queries of a
// row in one register. 128-bit lanes [s0 s1] of four queries side by side
// plus their [s2 s3] give [s0 + s2, s1 + s3] per query (pairs 0, 1 in one
// register, 2, 3 in another); the low elements of the two plus their high
// ones give (s0 + s2) + (s1 + s3) in the order 0, 4, 1, 5, 2, 6, 3, 7,
// permuted back. The tail's products are then added lane by lane, in order.
template <int R, int P>
BOXDESCENT_TARGET_AVX512 void finish_avx512(const double* const* x, const double* const* z,
                                            const double* const* queries, int count, std::int64_t body,
                                            std::int64_t dims, double* const* out, std::int32_t row,
                                            const double* const* ahead, const tile_rbf* k) {
    static_assert(P <= 4, "one register of results per row");
    __m512d a[R][P];
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p) a[r][p] = _mm512_setzero_pd();
    sums_avx512<R, P>(a, x, z, 0, body, ahead);
    __m512d tail[3];
    for (std::int64_t i = body; i < dims; ++i) {
        double t[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int c = 0; c < count; ++c) t[c] = queries[c][i];
        tail[i - body] = _mm512_loadu_pd(t);
    }
    const __m512i natural = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    // Every lane kept: the zero-masked forms, whose plain ones pass GCC 12 an
    // undefined register and warn (its bug 105593).
    const __mmask8 all = 0xFF;
    const __mmask8 live = static_cast<__mmask8>((1u << count) - 1);
    const __m512d sq_queries = k != nullptr ? _mm512_maskz_loadu_pd(live, k->sq_queries) : _mm512_setzero_pd();
    const __m512d label_queries =
        k != nullptr && k->label_rows != nullptr ? _mm512_maskz_loadu_pd(live, k->label_queries) : _mm512_setzero_pd();
    for (int r = 0; r < R; ++r) {
        __m512d v[4];
        for (int p = 0; p < 4; ++p) v[p] = p < P ? a[r][p] : _mm512_setzero_pd();
        const __m512d t01 = _mm512_add_pd(_mm512_maskz_shuffle_f64x2(all, v[0], v[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                          _mm512_maskz_shuffle_f64x2(all, v[0], v[1], _MM_SHUFFLE(3, 1, 3, 1)));
        const __m512d t23 = _mm512_add_pd(_mm512_maskz_shuffle_f64x2(all, v[2], v[3], _MM_SHUFFLE(2, 0, 2, 0)),
                                          _mm512_maskz_shuffle_f64x2(all, v[2], v[3], _MM_SHUFFLE(3, 1, 3, 1)));
        __m512d d = _mm512_maskz_permutexvar_pd(
            all, natural,
            _mm512_add_pd(_mm512_maskz_unpacklo_pd(all, t01, t23), _mm512_maskz_unpackhi_pd(all, t01, t23)));
        for (std::int64_t i = body; i < dims; ++i)
            d = _mm512_add_pd(d, _mm512_mul_pd(_mm512_set1_pd(x[r][i]), tail[i - body]));
        if (k != nullptr) {
            __m512d d2 = _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(k->sq_rows[r]), sq_queries),
                                       _mm512_mul_pd(_mm512_set1_pd(2.0), d));
            d2 = _mm512_max_pd(_mm512_setzero_pd(), d2);  // 0.0 > d2 ? 0.0 : d2
            d = exp_avx512(_mm512_mul_pd(_mm512_set1_pd(k->neg_gamma), d2));
            if (k->label_rows != nullptr)
                d = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(k->label_rows[r]), label_queries), d);
        }
        double res[8];
        _mm512_storeu_pd(res, d);
        for (int c = 0; c < count; ++c) out[c][row + r] = res[c];
    }
}
#endif

using tile_fn = void (*)(const double* const*, const double* const*, std::int64_t, std::int64_t, double*,
                         const double* const*);

using finish_fn = void (*)(const double* const*, const double* const*, const double* const*, int, std::int64_t,
                           std::int64_t, double* const*, std::int32_t, const double* const*, const tile_rbf*);

struct tile_table {
    tile_fn fn[max_tile_rows][max_tile_queries];
    finish_fn finish[max_tile_rows][max_tile_queries];
};

struct scalar_tiles {
    static constexpr int rows = tile_rows, queries = tile_queries;
    template <int R, int C>
    static constexpr tile_fn get() {
        return &tile_scalar<R, C>;
    }
    template <int R, int C>
    static constexpr finish_fn get_finish() {
        return &finish_scalar<R, C>;
    }
};

#if BOXDESCENT_COLUMNS_AVX2
struct avx2_tiles {
    static constexpr int rows = tile_rows, queries = tile_queries;
    template <int R, int C>
    static constexpr tile_fn get() {
        return &tile_avx2<R, C>;
    }
    template <int R, int C>
    static constexpr finish_fn get_finish() {
        return &finish_avx2<R, C>;
    }
};

// C queries take (C + 1) / 2 pairs, the last one padded with zeros.
struct avx512_tiles {
    static constexpr int rows = wide_tile_rows, queries = wide_tile_queries;
    template <int R, int C>
    static constexpr tile_fn get() {
        return &tile_avx512<R, (C + 1) / 2>;
    }
    template <int R, int C>
    static constexpr finish_fn get_finish() {
        return &finish_avx512<R, (C + 1) / 2>;
    }
};
#endif

template <class T, int R, int C>
constexpr void fill_table(tile_table& t) {
    t.fn[R - 1][C - 1] = T::template get<R, C>();
    t.finish[R - 1][C - 1] = T::template get_finish<R, C>();
    if constexpr (C > 1)
        fill_table<T, R, C - 1>(t);
    else if constexpr (R > 1)
        fill_table<T, R - 1, T::queries>(t);
}

template <class T>
constexpr tile_table make_table() {
    tile_table t{};
    fill_table<T, T::rows, T::queries>(t);
    return t;
}

// The path's code: its tiles and its RBF finish.
struct path_code {
    tile_fn tiles[max_tile_rows][max_tile_queries];
    // The same tiles for samples of one chunk or less, which finish the dot
    // products in their registers and write them.
    finish_fn finish[max_tile_rows][max_tile_queries];
    bool finish_rbf = false;     // and form RBF values (tile_rbf) there
    int rows = tile_rows;        // per tile
    int queries = tile_queries;  // per tile
    bool paired = false;         // tiles take packed pairs of queries
    // One sample against one or two queries, plain query pointers: the
    // streaming passes and the squared norms.
    tile_fn stream[stream_columns];
    // RBF on samples of 1, 2 and 3 dimensions.
    void (*small_rbf[3])(const path_code&, const kernel_function&, const sample_matrix&, const double*,
                         const std::int32_t*, std::int32_t, std::int32_t, const double* const*, const std::int32_t*,
                         std::int32_t, double* const*, double*, double*);
    void (*exp_n)(const double*, double*, std::int64_t);
    // RBF on laid-out rows of 1, 2 and 3 dimensions.
    void (*laid_out[3])(const path_code&, double, const kernel_columns::laid_out_rows&, std::int32_t, std::int32_t,
                        const double*, double, double, double*, double*);
    path taken;  // whose code this is
};

void exp_n_scalar(const double* in, double* out, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) out[i] = exp_scalar(in[i]);
}

template <class T>
void set_tiles(path_code& code) {
    const tile_table t = make_table<T>();
    std::memcpy(code.tiles, t.fn, sizeof code.tiles);
    std::memcpy(code.finish, t.finish, sizeof code.finish);
    code.rows = T::rows;
    code.queries = T::queries;
}

template <int D>
void rbf_small_block(const path_code& code, const kernel_function& f, const sample_matrix& X, const double* sq,
                     const std::int32_t* rows, std::int32_t begin, std::int32_t end, const double* const* queries,
                     const std::int32_t* which, std::int32_t count, double* const* out, double* sq_rows,
                     double* scratch);
template <int D>
void laid_out_block(const path_code& code, double neg_gamma, const kernel_columns::laid_out_rows& L, std::int32_t begin,
                    std::int32_t end, const double* z, double sq_col, double label_col, double* o, double* scratch);
#if BOXDESCENT_COLUMNS_AVX2
template <int D>
BOXDESCENT_TARGET_AVX512 void rbf_small_block_avx512(const path_code&, const kernel_function& f, const sample_matrix& X,
                                                     const double* sq, const std::int32_t* rows, std::int32_t begin,
                                                     std::int32_t end, const double* const* queries,
                                                     const std::int32_t* which, std::int32_t count, double* const* out,
                                                     double* sq_rows, double*);
template <int D>
BOXDESCENT_TARGET_AVX512 void laid_out_block_avx512(const path_code&, double neg_gamma,
                                                    const kernel_columns::laid_out_rows& L, std::int32_t begin,
                                                    std::int32_t end, const double* z, double sq_col, double label_col,
                                                    double* o, double*);
#endif

path_code code_for(path p) {
    path_code code{};
#if BOXDESCENT_COLUMNS_AVX2
    if (p == path::avx2 || p == path::avx512) {
        set_tiles<avx2_tiles>(code);
        code.stream[0] = &tile_avx2<1, 1, prefetch_ahead>;
        code.stream[1] = &tile_avx2<1, 2, prefetch_ahead>;
        code.small_rbf[0] = &rbf_small_block<1>;
        code.small_rbf[1] = &rbf_small_block<2>;
        code.small_rbf[2] = &rbf_small_block<3>;
        code.exp_n = &exp_n_avx2;
        code.laid_out[0] = &laid_out_block<1>;
        code.laid_out[1] = &laid_out_block<2>;
        code.laid_out[2] = &laid_out_block<3>;
        code.taken = path::avx2;
        if (p == path::avx512) {
            set_tiles<avx512_tiles>(code);
            code.paired = true;
            code.finish_rbf = true;
            code.small_rbf[0] = &rbf_small_block_avx512<1>;
            code.small_rbf[1] = &rbf_small_block_avx512<2>;
            code.small_rbf[2] = &rbf_small_block_avx512<3>;
            code.exp_n = &exp_n_avx512;
            code.laid_out[0] = &laid_out_block_avx512<1>;
            code.laid_out[1] = &laid_out_block_avx512<2>;
            code.laid_out[2] = &laid_out_block_avx512<3>;
            code.taken = path::avx512;
        }
        return code;
    }
#endif
    (void)p;
    set_tiles<scalar_tiles>(code);
    code.stream[0] = &tile_scalar<1, 1>;
    code.stream[1] = &tile_scalar<1, 2>;
    code.small_rbf[0] = &rbf_small_block<1>;
    code.small_rbf[1] = &rbf_small_block<2>;
    code.small_rbf[2] = &rbf_small_block<3>;
    code.exp_n = &exp_n_scalar;
    code.laid_out[0] = &laid_out_block<1>;
    code.laid_out[1] = &laid_out_block<2>;
    code.laid_out[2] = &laid_out_block<3>;
    code.taken = path::scalar;
    return code;
}

double dense_dot(const path_code& code, const double* x, const double* z, std::int64_t dims) {
    const std::int64_t body = dims & ~std::int64_t{3};
    double acc[4] = {0.0, 0.0, 0.0, 0.0};
    if (body > 0) code.stream[0](&x, &z, 0, body, acc, nullptr);
    return finish_dot(acc, x, z, body, dims);
}

// ---- the kernel values, applied in place to a block of dot products ------

// out[r] = k(out[r]) for the block; sq_rows[r] is the squared norm of its
// sample, sq_col the query's. Scalar but for the RBF's exp, whose arguments
// are formed in scratch first.
void apply_kernel(const path_code& code, const kernel_function& f, double* out, const double* sq_rows, double sq_col,
                  std::int32_t n, double* scratch) {
    switch (f.kind) {
        case kernel_kind::linear: return;
        case kernel_kind::rbf: {
            const double neg_gamma = -f.gamma;
            for (std::int32_t r = 0; r < n; ++r) {
                double d2 = (sq_rows[r] + sq_col) - 2.0 * out[r];
                d2 = 0.0 > d2 ? 0.0 : d2;
                scratch[r] = neg_gamma * d2;
            }
            code.exp_n(scratch, out, n);
            return;
        }
        case kernel_kind::polynomial:
        case kernel_kind::sigmoid:
            for (std::int32_t r = 0; r < n; ++r) out[r] = kernel_value(f, out[r], sq_rows[r], sq_col);
            return;
    }
}

std::int32_t row_at(const std::int32_t* rows, std::int32_t r) { return rows == nullptr ? r : rows[r]; }

// RBF on samples of D < 4 dimensions, a block of rows against each query in
// one pass: the dot product (the plain loop's, from +0), the squared
// distance and the exponent formed together into scratch, then the exp. The
// same operations in the same order as the plain loop followed by
// apply_kernel, without the round trip through out.
template <int D>
void rbf_small_block(const path_code& code, const kernel_function& f, const sample_matrix& X, const double* sq,
                     const std::int32_t* rows, std::int32_t begin, std::int32_t end, const double* const* queries,
                     const std::int32_t* which, std::int32_t count, double* const* out, double* sq_rows,
                     double* scratch) {
    const double neg_gamma = -f.gamma;
    const std::int32_t n = end - begin;
    for (std::int32_t r = 0; r < n; ++r) sq_rows[r] = sq[row_at(rows, begin + r)];
    for (std::int32_t c = 0; c < count; ++c) {
        const double* z = queries[c];
        const double sq_col = sq[which[c]];
        for (std::int32_t r = 0; r < n; ++r) {
            const double* x = X.dense + static_cast<std::int64_t>(row_at(rows, begin + r)) * D;
            double dot = 0.0;
            for (int i = 0; i < D; ++i) dot = dot + x[i] * z[i];
            double d2 = (sq_rows[r] + sq_col) - 2.0 * dot;
            d2 = 0.0 > d2 ? 0.0 : d2;
            scratch[r] = neg_gamma * d2;
        }
        code.exp_n(scratch, out[c] + begin, n);
    }
}

using rbf_small_fn = decltype(&rbf_small_block<1>);

#if BOXDESCENT_COLUMNS_AVX2
// rbf_small_block with a lane per row, eight rows at a time (the last group
// masked): each lane does the scalar loop's operations in its order, the exp
// included, so the bits are the same. The block's coordinates and squared
// norms are laid out coordinate by coordinate once for all queries (plain
// copies: gathers measured slower).
template <int D>
BOXDESCENT_TARGET_AVX512 void rbf_small_block_avx512(const path_code&, const kernel_function& f, const sample_matrix& X,
                                                     const double* sq, const std::int32_t* rows, std::int32_t begin,
                                                     std::int32_t end, const double* const* queries,
                                                     const std::int32_t* which, std::int32_t count, double* const* out,
                                                     double* sq_rows, double*) {
    const std::int32_t n = end - begin;
    double coordinate[D][block_rows];
    for (std::int32_t r = 0; r < n; ++r) {
        const std::int32_t i = row_at(rows, begin + r);
        const double* x = X.dense + static_cast<std::int64_t>(i) * D;
        for (int k = 0; k < D; ++k) coordinate[k][r] = x[k];
        sq_rows[r] = sq[i];
    }
    const __m512d neg_gamma = _mm512_set1_pd(-f.gamma), zero = _mm512_setzero_pd(), two = _mm512_set1_pd(2.0);
    for (std::int32_t c = 0; c < count; ++c) {
        const double* z = queries[c];
        __m512d zk[D];
        for (int k = 0; k < D; ++k) zk[k] = _mm512_set1_pd(z[k]);
        const __m512d sq_col = _mm512_set1_pd(sq[which[c]]);
        double* o = out[c] + begin;
        for (std::int32_t r = 0; r < n; r += 8) {
            const __mmask8 live = static_cast<__mmask8>(n - r >= 8 ? 0xFF : (1u << (n - r)) - 1);
            __m512d dot = zero;
            for (int k = 0; k < D; ++k)
                dot = _mm512_add_pd(dot, _mm512_mul_pd(_mm512_maskz_loadu_pd(live, coordinate[k] + r), zk[k]));
            __m512d d2 =
                _mm512_sub_pd(_mm512_add_pd(_mm512_maskz_loadu_pd(live, sq_rows + r), sq_col), _mm512_mul_pd(two, dot));
            d2 = _mm512_max_pd(zero, d2);  // 0.0 > d2 ? 0.0 : d2
            _mm512_mask_storeu_pd(o + r, live, exp_avx512(_mm512_mul_pd(neg_gamma, d2)));
        }
    }
}
#endif

// Doubles ahead that a streaming pass asks for the samples, by its code.
std::int64_t stream_ahead(tile_fn stream) {
#if BOXDESCENT_COLUMNS_AVX2
    if (stream == &tile_avx2<1, 1, prefetch_ahead> || stream == &tile_avx2<1, 2, prefetch_ahead>) return prefetch_ahead;
#endif
    (void)stream;
    return 0;
}

// One query against rows [begin, end) of laid-out rows: rbf_small_block's
// operations on coordinates read in place, then the labels' product, as a
// labelled kernel's Hessian forms it.
template <int D>
void laid_out_block(const path_code& code, double neg_gamma, const kernel_columns::laid_out_rows& L, std::int32_t begin,
                    std::int32_t end, const double* z, double sq_col, double label_col, double* o, double* scratch) {
    const std::size_t stride = L.rows.size();
    const double* x = L.coordinates.data();
    for (std::int32_t r = begin; r < end; ++r) {
        double dot = 0.0;
        for (int k = 0; k < D; ++k) dot = dot + x[k * stride + r] * z[k];
        double d2 = (L.squared_norms[r] + sq_col) - 2.0 * dot;
        d2 = 0.0 > d2 ? 0.0 : d2;
        scratch[r - begin] = neg_gamma * d2;
    }
    code.exp_n(scratch, o + begin, end - begin);
    if (L.row_labels.empty()) return;
    for (std::int32_t r = begin; r < end; ++r) o[r] = (L.row_labels[r] * label_col) * o[r];
}

#if BOXDESCENT_COLUMNS_AVX2
// laid_out_block with a lane per row, as rbf_small_block_avx512.
template <int D>
BOXDESCENT_TARGET_AVX512 void laid_out_block_avx512(const path_code&, double neg_gamma,
                                                    const kernel_columns::laid_out_rows& L, std::int32_t begin,
                                                    std::int32_t end, const double* z, double sq_col, double label_col,
                                                    double* o, double*) {
    const std::size_t stride = L.rows.size();
    const double* x = L.coordinates.data();
    const double* sq = L.squared_norms.data();
    const double* labels = L.row_labels.empty() ? nullptr : L.row_labels.data();
    const __m512d ng = _mm512_set1_pd(neg_gamma), zero = _mm512_setzero_pd(), two = _mm512_set1_pd(2.0);
    const __m512d sqc = _mm512_set1_pd(sq_col), lc = _mm512_set1_pd(label_col);
    __m512d zk[D];
    for (int k = 0; k < D; ++k) zk[k] = _mm512_set1_pd(z[k]);
    for (std::int32_t r = begin; r < end; r += 8) {
        const __mmask8 live = static_cast<__mmask8>(end - r >= 8 ? 0xFF : (1u << (end - r)) - 1);
        __m512d dot = zero;
        for (int k = 0; k < D; ++k)
            dot = _mm512_add_pd(dot, _mm512_mul_pd(_mm512_maskz_loadu_pd(live, x + k * stride + r), zk[k]));
        __m512d d2 = _mm512_sub_pd(_mm512_add_pd(_mm512_maskz_loadu_pd(live, sq + r), sqc), _mm512_mul_pd(two, dot));
        d2 = _mm512_max_pd(zero, d2);  // 0.0 > d2 ? 0.0 : d2
        __m512d k = exp_avx512(_mm512_mul_pd(ng, d2));
        if (labels != nullptr) k = _mm512_mul_pd(_mm512_mul_pd(_mm512_maskz_loadu_pd(live, labels + r), lc), k);
        _mm512_mask_storeu_pd(o + r, live, k);
    }
}
#endif

// A labelled kernel's elements, (label_row * label_column) * k, formed by
// the thread that computed the block, while its values are in L1.
void label_block(const double* labels, const std::int32_t* which, std::int32_t count, const std::int32_t* rows,
                 std::int32_t begin, std::int32_t end, double* const* out) {
    if (labels == nullptr) return;
    for (std::int32_t c = 0; c < count; ++c) {
        const double yj = labels[which[c]];
        double* const o = out[c];
        for (std::int32_t r = begin; r < end; ++r) o[r] = (labels[row_at(rows, r)] * yj) * o[r];
    }
}

// A pass of more than one block takes every thread, even where some get no
// block: libgomp ends the threads that a smaller team leaves out, and the
// next full team starts them again (about 75 times in a solve of 30,000
// samples on 8 threads, each a pair of thread starts).
int threads_for(int threads, std::int32_t blocks) { return blocks > 1 ? std::max(threads, 1) : 1; }

// Blocks a thread takes at a time: about four grabs per thread by default.
// One block of a low-dimensional column is a fraction of a microsecond of
// work, less than what taking it from a shared counter costs when every
// thread does so. A block of dense samples with lanes is tens of
// microseconds: sixteen grabs per thread there, which cut the wait at a
// pass's end for the last grab from about 12 % of a tops-30k solve's time
// in its passes on 8 threads to 4 % (64 grabs read the samples slower).
std::int32_t blocks_per_grab(std::int32_t blocks, int team, int grabs = 4) {
    return std::max<std::int32_t>(1, blocks / (grabs * team));
}

// Returns the path whose tiles ran.
path compute_dense(const path_code& code, const sample_matrix& X, const kernel_function& f, const double* sq,
                   const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                   double* const* out, int threads, const double* labels, pass_taken* taken) {
    const std::int64_t dims = X.dims;
    const std::int64_t body = dims & ~std::int64_t{3};
    const std::int32_t blocks = (nrows + block_rows - 1) / block_rows;
    const int team = threads_for(threads, blocks);
    std::vector<const double*> queries(static_cast<std::size_t>(count));
    for (std::int32_t c = 0; c < count; ++c) queries[c] = X.dense + static_cast<std::int64_t>(which[c]) * dims;
    const bool streaming = count <= stream_columns;
    const bool paired = code.paired && !streaming && body > 0;  // no lanes below 4 dimensions
    // Paired tiles read the queries two by two, four doubles of each in
    // turn; an odd count's last pair has zeros beside it, whose sums are
    // never read. Row tiles of a query group of C keep their sums at a
    // stride of C rounded up to even.
    const std::int32_t padded = paired ? (count + 1) & ~1 : count;
    std::vector<double> packed(paired ? static_cast<std::size_t>(padded) * body : 0, 0.0);
    std::vector<const double*> pairs(static_cast<std::size_t>(padded / 2));
    if (paired) {
        for (std::int32_t c = 0; c < count; ++c) {
            double* dst = packed.data() + static_cast<std::size_t>(c / 2) * 2 * body + (c % 2) * 4;
            for (std::int64_t i = 0; i < body; i += 4) std::memcpy(dst + 2 * i, queries[c] + i, 4 * sizeof(double));
        }
        for (std::int32_t p = 0; p < padded / 2; ++p) pairs[p] = packed.data() + static_cast<std::size_t>(p) * 2 * body;
    }
    const int step = code.rows;
    // Samples of one chunk: no running sums kept between chunks, so the tiles
    // finish the dot products themselves (the sums' stores, zeroing and
    // reloads weighed as much as the products at 16 dimensions).
    const bool one_chunk = body <= dims_chunk;
    // Per thread: the running sums of a group of rows against every query,
    // the block's squared norms and the RBF's scratch.
    const std::size_t acc_size =
        one_chunk ? static_cast<std::size_t>(count) * 4 : static_cast<std::size_t>(group_rows) * padded * 4;
    // RBF values formed in the tiles, while the dot products are in registers.
    const bool rbf_in_tiles = one_chunk && !streaming && code.finish_rbf && f.kind == kernel_kind::rbf;
    std::vector<double> sq_queries(rbf_in_tiles ? static_cast<std::size_t>(count) : 0);
    std::vector<double> label_queries(rbf_in_tiles && labels != nullptr ? static_cast<std::size_t>(count) : 0);
    for (std::size_t c = 0; c < sq_queries.size(); ++c) sq_queries[c] = sq[which[c]];
    for (std::size_t c = 0; c < label_queries.size(); ++c) label_queries[c] = labels[which[c]];
    const std::size_t per_thread = acc_size + 3 * block_rows;
    std::vector<double> work(per_thread * static_cast<std::size_t>(team));

    rbf_small_fn small_rbf = nullptr;
    if (f.kind == kernel_kind::rbf && dims >= 1 && dims <= 3) small_rbf = code.small_rbf[dims - 1];
    const std::int32_t chunk = blocks_per_grab(blocks, team, small_rbf == nullptr && body > 0 ? 16 : 4);
    // The scalar tiles have no prefetch.
    const bool fetch_next = code.taken != path::scalar;
    if (taken != nullptr && small_rbf == nullptr && body > 0) {
        taken->rows_per_tile = streaming ? 1 : step;
        taken->fetched_ahead = streaming ? stream_ahead(code.stream[count - 1]) : 0;
        taken->next_group_fetched = !streaming && fetch_next;
        taken->finished_in_tiles = !streaming && one_chunk;
        taken->rbf_in_tiles = rbf_in_tiles;
    }

#pragma omp parallel num_threads(team) if (team > 1)
    {
        double* const acc = work.data() + per_thread * static_cast<std::size_t>(omp_get_thread_num());
        double* const sq_rows = acc + acc_size;
        double* const scratch = sq_rows + block_rows;
        double* const label_rows = scratch + block_rows;
#pragma omp for schedule(dynamic, chunk)
        for (std::int32_t b = 0; b < blocks; ++b) {
            const std::int32_t begin = b * block_rows, end = std::min(nrows, begin + block_rows);
            if (rbf_in_tiles) {
                for (std::int32_t r = begin; r < end; ++r) sq_rows[r - begin] = sq[row_at(rows, r)];
                if (labels != nullptr)
                    for (std::int32_t r = begin; r < end; ++r) label_rows[r - begin] = labels[row_at(rows, r)];
            }
            // Fewer than four dimensions: no lanes, only the tail, which a
            // plain loop forms in the same order (from +0, as the lanes' sum).
            if (small_rbf != nullptr) {
                small_rbf(code, f, X, sq, rows, begin, end, queries.data(), which, count, out, sq_rows, scratch);
                label_block(labels, which, count, rows, begin, end, out);
                continue;
            }
            if (body == 0) {
                for (std::int32_t r = begin; r < end; ++r) {
                    const double* x = X.dense + static_cast<std::int64_t>(row_at(rows, r)) * dims;
                    for (std::int32_t c = 0; c < count; ++c) {
                        const double* z = queries[c];
                        double dot = 0.0;
                        for (std::int64_t i = 0; i < dims; ++i) dot = dot + x[i] * z[i];
                        out[c][r] = dot;
                    }
                }
            } else if (streaming) {
                // A row at a time, all of it at once: the queries stay in L1 anyway.
                for (std::int32_t g = begin; g < end; ++g) {
                    const double* x = X.dense + static_cast<std::int64_t>(row_at(rows, g)) * dims;
                    std::fill(acc, acc + static_cast<std::size_t>(count) * 4, 0.0);
                    code.stream[count - 1](&x, queries.data(), 0, body, acc, nullptr);
                    for (std::int32_t c = 0; c < count; ++c)
                        out[c][g] = finish_dot(acc + c * 4, x, queries[c], body, dims);
                }
            } else {
                for (std::int32_t s = begin; s < end; s += group_rows) {
                    const std::int32_t s_end = std::min(end, s + group_rows);
                    const int tiles = static_cast<int>((s_end - s + step - 1) / step);
                    // This group's rows, and the next group's (the next
                    // block's first when this is the last), fetched while
                    // this one is worked on.
                    const double* x[group_rows];
                    const double* next[group_rows];
                    for (int r = 0; r < group_rows; ++r) {
                        const std::int32_t k = std::min(s + r, s_end - 1), n = std::min(s_end + r, nrows - 1);
                        x[r] = X.dense + static_cast<std::int64_t>(row_at(rows, k)) * dims;
                        next[r] = X.dense + static_cast<std::int64_t>(row_at(rows, n)) * dims;
                    }
                    if (one_chunk) {
                        for (int t = 0; t < tiles; ++t) {
                            const int R = static_cast<int>(std::min<std::int32_t>(step, s_end - s - t * step));
                            const std::int32_t first = s + t * step;
                            for (std::int32_t q = 0; q < count; q += code.queries) {
                                const int C = static_cast<int>(std::min<std::int32_t>(code.queries, count - q));
                                const double* const* z = paired ? pairs.data() + q / 2 : queries.data() + q;
                                tile_rbf k{};
                                if (rbf_in_tiles)
                                    k = tile_rbf{-f.gamma, sq_rows + (first - begin),
                                                 labels != nullptr ? label_rows + (first - begin) : nullptr,
                                                 sq_queries.data() + q,
                                                 labels != nullptr ? label_queries.data() + q : nullptr};
                                code.finish[R - 1][C - 1](x + t * step, z, queries.data() + q, C, body, dims, out + q,
                                                          first, q == 0 && fetch_next ? next + t * step : nullptr,
                                                          rbf_in_tiles ? &k : nullptr);
                            }
                        }
                        continue;
                    }
                    std::fill(acc, acc + acc_size, 0.0);
                    for (std::int64_t c0 = 0; c0 < body; c0 += dims_chunk) {
                        const std::int64_t c1 = std::min(body, c0 + dims_chunk);
                        for (int t = 0; t < tiles; ++t) {
                            const int R = static_cast<int>(std::min<std::int32_t>(step, s_end - s - t * step));
                            double* const at = acc + static_cast<std::size_t>(t) * step * padded * 4;
                            for (std::int32_t q = 0; q < count; q += code.queries) {
                                const int C = static_cast<int>(std::min<std::int32_t>(code.queries, count - q));
                                const double* const* z = paired ? pairs.data() + q / 2 : queries.data() + q;
                                code.tiles[R - 1][C - 1](x + t * step, z, c0, c1,
                                                         at + static_cast<std::size_t>(q) * R * 4,
                                                         q == 0 && fetch_next ? next + t * step : nullptr);
                            }
                        }
                    }
                    for (int t = 0; t < tiles; ++t) {
                        const int R = static_cast<int>(std::min<std::int32_t>(step, s_end - s - t * step));
                        const double* const at = acc + static_cast<std::size_t>(t) * step * padded * 4;
                        for (std::int32_t q = 0; q < count; q += code.queries) {
                            const int C = static_cast<int>(std::min<std::int32_t>(code.queries, count - q));
                            const int stride = paired ? (C + 1) & ~1 : C;
                            const double* a = at + static_cast<std::size_t>(q) * R * 4;
                            for (int r = 0; r < R; ++r)
                                for (int c = 0; c < C; ++c)
                                    out[q + c][s + t * step + r] = finish_dot(a + (r * stride + c) * 4, x[t * step + r],
                                                                              queries[q + c], body, dims);
                        }
                    }
                }
            }
            if (rbf_in_tiles) continue;
            for (std::int32_t r = begin; r < end; ++r) sq_rows[r - begin] = sq[row_at(rows, r)];
            for (std::int32_t c = 0; c < count; ++c)
                apply_kernel(code, f, out[c] + begin, sq_rows, sq[which[c]], end - begin, scratch);
            label_block(labels, which, count, rows, begin, end, out);
        }
    }
    const path fallback = code.taken == path::avx512 ? path::avx2 : code.taken;
    if (small_rbf != nullptr) {
        // The lane-per-row RBF of a few dimensions is the AVX-512 path's own.
#if BOXDESCENT_COLUMNS_AVX2
        if (small_rbf == &rbf_small_block_avx512<1> || small_rbf == &rbf_small_block_avx512<2> ||
            small_rbf == &rbf_small_block_avx512<3>)
            return path::avx512;
#endif
        return fallback;
    }
    return paired ? path::avx512 : fallback;
}

void compute_sparse(const path_code& code, const sample_matrix& X, const kernel_function& f, const double* sq,
                    const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                    double* const* out, int threads, const double* labels, const dimension_ranks* ranks) {
    // The queries scattered once for all threads: a slot per dimension that
    // some query stores, with every query's value there side by side, so that
    // each stored entry of a sample meets all queries in one cache line or two.
    // A dimension no query stores reads slot 0, all zeros, as a dense zero
    // would be: a sample's dot product with a query then does not depend on
    // which other queries share its batch.
    // Entry e's dimension, or its rank among the dimensions stored.
    const std::int32_t* rank = ranks != nullptr ? ranks->rank.data() : nullptr;
    auto dim = [&](std::size_t e) -> std::size_t {
        return rank != nullptr ? static_cast<std::size_t>(rank[e]) : X.row_index[e];
    };
    std::vector<std::int32_t> slot(static_cast<std::size_t>(ranks != nullptr ? ranks->count : X.dims), 0);
    std::int32_t slots = 0;
    for (std::int32_t c = 0; c < count; ++c) {
        for (std::size_t e = X.column_start[which[c]]; e < X.column_start[which[c] + 1]; ++e) {
            std::int32_t& s = slot[dim(e)];
            if (s == 0) s = ++slots;
        }
    }
    std::vector<double> values((static_cast<std::size_t>(slots) + 1) * count, 0.0);
    for (std::int32_t c = 0; c < count; ++c) {
        for (std::size_t e = X.column_start[which[c]]; e < X.column_start[which[c] + 1]; ++e) {
            values[static_cast<std::size_t>(slot[dim(e)]) * count + c] = X.values[e];
        }
    }
    const std::int32_t blocks = (nrows + block_rows - 1) / block_rows;
    const int team = threads_for(threads, blocks);
    const std::int32_t chunk = blocks_per_grab(blocks, team);
    const std::size_t per_thread = static_cast<std::size_t>(count) + 2 * block_rows;
    std::vector<double> work(per_thread * static_cast<std::size_t>(team));

#pragma omp parallel num_threads(team) if (team > 1)
    {
        double* const acc = work.data() + per_thread * static_cast<std::size_t>(omp_get_thread_num());
        double* const sq_rows = acc + count;
        double* const scratch = sq_rows + block_rows;
#pragma omp for schedule(dynamic, chunk)
        for (std::int32_t b = 0; b < blocks; ++b) {
            const std::int32_t begin = b * block_rows, end = std::min(nrows, begin + block_rows);
            for (std::int32_t r = begin; r < end; ++r) {
                const std::int32_t i = row_at(rows, r);
                std::fill(acc, acc + count, 0.0);
                for (std::size_t e = X.column_start[i]; e < X.column_start[i + 1]; ++e) {
                    const double v = X.values[e];
                    const double* z = values.data() + static_cast<std::size_t>(slot[dim(e)]) * count;
                    for (std::int32_t c = 0; c < count; ++c) acc[c] = acc[c] + v * z[c];
                }
                for (std::int32_t c = 0; c < count; ++c) out[c][r] = acc[c];
                sq_rows[r - begin] = sq[i];
            }
            for (std::int32_t c = 0; c < count; ++c)
                apply_kernel(code, f, out[c] + begin, sq_rows, sq[which[c]], end - begin, scratch);
            label_block(labels, which, count, rows, begin, end, out);
        }
    }
}

}  // namespace

bool available(path p) {
    switch (p) {
        case path::scalar: return true;
        case path::avx2:
#if BOXDESCENT_COLUMNS_AVX2
            return kernel_available(kernel::avx2);
#else
            return false;
#endif
        case path::avx512:
#if BOXDESCENT_COLUMNS_AVX2
            return kernel_available(kernel::avx2) && scans::cpu_has_avx512();
#else
            return false;
#endif
    }
    return false;
}

path fastest() {
    if (available(path::avx512)) return path::avx512;
    return available(path::avx2) ? path::avx2 : path::scalar;
}

void exp_n_on(path p, const double* in, double* out, std::int64_t n) { code_for(p).exp_n(in, out, n); }

path exp_path(path p) {
    const auto fn = code_for(p).exp_n;
#if BOXDESCENT_COLUMNS_AVX2
    if (fn == &exp_n_avx512) return path::avx512;
    if (fn == &exp_n_avx2) return path::avx2;
#endif
    (void)fn;
    return path::scalar;
}

// tanh(a) = sign(a) (1 - e) / (1 + e), e = exp(-2|a|) in (0, 1]: no overflow
// for any |a|, and 1 at |a| = inf. Below |a| = 0.17 (2|a| < ln2/2) 1 - e
// would cancel: there, with m = expm1(-2|a|), tanh |a| = -m / (2 + m).
double strict_tanh(double a) {
    if (a != a) return a + a;
    const double t = std::fabs(a);
    double th;
    if (t < 0.17) {
        const double m = expm1_small(-2.0 * t);
        th = -m / (2.0 + m);
    } else {
        const double e = exp_scalar(-2.0 * t);
        th = (1.0 - e) / (1.0 + e);
    }
    return std::copysign(th, a);
}

double kernel_value(const kernel_function& f, double dot, double squared_norm_row, double squared_norm_column) {
    switch (f.kind) {
        case kernel_kind::linear: return dot;
        case kernel_kind::rbf: return rbf_value(-f.gamma, dot, squared_norm_row, squared_norm_column);
        case kernel_kind::polynomial: return power(f.gamma * dot + f.coef0, f.degree);
        case kernel_kind::sigmoid: return strict_tanh(f.gamma * dot + f.coef0);
    }
    return dot;
}

std::vector<double> squared_norms(path p, const sample_matrix& X) {
    std::vector<double> sq(static_cast<std::size_t>(std::max<std::int32_t>(0, X.samples)));
    if (X.dense != nullptr) {
        const path_code code = code_for(p);
        for (std::int32_t i = 0; i < X.samples; ++i) {
            const double* x = X.dense + static_cast<std::int64_t>(i) * X.dims;
            sq[i] = dense_dot(code, x, x, X.dims);
        }
    } else {
        for (std::int32_t i = 0; i < X.samples; ++i) {
            double s = 0.0;
            for (std::size_t e = X.column_start[i]; e < X.column_start[i + 1]; ++e) s = s + X.values[e] * X.values[e];
            sq[i] = s;
        }
    }
    return sq;
}

dimension_ranks rank_dimensions(const sample_matrix& X) {
    dimension_ranks r;
    if (X.dense != nullptr || X.samples <= 0) return r;
    const std::size_t stored = X.column_start[X.samples];
    // Up to here the scratch indexed by dimension costs less than the ranks.
    if (X.dims <= static_cast<std::int64_t>(2 * stored) + 65536) return r;
    std::vector<std::size_t> present(X.row_index, X.row_index + stored);
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    r.ranked = true;
    r.count = static_cast<std::int64_t>(present.size());
    r.rank.resize(stored);
    for (std::size_t e = 0; e < stored; ++e) {
        r.rank[e] = static_cast<std::int32_t>(std::lower_bound(present.begin(), present.end(), X.row_index[e]) -
                                              present.begin());
    }
    return r;
}

path compute_on(path p, const sample_matrix& X, const kernel_function& f, const double* squared_norms,
                const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                double* const* out, int threads, const dimension_ranks* ranks, pass_taken* taken,
                const double* labels) {
    const path_code code = code_for(p);
    if (count <= 0 || nrows <= 0) return code.taken;
    if (X.dense != nullptr) {
        return compute_dense(code, X, f, squared_norms, which, count, rows, nrows, out, threads, labels, taken);
    } else {
        compute_sparse(code, X, f, squared_norms, which, count, rows, nrows, out, threads, labels, ranks);
    }
    return code.taken;
}

std::unique_ptr<kernel_columns::laid_out_rows> lay_out(const sample_matrix& X, const kernel_function& f,
                                                       const double* squared_norms, const std::int32_t* rows,
                                                       std::int32_t nrows, const double* labels) {
    if (f.kind != kernel_kind::rbf || X.dense == nullptr || X.dims < 1 || X.dims > 3) return nullptr;
    const std::int64_t dims = X.dims;
    const std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(0, nrows));
    auto L = std::make_unique<kernel_columns::laid_out_rows>();
    L->rows.resize(n);
    L->coordinates.resize(n * static_cast<std::size_t>(dims));
    L->squared_norms.resize(n);
    if (labels != nullptr) L->row_labels.resize(n);
    L->labels = labels;
    for (std::size_t r = 0; r < n; ++r) {
        const std::int32_t i = row_at(rows, static_cast<std::int32_t>(r));
        L->rows[r] = i;
        for (std::int64_t k = 0; k < dims; ++k)
            L->coordinates[static_cast<std::size_t>(k) * n + r] = X.dense[i * dims + k];
        L->squared_norms[r] = squared_norms[i];
        if (labels != nullptr) L->row_labels[r] = labels[i];
    }
    return L;
}

path compute_laid_out_on(path p, const sample_matrix& X, const kernel_function& f, const double* squared_norms,
                         const kernel_columns::laid_out_rows& L, const std::int32_t* which, std::int32_t count,
                         double* const* out, int threads) {
    const path_code code = code_for(p);
    const auto lanes = code.laid_out[X.dims - 1];
    path ran = code.taken == path::avx512 ? path::avx2 : code.taken;
#if BOXDESCENT_COLUMNS_AVX2
    if (lanes == &laid_out_block_avx512<1> || lanes == &laid_out_block_avx512<2> || lanes == &laid_out_block_avx512<3>)
        ran = path::avx512;
#endif
    const std::int32_t nrows = static_cast<std::int32_t>(L.rows.size());
    if (count <= 0 || nrows <= 0) return ran;
    // Rows read in place cost little to start a block on: longer blocks.
    constexpr std::int32_t laid_out_block_rows = 4 * block_rows;
    const std::int32_t blocks = (nrows + laid_out_block_rows - 1) / laid_out_block_rows;
    const int team = threads_for(threads, blocks);
    const double neg_gamma = -f.gamma;
    auto run = [&](std::int32_t b, double* scratch) {
        const std::int32_t begin = b * laid_out_block_rows, end = std::min(nrows, begin + laid_out_block_rows);
        for (std::int32_t c = 0; c < count; ++c) {
            const std::int32_t j = which[c];
            lanes(code, neg_gamma, L, begin, end, X.dense + static_cast<std::int64_t>(j) * X.dims, squared_norms[j],
                  L.labels != nullptr ? L.labels[j] : 1.0, out[c], scratch);
        }
    };
    if (team == 1) {
        // No parallel region at all: a column here is a few microseconds.
        double scratch[laid_out_block_rows];
        for (std::int32_t b = 0; b < blocks; ++b) run(b, scratch);
        return ran;
    }
    const std::int32_t chunk = blocks_per_grab(blocks, team);
#pragma omp parallel num_threads(team)
    {
        double scratch[laid_out_block_rows];
#pragma omp for schedule(dynamic, chunk)
        for (std::int32_t b = 0; b < blocks; ++b) run(b, scratch);
    }
    return ran;
}

}  // namespace columns_detail

kernel_columns::kernel_columns(const sample_matrix& X, const kernel_function& f)
    : X_(X),
      f_(f),
      squared_norms_(columns_detail::squared_norms(columns_detail::fastest(), X)),
      ranks_(std::make_shared<const columns_detail::dimension_ranks>(columns_detail::rank_dimensions(X))) {}

std::int32_t kernel_columns::samples() const { return X_.samples; }

double kernel_columns::self(std::int32_t i) const {
    const double sq = squared_norms_[static_cast<std::size_t>(i)];
    return columns_detail::kernel_value(f_, sq, sq, sq);
}

void kernel_columns::compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows,
                             std::int32_t nrows, double* const* out, int threads, const double* labels) const {
    columns_detail::compute_on(columns_detail::fastest(), X_, f_, squared_norms_.data(), which, count, rows, nrows, out,
                               threads, ranks_->ranked ? ranks_.get() : nullptr, nullptr, labels);
}

std::unique_ptr<kernel_columns::laid_out_rows> kernel_columns::lay_out(const std::int32_t* rows, std::int32_t nrows,
                                                                       const double* labels) const {
    return columns_detail::lay_out(X_, f_, squared_norms_.data(), rows, nrows, labels);
}

void kernel_columns::compute(const laid_out_rows& L, const std::int32_t* which, std::int32_t count, double* const* out,
                             int threads) const {
    columns_detail::compute_laid_out_on(columns_detail::fastest(), X_, f_, squared_norms_.data(), L, which, count, out,
                                        threads);
}

double strict_exp(double x) { return columns_detail::exp_scalar(x); }

void strict_exp_n(const double* in, double* out, std::int64_t n) {
    columns_detail::exp_n_on(columns_detail::fastest(), in, out, n);
}

}  // namespace boxdescent
