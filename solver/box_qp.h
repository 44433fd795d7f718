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

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "solver/column_source.h"
#include "solver/progress.h"

namespace boxdescent {

class column_pool;

// How many threads of a team of `wanted` can run at once: OpenMP's runtime
// (libgomp) ends the whole process when it cannot create a team's threads,
// so a caller that takes a thread count from its user asks here first.
// Starts wanted - 1 threads (default stacks, as libgomp's unless
// OMP_STACKSIZE says otherwise) that wait until the last has started; on a
// failure, reason gets the system's text and the count is those that did
// start, plus the calling thread. A count once started is remembered (the
// runtime keeps its threads), so later calls up to it cost nothing. reason
// is a buffer of size bytes (callers may raise an error next, which skips
// destructors: nothing here owns memory once it returns).
inline int startable_threads(int wanted, char* reason, std::size_t size) {
    static std::mutex known_mutex;
    static int known = 1;
    {
        std::lock_guard<std::mutex> lock(known_mutex);
        if (wanted <= known) return wanted;
    }
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> team;
    team.reserve(static_cast<std::size_t>(wanted - 1));
    try {
        for (int k = 1; k < wanted; ++k) {
            team.emplace_back([&] {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return go; });
            });
        }
    } catch (const std::system_error& e) {
        std::snprintf(reason, size, "%s", e.code().message().c_str());
    }
    {
        std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    for (std::thread& t : team) t.join();
    const int started = static_cast<int>(team.size()) + 1;
    std::lock_guard<std::mutex> lock(known_mutex);
    if (started == wanted && wanted > known) known = wanted;
    return started;
}

enum class qp_display { off, iter, final };

// The defaults and the thread limit of every caller: the gateways, the SVM
// library and the command lines take them from here.
constexpr double qp_default_eps = 1e-3;
constexpr double qp_default_cache_mb = 100;
constexpr int qp_max_threads = 1024;

struct qp_options {
    double eps = qp_default_eps;            // stop once every projected-gradient entry is at most this
    double cache_mb = qp_default_cache_mb;  // for computed columns; at least max(2, working_set) columns are kept
    int threads = 1;                        // in [1, qp_max_threads]; the result has the same bits for every value
    std::int64_t max_iter = -1;    // outer steps; < 0: max(10^7, 100 N)
    double max_seconds = -1;       // < 0: no limit
    std::int32_t working_set = 2;  // >= 2: pairs solved exactly; more: grown greedily, solved by coordinate_descent
    bool shrinking = true;
    qp_display display = qp_display::off;
    progress_print_fn print = nullptr;  // receives display lines; required unless display is off
    // Polled about every 0.1 s of solving, from the calling thread: true
    // stops the solve with status interrupted. Null: never polled.
    bool (*interrupted)() = nullptr;
    // Where the cached columns are stored (column_cache.h), kept by the
    // caller from one solve to the next; null: memory of the solve's own.
    column_pool* pool = nullptr;
    // Null, or a thread count another thread may raise or lower while the
    // solve runs (a trainer hands the threads of finished work to the solves
    // still going): read, clamped to [1, qp_max_threads], at the start of
    // each parallel step in place of threads. The bits do not change.
    const std::atomic<int>* shared_threads = nullptr;
};

// The threads a parallel step of a solve with options o takes now.
inline int threads_now(const qp_options& o) {
    if (o.shared_threads == nullptr) return o.threads;
    return std::clamp(o.shared_threads->load(std::memory_order_relaxed), 1, qp_max_threads);
}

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
    int max_threads = 1;         // the most threads any parallel step of solve_box_qp was offered
    bool clipped_start = false;  // the start was moved into the box (and onto the equality, when there is one)
    // With an equality: its multiplier, the rho of a decision function
    // sum_i y_i a_i k(x_i, x) - rho when Q = yy' .* K. With y'a = delta, at the
    // optimum g_i - rho y_i is >= 0 where a_i = lb_i, <= 0 where a_i = ub_i
    // and 0 between; rho is the mean of y_i g_i over the variables strictly
    // inside their bounds, or with none, the midpoint of the range those
    // conditions leave (its finite end when one end is infinite, 0 when both
    // are). per_label: rho_pos and rho_neg are the multipliers of the two sums,
    // each found so over its label with g_i in place of y_i g_i, and rho is
    // (rho_pos - rho_neg) / 2. Without an equality all three are 0.
    double rho = 0;
    double rho_pos = 0, rho_neg = 0;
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

// A linear equality beside the box, y'a = delta with each y_i = +1 or -1
// (y null: none); per_label: instead two, the sum of a_i over y_i = +1 equal
// to delta_pos and over y_i = -1 to delta_neg, as the nu-problems have them.
struct qp_equality {
    const double* y = nullptr;  // N doubles, each +1 or -1, borrowed
    double delta = 0;
    bool per_label = false;
    double delta_pos = 0, delta_neg = 0;
};

// Thrown before any work when an equality cannot be met by any point of the
// box, or y holds a value other than +1 and -1; what() says which and why.
class qp_infeasible : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Why no point of the box meets the equality (or y is not +-1), or empty
// when one does; what solve_box_qp checks first, for callers that must
// check before they allocate. The box's range of y'a (or of each sum) is
// summed in index order, and a delta beyond it by no more than
// 2^-40 (|delta| + the sum of the bounds' magnitudes) counts as within.
std::string equality_infeasibility(std::int32_t n, const double* lb, const double* ub, const qp_equality& eq);

// The box QP with the equality eq (eq.y null: the box solve above, same
// bits), by pair steps that keep the equality: a_i + y_i t, a_j - y_j t
// (per_label: a_i + t, a_j - t within one label), the pair chosen with
// second-order information (Fan, Chen and Lin, JMLR 2005): i the largest
// -y_i g_i among the variables that may move up along y_i, j the variable
// that may move down whose exact pair step with i gains the most. The
// violation (result's max_violation, compared with eps) is the gap
// max over those i minus min over those j of -y g (per_label: the larger of
// the two labels' gaps). working_set is not used (pairs always).
//
// The start is clipped into the box; when y'a then differs from delta by
// more than 2^-40 (|delta| + sum |a_i|), it is replaced by the Euclidean
// projection of the clipped start onto the box and the hyperplane,
// clip(a + s y) for the s at which the sum meets delta (per_label: one s per
// label), and the result says clipped_start. y'a = delta then holds to the
// rounding of the steps at every status. Throws qp_infeasible (before any
// work) as equality_infeasibility says; may throw std::bad_alloc as above.
qp_result solve_box_qp(const column_source& Q, const double* c, const double* lb, const double* ub, double* a,
                       const qp_options& options, const qp_equality& eq);

}  // namespace boxdescent

#endif
