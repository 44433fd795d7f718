// The sweeps exactly as written, one position at a time: the oracle of the
// tests and the baseline of the benchmarks for the shipped kernel.
#include "solver/coordinate_descent_internal.h"

#include <cmath>

#include "solver/hessian_block_view.h"

namespace boxdescent {

void coordinate_descent_baseline(const double* Q, std::int32_t block_size, const double* lb, const double* ub,
                                 double* grad, double* alpha, std::int32_t first_index, std::int32_t block_offset,
                                 std::int32_t max_iter, std::int32_t quiet, double tol,
                                 progress_print_fn progress_print) {
    const hessian_block_view view = make_hessian_block_view(Q, block_size, first_index, block_offset);

    // Held across sweeps: only a sweep that chooses a position assigns them.
    std::int32_t best_index = -1;
    double best_step = 0.0;

    for (std::int32_t iter = 1; iter < max_iter; ++iter) {
        double best_delta = delta_obj_start;
        bool chosen = false;

        // Every position is judged against the same alpha and grad.
        for (std::int32_t j = 0; j < block_size; ++j) {
            const double half = view.diagonal_element(j) * 0.5;
            // Divide by half * 2.0, not by the diagonal: they differ when halving a
            // subnormal drops its lowest bit.
            double step = -(grad[j] / (half * 2.0));
            const double lo = lb[j] - alpha[j];
            const double hi = ub[j] - alpha[j];
            // Written as negations so that a NaN step lands on lo, and any step on
            // hi when the bounds are crossed or hi is NaN.
            if (!(step > lo)) step = lo;
            if (!(hi > step)) step = hi;
            const double delta_obj = ((step * step) * half) + (step * grad[j]);
            // Strict and ordered: the lowest position wins ties, NaN never wins.
            if (best_delta > delta_obj) {
                best_delta = delta_obj;
                best_index = j;
                best_step = step;
                chosen = true;
            }
        }

        if (!chosen) {
            // Applying the held step would repeat an old sweep's move (or use no
            // position at all in sweep 1), and no later sweep could see anything else.
            if (quiet == 0) progress_print(progress_format, iter, -1, best_delta);
            return;
        }

        alpha[best_index] = alpha[best_index] + best_step;
        for (std::int32_t k = 0; k < block_size; ++k) {
            grad[k] = grad[k] + (best_step * view.coupling_element(best_index, k));
        }

        if (quiet == 0) progress_print(progress_format, iter, best_index, best_delta);
        if (tol > std::fabs(best_delta)) return;
    }
}

}  // namespace boxdescent
