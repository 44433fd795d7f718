// MEX gateway of boxdescent_solve:
//
//   [a, info] = boxdescent_solve(Q, c, lb, ub, a0, opts)
//
// minimises 0.5 a'Qa + c'a subject to lb <= a <= ub (and, given opts.Aeq
// and opts.beq, to Aeq a = beq: one row of +-1, or two rows that split the
// variables into two sums). Q is a dense or sparse
// real double matrix, or a struct describing a kernel Hessian. Reads top to
// bottom: check and convert every argument, solve, hand back the results.
// Every check happens before anything that depends on the input is
// allocated, and the solve's own memory is released before an error is
// raised, because raising leaves this function without its cleanup.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/factored_qp.h"
#include "kernel/kernel_gamma.h"
#include "kernel/kernel_names.h"
#include "kernel/kernel_source.h"
#include "mex.h"
#include "mex/argument_kinds.h"
#include "mex/host_interrupt.h"
#include "mex/named_checks.h"
#include "solver/box_qp.h"
#include "solver/column_source.h"

namespace {

using namespace boxdescent;
using mexargs::describe;
using mexargs::interrupt_pending;
using mexargs::fail;

// Marks a missing bound: an absent lb counts as -inf and an absent ub as inf, in the interval
// check as well as in the vectors given to the solver. It is also the upper limit of options that
// have no largest value.
constexpr double inf = std::numeric_limits<double>::infinity();

using mexargs::require_known_fields;
using mexargs::require_real_double;
using mexargs::require_scalar;
using mexargs::require_string;
using mexargs::require_vector;
using mexargs::short_text;

// Gives null both for a field that is absent and for one that holds [], so a caller can pass an
// empty value to ask for the default. Fields X and Z are fetched without this helper, because for
// them an empty array has a meaning.
const mxArray* field(const mxArray* s, const char* name) {
    const mxArray* f = mxGetField(s, 0, name);
    return f != nullptr && !mxIsEmpty(f) ? f : nullptr;
}

// The kernel Hessian's description, checked.
struct kernel_description {
    // Holds pointers into the caller's array, dense or sparse, not a copy; the struct passed as Q
    // has to stay alive as long as this description is used.
    sample_matrix X;
    kernel_function f;
    const double* y = nullptr;
    std::vector<double> shift_storage;  // not allocated before every check has passed
    // Null without a diag field. Otherwise it points at the caller's vector or, for a scalar diag,
    // at shift_storage once the solve step has filled it.
    const double* shift = nullptr;
    // A scalar diag is kept as a plain number while checks can still fail, since spreading it over
    // N elements needs memory.
    double shift_scalar = 0.0;
    bool shift_is_scalar = false;
};

// Fills k in an order that matters: the samples come first, because their column count is the N
// that y and a vector diag are measured against. Nothing is allocated here, so fail can leave at
// any point.
void read_kernel(const mxArray* s, kernel_description& k) {
    const char* name = "Argument 1 (Q), a struct,";
    // A factor Z (Q = D Z'Z D + diag) is the linear kernel's X by another name.
    const bool factor = mxIsStruct(s) && mxGetNumberOfElements(s) == 1 && mxGetField(s, 0, "Z") != nullptr;
    // The presence of Z decides which list of field names applies. Z is looked for first, so a
    // struct with both Z and X is measured against the Z list, which has no X, kernel, gamma,
    // degree or coef0.
    if (factor) {
        require_known_fields(s, name, {"Z", "y", "diag"});
    } else {
        require_known_fields(s, name, {"X", "y", "kernel", "gamma", "degree", "coef0", "diag"});
    }
    const char* x_name = factor ? "Field Z of argument 1 (Q)" : "Field X of argument 1 (Q)";
    // An empty X is still an X: d x 0 holds no sample (N = 0), 0 x N holds N
    // samples of no feature.
    const mxArray* X = mxGetField(s, 0, factor ? "Z" : "X");
    if (X == nullptr) {
        fail("boxdescent:badKernel", "Argument 1 (Q), a struct, needs a field %s: one sample per column.",
             factor ? "Z" : "X");
    }
    require_real_double(X, x_name, true);
    // The column limit has to be tested before the count is narrowed to 32 bits for k.X.samples
    // below.
    if (mxGetNumberOfDimensions(X) != 2 || mxGetN(X) > static_cast<std::size_t>(INT32_MAX)) {
        fail("boxdescent:sizeMismatch", "%s must be a matrix with at most 2147483647 columns; it is %s.", x_name,
             describe(X).text);
    }
    k.X.dims = static_cast<std::int64_t>(mxGetM(X));
    k.X.samples = static_cast<std::int32_t>(mxGetN(X));
    // For a sparse array the last column start is the number of stored values, and the value array
    // must not be read past it. A 3-by-4 sparse X with 5 nonzeros gives 5 here, where the element
    // count would be 12.
    const std::size_t stored = mxIsSparse(X) ? mxGetJc(X)[mxGetN(X)] : mxGetNumberOfElements(X);
    const double* values = mxGetPr(X);
    for (std::size_t p = 0; p < stored; ++p) {
        if (!std::isfinite(values[p])) fail("boxdescent:notFinite", "%s must hold finite values only.", x_name);
    }
    if (mxIsSparse(X)) {
        // The casts below reinterpret the host's index arrays in place, which works only if both
        // integer types have the same width; a build where they differ stops here.
        static_assert(sizeof(mwIndex) == sizeof(std::size_t), "sparse indices are read as size_t");
        k.X.column_start = reinterpret_cast<const std::size_t*>(mxGetJc(X));
        k.X.row_index = reinterpret_cast<const std::size_t*>(mxGetIr(X));
        k.X.values = values;
    } else {
        k.X.dense = values;
    }
    const std::size_t n = static_cast<std::size_t>(k.X.samples);
    if (const mxArray* y = field(s, "y")) k.y = require_vector(y, "Field y of argument 1 (Q)", n, false);
    // The kernel is rbf unless the field says otherwise. With a factor Z it is linear, and no
    // field can change that, since kernel is not among the names listed for Z.
    short_text kind{"rbf"};
    if (factor) kind = short_text{"linear"};
    if (const mxArray* f = field(s, "kernel")) kind = require_string(f, "Field kernel of argument 1 (Q)");
    // Every kernel but the precomputed one, which is a dense Q here.
    const int number = kernel_named(kind.text, false, precomputed_kernel);
    // A negative number means that no accepted name matched; anything else indexes the table of
    // kernel namings.
    if (number >= 0) {
        k.f.kind = kernel_namings[number].kind;
    } else {
        fail("boxdescent:badKernel",
             "Field kernel of argument 1 (Q) must be 'linear', 'rbf', 'poly' or 'sigmoid'; it is '%s'.", kind.text);
    }
    // The default is one over the number of features, so 4 rows in X give 0.25. With no rows the
    // division is avoided and gamma is 1. A gamma field replaces the default, and the checks below
    // see whichever value remains.
    k.f.gamma = k.X.dims > 0 ? 1.0 / static_cast<double>(k.X.dims) : 1.0;
    if (const mxArray* g = field(s, "gamma")) k.f.gamma = require_scalar(g, "Field gamma of argument 1 (Q)");
    if (!std::isfinite(k.f.gamma))
        fail("boxdescent:badKernel", "Field gamma of argument 1 (Q) must be finite; it is %g.", k.f.gamma);
    if (!gamma_allowed(k.f.gamma)) fail("boxdescent:badKernel", negative_gamma_message, k.f.gamma);
    if (const mxArray* d = field(s, "degree")) {
        const double v = require_scalar(d, "Field degree of argument 1 (Q)");
        // Written as a negated range test so that NaN, for which each comparison is false, is
        // refused too. 3 passes, 2.5 and -1 do not, and the cast below is therefore exact.
        if (!(v >= 0 && v <= 1000 && v == std::floor(v))) {
            fail("boxdescent:badKernel",
                 "Field degree of argument 1 (Q) must be a whole number in [0, 1000]; it is %g.", v);
        }
        k.f.degree = static_cast<std::int32_t>(v);
    }
    if (const mxArray* r = field(s, "coef0")) k.f.coef0 = require_scalar(r, "Field coef0 of argument 1 (Q)");
    if (!std::isfinite(k.f.coef0))
        fail("boxdescent:badKernel", "Field coef0 of argument 1 (Q) must be finite; it is %g.", k.f.coef0);
    if (const mxArray* d = field(s, "diag")) {
        // One element means the same shift for each sample, whatever N is; with N = 1 a vector and
        // a scalar are the same thing and this branch takes both.
        if (mxGetNumberOfElements(d) == 1) {
            k.shift_scalar = require_scalar(d, "Field diag of argument 1 (Q)");
            if (!std::isfinite(k.shift_scalar))
                fail("boxdescent:notFinite", "Field diag of argument 1 (Q) must be finite.");
            k.shift_is_scalar = true;
        } else {
            k.shift = require_vector(d, "Field diag of argument 1 (Q)", n, false);
        }
    }
}

// The equality Aeq a = beq of opts, checked; borrowed from the arrays.
struct equality_description {
    const mxArray* Aeq = nullptr;  // null: none
    std::size_t rows = 0;
    // One value per row of Aeq; with a single row the second stays 0 and is not used.
    double beq[2] = {0, 0};
};

// Needs the N already found from Q. It leaves e untouched when neither field is given, and an
// empty field counts as not given.
void read_equality(const mxArray* s, std::size_t n, equality_description& e) {
    const mxArray* A = field(s, "Aeq");
    const mxArray* b = field(s, "beq");
    // True when exactly one of the two is missing, because one without the other does not describe
    // an equality.
    if ((A == nullptr) != (b == nullptr))
        fail("boxdescent:badEquality", "Fields Aeq and beq of argument 6 (opts) must be given together.");
    if (A == nullptr) return;
    require_real_double(A, "Field Aeq of argument 6 (opts)", false);
    if (mxIsSparse(A) || mxGetNumberOfDimensions(A) != 2 || (mxGetM(A) != 1 && mxGetM(A) != 2) || mxGetN(A) != n) {
        fail("boxdescent:badEquality", "Field Aeq of argument 6 (opts) must be a full 1-by-%llu or 2-by-%llu matrix; "
             "it is %s.", static_cast<unsigned long long>(n), static_cast<unsigned long long>(n), describe(A).text);
    }
    e.rows = mxGetM(A);
    const double* a = mxGetPr(A);
    for (std::size_t j = 0; j < n; ++j) {
        // MATLAB stores by column, so with two rows variable j has its pair at a[2j] and a[2j +
        // 1]. The matrix [1 0; 0 1] is stored as 1, 0, 0, 1: variable 0 belongs to the first sum
        // and variable 1 to the second. Pairs such as 1, 1 or 0, 0 are refused.
        const bool fits = e.rows == 1 ? (a[j] == 1.0 || a[j] == -1.0)
                                      : ((a[2 * j] == 1.0 && a[2 * j + 1] == 0.0) || (a[2 * j] == 0.0 && a[2 * j + 1] == 1.0));
        if (!fits) {
            fail("boxdescent:badEquality",
                 e.rows == 1 ? "Field Aeq of argument 6 (opts), one row, must hold +1 or -1 in every column; column "
                               "%llu does not."
                             : "Field Aeq of argument 6 (opts), two rows, must hold one 1 and one 0 in every column "
                               "(each variable in one of the two sums); column %llu does not.",
                 static_cast<unsigned long long>(j + 1));
        }
    }
    // beq's shape and values are the equality's, as Aeq's are: badEquality.
    require_real_double(b, "Field beq of argument 6 (opts)", false);
    if (!mexargs::is_vector_of(b, e.rows)) {
        fail("boxdescent:badEquality",
             "Field beq of argument 6 (opts) must be a vector of %llu element%s, one per row of Aeq; it is %s.",
             static_cast<unsigned long long>(e.rows), e.rows == 1 ? "" : "s", describe(b).text);
    }
    const double* v = mxGetPr(b);
    for (std::size_t r = 0; r < e.rows; ++r) {
        if (!std::isfinite(v[r])) {
            fail("boxdescent:badEquality",
                 "Field beq of argument 6 (opts) must hold finite values; element %llu is %g.",
                 static_cast<unsigned long long>(r + 1), v[r]);
        }
        e.beq[r] = v[r];
    }
    // Set last, so a non-null Aeq tells the later steps that the whole equality has passed its
    // checks.
    e.Aeq = A;
}

// Overwrites the defaults that o arrives with, field by field; what the caller leaves out keeps
// its default. Aeq and beq are accepted as names here, but their contents are checked by
// read_equality.
void read_options(const mxArray* s, qp_options& o) {
    const char* name = "Argument 6 (opts)";
    require_known_fields(s, name,
                         {"eps", "cache_mb", "threads", "max_iter", "max_seconds", "working_set", "shrinking", "display",
                          "Aeq", "beq"});
    struct numeric {
        const char* name;
        double low, high;
        bool whole;
    };
    // Returns the fallback before any range test. That lets max_iter and max_seconds use -1 for
    // "not given" although their lowest accepted value is 0.
    auto get = [&](const char* f, double low, double high, bool whole, double fallback) {
        const mxArray* v = field(s, f);
        if (v == nullptr) return fallback;
        char label[80];
        std::snprintf(label, sizeof label, "Field %s of argument 6 (opts)", f);
        const double x = require_scalar(v, label);
        // The range test is negated so that NaN fails it. Infinity passes where high is inf, and
        // it also equals its own floor.
        if (!(x >= low && x <= high) || (whole && x != std::floor(x))) {
            fail("boxdescent:badOption", "%s must be %s in [%g, %g]; it is %g.", label,
                 whole ? "a whole number" : "a number", low, high, x);
        }
        return x;
    };
    o.eps = get("eps", 0.0, inf, false, o.eps);
    // The range given to get is closed and so lets in 0 and Inf; both are refused here.
    if (!(o.eps > 0.0) || !std::isfinite(o.eps)) {
        fail("boxdescent:badOption", "Field eps of argument 6 (opts) must be positive and finite; it is %g.", o.eps);
    }
    o.cache_mb = get("cache_mb", 0.0, 1e9, false, o.cache_mb);
    o.threads = static_cast<int>(get("threads", 1.0, qp_max_threads, true, o.threads));
    {
        char reason[200] = "";
        mexargs::require_threads_started(o.threads, startable_threads(o.threads, reason, sizeof reason), reason,
                                         "Field threads of argument 6 (opts)");
    }
    const double max_iter = get("max_iter", 0.0, inf, false, -1.0);
    // Not given, Inf and anything from 9e18 up all become -1. The threshold lies below 2^63, about
    // 9.22e18, so the cast to 64 bits cannot overflow. A fraction is cut off: 2.7 becomes 2, and 0
    // stays 0.
    o.max_iter = max_iter < 0 || max_iter >= 9e18 ? -1 : static_cast<std::int64_t>(max_iter);
    const double seconds = get("max_seconds", 0.0, inf, false, -1.0);
    // Inf is turned into the same -1 that stands for a field not given; 0 is passed on as 0.
    o.max_seconds = std::isinf(seconds) ? -1.0 : seconds;
    o.working_set = static_cast<std::int32_t>(get("working_set", 2.0, 4096.0, true, o.working_set));
    // The flag travels through get as 1.0 or 0.0, and the whole-number test leaves no value
    // between them.
    o.shrinking = get("shrinking", 0.0, 1.0, true, o.shrinking ? 1.0 : 0.0) != 0.0;
    if (const mxArray* d = field(s, "display")) {
        const short_text v = require_string(d, "Field display of argument 6 (opts)");
        if (v.is("off"))
            o.display = qp_display::off;
        else if (v.is("iter"))
            o.display = qp_display::iter;
        else if (v.is("final"))
            o.display = qp_display::final;
        else
            fail("boxdescent:badOption",
                 "Field display of argument 6 (opts) must be 'off', 'iter' or 'final'; it is '%s'.", v.text);
    }
}

// The equality's labels y (+1 for the first row's variables, -1 for the
// others; one row: the row itself), empty without one. May throw std::bad_alloc.
std::vector<double> equality_labels(const equality_description& e, std::size_t n) {
    if (e.Aeq == nullptr) return {};
    const double* a = mxGetPr(e.Aeq);
    std::vector<double> y(n);
    // One row is copied as it stands. With two rows the first entry of the column decides: (1, 0)
    // gives +1 and (0, 1) gives -1, which relies on read_equality having refused other pairs.
    for (std::size_t j = 0; j < n; ++j) y[j] = e.rows == 1 ? a[j] : (a[2 * j] == 1.0 ? 1.0 : -1.0);
    return y;
}

// The result points into y, so y must outlive it and must not be resized meanwhile. Without an
// equality eq.y is left as constructed, and mexFunction tests it for null before choosing the
// factored form.
qp_equality equality_of(const equality_description& e, const std::vector<double>& y) {
    qp_equality eq;
    if (e.Aeq == nullptr) return eq;
    eq.y = y.data();
    if (e.rows == 1) {
        eq.delta = e.beq[0];
    } else {
        // The first row's variables carry the label +1, so beq[0] is the sum for the positive
        // label and beq[1] the one for the negative.
        eq.per_label = true;
        eq.delta_pos = e.beq[0];
        eq.delta_neg = e.beq[1];
    }
    return eq;
}

// Returns null if the struct cannot be created, and leaves raising the error to the caller. The
// values set become part of the struct, which goes back to the host as one array.
mxArray* info_struct(const qp_result& r) {
    static const char* names[] = {"status",        "iterations",         "seconds",        "objective",
                                  "max_violation", "kernel_evaluations", "cache_hit_rate", "clipped_start",
                                  "rho",           "rho_pos",            "rho_neg"};
    // The 11 must equal the number of names above, and each mxSetField below must use one of them;
    // a new field needs all three changed together.
    mxArray* info = mxCreateStructMatrix(1, 1, 11, names);
    if (info == nullptr) return nullptr;
    mxSetField(info, 0, "status", mxCreateString(qp_status_name(r.status)));
    mxSetField(info, 0, "iterations", mxCreateDoubleScalar(static_cast<double>(r.iterations)));
    mxSetField(info, 0, "seconds", mxCreateDoubleScalar(r.seconds));
    mxSetField(info, 0, "objective", mxCreateDoubleScalar(r.objective));
    mxSetField(info, 0, "max_violation", mxCreateDoubleScalar(r.max_violation));
    mxSetField(info, 0, "kernel_evaluations", mxCreateDoubleScalar(static_cast<double>(r.kernel_evaluations)));
    mxSetField(info, 0, "cache_hit_rate", mxCreateDoubleScalar(r.cache_hit_rate));
    mxSetField(info, 0, "clipped_start", mxCreateLogicalScalar(r.clipped_start));
    mxSetField(info, 0, "rho", mxCreateDoubleScalar(r.rho));
    mxSetField(info, 0, "rho_pos", mxCreateDoubleScalar(r.rho_pos));
    mxSetField(info, 0, "rho_neg", mxCreateDoubleScalar(r.rho_neg));
    return info;
}

}  // namespace

// Q is read first because it fixes N, against which c, the bounds, a0 and Aeq are then measured.
// Failures inside a try block are noted in flags and raised after it, so that local vectors and
// the source are destroyed before fail leaves.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 4 || nrhs > 6) {
        fail("boxdescent:nargin", "Expected 4 to 6 input arguments (Q, c, lb, ub, a0, opts); got %d.", nrhs);
    }
    if (nlhs > 2)
        fail("boxdescent:nargout", "At most two output arguments (a, info) are returned; %d were requested.", nlhs);

    // 1. Q: its kind and N.
    const mxArray* Q = prhs[0];
    kernel_description kernel;
    std::size_t n = 0;
    const bool is_kernel = mxIsStruct(Q);
    if (is_kernel) {
        read_kernel(Q, kernel);
        n = static_cast<std::size_t>(kernel.X.samples);
    } else {
        require_real_double(Q, "Argument 1 (Q)", true);
        if (mxGetNumberOfDimensions(Q) != 2 || mxGetM(Q) != mxGetN(Q)) {
            fail("boxdescent:notSquare", "Argument 1 (Q) must be a square matrix; it is %s.", describe(Q).text);
        }
        n = mxGetM(Q);
        // This limit makes the later casts of n to 32 bits exact.
        if (n > static_cast<std::size_t>(INT32_MAX)) {
            fail("boxdescent:sizeMismatch", "Argument 1 (Q) has %llu rows; at most 2147483647 are supported.",
                 static_cast<unsigned long long>(n));
        }
        // A sparse Q holds as many values as its last column start says, which may be far fewer
        // than n * n.
        const std::size_t stored = mxIsSparse(Q) ? mxGetJc(Q)[n] : n * n;
        const double* q = mxGetPr(Q);
        for (std::size_t p = 0; p < stored; ++p) {
            if (!std::isfinite(q[p])) fail("boxdescent:notFinite", "Argument 1 (Q) must hold finite values only.");
        }
        // The solver reads row r of column j as Q(j, r): a Q that is not
        // symmetric would be solved as some other matrix.
        asymmetry asym;
        bool no_memory = false;
        try {
            asym = mxIsSparse(Q) ? find_asymmetry(static_cast<std::int32_t>(n),
                                                  reinterpret_cast<const std::size_t*>(mxGetJc(Q)),
                                                  reinterpret_cast<const std::size_t*>(mxGetIr(Q)), q)
                                 : find_asymmetry(q, static_cast<std::int32_t>(n));
        } catch (const std::bad_alloc&) {
            // Only noted here: raising inside the handler would leave it without disposing of the
            // exception.
            no_memory = true;
        }
        if (no_memory) fail("boxdescent:outOfMemory", "Cannot allocate the symmetry check of argument 1 (Q).");
        // The positions found count from 0 and are reported from 1, as MATLAB users index.
        if (asym.found) {
            fail("boxdescent:notSymmetric",
                 "Argument 1 (Q) must be symmetric; Q(%lld,%lld) is %.17g but Q(%lld,%lld) is %.17g.",
                 static_cast<long long>(asym.row + 1), static_cast<long long>(asym.column + 1), asym.below,
                 static_cast<long long>(asym.column + 1), static_cast<long long>(asym.row + 1), asym.above);
        }
    }

    // 2. c, lb, ub, a0: vectors of N; empty bounds are infinite.
    const double* c = require_vector(prhs[1], "Argument 2 (c)", n, false);
    // An empty array for a bound turns into a null pointer, which the interval check reads as
    // unbounded and the solve step replaces by a filled vector.
    const bool lb_given = !mxIsEmpty(prhs[2]), ub_given = !mxIsEmpty(prhs[3]);
    const double* lb = lb_given ? require_vector(prhs[2], "Argument 3 (lb)", n, true) : nullptr;
    const double* ub = ub_given ? require_vector(prhs[3], "Argument 4 (ub)", n, true) : nullptr;
    // Each element's interval must hold a finite point: lb <= ub, lb below
    // Inf, ub above -Inf (an absent side is unbounded).
    for (std::size_t i = 0; (lb || ub) && i < n; ++i) {
        const double lo = lb ? lb[i] : -inf, hi = ub ? ub[i] : inf;
        // The order test alone is not enough: lb = ub = Inf passes it, yet leaves no finite value.
        // Equal finite bounds, such as 3 and 3, are accepted and fix the element.
        if (lo > hi || lo == inf || hi == -inf) {
            fail("boxdescent:badBounds",
                 "Arguments 3 and 4 (lb, ub) must leave each element a finite value to take (lb <= ub, lb < Inf, "
                 "ub > -Inf); at element %llu lb is %g and ub %g.",
                 static_cast<unsigned long long>(i + 1), lo, hi);
        }
    }
    const double* a0 = nullptr;
    if (nrhs >= 5 && !mxIsEmpty(prhs[4])) a0 = require_vector(prhs[4], "Argument 5 (a0)", n, false);

    // 3. Options.
    qp_options options;
    options.print = &mexPrintf;
    // The solver is given a question to ask rather than an error to raise, since an error from
    // within would skip its destructors. It reports an interruption in result.status, and the
    // error is raised further down.
    options.interrupted = &interrupt_pending;
    equality_description equality;
    if (nrhs >= 6 && !mxIsEmpty(prhs[5])) {
        read_options(prhs[5], options);
        read_equality(prhs[5], n, equality);
    }
    if (equality.Aeq != nullptr) {
        // No point of the box on the equality: refused before any work, in the solver's words.
        static char why[400];
        // An empty text means that a point exists. The buffer is static and outside the try block,
        // so the message survives when the vectors and the string it was copied from are gone.
        why[0] = '\0';
        bool no_memory = false;
        try {
            const std::vector<double> y = equality_labels(equality, n);
            // Absent bounds are written out as infinities here, so the check receives a full
            // vector for each side.
            const std::vector<double> low = lb ? std::vector<double>(lb, lb + n) : std::vector<double>(n, -inf);
            const std::vector<double> high = ub ? std::vector<double>(ub, ub + n) : std::vector<double>(n, inf);
            const std::string reason =
                equality_infeasibility(static_cast<std::int32_t>(n), low.data(), high.data(), equality_of(equality, y));
            // Cuts the text to 399 characters and a terminator if it is longer.
            std::snprintf(why, sizeof why, "%s", reason.c_str());
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
        if (no_memory) fail("boxdescent:outOfMemory", "Cannot allocate the check of the equality Aeq a = beq.");
        if (why[0] != '\0') fail("boxdescent:infeasible", "Fields Aeq and beq of argument 6 (opts): %s.", why);
    }

    // 4. Solve. Everything the solve allocates lives in this scope, which
    //    ends before any error is raised.
    mxArray* a_out = mxCreateDoubleMatrix(n, 1, mxREAL);
    if (a_out == nullptr)
        fail("boxdescent:outOfMemory", "Cannot allocate the result (%llu doubles).",
             static_cast<unsigned long long>(n));
    double* a = mxGetPr(a_out);
    // The result array doubles as the starting point and the solver works on it in place; copying
    // a0 keeps the caller's array unchanged. Without a0 the start is zero.
    for (std::size_t i = 0; i < n; ++i) a[i] = a0 ? a0[i] : 0.0;
    qp_result result;
    bool out_of_memory = false, infeasible = false;
    try {
        // Declared ahead of the branches that fill them, because lb and ub may point into them
        // until the solve has returned.
        std::vector<double> infinite_lb, infinite_ub;
        if (!lb) {
            infinite_lb.assign(n, -inf);
            lb = infinite_lb.data();
        }
        if (!ub) {
            infinite_ub.assign(n, inf);
            ub = infinite_ub.data();
        }
        const std::vector<double> y = equality_labels(equality, n);
        const qp_equality eq = equality_of(equality, y);
        std::unique_ptr<column_source> source;
        if (is_kernel) {
            if (kernel.shift_is_scalar) {
                // A scalar diag of 0.5 with N = 3 becomes {0.5, 0.5, 0.5}. From here on shift is a
                // vector or null, whichever way diag was given.
                kernel.shift_storage.assign(n, kernel.shift_scalar);
                kernel.shift = kernel.shift_storage.data();
            }
            // This route is open only without an equality. It solves at once and leaves source
            // null, which is how the general solve below knows to stand aside.
            if (eq.y == nullptr && factored_form_applies(kernel.f, kernel.shift, static_cast<std::int32_t>(n))) {
                // Linear: solved through w = X D a, no column formed.
                result = solve_factored_qp({kernel.X, kernel.y, kernel.shift}, c, lb, ub, a, options);
            } else {
                source.reset(new kernel_source(kernel.X, kernel.f, kernel.y, kernel.shift));
            }
        } else if (mxIsSparse(Q)) {
            source.reset(new sparse_source(static_cast<std::int32_t>(n),
                                           reinterpret_cast<const std::size_t*>(mxGetJc(Q)),
                                           reinterpret_cast<const std::size_t*>(mxGetIr(Q)), mxGetPr(Q)));
        } else {
            source.reset(new dense_source(mxGetPr(Q), static_cast<std::int32_t>(n)));
        }
        // Dense, sparse and kernel matrices meet here: the solver sees each through the same
        // column_source interface.
        if (source) result = solve_box_qp(*source, c, lb, ub, a, options, eq);
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (const qp_infeasible&) {
        infeasible = true;  // checked above; the solver's own check agrees
    }
    // The try block has ended, so its vectors and the source are already released; the result
    // array is destroyed by hand before raising.
    if (infeasible) {
        mxDestroyArray(a_out);
        fail("boxdescent:infeasible", "Fields Aeq and beq of argument 6 (opts): no point of the box meets Aeq a = beq.");
    }
    // An interrupted run gives an error instead of a partly solved a, so a caller cannot mistake
    // one for a finished result.
    if (result.status == qp_status::interrupted) {
        mxDestroyArray(a_out);
        fail("boxdescent:interrupted", "Interrupted after %lld steps (%.2f s); no result is returned.",
             static_cast<long long>(result.iterations), result.seconds);
    }
    if (out_of_memory) {
        mxDestroyArray(a_out);
        fail("boxdescent:outOfMemory",
             "Out of memory for the solve of %llu variables; a smaller opts.cache_mb may help.",
             static_cast<unsigned long long>(n));
    }
    if (a0 == nullptr) result.clipped_start = false;  // the start was ours: zero, put into the box

    // Filled even when nlhs is 0, because MATLAB then still takes the first result as ans.
    plhs[0] = a_out;
    // The info struct is built only when a second output is asked for.
    if (nlhs >= 2) {
        plhs[1] = info_struct(result);
        if (plhs[1] == nullptr) fail("boxdescent:outOfMemory", "Cannot allocate the info struct.");
    }
}
