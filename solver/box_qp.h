// A whole box-constrained quadratic program,
//
//   minimise 0.5 a'Qa + c'a  subject to  lb <= a <= ub,
//
// for a symmetric positive semidefinite Q read column by column from a
// column_source, by decomposition: each outer step picks a small working set,
// solves it exactly and updates the gradient with the changed columns only.
// Columns that cost a computation live in an LRU cache of a set size.
#ifndef BOXDESCENT_SOLVER_BOX_QP_H
#define BOXDESCENT_SOLVER_BOX_QP_H

#include <cstdint>

#include "solver/column_source.h"
#include "solver/progress.h"

namespace boxdescent {

enum class qp_display { off, iter, final };

struct qp_options {
    double eps = 1e-3;             // stop once every projected-gradient entry is at most this
    double cache_mb = 100;         // for computed columns; at least max(2, working_set) columns are kept
    int threads = 1;               // >= 1; the result has the same bits for every value
    std::int64_t max_iter = -1;    // outer steps; < 0: max(10^7, 100 N)
    double max_seconds = -1;       // < 0: no limit
    std::int32_t working_set = 2;  // >= 2: pairs solved exactly; more: grown greedily, solved by coordinate_descent
    bool shrinking = true;
    qp_display display = qp_display::off;
    progress_print_fn print = nullptr;  // receives display lines; required unless display is off
    // Polled about every 0.1 s of solving, from the calling thread: true
    // stops the solve with status interrupted. Null: never polled.
    bool (*interrupted)() = nullptr;
};

// stalled: a violation above eps remains but no step changes the point any
// more (the steps are below the rounding of the values they would change),
// or the next point lies beyond the range of doubles.
// unbounded: a direction along which the objective falls without limit
// stays inside the box (zero curvature and descent, or negative curvature).
// nonconvex: the solve ended as it would have in converged or stalled, but
// Q was seen not to be positive semidefinite: a variable free to move has a
// negative diagonal element, or a pair's 2 x 2 block has a negative
// determinant. The point is then one no step of the solver improves, which
// may be a saddle point or a local minimum, not the minimum.
// interrupted: options.interrupted said so; the point is the one reached.
enum class qp_status { converged, max_iter, max_seconds, unbounded, stalled, nonconvex, interrupted };

// "converged", "max_iter", "max_seconds", "unbounded", "stalled", "nonconvex", "interrupted"
const char* qp_status_name(qp_status s);

struct qp_result {
    qp_status status = qp_status::converged;
    std::int64_t iterations = 0;
    double seconds = 0;
    double objective = 0;
    double max_violation = 0;
    std::int64_t kernel_evaluations = 0;  // elements of Q computed (kernel sources) or copied
    double cache_hit_rate = 0;            // of the column requests that could be cached
    bool clipped_start = false;
};

// a: in, the start (N doubles; clipped into the box, which the result
// says); out, the point reached. c, lb, ub: N doubles each, lb <= ub, no NaN;
// bounds may be infinite, but lb < Inf and ub > -Inf. May throw std::bad_alloc before or during the
// solve; a then holds a point inside the box.
qp_result solve_box_qp(const column_source& Q, const double* c, const double* lb, const double* ub, double* a,
                       const qp_options& options);

// The same with a term sum_i w_i |a_i| added to the objective (w: N finite
// doubles >= 0; null: none), minimise 0.5 a'Qa + c'a + sum_i w_i |a_i|, as
// the epsilon-SVR dual is in the differences of its paired variables. A
// variable's violation is the steeper descent of the two sides of it (so at
// a point with a_i = a+_i - a-_i, a+_i a-_i = 0, it is the larger violation
// of the pair a+_i, a-_i of the same problem in 2N box variables); its step
// is the exact minimiser along it, soft thresholding at 0, and a pair's the
// exact minimiser over the four sign quadrants. Working sets larger than
// two are solved two at a time.
qp_result solve_box_qp(const column_source& Q, const double* c, const double* w, const double* lb, const double* ub,
                       double* a, const qp_options& options);

}  // namespace boxdescent

#endif
