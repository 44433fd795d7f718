// The shipped kernels against the sweeps as written, bit for bit: alpha, grad
// and every progress line, on every kernel this CPU runs (the scalar one is
// always among them), with and without the diagonal cache.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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
        EXPECT_EQ(choose_kernel(r.block_size, r.avx2), r.expected) << "block_size " << r.block_size << ", avx2 " << r.avx2;
    }
}

// The kernel tests above only cover the kernels the probe reports. Where the
// operating system says this CPU has AVX2, the probe must say so too, or the
// vector kernel would go untested (and unused) with every test still green.
TEST(KernelDispatch, ProbeAgreesWithTheOperatingSystem) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
    std::string text((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
    const std::size_t flags = text.find("\nflags");
    ASSERT_NE(flags, std::string::npos) << "/proc/cpuinfo has no flags line";
    std::istringstream words(text.substr(flags, text.find('\n', flags + 1) - flags));
    bool os_says_avx2 = false;
    for (std::string w; words >> w;) os_says_avx2 = os_says_avx2 || w == "avx2";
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
