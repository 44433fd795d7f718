// The factored solver: the optimum of the whole-problem solver on the same
// Hessian read as kernel columns, LIBLINEAR's dual objective where it
// converges, the same bits on every run, path and thread count, dense and
// sparse samples alike, and its statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernel/factored_qp.h"
#include "kernel/kernel_source.h"
#include "solver/box_qp.h"
#include "solver/column_source.h"

namespace {

using namespace boxdescent;
constexpr double inf = std::numeric_limits<double>::infinity();

// Samples one per column, dense, and the same as compressed columns.
struct samples {
    std::int64_t dims = 0;
    std::int32_t n = 0;
    std::vector<double> dense;
    std::vector<std::size_t> start, row;
    std::vector<double> values;

    sample_matrix as_dense() const {
        sample_matrix m;
        m.dims = dims, m.samples = n, m.dense = dense.data();
        return m;
    }
    sample_matrix as_sparse() const {
        sample_matrix m;
        m.dims = dims, m.samples = n, m.column_start = start.data(), m.row_index = row.data(), m.values = values.data();
        return m;
    }
};

// A fraction `density` of the entries stored, standard normal values.
samples random_samples(std::int32_t n, std::int64_t dims, double density, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    samples s;
    s.dims = dims, s.n = n;
    s.dense.assign(static_cast<std::size_t>(dims) * n, 0.0);
    s.start.push_back(0);
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int64_t k = 0; k < dims; ++k) {
            if (uniform(rng) >= density) continue;
            const double v = normal(rng);
            s.dense[static_cast<std::size_t>(i) * dims + k] = v;
            s.row.push_back(static_cast<std::size_t>(k));
            s.values.push_back(v);
        }
        s.start.push_back(s.row.size());
    }
    return s;
}

struct problem {
    samples Z;
    std::vector<double> y, d, c, lb, ub;
};

// The largest violation of the optimality conditions at a, every gradient
// summed here in long double from Q = D Z'Z D + diag(d).
double kkt_violation(const problem& p, const std::vector<double>& a) {
    std::vector<long double> w(static_cast<std::size_t>(p.Z.dims), 0.0L);
    for (std::int32_t i = 0; i < p.Z.n; ++i) {
        for (std::int64_t k = 0; k < p.Z.dims; ++k)
            w[k] += (long double)p.y[i] * a[i] * p.Z.dense[static_cast<std::size_t>(i) * p.Z.dims + k];
    }
    double worst = 0;
    for (std::int32_t i = 0; i < p.Z.n; ++i) {
        long double g = p.c[i] + (long double)p.d[i] * a[i];
        for (std::int64_t k = 0; k < p.Z.dims; ++k)
            g += (long double)p.y[i] * w[k] * p.Z.dense[static_cast<std::size_t>(i) * p.Z.dims + k];
        EXPECT_GE(a[i], p.lb[i]);
        EXPECT_LE(a[i], p.ub[i]);
        if (g < 0 && a[i] < p.ub[i]) worst = std::max(worst, -double(g));
        if (g > 0 && a[i] > p.lb[i]) worst = std::max(worst, double(g));
    }
    return worst;
}

struct case_row {
    const char* name;
    std::int32_t n;
    std::int64_t dims;
    double density, ridge, low, high;  // box [low, high] for every variable
    bool signs;                        // y = +/-1, else y in [0.5, 2]
};

problem make_problem(const case_row& r, unsigned seed) {
    problem p;
    p.Z = random_samples(r.n, r.dims, r.density, seed);
    std::mt19937_64 rng(seed + 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::int32_t i = 0; i < r.n; ++i) {
        p.y.push_back(r.signs ? (u(rng) < 0.5 ? -1.0 : 1.0) : 0.5 + 1.5 * u(rng));
        p.d.push_back(r.ridge);
        p.c.push_back(-1.0 + 0.5 * u(rng));
        p.lb.push_back(r.low);
        p.ub.push_back(r.high);
    }
    return p;
}

qp_result solve(const problem& p, bool sparse, std::vector<double>& a, qp_options o = {},
                factored_detail::run_info* info = nullptr) {
    a.assign(static_cast<std::size_t>(p.Z.n), 0.0);
    const factored_hessian H{sparse ? p.Z.as_sparse() : p.Z.as_dense(), p.y.data(), p.d.data()};
    if (info != nullptr)
        return factored_detail::solve_counted(H, p.c.data(), p.lb.data(), p.ub.data(), a.data(), o, *info);
    return solve_factored_qp(H, p.c.data(), p.lb.data(), p.ub.data(), a.data(), o);
}

const case_row cases[] = {
    // name               n    dims density ridge low  high signs
    {"svm_hinge", 300, 20, 1.0, 0.0, 0.0, 1.0, true},      // more samples than dimensions: many at a bound
    {"svm_sparse", 200, 500, 0.02, 0.0, 0.0, 10.0, true},  // text-like: few entries, many dimensions
    {"svm_squared", 250, 30, 0.5, 0.5, 0.0, inf, true},    // the squared hinge's dual: ridge, no upper bound
    {"general_box", 120, 40, 0.3, 0.1, -1.0, 2.0, false},  // two-sided box, D not signs
};

void PrintTo(const case_row& r, std::ostream* os) { *os << r.name; }

class factored : public ::testing::TestWithParam<case_row> {};

// Both sources of one Hessian reach the same optimum within the stopping
// rule, from dense and from sparse samples; the factored point meets the
// conditions summed afresh.
TEST_P(factored, same_optimum_as_the_column_solver) {
    const case_row r = GetParam();
    const problem p = make_problem(r, 7);
    qp_options o;
    o.eps = 1e-6;
    std::vector<double> columns(static_cast<std::size_t>(r.n), 0.0);
    kernel_function linear;
    linear.kind = kernel_kind::linear;
    const sample_matrix X = p.Z.as_dense();
    const kernel_source Q(X, linear, p.y.data(), p.d.data());
    const qp_result reference = solve_box_qp(Q, p.c.data(), p.lb.data(), p.ub.data(), columns.data(), o);
    ASSERT_EQ(reference.status, qp_status::converged);
    double l1 = 0;
    for (double v : columns) l1 += std::fabs(v);
    for (bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "sparse" : "dense");
        std::vector<double> a;
        const qp_result got = solve(p, sparse, a, o);
        ASSERT_EQ(got.status, qp_status::converged);
        EXPECT_LE(got.max_violation, o.eps);
        EXPECT_LE(kkt_violation(p, a), 1.001 * o.eps);
        // f(a) - f(a*) <= sum |g_i| |a_i - a*_i| over the violated entries.
        double spread = 0;
        for (std::int32_t i = 0; i < r.n; ++i) spread += std::fabs(a[i]) + std::fabs(columns[i]);
        EXPECT_NEAR(got.objective, reference.objective, 2 * o.eps * (spread + l1) + 1e-12);
    }
}

// The same bits on every run and on the scalar and the vector paths, from
// dense and sparse samples alike; samples that are mostly stored are read
// packed from compressed columns, which gives the dense path's bits (other
// sparse samples add their products in another grouping). The dense path
// does its updates of w in the pass of the next dot product, the packed one
// apart: their equal bits show that fusing changes none.
TEST_P(factored, same_bits_on_every_run_and_path) {
    const case_row r = GetParam();
    const problem p = make_problem(r, 11);
    std::vector<double> by_form[2];
    for (bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "sparse" : "dense");
        std::vector<double>& first = by_form[sparse];
        std::vector<double> again;
        factored_detail::run_info info;
        solve(p, sparse, first, {}, &info);
        EXPECT_EQ(info.fused_updates > 0, !sparse);
        solve(p, sparse, again);
        EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * sizeof(double)), 0);
        for (const auto path : {factored_detail::forced_path::avx2, factored_detail::forced_path::scalar}) {
            std::vector<double> slower;
            factored_detail::force_path(path);
            solve(p, sparse, slower);
            factored_detail::force_path(factored_detail::forced_path::none);
            EXPECT_EQ(std::memcmp(first.data(), slower.data(), first.size() * sizeof(double)), 0);
        }
    }
    const bool packed = r.dims <= factored_detail::packed_max_dims &&
                        8.0 * static_cast<double>(p.Z.values.size()) >= static_cast<double>(r.dims) * r.n;
    EXPECT_EQ(packed, r.density >= 0.3);  // the table has both kinds
    if (packed) {
        EXPECT_EQ(std::memcmp(by_form[0].data(), by_form[1].data(), by_form[0].size() * sizeof(double)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, factored, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<case_row>& info) { return std::string(info.param.name); });

// Dense samples of many dimensions are split over threads in chunks: the
// same bits for every thread count, and the split does run, every step's
// dot product (with the update before it) shared by the threads.
TEST(factored_threads, same_bits_for_every_thread_count) {
    const std::int64_t dims = factored_detail::threaded_min_dims + 1000;  // a ragged last chunk
    const case_row r{"wide", 24, dims, 0.7, 0.0, 0.0, 1.0, true};
    const problem p = make_problem(r, 3);
    std::vector<double> one;
    qp_options o;
    o.max_iter = 1000;  // it converges in under a hundred steps: a fault ends soon, not at 10^7
    factored_detail::run_info info;
    const qp_result base = solve(p, false, one, o, &info);
    EXPECT_EQ(base.status, qp_status::converged);
    EXPECT_EQ(info.split_runs, 0);
    EXPECT_GT(info.fused_updates, 0);
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        o.threads = threads;
        std::vector<double> a;
        const qp_result got = solve(p, false, a, o, &info);
        EXPECT_EQ(std::memcmp(one.data(), a.data(), one.size() * sizeof(double)), 0);
        EXPECT_EQ(got.objective, base.objective);
        EXPECT_GE(info.split_runs, got.iterations);
    }
    // The chunked dot product against its definition: chunk sums added in order.
    const double* x = p.Z.dense.data();
    const double* z = x + dims;
    double expected = 0;
    for (std::int64_t c0 = 0; c0 < dims; c0 += factored_detail::chunk) {
        const double part = factored_detail::dense_dot(x + c0, z + c0, std::min(factored_detail::chunk, dims - c0), 1);
        expected = c0 == 0 ? part : expected + part;
    }
    for (int threads : {1, 4}) EXPECT_EQ(factored_detail::dense_dot(x, z, dims, threads), expected);
}

// The samples' values replaced by `levels` distinct ones, -0.0 and 0.0
// among them (two values by their bits), on the dense and the compressed
// columns alike; every level occurs.
void quantise(samples& s, int levels) {
    auto level = [&](std::size_t p) {
        const int l = static_cast<int>(p % static_cast<std::size_t>(levels));
        return l == 0 ? 0.0 : l == 1 ? -0.0 : (l + 0.5 - levels / 2) / 64.0;
    };
    std::size_t q = 0;
    for (std::int32_t i = 0; i < s.n; ++i) {
        for (std::int64_t k = 0; k < s.dims; ++k) {
            const std::size_t p = static_cast<std::size_t>(i) * s.dims + k;
            s.dense[p] = level(p * 7919);
        }
    }
    s.row.clear(), s.values.clear(), s.start.assign(1, 0);
    for (std::int32_t i = 0; i < s.n; ++i) {
        for (std::int64_t k = 0; k < s.dims; ++k, ++q) {
            s.row.push_back(static_cast<std::size_t>(k)), s.values.push_back(s.dense[q]);
        }
        s.start.push_back(s.row.size());
    }
}

// Dense samples of at most 256 distinct values are read as a byte an entry:
// the bits of the stored doubles on every path (scalar, AVX2, AVX-512),
// every thread count and from compressed columns; the coded reading does
// run (counted), and at 257 values, -0.0 and 0.0 counted apart, it does not.
TEST(factored_codes, bits_of_the_stored_doubles_and_the_fallback) {
    struct coded_case {
        const char* name;
        std::int32_t n;
        std::int64_t dims;  // 5000: two chunks, the last ragged
        int levels;
        double high;
    };
    const coded_case rows[] = {{"hinge", 300, 20, 256, 1.0},
                               {"squared", 250, 37, 200, inf},
                               {"chunks", 60, 5000, 256, 1.0},
                               {"binary", 200, 64, 2, 1.0},
                               {"one_too_many", 120, 40, 257, 1.0}};
    for (const coded_case& c : rows) {
        SCOPED_TRACE(c.name);
        problem p = make_problem({c.name, c.n, c.dims, 1.0, c.high == inf ? 0.5 : 0.0, 0.0, c.high, true}, 17);
        quantise(p.Z, c.levels);
        const bool coded = c.levels <= factored_detail::max_coded_values;
        qp_options o;
        o.max_iter = 20000;  // ending at the limit or converged: the same bits either way
        factored_detail::run_info info;
        factored_detail::use_codes(factored_detail::code_use::never);
        std::vector<double> stored;
        const qp_result reference = solve(p, false, stored, o, &info);
        factored_detail::use_codes(factored_detail::code_use::always);
        EXPECT_EQ(info.coded_dots, 0);
        std::vector<double> a;
        for (const auto path : {factored_detail::forced_path::none, factored_detail::forced_path::avx2,
                                factored_detail::forced_path::scalar}) {
            for (int threads : {1, 3}) {
                SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)) + ", " + std::to_string(threads) +
                             " threads");
                factored_detail::force_path(path);
                o.threads = threads;
                const qp_result got = solve(p, false, a, o, &info);
                factored_detail::force_path(factored_detail::forced_path::none);
                EXPECT_EQ(std::memcmp(stored.data(), a.data(), stored.size() * sizeof(double)), 0);
                EXPECT_EQ(got.objective, reference.objective);
                EXPECT_EQ(got.iterations, reference.iterations);
                // Every step that reads a sample reads its codes.
                EXPECT_EQ(info.coded_dots > 0, coded);
                if (coded) {
                    EXPECT_GE(info.coded_dots, got.iterations / 2);
                }
            }
        }
        factored_detail::use_codes(factored_detail::code_use::by_size);
        o.threads = 1;
        solve(p, false, a, o, &info);  // samples that the caches hold are read as doubles
        EXPECT_EQ(info.coded_dots, 0);
        if (c.dims <= factored_detail::packed_max_dims) {
            solve(p, true, a, o);  // the compressed columns, read packed
            EXPECT_EQ(std::memcmp(stored.data(), a.data(), stored.size() * sizeof(double)), 0);
        }
    }
    // By default the passes over samples whose doubles outgrow the caches
    // read the codes: here every pass of the squared hinge's dual.
    const std::int64_t dims = 784;
    const auto n = static_cast<std::int32_t>(factored_detail::coded_min_bytes / (8.0 * dims)) + 16;
    problem p = make_problem({"large", n, dims, 1.0, 0.5, 0.0, inf, true}, 19);
    quantise(p.Z, 256);
    qp_options o;
    o.max_iter = 2 * std::int64_t{n};
    factored_detail::run_info info;
    std::vector<double> a;
    solve(p, false, a, o, &info);
    EXPECT_GE(info.coded_dots, n);
}

// Sparse samples whose dimensions far outnumber their entries cost memory by
// the entries: indices up to 10^12 give the bits of the compact numbering.
TEST(factored_sparse, memory_by_entries_not_by_the_largest_index) {
    const case_row r{"spread", 150, 300, 0.05, 0.0, 0.0, 1.0, true};
    problem p = make_problem(r, 5);
    std::vector<double> compact;
    solve(p, true, compact);
    for (std::size_t& k : p.Z.row) k = k * 3333333333ull + 17;
    p.Z.dims = 1000000000000ll;
    std::vector<double> spread;
    const qp_result got = solve(p, true, spread);  // a w of 10^12 doubles would not fit
    EXPECT_EQ(got.status, qp_status::converged);
    EXPECT_EQ(std::memcmp(compact.data(), spread.data(), compact.size() * sizeof(double)), 0);
}

// No samples at all, dense or sparse, of ever so many dimensions: nothing to
// do, and no w of those dimensions asked for.
TEST(factored_sparse, no_samples_of_many_dimensions_cost_nothing) {
    const double none = 0.0;
    const std::size_t start = 0;
    for (bool dense : {true, false}) {
        factored_hessian H;
        H.Z.dims = 1000000000000ll;
        H.Z.samples = 0;
        if (dense) {
            H.Z.dense = &none;
        } else {
            H.Z.column_start = &start;
        }
        const qp_result got = solve_factored_qp(H, nullptr, nullptr, nullptr, nullptr, qp_options());
        EXPECT_EQ(got.status, qp_status::converged) << (dense ? "dense" : "sparse");
    }
}

TEST(factored_status, unbounded_limits_and_the_start) {
    // A zero sample with no ridge, a falling objective and no upper bound.
    problem p = make_problem({"z", 10, 5, 1.0, 0.0, 0.0, inf, true}, 2);
    for (std::int64_t k = 0; k < p.Z.dims; ++k) p.Z.dense[4 * p.Z.dims + k] = 0.0;
    p.Z.values.clear(), p.Z.row.clear(), p.Z.start.assign(1, 0);
    for (std::int32_t i = 0; i < p.Z.n; ++i) {
        for (std::int64_t k = 0; k < p.Z.dims; ++k) {
            const double v = p.Z.dense[static_cast<std::size_t>(i) * p.Z.dims + k];
            if (v != 0.0) p.Z.row.push_back(static_cast<std::size_t>(k)), p.Z.values.push_back(v);
        }
        p.Z.start.push_back(p.Z.row.size());
    }
    for (bool sparse : {false, true}) {
        std::vector<double> a;
        const qp_result got = solve(p, sparse, a);
        EXPECT_EQ(got.status, qp_status::unbounded);
        EXPECT_EQ(got.objective, -inf);
    }
    // With a ridge the same problem is bounded.
    p.d.assign(p.d.size(), 0.25);
    std::vector<double> a;
    EXPECT_EQ(solve(p, false, a).status, qp_status::converged);

    const problem hard = make_problem({"h", 400, 30, 1.0, 0.0, 0.0, 1.0, true}, 9);
    qp_options o;
    o.eps = 1e-9;
    o.max_iter = 100;
    qp_result got = solve(hard, false, a, o);
    EXPECT_EQ(got.status, qp_status::max_iter);
    EXPECT_EQ(got.iterations, 100);
    o.max_iter = -1;
    o.max_seconds = 0;
    got = solve(hard, false, a, o);
    EXPECT_EQ(got.status, qp_status::max_seconds);

    // The host's interrupt, polled within passes: a solve far from its end stops.
    {
        const problem big = make_problem({"i", 20000, 60, 1.0, 0.0, 0.0, 10.0, true}, 4);
        qp_options io;
        io.eps = 1e-15;
        io.interrupted = [] { return true; };
        const qp_result stopped = solve(big, false, a, io);
        EXPECT_EQ(stopped.status, qp_status::interrupted);
        EXPECT_LT(stopped.seconds, 5.0);
    }

    // A start outside the box is clipped into it, and the result says so.
    std::vector<double> start(hard.c.size(), 5.0);
    start[0] = -3.0;
    const factored_hessian H{hard.Z.as_dense(), hard.y.data(), hard.d.data()};
    got = solve_factored_qp(H, hard.c.data(), hard.lb.data(), hard.ub.data(), start.data(), qp_options{});
    EXPECT_TRUE(got.clipped_start);
    EXPECT_EQ(got.status, qp_status::converged);
    std::vector<double> from_zero;
    solve(hard, false, from_zero);
    EXPECT_NEAR(got.objective, solve(hard, false, from_zero).objective, 1e-3 * std::fabs(got.objective));
}

// The stopping test is "every violation at most eps" (as the column solver's,
// BoxQp.AViolationEqualToEpsStops): a point whose largest violation equals
// eps exactly is the answer. Q = [1 -1; -1 1] (samples 1 and 1, labels 1 and
// -1), c = [0; -eps], box [0, 10]: the optimum is far away (a_2 = 10), but
// from 0 the first pass leaves a violation of exactly eps at the visits and
// at the final point (whichever variable it visits first), and the solve
// must stop there. Powers of two and 1e-3 alike: every value on the way is
// exact.
TEST(factored_status, a_violation_equal_to_eps_is_met) {
    for (const double eps : {1e-3, 0.5, 0.0078125, 3.0}) {
        const std::vector<double> Z = {1.0, 1.0}, y = {1.0, -1.0};
        const std::vector<double> c = {0.0, -eps}, lb = {0.0, 0.0}, ub = {10.0, 10.0};
        qp_options o;
        o.eps = eps;
        sample_matrix X;
        X.dims = 1, X.samples = 2, X.dense = Z.data();
        std::vector<double> a(2, 0.0);
        const qp_result got =
            solve_factored_qp(factored_hessian{X, y.data(), nullptr}, c.data(), lb.data(), ub.data(), a.data(), o);
        EXPECT_EQ(got.status, qp_status::converged) << eps;
        EXPECT_EQ(got.max_violation, eps);
        EXPECT_LE(got.iterations, 2) << "eps " << eps << ": a second pass at a violation of eps";
        EXPECT_EQ(a[1], eps) << eps;
        EXPECT_TRUE(a[0] == 0.0 || a[0] == eps) << "eps " << eps << ": a[0] = " << a[0];
    }
}

// LIBLINEAR's dual coordinate descent on the same problems (no bias term,
// -s 3: box [0, C]; -s 1: [0, Inf) with ridge 1/(2C)), run to a tight -e:
// its printed dual objective and ours agree. Skipped without liblinear-train.
TEST(factored_liblinear, same_dual_objective) {
    if (std::system("command -v liblinear-train > /dev/null 2>&1") != 0) GTEST_SKIP() << "liblinear-train not found";
    std::string pattern = (std::filesystem::temp_directory_path() / "factored_qp_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const std::string data = std::string(folder) + "/data.txt", model = std::string(folder) + "/m",
                      log = std::string(folder) + "/log";
    struct row {
        int type;
        double C;
        std::int32_t n;
        std::int64_t dims;
        double density;
    };
    const row rows[] = {
        {3, 1.0, 300, 15, 1.0}, {3, 0.1, 400, 200, 0.05}, {1, 1.0, 300, 15, 1.0}, {1, 10.0, 250, 100, 0.1}};
    int compared = 0;
    for (const row& r : rows) {
        SCOPED_TRACE("-s " + std::to_string(r.type) + " -c " + std::to_string(r.C));
        problem p = make_problem({"l", r.n, r.dims, r.density, 0.0, 0.0, r.C, true}, 13);
        if (r.type == 1) {
            p.d.assign(p.d.size(), 0.5 / r.C);
            p.ub.assign(p.ub.size(), inf);
        }
        p.c.assign(p.c.size(), -1.0);
        {
            std::ofstream out(data);
            out.precision(17);
            for (std::int32_t i = 0; i < r.n; ++i) {
                out << (p.y[i] > 0 ? "+1" : "-1");
                for (std::size_t q = p.Z.start[i]; q < p.Z.start[i + 1]; ++q)
                    out << ' ' << p.Z.row[q] + 1 << ':' << p.Z.values[q];
                out << '\n';
            }
        }
        const std::string command = "liblinear-train -s " + std::to_string(r.type) + " -B -1 -e 1e-6 -c " +
                                    std::to_string(r.C) + " " + data + " " + model + " > " + log;
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(log);
        std::string line;
        double theirs = NAN;
        bool limit = false;
        while (std::getline(in, line)) {
            if (line.rfind("Objective value = ", 0) == 0) theirs = std::stod(line.substr(18));
            limit = limit || line.find("max number of iterations") != std::string::npos;
        }
        ASSERT_FALSE(std::isnan(theirs));
        if (limit) continue;  // not converged: nothing to compare
        std::vector<double> a;
        qp_options o;
        o.eps = 1e-6;
        const qp_result got = solve(p, r.density < 0.5, a, o);
        ASSERT_EQ(got.status, qp_status::converged);
        // LIBLINEAR prints six decimals.
        EXPECT_NEAR(got.objective, theirs, 1e-6 * std::fabs(theirs) + 2e-6);
        ++compared;
    }
    EXPECT_GT(compared, 0) << "LIBLINEAR stopped at its limit on every row";
    std::remove(data.c_str()), std::remove(model.c_str()), std::remove(log.c_str());
    rmdir(folder.c_str());
}

}  // namespace
