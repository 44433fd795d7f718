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

// The real doubles of a double array (none for a null one).
inline std::vector<double> values_of(const mxArray* a) {
    if (a == nullptr) return {};
    const double* r = mxGetPr(a);
    return std::vector<double>(r, r + mxGetNumberOfElements(a));
}

}  // namespace boxdescent::host

#endif
