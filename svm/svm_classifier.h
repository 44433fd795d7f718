// Kernel support vector machines of svm-train's five types, trained with
// the whole-problem solver (svm_problems.h has their duals): classifiers as
// one problem per pair of classes (one-against-one) over the samples of the
// two classes in the order of the data, y = +1 for the first class of the
// pair and -1 for the second; one-class and regression as one problem.
// With train_options::offset false, C-SVC and epsilon-SVR are solved without
// the offset instead: no equality constraint, rho 0 (regression: the mean of
// the targets taken out, -rho).
#ifndef BOXDESCENT_SVM_SVM_CLASSIFIER_H
#define BOXDESCENT_SVM_SVM_CLASSIFIER_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "solver/box_qp.h"
#include "svm/libsvm_format.h"

namespace boxdescent::svm {

// An allocator whose resize() leaves new doubles unwritten: the dense
// samples are written in full by whoever fills them, on the threads that
// fill them, so a zero fill first would be a serial pass that faults every
// page in for nothing. assign(n, 0.0) still writes zeros.
template <class T>
struct unwritten_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = unwritten_allocator<U>;
    };
    unwritten_allocator() = default;
    template <class U>
    unwritten_allocator(const unwritten_allocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

// Samples as the kernel columns read them, owned: dense (dims x samples)
// when at least a quarter of the entries are stored, else compressed
// columns. Dense dot products are vectorised and read no indices, which
// pays from that density on; below it the zeros cost more than the indices.
//
// For a precomputed kernel the samples are their rows of kernel values
// instead (kernel_rows: "0:serial" first, then K(x, x_j) at index j), and
// view counts them only.
struct sample_storage {
    std::vector<double, unwritten_allocator<double>> dense;
    std::vector<std::size_t> start, row;
    std::vector<double> values;
    sample_matrix view;
    bool precomputed = false;
    sparse_rows kernel_rows;

    // Sample s as sparse features (1-based indices; a dense sample's zeros
    // left out), or its row of kernel values.
    void append_row(std::int32_t s, sparse_rows& to) const;
    // The entries append_row writes for sample s.
    std::size_t row_entries(std::int32_t s) const;
};

// Whether samples with `stored` entries over dims dimensions are kept dense.
bool stored_dense(std::size_t stored, std::int64_t dims, std::size_t samples);

// Samples that are rows of a precomputed kernel, taken over. Throws
// format_error for a serial number that is not a whole number in
// [1, max_index], as svm-train requires, or that another row has too (two
// samples would be one column of the kernel, and the problem not the
// kernel's). from_file: the rows are the lines of the file at path, and each
// must hold K(x, x_j) for every j in 1..N (a value left out would count as 0,
// which no kernel row of N samples means); the message gives the line and
// column. Otherwise path names a matrix, whose missing entries are zeros,
// and the message its row.
void make_kernel_samples(sparse_rows&& rows, const std::string& path, sample_storage& out, bool from_file);

// Sample s of X as a model stores a support vector: its features, or for a
// precomputed kernel its serial number alone ("0:serial"), as svm-train does.
void append_support_vector(const sample_storage& X, std::int32_t s, sparse_rows& to);

// The value of row r at index (0 where the row does not hold it).
double value_at(const sparse_rows& rows, std::int32_t r, std::int32_t index);

// The rows rows[0 .. count - 1] of each source in turn (rows == null: all of
// them), over dims dimensions (>= every index present). dense: -1 lets the
// density decide, 0 or 1 forces it.
struct row_range {
    const sparse_rows* source;
    const std::int32_t* rows;
    std::int32_t count;
};
void make_samples(const std::vector<row_range>& parts, std::int64_t dims, int dense, sample_storage& out);
// The same from stored samples (a subset of another storage, kept in its form).
void select_samples(const sample_storage& from, const std::vector<std::int32_t>& which, sample_storage& out);

struct train_options {
    kernel_function kernel;  // its gamma as given (resolve_gamma sets the default); unused when precomputed
    double C = 1.0;
    // C of a class times its weight (svm-train's -wi), for these labels;
    // a label named twice has the product of its weights.
    std::vector<std::pair<int, double>> weights;
    svm_type type = svm_type::c_svc;
    double nu = 0.5;           // of nu-SVC, one-class and nu-SVR, in (0, 1]
    bool offset = true;        // false: C-SVC and epsilon-SVR without the offset (rho 0), no equality
    bool probability = false;  // fit probability models (-b 1) from 5-fold cross-validation
    double p = 0.1;            // epsilon-SVR's epsilon: the width of the tube without loss
    double eps = qp_default_eps;
    std::int64_t max_iter = -1;  // the solver's outer steps per solve; < 0: its default limit
    double cache_mb = qp_default_cache_mb;
    bool shrinking = true;
    int threads = 1;
    bool verbose = false;  // a summary line per pair and, with progress, the solver's lines
    bool progress = true;  // with verbose: also the solver's line about once a second
    // Where verbose lines go (null: standard output). Called from the pairs'
    // threads, one whole line at a time.
    progress_print_fn print = nullptr;
    bool keep_pairs = false;  // keep every pair's problem and solution in trained_svm::pairs
    // Polled between pairs and by every solve (about every 0.1 s, from the
    // threads that solve): true stops the training with training_interrupted.
    bool (*interrupted)() = nullptr;

    bool regression() const { return type == svm_type::epsilon_svr || type == svm_type::nu_svr; }
};

// Thrown by the training when train_options::interrupted said so.
class training_interrupted : public std::runtime_error {
public:
    training_interrupted() : std::runtime_error("the training was interrupted") {}
};

// Thrown when the training runs out of memory; what() says what the memory
// went to and whether a smaller cache would help.
class training_out_of_memory : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each class's C: options.C times the weights given for its label.
std::vector<double> class_costs(const std::vector<int>& classes, const train_options& options);

struct pair_result {
    std::int32_t first = 0, second = 0;  // class indices, first < second
    std::vector<std::int32_t> samples;   // the pair's problem: these samples, in this order
    std::vector<double> alpha;           // its solution, one per sample
    qp_result stats;
    std::int32_t support_vectors = 0, bounded = 0;
    // How it was scheduled and set up: its place in the order the workers
    // took the pairs; whether its kernel was read from all the samples
    // through its indices (no copy of its own); what its worker's column
    // pool already held when it started (more than 0 after the worker's first).
    std::int64_t turn = 0;
    bool read_in_place = false;
    std::size_t pool_bytes_at_start = 0;
};

struct trained_svm {
    svm_model model;
    std::vector<pair_result> pairs;  // only with train_options::keep_pairs
};

// The classes of the labels in order of first appearance; class_of[s] is
// sample s's. Throws format_error (naming path, line s + 1) for a label
// that is not a whole number in the range of an int, or when there are
// fewer than two classes.
void find_classes(const std::vector<double>& labels, const std::string& path, std::vector<int>& classes,
                  std::vector<std::int32_t>& class_of);

// Trains a classifier (c_svc, nu_svc) on X's samples with the given classes. Pairs run side by side on
// up to options.threads threads (the cache divided between them), each
// with its share of the threads, and once no pair is left to start, the
// threads of the workers that finish go to the solves still running; the
// result does not depend on how many.
// Each pair's problem is built when its turn comes and dropped once its
// coefficients are written, so that what is alive at once is the samples,
// the coefficients and one problem per thread. Running out of memory
// throws std::runtime_error saying which part is largest (and that a
// smaller cache may help only where the cache is); may throw std::bad_alloc
// before the pairs start. nu-SVC throws std::invalid_argument, before any
// work, when nu is too large for a pair of classes.
trained_svm train_svm(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, const train_options& options);

// Regression (epsilon_svr, nu_svr), one problem over X's samples; the
// single pair_result holds its solution z = [a; a*] (2N values, samples
// 0 .. N-1), coef = a - a*. Without the offset (epsilon-SVR only) the
// problem is
//
//   minimise 0.5 (a - a*)'K(a - a*) + p sum(a + a*) - (y - m)'(a - a*)
//   subject to 0 <= a, a* <= C,
//
// m the targets' mean: a model without offset fits targets far from zero
// badly (the kernel sum must carry the level), so the level is taken out
// and written as rho = -m, which the model format's decision function
// subtracts. May throw std::bad_alloc.
trained_svm train_svr(const sample_storage& X, const std::vector<double>& targets, const train_options& options);

// One-class (novelty detection) on X's samples: the single pair_result
// holds the coefficients. May throw std::bad_alloc.
trained_svm train_one_class(const sample_storage& X, const train_options& options);

// The model's decision values for x's rows (pairs per row; one per row
// for regression, which is its prediction).
std::vector<double> decision_values(const svm_model& model, const sparse_rows& x, int threads);

// Platt's sigmoid P(y = +1 | f) = 1 / (1 + exp(A f + B)) fitted to decision
// values f with labels y (+1 or -1) by the Newton method with backtracking
// of Lin, Lin and Weng (2007), on Platt's regularised targets.
void fit_sigmoid(const std::vector<double>& f, const std::vector<double>& y, double& A, double& B);

// P(y = +1 | f) for the fitted sigmoid, computed without overflow.
double sigmoid_probability(double f, double A, double B);

// Class probabilities p (nr_class of them) from the pairs' probabilities
// r[i * k + j] = P(class i | class i or j), by the pairwise coupling of Wu,
// Lin and Weng (2004), their second method.
void couple_pairs(std::int32_t k, const std::vector<double>& r, std::vector<double>& p);

// Each row's class probabilities (nr_class per row, in the model's label
// order) from a model with probA and probB, and its labels, the most probable
// class (the first among equals). For regression: throws.
void predict_probabilities(const svm_model& model, const sparse_rows& x, int threads, std::vector<int>& labels,
                           std::vector<double>& probabilities);

// The predicted labels of x's rows (and their decision values, pairs per
// row, when dec is not null); a one-class model's labels are +1 and -1,
// one value per row. A regression model throws format_error: its
// predictions are its decision_values.
void predict_svm(const svm_model& model, const sparse_rows& x, int threads, std::vector<int>& labels,
                 std::vector<double>* dec);

// k-fold cross-validation accuracy (a fraction) on X: folds stratified by
// class from a fixed shuffle, so the same data give the same folds.
double cross_validate(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, std::int32_t folds, const train_options& options);

// The same for regression and one-class: each sample's value (its
// prediction; one-class: positive for an inlier) from the model trained
// without its fold (folds from a fixed shuffle).
std::vector<double> cross_validate_svr(const sample_storage& X, const std::vector<double>& targets, std::int32_t folds,
                                       const train_options& options);

// Mean squared error and squared correlation coefficient of predictions,
// as svm-predict reports them.
struct regression_fit {
    double mse = 0, scc = 0;
};
regression_fit regression_quality(const std::vector<double>& predicted, const std::vector<double>& targets);

// svmpredict's accuracy vector for labels or values against the true ones:
// the percentage equal, then regression_quality's two figures.
struct prediction_quality {
    double accuracy = 0, mse = 0, scc = 0;
};
prediction_quality quality_of(const std::vector<double>& predicted, const std::vector<double>& targets);

}  // namespace boxdescent::svm

#endif
