// libFuzzer target: arbitrary argument lists into mexFunction through our
// own MATLAB layer, under AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer. Each call must end in a boxdescent:* error or a result of
// argument 6's class and dimensions, leave every argument bit-identical and
// leave no array behind. Anything else aborts, which the fuzzer reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mex_host.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

[[noreturn]] void violated(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "property violated: %s %s\n", what, detail.c_str());
    std::abort();
}

double value(FuzzedDataProvider& in) {
    static const double specials[] = {0.0,   -0.0, 1.0,  -1.0, 0.5, -0.5, 1.9,    -2.7,    3.9,   2.0,
                                      6.0,   1e-310, 4.9e-324, 1e300, -1e300, 2147483647.0, 2147483648.0,
                                      -2147483648.0, -2147483649.0, 4294967297.0,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    if (in.ConsumeBool()) return specials[in.ConsumeIntegralInRange<std::size_t>(0, std::size(specials) - 1)];
    return in.ConsumeFloatingPoint<double>();
}

// Row or column counts: small ones, and huge ones for arrays with no data.
std::size_t extent(FuzzedDataProvider& in, bool allow_huge) {
    static const std::size_t huge[] = {std::size_t{1} << 31, (std::size_t{1} << 31) - 1, (std::size_t{1} << 32) + 2,
                                       std::size_t{1} << 40};
    if (allow_huge && in.ConsumeIntegralInRange(0, 15) == 0) return huge[in.ConsumeIntegralInRange(0, 3)];
    return in.ConsumeIntegralInRange<std::size_t>(0, 12);
}

void fill(FuzzedDataProvider& in, mxArray* a) {
    if (mxIsSparse(a)) return;  // its data holds nzmax values, all zero
    const std::size_t numel = mxGetNumberOfElements(a);
    if (mxIsDouble(a) && !mxIsSparse(a)) {
        double* re = mxGetPr(a);
        double* im = mxGetPi(a);
        for (std::size_t k = 0; k < numel; ++k) {
            re[k] = value(in);
            if (im != nullptr) im[k] = value(in);
        }
        return;
    }
    if (mxIsNumeric(a) || mxIsLogical(a)) {
        auto* bytes = static_cast<unsigned char*>(mxGetData(a));
        const std::size_t count = numel * mxGetElementSize(a);
        for (std::size_t k = 0; k < count && bytes != nullptr; ++k) bytes[k] = in.ConsumeIntegral<unsigned char>();
    }
}

mxArray* random_array(FuzzedDataProvider& in) {
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                                        mxINT32_CLASS,  mxUINT64_CLASS, mxINT64_CLASS, mxLOGICAL_CLASS};
    const int kind = in.ConsumeIntegralInRange(0, 11);
    const std::size_t rows = extent(in, true);
    std::size_t cols = extent(in, true);
    // Huge rows or columns only with no data at all.
    if (rows > 64) cols = 0;
    if (cols > 64 && rows != 0) cols = 0;
    mxArray* a = nullptr;
    if (kind < 8) {
        const mxClassID c = classes[kind];
        if (c == mxLOGICAL_CLASS) {
            a = mxCreateLogicalMatrix(rows, cols);
        } else {
            const bool complex = in.ConsumeIntegralInRange(0, 5) == 0;
            if (in.ConsumeIntegralInRange(0, 7) == 0 && rows <= 64 && cols <= 64) {
                const mwSize dims[3] = {rows, cols, in.ConsumeIntegralInRange<std::size_t>(0, 3)};
                a = mxCreateNumericArray(3, dims, c, complex ? mxCOMPLEX : mxREAL);
            } else {
                a = mxCreateNumericMatrix(rows, cols, c, complex ? mxCOMPLEX : mxREAL);
            }
        }
    } else if (kind == 8) {
        const mwSize dims[2] = {rows, cols};
        a = mxCreateCharArray(2, dims);
    } else if (kind == 9) {
        a = mxCreateCellMatrix(rows <= 64 ? rows : 0, cols <= 64 ? cols : 0);
    } else if (kind == 10) {
        a = mxCreateStructMatrix(rows <= 64 ? rows : 0, cols <= 64 ? cols : 0, 0, nullptr);
    } else {
        // Its column starts take n + 1 entries: huge columns would be real memory.
        a = mxCreateSparse(rows, cols <= 64 ? cols : 0, in.ConsumeIntegralInRange<std::size_t>(0, 4), mxREAL);
    }
    if (a != nullptr) fill(in, a);
    return a;
}

mxArray* column(FuzzedDataProvider& in, std::size_t n) {
    mxArray* a = mxCreateDoubleMatrix(n, 1, mxREAL);
    for (std::size_t k = 0; k < n; ++k) mxGetPr(a)[k] = value(in);
    return a;
}

mxArray* scalar(double v) { return mxCreateDoubleScalar(v); }

// A call that keeps the contract, for the fuzzer to start from and bend.
std::vector<mxArray*> valid_call(FuzzedDataProvider& in) {
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    const std::size_t offset = in.ConsumeIntegralInRange<std::size_t>(n >= 2 ? 0 : 1, 3);
    const std::size_t q_dim = n == 0 ? 1 : (n - 1) + offset;
    mxArray* Q = mxCreateDoubleMatrix(q_dim, q_dim, mxREAL);
    for (std::size_t k = 0; k < q_dim * q_dim; ++k) mxGetPr(Q)[k] = value(in);
    const double first = static_cast<double>(in.ConsumeIntegralInRange<std::size_t>(1, q_dim));
    return {Q,          mxCreateDoubleMatrix(n, in.ConsumeIntegralInRange<std::size_t>(0, 2), mxREAL),
            column(in, n), column(in, n), column(in, n), column(in, n), scalar(first),
            scalar(static_cast<double>(offset)), scalar(static_cast<double>(in.ConsumeIntegralInRange(-2, 40))),
            scalar(in.ConsumeBool() ? 0.0 : value(in)), scalar(1.0)};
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

void discard(void*, const char*) {}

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
    mxArray* plhs[1] = {nullptr};
    mexHostSetPrintSink(&discard, nullptr);
    const int status = mexHostCall(&mexFunction, in.ConsumeIntegralInRange(0, 1), plhs,
                                   static_cast<int>(prhs.size()), prhs.data());
    mexHostSetPrintSink(nullptr, nullptr);

    if (status == 0) {
        if (plhs[0] == nullptr) violated("success without a result");
        const mxArray* alpha = args.at(5);
        if (mxGetClassID(plhs[0]) != mxGetClassID(alpha) ||
            mxGetNumberOfDimensions(plhs[0]) != mxGetNumberOfDimensions(alpha) ||
            std::memcmp(mxGetDimensions(plhs[0]), mxGetDimensions(alpha),
                        mxGetNumberOfDimensions(alpha) * sizeof(mwSize)) != 0) {
            violated("the result's class or dimensions differ from argument 6's");
        }
        mxDestroyArray(plhs[0]);
    } else {
        if (std::strncmp(mexHostErrorId(), "boxdescent:", 11) != 0) violated("error without a boxdescent id", mexHostErrorId());
        if (plhs[0] != nullptr) violated("an error that still stored a result");
    }
    if (mxHostLiveArrays() != live) violated("a call left an array behind");
    for (std::size_t k = 0; k < args.size(); ++k) {
        const snapshot after = take(args[k]);
        if (after.real != before[k].real || after.imag != before[k].imag) violated("an argument was modified");
    }
    for (mxArray* a : args) mxDestroyArray(a);
    return 0;
}
