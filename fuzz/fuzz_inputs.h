// Inputs for the gateway fuzz targets: values with the awkward ones (NaN,
// infinities, subnormals, -0, the edges of int32) often, and arrays of any
// class and shape, huge extents only where they hold no data.
#ifndef BOXDESCENT_FUZZ_FUZZ_INPUTS_H
#define BOXDESCENT_FUZZ_FUZZ_INPUTS_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <iterator>
#include <limits>

#include "mex.h"

namespace boxdescent::fuzz {

// Half the draws take a value from the table and the rest come from ConsumeFloatingPoint, which
// stays within the finite range of double. The table is therefore the only source of NaN and the
// infinities.
inline double value(FuzzedDataProvider& in) {
    static const double specials[] = {0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      0.5,
                                      -0.5,
                                      1.9,
                                      -2.7,
                                      3.9,
                                      2.0,
                                      6.0,
                                      1e-310,
                                      4.9e-324,
                                      1e300,
                                      -1e300,
                                      2147483647.0,
                                      2147483648.0,
                                      -2147483648.0,
                                      -2147483649.0,
                                      4294967297.0,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    if (in.ConsumeBool()) return specials[in.ConsumeIntegralInRange<std::size_t>(0, std::size(specials) - 1)];
    return in.ConsumeFloatingPoint<double>();
}

// Row or column counts: small ones, and huge ones for arrays with no data.
inline std::size_t extent(FuzzedDataProvider& in, bool allow_huge) {
    // These sit around the limits of 32-bit integers: 2^31 - 1 is the largest int32 and 2^31 is
    // one past it, while 2^32 + 2 cut to 32 bits becomes 2 and 2^40 becomes 0.
    static const std::size_t huge[] = {std::size_t{1} << 31, (std::size_t{1} << 31) - 1, (std::size_t{1} << 32) + 2,
                                       std::size_t{1} << 40};
    // About one draw in sixteen. Once the input bytes run out, integer draws give the low end of
    // their range, so this then yields 2^31.
    if (allow_huge && in.ConsumeIntegralInRange(0, 15) == 0) return huge[in.ConsumeIntegralInRange(0, 3)];
    return in.ConsumeIntegralInRange<std::size_t>(0, 12);
}

// Overwrites the elements in place. Char, cell and struct arrays match no branch and stay as
// created.
inline void fill(FuzzedDataProvider& in, mxArray* a) {
    // Without this return the loops below would run over rows times columns, e.g. 144 elements for
    // a 12 by 12 array with room for only 4.
    if (mxIsSparse(a)) return;  // its data holds nzmax values, all zero
    const std::size_t numel = mxGetNumberOfElements(a);
    if (mxIsDouble(a) && !mxIsSparse(a)) {
        double* re = mxGetPr(a);
        double* im = mxGetPi(a);
        for (std::size_t k = 0; k < numel; ++k) {
            re[k] = value(in);
            // A real array has no imaginary part, so the pointer is null.
            if (im != nullptr) im[k] = value(in);
        }
        return;
    }
    if (mxIsNumeric(a) || mxIsLogical(a)) {
        // Raw bytes give singles any bit pattern, NaN included, and logicals bytes other than 0
        // and 1. Only the real part is written here.
        auto* bytes = static_cast<unsigned char*>(mxGetData(a));
        const std::size_t count = numel * mxGetElementSize(a);
        for (std::size_t k = 0; k < count && bytes != nullptr; ++k) bytes[k] = in.ConsumeIntegral<unsigned char>();
    }
}

// The caller owns the result and must destroy it; null means that creation failed.
inline mxArray* random_array(FuzzedDataProvider& in) {
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                                        mxINT32_CLASS,  mxUINT64_CLASS, mxINT64_CLASS, mxLOGICAL_CLASS};
    // 0 to 7 index the class table; 8 is char, 9 cell, 10 struct and 11 sparse.
    const int kind = in.ConsumeIntegralInRange(0, 11);
    const std::size_t rows = extent(in, true);
    std::size_t cols = extent(in, true);
    // Huge rows or columns only with no data at all.
    if (rows > 64) cols = 0;
    // A huge column count survives only beside zero rows: 5 by 2^40 becomes 5 by 0, but 0 by 2^40
    // stays.
    if (cols > 64 && rows != 0) cols = 0;
    mxArray* a = nullptr;
    if (kind < 8) {
        const mxClassID c = classes[kind];
        if (c == mxLOGICAL_CLASS) {
            a = mxCreateLogicalMatrix(rows, cols);
        } else {
            const bool complex = in.ConsumeIntegralInRange(0, 5) == 0;
            if (in.ConsumeIntegralInRange(0, 7) == 0 && rows <= 64 && cols <= 64) {
                // Both extents are at most 12 here, so there are at most 12 * 12 * 3 = 432
                // elements.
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

}  // namespace boxdescent::fuzz

#endif
