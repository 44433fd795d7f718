// Greedy single-coordinate Newton descent on one block of a box-constrained
// quadratic program. Plain arrays in, plain arrays updated in place: no
// allocation, no exceptions, no state between calls.
#ifndef BOXDESCENT_COORDINATE_DESCENT_H
#define BOXDESCENT_COORDINATE_DESCENT_H

#include <cstddef>
#include <cstdint>

namespace boxdescent {

// printf-style sink for the progress lines; its result is ignored.
using progress_print_fn = int (*)(const char* format, ...);

// Every sweep's best_delta starts here. Finite on purpose: a position whose
// delta_obj is this large or larger is never chosen.
constexpr double delta_obj_start = 999999999999.0;

// The one line printed per sweep unless quiet: sweep number (1-based), chosen
// position (0-based, -1 when the sweep chose none) and the signed best_delta.
constexpr const char* progress_format = "Iter %d: %d delta_obj %.20f\n";

// Doubles of workspace for a block of n positions (n >= 0): n halves of the
// diagonal, then one mark per position, eight to a double.
constexpr std::size_t workspace_doubles(std::int32_t n) {
    return n <= 0 ? 0 : static_cast<std::size_t>(n) + (static_cast<std::size_t>(n) + 7) / 8;
}

// The kernels behind coordinate_descent, for tests and benchmarks.
enum class kernel { scalar, avx2 };

// Whether this build has the kernel and this CPU can run it.
bool kernel_available(kernel k);

// The smallest block on which the vector kernel runs: below it a sweep is too
// short for its fixed costs (edge blocks, the lanes' reduction) to pay off.
constexpr std::int32_t vector_kernel_threshold = 12;

// How many positions ahead the vector kernel prefetches the strided reads of
// Q, and from which q_dim on: once a row's elements lie a page or more apart.
// Below that the hardware prefetcher keeps up and the extra instructions only
// cost. (The benchmarks' floor prefetches the same way.)
constexpr std::int32_t prefetch_distance = 16;
constexpr std::int64_t prefetch_min_q_dim = 512;

// From which q_dim on chosen rows are read from their verified columns: once
// a row's elements lie a page apart, where the strided reads are what a sweep
// waits for. Below that they come from cache and checking would only cost.
constexpr std::int64_t column_min_q_dim = 512;

// How coordinate_descent_on runs: the kernel, and from which q_dim on it
// reads verified columns (given a workspace).
struct kernel_options {
    kernel k = kernel::scalar;
    std::int64_t column_min_q_dim = boxdescent::column_min_q_dim;
    // For the benchmarks' contiguous floor only: every row is read from its
    // column without the check, which gives the sweeps' results only when Q
    // is symmetric bit for bit. Nothing that runs a user's call sets it.
    bool columns_unchecked = false;
};

// The kernel coordinate_descent runs for a block of block_size positions,
// given whether the vector kernel is available.
constexpr kernel choose_kernel(std::int32_t block_size, bool avx2_available) {
    return avx2_available && block_size >= vector_kernel_threshold ? kernel::avx2 : kernel::scalar;
}

// Exactly what coordinate_descent runs for a block of block_size positions.
kernel_options shipped_options(std::int32_t block_size);

// What a run did, for tests and benchmarks: sweeps whose update read a
// verified column, and rows checked against their columns, by outcome.
struct run_stats {
    std::int64_t column_sweeps = 0;
    std::int64_t rows_verified = 0;
    std::int64_t rows_mismatched = 0;
};

// coordinate_descent with the given options, whose kernel must be available.
void coordinate_descent_on(const kernel_options& options, const double* Q, std::int32_t block_size, const double* lb,
                           const double* ub, double* grad, double* alpha, std::int32_t first_index,
                           std::int32_t block_offset, std::int32_t max_iter, std::int32_t quiet, double tol,
                           progress_print_fn progress_print, double* workspace = nullptr,
                           run_stats* stats = nullptr);

// Runs at most max_iter - 1 sweeps. Each sweep clamps every position's Newton
// step into [lb - alpha, ub - alpha], applies the one with the smallest
// objective change to alpha and grad, prints its line unless quiet != 0 and
// ends the run when tol > |best_delta|. A sweep that chooses no position
// (block_size <= 0, or every delta_obj NaN or >= delta_obj_start) changes
// nothing, prints its line with position -1 and ends the run.
//
//   Q            read   column-major Hessian, q_dim = (block_size - 1) + block_offset
//                       rows, at least q_dim * q_dim doubles
//   block_size   value  n, the number of block variables
//   lb, ub       read   n doubles each
//   grad         r/w    n doubles, working gradient
//   alpha        r/w    n doubles, the block variables: the result
//   first_index  value  1-based row/column of Q for position 0, in [1, q_dim]
//   block_offset value  position j >= 1 is 1-based row/column block_offset + j;
//                       >= 0 when block_size >= 2
//   max_iter     value  sweeps run while the 1-based sweep number < max_iter
//   quiet        value  lines are printed only when it is 0
//   tol          value  stop threshold on |best_delta|
//   progress_print      receives the lines; not called when quiet != 0
//
//   workspace    scratch, optional: workspace_doubles(n) doubles, for this
//                       call only. With it the diagonal is read once per call
//                       instead of once per sweep, and a chosen row of Q whose
//                       bits were seen to equal its column is read from the
//                       column, contiguously, when the row is chosen again.
//
// The caller guarantees the lengths and the index invariants; nothing is
// checked here. Picks the fastest kernel this CPU runs; every kernel gives the
// same alpha, grad and lines, bit for bit.
// (Inline: short calls would otherwise pay a call frame of 13 arguments,
// measured at about 5 % of a two-sweep call on 10 positions.)
inline void coordinate_descent(const double* Q, std::int32_t block_size, const double* lb, const double* ub,
                               double* grad, double* alpha, std::int32_t first_index, std::int32_t block_offset,
                               std::int32_t max_iter, std::int32_t quiet, double tol, progress_print_fn progress_print,
                               double* workspace = nullptr) {
    coordinate_descent_on(shipped_options(block_size), Q, block_size, lb, ub, grad, alpha, first_index, block_offset,
                          max_iter, quiet, tol, progress_print, workspace);
}

// The sweeps exactly as written: one scan, then one update, per sweep, all
// reads through the block view. The reference for the kernels above.
void coordinate_descent_baseline(const double* Q, std::int32_t block_size, const double* lb, const double* ub,
                                 double* grad, double* alpha, std::int32_t first_index, std::int32_t block_offset,
                                 std::int32_t max_iter, std::int32_t quiet, double tol,
                                 progress_print_fn progress_print);

}  // namespace boxdescent

#endif
