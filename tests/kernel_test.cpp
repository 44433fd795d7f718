// The shipped kernels against the sweeps as written, bit for bit: alpha, grad
// and every progress line, on every kernel this CPU runs (the scalar one is
// always among them), with and without the diagonal cache.
#include <gtest/gtest.h>

#include <string>

#include "solver_harness.h"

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

}  // namespace
}  // namespace boxdescent::testing
