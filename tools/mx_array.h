// C++ conveniences for code that builds argument arrays for a module: the
// host's tools and the tests. Modules never include this.
#ifndef BOXDESCENT_TOOLS_MX_ARRAY_H
#define BOXDESCENT_TOOLS_MX_ARRAY_H

#include <cstddef>
#include <memory>
#include <vector>

#include "mex.h"

namespace boxdescent::host {

struct array_destroyer {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
// An array this code owns until it hands it over (release()).
using array_ptr = std::unique_ptr<mxArray, array_destroyer>;

// A rows x cols real double array holding values in column-major order
// (missing values are 0, extra ones ignored).
inline array_ptr doubles(std::size_t rows, std::size_t cols, const std::vector<double>& values) {
    array_ptr a(mxCreateDoubleMatrix(rows, cols, mxREAL));
    for (std::size_t k = 0; k < values.size() && k < rows * cols; ++k) mxGetPr(a.get())[k] = values[k];
    return a;
}
inline array_ptr column(const std::vector<double>& values) { return doubles(values.size(), 1, values); }
inline array_ptr scalar(double v) { return array_ptr(mxCreateDoubleScalar(v)); }
inline array_ptr text(const char* s) { return array_ptr(mxCreateString(s)); }

// A 1x1 struct of one or two fields; takes over the values.
inline array_ptr record(const char* name, array_ptr value, const char* second = nullptr,
                        array_ptr second_value = nullptr) {
    const char* names[2] = {name, second};
    array_ptr s(mxCreateStructMatrix(1, 1, second ? 2 : 1, names));
    mxSetField(s.get(), 0, name, value.release());
    if (second) mxSetField(s.get(), 0, second, second_value.release());
    return s;
}

// The real doubles of a double array (none for a null one).
inline std::vector<double> values_of(const mxArray* a) {
    if (a == nullptr) return {};
    const double* r = mxGetPr(a);
    return std::vector<double>(r, r + mxGetNumberOfElements(a));
}

}  // namespace boxdescent::host

#endif
