// The shipped kernels against the sweeps as written, bit for bit: alpha, grad
// and every progress line, on every kernel this CPU runs (the scalar one is
// always among them), with and without the diagonal cache.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "solver/hessian_block_view.h"
#include "tests/support/cpu_flags.h"
#include "tests/support/solver_harness.h"

namespace boxdescent::testing {
namespace {

class ShippedKernel : public ::testing::TestWithParam<solver> {};

std::vector<solver> shipped_kernels() {
    std::vector<solver> out = available_solvers();
    out.erase(out.begin());  // the baseline itself
    return out;
}

INSTANTIATE_TEST_SUITE_P(, ShippedKernel, ::testing::ValuesIn(shipped_kernels()),
                         [](const ::testing::TestParamInfo<solver>& info) { return solver_name(info.param); });

void expect_same_as_baseline(const problem& p, solver s, const std::string& what) {
    const run_result expected = run(p, solver::baseline);
    const run_result got = run(p, s);
    ASSERT_EQ(got.lines, expected.lines) << what;
    ASSERT_EQ(bits(got.alpha), bits(expected.alpha)) << what;
    ASSERT_EQ(bits(got.grad), bits(expected.grad)) << what;
}

TEST_P(ShippedKernel, GeneratedProblemsWithAwkwardValues) {
    problem_generator gen(5150);
    for (int i = 0; i < 3000; ++i) {
        // Every length from 1 to 40 many times (all remainders modulo the
        // vector width), some long blocks, and a few with rows a page apart,
        // where prefetching starts.
        const std::int32_t n = i % 500 == 0 ? 600 + static_cast<std::int32_t>(gen.below(4))
                                            : 1 + static_cast<std::int32_t>(gen.below(i % 10 == 0 ? 300 : 40));
        problem p = gen.make(n, i % 3 != 0);
        p.quiet = static_cast<std::int32_t>(gen.below(8) == 0);
        expect_same_as_baseline(p, GetParam(), "problem " + std::to_string(i) + ", n = " + std::to_string(n));
    }
}

// Values from a tiny set, so that many positions tie exactly (also +0 with
// -0), in every lane, and the lowest position must still win.
TEST_P(ShippedKernel, ExactTiesAcrossLanes) {
    problem_generator gen(77);
    const double few[] = {0.0, -0.0, 1.0, -1.0, 2.0};
    for (int i = 0; i < 1500; ++i) {
        const std::int32_t n = 1 + static_cast<std::int32_t>(gen.below(33));
        problem p = gen.make(n, false);
        for (double& q : p.Q) q = few[gen.below(5)] + 2.0;  // positive diagonal, equal couplings
        for (std::int32_t k = 0; k < n; ++k) {
            p.grad[k] = few[gen.below(5)];
            p.alpha[k] = gen.below(2) ? 0.0 : -0.0;
            p.lb[k] = -few[gen.below(3)];
            p.ub[k] = few[gen.below(5)];
        }
        p.max_iter = 2 + static_cast<std::int32_t>(gen.below(8));
        expect_same_as_baseline(p, GetParam(), "tie problem " + std::to_string(i));
    }
}

// Position 0 on the same row and column of Q as a later position, with the
// later one inside a vector block.
TEST_P(ShippedKernel, PositionZeroAliasingALaterPosition) {
    problem_generator gen(9);
    for (int i = 0; i < 400; ++i) {
        const std::int32_t n = 5 + static_cast<std::int32_t>(gen.below(20));
        problem p = gen.make(n, i % 2 == 0);
        const std::int32_t j = 1 + static_cast<std::int32_t>(gen.below(static_cast<std::uint32_t>(n - 1)));
        p.first_index = p.block_offset + j;  // index first_index - 1 == block_offset + j - 1
        expect_same_as_baseline(p, GetParam(), "aliasing problem " + std::to_string(i));
    }
}

// A block of a symmetric Q (a label-signed Gaussian kernel, as in an SVM
// dual) inside a q_dim of rows a page apart, run long enough that positions
// are chosen again and again.
// Position 0 anywhere in Q unless first_index says where.
problem reused_symmetric_block(std::int32_t n, std::int32_t q_dim, std::uint64_t seed, std::int32_t first_index = 0) {
    problem_generator gen(seed);
    problem p;
    p.block_size = n;
    p.block_offset = q_dim - n + 1;
    p.first_index = 1 + static_cast<std::int32_t>(gen.below(static_cast<std::uint32_t>(q_dim)));
    if (first_index > 0) p.first_index = first_index;
    p.Q.assign(static_cast<std::size_t>(q_dim) * q_dim, 0.0);
    std::vector<double> x(static_cast<std::size_t>(q_dim)), y(static_cast<std::size_t>(q_dim));
    for (std::int32_t i = 0; i < q_dim; ++i) {
        x[i] = gen.unit() * 4.0;
        y[i] = gen.below(2) ? 1.0 : -1.0;
    }
    const hessian_block_view v = make_hessian_block_view(nullptr, n, p.first_index, p.block_offset);
    for (std::int32_t a = 0; a < n; ++a) {
        for (std::int32_t b = 0; b < n; ++b) {
            const std::int32_t r = v.block_index(a), c = v.block_index(b);
            const double d = x[r] - x[c];
            p.Q[static_cast<std::size_t>(r) + static_cast<std::size_t>(q_dim) * c] = y[r] * y[c] * std::exp(-d * d);
        }
    }
    p.lb.assign(n, 0.0);
    p.ub.assign(n, 1.0);
    p.grad.assign(n, -1.0);
    p.alpha.assign(n, 0.0);
    p.max_iter = 5 * n;
    p.tol = -1.0;
    p.quiet = 0;
    return p;
}

// Rows read from their verified columns give the same bits as rows read as
// written; a row that differs from its column in a single bit stays a row.
TEST_P(ShippedKernel, VerifiedColumnsAndRowsThatDifferFromThem) {
    for (const auto& [n, q_dim] : std::vector<std::pair<std::int32_t, std::int32_t>>{{40, 600}, {13, 530}, {7, 700}}) {
        const problem symmetric = reused_symmetric_block(n, q_dim, static_cast<std::uint64_t>(n));
        expect_same_as_baseline(symmetric, GetParam(), "symmetric, n = " + std::to_string(n));

        // One element of the most chosen position's row differs from its
        // mirror in one bit: +0 against -0, two NaN payloads, the last bit of
        // a subnormal, the last bit of a normal value.
        const std::int32_t b = most_chosen(run(symmetric, solver::baseline));
        const hessian_block_view v = make_hessian_block_view(nullptr, n, symmetric.first_index, symmetric.block_offset);
        const std::pair<double, double> pairs[] = {
            {0.0, -0.0},
            {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()},
            {0x1.0p-1070, 0x1.0p-1070 + 0x1.0p-1074},
            {0.75, std::nextafter(0.75, 1.0)}};
        for (std::int32_t k : {0, n / 2, n - 1}) {
            if (v.block_index(k) == v.block_index(b)) continue;  // the diagonal has no mirror
            for (const auto& [in_row, in_column] : pairs) {
                problem p = symmetric;
                p.Q[v.element_offset(v.block_index(b), v.block_index(k))] = in_row;
                p.Q[v.element_offset(v.block_index(k), v.block_index(b))] = in_column;
                expect_same_as_baseline(p, GetParam(),
                                        "n = " + std::to_string(n) + ", row " + std::to_string(b) + " differs at " +
                                            std::to_string(k) + ": " + std::to_string(in_row));
            }
        }
    }
}

// A chosen row that differs from its column only in the sign of one zero,
// where that sign shows: the zero couples the chosen position to one whose
// gradient is -0, so the update leaves -0 + step * (+0) from the row and
// -0 + step * (-0) from the column, two different zeros, and the later
// choice of that position turns them into two different alphas. (Next to a
// non-zero gradient both sums are the same number, and a check that took +0
// and -0 for equal would pass unseen.)
struct signed_zero_case {
    const char* name;
    std::int32_t q_dim, n, first_index;
    std::int32_t chosen, partner, zero;  // positions
};

// Q = 2 I on the block; chosen and partner coupled by -0.5; the chosen row
// holds +0 at position zero and its mirror -0. Gradient 1 at chosen and
// partner, -0 at zero; alpha -2 at position 0 and -0 at zero.
problem signed_zero_mirror(const signed_zero_case& c) {
    problem p;
    p.block_size = c.n;
    p.block_offset = c.q_dim - c.n + 1;
    p.first_index = c.first_index;
    p.Q.assign(static_cast<std::size_t>(c.q_dim) * c.q_dim, 0.0);
    const hessian_block_view v = make_hessian_block_view(nullptr, c.n, p.first_index, p.block_offset);
    auto at = [&](std::int32_t row, std::int32_t column) -> double& {
        return p.Q[v.element_offset(v.block_index(row), v.block_index(column))];
    };
    for (std::int32_t k = 0; k < c.n; ++k) at(k, k) = 2.0;
    at(c.chosen, c.partner) = at(c.partner, c.chosen) = -0.5;
    at(c.chosen, c.zero) = 0.0;
    at(c.zero, c.chosen) = -0.0;
    p.lb.assign(c.n, -1.0);
    p.ub.assign(c.n, 1.0);
    p.grad.assign(c.n, 0.0);
    p.grad[c.chosen] = p.grad[c.partner] = 1.0;
    p.grad[c.zero] = -0.0;
    p.alpha.assign(c.n, 0.0);
    p.alpha[0] = -2.0;
    p.alpha[c.zero] = -0.0;
    p.max_iter = 1000;
    p.tol = -1.0;
    return p;
}

TEST_P(ShippedKernel, RowAndColumnDifferingInTheSignOfAZero) {
    const signed_zero_case cases[] = {
        // Rows a page apart: the shipped options read columns.
        {"q_dim 512, edge blocks", 512, 5, 1, 3, 4, 1},
        // The zero inside a full vector block (positions 4 to 7).
        {"q_dim 512, full vector block", 512, 12, 1, 9, 10, 5},
        // The smallest: reached by the kernels that read columns at every q_dim.
        {"q_dim 3", 3, 3, 1, 1, 2, 0},
    };
    for (const signed_zero_case& c : cases) {
        expect_same_as_baseline(signed_zero_mirror(c), GetParam(), c.name);
    }
}

// The column path is taken, where it should be: not a timing, a count.
TEST(ColumnPath, TakenOnSymmetricRowsAndNeverOnOnesThatDiffer) {
    for (const solver s : available_solvers()) {
        if (!kind_of(s).workspace) continue;
        SCOPED_TRACE(solver_name(s));
        run_stats stats;
        const problem symmetric = reused_symmetric_block(64, 1000, 5);
        run(symmetric, s, &stats);
        EXPECT_GT(stats.column_sweeps, symmetric.max_iter / 2) << "most sweeps reuse a verified column";
        EXPECT_GT(stats.rows_verified, 0);
        EXPECT_EQ(stats.rows_mismatched, 0);

        problem asymmetric = symmetric;  // every row differs from its column somewhere
        const hessian_block_view v =
            make_hessian_block_view(nullptr, 64, symmetric.first_index, symmetric.block_offset);
        for (std::int32_t k = 1; k < 64; ++k) {
            double& q = asymmetric.Q[v.element_offset(v.block_index(k), v.block_index(k == 63 ? 1 : k + 1))];
            q = std::nextafter(q, 2.0);
        }
        asymmetric.Q[v.element_offset(v.block_index(0), v.block_index(1))] += 1.0;
        run_stats none;
        run(asymmetric, s, &none);
        EXPECT_EQ(none.column_sweeps, 0);
        EXPECT_GT(none.rows_mismatched, 0);
        EXPECT_EQ(none.rows_verified, 0);
    }
}

// Exactly when rows are checked and columns read, from the positions the
// sweeps as written choose: in long calls (max_iter - 1 >= n/2) a position's
// row is checked at its first choice and read from its column at every later
// one; in short calls it is checked at its second choice and read from its
// column from the third on.
TEST(ColumnPath, ChecksAtTheFirstChoiceInLongCallsAndTheSecondInShortOnes) {
    for (const solver s : available_solvers()) {
        if (!kind_of(s).workspace) continue;
        SCOPED_TRACE(solver_name(s));
        for (const std::int32_t max_iter : {5 * 64, 64 / 2 + 1, 64 / 2 - 7}) {
            SCOPED_TRACE("max_iter " + std::to_string(max_iter));
            problem p = reused_symmetric_block(64, 1000, 5);
            const run_result earlier = run(p, solver::baseline);  // as a solver's earlier call leaves it
            p.alpha = earlier.alpha;
            p.grad = earlier.grad;
            p.max_iter = max_iter;
            std::map<std::int32_t, std::int64_t> chosen;
            for (const std::string& l : run(p, solver::baseline).lines) chosen[std::stoi(l.substr(l.find(": ") + 2))]++;
            const bool long_call = std::int64_t{max_iter} - 1 >= 64 / 2;
            const std::int64_t free_choices = long_call ? 1 : 2;  // choices before the column is read
            std::int64_t checked = 0, from_columns = 0;
            for (const auto& [position, count] : chosen) {
                checked += count >= free_choices;
                from_columns += std::max<std::int64_t>(0, count - free_choices);
            }
            ASSERT_GT(from_columns, 0) << "the call must choose some position again";
            run_stats stats;
            run(p, s, &stats);
            EXPECT_EQ(stats.rows_verified, checked);
            EXPECT_EQ(stats.rows_mismatched, 0);
            EXPECT_EQ(stats.column_sweeps, from_columns);
        }
    }
}

// How often the sweeps as written choose each position.
std::map<std::int32_t, std::int64_t> choices(const problem& p) {
    std::map<std::int32_t, std::int64_t> chosen;
    for (const std::string& l : run(p, solver::baseline).lines) chosen[std::stoi(l.substr(l.find(": ") + 2))]++;
    return chosen;
}

// Symmetric and asymmetric rows chosen in one call, interleaved: each
// position's mark is its own. A symmetric row is checked once and then read
// from its column; an asymmetric one is checked once, found to differ, and
// read along its row from then on without another check, whatever rows were
// checked before it.
TEST(ColumnPath, SymmetricAndAsymmetricRowsInOneCall) {
    constexpr std::int32_t n = 64;
    problem base = reused_symmetric_block(n, 1000, 5, 1);
    // Positions 1 and 2, 5 and 6, ... (k % 4 of 1 or 2) differ from their
    // mirrors in the last bit of the element they share; the others match.
    const hessian_block_view v = make_hessian_block_view(nullptr, n, base.first_index, base.block_offset);
    const auto asymmetric = [](std::int32_t k) { return k % 4 == 1 || k % 4 == 2; };
    for (std::int32_t k = 1; k + 1 < n; k += 4) {
        double& q = base.Q[v.element_offset(v.block_index(k), v.block_index(k + 1))];
        q = std::nextafter(q, 2.0);
    }
    const run_result earlier = run(base, solver::baseline);
    base.alpha = earlier.alpha;
    base.grad = earlier.grad;
    for (const solver s : available_solvers()) {
        if (!kind_of(s).workspace) continue;
        SCOPED_TRACE(solver_name(s));
        for (const std::int32_t max_iter : {5 * n, n / 2 - 7}) {
            SCOPED_TRACE("max_iter " + std::to_string(max_iter));
            problem p = base;
            p.max_iter = max_iter;
            const std::int64_t free_choices = std::int64_t{max_iter} - 1 >= n / 2 ? 1 : 2;
            std::int64_t verified = 0, mismatched = 0, from_columns = 0, asymmetric_rereads = 0;
            for (const auto& [position, count] : choices(p)) {
                if (count < free_choices) continue;
                if (asymmetric(position)) {
                    ++mismatched;
                    asymmetric_rereads += count - free_choices;
                } else {
                    ++verified;
                    from_columns += count - free_choices;
                }
            }
            ASSERT_GT(verified, 0);
            ASSERT_GT(mismatched, 0);
            ASSERT_GT(asymmetric_rereads, 0) << "an asymmetric row must be chosen again after its check";
            run_stats stats;
            expect_same_as_baseline(p, s, "mixed rows");
            run(p, s, &stats);
            EXPECT_EQ(stats.rows_verified, verified);
            EXPECT_EQ(stats.rows_mismatched, mismatched);
            EXPECT_EQ(stats.column_sweeps, from_columns);
        }
    }
}

// Columns are read from column_min_q_dim on, not from one row later: none
// one row below it, some at it, with the options coordinate_descent runs.
TEST(ColumnPath, FromTheThresholdOn) {
    for (const solver s : available_solvers()) {
        if (!kind_of(s).workspace || kind_of(s).columns_from != column_min_q_dim) continue;  // as shipped
        SCOPED_TRACE(solver_name(s));
        for (const std::int32_t n : {5, 40}) {
            const problem below = reused_symmetric_block(n, column_min_q_dim - 1, 3, 1);
            const problem at = reused_symmetric_block(n, column_min_q_dim, 3, 1);
            run_stats none, some;
            run(below, s, &none);
            run(at, s, &some);
            EXPECT_EQ(none.column_sweeps + none.rows_verified + none.rows_mismatched, 0) << "n = " << n;
            EXPECT_GT(some.column_sweeps, 0) << "n = " << n;
            expect_same_as_baseline(below, s, "below the threshold");
            expect_same_as_baseline(at, s, "at the threshold");
        }
    }
}

// The large-Q calls of the Windows transcript do what they are there for:
// from the page on, verified columns are read and rows that differ from
// their columns are found, with the same bits as the sweeps as written.
TEST(ColumnPath, ReachedByTheLargeBlockCases) {
    for (const large_block_case& c : large_block_cases()) {
        const std::string name =
            "q_dim " + std::to_string(c.q_dim) + ", n " + std::to_string(c.n) + ", " + mirror_name(c.m);
        SCOPED_TRACE(name);
        const problem p = large_block(c);
        expect_same_as_baseline(p, solver::shipped, name);
        run_stats stats;
        run(p, solver::shipped, &stats);
        if (c.q_dim < column_min_q_dim) {
            EXPECT_EQ(stats.column_sweeps + stats.rows_verified + stats.rows_mismatched, 0);
            continue;
        }
        EXPECT_GT(stats.column_sweeps, 0);
        if (c.m == mirror::symmetric) {
            EXPECT_EQ(stats.rows_mismatched, 0);
        } else {
            EXPECT_GT(stats.rows_mismatched, 0);
        }
    }
    // The vector kernel prefetches from its first full block (position 4) on
    // where that many positions follow it.
    EXPECT_LE(4 + prefetch_distance + 4, 40) << "the 40-position blocks must be long enough to prefetch";
}

// What coordinate_descent runs: the chosen kernel, and verified columns from
// the measured threshold on.
TEST(ColumnPath, ShippedOptions) {
    for (std::int32_t n : {1, vector_kernel_threshold - 1, vector_kernel_threshold, 1000}) {
        const kernel_options o = shipped_options(n);
        EXPECT_EQ(o.k, choose_kernel(n, kernel_available(kernel::avx2)));
        EXPECT_EQ(o.column_min_q_dim, 200);
        EXPECT_EQ(o.prefetch_min_q_dim, 512);
    }
}

// Which kernel a block gets, at and around the threshold.
TEST(KernelDispatch, VectorKernelFromTheThresholdOnWhereAvailable) {
    struct row {
        std::int32_t block_size;
        bool avx2;
        kernel expected;
    };
    const row rows[] = {
        {0, true, kernel::scalar},
        {1, true, kernel::scalar},
        {vector_kernel_threshold - 1, true, kernel::scalar},
        {vector_kernel_threshold, true, kernel::avx2},
        {vector_kernel_threshold + 1, true, kernel::avx2},
        {INT32_MAX, true, kernel::avx2},
        {vector_kernel_threshold, false, kernel::scalar},
        {INT32_MAX, false, kernel::scalar},
    };
    for (const row& r : rows) {
        EXPECT_EQ(choose_kernel(r.block_size, r.avx2), r.expected)
            << "block_size " << r.block_size << ", avx2 " << r.avx2;
    }
}

// The kernel tests above only cover the kernels the probe reports. Where the
// operating system says this CPU has AVX2, the probe must say so too, or the
// vector kernel would go untested (and unused) with every test still green.
TEST(KernelDispatch, ProbeAgreesWithTheOperatingSystem) {
    bool readable = false;
    const bool os_says_avx2 = boxdescent::testing::os_reports_avx2(&readable);
    if (!readable) GTEST_SKIP() << "no flags line in /proc/cpuinfo to compare with";
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_EQ(kernel_available(kernel::avx2), os_says_avx2);
    if (os_says_avx2) {
        EXPECT_EQ(choose_kernel(vector_kernel_threshold, kernel_available(kernel::avx2)), kernel::avx2);
    }
#else
    EXPECT_FALSE(kernel_available(kernel::avx2));
#endif
}

}  // namespace
}  // namespace boxdescent::testing

namespace boxdescent::testing {
namespace {

// A workspace is for one call, but a caller may hand the same memory to the
// next: the marks of the rows found equal to their columns must not carry
// over. A symmetric Q first (n = 600, so its chosen rows get marked), then one
// whose rows differ from their columns, in the same workspace: the second
// call must give the bits it gives in a fresh one.
TEST(Workspace, SharedByTwoCallsCarriesNothingOver) {
    const std::int32_t n = 600;
    std::vector<double> Q(std::size_t(n) * n);
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
    };
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i <= j; ++i) Q[i + std::size_t(n) * j] = Q[j + std::size_t(n) * i] = 0.01 * next();
        Q[j + std::size_t(n) * j] = 4.0 + next();
    }
    std::vector<double> lopsided = Q;
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i < j; ++i) lopsided[i + std::size_t(n) * j] += 0.5;
    }
    const std::vector<double> lb(n, -1.0), ub(n, 1.0);
    std::vector<double> g0(n);
    for (double& v : g0) v = next();
    auto solve = [&](const std::vector<double>& q, std::vector<double>& ws) {
        std::vector<double> grad = g0, alpha(n, 0.0);
        coordinate_descent(q.data(), n, lb.data(), ub.data(), grad.data(), alpha.data(), 1, 1, 4 * n, 1, -1.0,
                           nullptr, ws.data());
        return std::make_pair(bits(alpha), bits(grad));
    };
    std::vector<double> shared(workspace_doubles(n), 0.0), fresh(workspace_doubles(n), 0.0);
    solve(Q, shared);
    const auto expected = solve(lopsided, fresh);
    const auto got = solve(lopsided, shared);
    EXPECT_EQ(got.first, expected.first);
    EXPECT_EQ(got.second, expected.second);
}

}  // namespace
}  // namespace boxdescent::testing
