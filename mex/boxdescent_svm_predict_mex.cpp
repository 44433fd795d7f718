// MEX gateway of boxdescent_svm_predict:
//
//   [labels, scores] = boxdescent_svm_predict(model, X, threads)
//   [labels, scores] = boxdescent_svm_predict(model, X, '-b 1 -j 4')
//
// the labels (for regression the values; one-class: +1 or -1) a model of boxdescent_svm_train
// or boxdescent_svm_load gives the rows of X, and the decision values of its
// pairs of classes, or with -b 1 each class's probability: the command
// line's prediction (svm_classifier.h), so that the numbers are those of
// boxdescent-predict. The kernel sums are compiled and threaded; the bits do
// not depend on threads. The scores are computed only when asked for.
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "mex.h"
#include "mex/argument_kinds.h"
#include "mex/named_checks.h"
#include "mex/svm_model_struct.h"
#include "svm/svm_classifier.h"
#include "svm/train_flags.h"

namespace {

using namespace boxdescent;
using namespace boxdescent::svm;
using namespace boxdescent::mexsvm;
using mexargs::real_double_matrix;
using mexargs::require_finite;
using mexargs::require_vector;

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

// Argument 3: threads, or boxdescent-predict's flags as one string.
void read_options(const mxArray* a, int& threads, bool& probability) {
    if (!mxIsChar(a)) {
        const double t = mxIsDouble(a) && mxGetNumberOfElements(a) == 1 ? mxGetScalar(a) : 0;
        if (!threads_allowed(t)) fail("boxdescent:badOption", "Argument 3 (threads) must be a whole number in [1, %d].", qp_max_threads);
        threads = static_cast<int>(t);
        return;
    }
    char text[256];
    if (mxGetM(a) > 1 || !mexargs::text_into(a, text, sizeof text, "boxdescent:badOption", "Argument 3 (flags)"))
        fail("boxdescent:badOption", "Argument 3 (flags) must be one short row of flags, such as '-b 1 -j 4'.");
    char* words[64];
    int count = 0;
    for (char* w = std::strtok(text, " \t"); w != nullptr && count < 64; w = std::strtok(nullptr, " \t")) words[count++] = w;
    for (int k = 0; k < count; ++k) {
        const bool has_value = k + 1 < count;
        if (std::strcmp(words[k], "-q") == 0) continue;
        if (std::strcmp(words[k], "-b") == 0 && has_value &&
            (std::strcmp(words[k + 1], "0") == 0 || std::strcmp(words[k + 1], "1") == 0)) {
            probability = words[++k][0] == '1';
        } else if (std::strcmp(words[k], "-b") == 0) {
            fail("boxdescent:badOption", "Argument 3 (flags): -b must be 0 or 1.");
        } else if (std::strcmp(words[k], "-j") == 0) {
            char* end = nullptr;
            const double v = has_value ? std::strtod(words[k + 1], &end) : 0;
            if (!has_value || end == words[k + 1] || *end != '\0' || !threads_allowed(v))
                fail("boxdescent:badOption", "Argument 3 (flags): %s.", threads_rule());
            threads = static_cast<int>(v);
            ++k;
        } else {
            fail("boxdescent:badOption", "Argument 3 (flags): '%s' is not one of -b, -j, -q.", words[k]);
        }
    }
}

const char* failure_id = "boxdescent:outOfMemory";
char failure_text[480];

// The outputs: labels (values for regression) and, when asked for, the
// scores (decision values, or with probability each class's probability or
// for regression the Laplace scale). False with failure_text set.
bool predict(const mxArray* model, const model_facts& f, const mxArray* X, int threads, bool probability,
             bool want_scores, mxArray* plhs[]) {
    const std::size_t n = mxGetM(X);
    failure_id = "boxdescent:outOfMemory";
    try {
        svm_model m;
        model_of(model, f, m);
        sparse_rows x;
        // A precomputed kernel's row j is the value against the training sample of serial j (index 0 unused).
        if (f.precomputed) {
            sparse_rows K;
            matrix_rows(X, 0, K);
            for (std::int32_t r = 0; r < K.rows(); ++r) {
                x.index.push_back(0);
                x.value.push_back(0.0);
                for (std::size_t p = K.start[r]; p < K.start[r + 1]; ++p) {
                    x.index.push_back(K.index[p] + 1);
                    x.value.push_back(K.value[p]);
                }
                x.start.push_back(x.index.size());
            }
            x.max_index = static_cast<std::int32_t>(mxGetN(X));
        } else {
            matrix_rows(X, 1, x);
        }
        const std::size_t k = f.classes, pairs = f.pairs;
        owned_array labels(mxCreateDoubleMatrix(n, 1, mxREAL));
        owned_array scores;
        double* out = mxGetPr(labels.a);
        if (f.regression()) {
            const std::vector<double> v = decision_values(m, x, threads);
            std::copy(v.begin(), v.end(), out);
            if (want_scores) {
                scores.a = host_made(mxCreateDoubleMatrix(n, 1, mxREAL));
                if (probability) {
                    std::fill_n(mxGetPr(scores.a), n, m.probA[0]);
                } else {
                    std::copy(v.begin(), v.end(), mxGetPr(scores.a));
                }
            }
        } else if (probability) {
            std::vector<int> winners;
            std::vector<double> p;
            predict_probabilities(m, x, threads, winners, p);
            for (std::size_t r = 0; r < n; ++r) out[r] = winners[r];
            if (want_scores) scores.a = matrix_of_rows(p.data(), n, k);
        } else {
            std::vector<int> winners;
            std::vector<double> dec;
            predict_svm(m, x, threads, winners, want_scores ? &dec : nullptr);
            for (std::size_t r = 0; r < n; ++r) out[r] = winners[r];
            if (want_scores) scores.a = matrix_of_rows(dec.data(), n, pairs);
        }
        plhs[0] = labels.release();
        if (want_scores) plhs[1] = scores.release();
        return true;
    } catch (const std::bad_alloc&) {
        std::snprintf(failure_text, sizeof failure_text, "Out of memory for the prediction of %llu samples.",
                      static_cast<unsigned long long>(n));
    } catch (const std::exception& e) {
        failure_id = "boxdescent:badModel";
        std::snprintf(failure_text, sizeof failure_text, "Argument 1 (model): %s.", e.what());
    }
    return false;
}

// svmpredict's accuracy vector [accuracy; mean squared error; squared
// correlation] of the labels (or values) in plhs[0] against truth, into
// plhs[2]; false, holding nothing, when memory runs out.
bool accuracy_of(mxArray* plhs[], const double* truth, std::size_t n) {
    try {
        const double* got = mxGetPr(plhs[0]);
        const prediction_quality q =
            quality_of(std::vector<double>(got, got + n), std::vector<double>(truth, truth + n));
        owned_array a(mxCreateDoubleMatrix(3, 1, mxREAL));
        mxGetPr(a.a)[0] = q.accuracy;
        mxGetPr(a.a)[1] = q.mse;
        mxGetPr(a.a)[2] = q.scc;
        plhs[2] = a.release();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs >= 3 && !mxIsStruct(prhs[0]) && mxIsStruct(prhs[2]))
        fail("boxdescent:badModel",
             "Argument 1 (model) must be the model struct: these arguments are in LIBSVM's order, svmpredict(y, X, "
             "model, flags). Ours: [labels, scores, accuracy] = boxdescent_svm_predict(model, X, flags, y).");
    if (nrhs < 2 || nrhs > 4)
        fail("boxdescent:nargin", "Expected 2 to 4 input arguments (model, X, threads or flags, y); got %d.", nrhs);
    if (nlhs > 3) fail("boxdescent:nargout", "At most three output arguments (labels, scores, accuracy) are returned.");
    if (nlhs == 3 && nrhs < 4)
        fail("boxdescent:nargout", "The third output (accuracy) needs the true labels or values as argument 4 (y).");
    const mxArray* model = prhs[0];
    const model_facts f = check_model(model);
    const mxArray* X = prhs[1];
    if (!real_double_matrix(X))
        fail("boxdescent:notRealDouble", "Argument 2 (X) must be a real double matrix, one sample per row.");
    if (mxGetN(X) > static_cast<std::size_t>(INT32_MAX) - 1) fail("boxdescent:sizeMismatch", "Argument 2 (X) has too many columns.");
    if (f.precomputed && mxGetN(X) < static_cast<std::size_t>(f.max_serial) && mxGetM(X) > 0) {
        fail("boxdescent:sizeMismatch",
             "Argument 2 (X) must be the test-by-training kernel matrix, at least %d columns (the largest serial "
             "number of the support vectors); it has %llu.",
             f.max_serial, static_cast<unsigned long long>(mxGetN(X)));
    }
    require_finite(X, "Argument 2 (X)");
    // The true labels (values), for svmpredict's accuracy vector.
    const double* truth = nrhs == 4 ? require_vector(prhs[3], "Argument 4 (y)", mxGetM(X), false) : nullptr;
    int threads = 1;
    bool probability = false;
    // [] as argument 3: the defaults, so that y can follow.
    if (nrhs >= 3 && (mxIsChar(prhs[2]) || mxGetNumberOfElements(prhs[2]) > 0)) read_options(prhs[2], threads, probability);
    {
        char reason[200] = "";
        mexargs::require_threads_started(threads, startable_threads(threads, reason, sizeof reason), reason,
                                         "Argument 3 (threads or -n)");
    }
    if (probability && !f.probability)
        fail("boxdescent:badModel", "Argument 1 (model) holds no probability model: train it with probability 1 (-b 1).");
    if (f.total + mxGetM(X) > static_cast<std::size_t>(INT32_MAX)) fail("boxdescent:sizeMismatch", "Too many samples.");

    const std::size_t n = mxGetM(X);
    const std::size_t columns = f.single() ? 1 : probability ? f.classes : f.pairs;
    // Scores only when asked for; then n x columns of them, which the host may
    // refuse: said here with our identifier rather than by the host.
    const bool want_scores = nlhs >= 2;
    if (want_scores && n > physical_memory_bytes() / sizeof(double) / columns) {
        fail("boxdescent:outOfMemory",
             "The scores of %llu samples and %llu pairs of classes take more memory than this machine has; ask for the "
             "labels alone, or for fewer samples at a time.",
             static_cast<unsigned long long>(n), static_cast<unsigned long long>(columns));
    }
    if (!predict(model, f, X, threads, probability, want_scores, plhs)) fail(failure_id, "%s", failure_text);
    if (nlhs == 3 && !accuracy_of(plhs, truth, n)) {
        for (int k = 0; k < 2; ++k) mxDestroyArray(plhs[k]), plhs[k] = nullptr;
        fail("boxdescent:outOfMemory", "Out of memory for the accuracy of %llu predictions.",
             static_cast<unsigned long long>(n));
    }
}
