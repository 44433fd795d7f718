// MEX gateway of boxdescent_14 and boxdescent_12:
//
//   alpha = boxdescent_14(Q, block_rows, lb, ub, grad, alpha, first_index,
//                         block_offset, max_iter, tol, quiet)
//
// Reads top to bottom: check and convert the call, then run the solver once
// on a private copy of the gradient and hand back the updated copy of alpha.
// Every check happens before anything is allocated, because raising an error
// leaves this function without running any of its cleanup.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mex.h"
#include "mex/boxdescent_arguments.h"
#include "solver/coordinate_descent.h"

namespace {

using namespace boxdescent::args;
using boxdescent::mexargs::converted;
using boxdescent::mexargs::fail;

void require_length(const mxArray* const prhs[], argument k, std::int32_t block_size) {
    const std::size_t numel = mxGetNumberOfElements(prhs[k]);
    if (numel < static_cast<std::size_t>(block_size)) {
        fail("boxdescent:tooShort",
             "Argument %d (%s) must hold at least block_size = %d elements (the row count of argument 2, "
             "block_rows); it holds %llu.",
             k + 1, names[k], block_size, static_cast<unsigned long long>(numel));
    }
}

// The call, converted: what the solver is handed, and argument 6, which the
// result starts as a copy of.
struct converted_call {
    const double* Q;
    std::int32_t block_size;
    const double* lb;
    const double* ub;
    const double* grad_in;
    const mxArray* alpha_in;
    std::int32_t first_index, block_offset, max_iter, quiet;
    double tol;
    std::int64_t q_dim;   // 0 when the block is empty and Q is never read
    bool no_sweep_limit;  // max_iter was NaN, infinite or beyond 32 bits
};

// Everything a call must satisfy before the solver may read Q, lb, ub, grad
// and alpha, the caller's side of the contract checked in full, and each
// argument converted once.
converted_call read_call(int nlhs, int nrhs, const mxArray* const prhs[]) {
    if (nrhs < count) {
        char list[160] = "";
        for (int k = 0; k < count; ++k) {
            std::strncat(list, names[k], sizeof list - std::strlen(list) - 1);
            if (k + 1 < count) std::strncat(list, ", ", sizeof list - std::strlen(list) - 1);
        }
        fail("boxdescent:nargin", "Expected %d input arguments (%s); got %d.", count, list, nrhs);
    }
    // Only the first result slot is ever filled; asking for more would run
    // the whole solve and then fail in the host without an identifier.
    if (nlhs > 1) {
        fail("boxdescent:nargout", "One output argument (alpha) is returned; %d were requested.", nlhs);
    }
    boxdescent::mexargs::require_kinds(table, prhs);

    const std::int32_t block_size = converted<table, block_rows>(prhs);
    for (argument k : {lb, ub, grad_in, alpha_in}) require_length(prhs, k, block_size);

    converted_call c{converted<table, Q>(prhs),
                     block_size,
                     converted<table, lb>(prhs),
                     converted<table, ub>(prhs),
                     converted<table, grad_in>(prhs),
                     prhs[alpha_in],
                     converted<table, first_index>(prhs),
                     converted<table, block_offset>(prhs),
                     converted<table, max_iter>(prhs),
                     converted<table, quiet>(prhs),
                     converted<table, tol>(prhs),
                     0,
                     false};
    c.no_sweep_limit = !boxdescent::mexargs::truncates_into_int32(boxdescent::mexargs::scalar_of(prhs[max_iter]).real);
    if (block_size == 0) return c;  // no position, so Q is never read

    if (block_size >= 2 && c.block_offset < 0) {
        fail("boxdescent:indexOutOfRange",
             "Argument 8 (block_offset) must be at least 0 when block_size is 2 or more; it is %d.", c.block_offset);
    }
    const std::int64_t q_dim = (std::int64_t{block_size} - 1) + c.block_offset;
    if (q_dim > INT32_MAX) {
        fail("boxdescent:qDimOverflow",
             "The leading dimension q_dim = (block_size - 1) + block_offset = %lld does not fit in 32 bits; reduce "
             "argument 8 "
             "(block_offset) or the row count of argument 2 (block_rows).",
             static_cast<long long>(q_dim));
    }
    if (c.first_index < 1 || c.first_index > q_dim) {
        fail("boxdescent:indexOutOfRange",
             "Argument 7 (first_index) must lie in [1, q_dim] with q_dim = (block_size - 1) + block_offset = %lld; "
             "it is %d.",
             static_cast<long long>(q_dim), c.first_index);
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(q_dim) * static_cast<std::uint64_t>(q_dim);
    const std::size_t held = mxGetNumberOfElements(prhs[Q]);
    if (held < needed) {
        fail("boxdescent:qTooSmall",
             "Argument 1 (Q) must hold at least q_dim x q_dim = %lld x %lld doubles, with q_dim = (block_size - 1) + "
             "block_offset; it holds %llu.",
             static_cast<long long>(q_dim), static_cast<long long>(q_dim), static_cast<unsigned long long>(held));
    }
    c.q_dim = q_dim;
    return c;
}

// What a call that keeps the contract may still get wrong without noticing.
// Warned before anything is allocated: a host may turn a warning into an error.
void warn_about(const converted_call& c, const mxArray* const prhs[]) {
    // A square Q of another side than q_dim is most often the whole Q passed
    // for a block that is not at its end: read with the wrong leading
    // dimension, it gives wrong numbers without any error.
    const mxArray* q = prhs[Q];
    const std::size_t side = mxGetM(q);
    if (c.q_dim > 0 && mxGetNumberOfDimensions(q) == 2 && mxGetN(q) == side &&
        side != static_cast<std::size_t>(c.q_dim)) {
        mexWarnMsgIdAndTxt(
            "boxdescent:qDimMismatch",
            "Argument 1 (Q) is %llux%llu, but it is read with q_dim = (block_size - 1) + block_offset = %lld rows per "
            "column. For a block whose positions 1..n-1 are the last rows of the whole Q, pass first_index = i and "
            "block_offset = N - n + 1 (here %llu); for any other block, pass the copy Q(idx, idx) with first_index = "
            "1 and block_offset = 1.",
            static_cast<unsigned long long>(side), static_cast<unsigned long long>(side),
            static_cast<long long>(c.q_dim), static_cast<unsigned long long>(side - c.block_size + 1));
    }
    if (c.no_sweep_limit) {
        mexWarnMsgIdAndTxt("boxdescent:noSweeps",
                           "Argument 9 (max_iter) is %g: NaN, infinite or outside the signed 32-bit range, it counts "
                           "as -2^31 and no sweep is run. For a run without a practical limit pass 2^31 - 1.",
                           boxdescent::mexargs::scalar_of(prhs[max_iter]).real);
    }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const converted_call c = read_call(nlhs, nrhs, prhs);
    warn_about(c, prhs);

    // The result starts as an exact copy of argument 6; arguments are never written.
    mxArray* const alpha_out = mxDuplicateArray(c.alpha_in);
    if (alpha_out == nullptr) {
        fail("boxdescent:outOfMemory", "Cannot copy argument 6 (alpha, %llu doubles) for the result.",
             static_cast<unsigned long long>(mxGetNumberOfElements(c.alpha_in)));
    }

    // One block for the call: the working gradient (the solver updates it in
    // place, the caller's grad stays as it was) and behind it the solver's
    // workspace for this call (the diagonal's halves, one mark per position).
    const std::size_t n = static_cast<std::size_t>(c.block_size);
    const std::size_t scratch = boxdescent::workspace_doubles(c.block_size);
    // (On a 32-bit host the byte count could wrap; there the block is refused.)
    const bool fits = n <= (SIZE_MAX / sizeof(double)) - scratch;
    double* const work = fits ? static_cast<double*>(std::malloc((n + scratch) * sizeof(double))) : nullptr;
    if (work == nullptr && n > 0) {
        mxDestroyArray(alpha_out);
        fail("boxdescent:outOfMemory",
             "Cannot allocate the working gradient (%d doubles, and %llu more for the "
             "solver's workspace).",
             c.block_size, static_cast<unsigned long long>(scratch));
    }
    double* const grad = work;
    double* const workspace = n > 0 ? work + n : nullptr;
    if (n > 0) std::memcpy(grad, c.grad_in, n * sizeof(double));

    boxdescent::coordinate_descent(c.Q, c.block_size, c.lb, c.ub, grad, mxGetPr(alpha_out), c.first_index,
                                   c.block_offset, c.max_iter, c.quiet, c.tol, &mexPrintf, workspace);

    std::free(work);
    plhs[0] = alpha_out;
}
