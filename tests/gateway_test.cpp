/*
 * Calls the built MEX modules through the harness and checks results, printed text, warnings and
 * errors against the solver run directly or against fixed expectations. On the usual path a
 * problem is turned into call arguments, one argument is replaced by its number (counted from 1),
 * and the outcome is compared with a run on a problem adjusted to match. Numeric results are
 * compared as bit patterns, so a last-digit difference or a changed sign of zero fails. The tests
 * share the loaded modules and the host's state: its count of live arrays, its warning sink and
 * its array-creation failure switch. Whoever sets the sink or the switch must reset it before the
 * next call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "tests/support/call_harness.h"

namespace boxdescent::testing {
namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The function-local static loads the module at the first use and keeps it loaded for the later
// tests, so their calls also show that one call leaves nothing behind that disturbs the next.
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

// The two modules must give the same fixed text and bits. This is the anchor for the tests that
// take the solver itself as their oracle: those would not notice a change that moved solver and
// module together.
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
    // The solver runs on p, not on args, so a caller that replaces an argument must make the
    // matching change in p or the two runs solve different problems.
    const run_result expected = run(p);
    const call_outcome out = call_module(module, args.list());
    ASSERT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(out.lines(), expected.lines);
    EXPECT_EQ(bits(out.values()), bits(expected.alpha));
}

// Each scalar argument as a double the caller may pass, against the integer the
// solver must see; the oracle is the solver called directly with that integer.
struct truncation_case {
    // Position in the call counted from 1: 7 is first_index, 8 block_offset, 9 max_iter and 11
    // quiet.
    int argument;
    double given;
    std::int32_t expected;
};

TEST(Gateway, TruncationOfIntegerArguments) {
    // Fractions are cut toward zero, so -0.5 gives 0 and -2.7 gives -2. NaN, the infinities and
    // values whose integer part does not fit 32 bits give INT_MIN. -2147483648.5 reaches INT_MIN
    // by plain truncation, since its integer part still fits, while -2147483649.0 is already
    // outside the range.
    const std::vector<truncation_case> cases = {
        {9, 3.9, 3},
        {9, 1.9, 1},
        {9, -0.5, 0},
        {9, -2.7, -2},
        {9, nan, INT_MIN},
        {9, inf, INT_MIN},
        {9, -inf, INT_MIN},
        {9, 2147483648.0, INT_MIN},
        {9, -2147483649.0, INT_MIN},
        {9, 6.0, 6},
        {11, 0.5, 0},
        {11, -0.9, 0},
        {11, -2.7, -2},
        {11, nan, INT_MIN},
        {11, inf, INT_MIN},
        {11, 2147483648.0, INT_MIN},
        {11, -2147483648.5, INT_MIN},
        {7, 2.9, 2},
        {7, 3.99, 3},
        {8, 2.7, 2},
    };
    for (const truncation_case& c : cases) {
        SCOPED_TRACE("argument " + std::to_string(c.argument) + " = " + std::to_string(c.given));
        problem p = worked_example();
        // With a zero tolerance the example goes on for five sweeps if max_iter lets it, so a
        // limit of 3 shows in the printed lines. At tolerance 0.5 the run would end at sweep 3 by
        // itself, and 3 could not be told from 6.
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
        // Only block_size changes; the vectors keep their two elements. The row length used for Q
        // follows from it: the example has block_offset 2, so block_size 2 gives q_dim = 1 + 2 =
        // 3, and block_size 1 gives q_dim = 2 over the same nine numbers.
        problem q = p;
        q.block_size = c.block_size;
        expect_call_matches_solver(module_14(), args, q);
    }
}

// The solver updates alpha and the gradient as it sweeps, while MEX inputs belong to the caller
// and may share their data with other variables. The byte snapshots taken before the call show
// that the gateway works on copies of its own.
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
    // The block has two variables, so the third element lies beyond what the solver touches. It
    // must come back as 7.5, and the result must stay 1 x 3 and not be cut down or turned into a
    // column.
    args.set(6, doubles(1, 3, {0, 0, 7.5}));  // a row, longer than block_size
    const call_outcome out = call_module(module_14(), args.list());
    ASSERT_EQ(out.status, 0) << out.message;
    ASSERT_TRUE(out.result);
    EXPECT_TRUE(mxIsDouble(out.result.get()));
    EXPECT_EQ(mxGetM(out.result.get()), 1u);
    EXPECT_EQ(mxGetN(out.result.get()), 3u);
    EXPECT_EQ(bits(out.values()), bits({0.5, -0.5, 7.5}));
}

// An empty block is a valid call: it still prints one progress line and returns an empty array.
// The second half shows that an argument after the eleventh is ignored.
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
    // MEX lets a function fill its first output slot even when nlhs is 0, and MATLAB then shows
    // that value as ans.
    const call_outcome with_extra = call_module(module_14(), twelve, 0);  // and nlhs = 0
    ASSERT_EQ(with_extra.status, 0) << with_extra.message;
    ASSERT_TRUE(with_extra.result) << "the first result slot is written even when no result is requested";
    EXPECT_EQ(bits(with_extra.values()), bits({0.5, -0.5}));
}

TEST(Gateway, QWithMoreRowsThanQDimIsAddressedWithQDim) {
    problem p = worked_example();
    call_arguments args(p);
    std::vector<double> tall(p.Q);
    // The nine values of Q stay in front and three 99s fill the array up to 4 x 3. With q_dim 3
    // the second column starts at offset 3; stepping by the array's own 4 rows would start it at
    // offset 4 and reach the padding in the third column.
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
        // A quiet problem now and then covers calls without progress lines, where only the
        // returned bits are left to compare.
        p.quiet = static_cast<std::int32_t>(gen.below(4) == 0);
        const call_arguments args(p);
        for (const host::mex_module* m : {&module_14(), &module_12()}) expect_call_matches_solver(*m, args, p);
    }
}

TEST(Gateway, ContractBreaksRaiseIdentifiedErrors) {
    const std::vector<break_case> cases = contract_breaks();
    // Taken before any arguments exist, so the check after the loop covers the arrays the test
    // itself makes for each case. The count inside the loop is taken after the arguments are built
    // and so isolates what the failing call leaves.
    const long long live_before = mxHostLiveArrays();
    for (const break_case& c : cases) {
        SCOPED_TRACE(c.name);
        call_arguments args(worked_example());
        // One argument of an otherwise valid call is replaced, so the error can only come from
        // that argument.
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
    // This drops only the pointer from the list; the array stays owned by args until the test
    // ends.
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
    // The mxCreate functions for logical and numeric matrices fill them with zeros, so this is a
    // false quiet, and the int8 array on the next line is a tolerance of 0.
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
    // Set after the arguments are built, because they are arrays of the same host, and 0 makes the
    // first creation inside the call fail. The reset to -1 must come before the last call of the
    // test, which has to succeed.
    mxHostFailArrayCreationAfter(0);
    const call_outcome out = call_module(module_14(), args.list());
    mxHostFailArrayCreationAfter(-1);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.id, "boxdescent:outOfMemory");
    EXPECT_NE(out.message.find("argument 6 (alpha"), std::string::npos) << out.message;
    EXPECT_EQ(mxHostLiveArrays(), live);
    EXPECT_EQ(call_module(module_14(), args.list()).status, 0) << "the next call is fine";
}

// Holds copies of the texts, so the checks after the call do not depend on how long the host keeps
// the strings it hands to the sink.
struct warning_seen {
    std::string id, message;
};
void collect_warning(void* context, const char* id, const char* message) {
    static_cast<std::vector<warning_seen>*>(context)->push_back({id, message});
}
// A call with the warnings it gave, in order.
call_outcome call_warned(const host::mex_module& m, const call_arguments& args, std::vector<warning_seen>& warnings) {
    // The sink is set for this one call and cleared at once, since the host would otherwise keep a
    // pointer to the caller's vector. Warnings are appended and the vector is not emptied first,
    // so a caller who passes it again must know that it is still empty.
    mexHostSetWarningSink(&collect_warning, &warnings);
    call_outcome out = call_module(m, args.list());
    mexHostSetWarningSink(nullptr, nullptr);
    return out;
}

// A complex array of a class, its first element re + im*i and one more
// element whose imaginary part is never read.
array_ptr complex_scalar(mxClassID id, double re, double im) {
    array_ptr a(mxCreateNumericMatrix(1, 2, id, mxCOMPLEX));
    // Writes two elements in the width of the class. The last branch stores int8, so a class other
    // than double, single or int8 needs a branch of its own. The second elements, 5 and 7, give
    // the array a nonzero imaginary part that must not cause a refusal.
    auto put = [id](void* part, double first, double second) {
        if (id == mxDOUBLE_CLASS) {
            static_cast<double*>(part)[0] = first;
            static_cast<double*>(part)[1] = second;
        } else if (id == mxSINGLE_CLASS) {
            static_cast<float*>(part)[0] = static_cast<float>(first);
            static_cast<float*>(part)[1] = static_cast<float>(second);
        } else {
            static_cast<std::int8_t*>(part)[0] = static_cast<std::int8_t>(first);
            static_cast<std::int8_t*>(part)[1] = static_cast<std::int8_t>(second);
        }
    };
    put(mxGetData(a.get()), re, 5);
    put(mxGetImagData(a.get()), im, 7);
    return a;
}

// A rows x cols sparse double array storing the given (row, column, re, im)
// elements, column by column.
struct stored_element {
    // Both indices count from 0, as in the MEX API, while the case names below count from 1: the
    // element named (2,1) is {1, 0}.
    std::size_t row, column;
    double re, im;
};
// Fills the compressed columns: Jc[c] is the number of elements stored before column c, and the
// last entry is the total. One element at row 1, column 1 of a 2 x 3 array gives Jc = 0, 0, 1, 1.
// Elements of one column are stored in the order given, so list them by ascending row, as the
// format requires.
array_ptr sparse_array(std::size_t rows, std::size_t cols, const std::vector<stored_element>& stored, bool complex) {
    array_ptr a(mxCreateSparse(rows, cols, stored.size(), complex ? mxCOMPLEX : mxREAL));
    std::size_t k = 0;
    for (std::size_t c = 0; c < cols; ++c) {
        mxGetJc(a.get())[c] = k;
        for (const stored_element& e : stored) {
            if (e.column != c) continue;
            mxGetIr(a.get())[k] = e.row;
            mxGetPr(a.get())[k] = e.re;
            if (complex) mxGetPi(a.get())[k] = e.im;
            ++k;
        }
    }
    mxGetJc(a.get())[cols] = k;
    return a;
}

// Arguments 7 to 11 given as complex or sparse arrays: a value whose
// imaginary part is zero is that real number; any other imaginary part is
// refused; of a sparse array the first stored element is the value.
TEST(Gateway, ComplexAndSparseScalars) {
    struct scalar_case {
        const char* name;
        int argument;
        std::function<array_ptr()> given;
        double as_real;  // the real scalar the call must equal when accepted
        const char* id;  // or the error it must raise
    };
    const double nan_ = nan;
    // A negative zero imaginary part counts as zero, and a NaN one does not. For sparse arrays the
    // first stored element need not be element (1,1): the 2 x 2 case is [0 6; 3 0], whose value is
    // 3 because column 1 is stored first. With nothing stored the value is 0.
    const std::vector<scalar_case> cases = {
        {"max_iter 6+0i", 9, [] { return complex_scalar(mxDOUBLE_CLASS, 6, 0); }, 6, nullptr},
        {"max_iter 6-0i", 9, [] { return complex_scalar(mxDOUBLE_CLASS, 6, -0.0); }, 6, nullptr},
        {"tol single 0.5+0i", 10, [] { return complex_scalar(mxSINGLE_CLASS, 0.5, 0); }, 0.5, nullptr},
        {"quiet int8 1+0i", 11, [] { return complex_scalar(mxINT8_CLASS, 1, 0); }, 1, nullptr},
        {"max_iter 6+1i", 9, [] { return complex_scalar(mxDOUBLE_CLASS, 6, 1); }, 0, "boxdescent:notReal"},
        {"quiet 0+1i", 11, [] { return complex_scalar(mxDOUBLE_CLASS, 0, 1); }, 0, "boxdescent:notReal"},
        {"tol 0.25+NaNi", 10, [nan_] { return complex_scalar(mxDOUBLE_CLASS, 0.25, nan_); }, 0, "boxdescent:notReal"},
        {"first_index single 1-2i", 7, [] { return complex_scalar(mxSINGLE_CLASS, 1, -2); }, 0, "boxdescent:notReal"},
        {"block_offset int8 2+1i", 8, [] { return complex_scalar(mxINT8_CLASS, 2, 1); }, 0, "boxdescent:notReal"},
        {"max_iter sparse 1x1", 9,
         [] {
             return sparse_array(1, 1, {{0, 0, 4, 0}}, false);
         },
         4, nullptr},
        {"max_iter sparse, first stored at (2,1)", 9,
         [] {
             return sparse_array(2, 2, {{1, 0, 3, 0}, {0, 1, 6, 0}}, false);
         },
         3, nullptr},
        {"max_iter sparse, first stored in column 2", 9,
         [] {
             return sparse_array(2, 3, {{1, 1, 2, 0}}, false);
         },
         2, nullptr},
        {"quiet sparse, nothing stored", 11, [] { return sparse_array(2, 2, {}, false); }, 0, nullptr},
        {"first_index sparse complex 1+0i", 7,
         [] {
             return sparse_array(1, 1, {{0, 0, 1, 0}}, true);
         },
         1, nullptr},
        {"max_iter sparse complex 0+2i", 9,
         [] {
             return sparse_array(1, 1, {{0, 0, 0, 2}}, true);
         },
         0, "boxdescent:notReal"},
        {"tol sparse complex, first stored 1+1i", 10,
         [] {
             return sparse_array(3, 1, {{2, 0, 1, 1}}, true);
         },
         0, "boxdescent:notReal"},
    };
    for (const scalar_case& c : cases) {
        SCOPED_TRACE(c.name);
        problem p = worked_example();
        p.tol = 0.0;
        call_arguments args(p);
        args.set(c.argument, c.given());
        const call_outcome out = call_module(module_14(), args.list());
        if (c.id != nullptr) {
            EXPECT_EQ(out.status, 1);
            EXPECT_EQ(out.id, c.id);
            EXPECT_NE(out.message.find("Argument " + std::to_string(c.argument) + " ("), std::string::npos)
                << out.message;
            EXPECT_NE(out.message.find("must be real"), std::string::npos) << out.message;
            EXPECT_TRUE(out.printed.empty());
            continue;
        }
        call_arguments plain(p);
        // The reference is a second module call with the plain real scalar, so any truncation
        // applies to both calls alike and only the way the scalar is read can differ.
        plain.set(c.argument, scalar(c.as_real));
        const call_outcome expected = call_module(module_14(), plain.list());
        ASSERT_EQ(out.status, 0) << out.message;
        ASSERT_EQ(expected.status, 0) << expected.message;
        EXPECT_EQ(out.printed, expected.printed);
        EXPECT_EQ(bits(out.values()), bits(expected.values()));
    }
}

// max_iter NaN, infinite or beyond 32 bits still runs no sweep, and says so
// once; values inside the range, even those that run no sweep, say nothing.
TEST(Gateway, MaxIterWithoutALimitWarnsThatNoSweepRuns) {
    struct sweep_case {
        double max_iter;
        bool warned;
    };
    // Both ends of the 32-bit range are listed as silent. -2147483648 is the very integer that NaN
    // and out-of-range values turn into, so the warning has to be decided on the double, before
    // the conversion; afterwards the two cases look the same.
    const std::vector<sweep_case> cases = {
        {nan, true},   {inf, true},           {-inf, true},           {2147483648.0, true}, {-2147483649.0, true},
        {1e300, true}, {2147483647.0, false}, {-2147483648.0, false}, {0, false},           {1, false},
        {6, false}};
    for (const sweep_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.max_iter));
        call_arguments args(worked_example());
        args.set(9, scalar(c.max_iter));
        std::vector<warning_seen> warnings;
        const call_outcome out = call_warned(module_14(), args, warnings);
        ASSERT_EQ(out.status, 0) << out.message;
        if (c.warned) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].id, "boxdescent:noSweeps");
            EXPECT_NE(warnings[0].message.find("Argument 9 (max_iter)"), std::string::npos) << warnings[0].message;
            EXPECT_NE(warnings[0].message.find("no sweep is run"), std::string::npos) << warnings[0].message;
            EXPECT_EQ(out.printed, "");
            // With no sweep run, the result is the starting alpha, which is zero in the worked
            // example.
            EXPECT_EQ(bits(out.values()), bits({0, 0}));
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings[0].id;
        }
    }
    // A call that fails gives its error and no warning.
    call_arguments args(worked_example());
    args.set(9, scalar(inf));
    // One lower bound for a block of two is an error. The warning that max_iter would otherwise
    // earn must not appear ahead of it, so warnings have to wait until the arguments are accepted.
    args.set(3, column({0}));
    std::vector<warning_seen> warnings;
    EXPECT_EQ(call_warned(module_14(), args, warnings).id, "boxdescent:tooShort");
    EXPECT_TRUE(warnings.empty());
}

// The addressing trap: the whole N x N Q for a block that is not at its end.
// The call warns once, naming both forms of addressing, and runs exactly as
// before; the shapes that address Q as intended say nothing.
TEST(Gateway, SquareQOfAnotherSideThanQDimWarnsOnceAndRunsAsBefore) {
    problem_generator gen(2718);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        problem p = gen.make(1 + static_cast<std::int32_t>(gen.below(12)), i % 2 == 0);
        const std::size_t q_dim = static_cast<std::size_t>(p.block_size - 1 + p.block_offset);
        // At least one more than q_dim, so every generated Q is square with the wrong side and
        // must warn.
        const std::size_t side = q_dim + 1 + gen.below(20);
        std::vector<double> whole(side * side);
        for (double& v : whole) v = static_cast<double>(gen.below(200)) / 8.0 - 12.0;
        p.Q = whole;  // the solver reads the same memory with q_dim rows per column
        call_arguments args(p);
        args.set(1, doubles(side, side, whole));
        std::vector<warning_seen> warnings;
        const call_outcome out = call_warned(module_14(), args, warnings);
        ASSERT_EQ(out.status, 0) << out.message;
        const run_result expected = run(p);
        EXPECT_EQ(out.lines(), expected.lines);
        EXPECT_EQ(bits(out.values()), bits(expected.alpha));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].id, "boxdescent:qDimMismatch");
        const std::string& m = warnings[0].message;
        const std::string dims = std::to_string(side) + "x" + std::to_string(side);
        EXPECT_NE(m.find("Argument 1 (Q) is " + dims), std::string::npos) << m;
        EXPECT_NE(m.find("q_dim = (block_size - 1) + block_offset = " + std::to_string(q_dim)), std::string::npos) << m;
        // The advice makes q_dim equal the side N of the whole matrix: (n - 1) + (N - n + 1) = N.
        // For n = 2 and N = 5 the offset is 4 and q_dim is 1 + 4 = 5. The other form passes just
        // the block, where N = n, so an offset of 1 gives q_dim = n.
        EXPECT_NE(m.find("first_index = i and block_offset = N - n + 1 (here " +
                         std::to_string(side - static_cast<std::size_t>(p.block_size) + 1) + ")"),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find("Q(idx, idx) with first_index = 1 and block_offset = 1"), std::string::npos) << m;
    }

    struct quiet_case {
        const char* name;
        std::function<array_ptr()> Q;  // argument 1 of the worked example (q_dim 3)
    };
    const std::vector<double> q3 = worked_example().Q;
    // Each shape starts with the same nine values in column order, so with q_dim 3 the solver
    // finds the same Q in all of them. None is a square matrix of another side, which is what the
    // warning looks for.
    const std::vector<quiet_case> quiet = {
        {"q_dim x q_dim", [&q3] { return doubles(3, 3, q3); }},
        {"more rows than q_dim", [&q3] { return doubles(4, 3, q3); }},
        {"more columns than q_dim", [&q3] { return doubles(3, 5, q3); }},
        {"one column", [&q3] { return doubles(9, 1, q3); }},
        {"3 x 3 x 2",
         [&q3] {
             const mwSize dims[3] = {3, 3, 2};
             array_ptr a(mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL));
             std::copy(q3.begin(), q3.end(), mxGetPr(a.get()));
             return a;
         }},
    };
    for (const quiet_case& c : quiet) {
        SCOPED_TRACE(c.name);
        call_arguments args(worked_example());
        args.set(1, c.Q());
        std::vector<warning_seen> warnings;
        const call_outcome out = call_warned(module_14(), args, warnings);
        ASSERT_EQ(out.status, 0) << out.message;
        EXPECT_EQ(bits(out.values()), bits(worked_example_alpha));
        // The streamed warnings[0] is evaluated only when the check fails, and then the vector has
        // an element.
        EXPECT_TRUE(warnings.empty()) << warnings[0].id;
    }

    // An empty block never reads Q, and a call that fails warns of nothing.
    problem empty = worked_example();
    empty.block_size = 0;
    call_arguments none(empty);
    // With block_size 0 and block_offset 2, q_dim would be 1, so a 5 x 5 Q has the wrong side and
    // only the empty block keeps the call silent.
    none.set(1, doubles(5, 5, {}));
    none.set(2, doubles(0, 1, {}));
    std::vector<warning_seen> warnings;
    EXPECT_EQ(call_warned(module_14(), none, warnings).status, 0);
    EXPECT_TRUE(warnings.empty());
    call_arguments failing(worked_example());
    failing.set(1, doubles(5, 5, {}));
    failing.set(4, column({1}));
    EXPECT_EQ(call_warned(module_14(), failing, warnings).id, "boxdescent:tooShort");
    EXPECT_TRUE(warnings.empty());

    // Both warnings in one call: in argument order.
    call_arguments both(worked_example());
    // A 4 x 4 Q against q_dim 3, together with an infinite max_iter. The vector is still empty
    // from the checks above, so the count of two belongs to this call alone.
    both.set(1, doubles(4, 4, {}));
    both.set(9, scalar(inf));
    ASSERT_EQ(call_warned(module_12(), both, warnings).status, 0);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].id, "boxdescent:qDimMismatch");
    EXPECT_EQ(warnings[1].id, "boxdescent:noSweeps");
}

}  // namespace
}  // namespace boxdescent::testing
