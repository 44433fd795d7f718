// The decomposition loop. Each outer step of the plain box:
//
// 1. takes i, the variable whose projected gradient is largest in magnitude
//    (the largest violation of the optimality conditions), and its column;
// 2. grows the working set one variable at a time: the next one is the
//    variable whose own clamped Newton step would gain the most given the
//    steps of those already in the set (judged with the columns already
//    fetched, so choosing costs no column);
// 3. solves the working set: a pair exactly (the 2 x 2 box problem), a
//    larger set by the block kernel on its gathered q x q block;
// 4. updates the gradient with the changed columns only.
//
// The other step kinds change parts of it: the |a| term measures and steps
// each variable with the kink at 0 and solves pairs only; the equality
// takes pairs that keep it, chosen with second-order information. Each kind
// is a policy of the one loop (solver<kind>), which owns everything else.
//
// The one-variable step everywhere is the block kernel's: the clamped
// Newton step and its objective change, grouped exactly as its sweeps group
// them. Variables that no step can move soon (at a bound whose gradient
// holds them there) are set aside (shrinking); their gradient is rebuilt
// before the final test, and the solve goes on if they violate.
//
// All state that the hot loops touch is kept compact over the variables
// still active, in ascending order of index, and so are the cached columns:
// a shrink drops the same rows from each. Every loop over variables gives
// each element to one thread and reduces in a fixed order, so the result
// has the same bits for every thread count, and a column has the same bits
// whether it came from the cache or was computed again.
#include "solver/box_qp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "solver/box_qp_scans.h"
#include "solver/column_cache.h"
#include "solver/coordinate_descent.h"
#include "solver/solve_shell.h"

namespace boxdescent {

const char* qp_status_name(qp_status s) {
    switch (s) {
        case qp_status::converged: return "converged";
        case qp_status::max_iter: return "max_iter";
        case qp_status::max_seconds: return "max_seconds";
        case qp_status::unbounded: return "unbounded";
        case qp_status::stalled: return "stalled";
        case qp_status::nonconvex: return "nonconvex";
        case qp_status::interrupted: return "interrupted";
    }
    return "unknown";
}

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

using scans::moved;
using scans::newton_step;
using scans::step_1d;
using scans::violation;

// A zero (or negative) curvature along one coordinate whose gradient points
// at an infinite bound: the objective falls without bound.
inline bool unbounded_1d(double diag, double g, double lo, double hi) {
    return !(diag > 0.0) && ((g < 0.0 && hi == infinity) || (g > 0.0 && lo == -infinity));
}

// The one-variable step for any curvature: the clamped Newton step, or
// where the curvature is negative (phi concave), the better end of the
// interval (both ends finite: an infinite one is the caller's unbounded).
inline step_1d any_curvature_step(double diag, double g, double lo, double hi) {
    if (!(diag < 0.0)) return newton_step(diag, g, lo, hi);
    const double half = diag * 0.5;
    const double at_lo = ((lo * lo) * half) + (lo * g), at_hi = ((hi * hi) * half) + (hi * g);
    if (!(at_lo < 0.0) && !(at_hi < 0.0)) return {0.0, 0.0};
    return at_lo < at_hi ? step_1d{lo, at_lo} : step_1d{hi, at_hi};
}

// Negative curvature of a pair's block: a negative diagonal element, or a
// determinant below what rounding can make of a semidefinite block's.
inline bool curved_down(double hii, double hij, double hjj, double det) {
    return hii < 0.0 || hjj < 0.0 || det < -0x1p-32 * ((hii * hjj) + (hij * hij));
}

// The exact minimiser of phi(t) = 0.5 t'Ht + g't, H = [hii hij; hij hjj],
// over the steps lo_i <= ti <= hi_i, lo_j <= tj <= hi_j: for H positive
// semidefinite, the stationary point when it lies inside, else the best
// point of the four edges, each edge a clamped Newton step; the two
// single-variable steps are candidates too. unbounded is set when a
// direction of zero curvature along which phi falls, or of negative
// curvature, stays inside. curved says H has negative curvature; when
// bounded, the minimum then lies on an edge, each edge solved for any
// curvature.
struct pair_solution {
    double ti, tj, phi;
    bool unbounded;
    bool curved = false;
};

pair_solution solve_pair(double hii, double hij, double hjj, double gi, double gj, double lo_i, double hi_i,
                         double lo_j, double hi_j) {
    pair_solution best{0.0, 0.0, 0.0, false};
    // A gain too large for a double (phi = -Inf from a finite step) is still
    // the best; a NaN never is.
    auto consider = [&](double ti, double tj, double phi) {
        if (phi < best.phi) best = {ti, tj, phi, false};
    };
    const double det = hii * hjj - hij * hij;
    const bool curved = curved_down(hii, hij, hjj, det);
    // Whether t = s v stays inside for every s > 0.
    auto stays_inside = [&](double vi, double vj) {
        return (vi <= 0.0 || hi_i == infinity) && (vi >= 0.0 || lo_i == -infinity) && (vj <= 0.0 || hi_j == infinity) &&
               (vj >= 0.0 || lo_j == -infinity);
    };
    if (curved) {
        // phi falls without limit along +-v for v of negative curvature:
        // either axis, or the eigenvector of the negative eigenvalue.
        bool falls = (hii < 0.0 && (stays_inside(1.0, 0.0) || stays_inside(-1.0, 0.0))) ||
                     (hjj < 0.0 && (stays_inside(0.0, 1.0) || stays_inside(0.0, -1.0)));
        if (!falls && det < 0.0 && hij != 0.0) {
            const double lambda = 0.5 * (hii + hjj) - std::sqrt(0.25 * ((hii - hjj) * (hii - hjj)) + hij * hij);
            const double vi = hij, vj = lambda - hii;
            falls = stays_inside(vi, vj) || stays_inside(-vi, -vj);
        }
        if (falls) return {0.0, 0.0, -infinity, true, true};
    } else if (hii > 0.0 && det > 0.0) {
        const double ti = (hij * gj - hjj * gi) / det;
        const double tj = (hij * gi - hii * gj) / det;
        if (ti >= lo_i && ti <= hi_i && tj >= lo_j && tj <= hi_j) {
            const double phi = 0.5 * (ti * (hii * ti + hij * tj) + tj * (hij * ti + hjj * tj)) + (gi * ti + gj * tj);
            best = {ti, tj, phi < 0.0 ? phi : 0.0, false};
            if (best.phi < 0.0) return best;
            best = {0.0, 0.0, 0.0, false};
        }
    } else {
        // Singular: look for a null direction v (Hv = 0) of descent.
        double vi, vj;
        if (hii != 0.0 || hij != 0.0) {
            vi = -hij;
            vj = hii;
        } else {
            vi = 1.0;
            vj = 0.0;
        }
        const double hv_i = hii * vi + hij * vj, hv_j = hij * vi + hjj * vj;
        double slope = gi * vi + gj * vj;
        if (slope > 0.0) {
            vi = -vi;
            vj = -vj;
            slope = -slope;
        }
        const bool null = hv_i == 0.0 && hv_j == 0.0;
        if (null && slope < 0.0 && stays_inside(vi, vj)) return {0.0, 0.0, -infinity, true};
    }
    const step_1d si = any_curvature_step(hii, gi, lo_i, hi_i);
    consider(si.step, 0.0, si.delta);
    const step_1d sj = any_curvature_step(hjj, gj, lo_j, hi_j);
    consider(0.0, sj.step, sj.delta);
    // Edges: one variable on a finite bound, the other at its best.
    const double fixed_i[2] = {lo_i, hi_i};
    for (double ti : fixed_i) {
        if (!std::isfinite(ti) || ti == 0.0) continue;
        const double base = ((ti * ti) * (hii * 0.5)) + (ti * gi);
        const step_1d s = any_curvature_step(hjj, gj + hij * ti, lo_j, hi_j);
        consider(ti, s.step, base + s.delta);
    }
    const double fixed_j[2] = {lo_j, hi_j};
    for (double tj : fixed_j) {
        if (!std::isfinite(tj) || tj == 0.0) continue;
        const double base = ((tj * tj) * (hjj * 0.5)) + (tj * gj);
        const step_1d s = any_curvature_step(hii, gi + hij * tj, lo_i, hi_i);
        consider(s.step, tj, base + s.delta);
    }
    best.curved = curved;
    return best;
}

// The exact minimiser of phi(t) + w_i (|a_i + t_i| - |a_i|) + w_j (|a_j +
// t_j| - |a_j|) over lb <= a + t <= ub: on each quadrant of signs of the
// new values the term is linear, so each is solve_pair's problem, started
// from the quadrant's point nearest a (a itself, or 0 in place of a value
// of the other sign); the best of the four, the first on ties.
pair_solution solve_pair_l1(double hii, double hij, double hjj, double gi, double gj, double wi, double wj, double ai,
                            double aj, double lb_i, double ub_i, double lb_j, double ub_j) {
    pair_solution best{0.0, 0.0, 0.0, false};
    bool curved = false;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const double si = quadrant < 2 ? 1.0 : -1.0, sj = quadrant % 2 == 0 ? 1.0 : -1.0;
        const double lo_i = si > 0.0 ? std::max(lb_i, 0.0) : lb_i, hi_i = si > 0.0 ? ub_i : std::min(ub_i, 0.0);
        const double lo_j = sj > 0.0 ? std::max(lb_j, 0.0) : lb_j, hi_j = sj > 0.0 ? ub_j : std::min(ub_j, 0.0);
        if (lo_i > hi_i || lo_j > hi_j) continue;
        const double pi = std::clamp(ai, lo_i, hi_i), pj = std::clamp(aj, lo_j, hi_j);
        const double di = pi - ai, dj = pj - aj;
        double base = 0.0, gpi = gi, gpj = gj;
        if (di != 0.0 || dj != 0.0) {
            const double hdi = hii * di + hij * dj, hdj = hij * di + hjj * dj;
            base = (0.5 * (di * hdi + dj * hdj) + (gi * di + gj * dj)) +
                   (wi * (std::fabs(pi) - std::fabs(ai)) + wj * (std::fabs(pj) - std::fabs(aj)));
            gpi = gi + hdi;
            gpj = gj + hdj;
        }
        const pair_solution p =
            solve_pair(hii, hij, hjj, gpi + si * wi, gpj + sj * wj, lo_i - pi, hi_i - pi, lo_j - pj, hi_j - pj);
        curved = curved || p.curved;
        if (p.unbounded) return {0.0, 0.0, -infinity, true, curved};
        const double phi = base + p.phi;
        if (phi < best.phi) {
            // As steps from a: the new values put exactly on the quadrant's bounds (0 among them).
            best = {scans::moved(pi, p.ti, lo_i, hi_i) - ai, scans::moved(pj, p.tj, lo_j, hi_j) - aj, phi, false};
        }
    }
    best.curved = curved;
    return best;
}

// How many of the threads a pass over this many elements is worth.
inline int threads_worth(std::int64_t work, int threads) {
    // Below this much work a parallel region costs more than it saves (with
    // the whole team kept from pass to pass, the crossing measured near
    // 4,096 on Fashion-MNIST solves: docs/performance.md, threads).
    return work >= (std::int64_t{1} << 12) ? threads : 1;
}

// A scan over [0, m) cut into consecutive ranges, one per thread; the first
// range's result wins ties, so the choice is the one a single pass makes.
template <typename Scan>
scans::best scan_ranges(std::int32_t m, int threads, Scan&& scan) {
    const int t = threads_worth(m, threads);
    if (t <= 1) return scan(0, m);
    std::vector<scans::best> part(static_cast<std::size_t>(t));
#pragma omp parallel for num_threads(t) schedule(static, 1)
    for (int k = 0; k < t; ++k) {
        const std::int32_t begin = static_cast<std::int32_t>(std::int64_t{m} * k / t);
        const std::int32_t end = static_cast<std::int32_t>(std::int64_t{m} * (k + 1) / t);
        part[k] = scan(begin, end);
    }
    scans::best b = part[0];
    for (int k = 1; k < t; ++k) {
        if (part[k].value > b.value) b = part[k];
    }
    return b;
}

// What a step did: ended the solve (stop, with its status), or moved the
// point; a step of one or two columns finds the worst violator of the new
// point on the way (knows_worst).
struct step_outcome {
    bool stop = false;
    qp_status status = qp_status::converged;
    bool knows_worst = false;
    scans::best worst{0.0, -1};
};

inline step_outcome stopped(qp_status why) { return {true, why}; }
inline step_outcome moved_with_worst(scans::best worst) { return {false, qp_status::converged, true, worst}; }

// Consecutive ranges of the active positions on the threads, each range's
// extremes merged in order: the single pass's choice.
template <typename Scan>
scans::group_extremes extremes_over_ranges(std::int32_t m, int threads, Scan&& scan) {
    const int t = threads_worth(m, threads);
    if (t <= 1) return scan(0, m);
    std::vector<scans::group_extremes> part(static_cast<std::size_t>(t));
#pragma omp parallel for num_threads(t) schedule(static, 1)
    for (int k = 0; k < t; ++k) {
        const std::int32_t begin = static_cast<std::int32_t>(std::int64_t{m} * k / t);
        const std::int32_t end = static_cast<std::int32_t>(std::int64_t{m} * (k + 1) / t);
        part[k] = scan(begin, end);
    }
    scans::group_extremes e = part[0];
    for (int k = 1; k < t; ++k) scans::merge_extremes(e, part[k]);
    return e;
}

// The step kinds: what differs between the problems one loop solves. Each
// kind says how far a variable violates, when shrinking may set it aside,
// how a gradient update finds the next worst, what one outer step does,
// and what the end adds to the result; the loop (solver below) owns the
// point, the gradient, the cache, shrinking and the limits. The kinds
// reach the loop's state as its friends: S is solver<kind>.

// A negative diagonal element of a variable free to move: the point may be
// a saddle even where no step met it, and where that variable's interval is
// infinite, the objective has no minimum. For the kinds whose steps move
// single variables.
template <class S>
void judge_single_curvature(S& s, qp_result& result) {
    if (result.status != qp_status::converged && result.status != qp_status::stalled) return;
    bool falls = false;
    for (std::int32_t i = 0; i < s.n_ && !falls; ++i) {
        if (!(s.diag_full_[i] < 0.0 && s.lb_full_[i] < s.ub_full_[i])) continue;
        s.negative_curvature_ = true;
        falls = s.lb_full_[i] == -infinity || s.ub_full_[i] == infinity;
    }
    if (s.negative_curvature_) result.status = falls ? qp_status::unbounded : qp_status::nonconvex;
}

// The end of a solve whose steps move one variable or two along the box:
// its status judged from single curvatures, the violation its own.
struct box_close {
    template <class S>
    void judge(S& s, qp_result& result) const {
        judge_single_curvature(s, result);
    }
    template <class S>
    void close(S& s, qp_result& result) const {
        result.max_violation = s.max_violation().value;
    }
};

// The plain box: working sets grown greedily from the worst violator (see
// the loop's steps at the top), pairs solved exactly, larger sets by the
// block kernel.
struct plain_box : box_close {
    static std::int32_t working_set(const qp_options& o, std::int32_t n) {
        return std::max<std::int32_t>(2, std::min<std::int32_t>(o.working_set, std::max(n, 2)));
    }
    template <class S>
    bool start(S&) {
        return false;
    }
    template <class S>
    void activate(S&) {}
    void keep(std::int32_t, std::int32_t) {}
    template <class S>
    double violation(const S& s, std::int32_t r) const {
        return scans::violation(s.a_[r], s.g_[r], s.lb_[r], s.ub_[r]);
    }
    // Held at a bound: every way the box lets it move climbs by more than vmax.
    template <class S>
    bool held(const S& s, std::int32_t r, double vmax) const {
        const double a = s.a_[r], g = s.g_[r];
        return (a <= s.lb_[r] && g > vmax) || (a >= s.ub_[r] && -g > vmax) || s.lb_[r] == s.ub_[r];
    }
    template <class S>
    scans::best worst(S& s) const {
        return s.max_violation();
    }
    template <class S>
    scans::best update(S& s, const double* c0, double d0, const double* c1, double d1) const {
        const scans::active_arrays v = s.arrays();
        return scan_ranges(s.m_, s.threads(), [&](std::int32_t begin, std::int32_t end) {
            return scans::update_and_find_violator(v, c0, d0, c1, d1, begin, end);
        });
    }
    template <class S>
    step_outcome step(S& s, scans::best worst) const {
        return s.greedy_step(worst.index);
    }
    // The greedy step's parts: whether i alone falls without limit, i's own
    // step, its partner, a pair's exact solution.
    template <class S>
    bool unbounded_alone(const S& s, std::int32_t i, double lo, double hi) const {
        return unbounded_1d(s.diag_[i], s.g_[i], lo, hi);
    }
    template <class S>
    step_1d own_step(const S& s, std::int32_t i, double lo, double hi) const {
        return any_curvature_step(s.diag_[i], s.g_[i], lo, hi);
    }
    template <class S>
    scans::best partner(S& s, const double* ci, double t, std::int32_t i) const {
        const scans::active_arrays arr = s.arrays();
        return scan_ranges(s.m_, s.threads(), [&](std::int32_t begin, std::int32_t end) {
            return scans::find_partner(arr, ci, t, i, begin, end);
        });
    }
    template <class S>
    pair_solution pair(const S& s, std::int32_t i, std::int32_t j, double qij) const {
        return solve_pair(s.diag_[i], qij, s.diag_[j], s.g_[i], s.g_[j], s.lb_[i] - s.a_[i], s.ub_[i] - s.a_[i],
                          s.lb_[j] - s.a_[j], s.ub_[j] - s.a_[j]);
    }
    template <class S>
    double objective(const S&, double f) const {
        return f;
    }
};

// The term sum_i w_i |a_i|: the greedy step with each one-variable rule
// taking the kink at 0 (violation_l1, l1_step), pairs over the four sign
// quadrants; the block kernel knows no such term, so the sets are pairs.
struct abs_term : box_close {
    const double* w_full;  // N weights >= 0
    std::vector<double> w;  // of each active position
    static std::int32_t working_set(const qp_options&, std::int32_t) { return 2; }
    template <class S>
    bool start(S&) {
        return false;
    }
    template <class S>
    void activate(S& s) {
        w.assign(w_full, w_full + s.n_);
    }
    void keep(std::int32_t to, std::int32_t from) { w[to] = w[from]; }
    template <class S>
    double violation(const S& s, std::int32_t r) const {
        return scans::violation_l1(s.a_[r], s.g_[r], w[r], s.lb_[r], s.ub_[r]);
    }
    // Held: every way the box lets it move (at a bound, or also at the kink
    // at 0) climbs by more than vmax.
    template <class S>
    bool held(const S& s, std::int32_t r, double vmax) const {
        const double a = s.a_[r], g = s.g_[r];
        return (a >= s.ub_[r] || scans::slope_up(a, g, w[r]) > vmax) &&
               (a <= s.lb_[r] || scans::slope_down(a, g, w[r]) > vmax);
    }
    template <class S>
    scans::best worst(S& s) const {
        return s.max_violation();
    }
    template <class S>
    scans::best update(S& s, const double* c0, double d0, const double* c1, double d1) const {
        const scans::active_arrays v = s.arrays();
        return scan_ranges(s.m_, s.threads(), [&](std::int32_t begin, std::int32_t end) {
            return scans::update_l1_and_find_violator(v, w.data(), c0, d0, c1, d1, begin, end);
        });
    }
    template <class S>
    step_outcome step(S& s, scans::best worst) const {
        return s.greedy_step(worst.index);
    }
    // The slopes far out on either side are g + w and g - w.
    template <class S>
    bool unbounded_alone(const S& s, std::int32_t i, double lo, double hi) const {
        return unbounded_1d(s.diag_[i], s.g_[i] + w[i], 0.0, hi) || unbounded_1d(s.diag_[i], s.g_[i] - w[i], lo, 0.0);
    }
    template <class S>
    step_1d own_step(const S& s, std::int32_t i, double lo, double hi) const {
        return scans::l1_step(s.diag_[i], s.g_[i], w[i], s.a_[i], lo, hi);
    }
    template <class S>
    scans::best partner(S& s, const double* ci, double t, std::int32_t i) const {
        const scans::active_arrays arr = s.arrays();
        return scan_ranges(s.m_, s.threads(), [&](std::int32_t begin, std::int32_t end) {
            return scans::find_partner_l1(arr, w.data(), ci, t, i, begin, end);
        });
    }
    template <class S>
    pair_solution pair(const S& s, std::int32_t i, std::int32_t j, double qij) const {
        return solve_pair_l1(s.diag_[i], qij, s.diag_[j], s.g_[i], s.g_[j], w[i], w[j], s.a_[i], s.a_[j], s.lb_[i],
                             s.ub_[i], s.lb_[j], s.ub_[j]);
    }
    template <class S>
    double objective(const S& s, double f) const {
        double l1 = 0.0;
        for (std::int32_t i = 0; i < s.n_; ++i) l1 = l1 + w_full[i] * std::fabs(s.a_full_[i]);
        return f + l1;
    }
};

// One equality y'a = delta, or one sum per label: pair steps that keep it
// (a_i + y_i t, a_j - y_j t), chosen with second-order information. A
// variable's standing is -y g; i is the largest standing among those that
// may rise, j the one that may fall whose pair step with i gains the most
// (b^2 / curvature, b the gap of their standings); the violation is the
// gap between the extremes (per label, the larger of the two labels').
struct equality_kind {
    const double* y_full;  // N values +-1
    bool per_label;
    double target[2];       // delta, or per label delta_pos and delta_neg
    std::vector<double> y;  // of each active position
    scans::group_extremes ext;  // the groups' extremes at the current point

    static std::int32_t working_set(const qp_options&, std::int32_t) { return 2; }
    template <class S>
    bool start(S& s) {
        return project(s);
    }
    template <class S>
    void activate(S& s) {
        y.assign(y_full, y_full + s.n_);
    }
    void keep(std::int32_t to, std::int32_t from) { y[to] = y[from]; }
    // How far position r stands beyond its group's opposite extreme in a
    // role it may take (the extremes of the last scan): the columns worth
    // computing beside one that must be.
    template <class S>
    double violation(const S& s, std::int32_t r) const {
        const double yr = y[r], st = -(yr * s.g_[r]);
        const scans::extremes& e = ext.group[scans::group_of(yr, per_label)];
        double v = 0.0;
        if (scans::may_rise(s.a_[r], yr, s.lb_[r], s.ub_[r]) && st - e.low > v) v = st - e.low;
        if (scans::may_fall(s.a_[r], yr, s.lb_[r], s.ub_[r]) && e.up - st > v) v = e.up - st;
        return v;
    }
    // No pair can take it: in the one role it may take, it stands beyond
    // every member of the other role in its group.
    template <class S>
    bool held(const S& s, std::int32_t r, double) const {
        const double a = s.a_[r], yr = y[r], st = -(yr * s.g_[r]);
        const scans::extremes& e = ext.group[scans::group_of(yr, per_label)];
        const bool rise = scans::may_rise(a, yr, s.lb_[r], s.ub_[r]), fall = scans::may_fall(a, yr, s.lb_[r], s.ub_[r]);
        return (!rise && !fall) || (rise && !fall && st < e.low) || (fall && !rise && st > e.up);
    }
    double gap() const {
        const double g0 = ext.group[0].up - ext.group[0].low, g1 = ext.group[1].up - ext.group[1].low;
        return g1 > g0 ? g1 : g0;
    }
    template <class S>
    scans::best worst(S& s) {
        const scans::active_arrays v = s.arrays();
        ext = extremes_over_ranges(s.m_, s.threads(), [&](std::int32_t begin, std::int32_t end) {
            return scans::find_extremes(v, y.data(), per_label, begin, end);
        });
        return {gap(), -1};
    }
    template <class S>
    scans::best update(S& s, const double* c0, double d0, const double* c1, double d1) {
        const scans::active_arrays v = s.arrays();
        ext = extremes_over_ranges(s.m_, s.threads(), [&](std::int32_t begin, std::int32_t end) {
            return scans::update_and_find_extremes(v, y.data(), per_label, c0, d0, c1, d1, begin, end);
        });
        return {gap(), -1};
    }
    template <class S>
    step_outcome step(S& s, scans::best worst);
    template <class S>
    bool project(S& s) const;
    template <class S>
    double objective(const S&, double f) const {
        return f;
    }
    // A pair seen to curve down makes the end nonconvex; a single
    // variable's curvature says nothing on the hyperplane.
    template <class S>
    void judge(S& s, qp_result& result) const {
        if (s.negative_curvature_ && (result.status == qp_status::converged || result.status == qp_status::stalled))
            result.status = qp_status::nonconvex;
    }
    template <class S>
    void close(S& s, qp_result& result);
};

// The decomposition loop over a step kind (plain_box, abs_term or
// equality_kind above).
template <class Kind>
class solver {
public:
    solver(const column_source& Q, const double* c, const double* lb, const double* ub, double* a,
           const qp_options& o, Kind kind)
        : Q_(Q), o_(o), n_(Q.size()), c_(c), lb_full_(lb), ub_full_(ub), a_full_(a), kind_(std::move(kind)) {}

    qp_result run();

private:
    friend Kind;
    friend struct box_close;
    template <class S>
    friend void judge_single_curvature(S& s, qp_result& result);

    // run()'s start and its end.
    bool set_up();
    void finish(qp_result& result, std::int64_t iter, solve_shell& shell);
    // State of the active variables, compact.
    void activate_all();
    void shrink(double vmax);
    void reconstruct_gradient(bool from_scratch = false);
    void track_bound(std::int32_t r, double a_old, const double* column_r);
    void flush_bound_moves();
    // Column of active position r, over the active rows; with prefetch, the
    // columns of the next violators come with it when it must be computed.
    const double* column(std::int32_t r, bool prefetch = false);
    static constexpr std::int32_t max_batch = 16;
    // The columns that come with a computed one: the largest violations not cached.
    struct top_violators {
        scans::best top[max_batch];
        std::int32_t have = 0;
        void add(double v, std::int32_t k, std::int32_t wanted);
    };
    top_violators next_violators(std::int32_t r, std::int32_t wanted) const;
    top_violators next_violators(std::int32_t r, std::int32_t wanted, std::int32_t begin, std::int32_t end) const;
    scans::best max_violation() const;
    // Active position r's violation, as the kind measures it.
    double violation_at(std::int32_t r) const { return kind_.violation(*this, r); }
    scans::active_arrays arrays() { return {a_.data(), g_.data(), lb_.data(), ub_.data(), diag_.data()}; }
    // The gradient after a move of one or two columns, and the worst violator then.
    scans::best update(const double* c0, double d0, const double* c1, double d1) {
        return kind_.update(*this, c0, d0, c1, d1);
    }
    // The greedy step of the box kinds, steps 1 to 3 from the worst
    // violator i (active position); then from its column ci and its own
    // step si: i alone; i with its partner j, solved exactly; a set grown
    // from i and j, solved by the block kernel.
    step_outcome greedy_step(std::int32_t i);
    step_outcome single_step(std::int32_t i, const double* ci, const step_1d& si);
    step_outcome pair_step(std::int32_t i, std::int32_t j);
    step_outcome block_step(std::int32_t i, const double* ci, const step_1d& si, std::int32_t j);
    std::int32_t grow_set(std::int32_t i, const double* ci, const step_1d& si, std::int32_t j);
    double objective() const;
    progress_figures figures(double vmax) const {
        const double hit = column_requests() > 0 ? 100.0 * cache_->hits() / column_requests() : 0.0;
        return {vmax, objective_track_, m_, hit};
    }
    std::int64_t column_requests() const { return cache_ ? cache_->hits() + cache_->misses() : 0; }

    const column_source& Q_;
    const qp_options& o_;
    // The threads of the next parallel step (the count may change between
    // steps: the bits do not), and the most offered so far.
    int threads() const {
        const int t = threads_now(o_);
        most_threads_ = std::max(most_threads_, t);
        return t;
    }
    mutable int most_threads_ = 1;
    std::int32_t n_;
    const double* c_;
    const double* lb_full_;
    const double* ub_full_;
    double* a_full_;
    Kind kind_;

    std::vector<double> g_full_, gbar_full_, diag_full_;
    std::vector<std::int32_t> active_;            // original index of each active position
    std::vector<std::int32_t> inactive_;          // the others, ascending
    std::vector<double> a_, g_, lb_, ub_, diag_;  // of each active position: a, gradient, bounds, Q_rr
    // g_bar kept compact too, of the active and of the set-aside positions,
    // so that a bound's change updates it in two contiguous passes; the
    // full vector is brought up to date whenever the positions change.
    std::vector<double> gbar_, gbar_rest_;
    void gbar_to_full();
    void gbar_from_full();
    std::int32_t m_ = 0;
    std::int32_t q_ = 2;  // the working set's size, at most
    // The block step's storage, kept from step to step.
    struct block_storage {
        std::vector<std::int32_t> set;    // active positions of the working set
        std::vector<const double*> cols;  // and their columns
        std::vector<double> tentative;    // gradient after the tentative steps of the set so far
        std::vector<unsigned char> in_set;
        std::vector<double> q, lb, ub, g, a, ws;  // the gathered problem, the kernel's workspace
    } block_;
    std::unique_ptr<column_cache> cache_;
    // The active and the set-aside rows as the source lays them out for its
    // passes, when it does; remade whenever the rows change.
    std::unique_ptr<prepared_rows> active_rows_, inactive_rows_;
    void prepare_rows();
    void compute_at(const std::unique_ptr<prepared_rows>& prepared, const std::int32_t* which, std::int32_t count,
                    const std::int32_t* rows, std::int32_t nrows, double* const* out) const {
        if (prepared)
            Q_.compute_prepared(*prepared, which, count, out, threads());
        else
            Q_.compute(which, count, rows, nrows, out, threads());
    }
    // Moves onto or off a bound whose share of g_bar on the rows set aside
    // is still to be added: (variable, change), oldest first. Their columns
    // over those rows come in one pass when a batch is full or the rows
    // change, so that a move costs a share of a batch, not a pass of its own.
    struct bound_move {
        std::int32_t j;
        double d;
    };
    std::vector<bound_move> bound_moves_;
    std::int32_t bound_batch_ = 1;
    std::vector<double> scratch_;  // columns that bypass the cache: bound_batch_ of them
    std::int64_t evaluations_ = 0;
    double objective_track_ = 0;
    bool negative_curvature_ = false;  // met on the way: the result is then nonconvex
};

template <class Kind>
void solver<Kind>::gbar_to_full() {
    for (std::size_t r = 0; r < gbar_.size(); ++r) gbar_full_[active_[r]] = gbar_[r];
    for (std::size_t k = 0; k < gbar_rest_.size(); ++k) gbar_full_[inactive_[k]] = gbar_rest_[k];
}

template <class Kind>
void solver<Kind>::gbar_from_full() {
    gbar_.resize(static_cast<std::size_t>(m_));
    gbar_rest_.resize(inactive_.size());
    for (std::int32_t r = 0; r < m_; ++r) gbar_[r] = gbar_full_[active_[r]];
    for (std::size_t k = 0; k < inactive_.size(); ++k) gbar_rest_[k] = gbar_full_[inactive_[k]];
}

template <class Kind>
void solver<Kind>::activate_all() {
    flush_bound_moves();
    gbar_to_full();
    for (std::int32_t r = 0; r < m_; ++r) {
        a_full_[active_[r]] = a_[r];
        g_full_[active_[r]] = g_[r];
    }
    m_ = n_;
    inactive_.clear();
    active_.resize(n_);
    a_.resize(n_), g_.resize(n_), lb_.resize(n_), ub_.resize(n_), diag_.resize(n_);
    for (std::int32_t i = 0; i < n_; ++i) {
        active_[i] = i;
        a_[i] = a_full_[i];
        g_[i] = g_full_[i];
        lb_[i] = lb_full_[i];
        ub_[i] = ub_full_[i];
        diag_[i] = diag_full_[i];
    }
    kind_.activate(*this);
    // Cached columns lack the rows that come back.
    if (cache_) cache_->clear();
    gbar_from_full();
    prepare_rows();
}

template <class Kind>
void solver<Kind>::prepare_rows() {
    active_rows_.reset();
    inactive_rows_.reset();
    active_rows_ = Q_.prepare(m_ == n_ ? nullptr : active_.data(), m_);
    const std::int32_t rest = static_cast<std::int32_t>(inactive_.size());
    if (active_rows_ && rest > 0) inactive_rows_ = Q_.prepare(inactive_.data(), rest);
}

template <class Kind>
const double* solver<Kind>::column(std::int32_t r, bool prefetch) {
    const std::int32_t j = active_[r];
    if (m_ == n_) {
        if (const double* p = Q_.in_place(j)) return p;
    }
    if (const double* p = cache_->find(j)) return p;
    // A column computed from the samples reads all of them, so a pass that
    // must make this one also makes those of the next worst violators not in
    // the cache: steps to come are likely to want them. Two slots stay free
    // for the columns a step holds at once.
    const std::int32_t batch = prefetch ? std::min(Q_.batch_hint(), cache_->slots() - 2) : 1;
    std::int32_t which[max_batch] = {j};
    std::int32_t count = 1;
    if (batch > 1) {
        const top_violators top = next_violators(r, batch - 1);
        for (std::int32_t k = 0; k < top.have; ++k) which[count++] = active_[top.top[k].index];
    }
    double* out[max_batch];
    // Inserted last, so that j is the most recently used of them.
    for (std::int32_t k = count - 1; k >= 0; --k) out[k] = cache_->insert(which[k]);
    compute_at(active_rows_, which, count, m_ == n_ ? nullptr : active_.data(), m_, out);
    evaluations_ += std::int64_t{count} * m_;
    return out[0];
}

// The wanted largest violations among the uncached positions but r, ties to
// the lower position, in [begin, end): each new one goes in after those at
// least as large.
template <class Kind>
typename solver<Kind>::top_violators solver<Kind>::next_violators(std::int32_t r, std::int32_t wanted, std::int32_t begin,
                                             std::int32_t end) const {
    top_violators t;
    for (std::int32_t k = begin; k < end; ++k) {
        const double v = violation_at(k);
        if (!(v > o_.eps) || k == r || cache_->contains(active_[k])) continue;
        t.add(v, k, wanted);
    }
    return t;
}

template <class Kind>
void solver<Kind>::top_violators::add(double v, std::int32_t k, std::int32_t wanted) {
    if (have == wanted && !(v > top[have - 1].value)) return;
    std::int32_t at = have < wanted ? have++ : have - 1;
    while (at > 0 && v > top[at - 1].value) {
        top[at] = top[at - 1];
        --at;
    }
    top[at] = {v, k};
}

// The same choice from consecutive ranges on the threads: a range's list
// holds every one of its positions that the whole list can, so adding the
// lists range by range, each in its order, adds the positions the single
// pass keeps in the order it meets them.
template <class Kind>
typename solver<Kind>::top_violators solver<Kind>::next_violators(std::int32_t r, std::int32_t wanted) const {
    const int t = threads_worth(m_, threads());
    if (t <= 1) return next_violators(r, wanted, 0, m_);
    std::vector<top_violators> part(static_cast<std::size_t>(t));
#pragma omp parallel for num_threads(t) schedule(static, 1)
    for (int k = 0; k < t; ++k) {
        const std::int32_t begin = static_cast<std::int32_t>(std::int64_t{m_} * k / t);
        const std::int32_t end = static_cast<std::int32_t>(std::int64_t{m_} * (k + 1) / t);
        part[k] = next_violators(r, wanted, begin, end);
    }
    top_violators all;
    for (const top_violators& p : part) {
        for (std::int32_t e = 0; e < p.have; ++e) all.add(p.top[e].value, p.top[e].index, wanted);
    }
    return all;
}

template <class Kind>
scans::best solver<Kind>::max_violation() const {
    scans::best b{0.0, -1};
    for (std::int32_t r = 0; r < m_; ++r) take(b, violation_at(r), r);
    return b;
}

template <class Kind>
void solver<Kind>::shrink(double vmax) {
    flush_bound_moves();
    gbar_to_full();
    std::vector<unsigned char> keep(static_cast<std::size_t>(m_));
    std::int32_t w = 0;
    for (std::int32_t r = 0; r < m_; ++r) {
        const double a = a_[r], g = g_[r];
        // Held there: every way the box lets it move climbs by more than vmax
        // (at a bound, or with a w |a| term also at the kink at 0).
        const bool held = kind_.held(*this, r, vmax);
        keep[r] = !held;
        if (held) {
            a_full_[active_[r]] = a;
            g_full_[active_[r]] = g;
            continue;
        }
        active_[w] = active_[r];
        a_[w] = a, g_[w] = g, lb_[w] = lb_[r], ub_[w] = ub_[r], diag_[w] = diag_[r];
        kind_.keep(w, r);
        ++w;
    }
    if (w == m_) return;
    if (cache_) cache_->compact(keep.data(), m_);
    m_ = w;
    inactive_.clear();
    std::vector<unsigned char> is_active(static_cast<std::size_t>(n_), 0);
    for (std::int32_t k = 0; k < m_; ++k) is_active[active_[k]] = 1;
    for (std::int32_t i = 0; i < n_; ++i) {
        if (!is_active[i]) inactive_.push_back(i);
    }
    gbar_from_full();
    prepare_rows();
}

// A variable on a bound (other than 0) contributes a column of Q times
// that bound to the gradient; those contributions are kept summed in g_bar,
// so that rebuilding a gradient needs only the columns of free variables.
inline bool on_bound(double a, double lb, double ub) { return a != 0.0 && (a == lb || a == ub); }

// The gradient of every variable set aside: g_i = (c_i + g_bar_i) + sum over
// the free j with a_j != 0 of Q_ij a_j, in ascending j, from columns i at the
// rows j (Q is symmetric), in batches that read the samples once. With
// from_scratch, g_bar_i too is summed afresh over the variables on a bound.
template <class Kind>
void solver<Kind>::reconstruct_gradient(bool from_scratch) {
    flush_bound_moves();
    gbar_to_full();
    for (std::int32_t r = 0; r < m_; ++r) {
        a_full_[active_[r]] = a_[r];
        g_full_[active_[r]] = g_[r];
    }
    std::vector<unsigned char> is_active(static_cast<std::size_t>(n_), 0);
    for (std::int32_t r = 0; r < m_; ++r) is_active[active_[r]] = 1;
    std::vector<std::int32_t> inactive, used;
    std::vector<unsigned char> bounded;
    for (std::int32_t i = 0; i < n_; ++i) {
        if (!is_active[i]) inactive.push_back(i);
        const bool b = on_bound(a_full_[i], lb_full_[i], ub_full_[i]);
        if (a_full_[i] != 0.0 && (from_scratch || !b)) {
            used.push_back(i);
            bounded.push_back(b);
        }
    }
    if (inactive.empty()) return;
    const std::int32_t nnz = static_cast<std::int32_t>(used.size());
    // A batch of columns of at most about 32 MB or the cache's size.
    const double budget = std::max(32.0, o_.cache_mb) * 1048576.0;
    const std::int32_t batch = static_cast<std::int32_t>(std::clamp(budget / (8.0 * std::max(nnz, 1)), 1.0, 256.0));
    std::vector<double> block(static_cast<std::size_t>(batch) * std::max(nnz, 1));
    std::vector<double*> out(static_cast<std::size_t>(batch));
    for (std::int32_t b = 0; b < batch; ++b) out[b] = block.data() + static_cast<std::size_t>(b) * nnz;
    for (std::size_t first = 0; first < inactive.size(); first += batch) {
        const std::int32_t count = static_cast<std::int32_t>(std::min<std::size_t>(batch, inactive.size() - first));
        if (nnz > 0) {
            Q_.compute(inactive.data() + first, count, used.data(), nnz, out.data(), threads());
            evaluations_ += std::int64_t{count} * nnz;
        }
        // Each column's sums on one thread, in the order of the rows.
        const int t = threads_worth(std::int64_t{count} * nnz, threads());
#pragma omp parallel for num_threads(t) if (t > 1) schedule(static)
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t i = inactive[first + k];
            double free_part = 0.0, bound_part = 0.0;
            for (std::int32_t p = 0; p < nnz; ++p) {
                const double v = out[k][p] * a_full_[used[p]];
                if (bounded[p])
                    bound_part = bound_part + v;
                else
                    free_part = free_part + v;
            }
            if (from_scratch) gbar_full_[i] = bound_part;
            g_full_[i] = (c_[i] + gbar_full_[i]) + free_part;
        }
    }
    if (from_scratch) gbar_from_full();
}

// Keeps g_bar right when variable r (active position) moved from a_old.
template <class Kind>
void solver<Kind>::track_bound(std::int32_t r, double a_old, const double* column_r) {
    const double before = on_bound(a_old, lb_[r], ub_[r]) ? a_old : 0.0;
    const double after = on_bound(a_[r], lb_[r], ub_[r]) ? a_[r] : 0.0;
    if (before == after) return;
    const double d = after - before;
    // The active rows come from the column at hand; the rows set aside wait
    // for their batch.
    scans::add_scaled(gbar_.data(), d, column_r, m_);
    if (inactive_.empty()) return;
    bound_moves_.push_back({active_[r], d});
    if (static_cast<std::int32_t>(bound_moves_.size()) >= bound_batch_) flush_bound_moves();
}

// g_bar of the rows set aside after the waiting moves, added move by move in
// the order they happened, as if each had been added at once.
template <class Kind>
void solver<Kind>::flush_bound_moves() {
    const std::int32_t count = static_cast<std::int32_t>(bound_moves_.size());
    if (count == 0) return;
    const std::int32_t rest = static_cast<std::int32_t>(inactive_.size());
    std::int32_t which[max_batch];
    double d[max_batch];
    double* out[max_batch];
    for (std::int32_t e = 0; e < count; ++e) {
        which[e] = bound_moves_[e].j;
        d[e] = bound_moves_[e].d;
        out[e] = scratch_.data() + static_cast<std::size_t>(e) * rest;
    }
    bound_moves_.clear();
    compute_at(inactive_rows_, which, count, inactive_.data(), rest, out);
    evaluations_ += std::int64_t{count} * rest;
    for (std::int32_t e = 0; e < count; ++e) scans::add_scaled(gbar_rest_.data(), d[e], out[e], rest);
}

template <class Kind>
double solver<Kind>::objective() const {
    // 0.5 a'Qa + c'a = sum of a_i (g_i + c_i) / 2, with g = Qa + c.
    double f = 0.0;
    for (std::int32_t i = 0; i < n_; ++i) {
        if (a_full_[i] != 0.0) f = f + a_full_[i] * ((g_full_[i] + c_[i]) * 0.5);
    }
    return kind_.objective(*this, f);
}

// Steps 1 to 3 from the worst violator i (active position).
template <class Kind>
step_outcome solver<Kind>::greedy_step(std::int32_t i) {
    // 1. The worst violator and its column.
    const double* ci = column(i, true);
    const double lo_i = lb_[i] - a_[i], hi_i = ub_[i] - a_[i];
    if (diag_[i] < 0.0) {
        // Negative curvature along a variable free to move (it violates):
        // unbounded where either side is.
        negative_curvature_ = true;
        if (lo_i == -infinity || hi_i == infinity) return stopped(qp_status::unbounded);
    }
    if (kind_.unbounded_alone(*this, i, lo_i, hi_i)) return stopped(qp_status::unbounded);
    const step_1d si = kind_.own_step(*this, i, lo_i, hi_i);

    // 2. Its partner: the best gain of one more clamped step, given i's.
    const scans::best partner = kind_.partner(*this, ci, si.step, i);

    // 3. The step. Negative curvature is solved a pair at a time: the
    // block kernel's sweeps take Newton steps, which go uphill there.
    const std::int32_t j = partner.index;
    if (j < 0) return single_step(i, ci, si);  // only i can move
    if (q_ == 2 || diag_[i] < 0.0 || diag_[j] < 0.0) return pair_step(i, j);
    return block_step(i, ci, si, j);
}

// i alone: no other variable gains from a step beside i's.
template <class Kind>
step_outcome solver<Kind>::single_step(std::int32_t i, const double* ci, const step_1d& si) {
    const double a_new = moved(a_[i], si.step, lb_[i], ub_[i]);
    const double a_old = a_[i];
    const double d = a_new - a_old;
    // The minimiser lies beyond the range of doubles; a stays where it was.
    if (!std::isfinite(d)) return stopped(qp_status::stalled);
    a_[i] = a_new;
    objective_track_ = objective_track_ + si.delta;
    // The point is a fixed point of the steps: every later one would be this one.
    if (d == 0.0) return stopped(qp_status::stalled);
    const scans::best worst = update(ci, d, nullptr, 0.0);
    track_bound(i, a_old, ci);
    return moved_with_worst(worst);
}

// i and j, the 2 x 2 box problem solved exactly.
template <class Kind>
step_outcome solver<Kind>::pair_step(std::int32_t i, std::int32_t j) {
    // A miss here is a pass over the samples too: it brings the next
    // violators' columns with it, as the violator's does.
    const double* cj = column(j, true);
    const double* ci = column(i);  // still cached: a batch leaves two slots beside it
    const pair_solution p = kind_.pair(*this, i, j, ci[j]);
    negative_curvature_ = negative_curvature_ || p.curved;
    if (p.unbounded) return stopped(qp_status::unbounded);
    const double ai = moved(a_[i], p.ti, lb_[i], ub_[i]);
    const double aj = moved(a_[j], p.tj, lb_[j], ub_[j]);
    const double ai_old = a_[i], aj_old = a_[j];
    const double di = ai - ai_old, dj = aj - aj_old;
    // Beyond the range of doubles, or a fixed point, as for one variable.
    if (!std::isfinite(di) || !std::isfinite(dj) || (di == 0.0 && dj == 0.0)) return stopped(qp_status::stalled);
    a_[i] = ai;
    a_[j] = aj;
    objective_track_ = objective_track_ + p.phi;
    const scans::best worst = update(ci, di, cj, dj);
    track_bound(i, ai_old, ci);
    track_bound(j, aj_old, cj);
    return moved_with_worst(worst);
}

// The working set, grown greedily from i and j on a tentative gradient: the
// next variable is the one whose clamped Newton step gains the most given
// the steps of those already in, judged with the columns already fetched.
// Returns its size; block_.set and block_.cols hold it.
template <class Kind>
std::int32_t solver<Kind>::grow_set(std::int32_t i, const double* ci, const step_1d& si, std::int32_t j) {
    block_storage& b = block_;
    b.tentative.assign(g_.begin(), g_.begin() + m_);
    b.in_set.assign(static_cast<std::size_t>(m_), 0);
    std::int32_t size = 0;
    b.set[size++] = i;
    b.in_set[i] = 1;
    b.cols[0] = ci;
    double t = si.step;
    for (std::int32_t r = 0; r < m_; ++r) b.tentative[r] = b.tentative[r] + t * ci[r];
    std::int32_t next = j;
    while (next >= 0 && size < q_) {
        b.set[size] = next;
        b.in_set[next] = 1;
        b.cols[size] = column(next);
        const std::int32_t r0 = next;
        t = newton_step(diag_[r0], b.tentative[r0], lb_[r0] - a_[r0], ub_[r0] - a_[r0]).step;
        const double* cn = b.cols[size];
        ++size;
        if (size == q_) break;
        scans::best best{0.0, -1};
        for (std::int32_t r = 0; r < m_; ++r) {
            b.tentative[r] = b.tentative[r] + t * cn[r];
            if (b.in_set[r] || diag_[r] < 0.0) continue;
            const step_1d s = newton_step(diag_[r], b.tentative[r], lb_[r] - a_[r], ub_[r] - a_[r]);
            take(best, -s.delta, r);
        }
        next = best.index;
    }
    return size;
}

// A set larger than a pair: its gathered block solved by the block kernel.
template <class Kind>
step_outcome solver<Kind>::block_step(std::int32_t i, const double* ci, const step_1d& si, std::int32_t j) {
    const std::int32_t size = grow_set(i, ci, si, j);
    block_storage& b = block_;
    // Every column of the set must still be at hand.
    for (std::int32_t k = 0; k < size; ++k) b.cols[k] = column(b.set[k]);
    b.q.resize(static_cast<std::size_t>(size) * size);
    b.lb.resize(size), b.ub.resize(size), b.g.resize(size), b.a.resize(size);
    b.ws.resize(workspace_doubles(size));
    for (std::int32_t k = 0; k < size; ++k) {
        for (std::int32_t l = 0; l < size; ++l) b.q[std::size_t(k) + std::size_t(size) * l] = b.cols[l][b.set[k]];
        b.lb[k] = lb_[b.set[k]] - a_[b.set[k]];
        b.ub[k] = ub_[b.set[k]] - a_[b.set[k]];
        b.g[k] = g_[b.set[k]];
        b.a[k] = 0.0;
    }
    // Negative curvature in a pair of the set: the sweeps still descend
    // (every diagonal element is positive here), but the point they
    // reach need not be a minimum. Cheap beside the sweeps, which
    // read the block many times.
    for (std::int32_t l = 1; l < size && !negative_curvature_; ++l) {
        for (std::int32_t k = 0; k < l; ++k) {
            const double hkk = b.q[std::size_t(k) * (size + 1)], hll = b.q[std::size_t(l) * (size + 1)],
                         hkl = b.q[std::size_t(k) + std::size_t(size) * l];
            negative_curvature_ = negative_curvature_ || curved_down(hkk, hkl, hll, hkk * hll - hkl * hkl);
        }
    }
    // Steps from zero inside [lb - a, ub - a]; enough sweeps to settle a
    // small block, stopping once a step gains next to nothing.
    coordinate_descent(b.q.data(), size, b.lb.data(), b.ub.data(), b.g.data(), b.a.data(), 1, 1, 20 * size + 1, 1,
                       1e-12 * std::max(1.0, std::fabs(objective_track_)), nullptr, b.ws.data());
    double gained = 0.0;
    bool moved_any = false, out_of_range = false;
    for (std::int32_t k = 0; k < size; ++k) {
        const std::int32_t r = b.set[k];
        double tk = b.a[k];
        if (tk >= b.ub[k]) tk = b.ub[k];
        if (tk <= b.lb[k]) tk = b.lb[k];
        const double a_new = moved(a_[r], tk, lb_[r], ub_[r]);
        const double a_old = a_[r];
        const double d = a_new - a_old;
        if (!std::isfinite(d)) {
            out_of_range = true;  // beyond the range of doubles, as for one variable
            break;
        }
        a_[r] = a_new;
        // The objective's change: 0.5 t'Ht + g't = sum of t_k (g_k + g'_k) / 2.
        gained = gained + tk * ((g_[r] + b.g[k]) * 0.5);
        if (d != 0.0) {
            moved_any = true;
            const double* ck = b.cols[k];
            scans::add_scaled(g_.data(), d, ck, m_);
            track_bound(r, a_old, ck);
        }
    }
    objective_track_ = objective_track_ + gained;
    if (!moved_any || out_of_range) return stopped(qp_status::stalled);  // as for one variable
    return {};
}

// The start: a clipped into the box and made what the kind needs (returns
// whether it had to be), the diagonal, the cache, the gradient, and every
// variable active.
template <class Kind>
bool solver<Kind>::set_up() {
    q_ = kind_.working_set(o_, n_);
    bool clipped = clip_into_box(n_, lb_full_, ub_full_, a_full_);
    if (kind_.start(*this)) clipped = true;
    diag_full_.resize(n_);
    Q_.diagonal(diag_full_.data());

    // Cache: columns of N doubles within the budget, never fewer than the
    // working set needs at once.
    const double column_bytes = 8.0 * std::max(n_, 1);
    const double fit = std::floor(o_.cache_mb * 1048576.0 / column_bytes);
    const std::int32_t slots = static_cast<std::int32_t>(std::clamp(fit, double(q_), double(std::max(n_, q_))));
    cache_ = std::make_unique<column_cache>(std::max(n_, 1), slots, o_.pool);

    // g = Q a + c, from the columns of the non-zero start values: with no
    // variable active, rebuilding the gradient rebuilds all of it.
    g_full_.assign(c_, c_ + n_);
    gbar_full_.assign(n_, 0.0);
    bound_batch_ = std::clamp<std::int32_t>(Q_.batch_hint(), 1, max_batch);
    bound_moves_.reserve(static_cast<std::size_t>(bound_batch_));
    scratch_.resize(static_cast<std::size_t>(bound_batch_) * n_);
    m_ = 0;
    active_.clear();
    reconstruct_gradient(true);
    activate_all();
    objective_track_ = objective();

    block_.set.resize(static_cast<std::size_t>(q_));
    block_.cols.resize(static_cast<std::size_t>(q_));
    return clipped;
}

// The end: every variable back, the status judged as the kind judges it,
// and the figures of the result.
template <class Kind>
void solver<Kind>::finish(qp_result& result, std::int64_t iter, solve_shell& shell) {
    if (m_ < n_) {
        reconstruct_gradient();
        activate_all();
    }
    for (std::int32_t r = 0; r < m_; ++r) {
        a_full_[active_[r]] = a_[r];
        g_full_[active_[r]] = g_[r];
    }
    kind_.judge(*this, result);
    result.objective = objective();
    objective_track_ = result.objective;
    kind_.close(*this, result);
    result.kernel_evaluations = evaluations_;
    result.max_threads = most_threads_;
    result.cache_hit_rate = column_requests() > 0 ? double(cache_->hits()) / double(column_requests()) : 0.0;
    shell.close(result, iter, figures(result.max_violation));
}

template <class Kind>
qp_result solver<Kind>::run() {
    qp_result result;
    solve_shell shell(o_, n_, 100);
    result.clipped_start = set_up();

    const std::int64_t shrink_interval = std::max<std::int64_t>(1, std::min<std::int32_t>(n_, 1000));
    bool unshrunk_near_end = false;

    std::int64_t iter = 0;
    double vmax = 0;
    scans::best carried{0.0, -1};
    bool have_worst = false;  // carried holds the worst violator of the current state
    for (;;) {
        const scans::best worst = have_worst ? carried : kind_.worst(*this);
        have_worst = false;
        vmax = worst.value;
        if (!(vmax > o_.eps)) {
            if (m_ < n_) {
                // Converged on the active variables: bring back the others.
                reconstruct_gradient();
                activate_all();
                continue;
            }
            result.status = qp_status::converged;
            break;
        }
        if (o_.shrinking && !unshrunk_near_end && m_ < n_ && vmax <= 10.0 * o_.eps) {
            // Close to the end, once: the set-aside variables are judged again.
            unshrunk_near_end = true;
            reconstruct_gradient();
            activate_all();
            continue;
        }
        if (const std::optional<qp_status> why = shell.between_steps(iter, [&] { return figures(vmax); })) {
            result.status = *why;
            break;
        }
        ++iter;

        const step_outcome done = kind_.step(*this, worst);
        if (done.stop) {
            result.status = done.status;
            break;
        }
        carried = done.worst;
        have_worst = done.knows_worst;

        if (o_.shrinking && iter % shrink_interval == 0) {
            shrink(vmax);
            have_worst = false;  // positions moved
        }
    }

    finish(result, iter, shell);
    return result;
}

// One pair step that keeps the equality: each group's first member (the
// largest standing that may rise) and its column, the second member by
// second-order gain over the groups, the exact step along the pair's
// direction, clamped where the first bound meets it.
template <class S>
step_outcome equality_kind::step(S& s, scans::best) {
    scans::first_members f;
    for (int k = 0; k < 2; ++k) {
        const scans::extremes& e = ext.group[k];
        // A group without a gap has no pair that descends.
        if (e.up_index < 0 || !(e.up > e.low)) continue;
        f.first[k] = e.up_index;
        f.up[k] = e.up;
        f.diag_first[k] = s.diag_[e.up_index];
        f.y_first[k] = y[e.up_index];
    }
    // Each first member's column; a miss brings the next likely members'.
    for (int k = 0; k < 2; ++k) {
        if (f.first[k] >= 0) f.column[k] = s.column(f.first[k], true);
    }
    // The second column's batch may not take the first: two slots stay.
    for (int k = 0; k < 2; ++k) {
        if (f.first[k] >= 0) f.column[k] = s.column(f.first[k]);
    }
    const scans::active_arrays arr = s.arrays();
    const scans::best partner = scan_ranges(s.m_, s.threads(), [&](std::int32_t begin, std::int32_t end) {
        return scans::find_partner_eq(arr, y.data(), per_label, f, begin, end);
    });
    const std::int32_t j = partner.index;
    if (j < 0) return stopped(qp_status::stalled);  // a gap above eps, yet no pair descends: rounding
    const int k = scans::group_of(y[j], per_label);
    const std::int32_t i = f.first[k];
    const double* cj = s.column(j, true);
    const double* ci = s.column(i);  // still cached: a batch leaves two slots beside it
    double* a = s.a_.data();
    const double* lb = s.lb_.data();
    const double* ub = s.ub_.data();
    const double yi = y[i], yj = y[j];
    // a_i + yi t and a_j - yj t for t >= 0, up to the first bound either meets.
    const double room_i = yi > 0.0 ? ub[i] - a[i] : a[i] - lb[i];
    const double room_j = yj > 0.0 ? a[j] - lb[j] : ub[j] - a[j];
    const double room = std::min(room_i, room_j);
    const double qij = ci[j];
    const double curvature = scans::pair_curvature(s.diag_[i], s.diag_[j], qij, yi, yj);
    const double gap_ij = f.up[k] - (-(yj * s.g_[j]));  // -phi'(0)
    // Below what rounding makes of a semidefinite Q's: the direction curves down.
    if (curvature < -0x1p-32 * ((std::fabs(s.diag_[i]) + std::fabs(s.diag_[j])) + 2.0 * std::fabs(qij)))
        s.negative_curvature_ = true;
    double t;
    if (curvature > 0.0) {
        t = gap_ij / curvature;
        if (!(t < room)) t = room;
    } else {
        // phi falls all the way along t: to the first bound, or without end.
        if (room == infinity) return stopped(qp_status::unbounded);
        t = room;
    }
    const double ai = t == room_i ? (yi > 0.0 ? ub[i] : lb[i]) : moved(a[i], yi * t, lb[i], ub[i]);
    const double aj = t == room_j ? (yj > 0.0 ? lb[j] : ub[j]) : moved(a[j], -(yj * t), lb[j], ub[j]);
    const double ai_old = a[i], aj_old = a[j];
    const double di = ai - ai_old, dj = aj - aj_old;
    if (!std::isfinite(di) || !std::isfinite(dj) || (di == 0.0 && dj == 0.0)) return stopped(qp_status::stalled);
    a[i] = ai;
    a[j] = aj;
    // phi(t) = 0.5 curvature t^2 - gap t.
    s.objective_track_ = s.objective_track_ + (((t * t) * (curvature * 0.5)) - (t * gap_ij));
    const scans::best next = update(s, ci, di, cj, dj);
    s.track_bound(i, ai_old, ci);
    s.track_bound(j, aj_old, cj);
    return moved_with_worst(next);
}

// The clipped start put on the equality when it is off it: per group, the
// Euclidean projection clip(a + s y) onto the box and the hyperplane, s
// found between the breakpoints where a variable meets a bound (h(s), the
// group's sum of y_i a_i, rises piecewise linearly in s). Returns whether a
// moved.
template <class S>
bool equality_kind::project(S& solver_state) const {
    const std::int32_t n = solver_state.n_;
    const double* lb = solver_state.lb_full_;
    const double* ub = solver_state.ub_full_;
    double* a = solver_state.a_full_;
    bool changed = false;
    for (int k = 0; k < (per_label ? 2 : 1); ++k) {
        const double sign = per_label ? (k == 0 ? 1.0 : -1.0) : 1.0;
        // Per label the sum is of a_i: y_i a_i summed is sign times it.
        const double goal = sign * target[k];
        std::vector<std::int32_t> members;
        double sum = 0.0, size = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            if (scans::group_of(y_full[i], per_label) != k) continue;
            members.push_back(i);
            sum = sum + y_full[i] * a[i];
            size = size + std::fabs(a[i]);
        }
        if (!(std::fabs(sum - goal) > 0x1p-40 * (std::fabs(goal) + size))) continue;
        auto value_at = [&](std::int32_t i, double s) {
            const double v = a[i] + y_full[i] * s;
            return v < lb[i] ? lb[i] : (v > ub[i] ? ub[i] : v);
        };
        auto h = [&](double s) {
            double t = 0.0;
            for (std::int32_t i : members) t = t + y_full[i] * value_at(i, s);
            return t;
        };
        std::vector<double> breaks;
        double slope_below = 0.0, slope_above = 0.0;  // variables that never meet a bound on that side
        for (std::int32_t i : members) {
            const double yi = y_full[i];
            const double at_lb = yi * (lb[i] - a[i]), at_ub = yi * (ub[i] - a[i]);
            if (std::isfinite(at_lb)) breaks.push_back(at_lb);
            if (std::isfinite(at_ub)) breaks.push_back(at_ub);
            const double below = yi > 0.0 ? lb[i] : ub[i], above = yi > 0.0 ? ub[i] : lb[i];
            if (!std::isfinite(below)) slope_below = slope_below + 1.0;
            if (!std::isfinite(above)) slope_above = slope_above + 1.0;
        }
        std::sort(breaks.begin(), breaks.end());
        breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
        // The first breakpoint where h reaches the goal.
        std::size_t lo = 0, hi = breaks.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (h(breaks[mid]) >= goal)
                hi = mid;
            else
                lo = mid + 1;
        }
        double shift;
        if (breaks.empty()) {
            shift = slope_above > 0.0 ? (goal - h(0.0)) / slope_above : 0.0;
        } else if (lo == breaks.size()) {
            const double last = breaks.back();
            shift = slope_above > 0.0 ? last + (goal - h(last)) / slope_above : last;
        } else if (lo == 0) {
            const double first = breaks.front();
            shift = slope_below > 0.0 ? first - (h(first) - goal) / slope_below : first;
        } else {
            const double s0 = breaks[lo - 1], s1 = breaks[lo], h0 = h(s0), h1 = h(s1);
            shift = h1 == goal ? s1 : s0 + (goal - h0) * ((s1 - s0) / (h1 - h0));
        }
        // Sums beyond the range of doubles (h of Inf - Inf) leave no shift to
        // take: the start stays as clipped rather than NaN on every member.
        if (!std::isfinite(shift)) continue;
        for (std::int32_t i : members) {
            const double v = value_at(i, shift);
            if (v != a[i]) changed = true;
            a[i] = v;
        }
    }
    return changed;
}

// The gap at the end, and rho (per label rho_pos, rho_neg) from the full
// gradient: the mean of e_i g_i over the free variables, else the midpoint
// of the range the bounded ones leave, e_i = y_i for one equality and 1 for
// a label's sum.
template <class S>
void equality_kind::close(S& s, qp_result& result) {
    worst(s);
    result.max_violation = std::max(0.0, gap());
    double r[2] = {0.0, 0.0};
    for (int k = 0; k < (per_label ? 2 : 1); ++k) {
        double sum_free = 0.0, count_free = 0.0, below = -infinity, above = infinity;
        for (std::int32_t i = 0; i < s.n_; ++i) {
            if (scans::group_of(y_full[i], per_label) != k || !(s.lb_full_[i] < s.ub_full_[i])) continue;
            const double e = per_label ? 1.0 : y_full[i];
            const double v = e * s.g_full_[i];
            const double a = s.a_full_[i];
            if (a == s.lb_full_[i]) {
                // g_i - rho e_i >= 0 there.
                if (e > 0.0)
                    above = std::min(above, v);
                else
                    below = std::max(below, v);
            } else if (a == s.ub_full_[i]) {
                if (e > 0.0)
                    below = std::max(below, v);
                else
                    above = std::min(above, v);
            } else {
                sum_free = sum_free + v;
                count_free = count_free + 1.0;
            }
        }
        if (count_free > 0.0)
            r[k] = sum_free / count_free;
        else if (std::isfinite(below) && std::isfinite(above))
            r[k] = (below + above) * 0.5;
        else if (std::isfinite(below))
            r[k] = below;
        else if (std::isfinite(above))
            r[k] = above;
    }
    if (per_label) {
        result.rho_pos = r[0];
        result.rho_neg = r[1];
        result.rho = (r[0] - r[1]) * 0.5;
    } else {
        result.rho = r[0];
    }
}

}  // namespace

qp_result solve_box_qp(const column_source& Q, const double* c, const double* lb, const double* ub, double* a,
                       const qp_options& options) {
    solver<plain_box> s(Q, c, lb, ub, a, options, plain_box{});
    return s.run();
}

qp_result solve_box_qp(const column_source& Q, const double* c, const double* w, const double* lb, const double* ub,
                       double* a, const qp_options& options) {
    if (!w) return solve_box_qp(Q, c, lb, ub, a, options);
    solver<abs_term> s(Q, c, lb, ub, a, options, abs_term{{}, w, {}});
    return s.run();
}

std::string equality_infeasibility(std::int32_t n, const double* lb, const double* ub, const qp_equality& eq) {
    if (!eq.y) return {};
    char text[320];
    for (std::int32_t i = 0; i < n; ++i) {
        if (eq.y[i] != 1.0 && eq.y[i] != -1.0) {
            std::snprintf(text, sizeof text, "the equality's y[%d] is %.17g; each entry must be +1 or -1", int(i),
                          eq.y[i]);
            return text;
        }
    }
    // The range of y'a over the box (per label: of each label's sum).
    const int groups = eq.per_label ? 2 : 1;
    for (int k = 0; k < groups; ++k) {
        const double target = eq.per_label ? (k == 0 ? eq.delta_pos : eq.delta_neg) : eq.delta;
        if (!std::isfinite(target)) {
            std::snprintf(text, sizeof text, "the equality's %s is %g; it must be finite",
                          eq.per_label ? (k == 0 ? "delta_pos" : "delta_neg") : "delta", target);
            return text;
        }
        double lo = 0.0, hi = 0.0, size = std::fabs(target);
        for (std::int32_t i = 0; i < n; ++i) {
            const double y = eq.y[i];
            if (scans::group_of(y, eq.per_label) != k) continue;
            const double e = eq.per_label ? 1.0 : y;
            lo = lo + (e > 0.0 ? lb[i] : -ub[i]);
            hi = hi + (e > 0.0 ? ub[i] : -lb[i]);
            if (std::isfinite(lb[i])) size = size + std::fabs(lb[i]);
            if (std::isfinite(ub[i])) size = size + std::fabs(ub[i]);
        }
        const double slack = 0x1p-40 * size;
        if (target < lo - slack || target > hi + slack) {
            if (eq.per_label)
                std::snprintf(text, sizeof text,
                              "no point of the box meets the equality: the sum of a over y = %s1 must be %.17g, but "
                              "over the box it lies in [%.17g, %.17g]",
                              k == 0 ? "+" : "-", target, lo, hi);
            else
                std::snprintf(text, sizeof text,
                              "no point of the box meets the equality: y'a must be %.17g, but over the box it lies "
                              "in [%.17g, %.17g]",
                              target, lo, hi);
            return text;
        }
    }
    return {};
}

qp_result solve_box_qp(const column_source& Q, const double* c, const double* lb, const double* ub, double* a,
                       const qp_options& options, const qp_equality& eq) {
    if (!eq.y) return solve_box_qp(Q, c, lb, ub, a, options);
    const std::string why = equality_infeasibility(Q.size(), lb, ub, eq);
    if (!why.empty()) throw qp_infeasible(why);
    equality_kind kind{eq.y, eq.per_label, {eq.per_label ? eq.delta_pos : eq.delta, eq.delta_neg}, {}, {}};
    solver<equality_kind> s(Q, c, lb, ub, a, options, std::move(kind));
    return s.run();
}

}  // namespace boxdescent
