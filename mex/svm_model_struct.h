// What the SVM's Octave/MATLAB entries share: the model struct as
// boxdescent_svm_train returns it, checked and turned into the library's
// svm_model (libsvm_format.h) and back, and matrices of samples turned into
// the library's rows and back. The checks raise errors and so come before
// anything is owned (raising an error skips destructors); the conversions
// after them only allocate, and throw std::bad_alloc where they cannot.
#ifndef BOXDESCENT_MEX_SVM_MODEL_STRUCT_H
#define BOXDESCENT_MEX_SVM_MODEL_STRUCT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kernel/kernel_names.h"
#include "mex.h"
#include "mex/named_checks.h"
#include "svm/libsvm_format.h"

namespace boxdescent::mexsvm {

using svm::sparse_rows;
using svm::svm_model;
using svm::svm_type;
using svm::svm_type_name;
using svm::svm_types;
using mexargs::fail;

// Element i of a real numeric or logical array, as a double.
inline double element(const mxArray* a, std::size_t i) {
    const void* p = mxGetData(a);
    switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS: return static_cast<const double*>(p)[i];
        case mxSINGLE_CLASS: return static_cast<const float*>(p)[i];
        case mxINT8_CLASS: return static_cast<const std::int8_t*>(p)[i];
        case mxUINT8_CLASS: return static_cast<const std::uint8_t*>(p)[i];
        case mxINT16_CLASS: return static_cast<const std::int16_t*>(p)[i];
        case mxUINT16_CLASS: return static_cast<const std::uint16_t*>(p)[i];
        case mxINT32_CLASS: return static_cast<const std::int32_t*>(p)[i];
        case mxUINT32_CLASS: return static_cast<const std::uint32_t*>(p)[i];
        case mxINT64_CLASS: return static_cast<double>(static_cast<const std::int64_t*>(p)[i]);
        case mxUINT64_CLASS: return static_cast<double>(static_cast<const std::uint64_t*>(p)[i]);
        case mxLOGICAL_CLASS: return static_cast<const unsigned char*>(p)[i] != 0 ? 1.0 : 0.0;
        default: return 0.0;
    }
}

inline bool real_numeric(const mxArray* a) { return (mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a); }

// The rows of a real numeric matrix (dense, or sparse double or logical) as
// the library's rows: column c is index c + first; zeros are left out, but
// for a kernel (first == 0) every row keeps its index 0, the serial number,
// and its other values whole, so that each row holds index i at position i.
inline void matrix_rows(const mxArray* X, std::int32_t first, sparse_rows& rows) {
    const std::size_t N = mxGetM(X), d = mxGetN(X);
    const bool kernel = first == 0;
    rows = sparse_rows();
    rows.start.reserve(N + 1);
    if (!mxIsSparse(X)) {
        for (std::size_t r = 0; r < N; ++r) {
            for (std::size_t f = 0; f < d; ++f) {
                const double v = element(X, r + f * N);
                if (v == 0.0 && !kernel) continue;
                rows.index.push_back(static_cast<std::int32_t>(f) + first);
                rows.value.push_back(v);
            }
            rows.start.push_back(rows.index.size());
        }
    } else {
        // The transpose: count each row's entries, then place them column by column.
        const mwIndex* jc = mxGetJc(X);
        const mwIndex* ir = mxGetIr(X);
        std::vector<std::size_t> count(N + 1, 0);
        for (std::size_t f = 0; f < d; ++f) {
            for (std::size_t p = jc[f]; p < jc[f + 1]; ++p) count[ir[p] + 1] += kernel || element(X, p) != 0.0;
        }
        if (kernel) {
            // Every entry of a kernel row, the ones the sparse matrix leaves out as zeros.
            for (std::size_t r = 0; r < N; ++r) count[r + 1] = d;
        }
        for (std::size_t r = 0; r < N; ++r) count[r + 1] += count[r];
        rows.start = count;
        rows.index.assign(count[N], 0);
        rows.value.assign(count[N], 0.0);
        if (kernel) {
            for (std::size_t r = 0; r < N; ++r)
                for (std::size_t f = 0; f < d; ++f) rows.index[count[r] + f] = static_cast<std::int32_t>(f);
            for (std::size_t f = 0; f < d; ++f)
                for (std::size_t p = jc[f]; p < jc[f + 1]; ++p) rows.value[count[ir[p]] + f] = element(X, p);
        } else {
            std::vector<std::size_t> fill(count.begin(), count.end() - 1);
            for (std::size_t f = 0; f < d; ++f) {
                for (std::size_t p = jc[f]; p < jc[f + 1]; ++p) {
                    const double v = element(X, p);
                    if (v == 0.0) continue;
                    rows.index[fill[ir[p]]] = static_cast<std::int32_t>(f) + first;
                    rows.value[fill[ir[p]]++] = v;
                }
            }
        }
    }
    for (std::int32_t i : rows.index) rows.max_index = std::max(rows.max_index, i);
}

// An array the host made, or bad_alloc where it could not.
inline mxArray* host_made(mxArray* a) {
    if (a == nullptr) throw std::bad_alloc();
    return a;
}

// Owns an array until it is handed on: freed when a part of it cannot be made.
struct owned_array {
    mxArray* a = nullptr;
    owned_array() = default;
    explicit owned_array(mxArray* made) : a(host_made(made)) {}
    owned_array(const owned_array&) = delete;
    owned_array& operator=(const owned_array&) = delete;
    ~owned_array() {
        if (a != nullptr) mxDestroyArray(a);
    }
    mxArray* release() {
        mxArray* r = a;
        a = nullptr;
        return r;
    }
    // A field of a struct, the value owned until the struct holds it.
    void set(const char* name, mxArray* value) {
        owned_array v(value);
        mxSetField(a, 0, name, v.release());
    }
};

// rows as a sparse rows()-by-columns double matrix, index i in column i - first.
// Raised (as boxdescent:outOfMemory) for a sparse matrix whose width, not
// its entries, would take the memory: its column starts cost 8 bytes a
// column, so one feature index near 2^31 in a small file would ask for 16
// GiB. Widths up to 4 columns an entry plus 2^24 (128 MiB of column starts)
// are built; the command-line tools, which keep samples by their entries,
// read wider files.
class too_wide : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline void require_affordable_width(std::size_t columns, std::size_t stored, const char* what_for) {
    if (columns <= 4 * stored + (std::size_t{1} << 24)) return;
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s would be %llu columns wide (its largest feature index) for %llu stored entries: the column "
                  "starts alone would take %.1f GiB. boxdescent-train and boxdescent-predict read such files by "
                  "their entries.",
                  what_for, static_cast<unsigned long long>(columns), static_cast<unsigned long long>(stored),
                  static_cast<double>(columns + 1) * sizeof(mwIndex) / (1024.0 * 1024.0 * 1024.0));
    throw too_wide(text);
}

inline mxArray* sparse_of_rows(const sparse_rows& rows, std::size_t columns, std::int32_t first) {
    const std::size_t N = static_cast<std::size_t>(rows.rows());
    std::size_t stored = 0;
    for (double v : rows.value) stored += v != 0.0;
    owned_array out(mxCreateSparse(N, columns, std::max<std::size_t>(stored, 1), mxREAL));
    mwIndex* jc = mxGetJc(out.a);
    mwIndex* ir = mxGetIr(out.a);
    double* pr = mxGetPr(out.a);
    std::vector<std::size_t> count(columns + 1, 0);
    for (std::size_t p = 0; p < rows.index.size(); ++p)
        if (rows.value[p] != 0.0) ++count[static_cast<std::size_t>(rows.index[p] - first) + 1];
    for (std::size_t c = 0; c < columns; ++c) count[c + 1] += count[c];
    for (std::size_t c = 0; c <= columns; ++c) jc[c] = count[c];
    // Rows in order, so that each column's rows come out increasing.
    for (std::size_t r = 0; r < N; ++r) {
        for (std::size_t p = rows.start[r]; p < rows.start[r + 1]; ++p) {
            if (rows.value[p] == 0.0) continue;
            const std::size_t q = count[static_cast<std::size_t>(rows.index[p] - first)]++;
            ir[q] = r;
            pr[q] = rows.value[p];
        }
    }
    return out.release();
}

inline mxArray* column_of(const std::vector<double>& v) {
    mxArray* a = host_made(mxCreateDoubleMatrix(v.size(), 1, mxREAL));
    std::copy(v.begin(), v.end(), mxGetPr(a));
    return a;
}

// Values stored row by row (rows x columns of them, as the library keeps
// decision values, probabilities and coefficients) as a double matrix.
inline mxArray* matrix_of_rows(const double* v, std::size_t rows, std::size_t columns) {
    mxArray* a = host_made(mxCreateDoubleMatrix(rows, columns, mxREAL));
    double* o = mxGetPr(a);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) o[r + c * rows] = v[r * columns + c];
    return a;
}

// The kernels by their names in the model struct, in the order of -t.

// The facts of a checked model struct, read without owning anything.
struct model_facts {
    kernel_function kernel;
    bool precomputed = false;
    svm_type type = svm_type::c_svc;
    std::size_t classes = 0, total = 0, pairs = 0;
    bool has_rho = false, probability = false;
    std::int32_t max_serial = 0;  // precomputed: the largest serial number of the support vectors

    bool regression() const { return type == svm_type::epsilon_svr || type == svm_type::nu_svr; }
    bool single() const { return regression() || type == svm_type::one_class; }  // one function, no labels
};


// A field of the model; absent: an error unless optional.
inline const mxArray* model_field(const mxArray* model, const char* name, bool optional = false) {
    const mxArray* f = mxGetField(model, 0, name);
    if (f == nullptr && !optional)
        fail("boxdescent:badModel", "The model has no field %s: it must come from boxdescent_svm_train or "
             "boxdescent_svm_load.", name);
    return f;
}

inline double model_scalar(const mxArray* model, const char* name) {
    const mxArray* f = model_field(model, name);
    if (!mxIsDouble(f) || mxIsComplex(f) || mxGetNumberOfElements(f) != 1 || mxIsSparse(f) ||
        !std::isfinite(mxGetScalar(f))) {
        fail("boxdescent:badModel", "Field %s of the model must be a finite real double scalar.", name);
    }
    return mxGetScalar(f);
}

// A vector field of the model: real double, full, finite, n elements (an
// optional one may be absent or empty).
inline const mxArray* model_vector(const mxArray* model, const char* name, std::size_t n, bool optional) {
    const mxArray* f = model_field(model, name, optional);
    if (f == nullptr || (optional && mxIsEmpty(f) && mxIsDouble(f))) return nullptr;
    const bool shape = mxGetNumberOfDimensions(f) == 2 && (mxGetM(f) == 1 || mxGetN(f) == 1 || n == 0);
    if (!mxIsDouble(f) || mxIsComplex(f) || mxIsSparse(f) || !shape || mxGetNumberOfElements(f) != n)
        fail("boxdescent:badModel", "Field %s of the model must be a real double vector of %llu elements%s.",
             name, static_cast<unsigned long long>(n), optional ? " (or empty)" : "");
    char field[64];
    std::snprintf(field, sizeof field, "Field %s of the model", name);
    mexargs::require_finite(f, field);
    return f;
}

// Checks every field prediction and the model format need. The messages
// say "the model": it is argument 1 of prediction and 2 of saving.
inline model_facts check_model(const mxArray* model) {
    if (!mxIsStruct(model) || mxGetNumberOfElements(model) != 1)
        fail("boxdescent:badModel", "The model must be the struct boxdescent_svm_train or boxdescent_svm_load "
             "returned.");
    model_facts m;
    if (const mxArray* t = model_field(model, "svm_type", true)) {
        const mexargs::short_text s = mexargs::require_string(t, "Field svm_type of the model");
        if (!svm::svm_type_named(s.text, m.type))
            fail("boxdescent:badModel", "Field svm_type of the model must be 'c_svc', 'nu_svc', 'one_class', "
                 "'epsilon_svr' or 'nu_svr'.");
    }
    char kind[16] = "";
    const mxArray* kernel = model_field(model, "kernel");
    int found = -1;
    if (mxIsChar(kernel) && mexargs::text_into(kernel, kind, sizeof kind, "boxdescent:badModel", "Field kernel of the model")) {
        found = kernel_named(kind, false);
    }
    if (found < 0)
        fail("boxdescent:badModel",
             "Field kernel of the model must be 'linear', 'poly', 'rbf', 'sigmoid' or 'precomputed'.");
    m.kernel.kind = kernel_namings[found].kind;
    m.precomputed = found == precomputed_kernel;
    m.kernel.gamma = model_scalar(model, "gamma");
    m.kernel.coef0 = model_scalar(model, "coef0");
    const double degree = model_scalar(model, "degree");
    if (!(degree >= 0 && degree <= 1000 && degree == std::floor(degree)))
        fail("boxdescent:badModel", "Field degree of the model must be a whole number in [0, 1000].");
    m.kernel.degree = static_cast<std::int32_t>(degree);

    const mxArray* labels = model_field(model, "labels");
    const mxArray* nr_sv = model_field(model, "nr_sv");
    m.classes = m.single() ? 2 : mxGetNumberOfElements(labels);
    if (!m.single()) {
        if (!mxIsDouble(labels) || mxIsComplex(labels) || mxIsSparse(labels) || m.classes < 2 || m.classes > 65536)
            fail("boxdescent:badModel", "Field labels of the model must hold at least two class labels.");
        for (std::size_t c = 0; c < m.classes; ++c) {
            const double v = mxGetPr(labels)[c];
            if (!(v == std::floor(v) && std::fabs(v) <= 2147483647.0))
                fail("boxdescent:badModel", "Field labels of the model must hold whole numbers in the range "
                     "of a 32-bit integer.");
        }
    }
    // For regression and one-class, one count: that of every support vector.
    const std::size_t counts = m.single() ? 1 : m.classes;
    if (!mxIsDouble(nr_sv) || mxIsComplex(nr_sv) || mxIsSparse(nr_sv) || mxGetNumberOfElements(nr_sv) != counts)
        fail("boxdescent:badModel", "Field nr_sv of the model must hold one count per class%s.",
             m.single() ? " (one for regression and one-class)" : "");
    for (std::size_t c = 0; c < counts; ++c) {
        const double v = mxGetPr(nr_sv)[c];
        if (!(v >= 0 && v <= INT32_MAX && v == std::floor(v)))
            fail("boxdescent:badModel", "Field nr_sv of the model must hold counts.");
        m.total += static_cast<std::size_t>(v);
    }
    if (m.total > static_cast<std::size_t>(INT32_MAX)) fail("boxdescent:badModel", "The model has too many support vectors.");
    m.pairs = m.classes * (m.classes - 1) / 2;
    const mxArray* SVs = model_field(model, "SVs");
    const mxArray* coef = model_field(model, "sv_coef");
    if (!mxIsDouble(SVs) || mxIsComplex(SVs) || mxGetNumberOfDimensions(SVs) != 2 || mxGetM(SVs) != m.total)
        fail("boxdescent:badModel", "Field SVs of the model must be a real double matrix of sum(nr_sv) rows.");
    if (!mxIsDouble(coef) || mxIsComplex(coef) || mxIsSparse(coef) || mxGetM(coef) != m.total ||
        mxGetN(coef) != m.classes - 1)
        fail("boxdescent:badModel", "Field sv_coef of the model must be sum(nr_sv)-by-(numel(labels) - 1) "
             "(one column for regression and one-class).");
    mexargs::require_finite(SVs, "Field SVs of the model");
    mexargs::require_finite(coef, "Field sv_coef of the model");
    if (m.precomputed) {
        // Each support vector is its serial number in the training kernel's rows.
        if (mxIsSparse(SVs) || (mxGetN(SVs) != 1 && m.total > 0))
            fail("boxdescent:badModel", "Field SVs of the model, for a precomputed kernel, must be a column of "
                 "the support vectors' serial numbers.");
        for (std::size_t s = 0; s < m.total; ++s) {
            const double v = mxGetPr(SVs)[s];
            if (!(v >= 1 && v <= INT32_MAX && v == std::floor(v)))
                fail("boxdescent:badModel", "Field SVs of the model must hold serial numbers (whole, from 1).");
            m.max_serial = std::max(m.max_serial, static_cast<std::int32_t>(v));
        }
    } else if (mxGetN(SVs) > static_cast<std::size_t>(INT32_MAX)) {
        fail("boxdescent:badModel", "Field SVs of the model has too many columns.");
    }
    m.has_rho = model_vector(model, "rho", m.single() ? 1 : m.pairs, true) != nullptr;
    const mxArray* A = model_vector(model, "probA", m.single() ? 1 : m.pairs, true);
    const mxArray* B = model_vector(model, "probB", m.single() ? 0 : m.pairs, true);
    if (m.type == svm_type::one_class && A != nullptr)
        fail("boxdescent:badModel", "Field probA of a one_class model must be empty: it has no probability model.");
    if (!m.single() && (A == nullptr) != (B == nullptr))
        fail("boxdescent:badModel", "Fields probA and probB of the model must both be empty or both be set.");
    m.probability = A != nullptr;
    return m;
}

// The checked model as the library's (rho absent: zero). May throw std::bad_alloc.
inline void model_of(const mxArray* model, const model_facts& f, svm_model& m) {
    m = svm_model();
    m.kernel = f.kernel;
    m.precomputed = f.precomputed;
    m.type = f.type;
    const std::int32_t total = static_cast<std::int32_t>(f.total);
    if (f.single()) {
        m.nr_sv = {total, 0};
    } else {
        for (std::size_t c = 0; c < f.classes; ++c) {
            m.labels.push_back(static_cast<int>(mxGetPr(mxGetField(model, 0, "labels"))[c]));
            m.nr_sv.push_back(static_cast<std::int32_t>(mxGetPr(mxGetField(model, 0, "nr_sv"))[c]));
        }
    }
    const mxArray* SVs = mxGetField(model, 0, "SVs");
    if (f.precomputed) {
        for (std::int32_t s = 0; s < total; ++s) {
            m.sv.index.push_back(0);
            m.sv.value.push_back(mxGetPr(SVs)[s]);
            m.sv.start.push_back(m.sv.index.size());
        }
    } else {
        matrix_rows(SVs, 1, m.sv);
    }
    const std::size_t per = f.classes - 1;
    const double* coef = mxGetPr(mxGetField(model, 0, "sv_coef"));
    m.coef.resize(f.total * per);
    for (std::size_t s = 0; s < f.total; ++s)
        for (std::size_t j = 0; j < per; ++j) m.coef[s * per + j] = coef[s + j * f.total];
    const std::size_t rho_count = f.single() ? 1 : f.pairs;
    if (f.has_rho) {
        const double* r = mxGetPr(mxGetField(model, 0, "rho"));
        m.rho.assign(r, r + rho_count);
    }
    if (f.probability) {
        const double* A = mxGetPr(mxGetField(model, 0, "probA"));
        m.probA.assign(A, A + (f.single() ? 1 : f.pairs));
        if (!f.single()) {
            const double* B = mxGetPr(mxGetField(model, 0, "probB"));
            m.probB.assign(B, B + f.pairs);
        }
    }
}

// The model struct's fields, in the order boxdescent_svm_train returns them.
inline constexpr const char* model_fields[] = {"svm_type", "kernel", "gamma", "degree", "coef0", "C",
                                               "labels", "nr_sv", "SVs", "sv_coef", "sv_indices", "rho",
                                               "probA", "probB", "alpha", "info"};
inline constexpr int model_field_count = static_cast<int>(sizeof model_fields / sizeof model_fields[0]);

inline const char* kernel_name(const svm_model& m) {
    return kernel_namings[m.precomputed ? precomputed_kernel : kernel_number(m.kernel.kind)].name;
}

// The struct of a model: what the model format stores (support vectors as a
// sparse matrix of `columns` columns, or for a precomputed kernel their
// serial numbers), with what only training knows (C, sv_indices, alpha,
// info) empty. May throw std::bad_alloc.
inline mxArray* struct_of_model(const svm_model& m, std::size_t columns) {
    owned_array s(mxCreateStructMatrix(1, 1, model_field_count, const_cast<const char**>(model_fields)));
    s.set("svm_type", mxCreateString(svm_type_name(m.type)));
    s.set("kernel", mxCreateString(kernel_name(m)));
    s.set("gamma", mxCreateDoubleScalar(m.kernel.gamma));
    s.set("degree", mxCreateDoubleScalar(m.kernel.degree));
    s.set("coef0", mxCreateDoubleScalar(m.kernel.coef0));
    for (const char* unknown : {"C", "sv_indices", "alpha", "info"}) s.set(unknown, mxCreateDoubleMatrix(0, 0, mxREAL));
    s.set("labels", column_of(std::vector<double>(m.labels.begin(), m.labels.end())));
    const std::size_t total = static_cast<std::size_t>(m.total_sv());
    s.set("nr_sv", column_of(m.single() ? std::vector<double>{static_cast<double>(total)}
                                          : std::vector<double>(m.nr_sv.begin(), m.nr_sv.end())));
    if (m.precomputed) {
        std::vector<double> serial(total);
        for (std::size_t r = 0; r < total; ++r) serial[r] = m.sv.value[m.sv.start[r]];
        s.set("SVs", column_of(serial));
    } else {
        require_affordable_width(columns, m.sv.index.size(), "The model's support vectors (SVs)");
        s.set("SVs", sparse_of_rows(m.sv, columns, 1));
    }
    const std::size_t per = static_cast<std::size_t>(m.nr_class() - 1);
    s.set("sv_coef", matrix_of_rows(m.coef.data(), total, per));
    s.set("rho", column_of(m.rho));
    s.set("probA", column_of(m.probA));
    s.set("probB", column_of(m.probB));
    return s.release();
}

}  // namespace boxdescent::mexsvm

#endif
