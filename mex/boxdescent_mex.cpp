// MEX gateway of boxdescent_14 and boxdescent_12:
//
//   alpha = boxdescent_14(Q, block_rows, lb, ub, grad, alpha, first_index,
//                         block_offset, max_iter, tol, quiet)
//
// Reads top to bottom: check the call, convert the arguments, run the solver
// once on a private copy of the gradient, hand back the updated copy of alpha.
// Every check happens before anything is allocated, because raising an error
// leaves this function without running any of its cleanup.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "coordinate_descent.h"
#include "mex.h"

namespace {

constexpr int argument_count = 11;
const char* const argument_names[argument_count] = {
    "Q", "block_rows", "lb", "ub", "grad", "alpha", "first_index", "block_offset", "max_iter", "tol", "quiet"};

enum argument : int { Q = 0, block_rows, lb, ub, grad_in, alpha_in, first_index, block_offset, max_iter, tol, quiet };

// Raises the error; does not return. The host shows the function's name
// with it, so the message starts with the argument at fault.
[[noreturn]] void fail(const char* identifier, const char* format, ...) {
    char message[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    mexErrMsgIdAndTxt(identifier, "%s", message);
    std::abort();  // not reached: mexErrMsgIdAndTxt does not return
}

// "a 3x1 complex double array", for messages that say what was given.
struct description {
    char text[96];
};

description describe(const mxArray* a) {
    description d;
    std::snprintf(d.text, sizeof d.text, "a %llux%llu %s%s%s array",
                  static_cast<unsigned long long>(mxGetM(a)), static_cast<unsigned long long>(mxGetN(a)),
                  mxIsSparse(a) ? "sparse " : "", mxIsComplex(a) ? "complex " : "", mxGetClassName(a));
    return d;
}

// Truncation toward zero. NaN, infinities and values whose truncation lies
// outside the signed 32-bit range give INT32_MIN.
bool truncates_into_int32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

std::int32_t truncate_to_int32(double v) {
    return truncates_into_int32(v) ? static_cast<std::int32_t>(v) : INT32_MIN;
}

void require_real_double(const mxArray* const prhs[], argument k) {
    const mxArray* a = prhs[k];
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) {
        fail("boxdescent:notRealDouble", "Argument %d (%s) must be a real, full double array; it is %s.", k + 1,
             argument_names[k], describe(a).text);
    }
}

void require_scalar(const mxArray* const prhs[], argument k) {
    const mxArray* a = prhs[k];
    if (!(mxIsNumeric(a) || mxIsLogical(a)) || mxIsEmpty(a)) {
        fail("boxdescent:notScalar", "Argument %d (%s) must be a numeric or logical scalar; it is %s.", k + 1,
             argument_names[k], describe(a).text);
    }
}

void require_length(const mxArray* const prhs[], argument k, std::int32_t block_size) {
    const std::size_t numel = mxGetNumberOfElements(prhs[k]);
    if (numel < static_cast<std::size_t>(block_size)) {
        fail("boxdescent:tooShort",
             "Argument %d (%s) must hold at least block_size = %d elements (the row count of argument 2, "
             "block_rows); it holds %llu.",
             k + 1, argument_names[k], block_size, static_cast<unsigned long long>(numel));
    }
}

// A position argument as a 32-bit integer; it must be finite and in range.
std::int32_t require_index(const mxArray* const prhs[], argument k) {
    const double v = mxGetScalar(prhs[k]);
    if (!truncates_into_int32(v)) {
        fail("boxdescent:badIndex", "Argument %d (%s) must be finite and within the signed 32-bit range; it is %g.",
             k + 1, argument_names[k], v);
    }
    return truncate_to_int32(v);
}

// Everything a call must satisfy before the solver may read Q, lb, ub, grad
// and alpha: the caller's side of the contract, checked in full.
void check_call(int nrhs, const mxArray* const prhs[]) {
    if (nrhs < argument_count) {
        fail("boxdescent:nargin",
             "Expected 11 input arguments (Q, block_rows, lb, ub, grad, alpha, first_index, block_offset, "
             "max_iter, tol, quiet); got %d.",
             nrhs);
    }
    for (argument k : {Q, lb, ub, grad_in, alpha_in}) require_real_double(prhs, k);
    for (argument k : {first_index, block_offset, max_iter, tol, quiet}) require_scalar(prhs, k);

    const std::size_t rows = mxGetM(prhs[block_rows]);
    if (rows > static_cast<std::size_t>(INT32_MAX)) {
        fail("boxdescent:blockTooLarge", "Argument 2 (block_rows) has %llu rows; at most 2147483647 are supported.",
             static_cast<unsigned long long>(rows));
    }
    const std::int32_t block_size = static_cast<std::int32_t>(rows);
    for (argument k : {lb, ub, grad_in, alpha_in}) require_length(prhs, k, block_size);

    const std::int32_t first = require_index(prhs, first_index);
    const std::int32_t offset = require_index(prhs, block_offset);
    if (block_size == 0) return;  // no position, so Q is never read

    if (block_size >= 2 && offset < 0) {
        fail("boxdescent:indexOutOfRange",
             "Argument 8 (block_offset) must be at least 0 when block_size is 2 or more; it is %d.", offset);
    }
    const std::int64_t q_dim = (std::int64_t{block_size} - 1) + offset;
    if (q_dim > INT32_MAX) {
        fail("boxdescent:qDimOverflow",
             "The leading dimension q_dim = (block_size - 1) + block_offset = %lld does not fit in 32 bits; reduce argument 8 "
             "(block_offset) or the row count of argument 2 (block_rows).",
             static_cast<long long>(q_dim));
    }
    if (first < 1 || first > q_dim) {
        fail("boxdescent:indexOutOfRange",
             "Argument 7 (first_index) must lie in [1, q_dim] with q_dim = (block_size - 1) + block_offset = %lld; "
             "it is %d.",
             static_cast<long long>(q_dim), first);
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(q_dim) * static_cast<std::uint64_t>(q_dim);
    const std::size_t held = mxGetNumberOfElements(prhs[Q]);
    if (held < needed) {
        fail("boxdescent:qTooSmall",
             "Argument 1 (Q) must hold at least q_dim x q_dim = %lld x %lld doubles, with q_dim = (block_size - 1) + "
             "block_offset; it holds %llu.",
             static_cast<long long>(q_dim), static_cast<long long>(q_dim), static_cast<unsigned long long>(held));
    }
}

}  // namespace

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    check_call(nrhs, prhs);

    const std::int32_t sweep_limit = truncate_to_int32(mxGetScalar(prhs[max_iter]));
    const std::int32_t silent = truncate_to_int32(mxGetScalar(prhs[quiet]));
    const double tolerance = mxGetScalar(prhs[tol]);

    // The result starts as an exact copy of argument 6; arguments are never written.
    mxArray* const alpha_out = mxDuplicateArray(prhs[alpha_in]);
    if (alpha_out == nullptr) {
        fail("boxdescent:outOfMemory", "Cannot copy argument 6 (alpha, %llu doubles) for the result.",
             static_cast<unsigned long long>(mxGetNumberOfElements(prhs[alpha_in])));
    }
    double* const alpha = mxGetPr(alpha_out);
    const double* const lower = mxGetPr(prhs[lb]);
    const double* const upper = mxGetPr(prhs[ub]);
    const double* const hessian = mxGetPr(prhs[Q]);
    const double* const gradient = mxGetPr(prhs[grad_in]);

    // The low 32 bits of the row count, read as signed (checked below 2^31).
    const std::int32_t block_size = static_cast<std::int32_t>(static_cast<std::uint32_t>(mxGetM(prhs[block_rows])));
    const std::int32_t offset = truncate_to_int32(mxGetScalar(prhs[block_offset]));
    const std::int32_t first = truncate_to_int32(mxGetScalar(prhs[first_index]));

    // One block for the call: the working gradient (the solver updates it in
    // place, the caller's grad stays as it was) and behind it the solver's
    // cache of the diagonal's halves, so the strided diagonal is read once.
    const std::size_t count = static_cast<std::size_t>(static_cast<std::int64_t>(block_size));
    // (On a 32-bit host the byte count could wrap; there the block is refused.)
    const bool fits = count <= SIZE_MAX / (2 * sizeof(double));
    double* const work = fits ? static_cast<double*>(std::malloc(2 * count * sizeof(double))) : nullptr;
    if (work == nullptr && block_size > 0) {
        mxDestroyArray(alpha_out);
        fail("boxdescent:outOfMemory", "Cannot allocate the working gradient (%d doubles, and as many for the "
             "diagonal).", block_size);
    }
    double* const grad = work;
    double* const half_cache = block_size > 0 ? work + count : nullptr;
    if (block_size > 0) std::memcpy(grad, gradient, count * sizeof(double));

    boxdescent::coordinate_descent(hessian, block_size, lower, upper, grad, alpha, first, offset, sweep_limit, silent,
                                   tolerance, &mexPrintf, half_cache);

    std::free(work);
    plhs[0] = alpha_out;
}
