// The shipped kernels. They give the sweeps as written bit for bit, but do
// less memory traffic and use the vector unit:
//
// - The gradient update of one sweep and the scan of the next are one pass
//   over the block: each position's gradient is updated and then judged while
//   it is in a register. The scan only reads grad[k] and alpha[k] of its own
//   position, both final by then, so it sees what a separate scan would.
// - The halves of the diagonal can be read once per call into a cache
//   instead of once per sweep along stride q_dim + 1.
// - Where rows lie a page apart, the first (in short calls, the second)
//   update from a chosen position reads its row as it must and also its
//   column, and compares their bits; a position whose pairs all matched has
//   its column read, contiguously, whenever it is chosen again in the call. The sweeps read the row,
//   not its mirror: reading the mirror only where every pair of this call
//   was seen equal bit for bit gives the very same values, so the very same
//   results. One mismatch keeps the position on its row for the rest of the
//   call; nothing is kept after it.
// - With AVX2, four positions go through the same operations at once, each
//   lane rounded exactly as the scalar code (no FMA: every product and sum is
//   its own instruction). Each lane keeps the first position that gave its
//   smallest delta_obj; the lanes are then merged by value, ties to the lower
//   position, which is the strict left-to-right rule of the scalar scan.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "solver/coordinate_descent_internal.h"
#include "solver/hessian_block_view.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(_MSC_VER))
#define BOXDESCENT_HAVE_AVX2 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define BOXDESCENT_TARGET_AVX2
#else
#define BOXDESCENT_TARGET_AVX2 __attribute__((target("avx2")))
#endif
#endif

#if defined(__GNUC__)
#define BOXDESCENT_INLINE inline __attribute__((always_inline))
#else
#define BOXDESCENT_INLINE inline
#endif

namespace boxdescent {
namespace {

// The position a scan chose (index -1: none), its delta_obj and its step.
struct choice {
    double delta;
    std::int32_t index;
    double step;
};

constexpr choice no_choice{delta_obj_start, -1, 0.0};

// Where an update takes the chosen position's couplings from: its row (as the
// sweeps are written), its verified column, or both, checking that they agree.
enum class source { row, column, verify };

// Everything one pass over the block reads. Q is read through the block view.
struct pass_data {
    hessian_block_view view;
    std::int32_t n;
    const double* lb;
    const double* ub;
    double* grad;
    const double* alpha;
    const double* half;   // the cache, or nullptr: read the diagonal
    std::int32_t row;     // update: the chosen position's row of Q (its block index)
    double step;          // update: its step
    std::int64_t column;  // update: offset of the chosen position's column, q_dim * row
    bool* mismatch;       // verify: set once a row element's bits differ from its mirror's
    bool prefetch;        // the vector kernel prefetches the strided reads
};

// Bits, not ==: +0 == -0, yet the mirror's -0 read for the row's +0 changes
// a sum (-0 + +0 is +0, -0 + -0 is -0), so a gradient and then an alpha.
// (A NaN is never == itself either; that would only keep its row on the stride.)
BOXDESCENT_INLINE bool same_bits(double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The helpers below are always inlined: the AVX2 pass uses them too, and a
// call from its code into SSE code, with the vector registers' upper halves
// in use, is slow.
// The coupling of the chosen position with position k, from its source.
template <source S>
BOXDESCENT_INLINE double coupling_at(const pass_data& d, std::int32_t k) {
    if (S == source::column) return d.view.Q[d.column + d.view.block_index(k)];
    const double from_row = d.view.Q[d.view.element_offset(d.row, d.view.block_index(k))];
    if (S == source::verify && !same_bits(from_row, d.view.Q[d.column + d.view.block_index(k)])) *d.mismatch = true;
    return from_row;
}

BOXDESCENT_INLINE double half_at(const pass_data& d, std::int32_t k) {
    return d.half != nullptr ? d.half[k] : d.view.diagonal_element(k) * 0.5;
}

// One position: update its gradient if asked, then judge it if asked.
template <bool Update, bool Scan, source S>
BOXDESCENT_INLINE void scalar_position(const pass_data& d, std::int32_t k, choice& best) {
    if (Update) d.grad[k] = d.grad[k] + (d.step * coupling_at<S>(d, k));
    if (Scan) {
        const double half = half_at(d, k);
        const double g = d.grad[k];
        double step = -(g / (half * 2.0));
        const double lo = d.lb[k] - d.alpha[k];
        const double hi = d.ub[k] - d.alpha[k];
        if (!(step > lo)) step = lo;
        if (!(hi > step)) step = hi;
        const double delta_obj = ((step * step) * half) + (step * g);
        if (best.delta > delta_obj) best = choice{delta_obj, k, step};
    }
}

template <bool Update, bool Scan, source S>
BOXDESCENT_INLINE choice scalar_pass(const pass_data& d) {
    choice best = no_choice;
    for (std::int32_t k = 0; k < d.n; ++k) scalar_position<Update, Scan, S>(d, k, best);
    return best;
}

#if BOXDESCENT_HAVE_AVX2

// Four elements of Q, stride apart from offset.
BOXDESCENT_TARGET_AVX2 inline __m256d strided4(const double* Q, std::int64_t offset, std::int64_t stride) {
    return _mm256_set_pd(Q[offset + 3 * stride], Q[offset + 2 * stride], Q[offset + stride], Q[offset]);
}

// The lanes' choices merged in registers: the smallest delta_obj, and of the
// lanes that hold it (signed zeros equal) the lowest position. Lanes that
// chose nothing hold delta_obj_start and index -1 and never win.
BOXDESCENT_TARGET_AVX2 inline choice reduce_lanes(__m256d delta, __m256d step, __m256d index) {
    // delta holds no NaN: a lane only ever takes a value smaller than its own.
    __m256d smallest = _mm256_min_pd(delta, _mm256_permute2f128_pd(delta, delta, 0x01));
    smallest = _mm256_min_pd(smallest, _mm256_permute_pd(smallest, 0x5));
    const __m256d holds = _mm256_and_pd(_mm256_cmp_pd(delta, smallest, _CMP_EQ_OQ),
                                        _mm256_cmp_pd(index, _mm256_setzero_pd(), _CMP_GE_OQ));
    const __m256d candidates = _mm256_blendv_pd(_mm256_set1_pd(INFINITY), index, holds);
    __m256d lowest = _mm256_min_pd(candidates, _mm256_permute2f128_pd(candidates, candidates, 0x01));
    lowest = _mm256_min_pd(lowest, _mm256_permute_pd(lowest, 0x5));
    const int lane_mask = _mm256_movemask_pd(_mm256_cmp_pd(index, lowest, _CMP_EQ_OQ));
    if (lane_mask == 0) return no_choice;
    alignas(32) double deltas[4], steps[4];
    _mm256_store_pd(deltas, delta);
    _mm256_store_pd(steps, step);
    int lane = 0;
    while ((lane_mask >> lane & 1) == 0) ++lane;
    return choice{deltas[lane], static_cast<std::int32_t>(_mm_cvtsd_f64(_mm256_castpd256_pd128(lowest))), steps[lane]};
}

// Each lane's running choice over the positions it has seen, lowest first.
struct lane_choices {
    __m256d delta, step, index;
};

// The unclamped Newton steps' quotient, grad / (half * 2.0), of four positions.
BOXDESCENT_TARGET_AVX2 inline __m256d quotient(__m256d g, __m256d half) {
    return _mm256_div_pd(g, _mm256_mul_pd(half, _mm256_set1_pd(2.0)));
}

// Clamped Newton steps and their delta_obj for four positions, from their
// quotient, folded into the lanes' choices (where valid, if Masked) where
// strictly better; NaN never is.
template <bool Masked>
BOXDESCENT_TARGET_AVX2 inline void judge(__m256d g, __m256d half, __m256d q, __m256d alpha, __m256d lb, __m256d ub,
                                         __m256d index, __m256d valid, lane_choices& best) {
    __m256d step = _mm256_xor_pd(q, _mm256_set1_pd(-0.0));
    // maxpd(a, b) is a > b ? a : b and minpd(a, b) is a < b ? a : b, the
    // second operand whenever the comparison fails (NaN, or equal values):
    // exactly the two clamps, "unless step > lo" and "unless hi > step".
    step = _mm256_max_pd(step, _mm256_sub_pd(lb, alpha));
    step = _mm256_min_pd(step, _mm256_sub_pd(ub, alpha));
    const __m256d delta_obj = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(step, step), half), _mm256_mul_pd(step, g));
    __m256d better = _mm256_cmp_pd(best.delta, delta_obj, _CMP_GT_OQ);
    if (Masked) better = _mm256_and_pd(better, valid);
    best.delta = _mm256_blendv_pd(best.delta, delta_obj, better);
    best.step = _mm256_blendv_pd(best.step, step, better);
    best.index = _mm256_blendv_pd(best.index, index, better);
}

// The first count (1 to 4) of p[0..3], the other lanes absent.
BOXDESCENT_TARGET_AVX2 inline __m256d partial(const double* p, std::int32_t count, double absent) {
    return _mm256_set_pd(count > 3 ? p[3] : absent, count > 2 ? p[2] : absent, count > 1 ? p[1] : absent, p[0]);
}

template <bool Update, bool Scan, source S>
BOXDESCENT_TARGET_AVX2 inline void edge_block(const pass_data& d, std::int32_t k, std::int32_t count,
                                              lane_choices& best) {
    // Built in registers, lane by lane: a vector load of values just stored
    // one by one would stall on store forwarding.
    __m256d g = partial(d.grad + k, count, 0.0);
    if (Update) {
        const double q0 = coupling_at<S>(d, k);
        const double q1 = count > 1 ? coupling_at<S>(d, k + 1) : 0.0;
        const double q2 = count > 2 ? coupling_at<S>(d, k + 2) : 0.0;
        const double q3 = count > 3 ? coupling_at<S>(d, k + 3) : 0.0;
        g = _mm256_add_pd(g, _mm256_mul_pd(_mm256_set1_pd(d.step), _mm256_set_pd(q3, q2, q1, q0)));
        alignas(32) double updated[4];
        _mm256_store_pd(updated, g);
        for (std::int32_t j = 0; j < count; ++j) d.grad[k + j] = updated[j];
    }
    if (Scan) {
        const double h0 = half_at(d, k);
        const double h1 = count > 1 ? half_at(d, k + 1) : 1.0;
        const double h2 = count > 2 ? half_at(d, k + 2) : 1.0;
        const double h3 = count > 3 ? half_at(d, k + 3) : 1.0;
        const __m256d index = _mm256_add_pd(_mm256_set1_pd(k), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
        const __m256d valid = _mm256_cmp_pd(index, _mm256_set1_pd(k + count), _CMP_LT_OQ);
        const __m256d half = _mm256_set_pd(h3, h2, h1, h0);
        judge<true>(g, half, quotient(g, half), partial(d.alpha + k, count, 0.0), partial(d.lb + k, count, 0.0),
                    partial(d.ub + k, count, 0.0), index, valid, best);
    }
}

// One full block's first half: its gradient (updated and stored, if asked),
// its halves and its quotient.
struct started_block {
    __m256d g, half, q;
};

// row and column: offsets of the block's first coupling along the chosen
// row (q_dim apart) and along its column (contiguous). diff gathers, for
// verify, the bits in which row and column differ.
template <bool Update, bool Scan, source S>
BOXDESCENT_TARGET_AVX2 inline started_block start_block(const pass_data& d, std::int32_t at, std::int64_t row,
                                                        std::int64_t column, std::int64_t diagonal, bool prefetch,
                                                        __m256i& diff) {
    const std::int64_t q_dim = d.view.q_dim;
    const double* const Q = d.view.Q;
    __m256d g = _mm256_loadu_pd(d.grad + at);
    if (Update) {
        __m256d q;
        if (S == source::column) {
            q = _mm256_loadu_pd(Q + column);
        } else {
            if (prefetch && at + prefetch_distance + 4 <= d.n) {
                const double* ahead = Q + (row + prefetch_distance * q_dim);
                _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(ahead + q_dim), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * q_dim), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(ahead + 3 * q_dim), _MM_HINT_T0);
            }
            q = strided4(Q, row, q_dim);
            if (S == source::verify) {
                // Bits, as same_bits: a compare of values would take -0 for +0.
                const __m256i mirror = _mm256_castpd_si256(_mm256_loadu_pd(Q + column));
                diff = _mm256_or_si256(diff, _mm256_xor_si256(_mm256_castpd_si256(q), mirror));
            }
        }
        g = _mm256_add_pd(g, _mm256_mul_pd(_mm256_set1_pd(d.step), q));
        _mm256_storeu_pd(d.grad + at, g);
    }
    started_block b{g, _mm256_setzero_pd(), _mm256_setzero_pd()};
    if (Scan) {
        b.half = d.half != nullptr ? _mm256_loadu_pd(d.half + at)
                                   : _mm256_mul_pd(strided4(Q, diagonal, q_dim + 1), _mm256_set1_pd(0.5));
        b.q = quotient(g, b.half);
    }
    return b;
}

template <bool Update, bool Scan, source S>
BOXDESCENT_TARGET_AVX2 choice avx2_pass(const pass_data& d) {
    lane_choices best{_mm256_set1_pd(delta_obj_start), _mm256_setzero_pd(), _mm256_set1_pd(-1.0)};
    if (d.n <= 0) return no_choice;
    edge_block<Update, Scan, S>(d, 0, d.n < 4 ? d.n : 4, best);

    // From position 4 on, Q's elements lie q_dim (row) and q_dim + 1
    // (diagonal) apart. Offsets, not pointers: they are only formed for
    // elements that are read.
    const hessian_block_view& view = d.view;
    const std::int64_t q_dim = view.q_dim;
    const bool prefetch = d.prefetch;
    std::int32_t k = 4;
    __m256d index = _mm256_set_pd(7.0, 6.0, 5.0, 4.0);
    std::int64_t row = view.element_offset(d.row, view.block_index(k));
    std::int64_t column = d.column + view.block_index(k);
    std::int64_t diagonal = view.element_offset(view.block_index(k), view.block_index(k));
    __m256i diff = _mm256_setzero_si256();

    if (k + 4 <= d.n) {
        // Software-pipelined: each block's division is issued one block
        // before the work that waits for it, so that the out-of-order window
        // is not filled with instructions stalled behind one division.
        started_block current = start_block<Update, Scan, S>(d, k, row, column, diagonal, prefetch, diff);
        for (; k + 8 <= d.n; k += 4, row += 4 * q_dim, column += 4, diagonal += 4 * (q_dim + 1)) {
            const started_block next = start_block<Update, Scan, S>(d, k + 4, row + 4 * q_dim, column + 4,
                                                                    diagonal + 4 * (q_dim + 1), prefetch, diff);
            if (Scan) {
                judge<false>(current.g, current.half, current.q, _mm256_loadu_pd(d.alpha + k),
                             _mm256_loadu_pd(d.lb + k), _mm256_loadu_pd(d.ub + k), index, _mm256_setzero_pd(), best);
                index = _mm256_add_pd(index, _mm256_set1_pd(4.0));
            }
            current = next;
        }
        if (Scan) {
            judge<false>(current.g, current.half, current.q, _mm256_loadu_pd(d.alpha + k), _mm256_loadu_pd(d.lb + k),
                         _mm256_loadu_pd(d.ub + k), index, _mm256_setzero_pd(), best);
        }
        k += 4;
    }
    if (k < d.n) edge_block<Update, Scan, S>(d, k, d.n - k, best);
    if (S == source::verify && !_mm256_testz_si256(diff, diff)) *d.mismatch = true;
    return Scan ? reduce_lanes(best.delta, best.step, best.index) : no_choice;
}

bool cpu_has_avx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) return false;
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0, avx = (info[2] & (1 << 28)) != 0;
    if (!osxsave || !avx || (_xgetbv(0) & 0x6) != 0x6) return false;  // the OS saves the ymm registers
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    __builtin_cpu_init();                   // idempotent; needed where this runs before libgcc's constructor
    return __builtin_cpu_supports("avx2");  // also checks that the OS saves the ymm registers
#endif
}

// -1 until the first probe, then 1 or 0. Constant-initialised: no work at load.
std::atomic<int> avx2_probe{-1};

#endif  // BOXDESCENT_HAVE_AVX2

struct scalar_kernel {
    template <bool Update, bool Scan, source S>
    static BOXDESCENT_INLINE choice pass(const pass_data& d) {
        return scalar_pass<Update, Scan, S>(d);
    }
};

#if BOXDESCENT_HAVE_AVX2
struct avx2_kernel {
    template <bool Update, bool Scan, source S>
    static BOXDESCENT_INLINE choice pass(const pass_data& d) {
        return avx2_pass<Update, Scan, S>(d);
    }
};
#endif

// An update pass from the given source, scanning for the next sweep if Scan.
template <class Kernel, bool Scan>
BOXDESCENT_INLINE choice update_pass(source s, const pass_data& d) {
    switch (s) {
        case source::column: return Kernel::template pass<true, Scan, source::column>(d);
        case source::verify: return Kernel::template pass<true, Scan, source::verify>(d);
        case source::row: break;
    }
    return Kernel::template pass<true, Scan, source::row>(d);
}

// Per position, in the workspace behind the diagonal's halves. In a call of
// fewer sweeps than half the block, few positions are chosen twice: there a
// row is only checked against its column the second time its position is
// chosen (checking at the first choice measured 6 to 15 % slower on such
// calls, for nothing). In longer calls it is checked at the first choice.
enum mark : std::uint8_t { unchosen = 0, chosen_once = 1, column_verified = 2, row_only = 3 };

// The run: sweep 1's scan alone, then for every sweep its step, one pass
// that updates the gradient and (unless the run ends there) scans for the
// next sweep, the progress line and the stop test.
// Counted: coordinate_descent_on's instance, which may fill in run_stats;
// coordinate_descent's never does (see dispatch).
template <class Kernel, bool Counted>
void run(const kernel_options& options, const double* Q, std::int32_t n, const double* lb, const double* ub,
         double* grad, double* alpha, std::int32_t first_index, std::int32_t block_offset, std::int32_t max_iter,
         std::int32_t quiet, double tol, progress_print_fn progress_print, double* workspace, run_stats* stats) {
    if (!(1 < max_iter)) return;  // no sweep at all
    const hessian_block_view view = make_hessian_block_view(Q, n, first_index, block_offset);

    double* const half = workspace;
    if (half != nullptr) {
        for (std::int32_t k = 0; k < n; ++k) half[k] = view.diagonal_element(k) * 0.5;
    }
    std::uint8_t* const marks = workspace != nullptr && n > 0 && view.q_dim >= options.column_min_q_dim
                                    ? reinterpret_cast<std::uint8_t*>(workspace + n)
                                    : nullptr;
    if (marks != nullptr) {
        std::memset(marks, options.columns_unchecked ? column_verified : unchosen, static_cast<std::size_t>(n));
    }
    const bool check_at_first_choice = std::int64_t{max_iter} - 1 >= n / 2;
    bool mismatch = false;
    pass_data d{view, n, lb, ub, grad, alpha, half, 0, 0.0, 0, &mismatch, view.q_dim >= options.prefetch_min_q_dim};

    choice current = Kernel::template pass<false, true, source::row>(d);
    for (std::int32_t iter = 1;; ++iter) {
        if (current.index < 0) {
            // Nothing to apply: an old sweep's step would be applied again.
            if (quiet == 0) progress_print(progress_format, iter, -1, current.delta);
            return;
        }
        alpha[current.index] = alpha[current.index] + current.step;
        d.row = view.block_index(current.index);
        d.column = view.element_offset(0, d.row);
        d.step = current.step;
        source s = source::row;
        if (marks != nullptr) {
            const std::uint8_t m = marks[current.index];
            if (m == unchosen && !check_at_first_choice) {
                marks[current.index] = chosen_once;
            } else {
                s = m == column_verified ? source::column : m == row_only ? source::row : source::verify;
            }
        }
        mismatch = false;
        const bool last = tol > std::fabs(current.delta) || !(iter + 1 < max_iter);
        const choice next = last ? update_pass<Kernel, false>(s, d) : update_pass<Kernel, true>(s, d);
        if (s == source::verify) marks[current.index] = mismatch ? row_only : column_verified;
        if (Counted && stats != nullptr) {
            stats->column_sweeps += s == source::column;
            stats->rows_verified += s == source::verify && !mismatch;
            stats->rows_mismatched += s == source::verify && mismatch;
        }
        if (quiet == 0) progress_print(progress_format, iter, current.index, current.delta);
        if (last) return;
        current = next;
    }
}

}  // namespace

namespace {

BOXDESCENT_INLINE bool avx2_available() {
#if BOXDESCENT_HAVE_AVX2
    // The CPU does not change while the process runs: probe it once.
    // Threads that race here all store the same answer; a guarded
    // static would pull a thread library into the Windows modules.
    int known = avx2_probe.load(std::memory_order_relaxed);
    if (known < 0) {
        known = cpu_has_avx2() ? 1 : 0;
        avx2_probe.store(known, std::memory_order_relaxed);
    }
    return known == 1;
#else
    return false;
#endif
}

BOXDESCENT_INLINE kernel_options shipped(std::int32_t block_size) {
    return kernel_options{choose_kernel(block_size, avx2_available()), column_min_q_dim};
}

}  // namespace

bool kernel_available(kernel k) {
    switch (k) {
        case kernel::scalar: return true;
        case kernel::avx2: return avx2_available();
    }
    return false;
}

namespace {

// Runs on the options' kernel. Each entry point has runs of its own, which
// differ in the counting, so that the compiler neither merges them nor keeps
// them out of line: a call of coordinate_descent is one call frame, no more
// (a second measured about 5 % of a two-sweep call on 10 positions).
template <bool Counted>
void dispatch(const kernel_options& options, const double* Q, std::int32_t block_size, const double* lb,
              const double* ub, double* grad, double* alpha, std::int32_t first_index, std::int32_t block_offset,
              std::int32_t max_iter, std::int32_t quiet, double tol, progress_print_fn progress_print,
              double* workspace, run_stats* stats) {
#if BOXDESCENT_HAVE_AVX2
    if (options.k == kernel::avx2) {
        run<avx2_kernel, Counted>(options, Q, block_size, lb, ub, grad, alpha, first_index, block_offset, max_iter,
                                  quiet, tol, progress_print, workspace, stats);
        return;
    }
#endif
    run<scalar_kernel, Counted>(options, Q, block_size, lb, ub, grad, alpha, first_index, block_offset, max_iter, quiet,
                                tol, progress_print, workspace, stats);
}

}  // namespace

void coordinate_descent_on(const kernel_options& options, const double* Q, std::int32_t block_size, const double* lb,
                           const double* ub, double* grad, double* alpha, std::int32_t first_index,
                           std::int32_t block_offset, std::int32_t max_iter, std::int32_t quiet, double tol,
                           progress_print_fn progress_print, double* workspace, run_stats* stats) {
    dispatch<true>(options, Q, block_size, lb, ub, grad, alpha, first_index, block_offset, max_iter, quiet, tol,
                   progress_print, workspace, stats);
}

void coordinate_descent(const double* Q, std::int32_t block_size, const double* lb, const double* ub, double* grad,
                        double* alpha, std::int32_t first_index, std::int32_t block_offset, std::int32_t max_iter,
                        std::int32_t quiet, double tol, progress_print_fn progress_print, double* workspace) {
    dispatch<false>(shipped(block_size), Q, block_size, lb, ub, grad, alpha, first_index, block_offset, max_iter, quiet,
                    tol, progress_print, workspace, nullptr);
}

kernel_options shipped_options(std::int32_t block_size) { return shipped(block_size); }

}  // namespace boxdescent
