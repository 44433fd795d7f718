// boxdescent._core: the SVM library and the whole-problem solver for
// Python. Reads top to bottom as the gateways do: check and view the
// arguments (numpy arrays borrowed where their layout is the library's),
// call the library with the GIL released, hand back numpy arrays. Nothing of
// the algorithm lives here; the estimators in boxdescent/ map scikit-learn's
// names onto these calls.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "solver/box_qp.h"
#include "solver/column_source.h"
#include "kernel/factored_qp.h"
#include "kernel/kernel_gamma.h"
#include "kernel/kernel_names.h"
#include "kernel/kernel_source.h"
#include "svm/libsvm_format.h"
#include "svm/sample_transfer.h"
#include "svm/svm_classifier.h"

namespace py = pybind11;

namespace {

using namespace boxdescent;
using namespace boxdescent::svm;

// ---------------------------------------------------------------- errors

// A refused argument: raised as ValueError with this text.
struct bad_argument : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Refusals below go through here, so the text built at the call reaches Python as a ValueError.
// Being noreturn, it can also end a function that must return a value: type_of has no return after
// its last refuse.
[[noreturn]] void refuse(const std::string& text) { throw bad_argument(text); }

// ------------------------------------------------------ Ctrl-C while working

// Set while a call on the main thread has seen SIGINT; the library polls it
// from the threads that solve. One flag for the process: Ctrl-C stops every
// training running at that moment.
std::atomic<bool> stop_requested{false};

// A plain function, because options_of and solve store its address in the library's options.
// Relaxed order is enough: the flag says stop and publishes no other data.
bool interrupted() { return stop_requested.load(std::memory_order_relaxed); }

// Runs work (which must not touch Python objects) on a thread of its own,
// the GIL released, while the calling thread looks for Python's signals
// every 0.1 s: a pending KeyboardInterrupt stops the library's polls and is
// raised once the work has let go of everything it holds.
template <class Work>
auto without_gil(Work work) -> decltype(work()) {
    using result = decltype(work());
    // Once true, the loop below stops asking Python for signals. The KeyboardInterrupt is then
    // pending in this thread's error indicator, and a second check could run Python handlers on
    // top of it.
    bool signalled = false;
    std::future<result> done;
    {
        // The GIL is given up before the thread starts and taken back when this block ends, also
        // when an exception leaves it. Everything after the block may use Python again.
        py::gil_scoped_release release;
        done = std::async(std::launch::async, std::move(work));
        // The wait ends as soon as the work is done, so a short call does not pay the full 100 ms.
        // The GIL is held just for the signal check in each round, and other Python threads run in
        // between.
        while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            py::gil_scoped_acquire hold;
            // Python runs its signal handlers on the main thread alone; called from another
            // thread, PyErr_CheckSignals returns 0 and the loop merely waits for the work.
            if (!signalled && PyErr_CheckSignals() != 0) {
                signalled = true;
                // The loop goes on waiting after this. The work holds references into the caller's
                // frame, so returning before its thread has finished would leave it with dangling
                // ones.
                stop_requested = true;
            }
        }
    }
    if (signalled) {
        // The loop has ended, so this call's work is over and no longer needs the flag. Left set,
        // it would stop the next training at its first poll.
        stop_requested = false;
        try {
            // The outcome is dropped whether the work stopped early or finished just in time: the
            // user asked to stop, and the Python exception already pending takes precedence over
            // the library's own.
            done.get();
        } catch (...) {
        }
        // The constructor takes the pending KeyboardInterrupt out of Python's error indicator,
        // which needs the GIL; it is held again here.
        throw py::error_already_set();
    }
    // Hands over the result, or rethrows on this thread what the work threw, so that the module's
    // exception translator sees it.
    return done.get();
}

// ------------------------------------------------------------ array views

int threads_of(int n_jobs) {
    // Out of range is refused, not clamped. scikit-learn's -1 for all processors is refused too,
    // so a caller has to turn it into a count first.
    if (n_jobs < 1 || n_jobs > qp_max_threads)
        refuse("n_jobs must be a whole number in [1, " + std::to_string(qp_max_threads) + "]; it is " +
               std::to_string(n_jobs) + ".");
    return n_jobs;
}

// Writes a shape as Python does: (5,) for one dimension, (3, 4) for two, () for none.
std::string shape_text(const py::array& a) {
    std::string t = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) t += (i ? ", " : "") + std::to_string(a.shape(i));
    return t + (a.ndim() == 1 ? ",)" : ")");
}

// A float64 array as given, never converted: the estimators convert, and a
// direct caller learns what to pass.
py::array_t<double> float64_array(const py::handle& h, const char* name, int ndim) {
    // The type comes first, since the borrow below does not convert: a list or a scipy matrix ends
    // here with its type's name, before anything reads it as an array.
    if (!py::isinstance<py::array>(h))
        refuse(std::string(name) + " must be a numpy array of float64; it is " +
               py::str(py::type::of(h).attr("__name__")).cast<std::string>() + ".");
    py::array a = py::reinterpret_borrow<py::array>(h);
    // Compared by identity with numpy's own float64 dtype, so float32, integers and byte-swapped
    // float64 are all refused instead of being converted behind the caller's back.
    if (!a.dtype().is(py::dtype::of<double>()))
        refuse(std::string(name) + " must hold float64 values; its dtype is " + py::str(a.dtype()).cast<std::string>() + ".");
    if (a.ndim() != ndim)
        refuse(std::string(name) + " must have " + std::to_string(ndim) + " dimension" + (ndim == 1 ? "" : "s") +
               "; its shape is " + shape_text(a) + ".");
    // The callers read the data through a plain pointer, row after row. A transposed or strided
    // view would give them the wrong elements.
    if (!(a.flags() & py::array::c_style))
        refuse(std::string(name) + " must be C-contiguous (numpy.ascontiguousarray makes it so).");
    // With dtype and layout settled, this shares the caller's memory. Pointers taken from the
    // result therefore stay good as long as the caller's array lives, which the borrowing paths
    // below rely on.
    return py::array_t<double>(a);
}

// The index in the message counts along the flat data: with 4 columns, index 9 is row 2, column 1.
// For a CSR matrix it is a position in the data array, not in the matrix.
void require_finite(const double* v, std::size_t n, const char* name) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) refuse(std::string(name) + " holds NaN or infinity (at flat index " + std::to_string(i) + ").");
}

// Integer indices of a compressed sparse matrix, any integer dtype, as int64.
std::vector<std::int64_t> index_array(const py::handle& h, const char* name) {
    // The kind is tested before the conversion, because forcecast would otherwise cut
    // floating-point indices down to integers without a word. Booleans are of another kind and are
    // refused as well.
    py::array a = py::reinterpret_borrow<py::array>(h);
    if (a.ndim() != 1 || (a.dtype().kind() != 'i' && a.dtype().kind() != 'u'))
        refuse(std::string(name) + " must be a one-dimensional integer array.");
    // Brings int32 and other widths to int64, so the checks that follow need one version. An array
    // that is int64 and contiguous already is not converted.
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> v(a);
    return std::vector<std::int64_t>(v.data(), v.data() + v.size());
}

// The rows of X, a dense (samples x features) float64 array or a scipy.sparse
// CSR matrix, as the library's sparse rows (1-based indices; a dense row's
// zeros left out), with X's number of columns.
struct rows_view {
    // Holds its own copy of the entries, so it does not depend on X afterwards. rows.max_index is
    // the largest index present and may be smaller than features: with 10 columns of which the
    // last three are zero throughout, it is 7.
    sparse_rows rows;
    std::int64_t features = 0;
    std::size_t stored = 0;  // entries of X that the rows hold
};

// Goes by attributes, so scipy need not be imported. A CSC or COO matrix is not taken for CSR; it
// falls to the dense path, where float64_array refuses it as not being a numpy array.
bool is_csr(const py::handle& X) { return py::hasattr(X, "indptr") && py::hasattr(X, "format") &&
                                          py::str(X.attr("format")).cast<std::string>() == "csr"; }

// Column j is stored as the 32-bit index j + 1, so with d columns the largest index is d itself.
// That is why the limit is the full int32 maximum and not one less.
void check_features(std::int64_t features) {
    if (features > std::numeric_limits<std::int32_t>::max())
        refuse("X has " + std::to_string(features) + " features; at most 2147483647 are supported.");
}

// Both branches give the same form: 1-based strictly increasing indices in a row, and in
// rows.start the offset at which the row ends. The row (0, 2.5, 0) adds index 2 with value 2.5.
// Zeros that a CSR matrix stores explicitly are kept, while those of a dense array are skipped.
rows_view rows_of(const py::handle& X, const char* name) {
    rows_view out;
    if (is_csr(X)) {
        const py::tuple shape = X.attr("shape");
        const std::int64_t n = shape[0].cast<std::int64_t>(), d = shape[1].cast<std::int64_t>();
        check_features(d);
        if (n > std::numeric_limits<std::int32_t>::max()) refuse(std::string(name) + " has too many rows.");
        const std::vector<std::int64_t> indptr = index_array(X.attr("indptr"), "X.indptr");
        const std::vector<std::int64_t> indices = index_array(X.attr("indices"), "X.indices");
        const py::array_t<double> data = float64_array(X.attr("data"), "X.data", 1);
        // The length of indptr is tested first, since indptr[0] and indptr[n] may be read only
        // once it is known to have n + 1 entries.
        if (static_cast<std::int64_t>(indptr.size()) != n + 1 || indptr[0] != 0 ||
            indptr[n] != static_cast<std::int64_t>(indices.size()) || indices.size() != static_cast<std::size_t>(data.size()))
            refuse(std::string(name) + " is not a well-formed CSR matrix (indptr, indices and data disagree).");
        require_finite(data.data(), data.size(), name);
        out.rows.index.reserve(indices.size());
        out.rows.value.reserve(indices.size());
        out.rows.start.reserve(static_cast<std::size_t>(n) + 1);
        for (std::int64_t r = 0; r < n; ++r) {
            if (indptr[r + 1] < indptr[r]) refuse(std::string(name) + ": indptr decreases at row " + std::to_string(r) + ".");
            for (std::int64_t p = indptr[r]; p < indptr[r + 1]; ++p) {
                const std::int64_t j = indices[p];
                // Strict increase also rules out duplicate columns. The test p > indptr[r] keeps a
                // row's first entry from being compared with the last of the row before: with
                // indptr {0, 2, 4} and indices {1, 4, 0, 3}, the 0 after the 4 is correct.
                if (j < 0 || j >= d || (p > indptr[r] && j <= indices[p - 1]))
                    refuse(std::string(name) + ": the column indices of row " + std::to_string(r) +
                           " must increase within [0, " + std::to_string(d) + ") (X.sort_indices() and "
                           "X.sum_duplicates() make them so).");
                out.rows.index.push_back(static_cast<std::int32_t>(j + 1));
                out.rows.value.push_back(data.data()[p]);
                out.rows.max_index = std::max(out.rows.max_index, static_cast<std::int32_t>(j + 1));
            }
            // Pushed for empty rows too, which then start and end at the same offset. Skipping
            // them would shift the rows that follow against their labels.
            out.rows.start.push_back(out.rows.index.size());
        }
        out.features = d;
        out.stored = indices.size();
        return out;
    }
    const py::array_t<double> a = float64_array(X, name, 2);
    const std::int64_t n = a.shape(0), d = a.shape(1);
    check_features(d);
    if (n > std::numeric_limits<std::int32_t>::max()) refuse(std::string(name) + " has too many rows.");
    // Row r begins at v + r * d, which holds because float64_array has insisted on C order.
    const double* v = a.data();
    require_finite(v, static_cast<std::size_t>(a.size()), name);
    for (std::int64_t r = 0; r < n; ++r) {
        for (std::int64_t j = 0; j < d; ++j) {
            const double x = v[r * d + j];
            // Negative zero compares equal to 0.0 and is dropped as well.
            if (x == 0.0) continue;
            out.rows.index.push_back(static_cast<std::int32_t>(j + 1));
            out.rows.value.push_back(x);
            out.rows.max_index = std::max(out.rows.max_index, static_cast<std::int32_t>(j + 1));
        }
        out.rows.start.push_back(out.rows.index.size());
    }
    out.features = d;
    out.stored = out.rows.index.size();
    return out;
}

// Rows of a precomputed kernel as the library takes them: "0:serial" (the
// row's number, from 1), then K(x, x_j) at index j + 1 for every column.
sparse_rows kernel_rows_of(const py::handle& K, const char* name) {
    const py::array_t<double> a = float64_array(K, name, 2);
    const std::int64_t n = a.shape(0), m = a.shape(1);
    // One stricter for the columns than for the rows: a row gets m + 1 entries, the serial number
    // included, and that count too then fits in 32 bits.
    if (m >= std::numeric_limits<std::int32_t>::max() || n > std::numeric_limits<std::int32_t>::max())
        refuse(std::string(name) + " is too large.");
    require_finite(a.data(), static_cast<std::size_t>(a.size()), name);
    sparse_rows rows;
    rows.index.reserve(static_cast<std::size_t>(n * (m + 1)));
    rows.value.reserve(static_cast<std::size_t>(n * (m + 1)));
    for (std::int64_t r = 0; r < n; ++r) {
        // Unlike rows_of, this keeps zeros, since a kernel value of 0 is data like the others. The
        // second row (0.5, 1) becomes indices 0, 1, 2 with values 2, 0.5, 1. points_of relies on
        // the serial number being a row's first entry.
        rows.index.push_back(0);
        rows.value.push_back(static_cast<double>(r + 1));
        for (std::int64_t j = 0; j < m; ++j) {
            rows.index.push_back(static_cast<std::int32_t>(j + 1));
            rows.value.push_back(a.data()[r * m + j]);
        }
        rows.start.push_back(rows.index.size());
    }
    rows.max_index = static_cast<std::int32_t>(m);
    return rows;
}

// Training samples: a dense C-contiguous array that the library would keep
// dense is borrowed as it is (its rows are the library's columns); anything
// else is converted as the command line converts a file's rows.
struct training_samples {
    sample_storage storage;
    py::object borrowed;  // the array storage.view points into, kept alive
};

// Fills out by one of three paths: kernel rows for a precomputed matrix, the caller's array in
// place, or a converted copy. Only the second sets out.borrowed, and out must then outlive the
// training, as the view points into the array.
void training_samples_of(const py::handle& X, bool precomputed, training_samples& out) {
    if (precomputed) {
        // Looked at here for its shape. kernel_rows_of goes through the same array again and
        // checks its values.
        const py::array_t<double> a = float64_array(X, "X", 2);
        if (a.shape(0) != a.shape(1))
            refuse("X must be the square kernel matrix of the training samples for kernel='precomputed'; its shape is " +
                   shape_text(a) + ".");
        make_kernel_samples(kernel_rows_of(X, "X"), "X", out.storage, false);
        return;
    }
    if (!is_csr(X)) {
        const py::array_t<double> a = float64_array(X, "X", 2);
        const std::int64_t n = a.shape(0), d = a.shape(1);
        check_features(d);
        if (n > std::numeric_limits<std::int32_t>::max()) refuse("X has too many rows.");
        const double* v = a.data();
        require_finite(v, static_cast<std::size_t>(a.size()), "X");
        std::size_t stored = 0;
        // Counts the nonzero values, because the library's choice between dense and sparse storage
        // goes by how many there are, not by the form X came in.
        for (py::ssize_t i = 0; i < a.size(); ++i) stored += v[i] != 0.0;
        if (stored_dense(stored, d, static_cast<std::size_t>(n))) {
            // A C-ordered row is a column of the library's dims x samples matrix, so nothing is
            // transposed. With d = 3, feature 1 of sample 2 is v[2 * 3 + 1] = v[7] in either
            // reading.
            out.storage.view.dims = d;
            out.storage.view.samples = static_cast<std::int32_t>(n);
            out.storage.view.dense = v;
            // Holds a reference to X while the view uses its memory. The training functions also
            // read this to report samples_borrowed.
            out.borrowed = py::reinterpret_borrow<py::object>(X);
            return;
        }
    }
    // Reached by CSR input and by dense arrays with too few nonzeros to stay dense. The width of X
    // is passed along with the rows, as trailing zero columns leave no trace in them.
    rows_view r = rows_of(X, "X");
    take_samples(std::move(r.rows), r.features, -1, out.storage);
}

// ------------------------------------------------------------- the model

// A trained or loaded model, and for a trained one the training samples
// (indices) that became its support vectors, in the model's order.
struct model_handle {
    // For a model read from a file, support and iterations stay empty, since load_model fills in
    // the model alone. Regression and one-class training record a single iteration count, a
    // classifier one for each pair of classes.
    svm_model model;
    std::vector<std::int32_t> support;
    std::vector<std::int64_t> iterations;  // the solver's, per pair
    bool samples_borrowed = false;         // trained on the caller's array in place (not pickled)
    double training_seconds = 0;           // the library's training, wall time (not pickled)
};

// Measured with the steady clock, so a change of the system time cannot make a training time
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The result is a new array with its own memory. Python may change it or keep it after the model
// is gone without touching the model.
py::array_t<double> vector_out(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

template <class T>
py::array_t<T> ints_out(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// Fills a rows x cols array in C order. All of v is copied without a size check, so the caller
// must pass exactly rows * cols values.
py::array_t<double> matrix_out(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
    py::array_t<double> a({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// scikit-learn's kernel names are the MATLAB entries' (opts.kernel).
const char* kernel_name(const svm_model& m) {
    // Precomputed is a flag beside the kernel's kind, not one of the kinds to go by, so it is
    // asked first; the kind alone would give another kernel's name.
    return kernel_namings[m.precomputed ? precomputed_kernel : kernel_number(m.kernel.kind)].name;
}

// Returns the kernel and reports a precomputed one through the flag. All the parameters are
// checked whichever kernel is named, so a degree of 1001 is refused even for 'linear'.
kernel_function kernel_of(const std::string& kernel, double gamma, int degree, double coef0, bool& precomputed) {
    kernel_function f;
    const int found = kernel_named(kernel.c_str(), false);
    if (found < 0) refuse("kernel must be 'linear', 'poly', 'rbf', 'sigmoid' or 'precomputed'; it is '" + kernel + "'.");
    f.kind = kernel_namings[found].kind;
    precomputed = found == precomputed_kernel;
    // Finiteness is tested first, so NaN never reaches gamma_allowed. The formatted text is used
    // for finite values; NaN and infinity get the fixed message.
    if (!std::isfinite(gamma) || !gamma_allowed(gamma)) {
        char text[200];
        std::snprintf(text, sizeof text, negative_gamma_message, gamma);
        refuse(std::isfinite(gamma) ? text : "gamma must be a finite number >= 0.");
    }
    if (degree < 0 || degree > 1000) refuse("degree must be a whole number in [0, 1000]; it is " + std::to_string(degree) + ".");
    if (!std::isfinite(coef0)) refuse("coef0 must be finite.");
    f.gamma = gamma;
    f.degree = degree;
    f.coef0 = coef0;
    return f;
}

// The caller lists the types it can train, so a regression type passed to train_classifier is
// refused as unknown although the library has it.
svm_type type_of(const std::string& name, std::initializer_list<svm_type> allowed) {
    for (svm_type t : allowed)
        if (name == svm_type_name(t)) return t;
    refuse("unknown svm type '" + name + "'.");
}

// The trainers fill this by position in braces. C, tol and cache_size are all doubles, so changing
// their order here without changing the callers would still compile and swap their values.
struct common_options {
    double C, tol, cache_size;
    std::int64_t max_iter;
    bool shrinking;
    int n_jobs;
    bool verbose;
};

// Common ground of the three trainers, which add their own type, nu, epsilon, weights and
// probability to the result. tol becomes eps, the stopping tolerance; regression's epsilon goes to
// p instead.
train_options options_of(const kernel_function& f, const common_options& c) {
    // Written as !(x > 0) and not x <= 0 because comparisons with NaN are false: this form refuses
    // NaN, the other would let it through. The checks below are built the same way.
    if (!(c.C > 0) || !std::isfinite(c.C)) refuse("C must be a finite number > 0; it is " + std::to_string(c.C) + ".");
    if (!(c.tol > 0) || !std::isfinite(c.tol)) refuse("tol must be a finite number > 0.");
    if (!(c.cache_size >= 0) || !(c.cache_size <= 1e9)) refuse("cache_size must be a number of megabytes in [0, 1e9].");
    train_options o;
    o.kernel = f;
    o.C = c.C;
    o.eps = c.tol;
    o.max_iter = c.max_iter;
    o.cache_mb = c.cache_size;
    o.shrinking = c.shrinking;
    o.threads = threads_of(c.n_jobs);
    // A line per pair on standard output, without the solver's progress lines.
    o.verbose = c.verbose;
    o.progress = false;
    o.interrupted = &interrupted;
    return o;
}

// Serves class labels and regression targets alike. It returns a copy, so the training thread
// reads nothing of y once the GIL is released.
std::vector<double> labels_of(const py::handle& y, std::size_t n) {
    const py::array_t<double> a = float64_array(y, "y", 1);
    if (static_cast<std::size_t>(a.size()) != n)
        refuse("y has " + std::to_string(a.size()) + " values for " + std::to_string(n) + " samples of X.");
    require_finite(a.data(), n, "y");
    return std::vector<double>(a.data(), a.data() + n);
}

// Checks the options first and converts the data after, so a wrong option is reported before a
// large X is scanned. Training then runs off the GIL, and the support vectors' sample numbers are
// worked out from the pairs' solutions.
std::unique_ptr<model_handle> train_classifier(const py::object& X, const py::object& y, const std::string& type,
                                               double nu, const std::string& kernel,
                                               double gamma, int degree, double coef0, double C,
                                               const std::vector<std::pair<int, double>>& weights, double tol,
                                               std::int64_t max_iter,
                                               double cache_size, bool shrinking, bool probability, int n_jobs,
                                               bool verbose) {
    bool precomputed = false;
    const kernel_function f = kernel_of(kernel, gamma, degree, coef0, precomputed);
    train_options o = options_of(f, {C, tol, cache_size, max_iter, shrinking, n_jobs, verbose});
    // A weight of 0 is allowed. The labels named in weights are not compared with those in y here.
    for (const auto& [label, weight] : weights)
        if (!(weight >= 0) || !std::isfinite(weight)) refuse("class weights must be finite numbers >= 0.");
    o.weights = weights;
    o.type = type_of(type, {svm_type::c_svc, svm_type::nu_svc});
    // Checked for C-SVC as well, which does not use nu, so callers have to pass a valid value in
    // either case.
    if (!(nu > 0 && nu <= 1)) refuse("nu must be a number in (0, 1].");
    o.nu = nu;
    o.probability = probability;
    o.keep_pairs = true;  // the pairs' solutions name the support vectors' samples
    training_samples S;
    training_samples_of(X, precomputed, S);
    const std::vector<double> labels = labels_of(y, static_cast<std::size_t>(S.storage.view.samples));
    auto out = std::make_unique<model_handle>();
    std::vector<int> classes;
    std::vector<std::int32_t> class_of;
    // From here on class_of[i] is the position of sample i's label in classes. The ordering of the
    // support vectors below depends on it.
    find_classes(labels, "y", classes, class_of);
    // The clock starts after the conversion of X and y, so training_seconds leaves that time out.
    const auto start = std::chrono::steady_clock::now();
    trained_svm t = without_gil([&] { return train_svm(S.storage, classes, class_of, o); });
    out->training_seconds = seconds_since(start);
    // The model's order: grouped by class, the data's order within a class.
    const std::size_t N = class_of.size();
    // One flag per sample, since a sample takes part in several pairs when there are more than two
    // classes. It counts once if its alpha is positive in at least one of them. p.samples turns a
    // position within the pair into the sample's number.
    std::vector<char> used(N, 0);
    for (const pair_result& p : t.pairs)
        for (std::size_t i = 0; i < p.samples.size(); ++i)
            if (p.alpha[i] > 0.0) used[p.samples[i]] = 1;
    // One pass over the data per class gives the model's order. If all four samples are used and
    // class_of is {1, 0, 1, 0}, support becomes {1, 3, 0, 2}.
    for (std::size_t c = 0; c < classes.size(); ++c)
        for (std::size_t i = 0; i < N; ++i)
            if (used[i] && class_of[i] == static_cast<std::int32_t>(c)) out->support.push_back(static_cast<std::int32_t>(i));
    for (const pair_result& p : t.pairs) out->iterations.push_back(p.stats.iterations);
    // The list is rebuilt here, apart from the model's own support vectors. Should the counts
    // differ, support would name the wrong samples, so the call fails instead of returning the
    // model.
    if (out->support.size() != static_cast<std::size_t>(t.model.total_sv()))
        throw std::logic_error("the support vectors were miscounted");
    out->model = std::move(t.model);
    out->samples_borrowed = static_cast<bool>(S.borrowed);
    return out;
}

std::unique_ptr<model_handle> train_regression(const py::object& X, const py::object& y, const std::string& type,
                                               double nu, const std::string& kernel,
                                               double gamma, int degree, double coef0, double C, double epsilon,
                                               double tol, std::int64_t max_iter, double cache_size, bool shrinking, bool probability,
                                               int n_jobs, bool verbose) {
    bool precomputed = false;
    const kernel_function f = kernel_of(kernel, gamma, degree, coef0, precomputed);
    train_options o = options_of(f, {C, tol, cache_size, max_iter, shrinking, n_jobs, verbose});
    // An epsilon of 0 is allowed; the negated comparison refuses NaN.
    if (!(epsilon >= 0) || !std::isfinite(epsilon)) refuse("epsilon must be a finite number >= 0.");
    o.type = type_of(type, {svm_type::epsilon_svr, svm_type::nu_svr});
    if (!(nu > 0 && nu <= 1)) refuse("nu must be a number in (0, 1].");
    o.nu = nu;
    o.p = epsilon;
    o.probability = probability;
    training_samples S;
    training_samples_of(X, precomputed, S);
    const std::vector<double> targets = labels_of(y, static_cast<std::size_t>(S.storage.view.samples));
    if (targets.empty()) refuse("X holds no samples.");
    auto out = std::make_unique<model_handle>();
    const auto start = std::chrono::steady_clock::now();
    trained_svm t = without_gil([&] { return train_svr(S.storage, targets, o); });
    out->training_seconds = seconds_since(start);
    // The solution holds 2N values, two for each sample, at i and at N + i. A sample's coefficient
    // is their difference, so one with 0.3 in both places cancels to 0 and is no support vector.
    const std::vector<double>& z = t.pairs.at(0).alpha;
    const std::size_t N = targets.size();
    for (std::size_t i = 0; i < N; ++i)
        if (z[i] - z[N + i] != 0.0) out->support.push_back(static_cast<std::int32_t>(i));
    out->iterations.push_back(t.pairs[0].stats.iterations);
    out->model = std::move(t.model);
    out->samples_borrowed = static_cast<bool>(S.borrowed);
    return out;
}

std::unique_ptr<model_handle> train_novelty(const py::object& X, double nu, const std::string& kernel, double gamma,
                                            int degree, double coef0, double tol, std::int64_t max_iter,
                                            double cache_size, bool shrinking, int n_jobs, bool verbose) {
    bool precomputed = false;
    const kernel_function f = kernel_of(kernel, gamma, degree, coef0, precomputed);
    // The 1.0 stands in the place of C. This function takes no C from its caller, but options_of
    // requires a positive one.
    train_options o = options_of(f, {1.0, tol, cache_size, max_iter, shrinking, n_jobs, verbose});
    if (!(nu > 0 && nu <= 1)) refuse("nu must be a number in (0, 1].");
    o.type = svm_type::one_class;
    o.nu = nu;
    training_samples S;
    training_samples_of(X, precomputed, S);
    if (S.storage.view.samples == 0) refuse("X holds no samples.");
    auto out = std::make_unique<model_handle>();
    const auto start = std::chrono::steady_clock::now();
    trained_svm t = without_gil([&] { return train_one_class(S.storage, o); });
    out->training_seconds = seconds_since(start);
    // As in the classifier, p.samples maps positions in the solution to sample numbers. One-class
    // training has a single solution, and at(0) throws if there is none.
    const pair_result& p = t.pairs.at(0);
    for (std::size_t i = 0; i < p.samples.size(); ++i)
        if (p.alpha[i] != 0.0) out->support.push_back(p.samples[i]);
    out->iterations.push_back(p.stats.iterations);
    if (out->support.size() != static_cast<std::size_t>(t.model.total_sv()))
        throw std::logic_error("the support vectors were miscounted");
    out->model = std::move(t.model);
    out->samples_borrowed = static_cast<bool>(S.borrowed);
    return out;
}

// Points to evaluate, as the model reads them.
sparse_rows points_of(const model_handle& h, const py::object& X) {
    // A precomputed model reads a point as its kernel values against the training samples, in the
    // training order. It looks values up by sample number, so the columns must reach the highest
    // number among its support vectors.
    if (h.model.precomputed) {
        const py::array_t<double> a = float64_array(X, "X", 2);
        if (a.shape(1) < 1) refuse("X must hold each point's kernel values against the training samples.");
        std::int32_t need = 0;
        // A support vector's first stored value is its serial number, counted from 1. With serials
        // 3, 17 and 8, need is 17: an X of 16 columns is refused and one of 17 or more accepted.
        for (std::int32_t s = 0; s < h.model.total_sv(); ++s)
            need = std::max(need, static_cast<std::int32_t>(h.model.sv.value[h.model.sv.start[s]]));
        if (a.shape(1) < need)
            refuse("X has " + std::to_string(a.shape(1)) + " columns of kernel values; the model's support vectors "
                   "reach training sample " + std::to_string(need) + ".");
        return kernel_rows_of(X, "X");
    }
    return rows_of(X, "X").rows;
}

py::array_t<double> decision_values_of(const model_handle& h, const py::object& X, int n_jobs) {
    const int threads = threads_of(n_jobs);
    const sparse_rows x = points_of(h, X);
    const std::int32_t k = h.model.nr_class();
    // One column per pair of classes: 3 for three classes, 6 for four. The product is formed in
    // size_t so that it cannot overflow 32 bits.
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    // The lambda refers to h and x in this frame. That holds because without_gil does not return
    // before the work has ended, even on Ctrl-C.
    std::vector<double> v = without_gil([&] { return decision_values(h.model, x, threads); });
    return matrix_out(v, static_cast<std::size_t>(x.rows()), pairs);
}

py::array_t<int> predict_of(const model_handle& h, const py::object& X, int n_jobs) {
    const int threads = threads_of(n_jobs);
    // Refused before the points are converted, so the caller gets this message without the cost of
    // reading X.
    if (h.model.regression()) refuse("a regression model predicts values: use decision_values.");
    const sparse_rows x = points_of(h, X);
    std::vector<int> labels = without_gil([&] {
        std::vector<int> l;
        predict_svm(h.model, x, threads, l, nullptr);
        return l;
    });
    return ints_out(labels);
}

py::tuple probabilities_of(const model_handle& h, const py::object& X, int n_jobs) {
    const int threads = threads_of(n_jobs);
    if (h.model.single()) refuse("a regression or one-class model has no class probabilities.");
    const sparse_rows x = points_of(h, X);
    std::vector<int> labels;
    std::vector<double> p;
    // labels and p are filled on the working thread and read here after it has finished. The
    // returned matrix has a row per point and a column per class, in the order of the model's
    // labels.
    without_gil([&] {
        predict_probabilities(h.model, x, threads, labels, p);
        return 0;
    });
    return py::make_tuple(ints_out(labels), matrix_out(p, labels.size(), h.model.labels.size()));
}

// The support vectors as CSR parts (0-based columns) and the largest index.
py::tuple support_vectors_of(const model_handle& h) {
    const sparse_rows& sv = h.model.sv;
    std::vector<std::int64_t> indptr(sv.start.begin(), sv.start.end());
    std::vector<std::int32_t> indices(sv.index.size());
    // Back from the library's 1-based feature indices to Python's columns: index 1 becomes column
    // 0. The max_index returned below stays 1-based, so it equals the number of columns the
    // features reach.
    for (std::size_t p = 0; p < sv.index.size(); ++p) indices[p] = sv.index[p] - 1;
    return py::make_tuple(ints_out(indptr), ints_out(indices), vector_out(sv.value), sv.max_index);
}

// Pickled state: every field of the model, bit for bit.
py::tuple state_of(const model_handle& h) {
    const svm_model& m = h.model;
    // The leading 2 is the layout's version. Entries are read back by position in
    // model_from_state, so adding, removing or moving one means changing both functions, the
    // expected size of 19 and this number.
    return py::make_tuple(2, static_cast<int>(m.type), m.precomputed, static_cast<int>(m.kernel.kind), m.kernel.gamma,
                          m.kernel.coef0, m.kernel.degree, m.labels, m.nr_sv, m.rho, m.coef, m.probA, m.probB,
                          std::vector<std::size_t>(m.sv.start.begin(), m.sv.start.end()), m.sv.index, m.sv.value,
                          m.sv.max_index, h.support, h.iterations);
}

std::unique_ptr<model_handle> model_from_state(const py::tuple& t) {
    // The size is tested first, so that t[0] exists when the version is read.
    if (t.size() != 19 || t[0].cast<int>() != 2) throw std::runtime_error("not a pickled boxdescent model of this version");
    // samples_borrowed and training_seconds are not in the tuple and come back as false and 0.
    auto h = std::make_unique<model_handle>();
    svm_model& m = h->model;
    m.type = static_cast<svm_type>(t[1].cast<int>());
    m.precomputed = t[2].cast<bool>();
    m.kernel.kind = static_cast<kernel_kind>(t[3].cast<int>());
    // The kernel's numbers are stored as gamma, coef0, degree, not in the order gamma, degree,
    // coef0 that kernel_of and the trainers take.
    m.kernel.gamma = t[4].cast<double>();
    m.kernel.coef0 = t[5].cast<double>();
    m.kernel.degree = t[6].cast<std::int32_t>();
    m.labels = t[7].cast<std::vector<int>>();
    m.nr_sv = t[8].cast<std::vector<std::int32_t>>();
    m.rho = t[9].cast<std::vector<double>>();
    m.coef = t[10].cast<std::vector<double>>();
    m.probA = t[11].cast<std::vector<double>>();
    m.probB = t[12].cast<std::vector<double>>();
    m.sv.start = t[13].cast<std::vector<std::size_t>>();
    m.sv.index = t[14].cast<std::vector<std::int32_t>>();
    m.sv.value = t[15].cast<std::vector<double>>();
    m.sv.max_index = t[16].cast<std::int32_t>();
    h->support = t[17].cast<std::vector<std::int32_t>>();
    h->iterations = t[18].cast<std::vector<std::int64_t>>();
    return h;
}

// ------------------------------------------------------------ data files

py::tuple read_data(const std::string& path, bool precomputed) {
    libsvm_data d = without_gil([&] { return read_libsvm_data(path, precomputed); });
    // Returns CSR parts in the order labels, indptr, indices, values, largest index. An entry
    // 3:0.5 lands in column 2. With precomputed, 0:7 stays in column 0, so the matrix then needs
    // max_index + 1 columns instead of max_index.
    std::vector<std::int64_t> indptr(d.x.start.begin(), d.x.start.end());
    std::vector<std::int32_t> indices(d.x.index.size());
    // The data format's indices are 1-based; a precomputed kernel's 0:serial stays in column 0.
    for (std::size_t p = 0; p < d.x.index.size(); ++p) indices[p] = d.x.index[p] - (precomputed ? 0 : 1);
    return py::make_tuple(vector_out(d.labels), ints_out(indptr), ints_out(indices), vector_out(d.x.value),
                          d.x.max_index);
}

void write_data(const std::string& path, const py::object& X, const py::object& y) {
    rows_view r = rows_of(X, "X");
    libsvm_data d;
    // The row count is read before the next line moves the rows out of r; the other way round it
    // would be taken from an emptied object.
    d.labels = labels_of(y, static_cast<std::size_t>(r.rows.rows()));
    d.x = std::move(r.rows);
    without_gil([&] {
        write_libsvm_data(d, path);
        return 0;
    });
}

// ------------------------------------------------------------ box QP

// What a Hessian is made of, checked; views into arrays kept alive by the caller.
py::dict solve(const py::object& Q, const py::object& c_in, const py::object& lb_in, const py::object& ub_in,
               const py::object& x0, double tol, std::int64_t max_iter, double max_seconds, double cache_size,
               int n_jobs, bool shrinking, int working_set, const std::string& form, const py::object& samples,
               const py::object& labels, const py::object& shift, const std::string& kernel, double gamma,
               int degree, double coef0) {
    // The typed arrays stay in scope to the end of the function, because the solver gets raw
    // pointers into them.
    const py::array_t<double> c = float64_array(c_in, "c", 1), lb = float64_array(lb_in, "lb", 1),
                              ub = float64_array(ub_in, "ub", 1);
    const py::ssize_t n = c.size();
    if (n > std::numeric_limits<std::int32_t>::max()) refuse("c is too long.");
    if (lb.size() != n || ub.size() != n)
        refuse("c, lb and ub must have the same length; they have " + std::to_string(n) + ", " +
               std::to_string(lb.size()) + " and " + std::to_string(ub.size()) + ".");
    require_finite(c.data(), static_cast<std::size_t>(n), "c");
    for (py::ssize_t i = 0; i < n; ++i) {
        const double l = lb.data()[i], u = ub.data()[i];
        // An unbounded side is allowed, lb = -inf or ub = inf, and so is lb = ub, which fixes the
        // variable. Refused are an interval that is empty and one lying wholly at an infinity.
        if (std::isnan(l) || std::isnan(u) || l > u || l == HUGE_VAL || u == -HUGE_VAL)
            refuse("lb and ub must hold lb <= ub, no NaN, lb < inf and ub > -inf; at index " + std::to_string(i) +
                   " lb is " + std::to_string(l) + " and ub " + std::to_string(u) + ".");
    }
    qp_options o;
    if (!(tol > 0) || !std::isfinite(tol)) refuse("tol must be a finite number > 0.");
    if (!(cache_size >= 0) || !(cache_size <= 1e9)) refuse("cache_size must be a number of megabytes in [0, 1e9].");
    if (working_set < 2 || working_set > 4096) refuse("working_set must be a whole number in [2, 4096].");
    if (std::isnan(max_seconds)) refuse("max_seconds must be a number (< 0: no limit).");
    o.eps = tol;
    o.cache_mb = cache_size;
    o.threads = threads_of(n_jobs);
    // max_iter and a negative max_seconds are passed on as they are; what they mean is up to the
    // solver.
    o.max_iter = max_iter;
    o.max_seconds = max_seconds;
    o.working_set = working_set;
    o.shrinking = shrinking;
    o.interrupted = &interrupted;

    // Start and result in one: the solver gets this buffer, writes its solution over it, and x is
    // copied from it at the end. Without x0 the start is zero. The caller's x0 is never written
    // to, and it is not compared with the bounds here.
    std::vector<double> a(static_cast<std::size_t>(n), 0.0);
    if (!x0.is_none()) {
        const py::array_t<double> s = float64_array(x0, "x0", 1);
        if (s.size() != n) refuse("x0 must have the length of c, " + std::to_string(n) + "; it has " + std::to_string(s.size()) + ".");
        require_finite(s.data(), static_cast<std::size_t>(n), "x0");
        std::copy(s.data(), s.data() + n, a.begin());
    }
    // Sample-based Hessians: the samples' labels and diagonal shift, n each when given.
    auto per_sample = [&](const py::object& v, const char* name) -> const double* {
        if (v.is_none()) return nullptr;
        const py::array_t<double> w = float64_array(v, name, 1);
        if (w.size() != n) refuse(std::string(name) + " must have the length of c, " + std::to_string(n) + ".");
        require_finite(w.data(), static_cast<std::size_t>(n), name);
        // The pointer outlives w because w shares the caller's array, which the argument keeps
        // alive for the whole call.
        return w.data();
    };
    // Declared ahead of the branches because the source is built from pointers into jc, ir, values
    // or S. Kept inside a branch, that storage would be gone by the time the solver reads it.
    std::unique_ptr<column_source> source;
    std::vector<std::size_t> jc, ir;
    py::array_t<double> values;
    training_samples S;
    const double* y = nullptr;
    const double* d = nullptr;
    bool factored = false;
    // Q is read for the dense and sparse forms; samples, labels and shift for the kernel and
    // factored ones. Each branch either builds source or sets factored.
    if (form == "dense") {
        const py::array_t<double> q = float64_array(Q, "Q", 2);
        if (q.shape(0) != n || q.shape(1) != n)
            refuse("Q must be " + std::to_string(n) + " x " + std::to_string(n) + " (the length of c); its shape is " +
                   shape_text(q) + ".");
        require_finite(q.data(), static_cast<std::size_t>(q.size()), "Q");
        // Symmetric, so its rows (C order) are its columns.
        const asymmetry s = find_asymmetry(q.data(), static_cast<std::int32_t>(n));
        if (s.found)
            refuse("Q must be symmetric; Q[" + std::to_string(s.row) + ", " + std::to_string(s.column) + "] differs from Q[" +
                   std::to_string(s.column) + ", " + std::to_string(s.row) + "].");
        source = std::make_unique<dense_source>(q.data(), static_cast<std::int32_t>(n));
        // Holds a reference to the matrix beyond this branch, since q ends here while the source
        // goes on reading its data.
        values = q;
    } else if (form == "sparse") {
        // CSC parts (a CSR matrix is passed as its transpose's CSC, the same matrix when symmetric).
        const std::vector<std::int64_t> indptr = index_array(Q.attr("indptr"), "Q.indptr");
        const std::vector<std::int64_t> indices = index_array(Q.attr("indices"), "Q.indices");
        values = float64_array(Q.attr("data"), "Q.data", 1);
        const py::tuple shape = Q.attr("shape");
        if (shape[0].cast<std::int64_t>() != n || shape[1].cast<std::int64_t>() != n)
            refuse("Q must be " + std::to_string(n) + " x " + std::to_string(n) + " (the length of c).");
        if (static_cast<py::ssize_t>(indptr.size()) != n + 1 || indptr[0] != 0 ||
            indptr[n] != static_cast<std::int64_t>(indices.size()) || static_cast<py::ssize_t>(indices.size()) != values.size())
            refuse("Q is not a well-formed compressed sparse matrix.");
        require_finite(values.data(), static_cast<std::size_t>(values.size()), "Q");
        // The library takes column starts and row numbers as size_t, so both are copied. The
        // values are not, and are read from the caller's array.
        jc.assign(indptr.begin(), indptr.end());
        ir.resize(indices.size());
        for (std::int64_t j = 0; j < n; ++j) {
            if (indptr[j + 1] < indptr[j]) refuse("Q.indptr decreases.");
            for (std::int64_t p = indptr[j]; p < indptr[j + 1]; ++p) {
                // Strictly increasing rows exclude duplicates, as in rows_of. The first entry of a
                // column has no predecessor within it and is tested for its range alone.
                if (indices[p] < 0 || indices[p] >= n || (p > indptr[j] && indices[p] <= indices[p - 1]))
                    refuse("Q's indices must increase within each column, in [0, n) (Q.sort_indices() and "
                           "Q.sum_duplicates() make them so).");
                ir[p] = static_cast<std::size_t>(indices[p]);
            }
        }
        const asymmetry s = find_asymmetry(static_cast<std::int32_t>(n), jc.data(), ir.data(), values.data());
        if (s.found)
            refuse("Q must be symmetric; Q[" + std::to_string(s.row) + ", " + std::to_string(s.column) + "] differs from Q[" +
                   std::to_string(s.column) + ", " + std::to_string(s.row) + "].");
        source = std::make_unique<sparse_source>(static_cast<std::int32_t>(n), jc.data(), ir.data(), values.data());
    } else if (form == "kernel" || form == "factored") {
        bool precomputed = false;
        // The factored form works on the samples themselves, so it is always linear and the kernel
        // argument is ignored. gamma, degree and coef0 are still checked.
        const kernel_function f =
            kernel_of(form == "factored" ? "linear" : kernel, gamma, degree, coef0, precomputed);
        if (precomputed) refuse("a kernel Hessian needs a kernel of the samples; a precomputed one is a dense Q.");
        // A dense array of samples may be used in place here too; S keeps it alive until the solve
        // is over.
        training_samples_of(samples, false, S);
        if (S.storage.view.samples != n)
            refuse("the Hessian's samples must number the length of c, " + std::to_string(n) + "; they number " +
                   std::to_string(S.storage.view.samples) + ".");
        y = per_sample(labels, "y");
        d = per_sample(shift, "diag");
        if (form == "factored") {
            // NaN is already refused by per_sample. Without a shift d is null and there is nothing
            // to test. The kernel form accepts negative values.
            if (d != nullptr)
                for (py::ssize_t i = 0; i < n; ++i)
                    if (d[i] < 0) refuse("diag must hold values >= 0 in the factored form.");
            factored = true;
        } else {
            source = std::make_unique<kernel_source>(S.storage.view, f, y, d);
        }
    } else {
        refuse("unknown Hessian form '" + form + "'.");
    }
    // The test of factored has to come first, as source is null in that form. c, the bounds, a and
    // the options are reached by reference in this frame, which waits for the result.
    const qp_result r = without_gil([&] {
        if (factored)
            return solve_factored_qp({S.storage.view, y, d}, c.data(), lb.data(), ub.data(), a.data(), o);
        return solve_box_qp(*source, c.data(), lb.data(), ub.data(), a.data(), o);
    });
    // Reached whenever the solver returns, whatever its status: a run that ended early is reported
    // through status, not raised. Ctrl-C seen by this call leaves through without_gil's exception,
    // and no partial x is returned.
    py::dict info;
    info["status"] = qp_status_name(r.status);
    info["iterations"] = r.iterations;
    info["seconds"] = r.seconds;
    info["objective"] = r.objective;
    info["max_violation"] = r.max_violation;
    info["kernel_evaluations"] = r.kernel_evaluations;
    info["cache_hit_rate"] = r.cache_hit_rate;
    info["clipped_start"] = r.clipped_start;
    info["x"] = vector_out(a);
    return info;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled core of boxdescent: the SVM library and the box QP solver.";

    // An exception that matches none of these leaves the function and goes on to pybind11's own
    // translators; the std::logic_error of the trainers becomes a RuntimeError that way. The
    // general runtime_error handler has to stay last, or it could take the more specific ones.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const bad_argument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const format_error& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const training_interrupted& e) {
            // A call that saw the signal itself drops this exception in without_gil and raises
            // Python's own. This one is for a call whose work was stopped by the shared flag after
            // another call had set it.
            PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
        } catch (const training_out_of_memory& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const std::runtime_error& e) {
            // What else the library throws as runtime_error is about files.
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });

    // No constructor is bound: a Model comes from a trainer, load_model or unpickling. The array
    // properties copy on each access, so code that reads one in a loop should fetch it once, and
    // changing the array does not change the model.
    py::class_<model_handle>(m, "Model")
        .def_property_readonly("regression", [](const model_handle& h) { return h.model.regression(); })
        .def_property_readonly("type", [](const model_handle& h) { return svm_type_name(h.model.type); })
        .def_property_readonly("kernel", [](const model_handle& h) { return kernel_name(h.model); })
        .def_property_readonly("gamma", [](const model_handle& h) { return h.model.kernel.gamma; })
        .def_property_readonly("degree", [](const model_handle& h) { return h.model.kernel.degree; })
        .def_property_readonly("coef0", [](const model_handle& h) { return h.model.kernel.coef0; })
        .def_property_readonly("labels", [](const model_handle& h) { return ints_out(h.model.labels); })
        .def_property_readonly("nr_sv", [](const model_handle& h) { return ints_out(h.model.nr_sv); })
        .def_property_readonly("rho", [](const model_handle& h) { return vector_out(h.model.rho); })
        .def_property_readonly("coef", [](const model_handle& h) {
            // One row per support vector and one column fewer than there are classes: 2 columns
            // for three classes. A support vector has a coefficient for each pair its class takes
            // part in.
            const std::size_t per = static_cast<std::size_t>(h.model.nr_class() - 1);
            return matrix_out(h.model.coef, static_cast<std::size_t>(h.model.total_sv()), per);
        })
        .def_property_readonly("probA", [](const model_handle& h) { return vector_out(h.model.probA); })
        .def_property_readonly("probB", [](const model_handle& h) { return vector_out(h.model.probB); })
        .def_property_readonly("support", [](const model_handle& h) { return ints_out(h.support); })
        .def_property_readonly("samples_borrowed", [](const model_handle& h) { return h.samples_borrowed; })
        .def_property_readonly("training_seconds", [](const model_handle& h) { return h.training_seconds; })
        .def_property_readonly("iterations", [](const model_handle& h) { return ints_out(h.iterations); })
        .def_property_readonly("support_vectors", &support_vectors_of)
        .def("decision_values", &decision_values_of, py::arg("X"), py::arg("n_jobs") = 1)
        .def("predict", &predict_of, py::arg("X"), py::arg("n_jobs") = 1)
        .def("predict_probability", &probabilities_of, py::arg("X"), py::arg("n_jobs") = 1)
        .def("save", [](const model_handle& h, const std::string& path) {
            // Writing touches no Python object, so other Python threads can run while a large
            // model goes to disk.
            without_gil([&] {
                write_svm_model(h.model, path);
                return 0;
            });
        }, py::arg("path"))
        .def(py::pickle(&state_of, &model_from_state));

    m.def("load_model", [](const std::string& path) {
        auto h = std::make_unique<model_handle>();
        // The file gives the model alone, so support and iterations are empty arrays on a loaded
        // model, samples_borrowed is false and training_seconds 0.
        h->model = without_gil([&] { return read_svm_model(path); });
        return h;
    }, py::arg("path"));
    // The names are matched to the C++ parameters by position, so the two lists must change
    // together. verbose is the one argument with a default; the estimators are expected to supply
    // the rest.
    m.def("train_classifier", &train_classifier, py::arg("X"), py::arg("y"), py::arg("type"), py::arg("nu"),
          py::arg("kernel"), py::arg("gamma"),
          py::arg("degree"), py::arg("coef0"), py::arg("C"), py::arg("weights"), py::arg("tol"),
          py::arg("max_iter"), py::arg("cache_size"), py::arg("shrinking"), py::arg("probability"), py::arg("n_jobs"),
          py::arg("verbose") = false);
    m.def("train_regression", &train_regression, py::arg("X"), py::arg("y"), py::arg("type"), py::arg("nu"),
          py::arg("kernel"), py::arg("gamma"),
          py::arg("degree"), py::arg("coef0"), py::arg("C"), py::arg("epsilon"), py::arg("tol"),
          py::arg("max_iter"), py::arg("cache_size"), py::arg("shrinking"), py::arg("probability"), py::arg("n_jobs"),
          py::arg("verbose") = false);
    // Bound under another name than its C++ function, since train_one_class is the library
    // function that train_novelty calls.
    m.def("train_one_class", &train_novelty, py::arg("X"), py::arg("nu"), py::arg("kernel"), py::arg("gamma"),
          py::arg("degree"), py::arg("coef0"), py::arg("tol"), py::arg("max_iter"), py::arg("cache_size"),
          py::arg("shrinking"), py::arg("n_jobs"), py::arg("verbose") = false);
    m.def("read_data", &read_data, py::arg("path"), py::arg("precomputed") = false);
    m.def("write_data", &write_data, py::arg("path"), py::arg("X"), py::arg("y"));
    // No defaults here. x0, labels and shift may be None; the arguments that the chosen form does
    // not use must still be passed.
    m.def("solve", &solve, py::arg("Q"), py::arg("c"), py::arg("lb"), py::arg("ub"), py::arg("x0"), py::arg("tol"),
          py::arg("max_iter"), py::arg("max_seconds"), py::arg("cache_size"), py::arg("n_jobs"),
          py::arg("shrinking"), py::arg("working_set"), py::arg("form"), py::arg("samples"), py::arg("labels"),
          py::arg("shift"), py::arg("kernel"), py::arg("gamma"), py::arg("degree"), py::arg("coef0"));
    m.def("default_gamma", [](double features) { return default_gamma(features); });
}
