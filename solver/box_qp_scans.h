// The whole-problem solver's passes over its active variables, each one
// loop that the vector unit runs four positions at a time. Every element is
// computed with the same operations in the same order on every path, and a
// scan's choice is the first position (lowest index) of its largest value,
// so the results do not depend on the path or on how the range is split.
#ifndef BOXDESCENT_SOLVER_BOX_QP_SCANS_H
#define BOXDESCENT_SOLVER_BOX_QP_SCANS_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace boxdescent::scans {

// The block kernel's rule for one coordinate: Newton step, clamped into
// [lo, hi] (a NaN step goes to lo, crossed bounds to hi), and its change of
// the objective, ((t * t) * half) + (t * g), grouped as its sweeps group it.
struct step_1d {
    double step;
    double delta;
};

inline step_1d newton_step(double diag, double g, double lo, double hi) {
    const double half = diag * 0.5;
    double step = -(g / (half * 2.0));
    if (!(step > lo)) step = lo;
    if (!(hi > step)) step = hi;
    return {step, ((step * step) * half) + (step * g)};
}

// A new value a + t, put exactly on a bound when the step was clamped to it,
// so that "at a bound" stays an exact test.
inline double moved(double a, double t, double lb, double ub) {
    if (t == ub - a) return ub;
    if (t == lb - a) return lb;
    const double v = a + t;
    return v < lb ? lb : (v > ub ? ub : v);
}

// How far a variable violates optimality: its gradient, where moving
// against it stays inside the box; else 0.
inline double violation(double a, double g, double lb, double ub) {
    if (g < 0.0 && a < ub) return -g;
    if (g > 0.0 && a > lb) return g;
    return 0.0;
}

// With a term w |a| (w >= 0) beside the quadratic, the objective has a
// kink at 0: its slope along a move up and along a move down (each taking
// the side of 0 it moves to), and the violation: the steeper descent of the
// two, where the box lets the variable move that way. For w = 0 this is
// violation() above.
inline double slope_up(double a, double g, double w) { return a >= 0.0 ? g + w : g - w; }
inline double slope_down(double a, double g, double w) { return a <= 0.0 ? w - g : -(g + w); }
inline double violation_l1(double a, double g, double w, double lb, double ub) {
    double v = 0.0;
    const double up = -slope_up(a, g, w), down = -slope_down(a, g, w);
    if (a < ub && up > v) v = up;
    if (a > lb && down > v) v = down;
    return v;
}

// The exact minimiser of 0.5 diag t^2 + g t + w (|a + t| - |a|) over
// lo <= t <= hi, and that change: for diag > 0 the Newton point of the side
// of 0 it lands on, or 0 itself when neither side holds it (soft
// thresholding), clamped as newton_step clamps; otherwise the best of the
// ends and of 0. The new value of a is moved(a, step, ...), which lands on
// 0 exactly when the step is -a.
inline step_1d l1_step(double diag, double g, double w, double a, double lo, double hi) {
    const double half = diag * 0.5;
    auto change = [&](double t) { return (((t * t) * half) + (t * g)) + w * (std::fabs(a + t) - std::fabs(a)); };
    if (diag > 0.0) {
        const double up = -((g + w) / (half * 2.0)), down = -((g - w) / (half * 2.0));
        double step = a + up > 0.0 ? up : (a + down < 0.0 ? down : -a);
        if (!(step > lo)) step = lo;
        if (!(hi > step)) step = hi;
        return {step, change(step)};
    }
    step_1d best{0.0, 0.0};
    const double ends[3] = {lo, -a, hi};
    for (double t : ends) {
        if (!std::isfinite(t) || !(t >= lo) || !(t <= hi)) continue;
        const double d = change(t);
        if (d < best.delta) best = {t, d};
    }
    return best;
}

struct best {
    double value;  // > 0 when index >= 0
    std::int32_t index;
};

// A scan's step: v at index r becomes the choice when it is larger (ties
// keep the lower index, the one seen first).
inline void take(best& b, double v, std::int32_t r) {
    if (v > b.value) b = {v, r};
}

// The arrays of the active variables, compact.
struct active_arrays {
    const double* a;
    double* g;
    const double* lb;
    const double* ub;
    const double* diag;
};

// g[r] = (g[r] + d0 * c0[r]) + d1 * c1[r] for r in [begin, end) (c1 may be
// null: then only the first term), and the largest violation of the
// optimality conditions over the range afterwards.
best update_and_find_violator(const active_arrays& v, const double* c0, double d0, const double* c1, double d1,
                              std::int32_t begin, std::int32_t end);

// The largest gain, -delta_obj, of one clamped Newton step at position r
// with gradient g[r] + t * column[r], over [begin, end) without skip.
best find_partner(const active_arrays& v, const double* column, double t, std::int32_t skip, std::int32_t begin,
                  std::int32_t end);

// The same two scans for an objective with the term sum_r w[r] |a[r]|
// (violation_l1 and l1_step in place of violation and newton_step); one
// plain loop each.
best update_l1_and_find_violator(const active_arrays& v, const double* w, const double* c0, double d0,
                                 const double* c1, double d1, std::int32_t begin, std::int32_t end);
best find_partner_l1(const active_arrays& v, const double* w, const double* column, double t, std::int32_t skip,
                     std::int32_t begin, std::int32_t end);

// With an equality y'a = delta (y_r = +-1), a pair step moves a_i by y_i t
// and a_j by -y_j t. Variable r may take the first role (rise along y_r)
// when a + y_r t stays inside for small t > 0, the second (fall) when
// a - y_r t does; its standing is s_r = -y_r g_r. With one sum per label a
// pair stays within a label: positions of y_r < 0 are group 1, the others 0.
inline bool may_rise(double a, double y, double lb, double ub) { return y > 0.0 ? a < ub : a > lb; }
inline bool may_fall(double a, double y, double lb, double ub) { return y > 0.0 ? a > lb : a < ub; }
inline int group_of(double y, bool per_label) { return per_label && y < 0.0 ? 1 : 0; }

// Of one group: the largest standing among those that may rise (up, at
// the first such position) and the smallest among those that may fall
// (low); the group's violation is up - low (-Inf when either set is empty).
struct extremes {
    double up = -std::numeric_limits<double>::infinity();
    std::int32_t up_index = -1;
    double low = std::numeric_limits<double>::infinity();
    std::int32_t low_index = -1;
};
struct group_extremes {
    extremes group[2];
};

// The extremes of [begin, end) after ranges before it: the later range's
// values win only when strictly better, as a single pass takes them.
inline void merge_extremes(group_extremes& into, const group_extremes& later_range) {
    for (int k = 0; k < 2; ++k) {
        const extremes& e = later_range.group[k];
        extremes& x = into.group[k];
        if (e.up > x.up) x.up = e.up, x.up_index = e.up_index;
        if (e.low < x.low) x.low = e.low, x.low_index = e.low_index;
    }
}

// The gradient update of update_and_find_violator, and the extremes of
// every group over the range afterwards.
group_extremes update_and_find_extremes(const active_arrays& v, const double* y, bool per_label, const double* c0,
                                        double d0, const double* c1, double d1, std::int32_t begin, std::int32_t end);

// The extremes over [begin, end) of the point as it is.
group_extremes find_extremes(const active_arrays& v, const double* y, bool per_label, std::int32_t begin,
                             std::int32_t end);

// The curvature along a pair's direction, Q_ii + Q_jj - 2 y_i y_j Q_ij, and
// what the second-order choice uses in place of one not positive.
inline double pair_curvature(double qii, double qjj, double qij, double yi, double yj) {
    return (qii + qjj) - 2.0 * ((yi * yj) * qij);
}
constexpr double tiny_curvature = 1e-12;

// The second partner by second-order information: over the positions r in
// [begin, end) that may fall, of a group k whose first member first[k] >= 0
// (standing up[k], column column[k], diagonal element diag_first[k]) stands
// above them, b = up[k] - s_r > 0, the largest b^2 / curvature (curvature
// not positive counts as tiny_curvature).
struct first_members {
    std::int32_t first[2] = {-1, -1};
    double up[2] = {0.0, 0.0};
    const double* column[2] = {nullptr, nullptr};
    double diag_first[2] = {0.0, 0.0};
    double y_first[2] = {0.0, 0.0};
};
best find_partner_eq(const active_arrays& v, const double* y, bool per_label, const first_members& f,
                     std::int32_t begin, std::int32_t end);

// y[k] = y[k] + d * x[k] for k < n.
void add_scaled(double* y, double d, const double* x, std::int32_t n);

// The lanes the scans run on: 8 (AVX-512), 4 (AVX2) or 1 (scalar), the
// widest this CPU has within a limit (8 unless set), which tests lower to
// compare the paths.
int lanes_in_use();
void limit_lanes(int lanes);

// Whether this CPU runs AVX-512F and its OS saves the registers (also the
// kernel columns' widest path).
bool cpu_has_avx512();

}  // namespace boxdescent::scans

#endif
