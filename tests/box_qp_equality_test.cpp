// The whole-problem solver with an equality beside the box (y'a = delta, or
// one sum per label): the optimum and the multipliers against an active-set
// enumeration written here, the equality held at every status, the same
// bits for every thread count and cache size, and the refusal of an
// equality that no point of the box meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solver/box_qp.h"
#include "tests/support/qp_bits.h"
#include "solver/column_source.h"
#include "kernel/kernel_source.h"

namespace {

using namespace boxdescent;
using solver_checks::same_bits_as_first;
constexpr double inf = std::numeric_limits<double>::infinity();

struct problem {
    std::int32_t n = 0;
    std::vector<double> Q, c, lb, ub, y;
    bool per_label = false;
    double delta = 0, delta_pos = 0, delta_neg = 0;
    qp_equality eq() const {
        qp_equality e;
        e.y = y.data();
        e.delta = delta;
        e.per_label = per_label;
        e.delta_pos = delta_pos;
        e.delta_neg = delta_neg;
        return e;
    }
    // Rows of the equalities: e[k][i] is the weight of a_i in row k.
    int rows() const { return per_label ? 2 : 1; }
    double weight(int k, std::int32_t i) const {
        if (!per_label) return y[i];
        return (y[i] > 0) == (k == 0) ? 1.0 : 0.0;
    }
    double target(int k) const { return per_label ? (k == 0 ? delta_pos : delta_neg) : delta; }
};

std::vector<long double> gradient(const problem& p, const std::vector<double>& a) {
    std::vector<long double> g(p.n);
    for (std::int32_t i = 0; i < p.n; ++i) {
        g[i] = p.c[i];
        for (std::int32_t j = 0; j < p.n; ++j) g[i] += (long double)p.Q[i + std::size_t(p.n) * j] * a[j];
    }
    return g;
}

double objective(const problem& p, const std::vector<double>& a) {
    const std::vector<long double> g = gradient(p, a);
    long double f = 0;
    for (std::int32_t i = 0; i < p.n; ++i) f += a[i] * 0.5L * (g[i] + p.c[i]);
    return double(f);
}

// How far each equality is off at a, beside the scale of its terms.
double equality_error(const problem& p, const double* a, double* scale = nullptr) {
    double worst = 0, size = 0;
    for (int k = 0; k < p.rows(); ++k) {
        long double s = 0;
        for (std::int32_t i = 0; i < p.n; ++i) {
            s += p.weight(k, i) * (long double)a[i];
            size += std::fabs(a[i]);
        }
        worst = std::max(worst, double(std::fabs(s - p.target(k))));
    }
    if (scale) *scale = size + std::fabs(p.target(0)) + std::fabs(p.target(1));
    return worst;
}

// The range of multipliers of row k that the KKT conditions of a allow:
// g_i - rho e_i >= 0 at lb, <= 0 at ub, = 0 between (within tol).
struct interval {
    long double lo = -INFINITY, hi = INFINITY;
    bool free_seen = false;
    long double free_value = 0;
};
interval multiplier_range(const problem& p, const std::vector<double>& a, const std::vector<long double>& g, int k) {
    interval r;
    for (std::int32_t i = 0; i < p.n; ++i) {
        const double e = p.weight(k, i);
        if (e == 0 || !(p.lb[i] < p.ub[i])) continue;
        const long double v = e * g[i];
        const bool at_lb = a[i] == p.lb[i], at_ub = a[i] == p.ub[i];
        if (at_lb) (e > 0 ? r.hi : r.lo) = e > 0 ? std::min(r.hi, v) : std::max(r.lo, v);
        if (at_ub) (e > 0 ? r.lo : r.hi) = e > 0 ? std::max(r.lo, v) : std::min(r.hi, v);
        if (!at_lb && !at_ub) {
            r.free_seen = true;
            r.free_value = v;
        }
    }
    return r;
}

// Solves the square system M x = b (dimension d, column-major) by Gaussian
// elimination with partial pivoting; false when singular.
bool solve_system(std::vector<long double> M, std::vector<long double> b, int d, std::vector<long double>& x) {
    for (int col = 0; col < d; ++col) {
        int piv = col;
        for (int r = col + 1; r < d; ++r) {
            if (std::fabs(M[r + d * col]) > std::fabs(M[piv + d * col])) piv = r;
        }
        if (std::fabs(M[piv + d * col]) < 1e-14L) return false;
        for (int c = 0; c < d; ++c) std::swap(M[col + d * c], M[piv + d * c]);
        std::swap(b[col], b[piv]);
        for (int r = col + 1; r < d; ++r) {
            const long double f = M[r + d * col] / M[col + d * col];
            for (int c = col; c < d; ++c) M[r + d * c] -= f * M[col + d * c];
            b[r] -= f * b[col];
        }
    }
    x.assign(d, 0);
    for (int r = d - 1; r >= 0; --r) {
        long double s = b[r];
        for (int c = r + 1; c < d; ++c) s -= M[r + d * c] * x[c];
        x[r] = s / M[r + d * r];
    }
    return true;
}

// The optimum of a small strictly convex problem by enumeration: every way
// of putting each variable at lb, at ub or between, the stationarity and
// equality rows solved for the free ones and the multipliers of the rows
// that hold a free variable, the first assignment whose point meets every
// condition.
struct reference {
    bool found = false;
    std::vector<double> a;
};
reference active_set_reference(const problem& p) {
    const std::int32_t n = p.n;
    std::vector<int> state(n, 0);  // 0 at lb, 1 at ub, 2 free
    const double tol = 1e-9;
    for (;;) {
        bool valid = true;
        for (std::int32_t i = 0; i < n && valid; ++i) {
            if (state[i] == 0 && !std::isfinite(p.lb[i])) valid = false;
            if (state[i] == 1 && (!std::isfinite(p.ub[i]) || p.lb[i] == p.ub[i])) valid = false;
            if (state[i] == 2 && p.lb[i] == p.ub[i]) valid = false;
        }
        if (valid) {
            std::vector<std::int32_t> F;
            std::vector<double> a(n, 0);
            for (std::int32_t i = 0; i < n; ++i) {
                if (state[i] == 2)
                    F.push_back(i);
                else
                    a[i] = state[i] == 0 ? p.lb[i] : p.ub[i];
            }
            std::vector<int> rows;  // rows with a free member take a multiplier
            bool ok = true;
            for (int k = 0; k < p.rows(); ++k) {
                bool has = false;
                for (std::int32_t i : F) has = has || p.weight(k, i) != 0;
                if (has) {
                    rows.push_back(k);
                } else {
                    long double s = 0;
                    for (std::int32_t i = 0; i < n; ++i) s += p.weight(k, i) * (long double)a[i];
                    ok = ok && std::fabs(s - p.target(k)) <= tol * (1 + std::fabs(p.target(k)));
                }
            }
            const int f = int(F.size()), d = f + int(rows.size());
            std::vector<long double> x;
            if (ok && d > 0) {
                std::vector<long double> M(std::size_t(d) * d, 0), b(d, 0);
                for (int r = 0; r < f; ++r) {
                    const std::int32_t i = F[r];
                    b[r] = -p.c[i];
                    for (std::int32_t j = 0; j < n; ++j) {
                        if (state[j] != 2) b[r] -= (long double)p.Q[i + std::size_t(n) * j] * a[j];
                    }
                    for (int c = 0; c < f; ++c) M[r + std::size_t(d) * c] = p.Q[i + std::size_t(n) * F[c]];
                    for (std::size_t q = 0; q < rows.size(); ++q) M[r + std::size_t(d) * (f + q)] = -p.weight(rows[q], i);
                }
                for (std::size_t q = 0; q < rows.size(); ++q) {
                    const int r = f + int(q);
                    b[r] = p.target(rows[q]);
                    for (std::int32_t j = 0; j < n; ++j) {
                        if (state[j] != 2) b[r] -= p.weight(rows[q], j) * (long double)a[j];
                    }
                    for (int c = 0; c < f; ++c) M[r + std::size_t(d) * c] = p.weight(rows[q], F[c]);
                }
                ok = solve_system(M, b, d, x);
            }
            if (ok) {
                for (int r = 0; r < f; ++r) {
                    a[F[r]] = double(x[r]);
                    ok = ok && a[F[r]] >= p.lb[F[r]] - tol && a[F[r]] <= p.ub[F[r]] + tol;
                    a[F[r]] = std::clamp(a[F[r]], p.lb[F[r]], p.ub[F[r]]);
                }
            }
            if (ok) {
                const std::vector<long double> g = gradient(p, a);
                for (int k = 0; k < p.rows() && ok; ++k) {
                    long double rho = 0;
                    const auto at = std::find(rows.begin(), rows.end(), k);
                    if (at != rows.end()) rho = x[f + (at - rows.begin())];
                    for (std::int32_t i = 0; i < n && ok; ++i) {
                        const double e = p.weight(k, i);
                        if (e == 0 || state[i] == 2 || p.lb[i] == p.ub[i]) continue;
                        if (at == rows.end()) continue;  // judged by the range below
                        const long double v = g[i] - rho * e;
                        ok = state[i] == 0 ? v >= -tol : v <= tol;
                    }
                    if (at == rows.end()) {
                        const interval r = multiplier_range(p, a, g, k);
                        ok = ok && r.lo <= r.hi + tol;
                    }
                }
            }
            if (ok) return {true, a};
        }
        std::int32_t i = 0;
        while (i < n && state[i] == 2) state[i++] = 0;
        if (i == n) return {};
        ++state[i];
    }
}

// A small strictly convex problem with bounds of every kind (some infinite,
// some fixed), labels and a delta that a point of the box meets.
problem small_problem(unsigned seed, bool per_label) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> u(0, 1);
    problem p;
    p.n = 2 + std::int32_t(rng() % 6);
    p.per_label = per_label;
    const std::int32_t n = p.n, dims = 1 + std::int32_t(rng() % 4);
    std::vector<double> x(std::size_t(dims) * n);
    for (double& v : x) v = normal(rng);
    p.Q.assign(std::size_t(n) * n, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            double s = 0;
            for (std::int32_t k = 0; k < dims; ++k) s += x[k + std::size_t(dims) * i] * x[k + std::size_t(dims) * j];
            p.Q[i + std::size_t(n) * j] = s + (i == j ? 0.1 : 0.0);
        }
    }
    std::vector<double> point(n);
    for (std::int32_t i = 0; i < n; ++i) {
        p.c.push_back(normal(rng));
        p.y.push_back(rng() % 2 ? 1.0 : -1.0);
        const int kind = int(rng() % 5);
        p.lb.push_back(kind == 1 ? -inf : -u(rng) - 0.1);
        p.ub.push_back(kind == 2 ? inf : u(rng) + 0.1);
        if (kind == 3) p.lb.back() = p.ub.back();
        const double lo = std::isfinite(p.lb[i]) ? p.lb[i] : p.ub[i] - 2, hi = std::isfinite(p.ub[i]) ? p.ub[i] : lo + 2;
        point[i] = lo + (hi - lo) * u(rng);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        p.delta += p.y[i] * point[i];
        (p.y[i] > 0 ? p.delta_pos : p.delta_neg) += point[i];
    }
    return p;
}

qp_result solve(const problem& p, std::vector<double>& a, qp_options o = {}) {
    const dense_source Q(p.Q.data(), p.n);
    return solve_box_qp(Q, p.c.data(), p.lb.data(), p.ub.data(), a.data(), o, p.eq());
}

// rho (or rho_pos, rho_neg) within the range the conditions allow at a, and
// equal to the free variables' value where there is one.
void expect_multipliers_fit(const problem& p, const std::vector<double>& a, const qp_result& r, double tol) {
    const std::vector<long double> g = gradient(p, a);
    for (int k = 0; k < p.rows(); ++k) {
        const double rho = p.per_label ? (k == 0 ? r.rho_pos : r.rho_neg) : r.rho;
        const interval range = multiplier_range(p, a, g, k);
        EXPECT_GE(rho, double(range.lo) - tol) << "row " << k;
        EXPECT_LE(rho, double(range.hi) + tol) << "row " << k;
        if (range.free_seen) {
            EXPECT_NEAR(rho, double(range.free_value), tol) << "row " << k;
        }
    }
    if (p.per_label) {
        EXPECT_EQ(r.rho, (r.rho_pos - r.rho_neg) * 0.5);
    }
}

TEST(BoxQpEquality, ReachesTheActiveSetReferenceOptimum) {
    for (const bool per_label : {false, true}) {
        for (unsigned seed = 0; seed < 300; ++seed) {
            SCOPED_TRACE(testing::Message() << (per_label ? "per label" : "one equality") << ", seed " << seed);
            const problem p = small_problem(seed, per_label);
            const reference ref = active_set_reference(p);
            ASSERT_TRUE(ref.found);
            // From 0 (off the equality) and from a start outside the box.
            for (const double start : {0.0, 3.0}) {
                std::vector<double> a(p.n, start);
                qp_options o;
                o.eps = 1e-11;
                const qp_result r = solve(p, a, o);
                EXPECT_EQ(r.status, qp_status::converged);
                EXPECT_LE(r.max_violation, o.eps);
                for (std::int32_t i = 0; i < p.n; ++i) {
                    EXPECT_NEAR(a[i], ref.a[i], 1e-7) << i;
                    EXPECT_GE(a[i], p.lb[i]);
                    EXPECT_LE(a[i], p.ub[i]);
                }
                EXPECT_NEAR(r.objective, objective(p, ref.a), 1e-9 * (1 + std::fabs(r.objective)));
                double scale = 0;
                const double off = equality_error(p, a.data(), &scale);
                EXPECT_LE(off, 1e-14 * (1 + scale));
                expect_multipliers_fit(p, a, r, 1e-8);
            }
        }
    }
}

// The first step's pair: i the largest -y g that may rise, j the one that
// may fall with the largest b^2 / (Q_ii + Q_jj - 2 y_i y_j Q_ij), b the gap
// of their -y g, worked out here from a feasible start. Cases where the
// second-order choice differs from the first-order one (the smallest -y g)
// must come up, or the test would not tell them apart.
TEST(BoxQpEquality, TheFirstPairIsTheSecondOrderChoice) {
    int cases = 0, differs_from_first_order = 0;
    for (unsigned seed = 0; seed < 400; ++seed) {
        problem p = small_problem(seed, false);
        if (p.n < 4) continue;
        std::vector<double> a(p.n, 0.0);
        qp_options none;
        none.max_iter = 0;
        solve(p, a, none);  // a feasible start
        const std::vector<long double> g = gradient(p, a);
        auto rises = [&](std::int32_t t) { return p.y[t] > 0 ? a[t] < p.ub[t] : a[t] > p.lb[t]; };
        auto falls = [&](std::int32_t t) { return p.y[t] > 0 ? a[t] > p.lb[t] : a[t] < p.ub[t]; };
        std::int32_t i = -1;
        for (std::int32_t t = 0; t < p.n; ++t) {
            if (rises(t) && (i < 0 || -p.y[t] * g[t] > -p.y[i] * g[i])) i = t;
        }
        if (i < 0) continue;
        std::int32_t j = -1, first_order = -1;
        long double best = 0, second = 0;
        for (std::int32_t t = 0; t < p.n; ++t) {
            const long double b = -p.y[i] * g[i] + p.y[t] * g[t];
            if (!falls(t) || !(b > 0)) continue;
            if (first_order < 0 || -p.y[t] * g[t] < -p.y[first_order] * g[first_order]) first_order = t;
            const long double curvature = p.Q[i * std::size_t(p.n + 1)] + p.Q[t * std::size_t(p.n + 1)] -
                                          2 * p.y[i] * p.y[t] * p.Q[i + std::size_t(p.n) * t];
            const long double gain = b * b / curvature;
            if (gain > best) {
                second = best;
                best = gain;
                j = t;
            } else {
                second = std::max(second, gain);
            }
        }
        if (j < 0 || !(best > 1.01L * second)) continue;  // a clear choice only
        ++cases;
        differs_from_first_order += j != first_order;
        std::vector<double> b = a;
        qp_options one;
        one.max_iter = 1;
        solve(p, b, one);
        for (std::int32_t t = 0; t < p.n; ++t) {
            EXPECT_EQ(b[t] != a[t], t == i || t == j) << "seed " << seed << ", variable " << t;
        }
    }
    EXPECT_GE(cases, 100);
    EXPECT_GE(differs_from_first_order, 10);
}

// With no step (max_iter 0) the point returned is the start made feasible:
// the Euclidean projection of the start clipped into the box onto the box
// and the equality, the optimum of 0.5 |a - a0|^2 over them, by the
// reference.
TEST(BoxQpEquality, AStartOffTheEqualityIsProjected) {
    for (const bool per_label : {false, true}) {
        for (unsigned seed = 0; seed < 100; ++seed) {
            SCOPED_TRACE(testing::Message() << (per_label ? "per label" : "one equality") << ", seed " << seed);
            problem p = small_problem(seed, per_label);
            std::mt19937_64 rng(seed + 1000);
            std::normal_distribution<double> normal;
            std::vector<double> start(p.n);
            for (double& v : start) v = 2 * normal(rng);
            problem distance = p;
            std::fill(distance.Q.begin(), distance.Q.end(), 0.0);
            for (std::int32_t i = 0; i < p.n; ++i) {
                distance.Q[i * std::size_t(p.n + 1)] = 1.0;
                distance.c[i] = -std::clamp(start[i], p.lb[i], p.ub[i]);
            }
            const reference ref = active_set_reference(distance);
            ASSERT_TRUE(ref.found);
            std::vector<double> a = start;
            qp_options o;
            o.max_iter = 0;
            const qp_result r = solve(p, a, o);
            EXPECT_TRUE(r.clipped_start);
            for (std::int32_t i = 0; i < p.n; ++i) EXPECT_NEAR(a[i], ref.a[i], 1e-12) << i;
            double scale = 0;
            const double off = equality_error(p, a.data(), &scale);
            EXPECT_LE(off, 1e-14 * (1 + scale));
            // A start on the equality and in the box is kept as it is.
            std::vector<double> again = a;
            const qp_result kept = solve(p, again, o);
            EXPECT_FALSE(kept.clipped_start);
            EXPECT_EQ(0, std::memcmp(again.data(), a.data(), a.size() * sizeof(double)));
        }
    }
}

TEST(BoxQpEquality, RefusesAnEqualityNoPointOfTheBoxMeetsBeforeAnyWork) {
    // Two variables in [0, 1] with y = (+1, -1) unless said: y'a lies in [-1, 1].
    struct case_ {
        const char* name;
        std::vector<double> y, lb, ub;
        bool per_label;
        double delta, delta_pos, delta_neg;
        const char* says;
    };
    const std::vector<case_> cases = {
        {"delta above", {1, -1}, {0, 0}, {1, 1}, false, 1.5, 0, 0, "y'a must be 1.5, but over the box it lies in [-1, 1]"},
        {"delta below", {1, -1}, {0, 0}, {1, 1}, false, -1.5, 0, 0, "it lies in [-1, 1]"},
        {"delta NaN", {1, -1}, {0, 0}, {1, 1}, false, NAN, 0, 0, "delta is nan; it must be finite"},
        {"y not +-1", {1, 0.5}, {0, 0}, {1, 1}, false, 0, 0, 0, "y[1] is 0.5; each entry must be +1 or -1"},
        {"fixed box", {1, 1}, {0.25, 0.5}, {0.25, 0.5}, false, 0.5, 0, 0, "lies in [0.75, 0.75]"},
        {"label + above", {1, -1}, {0, 0}, {1, 1}, true, 0, 1.25, 0, "sum of a over y = +1 must be 1.25"},
        {"label - below", {1, -1}, {0, 0}, {1, 1}, true, 0, 0, -0.5, "sum of a over y = -1 must be -0.5"},
        {"no label -", {1, 1}, {0, 0}, {1, 1}, true, 0, 1, 0.5, "over y = -1 must be 0.5, but over the box it lies in [0, 0]"},
    };
    const std::vector<double> Q = {1, 0, 0, 1}, c = {-1, -1};
    const dense_source source(Q.data(), 2);
    for (const case_& t : cases) {
        SCOPED_TRACE(t.name);
        qp_equality eq;
        eq.y = t.y.data();
        eq.delta = t.delta;
        eq.per_label = t.per_label;
        eq.delta_pos = t.delta_pos;
        eq.delta_neg = t.delta_neg;
        const std::string why = equality_infeasibility(2, t.lb.data(), t.ub.data(), eq);
        EXPECT_NE(why.find(t.says), std::string::npos) << why;
        std::vector<double> a = {7, 7};
        bool thrown = false;
        try {
            solve_box_qp(source, c.data(), t.lb.data(), t.ub.data(), a.data(), qp_options{}, eq);
        } catch (const qp_infeasible& e) {
            thrown = true;
            EXPECT_EQ(why, e.what());
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(a, (std::vector<double>{7, 7}));  // untouched: refused before any work
    }
    // The range's own ends are met, also where rounding moves the sums.
    const std::vector<double> y = {1, 1, 1}, lb = {0, 0, 0}, ub = {0.1, 0.2, 0.3};
    qp_equality eq;
    eq.y = y.data();
    eq.delta = 0.6;  // 0.1 + 0.2 + 0.3 rounds above 0.6
    EXPECT_EQ(equality_infeasibility(3, lb.data(), ub.data(), eq), "");
    eq.delta = 0.6 * (1 + 1e-9);
    EXPECT_NE(equality_infeasibility(3, lb.data(), ub.data(), eq), "");
}

// An RBF SVM dual with the offset, min 0.5 a'Qa - sum a, 0 <= a <= C,
// y'a = 0, Q = yy' .* K (or per label, the nu form: c = 0, each label's
// sum nu n / 2 within [0, 1]).
struct svm_case {
    std::int32_t n;
    std::vector<double> X, y, c, lb, ub;
    sample_matrix S;
    qp_equality eq;
    svm_case(std::int32_t count, unsigned seed, bool per_label, double C = 1.0) : n(count) {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> normal;
        X.resize(2 * std::size_t(n));
        y.resize(n);
        for (std::int32_t i = 0; i < n; ++i) {
            // Unequal classes, so that the offset matters.
            y[i] = i % 3 ? 1.0 : -1.0;
            X[2 * i] = normal(rng) + 0.8 * y[i];
            X[2 * i + 1] = normal(rng);
        }
        c.assign(n, per_label ? 0.0 : -1.0);
        lb.assign(n, 0.0);
        ub.assign(n, C);
        S.dims = 2;
        S.samples = n;
        S.dense = X.data();
        eq.y = y.data();
        eq.per_label = per_label;
        const double nu = 0.3, per = nu * n / 2;
        eq.delta_pos = eq.delta_neg = per;
    }
    kernel_function kernel(double gamma = 0.5) const {
        kernel_function f;
        f.gamma = gamma;
        return f;
    }
    // The equality alone, as the checks of a problem read it.
    problem equality_view() const {
        problem view;
        view.n = n;
        view.y = y;
        view.per_label = eq.per_label;
        view.delta_pos = eq.delta_pos;
        view.delta_neg = eq.delta_neg;
        return view;
    }
    // The gradient summed afresh in long double, with the scale of its terms.
    std::vector<long double> gradient(const std::vector<double>& a, double gamma, std::vector<long double>& size) const {
        std::vector<long double> g(n);
        size.assign(n, 1);
        for (std::int32_t i = 0; i < n; ++i) {
            g[i] = c[i];
            for (std::int32_t j = 0; j < n; ++j) {
                if (a[j] == 0) continue;
                const long double dx = X[2 * i] - X[2 * j], dy = X[2 * i + 1] - X[2 * j + 1];
                const long double q = y[i] * y[j] * std::exp(-gamma * (dx * dx + dy * dy));
                g[i] += q * a[j];
                size[i] += std::fabs(q * a[j]);
            }
        }
        return g;
    }
};

// converged means the gap is at most eps on the whole problem, also for the
// variables shrinking set aside, and rho is the multiplier: judged on a
// gradient summed here from the kernel's definition. A large C puts many
// variables at a bound early and brings some back.
TEST(BoxQpEquality, ConvergedAndRhoHoldOnTheWholeProblemWithShrinking) {
    const double eps = 1e-3, gamma = 0.5;
    for (const bool per_label : {false, true}) {
        for (unsigned seed = 0; seed < 20; ++seed) {
            SCOPED_TRACE(testing::Message() << (per_label ? "per label" : "one equality") << ", seed " << seed);
            svm_case s(240, seed, per_label, per_label ? 1.0 : 100.0);
            const kernel_source Q(s.S, s.kernel(gamma), s.y.data(), nullptr);
            std::vector<double> a(s.n, 0.0);
            qp_options o;
            o.eps = eps;
            const qp_result r = solve_box_qp(Q, s.c.data(), s.lb.data(), s.ub.data(), a.data(), o, s.eq);
            ASSERT_EQ(r.status, qp_status::converged);
            EXPECT_LE(r.max_violation, eps);
            std::vector<long double> size;
            const std::vector<long double> g = s.gradient(a, gamma, size);
            // The gap of -y g between those that may rise and those that may
            // fall, per group; rho inside it (with the free ones' mean).
            for (int k = 0; k < (per_label ? 2 : 1); ++k) {
                long double up = -INFINITY, low = INFINITY, free_sum = 0, slack = 0;
                int free_count = 0;
                for (std::int32_t i = 0; i < s.n; ++i) {
                    if (per_label && (s.y[i] < 0) != (k == 1)) continue;
                    const long double st = -s.y[i] * g[i];
                    const bool rise = s.y[i] > 0 ? a[i] < s.ub[i] : a[i] > s.lb[i];
                    const bool fall = s.y[i] > 0 ? a[i] > s.lb[i] : a[i] < s.ub[i];
                    if (rise) up = std::max(up, st);
                    if (fall) low = std::min(low, st);
                    slack = std::max(slack, 1e-10L * size[i]);
                    if (rise && fall) {
                        free_sum += per_label ? g[i] : s.y[i] * g[i];
                        ++free_count;
                    }
                }
                EXPECT_LE(double(up - low - slack), eps) << "group " << k;
                const double rho = per_label ? (k == 0 ? r.rho_pos : r.rho_neg) : r.rho;
                if (free_count > 0) {
                    EXPECT_NEAR(rho, double(free_sum / free_count), 1e-9) << "group " << k;
                }
                // For one equality rho = -(-y g) lies between the extremes; per
                // label, rho_k = g = -y_k (-y g) does.
                const long double sign = per_label && k == 1 ? -1.0L : 1.0L;
                const long double standing = per_label ? sign * -rho : -rho;
                EXPECT_GE(double(standing + eps), double(low)) << "group " << k;
                EXPECT_LE(double(standing - eps), double(up)) << "group " << k;
            }
            double scale = 0;
            const problem view = s.equality_view();
            const double off = equality_error(view, a.data(), &scale);
            EXPECT_LE(off, 1e-13 * (1 + scale));
        }
    }
}

// Small problems solved to the end, and problems of 2^12 and more active
// variables (whose scans split among threads) for a fixed number of steps.
TEST(BoxQpEquality, SameBitsForEveryThreadCountAndCacheSize) {
    struct setting {
        int threads;
        double cache_mb;
    };
    for (const bool per_label : {false, true}) {
        for (const std::int32_t n : {1200, 9000}) {
            SCOPED_TRACE(testing::Message() << (per_label ? "per label, " : "one equality, ") << n);
            const svm_case s(n, 5, per_label);
            const kernel_source Q(s.S, s.kernel(), s.y.data(), nullptr);
            same_bits_as_first same;
            const std::vector<setting> settings =
                n > 5000 ? std::vector<setting>{{1, 100}, {3, 100}, {8, 0.5}}
                         : std::vector<setting>{{1, 100}, {2, 100}, {7, 100}, {1, 1e-9}, {8, 1e-9}, {3, 0.5}};
            for (const setting st : settings) {
                SCOPED_TRACE(testing::Message() << st.threads << " threads, " << st.cache_mb << " MB");
                std::vector<double> a(s.n, 0.0);
                qp_options o;
                o.threads = st.threads;
                o.cache_mb = st.cache_mb;
                if (n > 5000) o.max_iter = 400;
                const qp_result r = solve_box_qp(Q, s.c.data(), s.lb.data(), s.ub.data(), a.data(), o, s.eq);
                EXPECT_EQ(r.status, n > 5000 ? qp_status::max_iter : qp_status::converged);
                same.check(a, r);
            }
        }
    }
}

// The equality holds at every status, to the rounding of the steps.
TEST(BoxQpEquality, HoldsTheEqualityAtEveryStatus) {
    struct case_ {
        const char* name;
        qp_status status;
    };
    for (const bool per_label : {false, true}) {
        // converged, max_iter and max_seconds on an SVM dual.
        const svm_case s(600, 3, per_label);
        const kernel_source Q(s.S, s.kernel(), s.y.data(), nullptr);
        const problem view = s.equality_view();
        for (int limit = 0; limit < 3; ++limit) {
            SCOPED_TRACE(testing::Message() << (per_label ? "per label, " : "one equality, ") << "limit " << limit);
            qp_options o;
            if (limit == 1) o.max_iter = 37;
            if (limit == 2) o.max_seconds = 0;
            std::vector<double> a(s.n, 0.0);
            // A start off the equality too, for the per-label form.
            if (per_label) a[0] = 1.0;
            const qp_result r = solve_box_qp(Q, s.c.data(), s.lb.data(), s.ub.data(), a.data(), o, s.eq);
            const qp_status expected[] = {qp_status::converged, qp_status::max_iter, qp_status::max_seconds};
            EXPECT_EQ(r.status, expected[limit]);
            double scale = 0;
            const double off = equality_error(view, a.data(), &scale);
            EXPECT_LE(off, 1e-13 * (1 + scale));
        }
    }
    // unbounded: a pair direction of zero curvature along which the
    // objective falls, with infinite bounds; nonconvex: one of negative
    // curvature between finite bounds.
    struct small {
        const char* name;
        std::vector<double> Q, c, lb, ub, y;
        double delta;
        qp_status status;
    };
    const std::vector<small> cases = {
        {"unbounded", {1, 1, 1, 1}, {1, 0}, {-inf, -inf}, {inf, inf}, {1, 1}, 0.5, qp_status::unbounded},
        {"nonconvex", {1, 2, 2, 1}, {0.1, -0.3}, {-1, -1}, {1, 1}, {1, 1}, 0.25, qp_status::nonconvex},
        {"stays", {2, 0, 0, 2}, {0, 0}, {0, 0}, {1, 1}, {1, -1}, 0.0, qp_status::converged},
    };
    for (const small& t : cases) {
        SCOPED_TRACE(t.name);
        const dense_source Q(t.Q.data(), 2);
        qp_equality eq;
        eq.y = t.y.data();
        eq.delta = t.delta;
        std::vector<double> a = {0.3, -0.9};
        const qp_result r = solve_box_qp(Q, t.c.data(), t.lb.data(), t.ub.data(), a.data(), qp_options{}, eq);
        EXPECT_EQ(r.status, t.status);
        if (r.status != qp_status::unbounded) {
            EXPECT_NEAR(t.y[0] * a[0] + t.y[1] * a[1], t.delta, 1e-15);
        }
    }
}

// Near the limits of double the projection's sums overflow (a start of
// -1.8e308 on a variable unbounded below, c of -6e307 on one unbounded
// above); whatever the status, every variable with finite bounds stays
// inside them, not NaN.
TEST(BoxQpEquality, AStartNearTheLimitsOfDoubleLeavesTheBoundedVariablesInTheirBox) {
    const std::int32_t n = 6;
    std::vector<double> Q(n * n, 0.0);
    const double column[3][3] = {{0.3125, 0.875, 0.5625}, {0.875, 3.0625, 0.0}, {0.5625, 0.0, 5.0625}};
    for (int j = 0; j < 3; ++j) {
        for (int r = 0; r < 3; ++r) Q[(r + 1) + n * (j + 1)] = column[j][r];
    }
    const std::vector<double> c = {-6.2484220796611789e+307, 2.25, 2.25, -2, 3.5, 3.5};
    const std::vector<double> lb = {-inf, -inf, -inf, -inf, 3.5, 1.25}, ub = {inf, 1.75, 1.75, 4.25, 4.25, 1.75};
    const std::vector<double> y = {1, 1, -1, -1, 1, 1};
    std::vector<double> a = {-2.25, -2.25, -2.25, -1.793231947854845e+308, -2.25, -2.25};
    const dense_source source(Q.data(), n);
    qp_options o;
    o.max_iter = 96;
    qp_equality eq;
    eq.y = y.data();
    eq.delta = 5.5;
    const qp_result r = solve_box_qp(source, c.data(), lb.data(), ub.data(), a.data(), o, eq);
    for (std::int32_t i = 0; i < n; ++i) {
        if (std::isfinite(lb[i]) && std::isfinite(ub[i])) {
            EXPECT_TRUE(a[i] >= lb[i] && a[i] <= ub[i]) << i << ": " << a[i] << ", " << qp_status_name(r.status);
        }
    }
}

// Without y the equality's form is the box solve: the same bits.
TEST(BoxQpEquality, NoEqualityIsTheBoxSolve) {
    const svm_case s(500, 8, false);
    const kernel_source Q(s.S, s.kernel(), s.y.data(), nullptr);
    std::vector<double> a(s.n, 0.0), b(s.n, 0.0);
    const qp_result r = solve_box_qp(Q, s.c.data(), s.lb.data(), s.ub.data(), a.data(), qp_options{});
    const qp_result q = solve_box_qp(Q, s.c.data(), s.lb.data(), s.ub.data(), b.data(), qp_options{}, qp_equality{});
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
    EXPECT_EQ(r.iterations, q.iterations);
    EXPECT_EQ(q.rho, 0.0);
}

}  // namespace
