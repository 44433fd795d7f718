// What tests and benchmarks reach behind coordinate_descent: its kernels,
// the options it runs them with, counts of what a run did, and the sweeps as
// written. Not for callers: nothing here is part of the module's interface.
#ifndef BOXDESCENT_SOLVER_COORDINATE_DESCENT_INTERNAL_H
#define BOXDESCENT_SOLVER_COORDINATE_DESCENT_INTERNAL_H

#include <cstdint>

#include "solver/coordinate_descent.h"

namespace boxdescent {

// The kernels behind coordinate_descent.
enum class kernel { scalar, avx2 };

// Whether this build has the kernel and this CPU can run it.
bool kernel_available(kernel k);

// The smallest block on which the vector kernel runs: below it a sweep is too
// short for its fixed costs (edge blocks, the lanes' reduction) to pay off.
constexpr std::int32_t vector_kernel_threshold = 12;

// How many positions ahead the vector kernel prefetches the strided reads of
// Q, and from which q_dim on: once a row's elements lie a page or more apart.
// Measured (sweep_bench --thresholds: symmetric SVM-dual blocks, n = q_dim,
// max_iter n/10, n and 5n; four runs pinned to one core of a shared 15-core
// Zen 3), prefetching forced on against off: at q_dim 100 to 300 mostly
// 0.86x to 0.96x (0.68x to 1.22x in the noisiest run); from 500 to 2000
// 0.86x to 1.31x, about 0.97x typically. No run supports moving it either
// way. (The benchmarks' floor prefetches the same way.)
constexpr std::int32_t prefetch_distance = 16;
constexpr std::int64_t prefetch_min_q_dim = 512;

// From which q_dim on chosen rows are read from their verified columns. The
// same runs, columns against strided rows at max_iter n and 5n: q_dim 100
// 0.83x to 1.20x, 150 0.87x to 1.18x, 200 1.07x to 1.33x, 250 1.21x and
// 1.30x (one run), 300 1.15x to 1.45x, 500 1.28x to 1.63x; at n/10, where
// few rows are chosen twice, 0.94x to 1.42x from 200 on. 200 is the smallest
// size at which every run gained.
constexpr std::int64_t column_min_q_dim = 200;

// How coordinate_descent_on runs: the kernel, from which q_dim on it reads
// verified columns (given a workspace) and from which on it prefetches.
struct kernel_options {
    kernel k = kernel::scalar;
    std::int64_t column_min_q_dim = boxdescent::column_min_q_dim;
    std::int64_t prefetch_min_q_dim = boxdescent::prefetch_min_q_dim;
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
                           progress_print_fn progress_print, double* workspace = nullptr, run_stats* stats = nullptr);

// The sweeps exactly as written: one scan, then one update, per sweep, all
// reads through the block view. The reference for the kernels.
void coordinate_descent_baseline(const double* Q, std::int32_t block_size, const double* lb, const double* ub,
                                 double* grad, double* alpha, std::int32_t first_index, std::int32_t block_offset,
                                 std::int32_t max_iter, std::int32_t quiet, double tol,
                                 progress_print_fn progress_print);

}  // namespace boxdescent

#endif
