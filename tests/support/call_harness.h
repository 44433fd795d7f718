// Calls a module through the bundled host the way MATLAB would, and builds
// argument arrays for it.
#ifndef BOXDESCENT_TESTS_SUPPORT_CALL_HARNESS_H
#define BOXDESCENT_TESTS_SUPPORT_CALL_HARNESS_H

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/mex_host.h"
#include "tests/support/solver_harness.h"
#include "tools/module_loader.h"
#include "tools/mx_array.h"

namespace boxdescent::testing {

using host::array_ptr;
using host::column;
using host::doubles;
using host::scalar;

// The eleven arguments of a problem, as a MATLAB caller would pass them.
struct call_arguments {
    // Slot i holds argument i + 1, so the constructor's push order is the argument order. These
    // holders own the arrays; list() only lends raw pointers to them.
    std::vector<array_ptr> owned;

    explicit call_arguments(const problem& p) {
        // The worked example has block_size 2 and block_offset 2, so q_dim is 1 + 2 = 3 and its 9
        // values become a 3x3 array. An empty Q, or a q_dim of 0, becomes 0x0, which also keeps
        // the division below from dividing by zero.
        const std::size_t q_dim = p.Q.empty() ? 0 : static_cast<std::size_t>(p.block_size - 1 + p.block_offset);
        owned.push_back(q_dim == 0 ? doubles(0, 0, {}) : doubles(q_dim, p.Q.size() / q_dim, p.Q));
        // The block size travels as this array's row count, not as a value in it, so no values are
        // supplied.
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
    // Counts arguments from 1, as the error messages do; at() throws for a number outside 1 to 11.
    // The array replaced is released, so call list() after the last set(): pointers taken earlier
    // for that slot would dangle.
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
    array_ptr result, second;
    std::vector<double> values() const { return host::values_of(result.get()); }
    // Each line keeps its newline, so the pieces joined again equal printed and compare directly
    // with worked_example_lines(). "a\nb" gives "a\n" and "b"; empty text gives no lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < printed.size()) {
            std::size_t end = printed.find('\n', start);
            // A last line without a newline ends at the end of the text. Either way end lies past
            // start, so the loop advances.
            end = end == std::string::npos ? printed.size() : end + 1;
            out.push_back(printed.substr(start, end - start));
            start = end;
        }
        return out;
    }
};

struct break_case {
    const char* name;
    int argument;  // 0: drop arguments instead
    // Builds the array on demand, so every use of a row gets a fresh one to hand over to set().
    std::function<array_ptr()> replacement;
    const char* id;
    // Anything from the full message to a fragment such as "it is 4.", so look for it within the
    // message rather than test for equality.
    const char* message_part;
};

// Calls that break the contract, each a change to the worked example's arguments.
inline std::vector<break_case> contract_breaks() {
    // Two rows match the worked example's block_size, so complexity is all that is wrong with this
    // array.
    auto complex_column = [] { return array_ptr(mxCreateDoubleMatrix(2, 1, mxCOMPLEX)); };
    auto sparse = [] { return array_ptr(mxCreateSparse(3, 3, 3, mxREAL)); };
    auto single = [] { return array_ptr(mxCreateNumericMatrix(2, 1, mxSINGLE_CLASS, mxREAL)); };
    auto text = [] {
        const mwSize dims[2] = {1, 3};
        return array_ptr(mxCreateCharArray(2, dims));
    };
    auto cell = [] { return array_ptr(mxCreateCellMatrix(1, 1)); };
    // With zero columns there are no elements to store, yet the row count is one more than a
    // signed 32-bit integer can hold.
    auto huge_rows = [] { return array_ptr(mxCreateDoubleMatrix(std::size_t{1} << 31, 0, mxREAL)); };
    // The numbers expected here follow from worked_example() and must change with it. Its
    // block_size of 2 makes q_dim 1 + block_offset: an offset of 100000 gives 100001, and
    // 2147483647 gives 2147483648, just past the 32-bit range. A 2x4 Q holds 8 doubles where 3 x 3
    // needs 9.
    return {
        {"Q complex", 1, [] { return array_ptr(mxCreateDoubleMatrix(3, 3, mxCOMPLEX)); }, "boxdescent:notRealDouble",
         "Argument 1 (Q) must be a real, full double array; it is a 3x3 complex double array."},
        {"Q sparse", 1, sparse, "boxdescent:notRealDouble", "it is a 3x3 sparse double array"},
        {"lb single", 3, single, "boxdescent:notRealDouble", "Argument 3 (lb)"},
        {"ub char", 4, text, "boxdescent:notRealDouble", "it is a 1x3 char array"},
        {"grad complex", 5, complex_column, "boxdescent:notRealDouble", "Argument 5 (grad)"},
        {"alpha cell", 6, cell, "boxdescent:notRealDouble", "Argument 6 (alpha)"},
        {"first_index empty", 7, [] { return doubles(0, 1, {}); }, "boxdescent:notScalar",
         "Argument 7 (first_index) must be a numeric or logical scalar; it is a 0x1 double array."},
        {"max_iter char", 9, text, "boxdescent:notScalar", "Argument 9 (max_iter)"},
        {"tol cell", 10, cell, "boxdescent:notScalar", "Argument 10 (tol)"},
        {"quiet struct", 11, [] { return array_ptr(mxCreateStructMatrix(1, 1, 0, nullptr)); }, "boxdescent:notScalar",
         "Argument 11 (quiet)"},
        {"2^31 rows in argument 2", 2, huge_rows, "boxdescent:blockTooLarge",
         "Argument 2 (block_rows) has 2147483648 rows"},
        {"lb too short", 3, [] { return column({0}); }, "boxdescent:tooShort",
         "Argument 3 (lb) must hold at least block_size = 2 elements"},
        {"alpha too short", 6, [] { return doubles(0, 0, {}); }, "boxdescent:tooShort", "it holds 0."},
        {"first_index NaN", 7, [] { return scalar(std::numeric_limits<double>::quiet_NaN()); }, "boxdescent:badIndex",
         "Argument 7 (first_index) must be finite and within the signed 32-bit range; it is nan."},
        {"block_offset Inf", 8, [] { return scalar(std::numeric_limits<double>::infinity()); }, "boxdescent:badIndex",
         "Argument 8 (block_offset)"},
        {"block_offset 2^31", 8, [] { return scalar(2147483648.0); }, "boxdescent:badIndex", "2.14748e+09"},
        {"first_index 0", 7, [] { return scalar(0); }, "boxdescent:indexOutOfRange",
         "Argument 7 (first_index) must lie in [1, q_dim] with q_dim = (block_size - 1) + block_offset = 3; it is 0."},
        {"first_index past q_dim", 7, [] { return scalar(4); }, "boxdescent:indexOutOfRange", "it is 4."},
        {"block_offset negative", 8, [] { return scalar(-1); }, "boxdescent:indexOutOfRange",
         "Argument 8 (block_offset) must be at least 0"},
        {"q_dim overflow", 8, [] { return scalar(2147483647.0); }, "boxdescent:qDimOverflow", "2147483648"},
        {"Q too small", 1, [] { return doubles(2, 4, {}); }, "boxdescent:qTooSmall",
         "Argument 1 (Q) must hold at least q_dim x q_dim = 3 x 3 doubles"},
        {"Q far too small for a large block_offset", 8, [] { return scalar(100000); }, "boxdescent:qTooSmall",
         "100001 x 100001"},
    };
}

// Appends, because one call may print many times; context is the string registered along with this
// function.
inline void append_text(void* context, const char* text) { static_cast<std::string*>(context)->append(text); }

inline call_outcome call_module(const host::mex_module& module, const std::vector<const mxArray*>& args, int nlhs = 1) {
    call_outcome out;
    mxArray* plhs[3] = {nullptr, nullptr, nullptr};  // room for what nlhs may ask for
    // The module gets a pointer array of its own, so writes to its slots cannot reach args.
    std::vector<const mxArray*> prhs(args);
    mexHostSetPrintSink(&append_text, &out.printed);
    out.status = module.call(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
    // The sink points into out, so it must be removed before out is handed back to the caller.
    mexHostSetPrintSink(nullptr, nullptr);
    out.id = mexHostErrorId();
    out.message = mexHostErrorMessage();
    // The outcome takes ownership of the output; a slot the call left null gives an empty holder.
    out.result.reset(plhs[0]);
    out.second.reset(plhs[1]);
    return out;
}

// Bytes of an array's real data, to show that a call left it as it was.
inline std::vector<unsigned char> data_bytes(const mxArray* a) {
    const std::size_t size = mxGetElementSize(a);
    const auto* p = static_cast<const unsigned char*>(mxGetData(a));
    // A copy, so bytes taken before a call can be compared with those after it; a 3x3 double array
    // gives 9 * 8 = 72. Comparing bytes also tells -0 from +0 and matches identical NaNs. Null
    // data gives an empty vector.
    return p == nullptr ? std::vector<unsigned char>{}
                        : std::vector<unsigned char>(p, p + mxGetNumberOfElements(a) * size);
}

}  // namespace boxdescent::testing

#endif
