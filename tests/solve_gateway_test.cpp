// boxdescent_solve through our MATLAB layer: results, the info struct, every
// break of the contract with its identifier, arguments left as they were and
// no array left behind (also run under memcheck).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/mex_host.h"
#include "tools/module_loader.h"
#include "tools/mx_array.h"

namespace {

using boxdescent::host::array_ptr;
using boxdescent::host::column;
using boxdescent::host::doubles;
using boxdescent::host::record;
using boxdescent::host::scalar;
using boxdescent::host::text;
// As a lower bound of -inf or an upper bound of +inf it leaves that side open. The other way round
// (lb = +inf or ub = -inf) the interval holds no finite point and the call must fail. It also
// serves as a rejected eps and a rejected beq.
constexpr double inf = std::numeric_limits<double>::infinity();

// The module is loaded on the first call and kept in a function-local static, so the tests of one
// process share a single loaded instance. A failed load shows through ok() and error(), which is
// why each test asserts ok() before it makes a call.
const boxdescent::host::mex_module& module() {
    static const boxdescent::host::mex_module m(BOXDESCENT_SOLVE_MODULE);
    return m;
}

// What one call left behind: its return status (0 for success, 1 for a raised error), the host's
// error texts and the two outputs. a and info own their arrays, so an outcome must go out of scope
// or be assigned over before the count of live arrays can fall back to its earlier value.
struct outcome {
    int status = 0;
    std::string id, message;
    array_ptr a, info;
};

// Runs the module once and takes over what it returned. The three slots of plhs start as null, so
// a call with nlhs = 3 has room, and a slot the module leaves alone reads as "nothing returned".
// The pointers are copied because data() of a const vector does not have the type a gateway takes;
// the arrays behind them are still the caller's, so a write to them by the module would show.
outcome call(const std::vector<const mxArray*>& args, int nlhs = 2) {
    outcome out;
    mxArray* plhs[3] = {nullptr, nullptr, nullptr};
    std::vector<const mxArray*> prhs(args);
    out.status = module().call(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
    // Both texts are copied into strings at once, so that an outcome keeps its own when another
    // call follows.
    out.id = mexHostErrorId();
    out.message = mexHostErrorMessage();
    out.a.reset(plhs[0]);
    out.info.reset(plhs[1]);
    return out;
}

// A missing field gives NaN, which compares false with everything, so the EXPECT_EQ, EXPECT_NEAR
// or EXPECT_LE around it fails instead of reading through a null pointer.
double field_value(const mxArray* s, const char* name) {
    const mxArray* f = mxGetField(s, 0, name);
    return f == nullptr ? std::nan("") : mxGetScalar(f);
}

// A missing field, one that is not text, or text of more than 63 characters gives "". The tests
// compare with texts that are not empty, so each of these shows as a failure.
std::string field_text(const mxArray* s, const char* name) {
    char buffer[64] = "";
    const mxArray* f = mxGetField(s, 0, name);
    if (f == nullptr || mxGetString(f, buffer, sizeof buffer) != 0) return "";
    return buffer;
}

TEST(SolveGateway, SolvesAndReportsWhatItDid) {
    ASSERT_TRUE(module().ok()) << module().error();
    // Counted before the test makes any array. The inner block destroys the inputs and outcomes
    // before the count is read again, so a difference at the end is an array somebody left behind.
    const long long live = mxHostLiveArrays();
    {
        // min 0.5 a'[2 1; 1 2]a - (1, 1)'a on [0, 1]^2: a = (1/3, 1/3).
        array_ptr Q = doubles(2, 2, {2, 1, 1, 2}), c = column({-1, -1}), lb = column({0, 0}), ub = column({1, 1});
        array_ptr opts = record("eps", scalar(1e-12), "display", text("off"));
        // An empty 0x0 array holds the place of an argument that is not given, here the start, so
        // that the options can follow it in sixth place.
        array_ptr none = doubles(0, 0, {});
        outcome out = call({Q.get(), c.get(), lb.get(), ub.get(), none.get(), opts.get()});
        ASSERT_EQ(out.status, 0) << out.message;
        ASSERT_EQ(mxGetM(out.a.get()), 2u);
        EXPECT_NEAR(mxGetPr(out.a.get())[0], 1.0 / 3, 1e-12);
        EXPECT_NEAR(mxGetPr(out.a.get())[1], 1.0 / 3, 1e-12);
        EXPECT_EQ(field_text(out.info.get(), "status"), "converged");
        // At a = (1/3, 1/3) the product Qa is (1, 1), so the objective is 0.5 * 2/3 - 2/3 = -1/3.
        EXPECT_NEAR(field_value(out.info.get(), "objective"), -1.0 / 3, 1e-12);
        EXPECT_LE(field_value(out.info.get(), "max_violation"), 1e-12);
        EXPECT_EQ(field_value(out.info.get(), "clipped_start"), 0.0);

        // The same Q as a linear kernel of two samples, and a start outside the box.
        array_ptr K = record("X", doubles(2, 2, {1, 1, 1, -1}), "kernel", text("linear"));
        // Both elements lie outside [0, 1]. Such a start is not an error: the call succeeds and
        // says so through clipped_start, which was 0 in the call without a start.
        array_ptr a0 = column({5, -5});
        // Assigning over out frees the arrays of the first call, so one outcome variable can serve
        // several calls without upsetting the count.
        out = call({K.get(), c.get(), lb.get(), ub.get(), a0.get(), opts.get()});
        ASSERT_EQ(out.status, 0) << out.message;
        // [1 1; 1 -1]'[1 1; 1 -1] = 2 I: a = (1/2, 1/2).
        EXPECT_NEAR(mxGetPr(out.a.get())[0], 0.5, 1e-12);
        EXPECT_EQ(field_value(out.info.get(), "clipped_start"), 1.0);
        // A linear kernel is solved through w: no element of Q is computed.
        EXPECT_EQ(field_value(out.info.get(), "kernel_evaluations"), 0.0);
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}

TEST(SolveGateway, BreaksOfTheContractRaiseTheirIdentifierAndChangeNothing) {
    ASSERT_TRUE(module().ok()) << module().error();
    // These four form a valid problem. The cases below replace or drop parts of it, so that the
    // identifier raised can be traced to the part that was changed.
    array_ptr Q = doubles(2, 2, {2, 1, 1, 2}), c = column({-1, -1}), lb = column({0, 0}), ub = column({1, 1});
    array_ptr none = doubles(0, 0, {});
    // wide is wrong in shape alone and nan_q in one value alone, which keeps the notSquare and
    // notFinite cases apart.
    array_ptr wide = doubles(2, 3, {1, 2, 3, 4, 5, 6}), nan_q = doubles(2, 2, {NAN, 1, 1, 2});
    array_ptr long_c = column({1, 2, 3}), nan_lb = column({NAN, 0}), crossed = column({2, 0});
    // Intervals that hold no finite point, also with the other side absent.
    array_ptr lb_inf = column({inf, 0}), ub_minus_inf = column({-inf, 1});
    // The options are broken in two ways: a known field with a value out of range (badOption), and
    // a field name the module does not know (unknownField).
    array_ptr bad_eps = record("eps", scalar(-1)), unknown = record("tolerance", scalar(1));
    array_ptr infinite_eps = record("eps", scalar(inf)), zero_eps = record("eps", scalar(0));
    array_ptr bad_display = record("display", text("loud")), bad_threads = record("threads", scalar(1.5));
    array_ptr no_x = record("y", column({1, 1}));
    array_ptr bad_kernel = record("X", doubles(1, 2, {1, 2}), "kernel", text("cubic"));
    array_ptr factor_with_kernel = record("Z", doubles(1, 2, {1, 2}), "kernel", text("rbf"));
    array_ptr factor_nan = record("Z", doubles(1, 2, {1, NAN}));
    array_ptr negative_gamma = record("X", doubles(1, 2, {1, 2}), "gamma", scalar(-1));
    array_ptr int_q(mxCreateNumericMatrix(2, 2, mxINT32_CLASS, mxREAL));
    // Elements are given column by column: Q(1,0) = 0 and Q(0,1) = 1, counted from 0, so the two
    // triangles differ.
    array_ptr lopsided = doubles(2, 2, {2, 0, 1, 2});
    // Sparse, with the upper element stored and the lower one a stored zero.
    array_ptr lopsided_sparse(mxCreateSparse(2, 2, 3, mxREAL));
    {
        // Column 0 owns entries 0 and 1 (rows 0 and 1, values 2 and 0), column 1 owns entry 2 (row
        // 0, value 1). A check that looked only at whether both mirror positions are stored would
        // let this matrix pass; the values 0 and 1 have to be compared.
        const mwIndex jc[] = {0, 2, 3}, ir[] = {0, 1, 0};
        const double pr[] = {2, 0, 1};
        std::copy(jc, jc + 3, mxGetJc(lopsided_sparse.get()));
        std::copy(ir, ir + 3, mxGetIr(lopsided_sparse.get()));
        std::copy(pr, pr + 3, mxGetPr(lopsided_sparse.get()));
    }
    // args holds plain pointers and owns nothing, so the arrays made above must live as long as
    // the table does.
    struct bad {
        std::vector<const mxArray*> args;
        const char* id;
    };
    // The first row stops after lb, which is one argument too few. A struct with Z is a factor and
    // takes no kernel field, so that row expects unknownField, while a wrong kernel name or a
    // negative gamma beside X is badKernel. The infinite bounds are tried with the other side
    // given and with it empty.
    const bad cases[] = {
        {{Q.get(), c.get(), lb.get()}, "boxdescent:nargin"},
        {{int_q.get(), c.get(), lb.get(), ub.get()}, "boxdescent:notRealDouble"},
        {{wide.get(), c.get(), lb.get(), ub.get()}, "boxdescent:notSquare"},
        {{lopsided.get(), c.get(), lb.get(), ub.get()}, "boxdescent:notSymmetric"},
        {{lopsided_sparse.get(), c.get(), lb.get(), ub.get()}, "boxdescent:notSymmetric"},
        {{Q.get(), long_c.get(), lb.get(), ub.get()}, "boxdescent:sizeMismatch"},
        {{nan_q.get(), c.get(), lb.get(), ub.get()}, "boxdescent:notFinite"},
        {{Q.get(), c.get(), nan_lb.get(), ub.get()}, "boxdescent:badBounds"},
        {{Q.get(), c.get(), crossed.get(), ub.get()}, "boxdescent:badBounds"},
        {{Q.get(), c.get(), lb_inf.get(), ub.get()}, "boxdescent:badBounds"},
        {{Q.get(), c.get(), lb_inf.get(), none.get()}, "boxdescent:badBounds"},
        {{Q.get(), c.get(), none.get(), ub_minus_inf.get()}, "boxdescent:badBounds"},
        {{Q.get(), c.get(), lb.get(), ub.get(), none.get(), bad_eps.get()}, "boxdescent:badOption"},
        {{Q.get(), c.get(), lb.get(), ub.get(), none.get(), infinite_eps.get()}, "boxdescent:badOption"},
        {{Q.get(), c.get(), lb.get(), ub.get(), none.get(), zero_eps.get()}, "boxdescent:badOption"},
        {{Q.get(), c.get(), lb.get(), ub.get(), none.get(), bad_display.get()}, "boxdescent:badOption"},
        {{Q.get(), c.get(), lb.get(), ub.get(), none.get(), bad_threads.get()}, "boxdescent:badOption"},
        {{Q.get(), c.get(), lb.get(), ub.get(), none.get(), unknown.get()}, "boxdescent:unknownField"},
        {{no_x.get(), c.get(), lb.get(), ub.get()}, "boxdescent:badKernel"},
        {{bad_kernel.get(), c.get(), lb.get(), ub.get()}, "boxdescent:badKernel"},
        {{factor_with_kernel.get(), c.get(), lb.get(), ub.get()}, "boxdescent:unknownField"},
        {{factor_nan.get(), c.get(), lb.get(), ub.get()}, "boxdescent:notFinite"},
        {{negative_gamma.get(), c.get(), lb.get(), ub.get()}, "boxdescent:badKernel"},
    };
    const std::vector<double> q_before(mxGetPr(Q.get()), mxGetPr(Q.get()) + 4);
    // The fixtures already exist at this point and live to the end of the test, so the count must
    // come out the same although no inner block is used.
    const long long live = mxHostLiveArrays();
    // Each outcome dies at the end of its pass. The null check on a shows that a failed call hands
    // back no partial result.
    for (const bad& b : cases) {
        const outcome out = call(b.args);
        EXPECT_EQ(out.status, 1) << b.id;
        EXPECT_EQ(out.id, b.id) << out.message;
        EXPECT_EQ(out.a, nullptr);
    }
    // The inputs are valid here, so the one thing wrong is the request for a third output.
    const outcome three = call({Q.get(), c.get(), lb.get(), ub.get()}, 3);
    EXPECT_EQ(three.id, "boxdescent:nargout");
    EXPECT_EQ(mxHostLiveArrays(), live);
    // Q is compared byte by byte with the copy taken before the calls; for c and crossed one
    // element stands for the whole array.
    EXPECT_EQ(0, std::memcmp(q_before.data(), mxGetPr(Q.get()), 4 * sizeof(double)));
    EXPECT_EQ(mxGetPr(c.get())[0], -1.0);
    EXPECT_EQ(mxGetPr(crossed.get())[0], 2.0);
}

// min 0.5 |a|^2 on [0, 1]^3 with the equality: its point and multipliers in
// the help's sign (g_i = rho Aeq(i) where a_i is free), through a dense Q
// and a kernel one.
TEST(SolveGateway, EqualitySolvesWithItsMultipliers) {
    ASSERT_TRUE(module().ok()) << module().error();
    const long long live = mxHostLiveArrays();
    {
        array_ptr Q = doubles(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), c = column({0, 0, 0});
        array_ptr lb = column({0, 0, 0}), ub = column({1, 1, 1}), none = doubles(0, 0, {});
        // X = I: the linear kernel is Q again.
        array_ptr K = record("X", doubles(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), "kernel", text("linear"));
        // The same checks run for both forms of Q. As X holds the unit vectors, the linear kernel
        // X'X is the identity too, so the expected numbers are shared.
        for (const mxArray* q : {static_cast<const mxArray*>(Q.get()), static_cast<const mxArray*>(K.get())}) {
            array_ptr one = record("Aeq", doubles(1, 3, {1, 1, 1}), "beq", scalar(1.5));
            outcome out = call({q, c.get(), lb.get(), ub.get(), none.get(), one.get()});
            ASSERT_EQ(out.status, 0) << out.message;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(mxGetPr(out.a.get())[i], 0.5, 1e-12);
            EXPECT_NEAR(field_value(out.info.get(), "rho"), 0.5, 1e-12);
            EXPECT_EQ(field_value(out.info.get(), "rho_pos"), 0.0);

            // Filled by columns, the rows are (1, 1, 0) and (0, 0, 1): a1 + a2 = 1 and a3 = 0.25.
            // The solution is (0.5, 0.5, 0.25), and each sum has its own multiplier, equal to the
            // gradient of its elements.
            array_ptr two = record("Aeq", doubles(2, 3, {1, 0, 1, 0, 0, 1}), "beq", column({1, 0.25}));
            out = call({q, c.get(), lb.get(), ub.get(), none.get(), two.get()});
            ASSERT_EQ(out.status, 0) << out.message;
            EXPECT_NEAR(mxGetPr(out.a.get())[0], 0.5, 1e-12);
            EXPECT_NEAR(mxGetPr(out.a.get())[2], 0.25, 1e-12);
            EXPECT_NEAR(field_value(out.info.get(), "rho_pos"), 0.5, 1e-12);
            EXPECT_NEAR(field_value(out.info.get(), "rho_neg"), 0.25, 1e-12);
            // Here rho is half the difference of the two: (0.5 - 0.25) / 2 = 0.125.
            EXPECT_NEAR(field_value(out.info.get(), "rho"), 0.125, 1e-12);
        }
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}

// Every way Aeq and beq break the contract, with a dense and a kernel Q:
// shapes and values (beq's too) are badEquality, classes notRealDouble, a
// beq no point of the box meets infeasible.
TEST(SolveGateway, EqualityBreaksRaiseTheirIdentifier) {
    ASSERT_TRUE(module().ok()) << module().error();
    array_ptr Q = doubles(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), c = column({0, 0, 0});
    array_ptr K = record("X", doubles(2, 3, {1, 0, 0, 1, 1, 1}));
    array_ptr lb = column({0, 0, 0}), ub = column({1, 1, 1}), none = doubles(0, 0, {});
    // A full row of ones in sparse storage. As a dense row it would be valid, so the storage is
    // the one reason left to refuse it.
    array_ptr sparse_row(mxCreateSparse(1, 3, 3, mxREAL));
    {
        const mwIndex jc[] = {0, 1, 2, 3}, ir[] = {0, 0, 0};
        std::copy(jc, jc + 4, mxGetJc(sparse_row.get()));
        std::copy(ir, ir + 3, mxGetIr(sparse_row.get()));
        std::fill(mxGetPr(sparse_row.get()), mxGetPr(sparse_row.get()) + 3, 1.0);
    }
    array_ptr complex_beq(mxCreateDoubleMatrix(1, 1, mxCOMPLEX));
    // Unlike the table of the test above, this one owns its options: they are built in place or
    // moved in, and live until the test ends.
    struct bad {
        const char* what;
        array_ptr opts;
        const char* id;
    };
    // In "a column in both sums" the first column is (1, 1). "beyond the box" asks a1 - a2 + a3
    // for 2.5, but with each element in [0, 1] it reaches 2 at most. In the last case a3 alone
    // would have to be -0.5, below its lower bound of 0. A -1 in a single row is allowed, which is
    // why the bad entry is a 2.
    bad cases[] = {
        {"Aeq alone", record("Aeq", doubles(1, 3, {1, 1, 1})), "boxdescent:badEquality"},
        {"beq alone", record("beq", scalar(1)), "boxdescent:badEquality"},
        {"a 2 in the row", record("Aeq", doubles(1, 3, {1, 2, 1}), "beq", scalar(1)), "boxdescent:badEquality"},
        {"too short", record("Aeq", doubles(1, 2, {1, 1}), "beq", scalar(1)), "boxdescent:badEquality"},
        {"three rows", record("Aeq", doubles(3, 3, std::vector<double>(9, 1)), "beq", column({1, 1, 1})),
         "boxdescent:badEquality"},
        {"a column in both sums", record("Aeq", doubles(2, 3, {1, 1, 1, 0, 0, 1}), "beq", column({1, 1})),
         "boxdescent:badEquality"},
        {"two rows, one beq", record("Aeq", doubles(2, 3, {1, 0, 1, 0, 0, 1}), "beq", scalar(1)),
         "boxdescent:badEquality"},
        {"one row, two beq", record("Aeq", doubles(1, 3, {1, 1, 1}), "beq", column({1, 1})), "boxdescent:badEquality"},
        {"NaN beq", record("Aeq", doubles(1, 3, {1, 1, 1}), "beq", scalar(NAN)), "boxdescent:badEquality"},
        {"Inf beq", record("Aeq", doubles(2, 3, {1, 0, 1, 0, 0, 1}), "beq", column({1, -inf})),
         "boxdescent:badEquality"},
        {"sparse Aeq", record("Aeq", std::move(sparse_row), "beq", scalar(1)), "boxdescent:notRealDouble"},
        {"char Aeq", record("Aeq", text("abc"), "beq", scalar(1)), "boxdescent:notRealDouble"},
        {"complex beq", record("Aeq", doubles(1, 3, {1, 1, 1}), "beq", std::move(complex_beq)),
         "boxdescent:notRealDouble"},
        {"beyond the box", record("Aeq", doubles(1, 3, {1, -1, 1}), "beq", scalar(2.5)), "boxdescent:infeasible"},
        {"a sum beyond the box", record("Aeq", doubles(2, 3, {1, 0, 1, 0, 0, 1}), "beq", column({1, -0.5})),
         "boxdescent:infeasible"},
    };
    // Counted after the table is built, because the table keeps its arrays until after the final
    // comparison.
    const long long live = mxHostLiveArrays();
    for (const bad& b : cases) {
        for (const mxArray* q : {static_cast<const mxArray*>(Q.get()), static_cast<const mxArray*>(K.get())}) {
            const outcome out = call({q, c.get(), lb.get(), ub.get(), none.get(), b.opts.get()});
            EXPECT_EQ(out.status, 1) << b.what;
            EXPECT_EQ(out.id, b.id) << b.what << ": " << out.message;
            EXPECT_EQ(out.a, nullptr);
        }
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}

// n samples in 2-D (x, two per sample), their labels alternating in y.
void two_classes(int n, std::vector<double>& x, std::vector<double>& y) {
    // The cast comes before the product so that 2 * n is formed in size_t. The data comes from
    // sines and cosines, not from a random generator, so repeated runs see the same samples.
    x.assign(2 * std::size_t(n), 0.0);
    y.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
        // Even samples get -1 and odd ones +1. The label also shifts the first coordinate by 0.3
        // either way, so the classes differ but still overlap.
        y[i] = i % 2 ? 1.0 : -1.0;
        x[2 * i] = std::sin(1.7 * i) + 0.3 * y[i];
        x[2 * i + 1] = std::cos(2.3 * i);
    }
}

// The same bits on one thread and on several. (This program holds the
// OpenMP runtime itself, as a host would, so that the blocks the runtime
// keeps for the process outlive the module.)
TEST(SolveGateway, SameBitsOnEveryThreadCount) {
    ASSERT_TRUE(module().ok()) << module().error();
    const int n = 200;
    std::vector<double> x, y;
    two_classes(n, x, y);
    array_ptr K = record("X", doubles(2, n, x), "y", column(y));
    array_ptr c = column(std::vector<double>(n, -1.0)), lb = column(std::vector<double>(n, 0.0));
    array_ptr ub = column(std::vector<double>(n, 1.0)), none = doubles(0, 0, {});
    std::vector<std::vector<double>> results;
    // The second count is 2 on a machine with one or two processors and 3 on a larger one, so it
    // always differs from the first.
    for (const int threads : {1, std::min(3, std::max(2, omp_get_num_procs()))}) {
        // The cache changes along with the thread count: 100 MB for the single thread, about one
        // byte for the others. Equal bits therefore also mean that the result does not depend on
        // what the cache could keep.
        array_ptr opts = record("threads", scalar(threads), "cache_mb", scalar(threads == 1 ? 100 : 1e-6));
        const outcome out = call({K.get(), c.get(), lb.get(), ub.get(), none.get(), opts.get()});
        ASSERT_EQ(out.status, 0) << out.message;
        // The values are copied out because the outcome frees its arrays at the end of the pass.
        results.emplace_back(mxGetPr(out.a.get()), mxGetPr(out.a.get()) + n);
    }
    // memcmp is stricter than comparing numbers: it would also tell -0 from +0.
    EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(), n * sizeof(double)));
}

// Messages say what was given: all of a 3-D array's dimensions; an empty X
// is an X (no samples, or samples of no feature), not a missing one.
TEST(SolveGateway, MessagesAndEmptySamplesSayWhatWasGiven) {
    ASSERT_TRUE(module().ok()) << module().error();
    const long long live = mxHostLiveArrays();
    {
        // Read as a matrix, a 2x2x2 array has 2 rows and 4 columns, so a message built from those
        // two numbers would hide the third dimension.
        const mwSize dims[3] = {2, 2, 2};
        array_ptr cube(mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL));
        array_ptr c = column({-1, -1}), none = doubles(0, 0, {});
        outcome out = call({cube.get(), c.get(), none.get(), none.get()});
        EXPECT_EQ(out.id, "boxdescent:notSquare");
        EXPECT_NE(out.message.find("it is a 2x2x2 double array"), std::string::npos) << out.message;

        // X has three features and no samples, and c0 matches it with no rows. The solve must
        // succeed with an empty a instead of failing on the empty input.
        array_ptr no_samples = record("X", doubles(3, 0, {}));
        array_ptr c0 = doubles(0, 1, {});
        out = call({no_samples.get(), c0.get(), none.get(), none.get()});
        ASSERT_EQ(out.status, 0) << out.message;
        EXPECT_EQ(mxGetM(out.a.get()), 0u);
        EXPECT_EQ(field_text(out.info.get(), "status"), "converged");

        // No features: the linear kernel is 0, the RBF kernel 1 everywhere.
        array_ptr c3 = column({-1, -1, -1}), lb = column({0, 0, 0}), ub = column({1, 1, 1});
        // With the linear kernel Q is 0, and the objective -(a1 + a2 + a3) pushes every element to
        // its upper bound. With the RBF kernel Q is all ones and only the sum s counts: 0.5 s^2 -
        // s is least at s = 1. Any split of that sum is optimal, so {1, 0, 0} also fixes which
        // element moves first; once it is 1, all three gradients are 0.
        const struct {
            const char* kernel;
            std::vector<double> a;
        } featureless[] = {{"linear", {1, 1, 1}}, {"rbf", {1, 0, 0}}};
        for (const auto& k : featureless) {
            array_ptr K = record("X", doubles(0, 3, {}), "kernel", text(k.kernel));
            out = call({K.get(), c3.get(), lb.get(), ub.get()});
            ASSERT_EQ(out.status, 0) << out.message;
            EXPECT_EQ(std::vector<double>(mxGetPr(out.a.get()), mxGetPr(out.a.get()) + 3), k.a) << k.kernel;
        }
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}

// A Ctrl-C (the libut flag our layer provides) stops a long solve at its
// next poll: boxdescent:interrupted, nothing returned, nothing left behind,
// the arguments as they were; the flag cleared, the same call runs on.
TEST(SolveGateway, AnInterruptStopsTheSolve) {
    ASSERT_TRUE(module().ok()) << module().error();
    // The size, the tiny eps and the high max_iter below make the solve long enough to reach a
    // poll before it could finish.
    const int n = 10000;
    std::vector<double> x, y;
    two_classes(n, x, y);
    const long long live = mxHostLiveArrays();
    {
        array_ptr K = record("X", doubles(2, n, x), "y", column(y));
        array_ptr c = column(std::vector<double>(n, -1.0)), lb = column(std::vector<double>(n, 0.0));
        std::vector<double> start(n, 0.0);
        // The first and last elements differ from zero so that a solver working in the caller's
        // own start array would show at both ends.
        start[0] = start[n - 1] = 0.5;
        array_ptr ub = column(std::vector<double>(n, 1000.0)), a0 = column(start);
        array_ptr opts = record("eps", scalar(1e-12), "max_iter", scalar(1e6));
        // The flag is raised before the call, so the first poll finds it. No second thread or
        // timer is needed, and the test does not depend on speed.
        utHostSetInterruptPending(true);
        outcome out = call({K.get(), c.get(), lb.get(), ub.get(), a0.get(), opts.get()});
        // Cleared before the results are checked, so that a failing check cannot leave the flag
        // set for the calls that follow.
        utHostSetInterruptPending(false);
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(out.id, "boxdescent:interrupted") << out.message;
        EXPECT_EQ(out.a, nullptr);
        EXPECT_EQ(mxGetPr(a0.get())[0], 0.5);
        EXPECT_EQ(mxGetPr(a0.get())[n - 1], 0.5);
        // The same arrays go in again with a limit of 50 iterations. Ending with max_iter shows
        // that the aborted call left the module fit to use, and keeps this second run short.
        array_ptr few = record("max_iter", scalar(50));
        out = call({K.get(), c.get(), lb.get(), ub.get(), a0.get(), few.get()});
        ASSERT_EQ(out.status, 0) << out.message;
        EXPECT_EQ(field_text(out.info.get(), "status"), "max_iter");
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}

// With Q = 0 and c = -1 the objective is -a, which falls without end as a grows, and neither bound
// stops it. That counts as an answer and not as a broken contract: the call returns 0, and info
// carries the status and an objective of -inf.
TEST(SolveGateway, UnboundedProblemsSayTheirStatus) {
    ASSERT_TRUE(module().ok()) << module().error();
    array_ptr Q = doubles(1, 1, {0}), c = column({-1}), lb = column({-inf}), ub = column({inf});
    const outcome out = call({Q.get(), c.get(), lb.get(), ub.get()});
    ASSERT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(field_text(out.info.get(), "status"), "unbounded");
    EXPECT_EQ(field_value(out.info.get(), "objective"), -inf);
}

// A factor Z (Q = D Z'Z D + diag) and a linear kernel on the same samples
// are one problem, solved by coordinate descent on w: the same bits from
// both, and the optimum of Q formed densely. Covers the squared hinge's
// dual: a ridge on the diagonal and no upper bound.
TEST(SolveGateway, FactorAndLinearKernelGiveTheOptimumOfTheDenseHessian) {
    ASSERT_TRUE(module().ok()) << module().error();
    const int n = 120, d = 3;
    std::vector<double> x(d * n), y(n);
    for (int i = 0; i < n; ++i) {
        // Samples 0, 3, 6 and so on get -1, so 40 of the 120 are negative and the classes are
        // uneven.
        y[i] = i % 3 ? 1.0 : -1.0;
        for (int k = 0; k < d; ++k) x[d * i + k] = std::sin(1.3 * i + 0.7 * k) + 0.2 * y[i] * k;
    }
    const double ridge = 0.25;
    // The reference Q is written out in full, column by column. Three features give the product a
    // rank of at most 3; the ridge of 0.25 on the diagonal makes Q positive definite, so the
    // optimum is unique and the elements of a can be compared, not just the objective.
    std::vector<double> dense(n * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double dot = 0;
            for (int k = 0; k < d; ++k) dot += x[d * i + k] * x[d * j + k];
            dense[i + n * j] = y[i] * y[j] * dot + (i == j ? ridge : 0.0);
        }
    }
    array_ptr c = column(std::vector<double>(n, -1.0)), lb = column(std::vector<double>(n, 0.0));
    array_ptr none = doubles(0, 0, {}), opts = record("eps", scalar(1e-8));
    array_ptr Q = doubles(n, n, dense);
    // The empty fourth argument leaves the upper side open, as in the squared hinge's dual.
    const outcome reference = call({Q.get(), c.get(), lb.get(), none.get(), none.get(), opts.get()});
    ASSERT_EQ(reference.status, 0) << reference.message;
    const char* factor_names[3] = {"Z", "y", "diag"};
    array_ptr factor(mxCreateStructMatrix(1, 1, 3, factor_names));
    // mxSetField makes the struct the owner of the value, so release() gives up the pointer here;
    // otherwise the array would be destroyed twice.
    mxSetField(factor.get(), 0, "Z", doubles(d, n, x).release());
    mxSetField(factor.get(), 0, "y", column(y).release());
    mxSetField(factor.get(), 0, "diag", scalar(ridge).release());
    const char* names[4] = {"X", "y", "kernel", "diag"};
    array_ptr kernel(mxCreateStructMatrix(1, 1, 4, names));
    mxSetField(kernel.get(), 0, "X", doubles(d, n, x).release());
    mxSetField(kernel.get(), 0, "y", column(y).release());
    mxSetField(kernel.get(), 0, "kernel", text("linear").release());
    mxSetField(kernel.get(), 0, "diag", scalar(ridge).release());
    const outcome by_factor = call({factor.get(), c.get(), lb.get(), none.get(), none.get(), opts.get()});
    const outcome by_kernel = call({kernel.get(), c.get(), lb.get(), none.get(), none.get(), opts.get()});
    ASSERT_EQ(by_factor.status, 0) << by_factor.message;
    ASSERT_EQ(by_kernel.status, 0) << by_kernel.message;
    EXPECT_EQ(field_text(by_factor.info.get(), "status"), "converged");
    EXPECT_EQ(field_value(by_factor.info.get(), "kernel_evaluations"), 0.0);
    // Both forms must take the same steps in the same order, so their results are compared bit by
    // bit.
    EXPECT_EQ(0, std::memcmp(mxGetPr(by_factor.a.get()), mxGetPr(by_kernel.a.get()), n * sizeof(double)));
    const double f = field_value(reference.info.get(), "objective");
    // The dense solve gets to the optimum by other arithmetic, and each run stops within its own
    // eps, so tolerances wider than 1e-8 are used against the reference.
    EXPECT_NEAR(field_value(by_factor.info.get(), "objective"), f, 1e-6 * std::fabs(f));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(mxGetPr(by_factor.a.get())[i], mxGetPr(reference.a.get())[i], 1e-5);
}

}  // namespace
