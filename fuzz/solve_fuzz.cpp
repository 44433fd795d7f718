// libFuzzer target: [a, info] = boxdescent_solve(Q, c, lb, ub, a0, opts)
// through our own MATLAB layer, under AddressSanitizer,
// UndefinedBehaviorSanitizer and LeakSanitizer. Q is dense, sparse, a kernel
// struct or anything else; the other arguments of right and wrong sizes,
// classes and values; the options any mix of good, bad and unknown fields,
// among them the equality Aeq a = beq (one row of +-1 or two one-hot rows,
// with a beq the box meets, or spoilt).
//
// Judged here, independently of the gateway's checks: a call that breaks the
// contract ends in a boxdescent:* error with nothing stored; a call that keeps
// it returns a point inside the box and the documented info. Where the
// problem is convex by construction and the box finite, a 'converged' point
// must satisfy the optimality conditions on a gradient computed afresh in long
// double, and info.objective must be its objective, both to within what the
// solver's rounding can explain (see tolerances()). 'unbounded' needs an
// infinite bound, and for an exactly known convex Q a direction of zero
// curvature and descent inside the box; 'nonconvex' needs a Q that is not
// positive semidefinite by construction. With an equality the point meets
// it to the rounding of the steps, a converged one satisfies the conditions
// with info.rho (rho_pos, rho_neg) as the multipliers, and a refusal of Aeq
// or beq carries the identifier its fault calls for. Every call leaves every
// argument as it was and no array behind. Anything else aborts, which the
// fuzzer reports.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.h"
#include "platform/mex_host.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using boxdescent::fuzz::random_array;
using boxdescent::fuzz::value;
using real = long double;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr real unit_roundoff = 0x1p-53L;

// The call under test, shown when a property fails.
const std::vector<mxArray*>* current_call = nullptr;

void show(const mxArray* a, const std::string& name) {
    if (a == nullptr) return;
    std::fprintf(stderr, "  %s: class %d, %zu x %zu%s\n", name.c_str(), static_cast<int>(mxGetClassID(a)), mxGetM(a),
                 mxGetN(a), mxIsSparse(a) ? ", sparse" : "");
    if (mxIsStruct(a) && mxGetNumberOfElements(a) >= 1) {
        for (int k = 0; k < mxGetNumberOfFields(a); ++k)
            show(mxGetField(a, 0, mxGetFieldNameByNumber(a, k)), name + "." + mxGetFieldNameByNumber(a, k));
    } else if (mxIsChar(a)) {
        char text[80] = "";
        mxGetString(a, text, sizeof text);
        std::fprintf(stderr, "    '%s'\n", text);
    } else if (mxIsDouble(a)) {
        const std::size_t count = mxIsSparse(a) ? mxGetJc(a)[mxGetN(a)] : mxGetNumberOfElements(a);
        for (std::size_t k = 0; k < count && k < 160; ++k)
            std::fprintf(stderr, "%s%.17g", k % 8 ? " " : "    ", mxGetPr(a)[k]);
        if (count > 0) std::fprintf(stderr, "\n");
    }
}

[[noreturn]] void violated(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "property violated: %s %s\n", what, detail.c_str());
    if (current_call != nullptr) {
        for (std::size_t k = 0; k < current_call->size(); ++k)
            show((*current_call)[k], "argument " + std::to_string(k + 1));
    }
    std::abort();
}

// Multiples of 1/4 in [-limit, limit]: their products and short sums are exact.
double quarter(FuzzedDataProvider& in, int limit) { return in.ConsumeIntegralInRange(-4 * limit, 4 * limit) / 4.0; }

mxArray* text(const char* s) { return mxCreateString(s); }

mxArray* matrix(std::size_t m, std::size_t n, const std::vector<double>& v) {
    mxArray* a = mxCreateDoubleMatrix(m, n, mxREAL);
    std::copy(v.begin(), v.end(), mxGetPr(a));
    return a;
}

// The same matrix stored sparse; zeros dropped, or sometimes kept as stored zeros.
mxArray* sparse_of(std::size_t m, std::size_t n, const std::vector<double>& v, bool keep_zeros) {
    std::size_t nnz = 0;
    for (double x : v) nnz += keep_zeros || x != 0.0;
    mxArray* a = mxCreateSparse(m, n, std::max<std::size_t>(nnz, 1), mxREAL);
    mwIndex* jc = mxGetJc(a);
    mwIndex* ir = mxGetIr(a);
    double* pr = mxGetPr(a);
    std::size_t p = 0;
    for (std::size_t j = 0; j < n; ++j) {
        jc[j] = p;
        for (std::size_t i = 0; i < m; ++i) {
            const double x = v[i + m * j];
            if (!keep_zeros && x == 0.0) continue;
            ir[p] = i;
            pr[p++] = x;
        }
    }
    jc[n] = p;
    return a;
}

struct field_list {
    std::vector<std::string> names;
    std::vector<mxArray*> values;
    void add(const char* name, mxArray* v) {
        names.push_back(name);
        values.push_back(v);
    }
    mxArray* make(std::size_t m = 1, std::size_t n = 1) {
        std::vector<const char*> p;
        for (const std::string& s : names) p.push_back(s.c_str());
        mxArray* s = mxCreateStructMatrix(m, n, static_cast<int>(p.size()), p.data());
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (m * n >= 1)
                mxSetField(s, 0, p[k], values[k]);
            else
                mxDestroyArray(values[k]);
        }
        return s;
    }
};

// A struct of the given fields, mostly 1x1; sometimes 1x2 (its second
// element empty) or 0x0, which are not options.
mxArray* record(FuzzedDataProvider& in, field_list& f) {
    const int shape = in.ConsumeIntegralInRange(0, 19);
    if (shape == 0) return f.make(1, 2);
    if (shape == 1) return f.make(0, 0);
    return f.make();
}

// A vector of n values: mostly tame, sometimes with the awkward ones.
std::vector<double> values(FuzzedDataProvider& in, std::size_t n, int limit, bool wild) {
    std::vector<double> v(n);
    for (double& x : v) x = wild && in.ConsumeIntegralInRange(0, 3) == 0 ? value(in) : quarter(in, limit);
    return v;
}

// A vector argument of n elements, or something that is not one.
mxArray* vector_arg(FuzzedDataProvider& in, std::size_t n, const std::vector<double>& v) {
    switch (in.ConsumeIntegralInRange(0, 24)) {
        case 0: return random_array(in);
        case 1: return mxCreateDoubleMatrix(0, 0, mxREAL);
        case 2: return matrix(n + 1, 1, std::vector<double>(n + 1, 1.0));
        case 3: return n > 0 ? matrix(n - 1, 1, std::vector<double>(n - 1, 0.5)) : mxCreateDoubleMatrix(1, 1, mxREAL);
        case 4: return sparse_of(n, 1, v, false);
        case 5: return matrix(n, 2, std::vector<double>(2 * n, 0.0));
        case 6: {
            mxArray* a = mxCreateDoubleMatrix(n, 1, mxCOMPLEX);
            std::copy(v.begin(), v.end(), mxGetPr(a));
            return a;
        }
        case 7:
        case 8:
        case 9: return matrix(1, n, v);
        default: return matrix(n, 1, v);
    }
}

mxArray* scalar_field(FuzzedDataProvider& in, std::initializer_list<double> good) {
    const int pick = in.ConsumeIntegralInRange(0, 15);
    if (pick == 0) return random_array(in);
    if (pick == 1) return mxCreateDoubleScalar(value(in));
    if (pick == 2) return mxCreateLogicalScalar(in.ConsumeBool());
    return mxCreateDoubleScalar(good.begin()[in.ConsumeIntegralInRange<std::size_t>(0, good.size() - 1)]);
}

mxArray* string_field(FuzzedDataProvider& in, std::initializer_list<const char*> good) {
    static const char* bad[] = {"",
                                "RBF",
                                "gauss",
                                "linear ",
                                "of",
                                "iterations",
                                "a name far longer than any value of a string option could ever be, to overflow"};
    const int pick = in.ConsumeIntegralInRange(0, 11);
    if (pick == 0) return random_array(in);
    if (pick == 1) {
        const mwSize dims[2] = {2, 3};
        return mxCreateCharArray(2, dims);
    }
    if (pick <= 3) return text(bad[in.ConsumeIntegralInRange<std::size_t>(0, std::size(bad) - 1)]);
    return text(good.begin()[in.ConsumeIntegralInRange<std::size_t>(0, good.size() - 1)]);
}

// What the target knows of Q by construction.
struct q_facts {
    bool psd_dense = false;  // a dense or sparse B'B + D with exactly representable entries
};

// X: d x n samples; and the kernel's other fields.
mxArray* kernel_arg(FuzzedDataProvider& in, std::size_t n) {
    const std::size_t d = in.ConsumeIntegralInRange<std::size_t>(1, 4);
    const bool wild = in.ConsumeIntegralInRange(0, 4) == 0;
    const std::vector<double> x = values(in, d * n, 2, wild);
    field_list f;
    const int x_kind = in.ConsumeIntegralInRange(0, 19);
    if (x_kind == 0)
        f.add("X", random_array(in));
    else if (x_kind == 1)
        f.add("X", mxCreateDoubleMatrix(d, 0, mxREAL));
    else if (x_kind <= 6)
        f.add("X", sparse_of(d, n, x, x_kind == 3));
    else if (x_kind != 7)
        f.add("X", matrix(d, n, x));  // 7: no X at all
    if (in.ConsumeBool()) {
        std::vector<double> y(n);
        for (double& v : y) v = in.ConsumeBool() ? (in.ConsumeBool() ? 1.0 : -1.0) : quarter(in, 2);
        if (in.ConsumeIntegralInRange(0, 7) == 0) y = values(in, n, 2, true);
        f.add("y", vector_arg(in, n, y));
    }
    if (in.ConsumeIntegralInRange(0, 5) != 0) f.add("kernel", string_field(in, {"linear", "rbf", "poly", "sigmoid"}));
    if (in.ConsumeBool()) f.add("gamma", scalar_field(in, {0.0, 0.25, 0.5, 1.0, 2.0, -0.5}));
    if (in.ConsumeBool()) f.add("degree", scalar_field(in, {0.0, 1.0, 2.0, 3.0, 4.0, 2.5, -1.0, 1001.0}));
    if (in.ConsumeBool()) f.add("coef0", scalar_field(in, {0.0, 0.5, 1.0, -1.0}));
    if (in.ConsumeBool()) {
        if (in.ConsumeBool()) {
            f.add("diag", scalar_field(in, {0.0, 0.5, 1.0, -0.25}));
        } else {
            std::vector<double> s(n);
            for (double& v : s) v = in.ConsumeIntegralInRange(0, 8) / 4.0;
            f.add("diag", vector_arg(in, n, s));
        }
    }
    if (in.ConsumeIntegralInRange(0, 15) == 0) f.add(in.ConsumeBool() ? "x" : "C", mxCreateDoubleScalar(1.0));
    return record(in, f);
}

mxArray* q_arg(FuzzedDataProvider& in, std::size_t n, q_facts& facts) {
    const int kind = in.ConsumeIntegralInRange(0, 15);
    if (kind <= 6) {
        // B'B + D: positive semidefinite, and exact in doubles (multiples of
        // 1/16 below 2^10, times a power of 4).
        const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(0, 4);
        std::vector<double> b(k * n);
        for (double& v : b) v = quarter(in, 3);
        const int scale = in.ConsumeIntegralInRange(0, 5) == 0 ? in.ConsumeIntegralInRange(-12, 12) : 0;
        const bool shifted = in.ConsumeBool();
        std::vector<double> q(n * n);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                double s = 0.0;
                for (std::size_t r = 0; r < k; ++r) s += b[r + k * i] * b[r + k * j];
                if (i == j && shifted) s += in.ConsumeIntegralInRange(0, 8) / 4.0;
                q[i + n * j] = std::ldexp(s, 2 * scale);
            }
        }
        facts.psd_dense = true;
        return kind <= 3 ? matrix(n, n, q) : sparse_of(n, n, q, kind == 6);
    }
    if (kind <= 8) {
        // Anything, mostly mirrored into a symmetric, often indefinite, Q:
        // only the contract and the box are judged.
        std::vector<double> q = values(in, n * n, 4, true);
        if (in.ConsumeIntegralInRange(0, 3) != 0) {
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < i; ++j) q[j + n * i] = q[i + n * j];
            }
        }
        return kind == 7 ? matrix(n, n, q) : sparse_of(n, n, q, false);
    }
    if (kind <= 13) return kernel_arg(in, n);
    if (kind == 14) return matrix(n, n + 1, std::vector<double>(n * (n + 1), 1.0));
    return random_array(in);
}

// Bounds mostly lb <= ub, with infinite, equal and signed-zero ones.
void bounds(FuzzedDataProvider& in, std::size_t n, std::vector<double>& lb, std::vector<double>& ub, bool finite) {
    lb.resize(n);
    ub.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int pick = in.ConsumeIntegralInRange(0, 11);
        lb[i] = quarter(in, 4);
        ub[i] = lb[i] + in.ConsumeIntegralInRange(0, 24) / 4.0;
        if (finite) continue;
        if (pick == 0) lb[i] = -inf;
        if (pick == 1) ub[i] = inf;
        if (pick == 2) lb[i] = -inf, ub[i] = inf;
        if (pick == 3) lb[i] = -0.0, ub[i] = 0.0;
        if (pick == 4) std::swap(lb[i], ub[i]);
        if (pick == 5) (in.ConsumeBool() ? lb[i] : ub[i]) = value(in);
    }
}

// The equality Aeq a = beq: one row of +-1 or two rows one-hot per column,
// with the sums of a point of the box (a quarter clipped into each interval,
// or a vertex of it), so exact; sometimes spoilt in a value, the shape, the
// class, beq's values, or one of the pair left out.
void equality_fields(FuzzedDataProvider& in, std::size_t n, const std::vector<double>& lb,
                     const std::vector<double>& ub, field_list& f) {
    const std::size_t rows = in.ConsumeBool() ? 1 : 2;
    const bool vertex = in.ConsumeIntegralInRange(0, 7) == 0;
    std::vector<double> A(rows * n, 0.0), b(rows, 0.0), low(rows, 0.0), high(rows, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const double lo = lb[j], hi = ub[j];
        double p = std::max(lo, std::min(hi, quarter(in, 4)));
        if (vertex && std::isfinite(lo) && std::isfinite(hi)) p = in.ConsumeBool() ? lo : hi;
        const std::size_t r = rows == 1 ? 0 : in.ConsumeBool();
        const double e = rows == 1 && in.ConsumeBool() ? -1.0 : 1.0;
        A[r + rows * j] = e;
        b[r] += e * p;
        low[r] += e > 0 ? lo : -hi;
        high[r] += e > 0 ? hi : -lo;
    }
    const std::size_t r = in.ConsumeIntegralInRange<std::size_t>(0, rows - 1);
    switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0:
            if (n > 0) {
                static const double wrong[] = {2.0, 0.0, -2.0, 0.5, -1.0};
                const std::size_t j = in.ConsumeIntegralInRange<std::size_t>(0, n - 1);
                A[r + rows * j] = in.ConsumeBool() ? wrong[in.ConsumeIntegralInRange(0, 4)] : value(in);
            }
            break;
        case 1:
            // Beyond the box's range of the sum, where that side is finite.
            if (std::isfinite(high[r]) && in.ConsumeBool())
                b[r] = high[r] + std::max(1.0, std::fabs(high[r]));
            else if (std::isfinite(low[r]))
                b[r] = low[r] - std::max(1.0, std::fabs(low[r]));
            break;
        case 2:
            b[r] = in.ConsumeBool() ? std::numeric_limits<double>::quiet_NaN() : (in.ConsumeBool() ? inf : -inf);
            break;
        case 3:
            // An end of the range: feasible at a single vertex.
            if (std::isfinite(high[r]) && in.ConsumeBool())
                b[r] = high[r];
            else if (std::isfinite(low[r]))
                b[r] = low[r];
            break;
        case 4: b[r] = value(in); break;
        default: break;
    }
    mxArray* a_arg = nullptr;
    switch (in.ConsumeIntegralInRange(0, 29)) {
        case 0: a_arg = random_array(in); break;
        case 1: a_arg = sparse_of(rows, n, A, in.ConsumeBool()); break;
        case 2: {
            a_arg = mxCreateDoubleMatrix(rows, n, mxCOMPLEX);
            std::copy(A.begin(), A.end(), mxGetPr(a_arg));
            break;
        }
        case 3: {
            const mwSize dims[2] = {rows, n};
            a_arg = mxCreateCharArray(2, dims);
            break;
        }
        case 4: {
            a_arg = mxCreateNumericMatrix(rows, n, mxINT32_CLASS, mxREAL);
            auto* v = static_cast<std::int32_t*>(mxGetData(a_arg));
            for (std::size_t k = 0; k < A.size(); ++k)
                v[k] = A[k] == 1.0 || A[k] == -1.0 ? static_cast<std::int32_t>(A[k]) : 0;
            break;
        }
        case 5: a_arg = matrix(n, rows, A); break;  // transposed
        case 6: a_arg = matrix(rows, n + 1, std::vector<double>(rows * (n + 1), 1.0)); break;
        case 7: a_arg = matrix(3, n, std::vector<double>(3 * n, 1.0)); break;
        case 8: {
            const mwSize dims[3] = {rows, n, 2};
            a_arg = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
            std::copy(A.begin(), A.end(), mxGetPr(a_arg));
            break;
        }
        default: a_arg = matrix(rows, n, A); break;
    }
    mxArray* b_arg = nullptr;
    switch (in.ConsumeIntegralInRange(0, 19)) {
        case 0: b_arg = random_array(in); break;
        case 1: b_arg = sparse_of(rows, 1, b, false); break;
        case 2: {
            b_arg = mxCreateDoubleMatrix(rows, 1, mxCOMPLEX);
            std::copy(b.begin(), b.end(), mxGetPr(b_arg));
            break;
        }
        case 3: b_arg = text(rows == 1 ? "a" : "ab"); break;
        case 4: b_arg = matrix(3 - rows, 1, std::vector<double>(3 - rows, 0.0)); break;  // the other form's length
        case 5:
        case 6: b_arg = matrix(1, rows, b); break;
        default: b_arg = matrix(rows, 1, b); break;
    }
    switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0: mxDestroyArray(b_arg), b_arg = nullptr; break;
        case 1: mxDestroyArray(a_arg), a_arg = nullptr; break;
        case 2: mxDestroyArray(a_arg), a_arg = mxCreateDoubleMatrix(0, 0, mxREAL); break;  // empty: absent
        default: break;
    }
    if (a_arg != nullptr) f.add("Aeq", a_arg);
    if (b_arg != nullptr) f.add("beq", b_arg);
}

mxArray* opts_arg(FuzzedDataProvider& in, std::size_t n, bool limited, const std::vector<double>& lb,
                  const std::vector<double>& ub) {
    if (!limited && in.ConsumeIntegralInRange(0, 9) == 0) return in.ConsumeBool() ? random_array(in) : text("off");
    field_list f;
    if (limited)
        f.add("max_iter", mxCreateDoubleScalar(in.ConsumeIntegralInRange(0, 300)));
    else if (in.ConsumeIntegralInRange(0, 3) == 0)
        f.add("max_iter", scalar_field(in, {1e3, 9e18, inf, -1.0, 2.5}));
    if (in.ConsumeBool()) f.add("eps", scalar_field(in, {1e-3, 1e-5, 1e-8, 1e-12, 1e300, 0.0, -1.0, inf}));
    if (in.ConsumeBool())
        f.add("working_set", scalar_field(in, {2.0, 3.0, 4.0, static_cast<double>(n), 4096.0, 1.0, 2.5}));
    if (in.ConsumeBool()) f.add("shrinking", scalar_field(in, {0.0, 1.0, 0.5, 2.0}));
    if (in.ConsumeIntegralInRange(0, 2) == 0)
        f.add("cache_mb", scalar_field(in, {0.0, 1e-6, 1.0, 100.0, 1e9, 2e9, -1.0}));
    if (in.ConsumeIntegralInRange(0, 2) == 0) f.add("threads", scalar_field(in, {1.0, 2.0, 3.0, 0.0, 1025.0, 1.5}));
    if (in.ConsumeIntegralInRange(0, 3) == 0) f.add("max_seconds", scalar_field(in, {0.0, 1e-3, 10.0, inf, -1.0}));
    if (in.ConsumeIntegralInRange(0, 3) == 0) f.add("display", string_field(in, {"off", "final", "iter"}));
    if (in.ConsumeIntegralInRange(0, 15) == 0) f.add(in.ConsumeBool() ? "tol" : "MaxIter", mxCreateDoubleScalar(1.0));
    if (in.ConsumeIntegralInRange(0, 2) == 0) equality_fields(in, n, lb, ub, f);
    return record(in, f);
}

// ---- The contract, judged from the arrays -----------------------------------

bool real_double(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a); }
bool full_real_double(const mxArray* a) { return real_double(a) && !mxIsSparse(a); }
bool is_vector_of(const mxArray* a, std::size_t n) {
    return mxGetNumberOfDimensions(a) == 2 && (mxGetM(a) == 1 || mxGetN(a) == 1) && mxGetNumberOfElements(a) == n;
}
bool all_finite(const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}
bool finite_vector(const mxArray* a, std::size_t n) {
    return full_real_double(a) && is_vector_of(a, n) && all_finite(mxGetPr(a), n);
}
// Stored values of a double array (sparse: those stored).
std::size_t stored(const mxArray* a) { return mxIsSparse(a) ? mxGetJc(a)[mxGetN(a)] : mxGetNumberOfElements(a); }
bool is_scalar(const mxArray* a) {
    return (mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a) && mxGetNumberOfElements(a) == 1 && !mxIsSparse(a);
}
// A field's value, an empty one counting as absent.
const mxArray* field(const mxArray* s, const char* name) {
    const mxArray* f = mxGetField(s, 0, name);
    return f != nullptr && !mxIsEmpty(f) ? f : nullptr;
}
bool only_fields(const mxArray* s, std::initializer_list<const char*> known) {
    if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1) return false;
    for (int k = 0; k < mxGetNumberOfFields(s); ++k) {
        bool found = false;
        for (const char* n : known) found = found || std::strcmp(n, mxGetFieldNameByNumber(s, k)) == 0;
        if (!found) return false;
    }
    return true;
}
// A row string of fewer than 64 characters, or false.
bool string_of(const mxArray* a, std::string& out) {
    if (!mxIsChar(a) || mxGetM(a) > 1) return false;
    char buffer[64];
    if (mxGetString(a, buffer, sizeof buffer) != 0) return false;
    out = buffer;
    return true;
}

enum class kernel { linear, rbf, poly, sigmoid };

struct kernel_facts {
    const mxArray* X = nullptr;
    std::size_t d = 0;
    const double* y = nullptr;
    kernel kind = kernel::rbf;
    double gamma = 0, coef0 = 0, degree = 3;
    std::vector<double> diag;
};

bool read_kernel(const mxArray* s, kernel_facts& k, std::size_t& n) {
    if (!only_fields(s, {"X", "y", "kernel", "gamma", "degree", "coef0", "diag"})) return false;
    const mxArray* X = mxGetField(s, 0, "X");  // an empty one too: no samples, or no features
    if (X == nullptr || !real_double(X) || mxGetNumberOfDimensions(X) != 2 || mxGetN(X) > 2147483647u) return false;
    if (!all_finite(mxGetPr(X), stored(X))) return false;
    k.X = X;
    k.d = mxGetM(X);
    n = mxGetN(X);
    // An empty X may claim up to 2^31 - 1 samples; no c built here has that
    // many elements (arrays that large hold no data), so the call must fail.
    if (n > (std::size_t{1} << 20)) return false;
    if (const mxArray* y = field(s, "y")) {
        if (!finite_vector(y, n)) return false;
        k.y = mxGetPr(y);
    }
    std::string name = "rbf";
    if (const mxArray* f = field(s, "kernel")) {
        if (!string_of(f, name)) return false;
    }
    if (name == "linear")
        k.kind = kernel::linear;
    else if (name == "rbf")
        k.kind = kernel::rbf;
    else if (name == "poly")
        k.kind = kernel::poly;
    else if (name == "sigmoid")
        k.kind = kernel::sigmoid;
    else
        return false;
    k.gamma = k.d > 0 ? 1.0 / static_cast<double>(k.d) : 1.0;
    if (const mxArray* g = field(s, "gamma")) {
        if (!is_scalar(g)) return false;
        k.gamma = mxGetScalar(g);
    }
    if (!std::isfinite(k.gamma) || k.gamma < 0) return false;
    if (const mxArray* g = field(s, "degree")) {
        if (!is_scalar(g)) return false;
        k.degree = mxGetScalar(g);
        if (!(k.degree >= 0 && k.degree <= 1000 && k.degree == std::floor(k.degree))) return false;
    }
    if (const mxArray* g = field(s, "coef0")) {
        if (!is_scalar(g)) return false;
        k.coef0 = mxGetScalar(g);
    }
    if (!std::isfinite(k.coef0)) return false;
    k.diag.assign(n, 0.0);
    if (const mxArray* g = field(s, "diag")) {
        if (mxGetNumberOfElements(g) == 1) {
            if (!is_scalar(g) || !std::isfinite(mxGetScalar(g))) return false;
            k.diag.assign(n, mxGetScalar(g));
        } else {
            if (!finite_vector(g, n)) return false;
            k.diag.assign(mxGetPr(g), mxGetPr(g) + n);
        }
    }
    return true;
}

struct options {
    double eps = 1e-3;
    long long max_iter = -1;  // none given: the default, ten million or more
    std::int32_t working_set = 2;
};

bool read_options(const mxArray* s, options& o) {
    if (!only_fields(
            s, {"eps", "cache_mb", "threads", "max_iter", "max_seconds", "working_set", "shrinking", "display",
                "Aeq", "beq"})) {
        return false;
    }
    struct range {
        const char* name;
        double low, high;
        bool whole;
    };
    static const range ranges[] = {{"eps", 0, inf, false},         {"cache_mb", 0, 1e9, false},
                                   {"threads", 1, 1024, true},     {"max_iter", 0, inf, false},
                                   {"max_seconds", 0, inf, false}, {"working_set", 2, 4096, true},
                                   {"shrinking", 0, 1, true}};
    for (const range& r : ranges) {
        const mxArray* v = field(s, r.name);
        if (v == nullptr) continue;
        if (!is_scalar(v)) return false;
        const double x = mxGetScalar(v);
        if (!(x >= r.low && x <= r.high) || (r.whole && x != std::floor(x))) return false;
        if (std::strcmp(r.name, "eps") == 0) o.eps = x;
        if (std::strcmp(r.name, "max_iter") == 0 && x < 9e18) o.max_iter = static_cast<long long>(x);
        if (std::strcmp(r.name, "working_set") == 0) o.working_set = static_cast<std::int32_t>(x);
    }
    if (!(o.eps > 0.0) || !std::isfinite(o.eps)) return false;
    if (const mxArray* v = field(s, "display")) {
        std::string t;
        if (!string_of(v, t) || (t != "off" && t != "iter" && t != "final")) return false;
    }
    return true;
}

// The equality as the target reads it: the sum over group k of e_i a_i is
// target[k], with e_i = y_i and one group for one row of Aeq, e_i = 1 and
// the rows' variables as the two groups for two.
struct equality_facts {
    std::size_t groups = 0;  // 0: no equality
    std::vector<double> y;   // +1: first row (or y_i itself, one row), -1: second
    double target[2] = {0, 0};
    std::size_t group(std::size_t i) const { return groups == 2 && y[i] < 0 ? 1 : 0; }
    double weight(std::size_t i) const { return groups == 2 ? 1.0 : y[i]; }
};

// Everything the checks of a call that keeps the contract need.
struct call_facts {
    std::size_t n = 0;
    const mxArray* Q = nullptr;
    bool is_kernel = false;
    kernel_facts k;
    const double* c = nullptr;
    std::vector<double> lb, ub;
    const double* a0 = nullptr;
    options o;
    equality_facts eq;
    // A call that breaks the contract only in its equality: the identifier
    // it must be refused with. A beq within rounding of the box's range may
    // be taken or refused as infeasible.
    std::string refusal;
    bool may_be_infeasible = false;
    long double excess[2] = {0, 0};  // how far beyond the range such a beq lies
};

// Q(i, j) == Q(j, i) for every stored element, an absent one being zero.
bool symmetric(const mxArray* Q) {
    const std::size_t n = mxGetM(Q);
    std::vector<double> full(n * n, 0.0);
    const double* pr = mxGetPr(Q);
    if (mxIsSparse(Q)) {
        const mwIndex* jc = mxGetJc(Q);
        const mwIndex* ir = mxGetIr(Q);
        for (std::size_t j = 0; j < n; ++j) {
            for (mwIndex p = jc[j]; p < jc[j + 1]; ++p) full[ir[p] + n * j] = pr[p];
        }
    } else {
        std::copy(pr, pr + n * n, full.begin());
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (full[i + n * j] != full[j + n * i]) return false;
        }
    }
    return true;
}

// Aeq and beq of opts, an empty one absent; false with f.refusal set when
// they break the contract. Checked in the order a caller reads them: Aeq's
// class, shape and values, then beq's, then whether the box meets them.
bool read_equality(const mxArray* s, call_facts& f) {
    const mxArray* A = field(s, "Aeq");
    const mxArray* b = field(s, "beq");
    const std::size_t n = f.n;
    if (A == nullptr && b == nullptr) return true;
    auto refuse = [&](const char* id) {
        f.refusal = id;
        return false;
    };
    if (A == nullptr || b == nullptr) return refuse("boxdescent:badEquality");
    if (!full_real_double(A)) return refuse("boxdescent:notRealDouble");
    const std::size_t rows = mxGetM(A);
    if (mxGetNumberOfDimensions(A) != 2 || (rows != 1 && rows != 2) || mxGetN(A) != n)
        return refuse("boxdescent:badEquality");
    const double* v = mxGetPr(A);
    equality_facts& e = f.eq;
    e.y.assign(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        if (rows == 1) {
            if (v[j] != 1.0 && v[j] != -1.0) return refuse("boxdescent:badEquality");
            e.y[j] = v[j];
        } else {
            const double top = v[2 * j], bottom = v[2 * j + 1];
            if (!((top == 1.0 && bottom == 0.0) || (top == 0.0 && bottom == 1.0)))
                return refuse("boxdescent:badEquality");
            e.y[j] = top == 1.0 ? 1.0 : -1.0;
        }
    }
    if (!full_real_double(b)) return refuse("boxdescent:notRealDouble");
    if (!is_vector_of(b, rows) || !all_finite(mxGetPr(b), rows)) return refuse("boxdescent:badEquality");
    e.groups = rows;
    for (std::size_t k = 0; k < rows; ++k) e.target[k] = mxGetPr(b)[k];
    // The range of each group's sum over the box, in long double; a target
    // beyond it by more than a relative 2^-30 (of the target and the finite
    // bounds) has no point of the box, one within 2^-30 is a matter of rounding.
    bool infeasible = false;
    for (std::size_t k = 0; k < rows; ++k) {
        real lo = 0, hi = 0, size = std::fabs(static_cast<real>(e.target[k]));
        for (std::size_t i = 0; i < n; ++i) {
            if (e.group(i) != k) continue;
            const real lb = f.lb[i], ub = f.ub[i];
            lo += e.weight(i) > 0 ? lb : -ub;
            hi += e.weight(i) > 0 ? ub : -lb;
            if (std::isfinite(lb)) size += std::fabs(lb);
            if (std::isfinite(ub)) size += std::fabs(ub);
        }
        const real t = e.target[k];
        const real beyond = t < lo ? lo - t : (t > hi ? t - hi : 0);
        // Beyond 2^1000 a caller's sums in doubles may overflow: either outcome.
        if (beyond > 0x1p-30L * size && size < 0x1p1000L) infeasible = true;
        if (beyond > 0 || size >= 0x1p1000L) f.may_be_infeasible = true;
        f.excess[k] = beyond;
    }
    if (infeasible) return refuse("boxdescent:infeasible");
    return true;
}

bool keeps_contract(int nlhs, const std::vector<mxArray*>& a, call_facts& f) {
    if (a.size() < 4 || a.size() > 6 || nlhs > 2) return false;
    f.Q = a[0];
    if (mxIsStruct(a[0])) {
        f.is_kernel = true;
        if (!read_kernel(a[0], f.k, f.n)) return false;
    } else {
        if (!real_double(a[0]) || mxGetNumberOfDimensions(a[0]) != 2 || mxGetM(a[0]) != mxGetN(a[0])) return false;
        f.n = mxGetM(a[0]);
        if (f.n > 2147483647u || !all_finite(mxGetPr(a[0]), stored(a[0]))) return false;
        if (!symmetric(a[0])) return false;
    }
    const std::size_t n = f.n;
    if (!finite_vector(a[1], n)) return false;
    f.c = mxGetPr(a[1]);
    f.lb.assign(n, -inf);
    f.ub.assign(n, inf);
    for (int side = 2; side <= 3; ++side) {
        if (mxIsEmpty(a[side])) continue;
        if (!full_real_double(a[side]) || !is_vector_of(a[side], n)) return false;
        const double* v = mxGetPr(a[side]);
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(v[i])) return false;
        }
        (side == 2 ? f.lb : f.ub).assign(v, v + n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (f.lb[i] > f.ub[i] || f.lb[i] == inf || f.ub[i] == -inf) return false;
    }
    if (a.size() >= 5 && !mxIsEmpty(a[4])) {
        if (!finite_vector(a[4], n)) return false;
        f.a0 = mxGetPr(a[4]);
    }
    if (a.size() >= 6 && !mxIsEmpty(a[5]) && (!read_options(a[5], f.o) || !read_equality(a[5], f))) return false;
    return true;
}

// ---- What a result must satisfy ----------------------------------------------

// Q(i, j) of a dense or sparse Q as stored, or of the kernel in long double,
// with a bound on how far the solver's computed element can lie from it.
struct exact_q {
    std::size_t n = 0;
    std::vector<real> q, error;
    real at(std::size_t i, std::size_t j) const { return q[i + n * j]; }
};

exact_q exact_of(const call_facts& f) {
    exact_q e;
    const std::size_t n = e.n = f.n;
    e.q.assign(n * n, 0.0L);
    e.error.assign(n * n, 0.0L);
    if (!f.is_kernel) {
        const double* pr = mxGetPr(f.Q);
        if (mxIsSparse(f.Q)) {
            const mwIndex* jc = mxGetJc(f.Q);
            const mwIndex* ir = mxGetIr(f.Q);
            for (std::size_t j = 0; j < n; ++j) {
                for (mwIndex p = jc[j]; p < jc[j + 1]; ++p) e.q[ir[p] + n * j] = pr[p];
            }
        } else {
            for (std::size_t p = 0; p < n * n; ++p) e.q[p] = pr[p];
        }
        return e;
    }
    const kernel_facts& k = f.k;
    const std::size_t d = k.d;
    std::vector<real> x(d * n, 0.0L);
    const double* pr = mxGetPr(k.X);
    if (mxIsSparse(k.X)) {
        const mwIndex* jc = mxGetJc(k.X);
        const mwIndex* ir = mxGetIr(k.X);
        for (std::size_t j = 0; j < n; ++j) {
            for (mwIndex p = jc[j]; p < jc[j + 1]; ++p) x[ir[p] + d * j] = pr[p];
        }
    } else {
        for (std::size_t p = 0; p < d * n; ++p) x[p] = pr[p];
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            real dot = 0, absdot = 0, dist = 0, norms = 0;
            for (std::size_t r = 0; r < d; ++r) {
                const real u = x[r + d * i], v = x[r + d * j];
                dot += u * v;
                absdot += std::fabs(u * v);
                dist += (u - v) * (u - v);
                norms += u * u + v * v;
            }
            // The value, a bound on its magnitude and on the relative error
            // of the solver's steps (a few roundings each, the dot product's
            // d, and exp's or the power's).
            real value = 0, size = 0, steps = 0;
            const real gamma = k.gamma, coef0 = k.coef0;
            switch (k.kind) {
                case kernel::linear: value = dot, size = absdot, steps = d + 4; break;
                case kernel::rbf: {
                    value = std::exp(-gamma * dist);
                    // exp(-t) with t wrong by dt is wrong by exp(-t) dt, at most
                    // dt; the distance may be formed from the squared norms.
                    size = 1, steps = std::fabs(gamma) * 2 * norms * (d + 4) + 8;
                    break;
                }
                case kernel::poly: {
                    const real base = gamma * dot + coef0;
                    value = std::pow(base, static_cast<real>(k.degree));
                    size = std::pow(std::fabs(gamma) * absdot + std::fabs(coef0), static_cast<real>(k.degree));
                    steps = (k.degree + 1) * (d + 8);
                    break;
                }
                case kernel::sigmoid: value = std::tanh(gamma * dot + coef0), size = 1, steps = 0; break;
            }
            const real yy = k.y ? static_cast<real>(k.y[i]) * k.y[j] : 1.0L;
            e.q[i + n * j] = yy * value + (i == j ? k.diag[i] : 0.0);
            e.error[i + n * j] =
                4 * unit_roundoff * ((steps + 4) * size * std::fabs(yy) + (i == j ? std::fabs(k.diag[i]) : 0.0));
        }
    }
    return e;
}

// Positive semidefinite by construction: B'B + D as built here, or a kernel of
// a positive semidefinite kind (linear; rbf with gamma >= 0; a polynomial of
// gamma x'z + coef0 with gamma, coef0 >= 0, a sum of products of such) with
// diag >= 0 (y only scales rows and columns alike).
bool psd(const call_facts& f, const q_facts& qf) {
    if (!f.is_kernel) return qf.psd_dense;
    const kernel_facts& k = f.k;
    for (double s : k.diag) {
        if (!(s >= 0)) return false;
    }
    switch (k.kind) {
        case kernel::linear: return true;
        case kernel::rbf: return k.gamma >= 0;
        case kernel::poly: return k.gamma >= 0 && k.coef0 >= 0;
        case kernel::sigmoid: return false;
    }
    return false;
}

// How far the solver's gradient, updated step by step, may lie from Qa + c
// computed afresh, for a box with finite bounds on every side (false: no
// bound known). Each of at most U updates g_i += d Q_ij is wrong by a few
// roundings of |g_i| and |d Q_ij|, each at most S_i = |c_i| + sum_j (|Q_ij| +
// e_ij) m_j over the box (m_j = max |lb_j|, |ub_j|); to that adds the solver's
// Q lying within e of ours at the final a. U counts every column a step and
// the rebuilds can apply: (iterations + 2) * working set + 2N + 8. A factor 8
// on the roundings leaves room; the tolerance is eps + these.
bool tolerances(const call_facts& f, const exact_q& e, const double* a, double iterations, std::vector<real>& tol) {
    const std::size_t n = f.n;
    std::vector<real> m(n);
    for (std::size_t j = 0; j < n; ++j) {
        if (!std::isfinite(f.lb[j]) || !std::isfinite(f.ub[j])) return false;
        m[j] = std::max(std::fabs(static_cast<real>(f.lb[j])), std::fabs(static_cast<real>(f.ub[j])));
    }
    const real q = std::max<real>(2, std::min<real>(f.o.working_set, std::max<real>(n, 2)));
    const real updates = (static_cast<real>(iterations) + 2) * q + 2 * n + 8;
    tol.assign(n, 0.0L);
    for (std::size_t i = 0; i < n; ++i) {
        real s = std::fabs(static_cast<real>(f.c[i])), at_a = 0;
        for (std::size_t j = 0; j < n; ++j) {
            s += (std::fabs(e.at(i, j)) + e.error[i + n * j]) * m[j];
            at_a += e.error[i + n * j] * std::fabs(static_cast<real>(a[j]));
        }
        tol[i] = 8 * unit_roundoff * updates * s + at_a;
    }
    return true;
}

const mxArray* info_field(const mxArray* info, const char* name) {
    const mxArray* v = mxGetField(info, 0, name);
    if (v == nullptr) violated("info lacks the field", name);
    return v;
}

double info_scalar(const mxArray* info, const char* name) {
    const mxArray* v = info_field(info, name);
    if (!mxIsDouble(v) || mxIsComplex(v) || mxGetNumberOfElements(v) != 1)
        violated("info field not a real scalar:", name);
    return mxGetScalar(v);
}

// A direction v inside the box's recession cone (v_i > 0 only where ub_i is
// infinite, v_i < 0 only where lb_i is) with Qv = 0 and c'v below the slack:
// the cases the solver's steps can find, on one or two coordinates.
// With an equality only the pairs that keep it move: e_i on i, -e_j on j, of
// one group.
bool descent_null_direction(const call_facts& f, const exact_q& e, const std::vector<real>& slack) {
    const std::size_t n = f.n;
    auto works = [&](std::size_t i, real vi, std::size_t j, real vj) {
        const real v[2] = {vi, vj};
        const std::size_t at[2] = {i, j};
        real slope = 0, allowed = 0;
        for (int t = 0; t < 2; ++t) {
            if (v[t] > 0 && f.ub[at[t]] != inf) return false;
            if (v[t] < 0 && f.lb[at[t]] != -inf) return false;
            slope += v[t] * f.c[at[t]];
            allowed += std::fabs(v[t]) * slack[at[t]];
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (e.at(r, i) * vi + e.at(r, j) * vj != 0) return false;
        }
        return slope < allowed;
    };
    const equality_facts& q = f.eq;
    for (std::size_t i = 0; q.groups > 0 && i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i || q.group(j) != q.group(i)) continue;
            if (works(i, q.weight(i), j, -q.weight(j)) || works(i, -q.weight(i), j, q.weight(j))) return true;
        }
    }
    for (std::size_t i = 0; q.groups == 0 && i < n; ++i) {
        if (works(i, 1, i, 0) || works(i, -1, i, 0)) return true;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const real vi = -e.at(i, j), vj = e.at(i, i);
            if (works(i, vi, j, vj) || works(i, -vi, j, -vj)) return true;
        }
    }
    return false;
}

// Values beyond 2^+-400 in c, a0, the bounds or Q (or the kernel's inputs):
// steps of magnitude |c| / |Q_ii|, and y_i y_i, may overflow.
bool extreme_values(const call_facts& f) {
    auto extreme = [](long double v) { return v != 0 && !(std::fabs(v) >= 0x1p-400L && std::fabs(v) <= 0x1p400L); };
    for (std::size_t i = 0; i < f.n; ++i) {
        if (extreme(f.c[i]) || (f.a0 && extreme(f.a0[i]))) return true;
        if ((std::isfinite(f.lb[i]) && extreme(f.lb[i])) || (std::isfinite(f.ub[i]) && extreme(f.ub[i]))) return true;
    }
    if (f.is_kernel) {
        for (std::size_t p = 0; p < stored(f.k.X); ++p) {
            if (extreme(mxGetPr(f.k.X)[p])) return true;
        }
        for (std::size_t i = 0; i < f.n; ++i) {
            if ((f.k.y && extreme(f.k.y[i])) || extreme(f.k.diag[i])) return true;
        }
        if (extreme(f.k.gamma) || extreme(f.k.coef0)) return true;
    }
    for (std::size_t k = 0; k < f.eq.groups; ++k) {
        if (extreme(f.eq.target[k])) return true;
    }
    const exact_q e = exact_of(f);
    for (long double v : e.q) {
        if (extreme(v)) return true;
    }
    return false;
}

void check_result(const call_facts& f, const q_facts& qf, const mxArray* result, const mxArray* info) {
    const std::size_t n = f.n;
    if (!full_real_double(result) || mxGetM(result) != n || mxGetN(result) != 1 ||
        mxGetNumberOfDimensions(result) != 2) {
        violated("a is not an N x 1 real double column");
    }
    const double* a = mxGetPr(result);
    const bool extreme = extreme_values(f);
    for (std::size_t i = 0; i < n; ++i) {
        // Known: where the minimiser overflows (c huge against Q's curvature)
        // and nothing bounds it, the steps reach Inf and then NaN.
        if (std::isnan(a[i]) && extreme && (f.lb[i] == -inf || f.ub[i] == inf)) continue;
        if (!(a[i] >= f.lb[i] && a[i] <= f.ub[i])) {
            char detail[120];
            std::snprintf(detail, sizeof detail, "%zu: %g not in [%g, %g]", i, a[i], f.lb[i], f.ub[i]);
            violated("a lies outside [lb, ub] at", detail);
        }
    }
    if (info == nullptr) return;
    if (!mxIsStruct(info) || mxGetNumberOfElements(info) != 1 || mxGetNumberOfFields(info) != 11)
        violated("info is not the documented struct");
    std::string status;
    if (!string_of(info_field(info, "status"), status)) violated("info.status is not a string");
    const double iterations = info_scalar(info, "iterations"), seconds = info_scalar(info, "seconds");
    const double objective = info_scalar(info, "objective"), max_violation = info_scalar(info, "max_violation");
    const double evaluations = info_scalar(info, "kernel_evaluations"), hit_rate = info_scalar(info, "cache_hit_rate");
    const mxArray* clipped = info_field(info, "clipped_start");
    if (!mxIsLogical(clipped) || mxGetNumberOfElements(clipped) != 1)
        violated("info.clipped_start is not a logical scalar");
    if (!(iterations >= 0 && iterations == std::floor(iterations)) || !(seconds >= 0) || !(evaluations >= 0) ||
        !(hit_rate >= 0 && hit_rate <= 1)) {
        violated("info holds a count, time or rate out of range");
    }
    if (f.o.max_iter >= 0 && iterations > static_cast<double>(f.o.max_iter)) violated("more iterations than max_iter");
    bool outside = false;
    for (std::size_t i = 0; f.a0 && i < n; ++i) outside = outside || !(f.a0[i] >= f.lb[i] && f.a0[i] <= f.ub[i]);
    // A start off the equality (by more than 2^-40 of |beq| + sum |a_i| once
    // clipped into the box) is moved onto it; near that line either answer.
    bool must_clip = outside, may_clip = outside;
    for (std::size_t k = 0; f.a0 && k < f.eq.groups; ++k) {
        real sum = 0, size = std::fabs(static_cast<real>(f.eq.target[k]));
        for (std::size_t i = 0; i < n; ++i) {
            if (f.eq.group(i) != k) continue;
            const real x = std::max<real>(f.lb[i], std::min<real>(f.ub[i], f.a0[i]));
            sum += f.eq.weight(i) * x;
            size += std::fabs(x);
        }
        const real off = std::fabs(sum - f.eq.target[k]);
        if (off > 0x1p-39L * size && size < 0x1p1000L) must_clip = true;
        if (off > 0x1p-41L * size || size >= 0x1p1000L) may_clip = true;
    }
    if (*static_cast<const unsigned char*>(mxGetData(clipped)) != 0 ? !may_clip : must_clip)
        violated("info.clipped_start is wrong");
    const double rho = info_scalar(info, "rho"), rho_pos = info_scalar(info, "rho_pos");
    const double rho_neg = info_scalar(info, "rho_neg");
    if (f.eq.groups == 0 && (rho != 0 || rho_pos != 0 || rho_neg != 0))
        violated("info.rho, rho_pos or rho_neg is not 0 without an equality");
    if (f.eq.groups == 1 && (rho_pos != 0 || rho_neg != 0))
        violated("info.rho_pos or rho_neg is not 0 with one row of Aeq");
    const double half_difference = (rho_pos - rho_neg) * 0.5;
    if (f.eq.groups == 2 && !(rho == half_difference || (std::isnan(rho) && std::isnan(half_difference))))
        violated("info.rho is not (rho_pos - rho_neg) / 2");
    // The equality holds to the rounding of the steps: each moves two
    // variables of a group by opposite amounts, each rounded to a few units
    // of the larger of |a_i| and its finite bounds (and a beq taken within
    // rounding of the box's range is as far off as it lies beyond).
    for (std::size_t k = 0; k < f.eq.groups && !extreme; ++k) {
        real sum = 0, size = std::fabs(static_cast<real>(f.eq.target[k]));
        for (std::size_t i = 0; i < n; ++i) {
            if (f.eq.group(i) != k) continue;
            sum += f.eq.weight(i) * a[i];
            real m = std::fabs(static_cast<real>(a[i]));
            if (std::isfinite(f.lb[i])) m = std::max<real>(m, std::fabs(static_cast<real>(f.lb[i])));
            if (std::isfinite(f.ub[i])) m = std::max<real>(m, std::fabs(static_cast<real>(f.ub[i])));
            size += m;
        }
        const real off = std::fabs(sum - f.eq.target[k]);
        const real allowed = 8 * unit_roundoff * (static_cast<real>(iterations) + 2 * n + 8) * size + f.excess[k];
        if (!(off <= allowed)) {
            char detail[160];
            std::snprintf(detail, sizeof detail, "%zu: the sum is %.17Lg, beq %.17g (allowed %.3Le)", k + 1, sum,
                          f.eq.target[k], allowed);
            violated("a does not meet Aeq a = beq in row", detail);
        }
    }

    bool finite_box = true;
    for (std::size_t i = 0; i < n; ++i) finite_box = finite_box && std::isfinite(f.lb[i]) && std::isfinite(f.ub[i]);
    const bool convex = psd(f, qf);
    if (status == "unbounded") {
        if (objective != -inf || max_violation != inf) violated("unbounded without objective -Inf and violation Inf");
        if (finite_box) violated("unbounded in a finite box");
        if (convex && !f.is_kernel) {
            // The slack: the solver's slope is taken on its updated gradient.
            std::vector<real> slack(n, 0.0L);
            const exact_q e = exact_of(f);
            const real updates = (static_cast<real>(iterations) + 2) * std::max<real>(2, f.o.working_set) + 2 * n + 8;
            for (std::size_t i = 0; i < n; ++i) {
                real s = std::fabs(static_cast<real>(f.c[i]));
                for (std::size_t j = 0; j < n; ++j) s += std::fabs(e.at(i, j) * a[j]);
                slack[i] = 8 * unit_roundoff * updates * s;
            }
            if (!descent_null_direction(f, e, slack))
                violated("unbounded with no direction of zero curvature and descent");
        }
        return;
    }
    if (status == "nonconvex") {
        // Needs negative curvature, which a semidefinite Q has not (the
        // solver allows for rounding in what it takes as negative).
        if (convex) violated("nonconvex on a positive semidefinite Q");
        return;
    }
    if (status != "converged" && status != "max_iter" && status != "max_seconds" && status != "stalled")
        violated("unknown status", status);
    if (status == "converged" && !(max_violation <= f.o.eps)) violated("converged with info.max_violation above eps");
    // Beyond 2^400 the solver's sums may overflow on the way (g + c): no claim.
    if (!convex || extreme) return;
    const exact_q e = exact_of(f);
    std::vector<real> tol;
    if (!tolerances(f, e, a, iterations, tol)) return;
    // With an equality the conditions hold for g - rho e (g_i - rho y_i, or
    // g_i less its group's rho_pos or rho_neg): >= 0 where a_i = lb_i, <= 0
    // where a_i = ub_i, 0 between. rho comes from the solver's gradient, a
    // mean or a midpoint of its e_j g_j, so it carries their largest error.
    real rho_tol[2] = {0, 0};
    for (std::size_t j = 0; j < n && f.eq.groups > 0; ++j)
        rho_tol[f.eq.group(j)] = std::max(rho_tol[f.eq.group(j)], tol[j]);
    real fresh = 0, slack = 0;
    for (std::size_t i = 0; i < n; ++i) {
        real g = f.c[i];
        for (std::size_t j = 0; j < n; ++j) g += e.at(i, j) * a[j];
        fresh += a[i] * (0.5L * (g - f.c[i]) + f.c[i]);
        slack +=
            std::fabs(static_cast<real>(a[i])) * (tol[i] + 4 * unit_roundoff * n * (std::fabs(g) + std::fabs(f.c[i])));
        real allowed = f.o.eps + tol[i];
        if (f.eq.groups > 0) {
            const std::size_t k = f.eq.group(i);
            const real multiplier = f.eq.groups == 2 ? (k == 0 ? rho_pos : rho_neg) : rho;
            g -= multiplier * f.eq.weight(i);
            allowed += rho_tol[k] + 4 * unit_roundoff * std::fabs(multiplier);
            if (!(f.lb[i] < f.ub[i])) g = 0;  // fixed: no condition
        }
        const real v = g < 0 ? (a[i] < f.ub[i] ? -g : 0) : (g > 0 ? (a[i] > f.lb[i] ? g : 0) : 0);
        if (status == "converged" && !(v <= allowed)) {
            char detail[160];
            std::snprintf(detail, sizeof detail, "at %zu: %.6Le, allowed %.6Le", i, v, allowed);
            violated(f.eq.groups > 0 ? "converged, but the fresh gradient less rho e violates optimality"
                                     : "converged, but the fresh gradient violates optimality",
                     detail);
        }
    }
    if (!(std::fabs(objective - fresh) <= 1e-9L * std::fabs(fresh) + slack)) {
        char detail[160];
        std::snprintf(detail, sizeof detail, "%.17g against %.17Lg (allowed %.3Le)", objective, fresh, slack);
        violated("info.objective is not 0.5 a'Qa + c'a", detail);
    }
}

// Whether the call certainly ends soon without an iteration limit: convex, a
// finite box, and an eps well above what rounding leaves of the gradient.
bool ends_unlimited(const call_facts& f, const q_facts& qf) {
    if (!psd(f, qf) || f.o.eps < 1e-5) return false;
    const exact_q e = exact_of(f);
    std::vector<real> tol;
    if (!tolerances(f, e, f.lb.data(), 0, tol)) return false;
    for (real t : tol) {
        if (!(t * 1e4L < f.o.eps)) return false;
    }
    return true;
}

// Every byte of an argument, its fields' included.
void fingerprint(const mxArray* a, std::string& out) {
    if (a == nullptr) {
        out += "null;";
        return;
    }
    out += std::to_string(mxGetClassID(a)) + ":";
    for (mwSize k = 0; k < mxGetNumberOfDimensions(a); ++k) out += std::to_string(mxGetDimensions(a)[k]) + ",";
    if (mxIsStruct(a)) {
        for (int k = 0; k < mxGetNumberOfFields(a); ++k) {
            out += mxGetFieldNameByNumber(a, k);
            out += "=";
            for (std::size_t e = 0; e < mxGetNumberOfElements(a); ++e)
                fingerprint(mxGetField(a, e, mxGetFieldNameByNumber(a, k)), out);
        }
        return;
    }
    if (mxGetClassID(a) == mxCELL_CLASS) return;  // this target makes only empty cells
    auto bytes = [&](const void* p, std::size_t count) {
        if (p != nullptr) out.append(static_cast<const char*>(p), count);
        out += "|";
    };
    if (mxIsSparse(a)) {
        const std::size_t nnz = mxGetJc(a)[mxGetN(a)];
        bytes(mxGetJc(a), (mxGetN(a) + 1) * sizeof(mwIndex));
        bytes(mxGetIr(a), nnz * sizeof(mwIndex));
        bytes(mxGetData(a), nnz * sizeof(double));
        bytes(mxGetImagData(a), nnz * sizeof(double));
        return;
    }
    const std::size_t count = mxGetNumberOfElements(a) * mxGetElementSize(a);
    bytes(mxGetData(a), count);
    bytes(mxGetImagData(a), count);
}

void ignore_print(void*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    q_facts qf;
    std::vector<mxArray*> args;
    args.push_back(q_arg(in, n, qf));
    const bool finite = in.ConsumeBool();
    std::vector<double> lb, ub;
    bounds(in, n, lb, ub, finite);
    args.push_back(vector_arg(in, n, values(in, n, 4, true)));
    args.push_back(in.ConsumeIntegralInRange(0, 9) == 0 ? mxCreateDoubleMatrix(0, 0, mxREAL) : vector_arg(in, n, lb));
    args.push_back(in.ConsumeIntegralInRange(0, 9) == 0 ? mxCreateDoubleMatrix(0, 0, mxREAL) : vector_arg(in, n, ub));
    args.push_back(in.ConsumeIntegralInRange(0, 4) == 0 ? mxCreateDoubleMatrix(0, 0, mxREAL)
                                                        : vector_arg(in, n, values(in, n, 6, true)));
    const bool limited = in.ConsumeIntegralInRange(0, 4) != 0;
    args.push_back(opts_arg(in, n, limited, lb, ub));
    args.push_back(random_array(in));
    const int pick = in.ConsumeIntegralInRange(0, 15);
    const std::size_t nrhs =
        pick < 13 ? 6 - pick % 3
                  : static_cast<std::size_t>(pick == 13 ? in.ConsumeIntegralInRange(0, 3) : (pick == 14 ? 7 : 6));
    while (args.size() > nrhs) {
        mxDestroyArray(args.back());
        args.pop_back();
    }
    for (mxArray* a : args) {
        if (a == nullptr) violated("the layer could not make an argument");
    }
    const int nlhs = in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange(0, 3) : 2;

    current_call = &args;
    call_facts facts;
    const bool kept = keeps_contract(nlhs, args, facts);
    // No input may run long: without an iteration limit only a call that
    // certainly converges soon runs.
    if (kept && (facts.o.max_iter < 0 || facts.o.max_iter > 100000) && !ends_unlimited(facts, qf)) {
        current_call = nullptr;
        for (mxArray* a : args) mxDestroyArray(a);
        return -1;
    }

    std::vector<std::string> before;
    for (const mxArray* a : args) {
        before.emplace_back();
        fingerprint(a, before.back());
    }
    const long long live = mxHostLiveArrays();
    // To see an input that hangs or crashes: run the target on it with this set.
    if (std::getenv("BOXDESCENT_FUZZ_SHOW") != nullptr) {
        for (std::size_t k = 0; k < args.size(); ++k) show(args[k], "argument " + std::to_string(k + 1));
    }
    std::vector<const mxArray*> prhs(args.begin(), args.end());
    mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    mexHostSetPrintSink(&ignore_print, nullptr);
    const int status = mexHostCall(&mexFunction, nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
    mexHostSetPrintSink(nullptr, nullptr);

    const bool infeasible_allowed =
        facts.may_be_infeasible && std::strcmp(mexHostErrorId(), "boxdescent:infeasible") == 0;
    if (kept && status != 0 && !infeasible_allowed)
        violated("a call that keeps the contract failed:", std::string(mexHostErrorId()) + " " + mexHostErrorMessage());
    if (!kept && !facts.refusal.empty() && facts.refusal != mexHostErrorId())
        violated("refused with the wrong identifier:",
                 std::string(mexHostErrorId()) + " (expected " + facts.refusal + ") " + mexHostErrorMessage());
    if (!kept && status == 0) violated("a call that breaks the contract succeeded");
    if (plhs[2] != nullptr || plhs[3] != nullptr) violated("a result slot beyond the second was written");
    if (status == 0) {
        if (plhs[0] == nullptr) violated("success without a");
        if ((nlhs == 2) != (plhs[1] != nullptr)) violated("info given when not asked for, or not given when asked");
        check_result(facts, qf, plhs[0], plhs[1]);
        mxDestroyArray(plhs[0]);
        if (plhs[1] != nullptr) mxDestroyArray(plhs[1]);
    } else {
        if (std::strncmp(mexHostErrorId(), "boxdescent:", 11) != 0)
            violated("error without a boxdescent id", mexHostErrorId());
        if (plhs[0] != nullptr || plhs[1] != nullptr) violated("an error that still stored a result");
    }
    if (mxHostLiveArrays() != live) violated("a call left an array behind");
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string after;
        fingerprint(args[k], after);
        if (after != before[k]) violated("an argument was modified:", std::to_string(k + 1));
    }
    current_call = nullptr;
    for (mxArray* a : args) mxDestroyArray(a);
    return 0;
}
