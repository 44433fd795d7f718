// The whole-problem solver: optimality judged from a gradient computed
// afresh (for a convex problem the conditions prove the optimum), the same
// optimum from every column source, the same bits for every thread count and
// cache size, and the statuses of the awkward problems.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

#include "box_qp.h"

namespace {

using namespace boxdescent;
constexpr double inf = std::numeric_limits<double>::infinity();

struct problem {
    std::int32_t n = 0;
    std::vector<double> Q, c, lb, ub;
};

// The largest violation of the optimality conditions at a, with g = Qa + c
// summed here, not taken from the solver.
double kkt_violation(const problem& p, const std::vector<double>& a) {
    double worst = 0;
    for (std::int32_t i = 0; i < p.n; ++i) {
        long double g = p.c[i];
        for (std::int32_t j = 0; j < p.n; ++j) g += (long double)p.Q[i + std::size_t(p.n) * j] * a[j];
        double v = 0;
        if (g < 0 && a[i] < p.ub[i]) v = -double(g);
        if (g > 0 && a[i] > p.lb[i]) v = double(g);
        EXPECT_GE(a[i], p.lb[i]);
        EXPECT_LE(a[i], p.ub[i]);
        worst = std::max(worst, v);
    }
    return worst;
}

double objective(const problem& p, const std::vector<double>& a) {
    long double f = 0;
    for (std::int32_t i = 0; i < p.n; ++i) {
        long double qa = 0;
        for (std::int32_t j = 0; j < p.n; ++j) qa += (long double)p.Q[i + std::size_t(p.n) * j] * a[j];
        f += a[i] * (0.5L * qa + p.c[i]);
    }
    return double(f);
}

// Q = X'X (+ ridge) from random samples: positive semidefinite, singular
// when there are fewer dimensions than variables and no ridge.
problem random_problem(std::int32_t n, std::int32_t dims, double ridge, unsigned seed,
                       std::vector<double>* X = nullptr) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> x(std::size_t(dims) * n);
    for (double& v : x) v = normal(rng);
    problem p;
    p.n = n;
    p.Q.assign(std::size_t(n) * n, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            double s = 0;
            for (std::int32_t k = 0; k < dims; ++k) s = s + x[k + std::size_t(dims) * i] * x[k + std::size_t(dims) * j];
            p.Q[i + std::size_t(n) * j] = s + (i == j ? ridge : 0.0);
        }
    }
    // c = X'z lies in the range of Q, so that no direction of zero
    // curvature is one of descent: the problem has a minimum even where Q is
    // singular and bounds are infinite.
    std::vector<double> z(dims);
    for (double& v : z) v = normal(rng);
    std::uniform_real_distribution<double> u(0, 1);
    for (std::int32_t i = 0; i < n; ++i) {
        double ci = 0;
        for (std::int32_t k = 0; k < dims; ++k) ci = ci + x[k + std::size_t(dims) * i] * z[k];
        p.c.push_back(ci);
        const int kind = int(rng() % 4);
        p.lb.push_back(kind == 1 ? -inf : -u(rng) - 0.1);
        p.ub.push_back(kind == 2 ? inf : u(rng) + 0.1);
        if (kind == 3) p.lb.back() = p.ub.back();  // a fixed variable
    }
    if (X) *X = x;
    return p;
}

qp_result solve(const column_source& Q, const problem& p, std::vector<double>& a, qp_options o = {}) {
    return solve_box_qp(Q, p.c.data(), p.lb.data(), p.ub.data(), a.data(), o);
}

qp_options tight() {
    qp_options o;
    o.eps = 1e-9;
    return o;
}

TEST(BoxQp, ReachesTheOptimumOnConvexAndSingularProblems) {
    struct shape {
        std::int32_t n, dims;
        double ridge;
        std::int32_t working_set;
        bool shrinking;
    };
    for (const shape s :
         {shape{50, 60, 0.0, 2, true}, shape{80, 10, 0.0, 2, true}, shape{120, 5, 1e-3, 2, false},
          shape{200, 300, 0.0, 2, true}, shape{100, 20, 0.0, 8, true}, shape{100, 200, 0.0, 5, false}}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << "n " << s.n << " dims " << s.dims << " q " << s.working_set << " seed " << seed);
            const problem p = random_problem(s.n, s.dims, s.ridge, seed);
            dense_source Q(p.Q.data(), p.n);
            std::vector<double> a(p.n, 0.0);
            qp_options o = tight();
            o.working_set = s.working_set;
            o.shrinking = s.shrinking;
            const qp_result r = solve(Q, p, a, o);
            EXPECT_EQ(r.status, qp_status::converged);
            EXPECT_LE(kkt_violation(p, a), 1e-7);
            EXPECT_NEAR(r.objective, objective(p, a), 1e-9 * (1 + std::fabs(r.objective)));
            EXPECT_LE(r.max_violation, o.eps);
        }
    }
}

TEST(BoxQp, EverySourceOfTheSameHessianReachesTheSameOptimum) {
    std::vector<double> X;
    const std::int32_t n = 150, dims = 7;
    problem p = random_problem(n, dims, 0.0, 11, &X);
    std::vector<double> y(n), d(n);
    for (std::int32_t i = 0; i < n; ++i) {
        y[i] = i % 3 ? 1.0 : -1.0;
        d[i] = 0.25 * (i % 2);
    }
    // The dense Q of the kernel Hessian, built here element by element.
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j) {
            double s = 0;
            for (std::int32_t k = 0; k < dims; ++k) s = s + X[k + dims * i] * X[k + dims * j];
            p.Q[i + std::size_t(n) * j] = y[i] * y[j] * s + (i == j ? d[i] : 0.0);
        }
    for (std::int32_t i = 0; i < n; ++i) p.c[i] = y[i] * p.c[i];  // still in the range of Q
    std::vector<std::size_t> jc{0}, ir;
    std::vector<double> pr;
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i < n; ++i) {
            if (p.Q[i + std::size_t(n) * j] != 0.0) {
                ir.push_back(i);
                pr.push_back(p.Q[i + std::size_t(n) * j]);
            }
        }
        jc.push_back(ir.size());
    }
    sample_matrix S;
    S.dims = dims;
    S.samples = n;
    S.dense = X.data();
    kernel_function f;
    f.kind = kernel_kind::linear;
    const dense_source dense(p.Q.data(), n);
    const sparse_source sparse(n, jc.data(), ir.data(), pr.data());
    const kernel_source kernel(S, f, y.data(), d.data());
    std::vector<double> objectives;
    for (const column_source* Q :
         {static_cast<const column_source*>(&dense), static_cast<const column_source*>(&sparse),
          static_cast<const column_source*>(&kernel)}) {
        std::vector<double> a(n, 0.0);
        const qp_result r = solve(*Q, p, a, tight());
        EXPECT_EQ(r.status, qp_status::converged);
        EXPECT_LE(kkt_violation(p, a), 1e-7);
        objectives.push_back(objective(p, a));
    }
    EXPECT_NEAR(objectives[1], objectives[0], 1e-9 * std::fabs(objectives[0]));
    EXPECT_NEAR(objectives[2], objectives[0], 1e-9 * std::fabs(objectives[0]));
}

// An RBF SVM dual without offset: min 0.5 a'Qa - sum a, 0 <= a <= C.
struct svm_dual {
    std::vector<double> X, y;
    problem p;
    sample_matrix S;
};

svm_dual make_svm(std::int32_t n, unsigned seed) {
    svm_dual s;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    s.X.resize(2 * std::size_t(n));
    s.y.resize(n);
    for (std::int32_t i = 0; i < n; ++i) {
        s.y[i] = i % 2 ? 1.0 : -1.0;
        s.X[2 * i] = normal(rng) + 0.7 * s.y[i];
        s.X[2 * i + 1] = normal(rng);
    }
    s.p.n = n;
    s.p.c.assign(n, -1.0);
    s.p.lb.assign(n, 0.0);
    s.p.ub.assign(n, 1.0);
    s.S.dims = 2;
    s.S.samples = n;
    s.S.dense = s.X.data();
    return s;
}

// The same points written in 16 dimensions, the last 14 zero, in `wide`.
sample_matrix in_16_dimensions(const svm_dual& s, std::vector<double>& wide) {
    wide.assign(16 * std::size_t(s.p.n), 0.0);
    for (std::int32_t i = 0; i < s.p.n; ++i) {
        wide[16 * std::size_t(i)] = s.X[2 * std::size_t(i)];
        wide[16 * std::size_t(i) + 1] = s.X[2 * std::size_t(i) + 1];
    }
    sample_matrix W = s.S;
    W.dims = 16;
    W.dense = wide.data();
    return W;
}

TEST(BoxQp, SameBitsForEveryThreadCountAndCacheSize) {
    const svm_dual s = make_svm(1200, 5);
    kernel_function f;
    f.kind = kernel_kind::rbf;
    f.gamma = 0.5;
    const kernel_source Q(s.S, f, s.y.data(), nullptr);
    std::vector<double> reference;
    qp_result first;
    struct setting {
        int threads;
        double cache_mb;
    };
    for (const setting st : {setting{1, 100}, setting{2, 100}, setting{7, 100}, setting{1, 1e-9}, setting{7, 1e-9}}) {
        SCOPED_TRACE(testing::Message() << st.threads << " threads, " << st.cache_mb << " MB");
        std::vector<double> a(s.p.n, 0.0);
        qp_options o;
        o.threads = st.threads;
        o.cache_mb = st.cache_mb;
        const qp_result r = solve(Q, s.p, a, o);
        EXPECT_EQ(r.status, qp_status::converged);
        if (reference.empty()) {
            reference = a;
            first = r;
            continue;
        }
        EXPECT_EQ(0, std::memcmp(a.data(), reference.data(), a.size() * sizeof(double)));
        EXPECT_EQ(r.iterations, first.iterations);
        EXPECT_EQ(std::memcmp(&r.objective, &first.objective, sizeof(double)), 0);
    }
}

TEST(BoxQp, ShrinkingOnAndOffReachTheSameOptimum) {
    const svm_dual s = make_svm(1500, 9);
    kernel_function f;
    f.gamma = 0.5;
    const kernel_source Q(s.S, f, s.y.data(), nullptr);
    double objectives[2];
    std::int64_t evaluations[2];
    for (int shrinking = 0; shrinking < 2; ++shrinking) {
        std::vector<double> a(s.p.n, 0.0);
        qp_options o;
        o.eps = 1e-6;
        o.shrinking = shrinking;
        o.cache_mb = 1;
        const qp_result r = solve(Q, s.p, a, o);
        EXPECT_EQ(r.status, qp_status::converged);
        objectives[shrinking] = r.objective;
        evaluations[shrinking] = r.kernel_evaluations;
    }
    EXPECT_NEAR(objectives[1], objectives[0], 1e-6 * std::fabs(objectives[0]));
    // Shrinking changes which columns are computed (the set-aside rows are
    // left out, then brought back): equal counts mean it never happened.
    EXPECT_GT(evaluations[0], 0);
    EXPECT_NE(evaluations[1], evaluations[0]);
}

// Where a column costs a pass over many dimensions, a miss computes the
// columns of the next violators too: the same problem written in 16
// dimensions (the last 14 zero) hits the cache more often than in 2.
TEST(BoxQp, ManyDimensionsFetchTheNextViolatorsColumnsInOnePass) {
    const svm_dual s = make_svm(2000, 7);
    std::vector<double> wide;
    const sample_matrix W = in_16_dimensions(s, wide);
    kernel_function f;
    f.gamma = 0.5;
    double hit_rate[2];
    std::int64_t steps[2];
    const sample_matrix* samples[2] = {&s.S, &W};
    for (int k = 0; k < 2; ++k) {
        const kernel_source Q(*samples[k], f, s.y.data(), nullptr);
        std::vector<double> a(s.p.n, 0.0);
        const qp_result r = solve(Q, s.p, a);
        EXPECT_EQ(r.status, qp_status::converged);
        hit_rate[k] = r.cache_hit_rate;
        steps[k] = r.iterations;
    }
    EXPECT_NEAR(double(steps[1]), double(steps[0]), 0.1 * double(steps[0]));  // the same problem, up to rounding
    EXPECT_GT(hit_rate[1], hit_rate[0] + 0.05);
}

// Counts the passes over the samples, and those that computed one column only.
class counting_source final : public column_source {
public:
    explicit counting_source(const column_source& inner) : inner_(inner) {}
    std::int32_t size() const override { return inner_.size(); }
    void diagonal(double* out) const override { inner_.diagonal(out); }
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override {
        ++passes;
        if (count == 1) ++single_passes;
        inner_.compute(which, count, rows, nrows, out, threads);
    }
    bool computed() const override { return inner_.computed(); }
    std::int32_t batch_hint() const override { return inner_.batch_hint(); }
    mutable std::int64_t passes = 0, single_passes = 0;

private:
    const column_source& inner_;
};

// The partner's column, when it misses, is a pass of its own unless the next
// violators' columns come with it: then few passes compute a single column.
TEST(BoxQp, PartnersMissesFetchTheNextViolatorsColumnsToo) {
    const svm_dual s = make_svm(3000, 11);
    std::vector<double> wide;
    const sample_matrix W = in_16_dimensions(s, wide);
    kernel_function f;
    f.gamma = 0.5;
    const kernel_source K(W, f, s.y.data(), nullptr);
    ASSERT_GT(K.batch_hint(), 1);
    const counting_source Q(K);
    qp_options o;
    o.cache_mb = 2;  // fewer columns than the solve asks for: misses all along
    std::vector<double> a(s.p.n, 0.0);
    const qp_result r = solve(Q, s.p, a, o);
    EXPECT_EQ(r.status, qp_status::converged);
    std::cout << Q.passes << " passes, " << Q.single_passes << " of one column\n";
    ASSERT_GT(Q.passes, 100);
    EXPECT_LT(Q.single_passes, Q.passes / 4);  // about 1 in 8 here; 2 in 3 when the partner goes alone
}

TEST(BoxQp, StatusesOfAwkwardProblems) {
    struct awkward {
        const char* name;
        std::vector<double> Q, c, lb, ub, a0;
        qp_status status;
        bool clipped;
        std::vector<double> solution;  // empty: not checked
    };
    const awkward cases[] = {
        // A free variable with no curvature and a gradient: falls forever.
        {"zero diagonal, free", {0.0}, {-1.0}, {-inf}, {inf}, {0.0}, qp_status::unbounded, false, {}},
        // The same with a finite bound in the way: it stops there.
        {"zero diagonal, bounded", {0.0}, {-1.0}, {-inf}, {3.0}, {0.0}, qp_status::converged, false, {3.0}},
        // Zero curvature along (1, 1), descent along it, nothing in the way.
        {"null direction of a pair",
         {1, -1, -1, 1},
         {-1, -1},
         {-inf, -inf},
         {inf, inf},
         {0, 0},
         qp_status::unbounded,
         false,
         {}},
        // A start outside the box is clipped into it first.
        {"start outside", {2, 0, 0, 2}, {0, 0}, {-1, -1}, {1, 1}, {5, -7}, qp_status::converged, true, {0, 0}},
        // A finite step whose gain is beyond the range of doubles (-Inf) is still taken.
        {"gains beyond double", {0, 0, 0, 0}, {-1.5e308, -1e308}, {2, 0}, {7.25, 5}, {2, 0}, qp_status::converged,
         false, {7.25, 5}},
        // The minimiser, -c/Q, beyond the range of doubles: stalled, and a stays finite.
        {"minimiser beyond double", {0.25}, {-1e308}, {-inf}, {inf}, {0}, qp_status::stalled, false, {0}},
        // Infinite bounds on one side, an interior optimum.
        {"one-sided", {2, 1, 1, 2}, {-3, -3}, {0, -inf}, {inf, 0.5}, {0, 0}, qp_status::converged, false, {1.25, 0.5}},
    };
    for (const awkward& k : cases) {
        SCOPED_TRACE(k.name);
        const std::int32_t n = std::int32_t(k.c.size());
        const dense_source Q(k.Q.data(), n);
        std::vector<double> a = k.a0;
        qp_options o;
        o.eps = 1e-12;
        o.max_iter = 10000;
        const qp_result r = solve_box_qp(Q, k.c.data(), k.lb.data(), k.ub.data(), a.data(), o);
        EXPECT_EQ(qp_status_name(r.status), std::string(qp_status_name(k.status)));
        EXPECT_EQ(r.clipped_start, k.clipped);
        for (std::size_t i = 0; i < k.solution.size(); ++i) EXPECT_NEAR(a[i], k.solution[i], 1e-12);
    }
}

TEST(BoxQp, WarmStartFromTheOptimumStaysThere) {
    const problem p = random_problem(60, 80, 0.0, 21);
    const dense_source Q(p.Q.data(), p.n);
    std::vector<double> a(p.n, 0.0);
    solve(Q, p, a, tight());
    std::vector<double> again = a;
    const qp_result r = solve(Q, p, again, tight());
    EXPECT_EQ(r.status, qp_status::converged);
    EXPECT_FALSE(r.clipped_start);
    EXPECT_LE(r.iterations, 2);
    EXPECT_NEAR(r.objective, objective(p, a), 1e-12 * std::fabs(r.objective));
}

TEST(BoxQp, LimitsStopTheSolve) {
    const svm_dual s = make_svm(2000, 3);
    kernel_function f;
    const kernel_source Q(s.S, f, s.y.data(), nullptr);
    std::vector<double> a(s.p.n, 0.0);
    qp_options o;
    o.max_iter = 10;
    qp_result r = solve(Q, s.p, a, o);
    EXPECT_EQ(r.status, qp_status::max_iter);
    EXPECT_EQ(r.iterations, 10);
    EXPECT_GT(r.max_violation, o.eps);
    o.max_iter = -1;
    o.max_seconds = 0;
    std::fill(a.begin(), a.end(), 0.0);
    r = solve(Q, s.p, a, o);
    EXPECT_EQ(r.status, qp_status::max_seconds);
}

}  // namespace
