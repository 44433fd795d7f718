// MEX gateway of boxdescent_svm_train:
//
//   model = boxdescent_svm_train(X, y, opts)
//   model = boxdescent_svm_train(X, y, '-s 3 -c 10 -p 0.1')
//   model = boxdescent_svm_train(X, y, opts, model_file)
//
// the command line's trainer (svm_classifier.h) on the rows of X: the same
// svm-train's five types, one-against-one pairs on threads, class weights,
// probabilities and cross-validation, and the same flags read by the same
// parser; a model file is written by the command line's writer. Every check comes before anything is owned, since raising an
// error skips destructors; the training's own failures are caught, their
// text kept, and raised once what it owned is gone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_gamma.h"
#include "kernel/kernel_names.h"
#include "mex.h"
#include "mex/argument_kinds.h"
#include "mex/host_interrupt.h"
#include "mex/named_checks.h"
#include "mex/svm_model_struct.h"
#include "svm/svm_classifier.h"
#include "svm/train_flags.h"

namespace {

using namespace boxdescent;
using namespace boxdescent::svm;
using namespace boxdescent::mexsvm;
using mexargs::describe;
using mexargs::fail;

// A numeric option: a real scalar (a character '1' is not the number 1), finite, in [low, high].
double numeric_option(const mxArray* v, const char* name, double low, double high, bool whole, bool positive) {
    // A sparse scalar is refused with the rest, since element(v, 0) below has to find a stored
    // value, and a sparse zero stores none.
    if (!real_numeric(v) || mxGetNumberOfElements(v) != 1 || mxIsSparse(v)) {
        fail("boxdescent:badOption", "Field %s of argument 3 (opts) must be a real numeric scalar; it is %s.", name,
             describe(v).text);
    }
    const double x = element(v, 0);
    // The finite test comes first, so bounds of -HUGE_VAL and HUGE_VAL in the table of read_struct
    // mean any finite number. positive shuts out the lower bound itself: C = 0 is not below its
    // low of 0, but fails x > 0.
    if (!std::isfinite(x) || x < low || x > high || (whole && x != std::floor(x)) || (positive && !(x > 0))) {
        fail("boxdescent:badOption", "Field %s of argument 3 (opts) must be %s in [%g, %g]; it is %g.", name,
             whole ? "a whole number" : positive ? "a positive number" : "a number", low, high, x);
    }
    return x;
}

// train_and_return turns these into two switches: final sets o.verbose, iter sets o.verbose and
// o.progress, off sets neither.
enum class display_kind { off, final, iter };

// The options that are not train_options' own.
struct call_options {
    // While false, read_rows replaces o.kernel.gamma by the default taken from the number of
    // columns of X.
    bool gamma_given = false;
    bool precomputed = false;  // X is the training kernel matrix
    // Above 0, the call returns one cross-validation number instead of a model. Only a string of
    // flags sets it; the struct has no such field.
    std::int32_t folds = 0;
    display_kind display = display_kind::off;
};

// opts as a struct. Weights are counted here and read once nothing can fail.
void read_struct(const mxArray* s, train_options& o, call_options& c) {
    // An absent field simply keeps its default below, so a misspelt name has to be refused here or
    // it would be ignored without a word.
    mexargs::require_known_fields(s, "Argument 3 (opts)",
                                  {"kernel", "gamma", "degree", "coef0", "C", "weights", "eps", "cache_mb", "shrinking",
                                   "threads", "display", "svm_type", "p", "probability", "nu", "offset"});
    if (const mxArray* k = mxGetField(s, 0, "kernel")) {
        int found = -1;
        if (real_numeric(k) && mxGetNumberOfElements(k) == 1 && !mxIsSparse(k)) {
            const double v = element(k, 0);
            // Comparing v with each whole number avoids converting an unchecked double: 2 gives
            // found = 2, while 2.5, -1 or NaN match nothing and leave -1, which is refused below.
            for (int i = 0; i < kernel_count; ++i) found = v == i ? i : found;
        } else if (mxIsChar(k) && mxGetM(k) <= 1) {
            char text[16] = "";
            if (mexargs::text_into(k, text, sizeof text, "boxdescent:badKernel", "Field kernel of argument 3 (opts)")) {
                found = kernel_named(text, false);
            }
        }
        if (found < 0) {
            fail("boxdescent:badKernel", "Field kernel of argument 3 (opts) must be 'linear', 'poly', 'rbf', "
                 "'sigmoid' or 'precomputed', or 0 to 4.");
        }
        // found is an index into kernel_namings whichever way the kernel was given, by number or
        // by name, so both end in the same kind.
        o.kernel.kind = kernel_namings[found].kind;
        c.precomputed = found == precomputed_kernel;
    }
    // One row for each numeric field: its bounds, whether it must be whole, and whether zero is
    // excluded as well. numeric_option applies them before the value is used.
    struct numeric_row {
        const char* name;
        double low, high;
        bool whole, positive;
    };
    // A new row needs its own branch in the chain below as well: the last else takes every name
    // not matched before it as svm_type and uses the value as an index.
    static const numeric_row rows[] = {
        {"gamma", -HUGE_VAL, HUGE_VAL, false, false}, {"degree", 0, 1000, true, false},
        {"coef0", -HUGE_VAL, HUGE_VAL, false, false}, {"C", 0, HUGE_VAL, false, true},
        {"eps", 0, HUGE_VAL, false, true},            {"cache_mb", 0, 1e9, false, false},
        {"shrinking", 0, 1, true, false},             {"threads", 1, qp_max_threads, true, false},
        {"p", 0, HUGE_VAL, false, false},             {"probability", 0, 1, true, false},
        {"nu", 0, 1, false, true},                    {"offset", 0, 1, true, false},
        {"svm_type", 0, 4, true, false}};
    for (const numeric_row& r : rows) {
        const mxArray* f = mxGetField(s, 0, r.name);
        if (f == nullptr) continue;
        // Only svm_type may also be text; it is handled and skipped here, because numeric_option
        // refuses characters.
        if (std::strcmp(r.name, "svm_type") == 0 && mxIsChar(f)) {
            const mexargs::short_text t = mexargs::require_string(f, "Field svm_type of argument 3 (opts)");
            if (!svm::svm_type_named(t.text, o.type))
                fail("boxdescent:badOption", "Field svm_type of argument 3 (opts) must be 'c_svc', 'nu_svc', "
                     "'one_class', 'epsilon_svr' or 'nu_svr', or 0 to 4.");
            continue;
        }
        const double v = numeric_option(f, r.name, r.low, r.high, r.whole, r.positive);
        const std::string name = r.name;
        if (name == "gamma") {
            o.kernel.gamma = v;
            // A gamma of 0 counts as not given and gets the default. A negative one passes the
            // bounds of its row and is refused later, by gamma_allowed in mexFunction.
            c.gamma_given = v != 0;
        } else if (name == "degree") {
            o.kernel.degree = static_cast<std::int32_t>(v);
        } else if (name == "coef0") {
            o.kernel.coef0 = v;
        } else if (name == "C") {
            o.C = v;
        } else if (name == "eps") {
            o.eps = v;
        } else if (name == "cache_mb") {
            o.cache_mb = v;
        } else if (name == "shrinking") {
            o.shrinking = v == 1;
        } else if (name == "threads") {
            o.threads = static_cast<int>(v);
        } else if (name == "p") {
            o.p = v;
        } else if (name == "probability") {
            o.probability = v == 1;
        } else if (name == "nu") {
            o.nu = v;
        } else if (name == "offset") {
            o.offset = v == 1;
        } else {
            // v is a whole number in [0, 4] by its row of the table, so the conversion is exact
            // and the index stays within the five types.
            o.type = svm_types[static_cast<int>(v)];
        }
    }
    // Checks between fields wait until the loop is over: svm_type is the last row, so the type is
    // not yet known when offset or probability is read.
    if (!o.offset && o.type != svm_type::c_svc && o.type != svm_type::epsilon_svr)
        fail("boxdescent:badOption", "Field offset of argument 3 (opts) may be 0 for c_svc and epsilon_svr only: "
             "the nu types and one-class need their offset.");
    if (o.probability && o.type == svm_type::one_class)
        fail("boxdescent:badOption", "Field probability of argument 3 (opts) must be 0 for one_class: it has no "
             "probability model, as in svm-train.");
    if (const mxArray* d = mxGetField(s, 0, "display")) {
        const mexargs::short_text t = mexargs::require_string(d, "Field display of argument 3 (opts)");
        if (t.is("off")) {
            c.display = display_kind::off;
        } else if (t.is("final")) {
            c.display = display_kind::final;
        } else if (t.is("iter")) {
            c.display = display_kind::iter;
        } else {
            fail("boxdescent:badOption", "Field display of argument 3 (opts) must be 'off', 'final' or 'iter'.");
        }
    }
    if (const mxArray* w = mxGetField(s, 0, "weights")) {
        // The matrix is stored by columns, so row r has its label at r and its weight at r + m:
        // with m = 3, the second row is elements 1 and 4.
        const std::size_t m = mxGetM(w), n = mxGetN(w);
        // An empty matrix of any shape passes and means no weights; otherwise there must be
        // exactly two columns.
        bool good = real_numeric(w) && !mxIsSparse(w) && mxGetNumberOfDimensions(w) == 2 &&
                    (mxGetNumberOfElements(w) == 0 || n == 2);
        for (std::size_t r = 0; good && n == 2 && r < m; ++r) {
            const double label = element(w, r), weight = element(w, r + m);
            // A whole label of at most 2147483647 in magnitude makes mexFunction's later
            // conversion to int exact. A weight of 0 is allowed, a negative one is not.
            good = std::isfinite(label) && std::isfinite(weight) && weight >= 0 && label == std::floor(label) &&
                   std::fabs(label) <= 2147483647.0;
        }
        if (!good) {
            fail("boxdescent:badOption",
                 "Field weights of argument 3 (opts) must hold rows [label, weight], whole labels and weights >= 0.");
        }
    }
}

// Lines from the pairs: printed at once from the calling thread, kept
// until the training is done from the others (the host prints from its own
// thread only).
std::thread::id caller;
// Guards held while threads append to it. train_and_return clears and prints held without the
// lock, which relies on no training thread printing before the training starts or after it has
// ended.
std::mutex held_mutex;
// Lives from one call of the gateway to the next, so each training clears it first and a failed
// one empties it again.
std::string held;

int print_to_host(const char* format, ...) {
    // A longer line is cut to 1023 characters by vsnprintf, while n still counts the whole of it.
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (std::this_thread::get_id() == caller) {
        // The finished line goes through "%s" because it may itself contain a percent sign, which
        // must not be taken as a format a second time.
        mexPrintf("%s", line);
    } else {
        std::lock_guard<std::mutex> lock(held_mutex);
        held += line;
    }
    return n;
}

// The output being built: freed whole when a part of it cannot be made.
struct partial_output {
    // The struct under construction. Destroying it also destroys the fields already set in it.
    mxArray* model = nullptr;
    // An array that exists but does not belong to the struct yet, so that it is freed if something
    // throws in between.
    mxArray* loose = nullptr;
    ~partial_output() {
        if (model != nullptr) mxDestroyArray(model);
        if (loose != nullptr) mxDestroyArray(loose);
    }
    // Ownership moves in two steps: loose holds the array until mxSetField has put it in the
    // struct, then lets go, since otherwise the destructor would free it twice. name has to be one
    // of the fields model_struct created the struct with.
    void set(const char* name, mxArray* a) {
        loose = host_made(a);
        mxSetField(model, 0, name, loose);
        loose = nullptr;
    }
};

// Makes a 1-by-pairs struct array in the order of the solves, so that for a classifier info(p)
// describes the solve behind column p of alpha. Regression and one-class have a single element.
mxArray* info_struct(const std::vector<pair_result>& pairs) {
    const char* names[] = {"status",         "iterations",         "seconds",        "objective",
                           "max_violation", "kernel_evaluations", "cache_hit_rate", "clipped_start"};
    // The 8 is the length of names, and each mxSetField below must use one of those names.
    mxArray* info = host_made(mxCreateStructMatrix(1, pairs.size(), 8, names));
    partial_output guard;
    // info waits in loose while its fields are made, so a failure halfway frees the struct with
    // the fields it already has.
    guard.loose = info;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const qp_result& r = pairs[p].stats;
        mxSetField(info, p, "status", host_made(mxCreateString(qp_status_name(r.status))));
        mxSetField(info, p, "iterations", host_made(mxCreateDoubleScalar(static_cast<double>(r.iterations))));
        mxSetField(info, p, "seconds", host_made(mxCreateDoubleScalar(r.seconds)));
        mxSetField(info, p, "objective", host_made(mxCreateDoubleScalar(r.objective)));
        mxSetField(info, p, "max_violation", host_made(mxCreateDoubleScalar(r.max_violation)));
        mxSetField(info, p, "kernel_evaluations", host_made(mxCreateDoubleScalar(static_cast<double>(r.kernel_evaluations))));
        mxSetField(info, p, "cache_hit_rate", host_made(mxCreateDoubleScalar(r.cache_hit_rate)));
        mxSetField(info, p, "clipped_start", host_made(mxCreateLogicalScalar(r.clipped_start)));
    }
    // From here the caller owns info; model_struct passes it straight to set.
    guard.loose = nullptr;
    return info;
}

// X's rows sv, in X's form (dense or sparse), as doubles.
mxArray* rows_of(const mxArray* X, const std::vector<std::int32_t>& sv) {
    // The result has k rows in the order of sv, which for a classifier is grouped by class and not
    // the order of X.
    const std::size_t m = mxGetM(X), d = mxGetN(X), k = sv.size();
    if (!mxIsSparse(X)) {
        mxArray* out = host_made(mxCreateDoubleMatrix(k, d, mxREAL));
        double* o = mxGetPr(out);
        // Both matrices are stored by columns: with m = 5 rows in X, sv[0] = 3 and f = 2, element
        // 3 + 2 * 5 = 13 of X goes to element 0 + 2 * k of the result.
        for (std::size_t f = 0; f < d; ++f)
            for (std::size_t r = 0; r < k; ++r) o[r + f * k] = element(X, static_cast<std::size_t>(sv[r]) + f * m);
        return out;
    }
    const mwIndex* jc = mxGetJc(X);
    const mwIndex* ir = mxGetIr(X);
    // Maps a row of X to its row in the result, or -1 when it is not wanted: for m = 5 and sv =
    // {4, 1} it becomes {-1, 1, -1, -1, 0}.
    std::vector<std::int32_t> where(m, -1);
    for (std::size_t r = 0; r < k; ++r) where[sv[r]] = static_cast<std::int32_t>(r);
    std::size_t stored = 0;
    // A first pass counts the entries that stay, so the sparse result is created once at its final
    // size.
    for (std::size_t p = 0; p < jc[d]; ++p) stored += where[ir[p]] >= 0;
    // Room for at least one entry is asked for, even when the chosen rows store nothing.
    mxArray* out = host_made(mxCreateSparse(k, d, std::max<std::size_t>(stored, 1), mxREAL));
    double* pr = mxGetPr(out);
    mwIndex* oir = mxGetIr(out);
    mwIndex* ojc = mxGetJc(out);
    std::size_t q = 0;
    std::vector<std::pair<std::int32_t, double>> column;
    for (std::size_t f = 0; f < d; ++f) {
        // ojc[f] is the number of entries before column f; the closing ojc[d] after the loop is
        // the total.
        ojc[f] = q;
        column.clear();
        for (std::size_t p = jc[f]; p < jc[f + 1]; ++p) {
            if (where[ir[p]] >= 0) column.emplace_back(where[ir[p]], element(X, p));
        }
        // A sparse matrix needs ascending row indices within a column, and renumbering can break
        // that: with where as in {-1, 1, -1, -1, 0}, stored rows 1 and 4 become 1 and 0 and have
        // to change places.
        std::sort(column.begin(), column.end());
        for (const auto& [r, v] : column) {
            oir[q] = static_cast<mwIndex>(r);
            pr[q++] = v;
        }
    }
    ojc[d] = q;
    return out;
}

std::vector<std::pair<int, double>> flag_weights;
// Fixed arrays that outlive train_and_return, so mexFunction can raise the error from them after
// every object of the training is gone. snprintf cuts a message that does not fit.
char failure_id[64];
char failure_text[480];
char model_file[4096];  // empty: none written

// The samples of X and the labels of Y as the trainer takes them, with
// gamma's default from X's columns; the classes of the labels when it
// classifies.
// Regression and one-class: one function of the samples, no classes.
bool single_function(const train_options& o) { return o.regression() || o.type == svm_type::one_class; }

// What read_rows hands to the trainer. classes and class_of are filled for classifiers only:
// class_of[i] is the position in classes of the label of sample i. For regression and one-class
// both stay empty.
struct training_data {
    sample_storage samples;
    std::vector<double> labels;
    std::vector<int> classes;
    std::vector<std::int32_t> class_of;
};

// o is taken by reference because the default gamma is written back into it; the trainer uses that
// value and model_struct reports it.
void read_rows(const mxArray* X, const mxArray* Y, train_options& o, const call_options& c, training_data& data) {
    const std::size_t N = mxGetM(X), d = mxGetN(X);
    sparse_rows rows;
    if (c.precomputed) {
        // Rows of the kernel, "0:serial" first: given as [serial, K], or as K with the rows' numbers as serials.
        matrix_rows(X, 0, rows);
        // K alone has no serial numbers, so each row gets its own number at index 0 and its values
        // move up by one: for N = 3 the second row, {0: a, 1: b, 2: c}, becomes {0: 2, 1: a, 2: b,
        // 3: c}. With N + 1 columns the serial already stands at index 0.
        if (d == N) {
            sparse_rows K = std::move(rows);
            // After the move the content of rows is unspecified, so it starts again from an empty
            // one before anything is appended.
            rows = sparse_rows();
            for (std::size_t r = 0; r < N; ++r) {
                rows.index.push_back(0);
                rows.value.push_back(static_cast<double>(r + 1));
                for (std::size_t p = K.start[r]; p < K.start[r + 1]; ++p) {
                    rows.index.push_back(K.index[p] + 1);
                    rows.value.push_back(K.value[p]);
                }
                rows.start.push_back(rows.index.size());
            }
        }
        // Set outright to N, so the width of the kernel does not depend on which entries happen to
        // be stored.
        rows.max_index = static_cast<std::int32_t>(N);
        make_kernel_samples(std::move(rows), "Argument 1 (X), [serial, K]", data.samples, false);
    } else {
        // The rows as sparse features, 1-based as in the data format.
        matrix_rows(X, 1, rows);
        // 1/columns(X), as LIBSVM's MATLAB users expect (the command line: 1/the largest index).
        if (!c.gamma_given) o.kernel.gamma = default_gamma(static_cast<double>(d));
        make_samples({{&rows, nullptr, 0}}, static_cast<std::int64_t>(d), -1, data.samples);
        rows = sparse_rows();
    }
    data.labels.resize(N);
    for (std::size_t r = 0; r < N; ++r) data.labels[r] = element(Y, r);
    // mexFunction has already made sure that these labels are whole numbers within the range of
    // int and that at least two differ.
    if (!single_function(o)) find_classes(data.labels, "Argument 2 (y)", data.classes, data.class_of);
}

// -v: the cross-validation accuracy in percent, or the regression's mean squared error.
double cross_validation_value(const training_data& data, train_options o, std::int32_t folds) {
    // o is a copy, so silencing the folds does not touch the caller's options.
    o.verbose = false;
    if (o.type == svm_type::one_class) {
        // As svm-train: the percentage of samples whose label is the +1 or -1 predicted for them.
        const std::vector<double> v = cross_validate_svr(data.samples, data.labels, folds, o);
        std::size_t correct = 0;
        // A decision value of exactly 0 counts as -1, and a label other than +1 or -1 never
        // matches. For v = {0.3, -0.2, 0} and labels {1, 1, -1}, two of three are correct, about
        // 66.7 percent.
        for (std::size_t i = 0; i < v.size(); ++i) correct += (v[i] > 0 ? 1.0 : -1.0) == data.labels[i];
        // The division needs at least one sample; mexFunction refuses an empty y for one-class.
        return 100.0 * static_cast<double>(correct) / static_cast<double>(v.size());
    }
    if (o.regression()) return regression_quality(cross_validate_svr(data.samples, data.labels, folds, o), data.labels).mse;
    return 100.0 * cross_validate(data.samples, data.classes, data.class_of, folds, o);
}

// Every pair's solution kept, since the struct returns them whole (N x
// pairs): refused before any work when they cannot be held.
trained_svm train_pairs(const training_data& data, train_options o) {
    const std::size_t N = data.labels.size();
    const std::size_t k = single_function(o) ? 2 : data.classes.size();
    // One solve for each two classes: 4 classes give 4 * 3 / 2 = 6. A single function has one
    // solve, and its k of 2 is not used further here.
    const std::size_t pairs = single_function(o) ? 1 : k * (k - 1) / 2;
    // Worked out in double because the product could wrap in size_t. For 100000 samples and 10
    // classes, 45 pairs take 8 * 100000 * 45 bytes, 36 MB.
    const double bytes = 8.0 * static_cast<double>(N) * static_cast<double>(pairs);
    // Half of SIZE_MAX is the limit because regression needs twice these bytes below; with it, the
    // doubled size does not wrap either.
    if (bytes > 0.5 * static_cast<double>(SIZE_MAX)) throw std::bad_alloc();
    {
        std::vector<double> probe;
        // Asks for the room and gives it back at the end of the block: a refusal throws before the
        // training rather than after it. Regression keeps two values for each sample, hence the
        // factor 2.
        probe.reserve(N * pairs * (o.regression() ? 2 : 1));
    }
    // model_struct reads every pair's alpha from t.pairs, so the trainer has to keep them.
    o.keep_pairs = true;
    return o.type == svm_type::one_class ? train_one_class(data.samples, o)
           : o.regression()            ? train_svr(data.samples, data.labels, o)
                                       : train_svm(data.samples, data.classes, data.class_of, o);
}

// The model file by the command line's writer; false with failure_id/text set.
bool write_model_file(const svm_model& m) {
    // Without a fourth argument the name is empty, and writing nothing counts as success.
    if (model_file[0] == '\0') return true;
    try {
        write_svm_model(m, model_file);
    } catch (const std::bad_alloc&) {
        // Passed on to train_and_return, which has its own message for memory. This handler must
        // stand before the one for std::exception, from which bad_alloc derives.
        throw;
    } catch (const std::exception& e) {
        std::snprintf(failure_id, sizeof failure_id, "boxdescent:writeFailed");
        std::snprintf(failure_text, sizeof failure_text, "Argument 4 (model_file): %s", e.what());
        return false;
    }
    return true;
}

// The model struct: LIBSVM's fields, each pair's alpha over all N rows and the solves' info.
mxArray* model_struct(const mxArray* X, const training_data& data, const trained_svm& t, const train_options& o,
                      const call_options& c) {
    const std::size_t N = data.labels.size();
    const std::size_t k = single_function(o) ? 2 : data.classes.size();
    const std::size_t pairs = single_function(o) ? 1 : k * (k - 1) / 2;
    const svm_model& m = t.model;
    partial_output built;
    // built owns the struct until the end, so anything that throws on the way frees all that was
    // made so far.
    built.model = host_made(mxCreateStructMatrix(1, 1, model_field_count, const_cast<const char**>(model_fields)));
    // The support vectors' rows: a positive alpha in some pair, grouped by class in X's order (the model's).
    std::vector<std::int32_t> sv;
    if (o.type == svm_type::one_class) {
        built.set("alpha", mxCreateDoubleMatrix(N, 1, mxREAL));
        const std::vector<double>& a = t.pairs[0].alpha;
        std::copy(a.begin(), a.end(), mxGetPr(mxGetField(built.model, 0, "alpha")));
        for (std::size_t i = 0; i < N; ++i)
            if (a[i] > 0.0) sv.push_back(static_cast<std::int32_t>(i));
    } else if (o.regression()) {
        // Column 1 takes the first N values of z and column 2 the other N. A sample is a support
        // vector when the two differ: 0.5 and 0.5 cancel, so that row is left out.
        built.set("alpha", mxCreateDoubleMatrix(N, 2, mxREAL));
        const std::vector<double>& z = t.pairs[0].alpha;
        std::copy(z.begin(), z.end(), mxGetPr(mxGetField(built.model, 0, "alpha")));
        for (std::size_t i = 0; i < N; ++i)
            if (z[i] - z[N + i] != 0.0) sv.push_back(static_cast<std::int32_t>(i));
    } else {
        built.set("alpha", mxCreateDoubleMatrix(N, pairs, mxREAL));
        double* a = mxGetPr(mxGetField(built.model, 0, "alpha"));
        // Marks each row once, however many pairs it is a support vector in.
        std::vector<char> used(N, 0);
        for (std::size_t p = 0; p < pairs; ++p) {
            const pair_result& r = t.pairs[p];
            for (std::size_t i = 0; i < r.samples.size(); ++i) {
                // r.samples gives the row of X behind the pair's i-th sample: with N = 6, sample 4
                // of pair 1 goes to element 1 * 6 + 4 = 10. Rows outside the pair keep the zero
                // the matrix was created with.
                a[p * N + r.samples[i]] = r.alpha[i];
                if (r.alpha[i] > 0.0) used[r.samples[i]] = 1;
            }
        }
        // One pass over the rows for each class gives the grouping: with all of class_of = {1, 0,
        // 1, 0} used, sv becomes {1, 3, 0, 2}.
        for (std::size_t cl = 0; cl < k; ++cl)
            for (std::size_t i = 0; i < N; ++i)
                if (used[i] && data.class_of[i] == static_cast<std::int32_t>(cl))
                    sv.push_back(static_cast<std::int32_t>(i));
    }
    // sv is worked out here from the alphas, while the coefficients below come from the trained
    // model in its own order. Row s of sv_coef has to belong to sv[s], so a different count stops
    // the call instead of pairing them wrongly.
    if (sv.size() != static_cast<std::size_t>(m.total_sv())) throw std::logic_error("support vectors miscounted");
    // Each support vector has k - 1 coefficients: 3 for 4 classes, and 1 for regression and
    // one-class, whose k was set to 2.
    const std::size_t per = k - 1, total = sv.size();
    built.set("sv_coef", matrix_of_rows(m.coef.data(), total, per));
    built.set("sv_indices", mxCreateDoubleMatrix(total, 1, mxREAL));
    double* indices = mxGetPr(mxGetField(built.model, 0, "sv_indices"));
    // Row numbers count from 1 in the host.
    for (std::size_t s = 0; s < total; ++s) indices[s] = sv[s] + 1.0;
    // Empty for regression and one-class, since no classes were looked for.
    std::vector<double> label_values(data.classes.begin(), data.classes.end());
    std::vector<double> nr_sv;
    // A single function has just the total; a classifier has one count for each class, in the
    // order in which sv is grouped.
    if (single_function(o)) {
        nr_sv = {static_cast<double>(total)};
    } else {
        for (std::int32_t n : m.nr_sv) nr_sv.push_back(n);
    }
    built.set("svm_type", mxCreateString(svm_type_name(o.type)));
    built.set("kernel", mxCreateString(kernel_name(m)));
    built.set("gamma", mxCreateDoubleScalar(o.kernel.gamma));
    built.set("degree", mxCreateDoubleScalar(o.kernel.degree));
    built.set("coef0", mxCreateDoubleScalar(o.kernel.coef0));
    built.set("C", mxCreateDoubleScalar(o.C));
    built.set("labels", column_of(label_values));
    built.set("nr_sv", column_of(nr_sv));
    if (c.precomputed) {
        // A precomputed kernel's support vectors are their serial numbers, as the model format stores them.
        const sample_storage& S = data.samples;
        std::vector<double> serial(total);
        // The first entry of each kernel row is its serial, at index 0: read_rows puts it there
        // for K alone, and a given one is at least 1, so it is a stored value even in a sparse X.
        for (std::size_t s = 0; s < total; ++s) serial[s] = S.kernel_rows.value[S.kernel_rows.start[sv[s]]];
        built.set("SVs", column_of(serial));
    } else {
        built.set("SVs", rows_of(X, sv));
    }
    built.set("rho", column_of(m.rho));
    built.set("probA", column_of(m.probA));
    built.set("probB", column_of(m.probB));
    built.set("info", info_struct(t.pairs));
    mxArray* model = built.model;
    // Letting go of the struct keeps the destructor from freeing what is being returned.
    built.model = nullptr;
    return model;
}

// Trains and builds the output; false with failure_id/text set on failure.
bool train_and_return(const mxArray* X, const mxArray* Y, train_options o, const call_options& c, mxArray** out) {
    try {
        // Declared inside the try block, so the samples are gone before a handler writes its
        // message and before mexFunction raises the error.
        training_data data;
        read_rows(X, Y, o, c, data);
        o.verbose = c.display != display_kind::off;
        o.progress = c.display == display_kind::iter;
        o.print = &print_to_host;
        o.interrupted = &mexargs::interrupt_pending;
        // Must be set before the training can print: print_to_host compares its own thread with
        // this one to choose between printing and keeping a line.
        caller = std::this_thread::get_id();
        held.clear();
        // Cross-validation returns from inside this block, before train_pairs and
        // write_model_file, so no model is built and a file name given as argument 4 stays
        // unwritten.
        if (c.folds > 0) {
            // No more folds than samples: 10 folds on 6 samples become 6.
            const std::int32_t folds = std::min<std::int32_t>(c.folds, static_cast<std::int32_t>(data.labels.size()));
            *out = host_made(mxCreateDoubleScalar(cross_validation_value(data, o, folds)));
            return true;
        }
        const trained_svm t = train_pairs(data, o);
        // The file is written before the struct is built, so a failed write ends the call without
        // an output; write_model_file has then already set the failure's text.
        if (!write_model_file(t.model)) {
            held.clear();
            return false;
        }
        // The training is over and this is the calling thread, so the lines kept from the other
        // threads can be printed now, in the order they were added.
        if (!held.empty()) {
            mexPrintf("%s", held.c_str());
            held.clear();
        }
        *out = model_struct(X, data, t, o, c);
        return true;
    } catch (const training_interrupted&) {
        std::snprintf(failure_id, sizeof failure_id, "boxdescent:interrupted");
        std::snprintf(failure_text, sizeof failure_text, "Interrupted during the training; no model is returned.");
    } catch (const std::bad_alloc&) {
        std::snprintf(failure_id, sizeof failure_id, "boxdescent:outOfMemory");
        std::snprintf(failure_text, sizeof failure_text,
                      "Out of memory for the training of %llu samples (each pair's solution is returned whole).",
                      static_cast<unsigned long long>(mxGetM(X)));
    } catch (const training_out_of_memory& e) {
        std::snprintf(failure_id, sizeof failure_id, "boxdescent:outOfMemory");
        std::snprintf(failure_text, sizeof failure_text, "%s", e.what());
    } catch (const format_error& e) {
        std::snprintf(failure_id, sizeof failure_id, "boxdescent:badKernel");
        std::snprintf(failure_text, sizeof failure_text, "%s.", e.what());
    } catch (const std::exception& e) {
        std::snprintf(failure_id, sizeof failure_id, "boxdescent:trainingFailed");
        std::snprintf(failure_text, sizeof failure_text, "%s", e.what());
    }
    held.clear();
    // clear alone may keep the memory, and held lives on between calls.
    held.shrink_to_fit();
    return false;
}

}  // namespace

// Each check leans on those before it: the values of y are read by row number only after its
// length was matched to the rows of X, and the serial numbers only after the columns of X were
// counted.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2 || nrhs > 4)
        fail("boxdescent:nargin", "Expected 2 to 4 input arguments (X, y, opts, model_file); got %d.", nrhs);
    // The name is kept in static storage, so without this a call with three arguments would write
    // to the file of an earlier call.
    model_file[0] = '\0';
    // A call that ended in an error after its flags were read leaves their weights here; they must
    // not join this call's.
    flag_weights.clear();
    if (nrhs == 4) {
        const mxArray* f = prhs[3];
        if (!mxIsChar(f) || mxGetM(f) != 1 || mxGetN(f) == 0 ||
            !mexargs::text_into(f, model_file, sizeof model_file, "boxdescent:badOption", "Argument 4 (model_file)"))
            fail("boxdescent:badOption", "Argument 4 (model_file) must be a file name, a nonempty character row.");
    }
    if (nlhs > 1) fail("boxdescent:nargout", "One output argument (model) is returned; %d were requested.", nlhs);
    const mxArray* X = prhs[0];
    const mxArray* Y = prhs[1];
    if (!real_numeric(X) || mxGetNumberOfDimensions(X) != 2) {
        fail("boxdescent:notRealDouble", "Argument 1 (X) must be a real matrix, one sample per row; it is %s.",
             describe(X).text);
    }
    // Comes before the check for a vector so that swapped arguments get the more helpful message:
    // a 100-by-1 X with a 100-by-5 y is taken for LIBSVM's order.
    if (real_numeric(X) && real_numeric(Y) && mxGetN(X) == 1 && mxGetN(Y) > 1 && mxGetM(Y) == mxGetM(X)) {
        fail("boxdescent:badLabels",
             "Argument 2 (y) must be a vector of labels, and argument 1 (X) the samples: these arguments look like "
             "LIBSVM's order, svmtrain(y, X, flags). Ours: model = boxdescent_svm_train(X, y, flags).");
    }
    if (!real_numeric(Y) || mxIsSparse(Y) || mxGetNumberOfDimensions(Y) != 2 ||
        !(mxGetM(Y) == 1 || mxGetN(Y) == 1 || mxGetNumberOfElements(Y) == 0)) {
        fail("boxdescent:badLabels", "Argument 2 (y) must be a real numeric vector of class labels; it is %s.",
             describe(Y).text);
    }
    const std::size_t N = mxGetM(X);
    if (mxGetNumberOfElements(Y) != N) {
        fail("boxdescent:sizeMismatch", "Argument 2 (y) must have one label per row of X (%llu); it has %llu.",
             static_cast<unsigned long long>(N), static_cast<unsigned long long>(mxGetNumberOfElements(Y)));
    }
    // Half the range of a 32-bit index, so that 2N, the number of alphas in a regression, still
    // fits.
    if (N > static_cast<std::size_t>(INT32_MAX) / 2) fail("boxdescent:sizeMismatch", "Argument 1 (X) has too many rows.");

    train_options o;
    // Stands for not given until read_rows puts in the default.
    o.kernel.gamma = 0;
    call_options c;
    const mxArray* opts = nrhs >= 3 ? prhs[2] : nullptr;
    if (opts != nullptr && mxIsChar(opts)) {
        if (mxGetM(opts) > 1) fail("boxdescent:badOption", "Argument 3 (opts), a string of flags, must be one row.");
        static char text[4096];
        if (!mexargs::text_into(opts, text, sizeof text, "boxdescent:badOption", "Argument 3 (opts)"))
            fail("boxdescent:badOption", "Argument 3 (opts) is too long.");
        static char why[480];
        bool bad_gamma = false;
        {
            // The strings and the parsed flags live only in this block. The refusal is copied to
            // why and raised after the block, when their destructors have run.
            std::vector<std::string> args;
            std::istringstream words(text);
            for (std::string w; words >> w;) args.push_back(w);
            train_flags flags;
            std::size_t next = 0;
            std::string refused = parse_train_flags(args, next, flags);
            // Parsing may end before the last word, with next at the first word left over: in '-c
            // 10 data' that is 'data', which is refused here.
            if (refused.empty() && next < args.size()) refused = "'" + args[next] + "' is not a flag";
            // An empty why means that the flags were accepted; it is tested after the block.
            std::snprintf(why, sizeof why, "%s", refused.c_str());
            // A negative gamma is the kernel's fault, as in a struct of options.
            bad_gamma = refused.compare(0, 9, negative_gamma_message, 9) == 0;
            if (refused.empty()) {
                // The flags' weights wait in flag_weights, which outlives the call: o must own
                // nothing while the checks below may still raise an error.
                o = flags.options;
                flag_weights = std::move(o.weights);
                // A moved-from vector is not promised to be empty, and swapping with a temporary
                // makes sure that o.weights holds no memory.
                std::vector<std::pair<int, double>>().swap(o.weights);
                c.gamma_given = flags.gamma_given;
                c.folds = flags.folds;
                // Flags choose between off and final only; iter can be asked for in a struct
                // alone.
                c.display = flags.quiet ? display_kind::off : display_kind::final;
                c.precomputed = flags.precomputed;
            }
        }
        if (bad_gamma) fail("boxdescent:badKernel", "Argument 3 (opts): %s", why);
        if (why[0] != '\0') fail("boxdescent:badOption", "Argument 3 (opts): %s.", why);
    } else if (opts != nullptr && !(mxIsEmpty(opts) && !mxIsStruct(opts))) {
        // An empty array such as [] does not come here and keeps the defaults, so that a file name
        // can follow it. An empty struct array does come here and is refused.
        if (!mxIsStruct(opts) || mxGetNumberOfElements(opts) != 1)
            fail("boxdescent:badOption", "Argument 3 (opts) must be a scalar struct or a string of flags; it is %s.",
                 describe(opts).text);
        read_struct(opts, o, c);
    }
    if (!gamma_allowed(o.kernel.gamma)) fail("boxdescent:badKernel", negative_gamma_message, o.kernel.gamma);
    const bool single = single_function(o);

    for (std::size_t r = 0; r < N; ++r) {
        const double v = element(Y, r);
        // Regression and one-class take any finite number; a classifier's labels must also be
        // whole and fit an int.
        if (!std::isfinite(v) || (!single && (v != std::floor(v) || std::fabs(v) > 2147483647.0)))
            fail("boxdescent:badLabels", "Argument 2 (y) must hold %s.",
                 single ? "finite targets" : "whole-number class labels");
    }
    if (!single) {
        bool two = false;
        // Comparing with the first label is enough, since one that differs proves two classes.
        // With no samples or just one, two stays false and y is refused as well.
        for (std::size_t r = 1; r < N && !two; ++r) two = element(Y, r) != element(Y, 0);
        if (!two) fail("boxdescent:badLabels", "Argument 2 (y) holds one class only: a classifier needs two or more.");
    } else if (N == 0) {
        fail("boxdescent:badLabels", "Argument 2 (y) holds no %s.", o.regression() ? "targets" : "labels");
    }
    if (mxIsSparse(X) && !mxIsDouble(X) && !mxIsLogical(X))
        fail("boxdescent:notRealDouble", "Argument 1 (X) must be a real matrix, one sample per row.");
    {
        // NaN or Inf would reach the solver as kernel values it cannot order.
        const std::size_t stored = mxIsSparse(X) ? mxGetJc(X)[mxGetN(X)] : mxGetNumberOfElements(X);
        // In a sparse X only the stored entries are looked at; the others are zero and so finite.
        for (std::size_t p = 0; p < stored; ++p) {
            if (std::isfinite(element(X, p))) continue;
            fail("boxdescent:notFinite", "Argument 1 (X)%s must hold finite values only; it holds %g.",
                 c.precomputed ? ", a kernel matrix," : "", element(X, p));
        }
    }
    if (c.precomputed) {
        // The training kernel matrix K (N x N), or LIBSVM's [serial, K] (N x (N + 1)).
        const std::size_t d = mxGetN(X);
        if (d != N && d != N + 1)
            fail("boxdescent:sizeMismatch",
                 "Argument 1 (X), for a precomputed kernel, must be the %llu-by-%llu kernel matrix K or [serial, K]; it "
                 "has %llu columns.",
                 static_cast<unsigned long long>(N), static_cast<unsigned long long>(N),
                 static_cast<unsigned long long>(d));
        // The condition on d skips the whole loop for K alone, whose serial numbers read_rows
        // makes itself.
        for (std::size_t r = 0; d == N + 1 && r < N; ++r) {
            double serial = 0;
            if (!mxIsSparse(X)) {
                serial = element(X, r);
            } else {
                // Searches the first column of a sparse X for row r. A row with nothing stored
                // there leaves serial at 0, which the range below refuses.
                for (std::size_t p = mxGetJc(X)[0]; p < mxGetJc(X)[1]; ++p)
                    if (mxGetIr(X)[p] == r) serial = element(X, p);
            }
            if (!(serial >= 1 && serial <= static_cast<double>(N) && serial == std::floor(serial)))
                fail("boxdescent:badKernel",
                     "Argument 1 (X), [serial, K]: row %llu's serial number must be a whole number in [1, %llu].",
                     static_cast<unsigned long long>(r + 1), static_cast<unsigned long long>(N));
        }
    }

    {
        char reason[200] = "";
        // This may raise an error, so it has to come while o.weights is still empty.
        mexargs::require_threads_started(o.threads, startable_threads(o.threads, reason, sizeof reason), reason,
                                         "Argument 3 (opts: threads or -n)");
    }
    bool done = false;
    {
        if (opts != nullptr && mxIsStruct(opts)) {
            if (const mxArray* w = mxGetField(opts, 0, "weights")) {
                // read_struct has already checked the shape and the values. An empty matrix
                // without two columns adds nothing.
                for (std::size_t r = 0; r < mxGetM(w) && mxGetN(w) == 2; ++r)
                    o.weights.emplace_back(static_cast<int>(element(w, r)), element(w, r + mxGetM(w)));
            }
        }
        // At most one of the two sources has weights, because argument 3 is either a struct or a
        // string of flags.
        o.weights.insert(o.weights.end(), flag_weights.begin(), flag_weights.end());
        flag_weights.clear();
        done = train_and_return(X, Y, o, c, &plhs[0]);
        // Frees the weights before the error below may be raised, which would skip the destructor
        // of o.
        o = train_options();
    }
    if (!done) fail(failure_id, "%s", failure_text);
}
