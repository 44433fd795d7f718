// libFuzzer target: arbitrary argument lists into mexFunction through our
// own MATLAB layer, under AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer. A call that keeps the contract (judged here, independently of
// the gateway's own checks) must succeed with the alpha and the progress lines
// that the sweeps as written give on the same inputs, bit for bit; a call that
// breaks it must end in a boxdescent:* error, and only a call that succeeds
// may warn, with the warnings its arguments call for. Every call must leave every
// argument bit-identical and no array behind. Anything else aborts, which the
// fuzzer reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.h"
#include "platform/mex_host.h"
#include "tests/support/solver_harness.h"
#include "tools/mx_array.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using boxdescent::fuzz::random_array;
using boxdescent::fuzz::value;

[[noreturn]] void violated(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "property violated: %s %s\n", what, detail.c_str());
    std::abort();
}

mxArray* column(FuzzedDataProvider& in, std::size_t n) {
    mxArray* a = mxCreateDoubleMatrix(n, 1, mxREAL);
    for (std::size_t k = 0; k < n; ++k) mxGetPr(a)[k] = value(in);
    return a;
}

mxArray* scalar(double v) { return mxCreateDoubleScalar(v); }

// Q for a block of n positions on rows offset + 1 to offset + n - 1 and
// first: every element, or (large) only the block's rows and columns, the
// rest of a mostly untouched Q left zero. Those are mirrored sometimes, in
// which case the column path verifies them and then reads columns.
void fill_q(FuzzedDataProvider& in, mxArray* Q, std::size_t n, std::size_t offset, std::size_t first, bool large) {
    const std::size_t q_dim = mxGetM(Q);
    double* q = mxGetPr(Q);
    if (!large) {
        for (std::size_t k = 0; k < q_dim * q_dim; ++k) q[k] = value(in);
        return;
    }
    std::vector<std::size_t> rows;
    for (std::size_t j = 0; j < n; ++j) rows.push_back(j == 0 ? first - 1 : offset + j - 1);
    const bool mirrored = in.ConsumeBool();
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = mirrored ? a : 0; b < n; ++b) {
            const double v = value(in);
            q[rows[a] + q_dim * rows[b]] = v;
            if (mirrored) q[rows[b] + q_dim * rows[a]] = v;
        }
    }
    if (mirrored && n >= 2 && in.ConsumeBool()) {  // one pair apart, however little
        const std::size_t a = in.ConsumeIntegralInRange<std::size_t>(0, n - 1);
        const std::size_t b = in.ConsumeIntegralInRange<std::size_t>(0, n - 1);
        q[rows[a] + q_dim * rows[b]] = value(in);
    }
}

// A call that keeps the contract, for the fuzzer to start from and bend.
// Mostly small; sometimes a small block at the end of a large Q, around the
// column path's threshold or with rows a page or more apart (prefetching).
std::vector<mxArray*> valid_call(FuzzedDataProvider& in) {
    static const std::size_t large_q_dims[] = {199, 200, 511, 512, 513, 700, 1024};
    const bool large = in.ConsumeIntegralInRange(0, 3) == 0;
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    std::size_t offset = in.ConsumeIntegralInRange<std::size_t>(n >= 2 ? 0 : 1, 3);
    if (large && n >= 1) {
        const std::size_t wanted = large_q_dims[in.ConsumeIntegralInRange<std::size_t>(0, std::size(large_q_dims) - 1)];
        offset = wanted - (n - 1);
    }
    const std::size_t q_dim = n == 0 ? 1 : (n - 1) + offset;
    mxArray* Q = mxCreateDoubleMatrix(q_dim, q_dim, mxREAL);
    // Position 0 mostly outside the block when Q is large, as a solver places it.
    const std::size_t first = in.ConsumeIntegralInRange<std::size_t>(1, q_dim);
    fill_q(in, Q, n, offset, first, large && n >= 1);
    return {Q,
            mxCreateDoubleMatrix(n, in.ConsumeIntegralInRange<std::size_t>(0, 2), mxREAL),
            column(in, n),
            column(in, n),
            column(in, n),
            column(in, n),
            scalar(static_cast<double>(first)),
            scalar(static_cast<double>(offset)),
            scalar(static_cast<double>(in.ConsumeIntegralInRange(-2, 40))),
            scalar(in.ConsumeBool() ? 0.0 : value(in)),
            scalar(in.ConsumeBool() ? 0.0 : 1.0)};
}

// Keeps each call short: a sweep limit in the millions is legal but only costs time.
void bound_sweeps(std::vector<mxArray*>& args) {
    if (args.size() < 9 || args[8] == nullptr) return;
    const mxArray* a = args[8];
    if (!(mxIsNumeric(a) || mxIsLogical(a)) || mxIsEmpty(a) || mxIsSparse(a)) return;
    const double v = mxGetScalar(a);
    if (std::isfinite(v) && v > 64.0) {
        mxDestroyArray(args[8]);
        args[8] = scalar(64.0);
    }
}

bool real_double(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }
bool in_int32(double v) { return v > -2147483649.0 && v < 2147483648.0; }
std::int32_t truncated(double v) { return in_int32(v) ? static_cast<std::int32_t>(v) : INT32_MIN; }

template <class T>
double first_of(const void* part) {
    return static_cast<double>(*static_cast<const T*>(part));
}

// The imaginary part of a scalar argument's value: that of its first element,
// or of a sparse array's first stored element (none stored: 0).
double imaginary_part(const mxArray* a) {
    if (!mxIsComplex(a)) return 0.0;
    if (mxIsSparse(a)) return mxGetJc(a)[mxGetN(a)] > 0 ? mxGetPi(a)[0] : 0.0;
    const void* im = mxGetImagData(a);
    switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS: return first_of<double>(im);
        case mxSINGLE_CLASS: return first_of<float>(im);
        case mxINT8_CLASS: return first_of<std::int8_t>(im);
        case mxUINT8_CLASS: return first_of<std::uint8_t>(im);
        case mxINT32_CLASS: return first_of<std::int32_t>(im);
        case mxINT64_CLASS: return first_of<std::int64_t>(im);
        case mxUINT64_CLASS: return first_of<std::uint64_t>(im);
        default: violated("a complex array of a class this target does not make");
    }
}

// Whether the call keeps the module's contract.
bool keeps_contract(int nlhs, const std::vector<mxArray*>& a) {
    if (a.size() < 11 || nlhs > 1) return false;
    for (int k : {0, 2, 3, 4, 5}) {
        if (!real_double(a[k])) return false;
    }
    for (int k = 6; k < 11; ++k) {
        if (!(mxIsNumeric(a[k]) || mxIsLogical(a[k])) || mxGetNumberOfElements(a[k]) == 0) return false;
        if (!(imaginary_part(a[k]) == 0.0)) return false;  // a real value only; -0 and +0 are zero
    }
    if (mxGetM(a[1]) >= (std::size_t{1} << 31)) return false;
    const std::int64_t n = static_cast<std::int64_t>(mxGetM(a[1]));
    for (int k = 2; k <= 5; ++k) {
        if (static_cast<std::int64_t>(mxGetNumberOfElements(a[k])) < n) return false;
    }
    const double first = mxGetScalar(a[6]), offset = mxGetScalar(a[7]);
    if (!in_int32(first) || !in_int32(offset)) return false;
    if (n == 0) return true;
    if (n >= 2 && truncated(offset) < 0) return false;
    const std::int64_t q_dim = (n - 1) + truncated(offset);
    if (q_dim > INT32_MAX || truncated(first) < 1 || truncated(first) > q_dim) return false;
    return mxGetNumberOfElements(a[0]) / static_cast<std::size_t>(q_dim) >= static_cast<std::size_t>(q_dim);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// What the call must give: the sweeps as written on the converted arguments,
// and beyond the block, argument 6 as it was.
void expect_baseline(const std::vector<mxArray*>& a, const mxArray* result, const std::string& printed) {
    const std::int32_t n = static_cast<std::int32_t>(mxGetM(a[1]));
    std::vector<double> alpha = boxdescent::host::values_of(a[5]);
    std::vector<double> grad(mxGetPr(a[4]), mxGetPr(a[4]) + n);
    std::vector<std::string> lines;
    boxdescent::testing::captured_lines = &lines;
    boxdescent::coordinate_descent_baseline(mxGetPr(a[0]), n, mxGetPr(a[2]), mxGetPr(a[3]), grad.data(), alpha.data(),
                                            truncated(mxGetScalar(a[6])), truncated(mxGetScalar(a[7])),
                                            truncated(mxGetScalar(a[8])), truncated(mxGetScalar(a[10])),
                                            mxGetScalar(a[9]), &boxdescent::testing::capture_print);
    boxdescent::testing::captured_lines = nullptr;
    if (split_lines(printed) != lines) violated("the progress lines differ from the sweeps as written");
    if (boxdescent::testing::bits(boxdescent::host::values_of(result)) != boxdescent::testing::bits(alpha)) {
        violated("alpha differs from the sweeps as written");
    }
}

void append(void* context, const char* text) { static_cast<std::string*>(context)->append(text); }
void note_warning(void* context, const char* id, const char*) {
    static_cast<std::vector<std::string>*>(context)->push_back(id);
}

// The warnings a call that keeps the contract must give, in order.
std::vector<std::string> expected_warnings(const std::vector<mxArray*>& a) {
    std::vector<std::string> ids;
    const std::size_t n = mxGetM(a[1]), side = mxGetM(a[0]);
    if (n > 0 && mxGetNumberOfDimensions(a[0]) == 2 && mxGetN(a[0]) == side) {
        const std::int64_t q_dim = static_cast<std::int64_t>(n - 1) + truncated(mxGetScalar(a[7]));
        if (static_cast<std::int64_t>(side) != q_dim) ids.push_back("boxdescent:qDimMismatch");
    }
    if (!in_int32(mxGetScalar(a[8]))) ids.push_back("boxdescent:noSweeps");
    return ids;
}

struct snapshot {
    std::vector<unsigned char> real, imag;
};

snapshot take(const mxArray* a) {
    snapshot s;
    if (a == nullptr || mxIsSparse(a) || !(mxIsNumeric(a) || mxIsLogical(a))) return s;
    const std::size_t bytes = mxGetNumberOfElements(a) * mxGetElementSize(a);
    const auto* re = static_cast<const unsigned char*>(mxGetData(a));
    const auto* im = static_cast<const unsigned char*>(mxGetImagData(a));
    if (re != nullptr) s.real.assign(re, re + bytes);
    if (im != nullptr) s.imag.assign(im, im + bytes);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<mxArray*> args;
    if (in.ConsumeBool()) {
        args = valid_call(in);
        // Bend it: replace some arguments, drop some, add some.
        const int replacements = in.ConsumeIntegralInRange(0, 3);
        for (int r = 0; r < replacements; ++r) {
            const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(0, args.size() - 1);
            mxDestroyArray(args[k]);
            args[k] = random_array(in);
        }
        const int count = in.ConsumeIntegralInRange(0, 13);
        while (static_cast<int>(args.size()) > count) {
            mxDestroyArray(args.back());
            args.pop_back();
        }
        while (static_cast<int>(args.size()) < count) args.push_back(random_array(in));
    } else {
        const int count = in.ConsumeIntegralInRange(0, 13);
        for (int k = 0; k < count; ++k) args.push_back(random_array(in));
    }
    bound_sweeps(args);
    for (mxArray* a : args) {
        if (a == nullptr) violated("the layer could not make an argument");
    }

    std::vector<snapshot> before;
    for (const mxArray* a : args) before.push_back(take(a));
    const long long live = mxHostLiveArrays();

    std::vector<const mxArray*> prhs(args.begin(), args.end());
    mxArray* plhs[2] = {nullptr, nullptr};
    std::string printed;
    const int nlhs = in.ConsumeIntegralInRange(0, 15) == 0 ? 2 : in.ConsumeIntegralInRange(0, 1);
    const bool kept = keeps_contract(nlhs, args);
    std::vector<std::string> warnings;
    mexHostSetPrintSink(&append, &printed);
    mexHostSetWarningSink(&note_warning, &warnings);
    const int status = mexHostCall(&mexFunction, nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
    mexHostSetWarningSink(nullptr, nullptr);
    mexHostSetPrintSink(nullptr, nullptr);

    if (kept && status != 0) violated("a call that keeps the contract failed:", mexHostErrorMessage());
    if (!kept && status == 0) violated("a call that breaks the contract succeeded");
    if (plhs[1] != nullptr) violated("a second result slot was written");
    if (status == 0) {
        if (plhs[0] == nullptr) violated("success without a result");
        const mxArray* alpha = args.at(5);
        if (mxGetClassID(plhs[0]) != mxGetClassID(alpha) ||
            mxGetNumberOfDimensions(plhs[0]) != mxGetNumberOfDimensions(alpha) ||
            std::memcmp(mxGetDimensions(plhs[0]), mxGetDimensions(alpha),
                        mxGetNumberOfDimensions(alpha) * sizeof(mwSize)) != 0) {
            violated("the result's class or dimensions differ from argument 6's");
        }
        expect_baseline(args, plhs[0], printed);
        if (warnings != expected_warnings(args)) violated("the warnings differ from what the call must give");
        mxDestroyArray(plhs[0]);
    } else {
        if (std::strncmp(mexHostErrorId(), "boxdescent:", 11) != 0)
            violated("error without a boxdescent id", mexHostErrorId());
        if (plhs[0] != nullptr) violated("an error that still stored a result");
        if (!warnings.empty()) violated("a call that failed gave a warning");
    }
    if (mxHostLiveArrays() != live) violated("a call left an array behind");
    for (std::size_t k = 0; k < args.size(); ++k) {
        const snapshot after = take(args[k]);
        if (after.real != before[k].real || after.imag != before[k].imag) violated("an argument was modified");
    }
    for (mxArray* a : args) mxDestroyArray(a);
    return 0;
}
