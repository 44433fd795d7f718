// Greedy single-coordinate Newton descent on one block of a box-constrained
// quadratic program. Plain arrays in, plain arrays updated in place: no
// allocation, no exceptions, no state between calls.
#ifndef BOXDESCENT_SOLVER_COORDINATE_DESCENT_H
#define BOXDESCENT_SOLVER_COORDINATE_DESCENT_H

#include <cstddef>
#include <cstdint>

#include "solver/progress.h"

namespace boxdescent {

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
void coordinate_descent(const double* Q, std::int32_t block_size, const double* lb, const double* ub, double* grad,
                        double* alpha, std::int32_t first_index, std::int32_t block_offset, std::int32_t max_iter,
                        std::int32_t quiet, double tol, progress_print_fn progress_print, double* workspace = nullptr);

}  // namespace boxdescent

#endif
