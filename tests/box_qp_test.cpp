// The whole-problem solver: optimality judged from a gradient computed
// afresh (for a convex problem the conditions prove the optimum), the same
// optimum from every column source, the same bits for every thread count and
// cache size, and the statuses of the awkward problems.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/kernel_source.h"
#include "solver/box_qp.h"
#include "tests/support/qp_bits.h"
#include "solver/box_qp_scans.h"
#include "solver/column_cache.h"

namespace {

using namespace boxdescent;
using solver_checks::same_bits_as_first;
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
    // The sparse source reads the dense one's bits: whole columns, rows
    // ascending, and rows in another order (descending, then a step back).
    {
        std::vector<std::int32_t> which{0, n / 2, n - 1}, ascending, shuffled;
        for (std::int32_t i = 0; i < n; i += 3) ascending.push_back(i);
        for (std::int32_t i = n - 1; i >= 0; i -= 2) shuffled.push_back(i);
        shuffled.insert(shuffled.end(), {n / 2, 0, n - 1, n / 3});
        const std::vector<std::int32_t>* const row_sets[] = {nullptr, &ascending, &shuffled};
        for (const std::vector<std::int32_t>* rows : row_sets) {
            const std::int32_t nrows = rows ? static_cast<std::int32_t>(rows->size()) : n;
            std::vector<double> from_dense(3 * std::size_t(nrows)), from_sparse(3 * std::size_t(nrows));
            double* dense_out[] = {&from_dense[0], &from_dense[nrows], &from_dense[2 * std::size_t(nrows)]};
            double* sparse_out[] = {&from_sparse[0], &from_sparse[nrows], &from_sparse[2 * std::size_t(nrows)]};
            dense.compute(which.data(), 3, rows ? rows->data() : nullptr, nrows, dense_out, 1);
            sparse.compute(which.data(), 3, rows ? rows->data() : nullptr, nrows, sparse_out, 1);
            EXPECT_EQ(0, std::memcmp(from_sparse.data(), from_dense.data(), from_dense.size() * sizeof(double)))
                << (rows ? rows->size() : 0) << " rows";
        }
    }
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
    same_bits_as_first same;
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
        same.check(a, r);
    }
}

// Solves one after another storing their columns in one pool (as a
// multi-class training's pairs do): each gives the bits of a solve with its
// own memory, the columns do land in the pool, and a later solve no larger
// than the first takes no more of it. A small cache makes the slots wrap.
TEST(BoxQp, APoolKeptBetweenSolvesIsReusedAndKeepsTheBits) {
    kernel_function f;
    f.kind = kernel_kind::rbf;
    f.gamma = 0.5;
    column_pool pool;
    std::size_t first_bytes = 0;
    for (const auto& [n, seed, cache_mb] : {std::tuple{1200, 5u, 100.0}, std::tuple{700, 6u, 0.5},
                                            std::tuple{1100, 7u, 0.5}, std::tuple{1200, 5u, 100.0}}) {
        SCOPED_TRACE(testing::Message() << n << " variables, " << cache_mb << " MB");
        const svm_dual s = make_svm(n, seed);
        const kernel_source Q(s.S, f, s.y.data(), nullptr);
        qp_options o;
        o.cache_mb = cache_mb;
        std::vector<double> own(s.p.n, 0.0), pooled(s.p.n, 0.0);
        const qp_result r_own = solve(Q, s.p, own, o);
        o.pool = &pool;
        const qp_result r_pooled = solve(Q, s.p, pooled, o);
        EXPECT_EQ(0, std::memcmp(own.data(), pooled.data(), own.size() * sizeof(double)));
        EXPECT_EQ(r_own.iterations, r_pooled.iterations);
        if (first_bytes == 0) first_bytes = pool.bytes();
        EXPECT_GT(pool.bytes(), 0u);
        EXPECT_EQ(pool.bytes(), first_bytes);
    }
}

// Enough active variables (2^12 and more) that the scans over them are cut
// among the threads: the point after a fixed number of steps has the same
// bits for every thread count. A sparse tridiagonal Q keeps each step cheap.
struct tridiagonal {
    std::vector<std::size_t> jc{0}, ir;
    std::vector<double> pr;
    explicit tridiagonal(std::int32_t n) {
        for (std::int32_t j = 0; j < n; ++j) {
            for (std::int32_t i = std::max(0, j - 1); i <= std::min(n - 1, j + 1); ++i) {
                ir.push_back(static_cast<std::size_t>(i));
                pr.push_back(i == j ? 2.0 + 0.001 * (j % 7) : -0.5);
            }
            jc.push_back(ir.size());
        }
    }
};

TEST(BoxQp, SameBitsWhenTheScansRunOnThreads) {
    const std::int32_t n = 40000;
    const tridiagonal t(n);
    const sparse_source Q(n, t.jc.data(), t.ir.data(), t.pr.data());
    std::mt19937_64 rng(21);
    std::normal_distribution<double> normal;
    std::vector<double> c(n), lb(n, -1.0), ub(n, 1.0);
    for (double& v : c) v = normal(rng);
    std::vector<double> reference;
    qp_result first;
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<double> a(n, 0.0);
        qp_options o;
        o.threads = threads;
        o.max_iter = 100;
        const qp_result r = solve_box_qp(Q, c.data(), lb.data(), ub.data(), a.data(), o);
        EXPECT_EQ(r.status, qp_status::max_iter);
        if (reference.empty()) {
            reference = a;
            first = r;
            continue;
        }
        EXPECT_EQ(0, std::memcmp(a.data(), reference.data(), a.size() * sizeof(double)));
        EXPECT_EQ(std::memcmp(&r.objective, &first.objective, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&r.max_violation, &first.max_violation, sizeof(double)), 0);
    }
}

// A source that sets the solve's shared thread count anew at every column
// it computes, as a trainer does when workers go idle, and keeps the
// counts the solver handed it.
class recounting_source final : public column_source {
public:
    recounting_source(const column_source& base, std::atomic<int>& count) : base_(base), count_(count) {}
    std::int32_t size() const override { return base_.size(); }
    void diagonal(double* out) const override { base_.diagonal(out); }
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override {
        handed.push_back(threads);
        static constexpr int next[] = {1, 4, 2, 7};
        count_ = next[handed.size() % 4];
        base_.compute(which, count, rows, nrows, out, threads);
    }
    mutable std::vector<int> handed;

private:
    const column_source& base_;
    std::atomic<int>& count_;
};

// A thread count changed while the solve runs: each parallel step takes
// the count of its start (the columns' computations, the scans cut among
// the threads), and the point has the bits of the solve on one thread.
TEST(BoxQp, AThreadCountChangedDuringTheSolveKeepsTheBits) {
    const std::int32_t n = 40000;
    const tridiagonal t(n);
    const sparse_source Q(n, t.jc.data(), t.ir.data(), t.pr.data());
    std::mt19937_64 rng(22);
    std::normal_distribution<double> normal;
    std::vector<double> c(n), lb(n, -1.0), ub(n, 1.0);
    for (double& v : c) v = normal(rng);
    qp_options o;
    o.max_iter = 300;
    std::vector<double> one(n, 0.0);
    const qp_result r1 = solve_box_qp(Q, c.data(), lb.data(), ub.data(), one.data(), o);
    EXPECT_EQ(r1.max_threads, 1);

    std::atomic<int> count{3};
    const recounting_source R(Q, count);
    o.shared_threads = &count;
    std::vector<double> a(n, 0.0);
    const qp_result r = solve_box_qp(R, c.data(), lb.data(), ub.data(), a.data(), o);
    EXPECT_EQ(r.status, qp_status::max_iter);
    EXPECT_EQ(0, std::memcmp(a.data(), one.data(), a.size() * sizeof(double)));
    EXPECT_EQ(r.iterations, r1.iterations);
    EXPECT_EQ(std::memcmp(&r.objective, &r1.objective, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&r.max_violation, &r1.max_violation, sizeof(double)), 0);
    // Each computation was handed the count its predecessor set.
    ASSERT_GT(R.handed.size(), 8u);
    EXPECT_EQ(R.handed[0], 3);
    for (std::size_t k = 1; k < R.handed.size(); ++k) {
        static constexpr int set[] = {1, 4, 2, 7};
        ASSERT_EQ(R.handed[k], set[k % 4]) << "computation " << k;
    }
    EXPECT_EQ(r.max_threads, 7);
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

// Counts the passes over the samples, and those that computed one column
// only; with lay_out, it hands the inner source's prepared rows on (and
// counts the passes over them), else it has none.
class counting_source final : public column_source {
public:
    explicit counting_source(const column_source& inner, bool lay_out = false) : inner_(inner), lay_out_(lay_out) {}
    std::int32_t size() const override { return inner_.size(); }
    void diagonal(double* out) const override { inner_.diagonal(out); }
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override {
        ++passes;
        if (count == 1) ++single_passes;
        inner_.compute(which, count, rows, nrows, out, threads);
    }
    std::int32_t batch_hint() const override { return inner_.batch_hint(); }
    std::unique_ptr<prepared_rows> prepare(const std::int32_t* rows, std::int32_t nrows) const override {
        return lay_out_ ? inner_.prepare(rows, nrows) : nullptr;
    }
    void compute_prepared(const prepared_rows& p, const std::int32_t* which, std::int32_t count, double* const* out,
                          int threads) const override {
        ++prepared_passes;
        inner_.compute_prepared(p, which, count, out, threads);
    }
    mutable std::int64_t passes = 0, single_passes = 0, prepared_passes = 0;

private:
    const column_source& inner_;
    bool lay_out_;
};

// The same source with another batch hint; it keeps the columns asked for
// in each pass, in order.
class recording_source final : public column_source {
public:
    recording_source(const column_source& inner, std::int32_t hint) : inner_(inner), hint_(hint) {}
    std::int32_t size() const override { return inner_.size(); }
    void diagonal(double* out) const override { inner_.diagonal(out); }
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override {
        passes.emplace_back(which, which + count);
        inner_.compute(which, count, rows, nrows, out, threads);
    }
    std::int32_t batch_hint() const override { return hint_; }
    mutable std::vector<std::vector<std::int32_t>> passes;

private:
    const column_source& inner_;
    std::int32_t hint_;
};

// An RBF kernel of the given gamma.
kernel_function rbf(double gamma) {
    kernel_function f;
    f.gamma = gamma;
    return f;
}

// An SVM dual written in 16 dimensions, where a column is a pass worth
// batching, and its RBF source (gamma 0.5). Holds pointers into itself.
struct wide_svm {
    svm_dual s;
    std::vector<double> wide;
    sample_matrix W;
    kernel_source K;
    wide_svm(std::int32_t n, unsigned seed)
        : s(make_svm(n, seed)), W(in_16_dimensions(s, wide)), K(W, rbf(0.5), s.y.data(), nullptr) {}
    wide_svm(const wide_svm&) = delete;
};

// The batch hint decides which columns come together in a pass (the next
// violators' with a miss, moves onto a bound waiting for theirs over the
// rows set aside), never a value: the point has the same bits for each.
TEST(BoxQp, SameBitsForEveryBatchHint) {
    const wide_svm w(1500, 13);
    const svm_dual& s = w.s;
    same_bits_as_first same;
    for (const std::int32_t hint : {1, 3, 8, 16}) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "batch hint " << hint << ", " << threads << " threads");
            const recording_source Q(w.K, hint);
            std::vector<double> a(s.p.n, 0.0);
            qp_options o;
            o.threads = threads;
            o.cache_mb = 1;  // misses all along
            const qp_result r = solve(Q, s.p, a, o);
            EXPECT_EQ(r.status, qp_status::converged);
            same.check(a, r);
        }
    }
}

// Points in the plane: the kernel source lays out the solver's active and
// set-aside rows (with their labels) for its passes. The point reached has
// the bits of the solve that reads the rows through the samples, with and
// without a shift on the diagonal, at every thread count and for a cache
// too small to hold the columns (misses and shrinks all along), and nearly
// every pass reads laid-out rows.
TEST(BoxQp, LaidOutRowsGiveTheBitsOfTheSamplesRows) {
    const svm_dual s = make_svm(1500, 9);
    kernel_function f;
    f.gamma = 0.5;
    std::vector<double> shift(s.p.n);
    for (std::int32_t i = 0; i < s.p.n; ++i) shift[i] = 0.01 * (i % 5);
    for (const double* d : {static_cast<const double*>(nullptr), static_cast<const double*>(shift.data())}) {
        const kernel_source K(s.S, f, s.y.data(), d);
        same_bits_as_first same;
        for (const bool lay_out : {false, true}) {
            for (const auto& [threads, cache_mb] : {std::pair{1, 100.0}, std::pair{3, 100.0}, std::pair{1, 0.3}}) {
                SCOPED_TRACE(testing::Message() << (d ? "shifted, " : "") << (lay_out ? "laid out, " : "") << threads
                                                << " threads, " << cache_mb << " MB");
                const counting_source Q(K, lay_out);
                qp_options o;
                o.threads = threads;
                o.cache_mb = cache_mb;
                std::vector<double> a(s.p.n, 0.0);
                const qp_result r = solve(Q, s.p, a, o);
                EXPECT_EQ(r.status, qp_status::converged);
                same.check(a, r);
                if (!lay_out) {
                    EXPECT_EQ(Q.prepared_passes, 0);
                } else {
                    EXPECT_GT(Q.prepared_passes, 50);
                    EXPECT_GT(Q.prepared_passes, 20 * Q.passes);  // the passes left: rebuilding the gradient
                }
            }
        }
    }
}

// The partner's column, when it misses, is a pass of its own unless the next
// violators' columns come with it; a move onto or off a bound, a pass over
// the rows set aside unless such moves wait for a batch. With both, next to
// no pass computes a single column.
TEST(BoxQp, PartnersMissesFetchTheNextViolatorsColumnsToo) {
    const wide_svm w(3000, 11);
    const svm_dual& s = w.s;
    ASSERT_GT(w.K.batch_hint(), 1);
    const counting_source Q(w.K);
    qp_options o;
    o.cache_mb = 2;  // fewer columns than the solve asks for: misses all along
    std::vector<double> a(s.p.n, 0.0);
    const qp_result r = solve(Q, s.p, a, o);
    EXPECT_EQ(r.status, qp_status::converged);
    std::cout << Q.passes << " passes, " << Q.single_passes << " of one column\n";
    ASSERT_GT(Q.passes, 100);
    // 2 in 2,171 here; 1 in 8 when each move onto a bound takes a pass, 2 in 3
    // when the partner goes alone too.
    EXPECT_LT(Q.single_passes, Q.passes / 50);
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
        // Negative curvature: unbounded where a direction of it stays inside,
        // else nonconvex at the point reached.
        {"indefinite pair, free", {1, 2, 2, 1}, {1, 0}, {-inf, -inf}, {inf, inf}, {0, 0}, qp_status::unbounded, false,
         {}},
        {"indefinite pair, its eigenvector inside", {1, -2, -2, 1}, {-1, -1}, {0, 0}, {inf, inf}, {0, 0},
         qp_status::unbounded, false, {}},
        {"negative diagonal never stepped on, free", {1, 0, 0, -1}, {1, 0}, {-inf, -inf}, {inf, inf}, {0, 0},
         qp_status::unbounded, false, {}},
        {"negative diagonal never stepped on, boxed", {1, 0, 0, -1}, {-1, 0}, {0, 0}, {1, 1}, {0, 0},
         qp_status::nonconvex, false, {1, 0}},
        {"negative diagonal stepped on, boxed", {1, 0, 0, -1}, {-1, -0.1}, {0, 0}, {1, 1}, {0, 0},
         qp_status::nonconvex, false, {1, 1}},
        {"indefinite pair, boxed: the best corner", {1, -2, -2, 1}, {-1, -1}, {0, 0}, {1, 1}, {0, 0},
         qp_status::nonconvex, false, {1, 1}},
        {"negative diagonal of a fixed variable", {1, 0, 0, -1}, {-1, 0}, {0, 0.5}, {1, 0.5}, {0, 0.5},
         qp_status::converged, false, {1, 0.5}},
        // Three variables: the block path (working set 3) meets the indefinite pair too.
        {"indefinite pair inside a larger set", {2, 0, -1, 0, 2, -3, -1, -3, 2}, {-1, -1, -1}, {0, 0, 0}, {1, 1, 1},
         {0, 0, 0}, qp_status::nonconvex, false, {}},
    };
    for (const awkward& k : cases) {
        SCOPED_TRACE(k.name);
        const std::int32_t n = std::int32_t(k.c.size());
        const dense_source Q(k.Q.data(), n);
        std::vector<double> a = k.a0;
        qp_options o;
        o.eps = 1e-12;
        o.max_iter = 10000;
        o.working_set = 3;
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

namespace {

// A sparse matrix in compressed-column form, from (row, column, value)
// triples given in column order, rows increasing; zeros are stored.
struct csc {
    std::vector<std::size_t> jc, ir;
    std::vector<double> pr;
    csc(std::int32_t n, std::initializer_list<std::tuple<int, int, double>> entries) : jc(n + 1, 0) {
        for (const auto& [r, c, v] : entries) {
            ir.push_back(r);
            pr.push_back(v);
            ++jc[c + 1];
        }
        for (std::int32_t j = 0; j < n; ++j) jc[j + 1] += jc[j];
    }
};

TEST(Symmetry, SparseAsymmetryIsFoundByValueOrPatternAndStoredZerosAreAbsent) {
    struct row {
        const char* what;
        csc q;
        bool found;
        std::int64_t r, c;
    };
    const row rows[] = {
        {"symmetric", csc(3, {{0, 0, 2}, {2, 0, 1}, {1, 1, 2}, {0, 2, 1}, {2, 2, 2}}), false, 0, 0},
        {"stored zero below, nothing above", csc(2, {{0, 0, 1}, {1, 0, 0.0}, {1, 1, 1}}), false, 0, 0},
        {"stored zero above, nothing below", csc(2, {{0, 0, 1}, {0, 1, 0.0}, {1, 1, 1}}), false, 0, 0},
        {"values differ", csc(2, {{1, 0, 1}, {0, 1, 1.5}}), true, 1, 0},
        {"below only", csc(3, {{2, 0, 1}}), true, 2, 0},
        {"above only, met from a column", csc(3, {{2, 1, 1}, {0, 2, 1}}), true, 2, 0},
        {"above only, last column", csc(3, {{0, 2, 1}}), true, 2, 0},
        {"mirrors crossed", csc(3, {{2, 0, 1}, {1, 2, 1}}), true, 2, 0},
    };
    for (const row& t : rows) {
        const asymmetry a = find_asymmetry(static_cast<std::int32_t>(t.q.jc.size() - 1), t.q.jc.data(),
                                           t.q.ir.data(), t.q.pr.data());
        EXPECT_EQ(a.found, t.found) << t.what;
        if (a.found && t.found) {
            EXPECT_EQ(a.row, t.r) << t.what;
            EXPECT_EQ(a.column, t.c) << t.what;
        }
    }
    // Dense, across tile borders: only one element of 70 x 70 differs.
    const std::int32_t n = 70;
    std::vector<double> q(std::size_t(n) * n, 1.0);
    EXPECT_FALSE(find_asymmetry(q.data(), n).found);
    q[65 + std::size_t(n) * 3] = 2.0;
    const asymmetry a = find_asymmetry(q.data(), n);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.row, 65);
    EXPECT_EQ(a.column, 3);
}

}  // namespace

namespace {

// The stop test is "no violation above eps": a violation equal to eps stops
// at once, one a rounding above it takes the step.
TEST(BoxQp, AViolationEqualToEpsStops) {
    const double Q = 1.0, c = -0.5, lb = -inf, ub = inf;
    const dense_source source(&Q, 1);
    for (const double eps : {0.5, std::nextafter(0.5, 0.0)}) {
        double a = 0.0;
        qp_options o;
        o.eps = eps;
        const qp_result r = solve_box_qp(source, &c, &lb, &ub, &a, o);
        EXPECT_EQ(r.status, qp_status::converged);
        EXPECT_EQ(r.iterations, eps == 0.5 ? 0 : 1) << eps;
        EXPECT_EQ(a, eps == 0.5 ? 0.0 : 0.5) << eps;
    }
}

}  // namespace

namespace {

// 'converged' means every violation is at most eps on the whole problem,
// also for the variables shrinking set aside: judged on a gradient summed
// here from the kernel's definition. Two overlapping 2-D clouds with a large
// box (ub = 100) put many variables at a bound early and bring some back.
TEST(BoxQp, ConvergedHoldsForTheVariablesShrinkingSetAside) {
    const std::int32_t n = 160;
    const double eps = 1e-3, gamma = 0.5;
    for (unsigned seed = 0; seed < 40; ++seed) {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> normal;
        std::vector<double> X(2 * std::size_t(n)), y(n);
        for (std::int32_t i = 0; i < n; ++i) {
            y[i] = i % 2 ? 1.0 : -1.0;
            X[2 * i] = normal(rng) + 0.8 * y[i];
            X[2 * i + 1] = normal(rng);
        }
        sample_matrix S;
        S.dims = 2;
        S.samples = n;
        S.dense = X.data();
        kernel_function f;
        f.gamma = gamma;
        const kernel_source Q(S, f, y.data(), nullptr);
        const std::vector<double> c(n, -1.0), lb(n, 0.0), ub(n, 100.0);
        std::vector<double> a(n, 0.0);
        qp_options o;
        o.eps = eps;
        o.shrinking = true;
        const qp_result r = solve_box_qp(Q, c.data(), lb.data(), ub.data(), a.data(), o);
        ASSERT_EQ(r.status, qp_status::converged) << seed;
        EXPECT_LE(r.max_violation, eps) << seed;
        double worst = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            long double g = c[i], size = 1;
            for (std::int32_t j = 0; j < n; ++j) {
                const long double dx = X[2 * i] - X[2 * j], dy = X[2 * i + 1] - X[2 * j + 1];
                const long double q = y[i] * y[j] * std::exp(-gamma * (dx * dx + dy * dy));
                g += q * a[j];
                size += std::fabs(q * a[j]);
            }
            // Rounding of the solver's updated gradient: far below eps here.
            const double slack = double(1e-10L * size);
            double v = 0;
            if (g < 0 && a[i] < ub[i]) v = -double(g);
            if (g > 0 && a[i] > lb[i]) v = double(g);
            worst = std::max(worst, v - slack);
        }
        EXPECT_LE(worst, eps) << "seed " << seed;
    }
}

}  // namespace

namespace {

// Points in the plane whose second half repeats the first, so that every
// variable ties with its twin in another range of the threads (the lower
// index must win, as in one pass), and the variables that start a range for
// 2, 3 or 8 threads (and their twins) violate most, so that the scans must
// find them there. An RBF source (gamma 2) and the box [0, 1]. Holds
// pointers into itself.
struct twin_points {
    std::int32_t n;
    std::vector<double> X, c, lb, ub;
    sample_matrix S;
    kernel_source K;
    // The source reads the samples when it is made: X first.
    twin_points(std::int32_t count, unsigned seed)
        : n(count), X(twins(count, seed)), c(count, -1.0), lb(count, 0.0), ub(count, 1.0), S(plane(count, X)),
          K(S, rbf(2.0), nullptr, nullptr) {
        const std::int32_t half = n / 2;
        for (const std::int32_t t : {2, 3, 8}) {
            for (std::int32_t k = 1; k < t; ++k) {
                const std::int32_t start = static_cast<std::int32_t>(std::int64_t{n} * k / t);
                c[start] = c[(start + half) % n] = -3.0;
            }
        }
    }
    twin_points(const twin_points&) = delete;
    static std::vector<double> twins(std::int32_t count, unsigned seed) {
        const std::int32_t half = count / 2;
        std::vector<double> X(2 * std::size_t(count));
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> normal;
        for (std::int32_t i = 0; i < half; ++i) {
            X[2 * i] = X[2 * (i + half)] = normal(rng);
            X[2 * i + 1] = X[2 * (i + half) + 1] = normal(rng);
        }
        return X;
    }
    static sample_matrix plane(std::int32_t count, const std::vector<double>& X) {
        sample_matrix S;
        S.dims = 2;
        S.samples = count;
        S.dense = X.data();
        return S;
    }
};

// The scans split into one range per thread only from 2^12 active
// variables: 40,000 twins here.
TEST(BoxQp, SameBitsForEveryThreadCountWhereTheScansSplit) {
    const twin_points p(40000, 3);
    same_bits_as_first same;
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<double> a(p.n, 0.0);
        qp_options o;
        o.threads = threads;
        o.max_iter = 60;
        o.shrinking = false;
        const qp_result r = solve_box_qp(p.K, p.c.data(), p.lb.data(), p.ub.data(), a.data(), o);
        same.check(a, r);
    }
}

// The columns that come with a computed one (the largest violations not
// cached) are chosen on the threads as the scans are: 12,000 twins here, so
// that the largest violations tie across the ranges of 2, 3 and 8 threads.
// Every pass asks for the same columns in the same order as on one thread.
TEST(BoxQp, SameBatchesForEveryThreadCountWhereTheChoiceSplits) {
    twin_points p(12000, 5);
    // Peaks of different heights, the first range's start among them: more
    // of the largest violations stay uncached for the batches.
    for (const std::int32_t t : {2, 3, 8}) {
        for (std::int32_t k = 0; k < t; ++k) {
            const std::int32_t start = static_cast<std::int32_t>(std::int64_t{p.n} * k / t);
            p.c[start] = p.c[(start + p.n / 2) % p.n] = -3.0 - 0.25 * k;
        }
    }
    same_bits_as_first same;
    std::vector<std::vector<std::int32_t>> first;
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const recording_source Q(p.K, 8);
        std::vector<double> a(p.n, 0.0);
        qp_options o;
        o.threads = threads;
        o.max_iter = 40;
        o.shrinking = false;
        o.cache_mb = 2.0;  // 21 columns: misses all along
        const qp_result r = solve_box_qp(Q, p.c.data(), p.lb.data(), p.ub.data(), a.data(), o);
        same.check(a, r);
        std::int64_t batched = 0;
        for (const std::vector<std::int32_t>& pass : Q.passes) batched += pass.size() == 8;
        EXPECT_GT(batched, 10);
        if (first.empty())
            first = Q.passes;
        else
            EXPECT_EQ(Q.passes, first);
    }
}

}  // namespace

namespace {

// A truly sparse Hessian (tridiagonal: each column shares rows with its
// neighbours only) read through the sparse source gives the dense source's
// bits: every column it assembles starts from a clean scratch.
TEST(BoxQp, SparseTridiagonalHessianGivesTheDenseBits) {
    const std::int32_t n = 300;
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    problem p;
    p.n = n;
    p.Q.assign(std::size_t(n) * n, 0.0);
    std::vector<std::size_t> jc{0}, ir;
    std::vector<double> pr;
    for (std::int32_t i = 0; i < n; ++i) p.Q[i + std::size_t(n) * i] = 2.0 + u(rng);
    for (std::int32_t i = 0; i + 1 < n; ++i)
        p.Q[i + 1 + std::size_t(n) * i] = p.Q[i + std::size_t(n) * (i + 1)] = 0.9 * u(rng);
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = std::max(0, j - 1); i <= std::min(n - 1, j + 1); ++i) {
            ir.push_back(i);
            pr.push_back(p.Q[i + std::size_t(n) * j]);
        }
        jc.push_back(ir.size());
        p.c.push_back(u(rng));
        p.lb.push_back(-0.5);
        p.ub.push_back(0.5);
    }
    const dense_source dense(p.Q.data(), n);
    const sparse_source sparse(n, jc.data(), ir.data(), pr.data());
    std::vector<double> a_dense(n, 0.0), a_sparse(n, 0.0);
    qp_options o;
    o.eps = 1e-10;
    const qp_result rd = solve_box_qp(dense, p.c.data(), p.lb.data(), p.ub.data(), a_dense.data(), o);
    const qp_result rs = solve_box_qp(sparse, p.c.data(), p.lb.data(), p.ub.data(), a_sparse.data(), o);
    EXPECT_EQ(rd.status, qp_status::converged);
    EXPECT_EQ(rs.status, qp_status::converged);
    EXPECT_EQ(rs.iterations, rd.iterations);
    EXPECT_EQ(0, std::memcmp(a_dense.data(), a_sparse.data(), n * sizeof(double)));
    EXPECT_LE(kkt_violation(p, a_sparse), 1e-9);
}

// With a term sum w_i |a_i|: the problem is the box QP in 2N variables
// u, v >= 0 with a = u - v (Hessian [Q -Q; -Q Q], linear term [c + w;
// w - c], u <= max(ub, 0), v <= max(-lb, 0)) whose optimum has u_i v_i = 0.
// The N-variable solve must reach that optimum, and its own stopping rule
// must be the 2N problem's at the point (a+, a-).
problem split_problem(const problem& p, const std::vector<double>& w) {
    const std::int32_t n = p.n, n2 = 2 * n;
    problem s;
    s.n = n2;
    s.Q.assign(std::size_t(n2) * n2, 0.0);
    for (std::int32_t j = 0; j < n2; ++j) {
        for (std::int32_t i = 0; i < n2; ++i) {
            const double q = p.Q[(i % n) + std::size_t(n) * (j % n)];
            s.Q[i + std::size_t(n2) * j] = (i < n) == (j < n) ? q : -q;
        }
    }
    for (std::int32_t i = 0; i < n2; ++i) {
        s.c.push_back(i < n ? p.c[i] + w[i] : w[i - n] - p.c[i - n]);
        s.lb.push_back(0.0);
        s.ub.push_back(i < n ? std::max(p.ub[i], 0.0) : std::max(-p.lb[i - n], 0.0));
    }
    return s;
}

double l1_objective(const problem& p, const std::vector<double>& w, const std::vector<double>& a) {
    double f = objective(p, a);
    for (std::int32_t i = 0; i < p.n; ++i) f += w[i] * std::fabs(a[i]);
    return f;
}

TEST(BoxQpL1, ReachesTheOptimumOfTheSplitProblemUnderItsStoppingRule) {
    struct case_ {
        const char* name;
        std::int32_t n, dims;
        double ridge;
        int weights;  // 0: all 0.3; 1: random in [0, 2); 2: none (zeros); 3: so large that a = 0
        int bounds;   // 0: [-1, 1]; 1: mixed, some one-sided or infinite, all holding 0
        bool shrinking;
    };
    const case_ cases[] = {
        {"small, strictly convex", 6, 8, 0.1, 0, 0, true},
        {"singular, random weights", 40, 5, 0.0, 1, 0, true},
        {"mixed bounds", 40, 12, 0.05, 1, 1, true},
        {"mixed bounds, no shrinking", 40, 12, 0.05, 0, 1, false},
        {"no weights", 30, 30, 0.1, 2, 1, true},
        {"weights that hold every variable at 0", 25, 6, 0.1, 3, 0, true},
        {"larger, singular", 150, 20, 0.0, 0, 0, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        problem p = random_problem(k.n, k.dims, k.ridge, 17 + k.n);
        std::mt19937_64 rng(k.n);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<double> w(k.n);
        double largest_c = 0;
        for (double c : p.c) largest_c = std::max(largest_c, std::fabs(c));
        for (std::int32_t i = 0; i < k.n; ++i) {
            w[i] = k.weights == 0 ? 0.3 : k.weights == 1 ? 2 * u(rng) : k.weights == 2 ? 0.0 : 2 * largest_c;
            const int kind = int(rng() % 4);
            p.lb[i] = k.bounds == 0 ? -1.0 : kind == 0 ? -inf : kind == 1 ? 0.0 : -2 * u(rng);
            p.ub[i] = k.bounds == 0 ? 1.0 : kind == 2 ? inf : kind == 3 ? 0.0 : 2 * u(rng);
        }
        qp_options o = tight();
        o.shrinking = k.shrinking;
        o.cache_mb = 1e-9;  // columns over the active rows only, recomputed
        std::vector<double> a(k.n, 0.0);
        const qp_result r = solve_box_qp(dense_source(p.Q.data(), p.n), p.c.data(), w.data(), p.lb.data(),
                                         p.ub.data(), a.data(), o);
        ASSERT_EQ(r.status, qp_status::converged);
        const problem s = split_problem(p, w);
        std::vector<double> z(2 * std::size_t(k.n));
        for (std::int32_t i = 0; i < k.n; ++i) {
            z[i] = std::max(a[i], 0.0);
            z[k.n + i] = std::max(-a[i], 0.0);
        }
        // The stopping rule: every violation of the 2N problem at (a+, a-), from a gradient summed here.
        EXPECT_LE(kkt_violation(s, z), 1e-9 * (1 + 1e-6));
        const double f = l1_objective(p, w, a);
        EXPECT_NEAR(r.objective, f, 1e-10 * (1 + std::fabs(f)));
        std::vector<double> zs(2 * std::size_t(k.n), 0.0);
        ASSERT_EQ(solve(dense_source(s.Q.data(), s.n), s, zs, tight()).status, qp_status::converged);
        EXPECT_NEAR(f, objective(s, zs), 1e-7 * (1 + std::fabs(f)));
        if (k.weights == 3) {
            for (double v : a) EXPECT_EQ(v, 0.0);
        }
        if (k.ridge > 0) {  // strictly convex: one minimiser
            for (std::int32_t i = 0; i < k.n; ++i) EXPECT_NEAR(a[i], zs[i] - zs[k.n + i], 1e-6) << i;
        }
    }
}

// The epsilon-SVR dual as the trainer poses it (an RBF kernel, centred
// targets, |a_i| <= C), and a problem of 40,000 variables whose scans the
// threads split: the same bits for every thread count, cache size and scan
// path.
TEST(BoxQpL1, SameBitsForEveryThreadCountCacheSizeAndScanPath) {
    const std::int32_t n = 1500;
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> normal;
    std::vector<double> X(3 * std::size_t(n)), c(n), w(n, 0.2), lb(n, -4.0), ub(n, 4.0);
    for (std::int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) X[3 * i + k] = u(rng);
        c[i] = -(3 * std::sin(4 * X[3 * i]) + X[3 * i + 1] + 0.3 * normal(rng));
    }
    sample_matrix S;
    S.dims = 3;
    S.samples = n;
    S.dense = X.data();
    kernel_function f;
    f.gamma = 2.0;
    const kernel_source K(S, f, nullptr, nullptr);
    struct setting {
        int threads;
        double cache_mb;
        bool scalar;
    };
    same_bits_as_first same;
    for (const setting st : {setting{1, 100, false}, setting{2, 100, false}, setting{7, 100, false},
                             setting{1, 1e-9, false}, setting{7, 0.5, false}, setting{1, 100, true}}) {
        SCOPED_TRACE(testing::Message() << st.threads << " threads, " << st.cache_mb << " MB, scalar " << st.scalar);
        scans::limit_lanes(st.scalar ? 1 : 8);
        std::vector<double> a(n, 0.0);
        qp_options o;
        o.threads = st.threads;
        o.cache_mb = st.cache_mb;
        const qp_result r = solve_box_qp(K, c.data(), w.data(), lb.data(), ub.data(), a.data(), o);
        scans::limit_lanes(8);
        EXPECT_EQ(r.status, qp_status::converged);
        same.check(a, r);
    }
    // Tridiagonal, 40,000 variables, a fixed number of steps.
    const std::int32_t m = 40000;
    const tridiagonal t(m);
    const sparse_source T(m, t.jc.data(), t.ir.data(), t.pr.data());
    std::vector<double> ct(m), wt(m), lbt(m, -1.0), ubt(m, 1.0);
    for (std::int32_t i = 0; i < m; ++i) {
        ct[i] = normal(rng);
        wt[i] = 0.5 * u(rng);
    }
    same_bits_as_first same_t;
    for (const setting st : {setting{1, 100, false}, setting{3, 100, false}, setting{8, 100, false},
                             setting{3, 100, true}}) {
        SCOPED_TRACE(testing::Message() << st.threads << " threads, scalar " << st.scalar);
        scans::limit_lanes(st.scalar ? 1 : 8);
        std::vector<double> a(m, 0.0);
        qp_options o;
        o.threads = st.threads;
        o.max_iter = 100;
        const qp_result r = solve_box_qp(T, ct.data(), wt.data(), lbt.data(), ubt.data(), a.data(), o);
        scans::limit_lanes(8);
        EXPECT_EQ(r.status, qp_status::max_iter);
        same_t.check(a, r);
    }
}

}  // namespace
