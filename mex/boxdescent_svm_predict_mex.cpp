// MEX gateway of boxdescent_svm_predict:
//
//   [labels, scores] = boxdescent_svm_predict(model, X, threads)
//
// the labels a model of boxdescent_svm_train gives the rows of X, and the
// decision values of its pairs of classes. The kernel sums are compiled and
// threaded (svm_decision_values); the bits do not depend on threads. The
// scores are computed only when asked for.
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "argument_kinds.h"
#include "mex.h"
#include "named_checks.h"
#include "svm_decision.h"

namespace {

using namespace boxdescent;
using mexargs::fail;
using mexargs::real_double_matrix;
using mexargs::require_finite;

const mxArray* need_field(const mxArray* model, const char* name) {
    const mxArray* f = mxGetField(model, 0, name);
    if (f == nullptr)
        fail("boxdescent:badModel", "Argument 1 (model) has no field %s: it must come from boxdescent_svm_train.",
             name);
    return f;
}

double scalar_field(const mxArray* model, const char* name) {
    const mxArray* f = need_field(model, name);
    if (!real_double_matrix(f) || mxGetNumberOfElements(f) != 1 || mxIsSparse(f) || !std::isfinite(mxGetScalar(f))) {
        fail("boxdescent:badModel", "Field %s of argument 1 (model) must be a finite real double scalar.", name);
    }
    return mxGetScalar(f);
}

// Appends the rows of A (rows x d, dense or sparse) as samples to a
// compressed-column store of samples, or to a dense one of dims per sample.
void rows_as_samples(const mxArray* A, bool dense, std::size_t dims, std::vector<double>& X,
                     std::vector<std::size_t>& start, std::vector<std::size_t>& row, std::vector<double>& values) {
    const std::size_t m = mxGetM(A), n = mxGetN(A);
    const double* pr = mxGetPr(A);
    const std::size_t first = dense ? X.size() / std::max<std::size_t>(dims, 1) : start.size() - 1;
    if (dense) X.resize(X.size() + m * dims, 0.0);
    if (!mxIsSparse(A)) {
        for (std::size_t r = 0; r < m; ++r) {
            for (std::size_t f = 0; f < n; ++f) {
                const double v = pr[r + f * m];
                if (dense) {
                    X[(first + r) * dims + f] = v;
                } else if (v != 0.0) {
                    row.push_back(f);
                    values.push_back(v);
                }
            }
            if (!dense) start.push_back(row.size());
        }
        return;
    }
    const mwIndex* jc = mxGetJc(A);
    const mwIndex* ir = mxGetIr(A);
    if (dense) {
        for (std::size_t f = 0; f < n; ++f) {
            for (mwIndex p = jc[f]; p < jc[f + 1]; ++p) X[(first + ir[p]) * dims + f] = pr[p];
        }
        return;
    }
    // The transpose: count each row's entries, then place them column by column.
    const std::size_t base = row.size();
    std::vector<std::size_t> count(m + 1, 0);
    for (mwIndex p = 0; p < jc[n]; ++p) ++count[ir[p] + 1];
    for (std::size_t r = 0; r < m; ++r) count[r + 1] += count[r];
    row.resize(base + jc[n]);
    values.resize(base + jc[n]);
    std::vector<std::size_t> at(count.begin(), count.end() - 1);
    for (std::size_t f = 0; f < n; ++f) {
        for (mwIndex p = jc[f]; p < jc[f + 1]; ++p) {
            const std::size_t q = base + at[ir[p]]++;
            row[q] = f;
            values[q] = pr[p];
        }
    }
    for (std::size_t r = 0; r < m; ++r) start.push_back(base + count[r + 1]);
}

// The machine's memory; no allocation beyond it can succeed.
std::size_t physical_memory_bytes() {
#ifdef _WIN32
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return SIZE_MAX;
    return static_cast<std::size_t>(status.ullTotalPhys);
#else
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return SIZE_MAX;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
#endif
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2 || nrhs > 3)
        fail("boxdescent:nargin", "Expected 2 or 3 input arguments (model, X, threads); got %d.", nrhs);
    if (nlhs > 2) fail("boxdescent:nargout", "At most two output arguments (labels, scores) are returned.");
    const mxArray* model = prhs[0];
    if (!mxIsStruct(model) || mxGetNumberOfElements(model) != 1) {
        fail("boxdescent:badModel", "Argument 1 (model) must be the struct boxdescent_svm_train returned.");
    }
    svm_classifier_view view;
    char kind[16] = "";
    const mxArray* kernel = need_field(model, "kernel");
    if (!mxIsChar(kernel) || mxGetString(kernel, kind, sizeof kind) != 0) {
        fail("boxdescent:badModel", "Field kernel of argument 1 (model) must be 'linear', 'rbf', 'poly' or 'sigmoid'.");
    }
    if (std::strcmp(kind, "linear") == 0)
        view.kernel.kind = kernel_kind::linear;
    else if (std::strcmp(kind, "rbf") == 0)
        view.kernel.kind = kernel_kind::rbf;
    else if (std::strcmp(kind, "poly") == 0)
        view.kernel.kind = kernel_kind::polynomial;
    else if (std::strcmp(kind, "sigmoid") == 0)
        view.kernel.kind = kernel_kind::sigmoid;
    else
        fail("boxdescent:badModel", "Field kernel of argument 1 (model) must be 'linear', 'rbf', 'poly' or 'sigmoid'.");
    view.kernel.gamma = scalar_field(model, "gamma");
    view.kernel.coef0 = scalar_field(model, "coef0");
    const double degree = scalar_field(model, "degree");
    if (!(degree >= 0 && degree <= 1000 && degree == std::floor(degree))) {
        fail("boxdescent:badModel", "Field degree of argument 1 (model) must be a whole number in [0, 1000].");
    }
    view.kernel.degree = static_cast<std::int32_t>(degree);

    const mxArray* labels = need_field(model, "labels");
    const mxArray* nr_sv = need_field(model, "nr_sv");
    const mxArray* coef = need_field(model, "sv_coef");
    const mxArray* SVs = need_field(model, "SVs");
    const std::size_t classes = mxGetNumberOfElements(labels);
    if (!real_double_matrix(labels) || mxIsSparse(labels) || classes < 2 || classes > 65536) {
        fail("boxdescent:badModel", "Field labels of argument 1 (model) must hold at least two class labels.");
    }
    if (!real_double_matrix(nr_sv) || mxIsSparse(nr_sv) || mxGetNumberOfElements(nr_sv) != classes) {
        fail("boxdescent:badModel", "Field nr_sv of argument 1 (model) must hold one count per class.");
    }
    std::vector<std::int32_t> counts(classes);
    std::size_t total = 0;
    for (std::size_t c = 0; c < classes; ++c) {
        const double v = mxGetPr(nr_sv)[c];
        if (!(v >= 0 && v <= INT32_MAX && v == std::floor(v)))
            fail("boxdescent:badModel", "Field nr_sv of argument 1 (model) must hold counts.");
        counts[c] = static_cast<std::int32_t>(v);
        total += counts[c];
    }
    if (!real_double_matrix(SVs) || mxGetM(SVs) != total) {
        fail("boxdescent:badModel", "Field SVs of argument 1 (model) must be a real double matrix of sum(nr_sv) rows.");
    }
    if (!real_double_matrix(coef) || mxIsSparse(coef) || mxGetM(coef) != total || mxGetN(coef) != classes - 1) {
        fail("boxdescent:badModel", "Field sv_coef of argument 1 (model) must be sum(nr_sv)-by-(numel(labels) - 1).");
    }
    require_finite(SVs, "Field SVs of argument 1 (model)");
    require_finite(coef, "Field sv_coef of argument 1 (model)");
    const mxArray* X = prhs[1];
    if (!real_double_matrix(X))
        fail("boxdescent:notRealDouble", "Argument 2 (X) must be a real double matrix, one sample per row.");
    if (mxGetN(X) != mxGetN(SVs) && mxGetM(X) > 0) {
        fail("boxdescent:sizeMismatch",
             "Argument 2 (X) must have %llu columns, as the model's support vectors; it has %llu.",
             static_cast<unsigned long long>(mxGetN(SVs)), static_cast<unsigned long long>(mxGetN(X)));
    }
    require_finite(X, "Argument 2 (X)");
    int threads = 1;
    if (nrhs == 3) {
        const double t = mxIsDouble(prhs[2]) && mxGetNumberOfElements(prhs[2]) == 1 ? mxGetScalar(prhs[2]) : 0;
        if (!(t >= 1 && t <= 1024 && t == std::floor(t)))
            fail("boxdescent:badOption", "Argument 3 (threads) must be a whole number in [1, 1024].");
        threads = static_cast<int>(t);
    }
    if (total + mxGetM(X) > static_cast<std::size_t>(INT32_MAX)) fail("boxdescent:sizeMismatch", "Too many samples.");

    const std::size_t n = mxGetM(X), pairs = classes * (classes - 1) / 2;
    // Scores only when asked for; then n x pairs of them, which the host may
    // refuse: said here with our identifier rather than by the host.
    const bool want_scores = nlhs >= 2;
    if (want_scores && pairs > 0 && n > physical_memory_bytes() / sizeof(double) / pairs) {
        fail("boxdescent:outOfMemory",
             "The scores of %llu samples and %llu pairs of classes take more memory than this machine has; ask for the "
             "labels alone, or for fewer samples at a time.",
             static_cast<unsigned long long>(n), static_cast<unsigned long long>(pairs));
    }
    plhs[0] = mxCreateDoubleMatrix(n, 1, mxREAL);
    mxArray* scores = want_scores ? mxCreateDoubleMatrix(n, pairs, mxREAL) : nullptr;
    bool out_of_memory = plhs[0] == nullptr || (want_scores && scores == nullptr);
    if (!out_of_memory) {
        try {
            const bool dense = !mxIsSparse(SVs) && !mxIsSparse(X);
            const std::size_t dims = mxGetN(SVs);
            std::vector<double> Xd, values;
            std::vector<std::size_t> start{0}, row;
            rows_as_samples(SVs, dense, dims, Xd, start, row, values);
            rows_as_samples(X, dense, dims, Xd, start, row, values);
            sample_matrix samples;
            samples.dims = static_cast<std::int64_t>(dims);
            samples.samples = static_cast<std::int32_t>(total + n);
            if (dense) {
                samples.dense = Xd.data();
            } else {
                samples.column_start = start.data();
                samples.row_index = row.data();
                samples.values = values.data();
            }
            // The coefficients support vector by support vector.
            std::vector<double> by_sv(total * (classes - 1));
            for (std::size_t s = 0; s < total; ++s) {
                for (std::size_t m = 0; m + 1 < classes; ++m)
                    by_sv[s * (classes - 1) + m] = mxGetPr(coef)[s + m * total];
            }
            std::vector<double> dec(want_scores ? n * pairs : 0);
            std::vector<std::int32_t> winners(n);
            view.nr_class = static_cast<std::int32_t>(classes);
            view.nr_sv = counts.data();
            view.coef = by_sv.data();
            svm_decision_values(samples, view, winners.data(), want_scores ? dec.data() : nullptr, threads);
            double* out_labels = mxGetPr(plhs[0]);
            for (std::size_t r = 0; r < n; ++r) out_labels[r] = mxGetPr(labels)[winners[r]];
            if (want_scores) {
                double* out_scores = mxGetPr(scores);
                for (std::size_t r = 0; r < n; ++r) {
                    for (std::size_t p = 0; p < pairs; ++p) out_scores[r + p * n] = dec[r * pairs + p];
                }
            }
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
    }
    if (out_of_memory) {
        mxDestroyArray(plhs[0]);
        mxDestroyArray(scores);
        plhs[0] = nullptr;
        fail("boxdescent:outOfMemory", "Out of memory for the prediction of %llu samples.",
             static_cast<unsigned long long>(n));
    }
    if (want_scores) plhs[1] = scores;
}
