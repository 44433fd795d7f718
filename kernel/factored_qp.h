// A box-constrained quadratic program whose Hessian comes as a factor,
//
//   minimise 0.5 a'Qa + c'a  subject to  lb <= a <= ub,
//   Q = D Z'Z D + diag(d),  D = diag(y),
//
// with Z the samples, one per column (dense or compressed columns), as a
// linear support vector machine's dual has it. Solved by dual coordinate
// descent that keeps w = Z D a up to date, so that a step on variable i
// reads sample i only (O(its stored entries)) and no element of Q is ever
// formed:
//
//   g_i = y_i (w'z_i) + d_i a_i + c_i,  Q_ii = y_i^2 |z_i|^2 + d_i,
//
// the step being the block kernel's clamped Newton step. Each pass visits
// the active variables in a fresh pseudo-random order drawn from a fixed
// seed, so every run gives the same bits.
//
// Stopping: the same test as the whole-problem solver's, every projected-
// gradient entry at most eps, where an entry is measured at its visit during
// a pass over all variables; a pass that meets it is confirmed with every
// gradient computed afresh at the final point. (LIBLINEAR's dual solvers
// stop when the spread of the projected gradient over a pass, its largest
// minus its smallest entry, falls to their -e, 0.1 by default: that spread
// is at least our largest entry and at most twice it, so their -e e stops
// between our eps e / 2 and e.)
//
// Shrinking: a variable at a bound whose gradient holds it there more firmly
// than half the extreme projected gradient of the previous pass is set aside
// for the passes to come; all come back once the active ones meet the test.
//
// On dense samples an update of w is done in the same pass over w as the
// next step's dot product (with the bits of the two done apart); dense
// samples of at most 256 distinct values may be read as a byte an entry
// (with the bits of the stored doubles).
#ifndef BOXDESCENT_KERNEL_FACTORED_QP_H
#define BOXDESCENT_KERNEL_FACTORED_QP_H

#include <cstdint>

#include "kernel/kernel_columns.h"
#include "solver/box_qp.h"

namespace boxdescent {

struct factored_hessian {
    sample_matrix Z;            // borrowed; finite values
    const double* y = nullptr;  // Z.samples values, borrowed; null: all ones
    const double* d = nullptr;  // Z.samples values >= 0, borrowed; null: all zeros
};

// As solve_box_qp, with these differences: iterations counts coordinate
// steps (visits of a variable), its default limit (max_iter < 0) being
// max(10^7, 1000 N); threads split the dot products and the updates of w
// for dense samples of many dimensions in fixed chunks (same bits for every
// count); cache_mb and working_set are not used, and the result's
// kernel_evaluations and cache_hit_rate are 0. A direction of zero
// curvature other than a single coordinate is not detected: such a problem
// ends at a limit or as stalled. May throw std::bad_alloc (w, and a few
// doubles per variable).
qp_result solve_factored_qp(const factored_hessian& H, const double* c, const double* lb, const double* ub, double* a,
                            const qp_options& options);

// Whether a kernel Hessian Q_ij = y_i y_j k(x_i, x_j) + d_i [i == j] is one
// that solve_factored_qp takes: a linear kernel and no negative d.
bool factored_form_applies(const kernel_function& f, const double* d, std::int32_t n);

namespace factored_detail {

// Dimensions per chunk of a dense dot product or update: the unit that
// threads share and in whose fixed order partial sums are added, so that the
// bits do not depend on the thread count.
constexpr std::int64_t chunk = 4096;

// From how many dimensions on a dense sample's work is split over threads:
// below it a parallel region costs more than the chunks it shares (two
// threads measured 0.64x of one at 65536 dimensions with OMP_WAIT_POLICY
// active, but slower below 10^6 dimensions with it passive).
constexpr std::int64_t threaded_min_dims = 16 * chunk;

// x'w over n dense entries, in the fixed grouping of every path.
double dense_dot(const double* x, const double* w, std::int64_t n, int threads);

// Dense samples of at most this many dimensions that come as compressed
// columns, at least an eighth of their entries stored, are read as a mask
// of stored entries and the stored values: about half the bytes of a dense
// column at half density, and the bits of the dense path. (Computing, not
// reading, bounds a step there: on 784-dimension data at half density they
// measured slower than dense columns, so callers that can choose keep such
// samples dense.)
constexpr std::int64_t packed_max_dims = chunk;

// Whether the dot products and updates can run the AVX2 path (dense
// samples) and the AVX-512 paths (dense and packed samples) on this CPU;
// the fastest available runs unless a test forces a slower one (avx2: the
// AVX2 dense path, the fastest packed one).
bool vector_path_available();
bool avx512_path_available();
enum class forced_path { none, avx2, scalar };
void force_path(forced_path p);

// Dense samples of at most this many distinct values (by bit pattern) are
// also kept as one byte an entry naming one of the values: the very
// doubles, so the bits of the stored ones. A pass reads the codes when its
// active samples' doubles take at least coded_min_bytes: those do not stay
// in the caches, and an eighth of the bytes from memory is worth the load of
// each entry's double from the table; below it (the caches hold them) the
// doubles are read faster (docs/linear.md has the measurements the bound
// comes from). Tests choose always (or never) to compare the paths.
constexpr int max_coded_values = 256;
constexpr double coded_min_bytes = 12.0 * 1024 * 1024;
enum class code_use { by_size, always, never };
void use_codes(code_use u);

// What a solve did that its result does not show, for the tests of the fast
// paths: the dot products and updates of w that more than one thread shared,
// the updates done in the pass of the next step's dot product (dense
// samples), and the dot products that read coded samples (dense samples of
// at most 256 distinct values, kept as one byte an entry).
struct run_info {
    std::int64_t split_runs = 0;
    std::int64_t fused_updates = 0;
    std::int64_t coded_dots = 0;
};
qp_result solve_counted(const factored_hessian& H, const double* c, const double* lb, const double* ub, double* a,
                        const qp_options& options, run_info& info);

}  // namespace factored_detail

}  // namespace boxdescent

#endif
