// Calls a module through the bundled host the way MATLAB would, and builds
// argument arrays for it.
#ifndef BOXDESCENT_TESTS_GATEWAY_HARNESS_H
#define BOXDESCENT_TESTS_GATEWAY_HARNESS_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mex_host.h"
#include "module_loader.h"
#include "solver_harness.h"

namespace boxdescent::testing {

// An mxArray is released with mxDestroyArray, not delete. unique_ptr skips the call when it holds
// null, so an empty call result needs no case of its own.
struct array_destroyer {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using array_ptr = std::unique_ptr<mxArray, array_destroyer>;

// Values fill the matrix column by column. Too few leave the rest at the zero mxCreateDoubleMatrix
// starts with, so doubles(5, 5, {}) is a 5 x 5 zero matrix; values past rows * cols are dropped.
inline array_ptr doubles(std::size_t rows, std::size_t cols, const std::vector<double>& values) {
    array_ptr a(mxCreateDoubleMatrix(rows, cols, mxREAL));
    for (std::size_t k = 0; k < values.size() && k < rows * cols; ++k) mxGetPr(a.get())[k] = values[k];
    return a;
}
inline array_ptr column(const std::vector<double>& values) { return doubles(values.size(), 1, values); }
inline array_ptr scalar(double v) { return array_ptr(mxCreateDoubleScalar(v)); }

// The eleven arguments of a problem, as a MATLAB caller would pass them.
struct call_arguments {
    std::vector<array_ptr> owned;

    explicit call_arguments(const problem& p) {
        // Q is laid out with q_dim rows, the column stride the solver uses: a block of 2 with
        // offset 2 gives 1 + 2 = 3, so nine values become 3 x 3. An empty Q takes 0, which also
        // keeps the division below from being reached.
        const std::size_t q_dim = p.Q.empty() ? 0 : static_cast<std::size_t>(p.block_size - 1 + p.block_offset);
        owned.push_back(q_dim == 0 ? doubles(0, 0, {}) : doubles(q_dim, p.Q.size() / q_dim, p.Q));
        owned.push_back(doubles(static_cast<std::size_t>(p.block_size), 1, {}));
        owned.push_back(column(p.lb));
        owned.push_back(column(p.ub));
        owned.push_back(column(p.grad));
        owned.push_back(column(p.alpha));
        owned.push_back(scalar(p.first_index));
        owned.push_back(scalar(p.block_offset));
        owned.push_back(scalar(p.max_iter));
        owned.push_back(scalar(p.tol));
        owned.push_back(scalar(p.quiet));
    }
    // argument counts from 1, as in the error messages. The replaced array is destroyed here, so
    // call list() after the last set(): a pointer taken earlier to that argument would dangle.
    void set(int argument, array_ptr a) { owned.at(static_cast<std::size_t>(argument - 1)) = std::move(a); }
    std::vector<const mxArray*> list() const {
        std::vector<const mxArray*> out;
        for (const array_ptr& a : owned) out.push_back(a.get());
        return out;
    }
};

struct call_outcome {
    int status = 0;
    std::string id, message, printed;
    array_ptr result;
    std::vector<double> values() const {
        if (!result) return {};
        const double* r = mxGetPr(result.get());
        return std::vector<double>(r, r + mxGetNumberOfElements(result.get()));
    }
    // Keeps each newline on its line, to match the solver's recorded lines; a last piece without
    // one still counts as a line.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < printed.size()) {
            std::size_t end = printed.find('\n', start);
            end = end == std::string::npos ? printed.size() : end + 1;
            out.push_back(printed.substr(start, end - start));
            start = end;
        }
        return out;
    }
};

inline void append_text(void* context, const char* text) { static_cast<std::string*>(context)->append(text); }

inline call_outcome call_module(const host::mex_module& module, const std::vector<const mxArray*>& args,
                                int nlhs = 1) {
    call_outcome out;
    // The slot starts null so that a call that fails before making a result leaves result empty.
    mxArray* plhs[1] = {nullptr};
    std::vector<const mxArray*> prhs(args);
    // The sink writes into out.printed, a local, so it is detached before the outcome is returned.
    mexHostSetPrintSink(&append_text, &out.printed);
    out.status = module.call(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
    mexHostSetPrintSink(nullptr, nullptr);
    out.id = mexHostErrorId();
    out.message = mexHostErrorMessage();
    out.result.reset(plhs[0]);
    return out;
}

// Bytes of an array's real data, to show that a call left it as it was.
inline std::vector<unsigned char> data_bytes(const mxArray* a) {
    const std::size_t size = mxIsDouble(a) ? 8 : 1;
    const auto* p = static_cast<const unsigned char*>(mxGetData(a));
    return p == nullptr ? std::vector<unsigned char>{}
                        : std::vector<unsigned char>(p, p + mxGetNumberOfElements(a) * size);
}

}  // namespace boxdescent::testing

#endif
