// The linear kernel's classifier: trained through w, it reaches the optimum
// that the kernel columns reach on the same Hessian (a polynomial kernel of
// degree 1 is x'z read as columns); predicted through w, it gives the kernel
// sums' decision values, on dense and sparse samples, and on samples whose
// largest index is far beyond their entries.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "svm/sample_transfer.h"
#include "svm/svm_classifier.h"
#include "svm/svm_decision.h"

namespace {

using namespace boxdescent;
using namespace boxdescent::svm;

// Three classes of points in dims dimensions, a fraction `density` stored,
// as the reader gives them (1-based indices); index_scale spreads the
// indices apart.
sparse_rows three_classes(int n, int dims, double density, unsigned seed, std::vector<std::int32_t>& class_of,
                          std::int32_t index_scale = 1) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    sparse_rows x;
    class_of.clear();
    for (int s = 0; s < n; ++s) {
        const std::int32_t c = s % 3;
        for (int k = 0; k < dims; ++k) {
            if (uniform(rng) >= density) continue;
            x.index.push_back(k * index_scale + 1);
            x.value.push_back(normal(rng) + (k % 3 == c ? 1.5 : 0.0));
        }
        if (!x.index.empty()) x.max_index = std::max(x.max_index, x.index.back());
        x.start.push_back(x.index.size());
        class_of.push_back(c);
    }
    return x;
}

// A degree-1 polynomial kernel with gamma 1 and coef0 0 is x'z, computed
// the way every other kernel's columns are.
kernel_function linear_as_columns() {
    kernel_function f;
    f.kind = kernel_kind::polynomial;
    f.gamma = 1.0;
    f.coef0 = 0.0;
    f.degree = 1;
    return f;
}

TEST(LinearSvm, TrainedThroughWReachesTheColumnsOptimum) {
    for (const double density : {1.0, 0.1}) {
        SCOPED_TRACE(density);
        std::vector<std::int32_t> class_of;
        const sparse_rows x = three_classes(240, 12, density, 4, class_of);
        sample_storage X;
        make_samples({{&x, nullptr, 0}}, x.max_index, -1, X);
        ASSERT_EQ(X.view.dense != nullptr, density == 1.0);
        train_options o;
        o.eps = 1e-6;
        o.keep_pairs = true;
        o.offset = false;  // through w: the offset-free form
        o.kernel.kind = kernel_kind::linear;
        const trained_svm by_w = train_svm(X, {0, 1, 2}, class_of, o);
        o.kernel = linear_as_columns();
        const trained_svm by_columns = train_svm(X, {0, 1, 2}, class_of, o);
        ASSERT_EQ(by_w.pairs.size(), 3u);
        for (std::size_t p = 0; p < by_w.pairs.size(); ++p) {
            EXPECT_EQ(by_w.pairs[p].stats.status, qp_status::converged);
            // No column is computed through w.
            EXPECT_EQ(by_w.pairs[p].stats.kernel_evaluations, 0);
            EXPECT_GT(by_columns.pairs[p].stats.kernel_evaluations, 0);
            const double f = by_columns.pairs[p].stats.objective;
            EXPECT_NEAR(by_w.pairs[p].stats.objective, f, 1e-6 * std::fabs(f));
        }
    }
}

TEST(LinearSvm, PredictedThroughWAsTheKernelSums) {
    struct row {
        double density;
        std::int32_t index_scale;  // large: w would dwarf the samples, and the sums are used
    };
    for (const row r : {row{1.0, 1}, row{0.2, 1}, row{0.2, 100000}}) {
        SCOPED_TRACE(r.index_scale);
        std::vector<std::int32_t> class_of;
        const sparse_rows x = three_classes(150, 20, r.density, 8, class_of, r.index_scale);
        sample_storage X;
        make_samples({{&x, nullptr, 0}}, x.max_index, -1, X);
        train_options o;
        o.kernel.kind = kernel_kind::linear;
        const trained_svm t = train_svm(X, {0, 1, 2}, class_of, o);
        std::vector<int> labels, labels_by_sums;
        std::vector<double> dec, dec_by_sums;
        predict_svm(t.model, x, 2, labels, &dec);
        svm_model sums = t.model;
        sums.kernel = linear_as_columns();
        predict_svm(sums, x, 2, labels_by_sums, &dec_by_sums);
        ASSERT_EQ(dec.size(), dec_by_sums.size());
        for (std::size_t k = 0; k < dec.size(); ++k) EXPECT_NEAR(dec[k], dec_by_sums[k], 1e-9) << k;
        std::vector<int> one_thread;
        std::vector<double> dec_one;
        predict_svm(t.model, x, 1, one_thread, &dec_one);
        EXPECT_EQ(dec_one, dec);  // the same bits on any thread count
        int agree = 0;
        for (std::size_t s = 0; s < labels.size(); ++s) agree += labels[s] == labels_by_sums[s];
        EXPECT_GE(agree, static_cast<int>(labels.size()) - 1);
    }
}

// Ties of votes go to the class of the lower index, as the kernel sums
// (and svm-predict) break them, and a decision value of exactly 0 votes for
// the second class of its pair. Three classes, one support vector of x = 1
// each, coefficients giving f01 = t, f02 = -t, f12 = t at the point t: t = 1
// and t = -1 give each class one vote, t = 0 gives the third class two.
TEST(LinearSvm, VoteTiesAndZeroValuesAsTheKernelSums) {
    svm_model m;
    m.kernel.kind = kernel_kind::linear;
    m.labels = {7, 8, 9};
    m.nr_sv = {1, 1, 1};
    m.rho = {0.0, 0.0, 0.0};
    for (int s = 0; s < 3; ++s) m.sv.index.push_back(1), m.sv.value.push_back(1.0), m.sv.start.push_back(s + 1);
    m.sv.max_index = 1;
    // Per support vector its two coefficients: class 0's for pairs (0,1),
    // (0,2); class 1's for (0,1), (1,2); class 2's for (0,2), (1,2).
    m.coef = {0.5, -0.25, 0.5, 0.75, -0.75, 0.25};
    sparse_rows points;
    for (double t : {1.0, -1.0, 0.0, 2.0}) {
        if (t != 0.0) points.index.push_back(1), points.value.push_back(t);
        points.start.push_back(points.index.size());
    }
    points.max_index = 1;
    const std::vector<int> expected = {7, 7, 9, 7};
    svm_model sums = m;
    sums.kernel = linear_as_columns();
    for (const svm_model* model : {&m, &sums}) {
        SCOPED_TRACE(model == &m ? "through w" : "kernel sums");
        for (int threads : {1, 3}) {
            std::vector<int> labels;
            std::vector<double> dec;
            predict_svm(*model, points, threads, labels, &dec);
            EXPECT_EQ(labels, expected);
            EXPECT_EQ(dec, (std::vector<double>{1, -1, 1, -1, 1, -1, 0, 0, 0, 2, -2, 2}));
        }
    }
}

// The trainer's samples, moved from the reader's rows: the storage that
// copying them makes, dense and sparse (rows large enough that pages of
// the consumed rows are given back on the way).
TEST(LinearSvm, MovedSamplesAreTheCopiedOnes) {
    for (const double density : {0.6, 0.05}) {
        SCOPED_TRACE(density);
        std::vector<std::int32_t> class_of;
        sparse_rows x = three_classes(3000, 400, density, 2, class_of);
        sample_storage copied, moved;
        make_samples({{&x, nullptr, 0}}, x.max_index, -1, copied);
        take_samples(std::move(x), 400, -1, moved);
        EXPECT_EQ(x.rows(), 0);
        EXPECT_EQ(moved.view.dims, copied.view.dims);
        EXPECT_EQ(moved.view.samples, copied.view.samples);
        ASSERT_EQ(moved.view.dense != nullptr, copied.view.dense != nullptr);
        EXPECT_EQ(moved.dense, copied.dense);
        EXPECT_EQ(moved.start, copied.start);
        EXPECT_EQ(moved.row, copied.row);
        EXPECT_EQ(moved.values, copied.values);
    }
}

}  // namespace
