// Dual coordinate descent on a factored Hessian: see factored_qp.h.
//
// Every value is computed in one fixed order of operations on every path:
// a dense dot product adds its products in sixteen lanes (lane l takes the
// entries l, l + 16, ...), folds the lanes in a fixed tree and adds the
// remainder in order, chunk by chunk, the chunks' sums then added in order;
// the vector paths do exactly these operations (AVX2 four lanes to a
// register, AVX-512 eight), and threads take whole chunks. An update of w
// is elementwise, whether done alone or in the loop of the next dot product.
#include "kernel/factored_qp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <omp.h>

#include "solver/box_qp_scans.h"
#include "solver/coordinate_descent_internal.h"
#include "solver/fixed_random.h"
#include "solver/solve_shell.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define BOXDESCENT_FACTORED_AVX2 1
#include <immintrin.h>
#define BOXDESCENT_TARGET_AVX2 __attribute__((target("avx2")))
#define BOXDESCENT_TARGET_AVX512 __attribute__((target("avx512f")))
#endif

namespace boxdescent {

bool factored_form_applies(const kernel_function& f, const double* d, std::int32_t n) {
    if (f.kind != kernel_kind::linear) return false;
    for (std::int32_t i = 0; d != nullptr && i < n; ++i) {
        if (!(d[i] >= 0.0)) return false;
    }
    return true;
}

namespace factored_detail {
namespace {

forced_path forced = forced_path::none;
code_use codes_used = code_use::by_size;

constexpr int lanes = 16;

// The lanes folded: ((l0..3 + l4..7) + (l8..11 + l12..15)) lane by lane,
// then ((f0 + f1) + (f2 + f3)).
inline double fold(const double* s) {
    double f[4];
    for (int k = 0; k < 4; ++k) f[k] = (s[k] + s[k + 4]) + (s[k + 8] + s[k + 12]);
    return (f[0] + f[1]) + (f[2] + f[3]);
}

// A sample's entries as the kernels read them: its stored doubles, or one
// byte per entry naming a double in a table of the sample set's distinct
// values. The table holds the very doubles that the samples store (by bit
// pattern), so every product and sum is the one of the stored doubles; a
// coded sample's doubles are also written out as they are read, so that the
// update of w after its step reads them from the first-level cache.
struct stored_entries {
    const double* x;
    double at(std::int64_t k) const { return x[k]; }
#if BOXDESCENT_FACTORED_AVX2
    BOXDESCENT_TARGET_AVX2 __m256d four(std::int64_t k) const { return _mm256_loadu_pd(x + k); }
    BOXDESCENT_TARGET_AVX512 __m512d eight(std::int64_t k) const { return _mm512_loadu_pd(x + k); }
#endif
};

struct coded_entries {
    const std::uint8_t* code;
    const double* table;
    double* out;
    double at(std::int64_t k) const {
        const double v = table[code[k]];
        out[k] = v;
        return v;
    }
#if BOXDESCENT_FACTORED_AVX2
    // The doubles loaded one by one, the codes taken from one load (x86:
    // the first code in the lowest byte): on the
    // processor measured a gather (vgatherdpd) took twice as long, and a
    // load per code a quarter longer.
    BOXDESCENT_TARGET_AVX2 __m256d four(std::int64_t k) const {
        std::uint32_t c;
        std::memcpy(&c, code + k, 4);
        const __m256d v = _mm256_set_pd(table[c >> 24], table[(c >> 16) & 255], table[(c >> 8) & 255], table[c & 255]);
        _mm256_storeu_pd(out + k, v);
        return v;
    }
    BOXDESCENT_TARGET_AVX512 __m512d eight(std::int64_t k) const {
        std::uint64_t c;
        std::memcpy(&c, code + k, 8);
        const __m512d v =
            _mm512_set_pd(table[c >> 56], table[(c >> 48) & 255], table[(c >> 40) & 255], table[(c >> 32) & 255],
                          table[(c >> 24) & 255], table[(c >> 16) & 255], table[(c >> 8) & 255], table[c & 255]);
        _mm512_storeu_pd(out + k, v);
        return v;
    }
#endif
};

template <class X>
double chunk_dot_scalar(X x, const double* w, std::int64_t n) {
    double s[lanes] = {};
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        for (int l = 0; l < lanes; ++l) s[l] = s[l] + x.at(k + l) * w[k + l];
    }
    double r = fold(s);
    for (; k < n; ++k) r = r + x.at(k) * w[k];
    return r;
}

void chunk_axpy_scalar(double t, const double* x, double* w, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k) w[k] = w[k] + t * x[k];
}

// w += t u, then x'w: each entry of w updated just before it is multiplied,
// so w passes through the registers once for both; the values and the sum's
// grouping are those of chunk_axpy followed by chunk_dot.
template <class X>
double chunk_axpy_dot_scalar(double t, const double* u, X x, double* w, std::int64_t n) {
    double s[lanes] = {};
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        for (int l = 0; l < lanes; ++l) {
            w[k + l] = w[k + l] + t * u[k + l];
            s[l] = s[l] + x.at(k + l) * w[k + l];
        }
    }
    double r = fold(s);
    for (; k < n; ++k) {
        w[k] = w[k] + t * u[k];
        r = r + x.at(k) * w[k];
    }
    return r;
}

#if BOXDESCENT_FACTORED_AVX2
template <class X>
BOXDESCENT_TARGET_AVX2 double chunk_dot_avx2(X x, const double* w, std::int64_t n) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(x.four(k), _mm256_loadu_pd(w + k)));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(x.four(k + 4), _mm256_loadu_pd(w + k + 4)));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(x.four(k + 8), _mm256_loadu_pd(w + k + 8)));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(x.four(k + 12), _mm256_loadu_pd(w + k + 12)));
    }
    double f[4];
    _mm256_storeu_pd(f, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
    double r = (f[0] + f[1]) + (f[2] + f[3]);
    for (; k < n; ++k) r = r + x.at(k) * w[k];
    return r;
}

BOXDESCENT_TARGET_AVX2 void chunk_axpy_avx2(double t, const double* x, double* w, std::int64_t n) {
    const __m256d tt = _mm256_set1_pd(t);
    std::int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        _mm256_storeu_pd(w + k, _mm256_add_pd(_mm256_loadu_pd(w + k), _mm256_mul_pd(tt, _mm256_loadu_pd(x + k))));
    }
    for (; k < n; ++k) w[k] = w[k] + t * x[k];
}

template <class X>
BOXDESCENT_TARGET_AVX2 double chunk_axpy_dot_avx2(double t, const double* u, X x, double* w, std::int64_t n) {
    const __m256d tt = _mm256_set1_pd(t);
    __m256d s[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        for (int r = 0; r < 4; ++r) {
            const __m256d wn =
                _mm256_add_pd(_mm256_loadu_pd(w + k + 4 * r), _mm256_mul_pd(tt, _mm256_loadu_pd(u + k + 4 * r)));
            _mm256_storeu_pd(w + k + 4 * r, wn);
            s[r] = _mm256_add_pd(s[r], _mm256_mul_pd(x.four(k + 4 * r), wn));
        }
    }
    double f[4];
    _mm256_storeu_pd(f, _mm256_add_pd(_mm256_add_pd(s[0], s[1]), _mm256_add_pd(s[2], s[3])));
    double r = (f[0] + f[1]) + (f[2] + f[3]);
    for (; k < n; ++k) {
        w[k] = w[k] + t * u[k];
        r = r + x.at(k) * w[k];
    }
    return r;
}

// The dense lanes eight to a register: lanes 0 .. 7 in a, 8 .. 15 in b.
template <class X>
BOXDESCENT_TARGET_AVX512 double chunk_dot_avx512(X x, const double* w, std::int64_t n) {
    __m512d a = _mm512_setzero_pd(), b = a;
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        a = _mm512_add_pd(a, _mm512_mul_pd(x.eight(k), _mm512_loadu_pd(w + k)));
        b = _mm512_add_pd(b, _mm512_mul_pd(x.eight(k + 8), _mm512_loadu_pd(w + k + 8)));
    }
    double lane[lanes];
    _mm512_storeu_pd(lane, a);
    _mm512_storeu_pd(lane + 8, b);
    double r = fold(lane);
    for (; k < n; ++k) r = r + x.at(k) * w[k];
    return r;
}

BOXDESCENT_TARGET_AVX512 void chunk_axpy_avx512(double t, const double* x, double* w, std::int64_t n) {
    const __m512d tt = _mm512_set1_pd(t);
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        _mm512_storeu_pd(w + k, _mm512_add_pd(_mm512_loadu_pd(w + k), _mm512_mul_pd(tt, _mm512_loadu_pd(x + k))));
    }
    for (; k < n; ++k) w[k] = w[k] + t * x[k];
}

template <class X>
BOXDESCENT_TARGET_AVX512 double chunk_axpy_dot_avx512(double t, const double* u, X x, double* w, std::int64_t n) {
    const __m512d tt = _mm512_set1_pd(t);
    __m512d a = _mm512_setzero_pd(), b = a;
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        const __m512d w0 = _mm512_add_pd(_mm512_loadu_pd(w + k), _mm512_mul_pd(tt, _mm512_loadu_pd(u + k)));
        const __m512d w1 = _mm512_add_pd(_mm512_loadu_pd(w + k + 8), _mm512_mul_pd(tt, _mm512_loadu_pd(u + k + 8)));
        _mm512_storeu_pd(w + k, w0);
        _mm512_storeu_pd(w + k + 8, w1);
        a = _mm512_add_pd(a, _mm512_mul_pd(x.eight(k), w0));
        b = _mm512_add_pd(b, _mm512_mul_pd(x.eight(k + 8), w1));
    }
    double lane[lanes];
    _mm512_storeu_pd(lane, a);
    _mm512_storeu_pd(lane + 8, b);
    double r = fold(lane);
    for (; k < n; ++k) {
        w[k] = w[k] + t * u[k];
        r = r + x.at(k) * w[k];
    }
    return r;
}
#endif

}  // namespace

struct dense_code {
    double (*dot)(stored_entries, const double*, std::int64_t);
    void (*axpy)(double, const double*, double*, std::int64_t);
    double (*axpy_dot)(double, const double*, stored_entries, double*, std::int64_t);
    double (*coded_dot)(coded_entries, const double*, std::int64_t);
    double (*coded_axpy_dot)(double, const double*, coded_entries, double*, std::int64_t);
};

dense_code pick() {
#if BOXDESCENT_FACTORED_AVX2
    if (avx512_path_available() && forced == forced_path::none)
        return {&chunk_dot_avx512<stored_entries>, &chunk_axpy_avx512, &chunk_axpy_dot_avx512<stored_entries>,
                &chunk_dot_avx512<coded_entries>, &chunk_axpy_dot_avx512<coded_entries>};
    if (vector_path_available() && forced != forced_path::scalar)
        return {&chunk_dot_avx2<stored_entries>, &chunk_axpy_avx2, &chunk_axpy_dot_avx2<stored_entries>,
                &chunk_dot_avx2<coded_entries>, &chunk_axpy_dot_avx2<coded_entries>};
#endif
    return {&chunk_dot_scalar<stored_entries>, &chunk_axpy_scalar, &chunk_axpy_dot_scalar<stored_entries>,
            &chunk_dot_scalar<coded_entries>, &chunk_axpy_dot_scalar<coded_entries>};
}

static int threads_for_dims(std::int64_t n, int threads) { return n >= threaded_min_dims ? threads : 1; }

// Runs part(c) for the chunks of an n-dimension sample, on t threads when
// t > 1, and counts in *split the runs that more than one thread shared.
template <class Part>
void over_chunks(std::int64_t n, int t, std::int64_t* split, Part part) {
    const std::int64_t chunks = (n + chunk - 1) / chunk;
    if (t <= 1) {
        for (std::int64_t c = 0; c < chunks; ++c) part(c, std::min(chunk, n - c * chunk));
        return;
    }
#pragma omp parallel num_threads(t)
    {
        if (split != nullptr && omp_get_thread_num() == 0 && omp_get_num_threads() > 1) ++*split;
#pragma omp for schedule(static)
        for (std::int64_t c = 0; c < chunks; ++c) part(c, std::min(chunk, n - c * chunk));
    }
}

// The chunks' sums of a dot product, then added in order: a few on the
// stack, more in a vector only when needed.
template <class Part>
double sum_of_chunks(std::int64_t n, int t, std::int64_t* split, Part part) {
    const std::int64_t chunks = (n + chunk - 1) / chunk;
    double local[64] = {};
    std::vector<double> heap;
    double* sums = local;
    if (chunks > 64) {
        heap.resize(static_cast<std::size_t>(chunks));
        sums = heap.data();
    }
    over_chunks(n, t, split, [&](std::int64_t c, std::int64_t len) { sums[c] = part(c, len); });
    double r = sums[0];
    for (std::int64_t c = 1; c < chunks; ++c) r = r + sums[c];
    return r;
}

double dot_with(const dense_code& code, const double* x, const double* w, std::int64_t n, int threads,
                std::int64_t* split) {
    if (n <= chunk) return code.dot({x}, w, n);
    return sum_of_chunks(n, threads_for_dims(n, threads), split, [&](std::int64_t c, std::int64_t len) {
        return code.dot({x + c * chunk}, w + c * chunk, len);
    });
}

void axpy_with(const dense_code& code, double t, const double* x, double* w, std::int64_t n, int threads,
               std::int64_t* split) {
    const int th = threads_for_dims(n, threads);
    if (th <= 1) return code.axpy(t, x, w, n);
    over_chunks(n, th, split,
                [&](std::int64_t c, std::int64_t len) { code.axpy(t, x + c * chunk, w + c * chunk, len); });
}

// w += t u, then x'w, chunk by chunk (a chunk's update is all its dot
// product reads): the bits of axpy_with followed by dot_with.
double axpy_dot_with(const dense_code& code, double t, const double* u, const double* x, double* w, std::int64_t n,
                     int threads, std::int64_t* split) {
    if (n <= chunk) return code.axpy_dot(t, u, {x}, w, n);
    return sum_of_chunks(n, threads_for_dims(n, threads), split, [&](std::int64_t c, std::int64_t len) {
        return code.axpy_dot(t, u + c * chunk, {x + c * chunk}, w + c * chunk, len);
    });
}

// The same two for a coded sample (below the threads' split: one thread),
// its doubles written out to out as they are read.
double coded_dot_with(const dense_code& code, const std::uint8_t* x, const double* table, double* out,
                      const double* w, std::int64_t n) {
    if (n <= chunk) return code.coded_dot({x, table, out}, w, n);
    return sum_of_chunks(n, 1, nullptr, [&](std::int64_t c, std::int64_t len) {
        return code.coded_dot({x + c * chunk, table, out + c * chunk}, w + c * chunk, len);
    });
}

double coded_axpy_dot_with(const dense_code& code, double t, const double* u, const std::uint8_t* x,
                           const double* table, double* out, double* w, std::int64_t n) {
    if (n <= chunk) return code.coded_axpy_dot(t, u, {x, table, out}, w, n);
    return sum_of_chunks(n, 1, nullptr, [&](std::int64_t c, std::int64_t len) {
        return code.coded_axpy_dot(t, u + c * chunk, {x + c * chunk, table, out + c * chunk}, w + c * chunk, len);
    });
}

// ---- packed samples ------------------------------------------------------
//
// A sample whose dimensions are mostly stored, kept as one bit per dimension
// (stored or not) and its stored values in order: about half the bytes of
// the dense column at half density, and the same products in the same
// lanes, a missing entry being the dense column's 0.0. So a packed sample
// gives the bits of its dense column.
namespace {

inline bool stored_bit(const std::uint64_t* mask, std::int64_t k) { return (mask[k >> 6] >> (k & 63)) & 1u; }

double packed_dot_scalar(const std::uint64_t* mask, const double* v, const double* w, std::int64_t n) {
    double s[lanes] = {};
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        for (int l = 0; l < lanes; ++l) {
            const double x = stored_bit(mask, k + l) ? *v++ : 0.0;
            s[l] = s[l] + x * w[k + l];
        }
    }
    double r = fold(s);
    for (; k < n; ++k) {
        const double x = stored_bit(mask, k) ? *v++ : 0.0;
        r = r + x * w[k];
    }
    return r;
}

void packed_axpy_scalar(double t, const std::uint64_t* mask, const double* v, double* w, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k) {
        const double x = stored_bit(mask, k) ? *v++ : 0.0;
        w[k] = w[k] + t * x;
    }
}

#if BOXDESCENT_FACTORED_AVX2

// The eight mask bits of dimensions k .. k + 7 (k a multiple of 8).
inline unsigned eight_bits(const std::uint64_t* mask, std::int64_t k) {
    return static_cast<unsigned>((mask[k >> 6] >> (k & 63)) & 0xFFu);
}

// The stored values of those eight dimensions in their lanes, zeros
// elsewhere; v moves past them. A masked load (which reads no byte past the
// values taken) and an expansion in registers: the expanding load from
// memory is microcoded and slow on some processors.
BOXDESCENT_TARGET_AVX512 inline __m512d expand8(unsigned m, const double*& v) {
    const int count = __builtin_popcount(m);
    const __m512d packed = _mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << count) - 1u), v);
    v += count;
    return _mm512_maskz_expand_pd(static_cast<__mmask8>(m), packed);
}

BOXDESCENT_TARGET_AVX512 double packed_dot_avx512(const std::uint64_t* mask, const double* v, const double* w,
                                                  std::int64_t n) {
    // Lanes 0 .. 7 in a, 8 .. 15 in b, each fed by expanding the stored values.
    __m512d a = _mm512_setzero_pd(), b = a;
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        const __m512d x0 = expand8(eight_bits(mask, k), v);
        const __m512d x1 = expand8(eight_bits(mask, k + 8), v);
        a = _mm512_add_pd(a, _mm512_mul_pd(x0, _mm512_loadu_pd(w + k)));
        b = _mm512_add_pd(b, _mm512_mul_pd(x1, _mm512_loadu_pd(w + k + 8)));
    }
    double lane[lanes];
    _mm512_storeu_pd(lane, a);
    _mm512_storeu_pd(lane + 8, b);
    double r = fold(lane);
    for (; k < n; ++k) {
        const double x = stored_bit(mask, k) ? *v++ : 0.0;
        r = r + x * w[k];
    }
    return r;
}

BOXDESCENT_TARGET_AVX512 void packed_axpy_avx512(double t, const std::uint64_t* mask, const double* v, double* w,
                                                 std::int64_t n) {
    const __m512d tt = _mm512_set1_pd(t);
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m512d x = expand8(eight_bits(mask, k), v);
        _mm512_storeu_pd(w + k, _mm512_add_pd(_mm512_loadu_pd(w + k), _mm512_mul_pd(tt, x)));
    }
    for (; k < n; ++k) {
        const double x = stored_bit(mask, k) ? *v++ : 0.0;
        w[k] = w[k] + t * x;
    }
}
#endif

}  // namespace

using packed_dot_fn = double (*)(const std::uint64_t*, const double*, const double*, std::int64_t);
using packed_axpy_fn = void (*)(double, const std::uint64_t*, const double*, double*, std::int64_t);

struct packed_code {
    packed_dot_fn dot;
    packed_axpy_fn axpy;
};

packed_code pick_packed() {
#if BOXDESCENT_FACTORED_AVX2
    if (avx512_path_available() && forced != forced_path::scalar) return {&packed_dot_avx512, &packed_axpy_avx512};
#endif
    return {&packed_dot_scalar, &packed_axpy_scalar};
}

bool avx512_path_available() {
#if BOXDESCENT_FACTORED_AVX2
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

bool vector_path_available() {
#if BOXDESCENT_FACTORED_AVX2
    return kernel_available(kernel::avx2);
#else
    return false;
#endif
}

void force_path(forced_path p) { forced = p; }
void use_codes(code_use u) { codes_used = u; }

double dense_dot(const double* x, const double* w, std::int64_t n, int threads) {
    return dot_with(pick(), x, w, n, threads, nullptr);
}

}  // namespace factored_detail

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

using scans::moved;
using scans::newton_step;
using scans::step_1d;
using scans::violation;

constexpr std::uint64_t order_seed = 0x6c696e656172ull;

// The part of the last pass's extreme projected gradient that a variable's
// gradient must exceed, holding it at its bound, to be set aside: Hsieh et
// al. take the whole extreme, but a few far violators keep it high for many
// passes while the bulk of the samples, well inside the margin, are read
// again and again (half: about 0.78x of the time to the same iteration limit
// on Fashion-MNIST tops at 30k and 60k; those set aside too soon come back at
// the check over all variables).
constexpr double shrink_margin = 0.5;

// The distinct doubles of values[0 .. count) (by bit pattern: -0.0 and 0.0
// are two), at most 256 of them, in the order they first occur, and each
// value's index among them; false, with nothing kept, at the 257th. The
// values are read twice, the table found before the codes are allocated, so
// that samples of many values (most data) cost no more than one reading.
bool value_codes(const double* values, std::size_t count, double* table, std::vector<std::uint8_t>& codes) {
    constexpr int most = factored_detail::max_coded_values;
    constexpr std::uint64_t empty = 0x7FF8DEADBEEFDEADull;  // a NaN: never a stored (finite) value
    std::uint64_t keys[2 * most];
    std::uint8_t code_of[2 * most];
    std::fill(keys, keys + 2 * most, empty);
    int distinct = 0;
    // The slot of a value's bits, made for it when new; -1 at the 257th.
    auto slot = [&](std::uint64_t bits, double v) -> int {
        std::size_t h = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 55);
        while (keys[h] != bits && keys[h] != empty) h = (h + 1) & (2 * most - 1);
        if (keys[h] == empty) {
            if (distinct == most) return -1;
            keys[h] = bits;
            code_of[h] = static_cast<std::uint8_t>(distinct);
            table[distinct++] = v;
        }
        return static_cast<int>(h);
    };
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) codes.resize(count);
        std::uint64_t last = empty;
        std::uint8_t last_code = 0;
        for (std::size_t p = 0; p < count; ++p) {
            std::uint64_t bits;
            std::memcpy(&bits, values + p, 8);
            if (bits != last) {
                const int h = slot(bits, values[p]);
                if (h < 0) return false;
                last = bits;
                last_code = code_of[h];
            }
            if (pass == 1) codes[p] = last_code;
        }
    }
    return true;
}

// The samples as the passes read them. Sparse samples whose dimensions far
// outnumber their stored entries are renumbered to the rows that occur, so
// that w costs memory in proportion to the entries, not to the largest index.
class samples_view {
public:
    explicit samples_view(const sample_matrix& Z, int threads) : Z_(Z), threads_(threads), code_() {
        if (Z.dense != nullptr) {
            code_ = factored_detail::pick();
            // No samples, nothing for w to hold: not a w of every dimension.
            dims_ = Z.samples > 0 ? Z.dims : 0;
            // Samples of at most 256 distinct values (8-bit images, binary or
            // one-hot features) are read as one byte an entry: an eighth of
            // the bytes from memory, which bounds a step when the samples do
            // not fit the caches. Not where threads split the samples, nor
            // where there is no memory for the codes.
            if (factored_detail::codes_used != factored_detail::code_use::never && Z.dims > 0 && Z.dims < factored_detail::threaded_min_dims) {
                try {
                    if (value_codes(Z.dense, static_cast<std::size_t>(Z.dims) * static_cast<std::size_t>(Z.samples),
                                    table_, codes_)) {
                        decoded_.resize(3 * static_cast<std::size_t>(Z.dims));
                    }
                } catch (const std::bad_alloc&) {
                    codes_.clear();
                    codes_.shrink_to_fit();
                }
            }
            return;
        }
        const std::size_t stored = Z.column_start[Z.samples];
        if (Z.dims > 0 && Z.dims <= factored_detail::packed_max_dims &&
            8.0 * static_cast<double>(stored) >= static_cast<double>(Z.dims) * Z.samples) {
            code_ = factored_detail::pick();
            packed_code_ = factored_detail::pick_packed();
            dims_ = Z.dims;
            words_ = static_cast<std::size_t>((Z.dims + 63) / 64);
            masks_.assign(words_ * static_cast<std::size_t>(Z.samples), 0);
            for (std::int32_t i = 0; i < Z.samples; ++i) {
                std::uint64_t* m = masks_.data() + words_ * static_cast<std::size_t>(i);
                for (std::size_t p = Z.column_start[i]; p < Z.column_start[i + 1]; ++p)
                    m[Z.row_index[p] >> 6] |= std::uint64_t{1} << (Z.row_index[p] & 63);
            }
            scratch_.resize(static_cast<std::size_t>(Z.dims));
            return;
        }
        if (Z.dims > static_cast<std::int64_t>(2 * stored + 1024)) {
            std::vector<std::size_t> present(Z.row_index, Z.row_index + stored);
            std::sort(present.begin(), present.end());
            present.erase(std::unique(present.begin(), present.end()), present.end());
            renumbered_.resize(stored);
            for (std::size_t p = 0; p < stored; ++p) {
                renumbered_[p] = static_cast<std::size_t>(
                    std::lower_bound(present.begin(), present.end(), Z.row_index[p]) - present.begin());
            }
            rows_ = renumbered_.data();
            dims_ = static_cast<std::int64_t>(present.size());
        } else {
            rows_ = Z.row_index;
            dims_ = Z.dims;
        }
    }

    std::int64_t dims() const { return dims_; }

    // Whether the coming pass, over `active` samples, reads the codes: only
    // where the active samples' doubles would not fit the caches. There a
    // byte an entry from memory beats eight; samples that the caches hold
    // are read faster as doubles (loading an entry's double from the table
    // costs about a quarter of a nanosecond). Either gives the same bits.
    void plan_pass(std::int32_t active) {
        const double bytes = static_cast<double>(active) * static_cast<double>(dims_) * 8.0;
        coded_on_ = !codes_.empty() && (factored_detail::codes_used == factored_detail::code_use::always ||
                                        bytes >= factored_detail::coded_min_bytes);
    }

    double dot(std::int32_t i, const double* w) const {
        if (coded_on_) {
            ++coded_;
            const int b = 1 - last_;
            last_ = b, held_[b] = i;
            return factored_detail::coded_dot_with(code_, codes(i), table_, buffer(b), w, dims_);
        }
        if (Z_.dense != nullptr) {
            return factored_detail::dot_with(code_, column(i), w, dims_, threads_, &split_);
        }
        if (!masks_.empty()) return packed_code_.dot(mask(i), Z_.values + Z_.column_start[i], w, dims_);
        const std::size_t begin = Z_.column_start[i], end = Z_.column_start[i + 1];
        const double* v = Z_.values;
        // Four sums, p = begin + l (mod 4) each, folded as the dense lanes are.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::size_t p = begin;
        for (; p + 4 <= end; p += 4) {
            s0 = s0 + v[p] * w[rows_[p]];
            s1 = s1 + v[p + 1] * w[rows_[p + 1]];
            s2 = s2 + v[p + 2] * w[rows_[p + 2]];
            s3 = s3 + v[p + 3] * w[rows_[p + 3]];
        }
        double r = (s0 + s1) + (s2 + s3);
        for (; p < end; ++p) r = r + v[p] * w[rows_[p]];
        return r;
    }

    // w += t z_i.
    void update(std::int32_t i, double t, double* w) const {
        if (coded_on_) return factored_detail::axpy_with(code_, t, decoded(i), w, dims_, 1, nullptr);
        if (Z_.dense != nullptr) return factored_detail::axpy_with(code_, t, column(i), w, dims_, threads_, &split_);
        if (!masks_.empty()) return packed_code_.axpy(t, mask(i), Z_.values + Z_.column_start[i], w, dims_);
        const double* v = Z_.values;
        for (std::size_t p = Z_.column_start[i]; p < Z_.column_start[i + 1]; ++p) w[rows_[p]] = w[rows_[p]] + t * v[p];
    }

    // w += t z_k, then z_i'w: on dense samples in one pass over w, with the
    // bits of update then dot.
    double update_then_dot(std::int32_t k, double t, std::int32_t i, double* w) const {
        if (Z_.dense == nullptr) {
            update(k, t, w);
            return dot(i, w);
        }
        ++fused_;
        if (coded_on_) {
            ++coded_;
            const double* u = decoded(k);
            const int b = held_[last_] == k ? 1 - last_ : last_;
            last_ = b, held_[b] = i;
            return factored_detail::coded_axpy_dot_with(code_, t, u, codes(i), table_, buffer(b), w, dims_);
        }
        return factored_detail::axpy_dot_with(code_, t, column(k), column(i), w, dims_, threads_, &split_);
    }

    // Dot products and updates that threads shared; updates fused with the
    // next dot product.
    std::int64_t split_runs() const { return split_; }
    std::int64_t fused_updates() const { return fused_; }
    std::int64_t coded_dots() const { return coded_; }

    // Asks the memory for sample i ahead of its visit: the passes jump from
    // sample to sample in a random order, and each first touch would
    // otherwise wait for memory. Changes no value.
    void prefetch(std::int32_t i) const {
        if (coded_on_) {
            const char* x = reinterpret_cast<const char*>(codes(i));
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::int64_t>(dims_, 8 * prefetch_doubles));
            for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(x + b);
            return;
        }
        if (Z_.dense != nullptr) {
            const char* x = reinterpret_cast<const char*>(column(i));
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::int64_t>(dims_, prefetch_doubles)) * 8;
            for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(x + b);
            return;
        }
        const std::size_t begin = Z_.column_start[i], end = Z_.column_start[i + 1];
        if (!masks_.empty()) {
            __builtin_prefetch(mask(i));
            for (std::size_t p = begin; p < end; p += 8) __builtin_prefetch(Z_.values + p);
            return;
        }
        for (std::size_t p = begin; p < end; p += 8) {
            __builtin_prefetch(Z_.values + p);
            __builtin_prefetch(rows_ + p);
        }
    }
    // Where sample i begins (sparse samples), one visit earlier still.
    void prefetch_start(std::int32_t i) const {
        if (Z_.dense == nullptr) __builtin_prefetch(Z_.column_start + i);
    }
    // The entries of w that sparse sample i reads, one visit after its own.
    void prefetch_w(std::int32_t i, const double* w) const {
        if (Z_.dense != nullptr || !masks_.empty()) return;
        for (std::size_t p = Z_.column_start[i]; p < Z_.column_start[i + 1]; ++p) __builtin_prefetch(w + rows_[p]);
    }

    // |z_i|^2, in the order of the dot products.
    double squared_norm(std::int32_t i) const {
        if (Z_.dense != nullptr) return factored_detail::dot_with(code_, column(i), column(i), dims_, 1, nullptr);
        if (!masks_.empty()) {
            // The dense column, written out: the dense path's bits.
            std::fill(scratch_.begin(), scratch_.end(), 0.0);
            for (std::size_t p = Z_.column_start[i]; p < Z_.column_start[i + 1]; ++p)
                scratch_[Z_.row_index[p]] = Z_.values[p];
            return factored_detail::dot_with(code_, scratch_.data(), scratch_.data(), dims_, 1, nullptr);
        }
        const std::size_t begin = Z_.column_start[i], end = Z_.column_start[i + 1];
        const double* v = Z_.values;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::size_t p = begin;
        for (; p + 4 <= end; p += 4) {
            s0 = s0 + v[p] * v[p];
            s1 = s1 + v[p + 1] * v[p + 1];
            s2 = s2 + v[p + 2] * v[p + 2];
            s3 = s3 + v[p + 3] * v[p + 3];
        }
        double r = (s0 + s1) + (s2 + s3);
        for (; p < end; ++p) r = r + v[p] * v[p];
        return r;
    }

private:
    // A dense sample's first part: the hardware streams the rest once it runs.
    static constexpr std::int64_t prefetch_doubles = 1024;

    const double* column(std::int32_t i) const {
        return Z_.dense + static_cast<std::size_t>(i) * static_cast<std::size_t>(Z_.dims);
    }
    const std::uint64_t* mask(std::int32_t i) const { return masks_.data() + words_ * static_cast<std::size_t>(i); }
    const std::uint8_t* codes(std::int32_t i) const {
        return codes_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(dims_);
    }
    double* buffer(int b) const { return decoded_.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(dims_); }
    // Coded sample i's doubles: those written out by its last dot product,
    // or written out now into the third buffer.
    const double* decoded(std::int32_t i) const {
        for (int b = 0; b < 2; ++b) {
            if (held_[b] == i) return buffer(b);
        }
        double* out = buffer(2);
        const std::uint8_t* x = codes(i);
        for (std::int64_t k = 0; k < dims_; ++k) out[k] = table_[x[k]];
        return out;
    }

    sample_matrix Z_;
    int threads_;
    mutable std::int64_t split_ = 0, fused_ = 0;
    factored_detail::dense_code code_;
    std::int64_t dims_ = 0;
    const std::size_t* rows_ = nullptr;
    std::vector<std::size_t> renumbered_;
    // Packed samples: a mask of words_ words per sample.
    factored_detail::packed_code packed_code_{};
    std::size_t words_ = 0;
    std::vector<std::uint64_t> masks_;
    mutable std::vector<double> scratch_;
    // Coded samples: one byte an entry naming a double of table_; the
    // doubles of the two samples read last (held_) and a third buffer.
    alignas(64) double table_[factored_detail::max_coded_values] = {};
    std::vector<std::uint8_t> codes_;
    mutable std::vector<double> decoded_;
    mutable std::int32_t held_[2] = {-1, -1};
    mutable int last_ = 0;
    mutable std::int64_t coded_ = 0;
    bool coded_on_ = false;
};

class solver {
public:
    solver(const factored_hessian& H, const double* c, const double* lb, const double* ub, double* a,
           const qp_options& o, factored_detail::run_info* info)
        : Z_(H.Z, std::max(1, o.threads)),
          y_(H.y),
          d_(H.d),
          o_(o),
          n_(H.Z.samples),
          c_(c),
          lb_(lb),
          ub_(ub),
          a_(a),
          info_(info) {}

    qp_result run();

private:
    double y(std::int32_t i) const { return y_ ? y_[i] : 1.0; }
    double d(std::int32_t i) const { return d_ ? d_[i] : 0.0; }
    // g_i at the current point, grouped as every gradient here is.
    double gradient(std::int32_t i) const { return ((y(i) * Z_.dot(i, w_.data())) + d(i) * a_[i]) + c_[i]; }

    // The point's largest violation and objective, every gradient afresh;
    // the objective as the whole-problem solver sums it: 0.5 a'Qa + c'a =
    // sum of a_i (g_i + c_i) / 2.
    struct state {
        double worst = 0.0, objective = 0.0;
        bool valid = false;
    };
    state final_state() const {
        state r;
        for (std::int32_t i = 0; i < n_; ++i) {
            const double g = gradient(i);
            r.worst = std::max(r.worst, violation(a_[i], g, lb_[i], ub_[i]));
            if (a_[i] != 0.0) r.objective = r.objective + a_[i] * ((g + c_[i]) * 0.5);
        }
        r.valid = true;
        return r;
    }

    samples_view Z_;
    const double* y_;
    const double* d_;
    const qp_options& o_;
    std::int32_t n_;
    const double* c_;
    const double* lb_;
    const double* ub_;
    double* a_;
    factored_detail::run_info* info_;
    std::vector<double> w_;
};

qp_result solver::run() {
    qp_result result;
    solve_shell shell(o_, n_, 1000);
    const std::int64_t max_iter = shell.max_iter();
    result.clipped_start = clip_into_box(n_, lb_, ub_, a_);
    std::vector<double> diag(static_cast<std::size_t>(n_));
    for (std::int32_t i = 0; i < n_; ++i) diag[i] = (y(i) * y(i)) * Z_.squared_norm(i) + d(i);
    // w = Z D a, in the order of the variables.
    w_.assign(static_cast<std::size_t>(std::max<std::int64_t>(Z_.dims(), 1)), 0.0);
    for (std::int32_t i = 0; i < n_; ++i) {
        if (a_[i] != 0.0) Z_.update(i, a_[i] * y(i), w_.data());
    }
    std::vector<std::int32_t> order(static_cast<std::size_t>(n_));
    for (std::int32_t i = 0; i < n_; ++i) order[i] = i;
    std::int32_t m = n_;
    fixed_random random{order_seed};

    // The objective along the way, from the steps' own changes (for the
    // progress lines only; the result's is computed afresh).
    double objective_track = 0.0;
    for (std::int32_t i = 0; i < n_; ++i) {
        if (a_[i] != 0.0) objective_track = objective_track + a_[i] * ((gradient(i) + c_[i]) * 0.5);
    }

    state fresh;
    std::int64_t iter = 0;
    // The update of w that the next dot product of the pass does on its way.
    std::int32_t pending = -1;
    double pending_t = 0.0;
    double high_old = infinity, low_old = -infinity;  // the extreme projected gradients of the last pass
    double vmax = 0.0;
    for (;;) {
        if (const std::optional<qp_status> why =
                shell.between_steps(iter, [&] { return progress_figures{vmax, objective_track, m, 0.0}; })) {
            result.status = *why;
            break;
        }
        Z_.plan_pass(m);
        for (std::int32_t s = m - 1; s > 0; --s) {
            std::swap(order[s], order[static_cast<std::int32_t>(random.next() % static_cast<std::uint64_t>(s + 1))]);
        }
        double high = -infinity, low = infinity;
        bool moved_any = false, stop = false;
        for (std::int32_t s = 0; s < m && iter < max_iter;) {
            // Passes over many samples take long: the clock is read within them too.
            if ((iter & 4095) == 4095) {
                if (const std::optional<qp_status> why = shell.time_is_up()) {
                    result.status = *why;
                    stop = true;
                    break;
                }
            }
            const std::int32_t i = order[s];
            if (s + 1 < m) Z_.prefetch_w(order[s + 1], w_.data());
            if (s + 2 < m) {
                // The variable's own values too: the samples streaming through evict them.
                const std::int32_t j = order[s + 2];
                Z_.prefetch(j);
                for (const double* v :
                     {static_cast<const double*>(a_), lb_, ub_, c_, y_, d_, static_cast<const double*>(diag.data())}) {
                    if (v != nullptr) __builtin_prefetch(v + j);
                }
            }
            if (s + 3 < m) Z_.prefetch_start(order[s + 3]);
            ++iter;
            const double lo = lb_[i], hi = ub_[i], ai = a_[i];
            if (lo == hi) {
                std::swap(order[s], order[--m]);
                continue;
            }
            const double zw =
                pending >= 0 ? Z_.update_then_dot(pending, pending_t, i, w_.data()) : Z_.dot(i, w_.data());
            pending = -1;
            const double g = ((y(i) * zw) + d(i) * ai) + c_[i];  // as gradient() groups it
            double pg = g;
            if (ai <= lo) {
                if (o_.shrinking && g > high_old) {
                    std::swap(order[s], order[--m]);
                    continue;
                }
                pg = std::min(g, 0.0);
            } else if (ai >= hi) {
                if (o_.shrinking && g < low_old) {
                    std::swap(order[s], order[--m]);
                    continue;
                }
                pg = std::max(g, 0.0);
            }
            high = std::max(high, pg);
            low = std::min(low, pg);
            ++s;
            if (pg == 0.0) continue;
            const double q = diag[i];
            if (!(q > 0.0) && ((g < 0.0 && hi == infinity) || (g > 0.0 && lo == -infinity))) {
                result.status = qp_status::unbounded;
                stop = true;
                break;
            }
            const step_1d st = newton_step(q, g, lo - ai, hi - ai);
            const double a_new = moved(ai, st.step, lo, hi);
            const double delta = a_new - ai;
            if (!std::isfinite(delta)) {
                // The minimiser lies beyond the range of doubles; a stays where it was.
                result.status = qp_status::stalled;
                stop = true;
                break;
            }
            if (delta == 0.0) continue;
            a_[i] = a_new;
            pending = i;
            pending_t = delta * y(i);
            objective_track = objective_track + st.delta;
            moved_any = true;
        }
        if (pending >= 0) Z_.update(pending, pending_t, w_.data());
        pending = -1;
        if (stop) break;
        if (high == -infinity) high = 0.0, low = 0.0;  // nothing active was visited
        vmax = std::max(high, -low);
        if (vmax <= o_.eps) {
            if (m < n_) {
                // Met on the active variables: all of them are judged again.
                m = n_;
                high_old = infinity, low_old = -infinity;
                continue;
            }
            // Confirmed at the final point, every gradient afresh.
            fresh = final_state();
            vmax = fresh.worst;
            if (fresh.worst <= o_.eps) {
                result.status = qp_status::converged;
                break;
            }
            fresh.valid = false;
            high_old = infinity, low_old = -infinity;
            continue;
        }
        if (iter >= max_iter) continue;  // reported at the top
        if (!moved_any) {
            // Steps below the rounding of the values they would change: every later pass would be this one.
            result.status = qp_status::stalled;
            break;
        }
        high_old = high > 0.0 ? shrink_margin * high : infinity;
        low_old = low < 0.0 ? shrink_margin * low : -infinity;
    }

    if (!fresh.valid) fresh = final_state();
    result.objective = fresh.objective;
    result.max_violation = fresh.worst;
    if (info_ != nullptr) {
        info_->split_runs = Z_.split_runs();
        info_->fused_updates = Z_.fused_updates();
        info_->coded_dots = Z_.coded_dots();
    }
    const bool unbounded = result.status == qp_status::unbounded;
    shell.close(result, iter, {0.0, unbounded ? -infinity : fresh.objective, n_, 0.0});
    return result;
}

}  // namespace

qp_result solve_factored_qp(const factored_hessian& H, const double* c, const double* lb, const double* ub, double* a,
                            const qp_options& options) {
    solver s(H, c, lb, ub, a, options, nullptr);
    return s.run();
}

namespace factored_detail {

qp_result solve_counted(const factored_hessian& H, const double* c, const double* lb, const double* ub, double* a,
                        const qp_options& options, run_info& info) {
    info = run_info();
    solver s(H, c, lb, ub, a, options, &info);
    return s.run();
}

}  // namespace factored_detail

}  // namespace boxdescent
