/*
 * Pins down, bit for bit, what a coordinate descent run does: the progress lines it prints and the
 * alpha and grad it leaves. A test builds a problem, run() solves a copy of its state with one
 * solver, and the run_result is compared with values worked out by hand. The EverySolver tests
 * repeat this for each available solver, so a kernel has to match the baseline even in signed
 * zeros, NaN handling and ties. The HessianBlockView tests check the index arithmetic that leads
 * from block positions to offsets in Q, up to offsets that no longer fit in 32 bits.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cmath>
#include <limits>

#include "solver/hessian_block_view.h"
#include "tests/support/solver_harness.h"

namespace boxdescent::testing {
namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The lines of the worked example's first three sweeps, which the cases below combine according to
// when a run should stop.
const std::string sweep1 = worked_example_lines()[0];
const std::string sweep2 = worked_example_lines()[1];
const std::string sweep3 = worked_example_lines()[2];

// One setting of the stop rules and of quiet on the worked example, with the lines and final state
// it must give. Q, the bounds and the start are the same in all cases.
struct worked_case {
    const char* name;
    std::int32_t max_iter;
    double tol;
    std::int32_t quiet;
    std::vector<std::string> lines;
    std::vector<double> alpha, grad;
};

// Every test of the sweeps runs on every solver: the baseline as written and
// each shipped kernel, with and without its diagonal cache.
class EverySolver : public ::testing::TestWithParam<solver> {};
// The prefix is left empty, and the solver's name becomes the test's suffix, so a failure names
// the solver it belongs to.
INSTANTIATE_TEST_SUITE_P(, EverySolver, ::testing::ValuesIn(available_solvers()),
                         [](const ::testing::TestParamInfo<solver>& info) { return solver_name(info.param); });

// Sweep 1 moves position 0 by 0.5 (its bound) for a change of 0.5 * 2 * 0.25 - 4 * 0.5 = -1.75;
// sweep 2 moves position 1 by -0.5 for -0.5; sweep 3 finds nothing to gain. A run ends once the
// size of the change is strictly below tol: a tol of 2 stops at 1.75, a tol of 1.75 does not. No
// more than max_iter - 1 sweeps are made.
TEST_P(EverySolver, WorkedExampleSweepsLinesAndStopRules) {
    // Sweeps 4 and 5 repeat the zero step of sweep 3. Both positions offer a change of 0, and the
    // lower one wins.
    const std::vector<std::string> five = {sweep1, sweep2, sweep3, line(4, 0, "0.00000000000000000000"),
                                           line(5, 0, "0.00000000000000000000")};
    const std::vector<worked_case> cases = {
        {"tol 0.25 stops after sweep 3", 6, 0.25, 0, {sweep1, sweep2, sweep3}, {0.5, -0.5}, {-4, 0}},
        {"tol 2 stops after sweep 1", 6, 2.0, 0, {sweep1}, {0.5, 0}, {-3, 2}},
        {"tol 0 runs max_iter - 1 sweeps", 6, 0.0, 0, five, {0.5, -0.5}, {-4, 0}},
        {"negative tol never stops early", 6, -1.0, 0, five, {0.5, -0.5}, {-4, 0}},
        {"NaN tol never stops early", 6, nan, 0, five, {0.5, -0.5}, {-4, 0}},
        {"tol equal to |best_delta| goes on", 6, 1.75, 0, {sweep1, sweep2}, {0.5, -0.5}, {-4, 0}},
        {"max_iter 2 gives one sweep", 2, 0.0, 0, {sweep1}, {0.5, 0}, {-3, 2}},
        {"max_iter 1 gives none", 1, 0.0, 0, {}, {0, 0}, {-4, 1}},
        {"max_iter 0 gives none", 0, 0.0, 0, {}, {0, 0}, {-4, 1}},
        {"negative max_iter gives none", INT_MIN, 0.0, 0, {}, {0, 0}, {-4, 1}},
        {"quiet 1 prints nothing", 6, 0.25, 1, {}, {0.5, -0.5}, {-4, 0}},
        {"quiet -1 prints nothing", 6, 0.25, -1, {}, {0.5, -0.5}, {-4, 0}},
        {"quiet INT_MIN prints nothing", 6, 0.25, INT_MIN, {}, {0.5, -0.5}, {-4, 0}},
    };
    for (const worked_case& c : cases) {
        SCOPED_TRACE(c.name);
        problem p = worked_example();
        p.max_iter = c.max_iter;
        p.tol = c.tol;
        p.quiet = c.quiet;
        const run_result r = run(p, GetParam());
        EXPECT_EQ(r.lines, c.lines);
        // Comparing bits and not values keeps +0 and -0 apart.
        EXPECT_EQ(bits(r.alpha), bits(c.alpha));
        EXPECT_EQ(bits(r.grad), bits(c.grad));
    }
}

TEST_P(EverySolver, CouplingElementIsReadFromTheChosenRow) {
    problem p = worked_example();
    // Q is no longer symmetric, so the result tells which triangle was read. Sweep 1 moves
    // position 0 by 0.5 and reads 2: grad[1] = 1 + 2 * 0.5 = 2, where the 6 would give 4. Sweep 2
    // moves position 1 by -0.5 and reads the 6: grad[0] = -3 - 3 = -6.
    p.Q[2] = 6;  // bottom-left: row 2, column 0
    p.max_iter = 2;
    EXPECT_EQ(bits(run(p, GetParam()).grad), bits({-3, 2}));  // sweep 1 reads row 0
    p.max_iter = 3;
    EXPECT_EQ(bits(run(p, GetParam()).grad), bits({-6, 0}));  // sweep 2 reads row 2
}

// One or two positions on a diagonal Q (q_dim = block_size), one sweep unless
// said otherwise.
struct sweep_case {
    const char* name;
    std::vector<double> diagonal, grad, alpha, lb, ub;
    std::vector<std::string> lines;
    std::vector<double> alpha_after, grad_after;
    // The default of 2 allows one sweep, as a run makes at most max_iter - 1.
    std::int32_t max_iter = 2;
};

// Makes the block cover the whole of Q: with first_index and block_offset both 1, position k is
// row and column k, and q_dim is (n - 1) + 1 = n. The zeros off the diagonal mean that a step
// changes only the gradient of its own position.
problem diagonal_problem(const sweep_case& c) {
    problem p;
    p.block_size = static_cast<std::int32_t>(c.diagonal.size());
    p.first_index = 1;
    p.block_offset = 1;
    p.Q.assign(c.diagonal.size() * c.diagonal.size(), 0.0);
    for (std::size_t j = 0; j < c.diagonal.size(); ++j) p.Q[j * c.diagonal.size() + j] = c.diagonal[j];
    p.grad = c.grad;
    p.alpha = c.alpha;
    p.lb = c.lb;
    p.ub = c.ub;
    p.max_iter = c.max_iter;
    return p;
}

TEST_P(EverySolver, ClampsAndSelection) {
    // The change that a sweep starts from, printed with position -1 when no position gets below
    // it.
    const std::string none = "999999999999.00000000000000000000";
    // The expected numbers follow from the step limits lo = lb - alpha and hi = ub - alpha. With
    // crossed bounds the Newton step 4 / 2 = 2 ends at hi = -1, which costs 0.5 * 2 * 1 + 4 = 5
    // and is still applied. With alpha = 5 in [-1, 1] the limits are -6 and -4, so the step is -4
    // and costs 16. A NaN change never compares as smaller, so its position is passed over.
    const std::vector<sweep_case> cases = {
        {"NaN Newton step (0/0) lands on lo",
         {0},
         {0},
         {0},
         {-1},
         {1},
         {line(1, 0, "0.00000000000000000000")},
         {-1},
         {0}},
        {"crossed bounds take hi, positive best_delta applied",
         {2},
         {-4},
         {0},
         {1},
         {-1},
         {line(1, 0, "5.00000000000000000000")},
         {-1},
         {-6}},
        {"equal bounds take hi", {2}, {-4}, {0}, {0.5}, {0.5}, {line(1, 0, "-1.75000000000000000000")}, {0.5}, {-3}},
        {"NaN lo takes hi", {2}, {4}, {0}, {nan}, {1}, {line(1, 0, "5.00000000000000000000")}, {1}, {6}},
        {"NaN hi is never chosen",
         {2, 2},
         {-4, 1},
         {0, 0},
         {-1, -1},
         {nan, 1},
         {line(1, 1, "-0.25000000000000000000")},
         {0, -0.5},
         {-4, 0}},
        {"zero diagonal, positive gradient goes to lo",
         {0},
         {3},
         {0},
         {-1},
         {1},
         {line(1, 0, "-3.00000000000000000000")},
         {-1},
         {3}},
        {"zero diagonal, negative gradient goes to hi",
         {0},
         {-3},
         {0},
         {-1},
         {1},
         {line(1, 0, "-3.00000000000000000000")},
         {1},
         {-3}},
        {"zero diagonal to an infinite bound is NaN, never chosen",
         {0, 2},
         {-3, -1},
         {0, 0},
         {-1, -1},
         {inf, 1},
         {line(1, 1, "-0.25000000000000000000")},
         {0, 0.5},
         {-3, 0}},
        {"+0 then -0 tie: the lower position wins, +0 printed",
         {2, -2},
         {0, -5},
         {0, 0},
         {-1, 0},
         {1, 0},
         {line(1, 0, "0.00000000000000000000")},
         {0, 0},
         {0, -5}},
        {"-0 then +0 tie: the lower position wins, -0 printed",
         {-2, 2},
         {-5, 0},
         {0, 0},
         {0, -1},
         {0, 1},
         {line(1, 0, "-0.00000000000000000000")},
         {0, 0},
         {-5, 0}},
        {"alpha outside its box is not projected first",
         {2},
         {0},
         {5},
         {-1},
         {1},
         {line(1, 0, "16.00000000000000000000")},
         {1},
         {-8}},
        {"position 1 wins every sweep, alpha[0] stays outside its box",
         {2, 2},
         {0, 0},
         {5, 0},
         {-1, -1},
         {1, 1},
         {line(1, 1, "0.00000000000000000000"), line(2, 1, "0.00000000000000000000"),
          line(3, 1, "0.00000000000000000000")},
         {5, 0},
         {0, 0},
         4},
        {"every delta_obj NaN: nothing applied, the run ends",
         {2, 0},
         {1, -1},
         {0, 0},
         {-1, 0},
         {nan, inf},
         {line(1, -1, none.c_str())},
         {0, 0},
         {1, -1},
         5},
        {"delta_obj equal to delta_obj_start is never chosen",
         {2},
         {999999999998.0},
         {0},
         {1},
         {2},
         {line(1, -1, none.c_str())},
         {0},
         {999999999998.0},
         5},
        {"delta_obj just below delta_obj_start is chosen",
         {2},
         {999999999997.0},
         {0},
         {1},
         {2},
         {line(1, 0, "999999999998.00000000000000000000")},
         {1},
         {999999999999.0}},
    };
    for (const sweep_case& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run(diagonal_problem(c), GetParam());
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(bits(r.alpha), bits(c.alpha_after));
        EXPECT_EQ(bits(r.grad), bits(c.grad_after));
    }
}

TEST_P(EverySolver, DivisorIsHalfTimesTwoNotTheDiagonal) {
    // Halving the smallest subnormal rounds to zero, so the divisor is +0 and
    // the step infinite (clamped to hi), where dividing by the diagonal itself
    // would give the finite step 1.
    sweep_case c{"", {0x1.0p-1074}, {-0x1.0p-1074}, {0}, {-10}, {10}, {}, {}, {}};
    // Only alpha is checked, so the lines and expected vectors of the case stay empty.
    const run_result r = run(diagonal_problem(c), GetParam());
    EXPECT_EQ(bits(r.alpha), bits({10}));
}

TEST_P(EverySolver, NoChoiceAfterAChosenSweepEndsTheRun) {
    // Sweep 1 takes an infinite step (equal bounds at +inf on a negative
    // curvature), which leaves lo and hi NaN for every later sweep.
    sweep_case c{"", {-2}, {-1}, {0}, {inf}, {inf}, {}, {}, {}, 10};
    // In sweep 2 both limits are inf - inf = NaN, so no position is chosen. The run ends there,
    // although max_iter would allow nine sweeps.
    const run_result r = run(diagonal_problem(c), GetParam());
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{line(1, 0, "-inf"), line(2, -1, "999999999999.00000000000000000000")}));
    EXPECT_EQ(bits(r.alpha), bits({inf}));
    EXPECT_EQ(bits(r.grad), bits({-inf}));
}

TEST_P(EverySolver, EmptyBlockPrintsOneNoChoiceLine) {
    problem p;
    p.block_size = 0;
    p.max_iter = 5;
    // A block without positions still makes one sweep, which finds no choice and ends the run;
    // quiet then suppresses even that line.
    EXPECT_EQ(run(p, GetParam()).lines, (std::vector<std::string>{line(1, -1, "999999999999.00000000000000000000")}));
    p.quiet = 1;
    EXPECT_TRUE(run(p, GetParam()).lines.empty());
}

TEST(HessianBlockView, IndicesAndOffsets) {
    // Every element holds its own offset, so a read returns where it read.
    std::vector<double> Q(36);
    for (std::size_t i = 0; i < Q.size(); ++i) Q[i] = static_cast<double>(i);

    // q_dim is (3 - 1) + 4 = 6. Position 0 sits at first_index - 1 = 1, the later ones at 4 and 5.
    // An element is at row + 6 * column: 4 + 24 = 28 on the diagonal, 1 + 30 = 31 for row 1,
    // column 5, and 5 + 6 = 11 for its mirror.
    const hessian_block_view v = make_hessian_block_view(Q.data(), 3, 2, 4);
    EXPECT_EQ(v.q_dim, 6);
    EXPECT_EQ(v.block_index(0), 1);
    EXPECT_EQ(v.block_index(1), 4);
    EXPECT_EQ(v.block_index(2), 5);
    EXPECT_EQ(v.diagonal_element(1), 28);
    EXPECT_EQ(v.coupling_element(0, 2), 31);
    EXPECT_EQ(v.coupling_element(2, 0), 11);
    EXPECT_EQ(v.coupling_element(2, 2), v.diagonal_element(2));

    // With one position, first_index alone places the element, while block_offset still sets
    // q_dim.
    const hessian_block_view single = make_hessian_block_view(Q.data(), 1, 3, 5);
    EXPECT_EQ(single.q_dim, 5);
    EXPECT_EQ(single.diagonal_element(0), (3 - 1) * (5 + 1));

    // With block_offset 0 position 1 falls on index 0 as well, so both positions share the single
    // element of a 1 x 1 Q.
    const hessian_block_view aliased = make_hessian_block_view(Q.data(), 2, 1, 0);
    EXPECT_EQ(aliased.q_dim, 1);
    EXPECT_EQ(aliased.diagonal_element(0), 0);
    EXPECT_EQ(aliased.diagonal_element(1), 0);
    EXPECT_EQ(aliased.coupling_element(0, 1), 0);
}

TEST(HessianBlockView, OffsetsPastTwoToThe31) {
    // A 50000 x 50000 Q (20 GB of address space, only touched pages backed):
    // the block's elements lie at offsets near 2.5e9, which would wrap in 32 bits.
    const std::int32_t q_dim = 50000;
    // The first factor is a size_t, so the whole product is formed in 64 bits; 50000 * 50000 is
    // already too large for an int.
    const std::size_t bytes = std::size_t{q_dim} * q_dim * sizeof(double);
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) GTEST_SKIP() << "a 20 GB MAP_NORESERVE mapping was refused on this machine";
    double* Q = static_cast<double*>(mapping);

    // A generated block of 11 positions (long enough for the vector kernel)
    // whose own Q is copied into the bottom-right corner of the big one:
    // every index moves by the same shift, so the results must not change.
    problem_generator gen(31);
    problem small = gen.make(11, false);
    const std::int32_t small_q_dim = (small.block_size - 1) + small.block_offset;
    // first_index and block_offset grow by the same amount, so the big problem's q_dim becomes
    // exactly 50000 and its block ends in the last row and column.
    const std::int32_t shift = q_dim - small_q_dim;
    problem big = small;
    // The big problem carries no Q of its own; run_on is given the mapping instead.
    big.Q.clear();
    big.first_index = small.first_index + shift;
    big.block_offset = small.block_offset + shift;
    for (std::int32_t r = 0; r < small_q_dim; ++r)
        for (std::int32_t c = 0; c < small_q_dim; ++c)
            Q[std::size_t(r + shift) + std::size_t{q_dim} * std::size_t(c + shift)] =
                small.Q[std::size_t(r) + std::size_t(small_q_dim) * std::size_t(c)];

    const hessian_block_view v = make_hessian_block_view(Q, big.block_size, big.first_index, big.block_offset);
    ASSERT_EQ(v.q_dim, q_dim);
    EXPECT_GT(v.element_offset(v.block_index(1), v.block_index(1)), std::int64_t{INT_MAX});

    const run_result expected = run(small, solver::baseline);
    // An expected run without lines would make the comparisons below say very little.
    ASSERT_FALSE(expected.lines.empty());
    for (solver which : available_solvers()) {
        SCOPED_TRACE(solver_name(which));
        const run_result got = run_on(Q, big, which);
        EXPECT_EQ(got.lines, expected.lines);
        EXPECT_EQ(bits(got.alpha), bits(expected.alpha));
        EXPECT_EQ(bits(got.grad), bits(expected.grad));
    }
    munmap(mapping, bytes);
}

}  // namespace
}  // namespace boxdescent::testing
