// Kernel support vector classifiers without offset, trained with the
// whole-problem solver: one box QP per pair of classes (one-against-one),
//
//   minimise 0.5 a'Qa - sum(a)  subject to  0 <= a <= C,  Q_rs = y_r y_s k(x_r, x_s),
//
// over the samples of the two classes in the order of the data, y = +1 for
// the first class of the pair and -1 for the second. There is no offset, so
// there is no equality constraint and the model's rho is 0.
#ifndef BOXDESCENT_TOOLS_SVM_CLASSIFIER_H
#define BOXDESCENT_TOOLS_SVM_CLASSIFIER_H

#include <cstdint>
#include <string>
#include <vector>

#include "box_qp.h"
#include "libsvm_format.h"

namespace boxdescent::host {

// Samples as the kernel columns read them, owned: dense (dims x samples)
// when at least a quarter of the entries are stored, else compressed
// columns. Dense dot products are vectorised and read no indices, which
// pays from that density on; below it the zeros cost more than the indices.
struct sample_storage {
    std::vector<double> dense;
    std::vector<std::size_t> start, row;
    std::vector<double> values;
    sample_matrix view;

    // Sample s as sparse features (1-based indices; a dense sample's zeros left out).
    void append_row(std::int32_t s, sparse_rows& to) const;
};

// Whether samples with `stored` entries over dims dimensions are kept dense.
bool stored_dense(std::size_t stored, std::int64_t dims, std::size_t samples);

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
    kernel_function kernel;  // its gamma as given (resolve_gamma sets the default)
    double C = 1.0;
    double eps = 1e-3;
    double cache_mb = 100;
    bool shrinking = true;
    int threads = 1;
    bool verbose = false;  // progress lines and a summary per pair, on standard output
    bool keep_pairs = false;  // keep every pair's problem and solution in trained_svm::pairs
};

// gamma 1/max_index (1 when there are no features), as svm-train's default.
double default_gamma(std::int32_t max_index);

struct pair_result {
    std::int32_t first = 0, second = 0;  // class indices, first < second
    std::vector<std::int32_t> samples;   // the pair's problem: these samples, in this order
    std::vector<double> alpha;           // its solution, one per sample
    qp_result stats;
    std::int32_t support_vectors = 0, bounded = 0;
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

// Trains on X's samples with the given classes. Pairs run side by side on
// up to options.threads threads (the cache divided between them), each
// with its share of the threads; the result does not depend on how many.
// Each pair's problem is built when its turn comes and dropped once its
// coefficients are written, so that what is alive at once is the samples,
// the coefficients and one problem per thread. Running out of memory
// throws std::runtime_error saying which part is largest (and that a
// smaller cache may help only where the cache is); may throw std::bad_alloc
// before the pairs start.
trained_svm train_svm(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, const train_options& options);

// The predicted labels of x's rows (and their decision values, pairs per
// row, when dec is not null).
void predict_svm(const svm_model& model, const sparse_rows& x, int threads, std::vector<int>& labels,
                 std::vector<double>* dec);

// k-fold cross-validation accuracy (a fraction) on X: folds stratified by
// class from a fixed shuffle, so the same data give the same folds.
double cross_validate(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, std::int32_t folds, const train_options& options);

}  // namespace boxdescent::host

#endif
