#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "call_harness.h"

namespace boxdescent::testing {
namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

const host::mex_module& module_14() {
    static const host::mex_module m(BOXDESCENT_MODULE_14);
    return m;
}
const host::mex_module& module_12() {
    static const host::mex_module m(BOXDESCENT_MODULE_12);
    return m;
}

TEST(Gateway, ModulesLoadAndExportMexFunction) {
    ASSERT_TRUE(module_14().ok()) << module_14().error();
    ASSERT_TRUE(module_12().ok()) << module_12().error();
    EXPECT_EQ(module_14().name(), "boxdescent_14");
}

TEST(Gateway, WorkedExample) {
    const call_arguments args(worked_example());
    for (const host::mex_module* m : {&module_14(), &module_12()}) {
        const call_outcome out = call_module(*m, args.list());
        ASSERT_EQ(out.status, 0) << out.message;
        EXPECT_EQ(out.printed, worked_example_text());
        EXPECT_EQ(bits(out.values()), bits(worked_example_alpha));
    }
}

// A module call on args must give what the solver gives on p, which holds the
// values the gateway is to pass it.
void expect_call_matches_solver(const host::mex_module& module, const call_arguments& args, const problem& p) {
    const run_result expected = run(p);
    const call_outcome out = call_module(module, args.list());
    ASSERT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(out.lines(), expected.lines);
    EXPECT_EQ(bits(out.values()), bits(expected.alpha));
}

// Each scalar argument as a double the caller may pass, against the integer the
// solver must see; the oracle is the solver called directly with that integer.
struct truncation_case {
    int argument;
    double given;
    std::int32_t expected;
};

TEST(Gateway, TruncationOfIntegerArguments) {
    const std::vector<truncation_case> cases = {
        {9, 3.9, 3},   {9, 1.9, 1},        {9, -0.5, 0},       {9, -2.7, -2},      {9, nan, INT_MIN},
        {9, inf, INT_MIN}, {9, -inf, INT_MIN}, {9, 2147483648.0, INT_MIN}, {9, -2147483649.0, INT_MIN},
        {9, 6.0, 6},   {11, 0.5, 0},       {11, -0.9, 0},      {11, -2.7, -2},     {11, nan, INT_MIN},
        {11, inf, INT_MIN}, {11, 2147483648.0, INT_MIN}, {11, -2147483648.5, INT_MIN},
        {7, 2.9, 2},   {7, 3.99, 3},       {8, 2.7, 2},
    };
    for (const truncation_case& c : cases) {
        SCOPED_TRACE("argument " + std::to_string(c.argument) + " = " + std::to_string(c.given));
        problem p = worked_example();
        p.tol = 0.0;
        if (c.argument == 7 || c.argument == 8) p.alpha = {0.25, 0.125};
        call_arguments args(p);
        args.set(c.argument, scalar(c.given));
        if (c.argument == 9) p.max_iter = c.expected;
        if (c.argument == 11) p.quiet = c.expected;
        if (c.argument == 7) p.first_index = c.expected;
        if (c.argument == 8) p.block_offset = c.expected;
        expect_call_matches_solver(module_14(), args, p);
    }
}

TEST(Gateway, TolIsTakenAsIs) {
    problem p = worked_example();
    call_arguments args(p);
    args.set(10, scalar(0.5));  // 0.5 > |-0.5| is false: the run goes on to sweep 3
    const call_outcome out = call_module(module_14(), args.list());
    ASSERT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(out.printed, worked_example_text());  // truncated to 0 it would run five sweeps
    EXPECT_EQ(bits(out.values()), bits(worked_example_alpha));
}

TEST(Gateway, BlockSizeIsTheRowCountOfArgumentTwo) {
    problem p = worked_example();
    struct shape_case {
        std::vector<mwSize> dims;
        std::int32_t block_size;
    };
    // Values of argument 2 are never read; a 1 x n row gives 1, an n x k matrix n.
    const std::vector<shape_case> cases = {{{1, 2}, 1}, {{2, 7}, 2}, {{2, 3, 4}, 2}, {{0, 5}, 0}};
    for (const shape_case& c : cases) {
        call_arguments args(p);
        args.set(2, array_ptr(mxCreateNumericArray(c.dims.size(), c.dims.data(), mxINT8_CLASS, mxREAL)));
        problem q = p;
        q.block_size = c.block_size;
        expect_call_matches_solver(module_14(), args, q);
    }
}

TEST(Gateway, ArgumentsAreNeverModified) {
    problem_generator gen(7);
    for (int i = 0; i < 50; ++i) {
        const problem p = gen.make(1 + static_cast<std::int32_t>(gen.below(12)), true);
        const call_arguments args(p);
        std::vector<std::vector<unsigned char>> before;
        for (const mxArray* a : args.list()) before.push_back(data_bytes(a));
        const call_outcome out = call_module(module_14(), args.list());
        ASSERT_EQ(out.status, 0) << out.message;
        for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(data_bytes(args.list()[k]), before[k]) << k;
    }
}

TEST(Gateway, ResultKeepsClassAndShapeOfAlpha) {
    problem p = worked_example();
    call_arguments args(p);
    args.set(6, doubles(1, 3, {0, 0, 7.5}));  // a row, longer than block_size
    const call_outcome out = call_module(module_14(), args.list());
    ASSERT_EQ(out.status, 0) << out.message;
    ASSERT_TRUE(out.result);
    EXPECT_TRUE(mxIsDouble(out.result.get()));
    EXPECT_EQ(mxGetM(out.result.get()), 1u);
    EXPECT_EQ(mxGetN(out.result.get()), 3u);
    EXPECT_EQ(bits(out.values()), bits({0.5, -0.5, 7.5}));
}

TEST(Gateway, EmptyBlockExtraArgumentsAndNoRequestedResult) {
    problem p = worked_example();
    p.block_size = 0;
    p.lb = p.ub = p.grad = p.alpha = {};
    call_arguments empty(p);
    empty.set(1, doubles(0, 0, {}));
    const call_outcome out = call_module(module_14(), empty.list());
    ASSERT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(out.printed, "Iter 1: -1 delta_obj 999999999999.00000000000000000000\n");
    EXPECT_EQ(mxGetNumberOfElements(out.result.get()), 0u);

    call_arguments args(worked_example());
    std::vector<const mxArray*> twelve = args.list();
    const array_ptr extra(mxCreateCellMatrix(1, 1));
    twelve.push_back(extra.get());
    const call_outcome with_extra = call_module(module_14(), twelve, 0);  // and nlhs = 0
    ASSERT_EQ(with_extra.status, 0) << with_extra.message;
    ASSERT_TRUE(with_extra.result) << "the first result slot is written even when no result is requested";
    EXPECT_EQ(bits(with_extra.values()), bits({0.5, -0.5}));
}

TEST(Gateway, QWithMoreRowsThanQDimIsAddressedWithQDim) {
    problem p = worked_example();
    call_arguments args(p);
    std::vector<double> tall(p.Q);
    tall.resize(12, 99.0);
    args.set(1, doubles(4, 3, tall));  // its 4 rows are never consulted
    const call_outcome out = call_module(module_14(), args.list());
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(bits(out.values()), bits({0.5, -0.5}));
}

TEST(Gateway, BothModulesAgreeWithTheSolverOnGeneratedCalls) {
    problem_generator gen(42);
    for (int i = 0; i < 200; ++i) {
        problem p = gen.make(1 + static_cast<std::int32_t>(gen.below(20)), i % 3 != 0);
        p.quiet = static_cast<std::int32_t>(gen.below(4) == 0);
        const call_arguments args(p);
        for (const host::mex_module* m : {&module_14(), &module_12()}) expect_call_matches_solver(*m, args, p);
    }
}

TEST(Gateway, ContractBreaksRaiseIdentifiedErrors) {
    const std::vector<break_case> cases = contract_breaks();
    const long long live_before = mxHostLiveArrays();
    for (const break_case& c : cases) {
        SCOPED_TRACE(c.name);
        call_arguments args(worked_example());
        args.set(c.argument, c.replacement());
        const long long live = mxHostLiveArrays();
        const call_outcome out = call_module(module_14(), args.list());
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(out.id, c.id);
        EXPECT_NE(out.message.find(c.message_part), std::string::npos) << out.message;
        EXPECT_FALSE(out.result);
        EXPECT_TRUE(out.printed.empty());
        EXPECT_EQ(mxHostLiveArrays(), live) << "an error path left an array behind";
    }
    EXPECT_EQ(mxHostLiveArrays(), live_before);

    call_arguments args(worked_example());
    std::vector<const mxArray*> ten = args.list();
    ten.pop_back();
    const call_outcome out = call_module(module_12(), ten);
    EXPECT_EQ(out.id, "boxdescent:nargin");
    EXPECT_EQ(out.message,
              "Expected 11 input arguments (Q, block_rows, lb, ub, grad, alpha, first_index, block_offset, "
              "max_iter, tol, quiet); got 10.");
}

TEST(Gateway, AllowedShapesAreNotContractBreaks) {
    problem p = worked_example();
    call_arguments args(p);
    // Scalars are read by their first element, whatever their class.
    args.set(9, doubles(1, 3, {6, -1, -1}));
    args.set(11, array_ptr(mxCreateLogicalMatrix(1, 1)));
    args.set(10, array_ptr(mxCreateNumericMatrix(1, 1, mxINT8_CLASS, mxREAL)));
    p.max_iter = 6;
    p.quiet = 0;
    p.tol = 0.0;
    expect_call_matches_solver(module_14(), args, p);
}

// Only one result exists: asking for two is refused before any sweep runs.
TEST(Gateway, TwoResultsAreRefusedBeforeAnyWork) {
    const call_arguments args(worked_example());
    const call_outcome out = call_module(module_14(), args.list(), 2);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.id, "boxdescent:nargout");
    EXPECT_EQ(out.printed, "");
    EXPECT_EQ(out.result, nullptr);
}

TEST(Gateway, ResultThatCannotBeMadeIsOutOfMemory) {
    const call_arguments args(worked_example());
    const long long live = mxHostLiveArrays();
    mxHostFailArrayCreationAfter(0);
    const call_outcome out = call_module(module_14(), args.list());
    mxHostFailArrayCreationAfter(-1);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.id, "boxdescent:outOfMemory");
    EXPECT_NE(out.message.find("argument 6 (alpha"), std::string::npos) << out.message;
    EXPECT_EQ(mxHostLiveArrays(), live);
    EXPECT_EQ(call_module(module_14(), args.list()).status, 0) << "the next call is fine";
}

}  // namespace
}  // namespace boxdescent::testing
