/*
 * Classifies points with a stored one-against-one kernel classifier; the support vectors and the
 * points share one sample matrix, vectors first. A linear kernel normally has its support vectors
 * folded into one weight vector per pair, so that a point costs a dot product per pair. Otherwise
 * kernel columns are computed for a batch of points and summed pair by pair. Both routes turn the
 * sign of a pair's value into a vote and must agree on the pair order and on the coefficient
 * layout. Threads split a batch by point, each point with its own row of votes.
 */
#include "svm/svm_decision.h"

#include <algorithm>
#include <vector>

namespace boxdescent {
namespace {

// The samples' entries in column i, as (row, value) pairs, in row order.
template <typename Visit>
void for_each_entry(const sample_matrix& X, std::int32_t i, Visit&& visit) {
    // A dense column is dims consecutive doubles, so its zeros are visited too; a sparse column
    // visits its stored entries alone.
    if (X.dense != nullptr) {
        const double* x = X.dense + static_cast<std::size_t>(i) * static_cast<std::size_t>(X.dims);
        for (std::int64_t r = 0; r < X.dims; ++r) visit(static_cast<std::size_t>(r), x[r]);
        return;
    }
    // The range is half open: equal neighbouring starts mean an empty column, and visit is not
    // called.
    for (std::size_t p = X.column_start[i]; p < X.column_start[i + 1]; ++p) visit(X.row_index[p], X.values[p]);
}

// A linear kernel's decision values from one w per pair, summed once from
// the support vectors in their order: O(entries) per point instead of
// O(support vectors x entries). False, doing nothing, when the w would cost
// far more memory than the samples themselves (an index far beyond the
// entries present); the kernel sums then take over.
bool linear_decision_values(const sample_matrix& X, const svm_classifier_view& m,
                            const std::vector<std::int32_t>& first, std::int32_t* winners, double* dec, int threads) {
    const std::int32_t k = m.nr_class;
    const std::int32_t total = first[k];
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    const std::size_t per = static_cast<std::size_t>(k - 1);
    const double stored =
        X.dense != nullptr ? static_cast<double>(X.dims) * X.samples : static_cast<double>(X.column_start[X.samples]);
    const double w_size = static_cast<double>(pairs) * static_cast<double>(X.dims);
    // The sizes are compared as doubles, before anything is allocated or written, so the caller
    // can still take the other route. With 3 classes, 1000000 dims, 10000 stored entries and 100
    // samples, w needs 3000000 values against a limit of 4 * 10100 + 65536 = 105936, and the
    // answer is false. The constant term lets small problems through however sparse they are.
    if (w_size > 4.0 * (stored + X.samples) + 65536.0) return false;
    const std::size_t dims = static_cast<std::size_t>(X.dims);
    std::vector<double> w(pairs * dims, 0.0);
    std::size_t p = 0;
    for (std::int32_t i = 0; i < k; ++i) {
        for (std::int32_t j = i + 1; j < k; ++j, ++p) {
            double* wp = w.data() + p * dims;
            auto add = [&](std::int32_t s, double coef) {
                for_each_entry(X, s, [&](std::size_t r, double v) { wp[r] = wp[r] + coef * v; });
            };
            // A support vector has k - 1 coefficients, one per other class, its own class left
            // out. Seen from class i the opponent j > i therefore sits at j - 1, while seen from
            // class j the opponent i < j sits at i. For the pair (0, 2) of 3 classes, class 0
            // reads column 1 and class 2 reads column 0.
            for (std::int32_t s = first[i]; s < first[i + 1]; ++s) add(s, m.coef[s * per + (j - 1)]);
            for (std::int32_t s = first[j]; s < first[j + 1]; ++s) add(s, m.coef[s * per + i]);
        }
    }
    // Points a batch at a time, each with its votes, as the kernel sums take them.
    const std::int32_t points = X.samples - total;
    constexpr std::int32_t batch = 256;
    std::vector<std::int32_t> votes(static_cast<std::size_t>(batch) * static_cast<std::size_t>(k));
    for (std::int32_t t0 = 0; t0 < points; t0 += batch) {
        const std::int32_t count = std::min(batch, points - t0);
#pragma omp parallel for num_threads(std::max(1, std::min(threads, count))) schedule(static)
        for (std::int32_t c = 0; c < count; ++c) {
            const std::int32_t t = t0 + c;
            double* d = dec != nullptr ? dec + static_cast<std::size_t>(t) * pairs : nullptr;
            std::int32_t* v = votes.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(k);
            // The votes buffer is reused by every batch, so the counts of an earlier point must be
            // cleared first.
            std::fill(v, v + k, 0);
            std::size_t q = 0;
            for (std::int32_t i = 0; i < k; ++i) {
                for (std::int32_t j = i + 1; j < k; ++j, ++q) {
                    const double* wq = w.data() + q * dims;
                    double sum = 0.0;
                    for_each_entry(X, total + t, [&](std::size_t r, double x) { sum = sum + wq[r] * x; });
                    const double value = sum - (m.rho ? m.rho[q] : 0.0);
                    if (d != nullptr) d[q] = value;
                    // A value of exactly 0 votes for j, as the test is strict.
                    ++v[value > 0 ? i : j];
                }
            }
            winners[t] = static_cast<std::int32_t>(std::max_element(v, v + k) - v);
        }
    }
    return true;
}

}  // namespace

void svm_decision_values(const sample_matrix& X, const svm_classifier_view& m, std::int32_t* winners, double* dec,
                         int threads) {
    const std::int32_t k = m.nr_class;
    std::vector<std::int32_t> first(static_cast<std::size_t>(k) + 1, 0);
    // Prefix sums of the class sizes: nr_sv = {3, 2, 4} gives first = {0, 3, 5, 9}, so class c
    // owns the samples first[c] up to but not including first[c + 1], and first[k] is where the
    // points begin.
    for (std::int32_t c = 0; c < k; ++c) first[c + 1] = first[c] + m.nr_sv[c];
    const std::int32_t total = first[k];
    const std::int32_t points = X.samples - total;
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    if (points <= 0) return;
    if (m.kernel.kind == kernel_kind::linear && linear_decision_values(X, m, first, winners, dec, threads)) return;
    const kernel_columns kernel(X, m.kernel);
    // Enough columns per pass for every thread to sum a few.
    const std::int32_t batch = std::max<std::int32_t>(kernel_columns::preferred_batch, 4 * threads);
    // At least one value per column is allocated, so the buffer is not empty when there are no
    // support vectors.
    std::vector<double> columns(static_cast<std::size_t>(batch) * static_cast<std::size_t>(std::max(total, 1)));
    std::vector<std::int32_t> votes(static_cast<std::size_t>(batch) * static_cast<std::size_t>(k));
    std::vector<double*> out(static_cast<std::size_t>(batch));
    std::vector<std::int32_t> which(static_cast<std::size_t>(batch));
    // The column pointers are set once and serve every pass, each pass overwriting the columns of
    // the one before.
    for (std::int32_t c = 0; c < batch; ++c) out[c] = columns.data() + static_cast<std::size_t>(c) * total;
    for (std::int32_t t0 = 0; t0 < points; t0 += batch) {
        const std::int32_t count = std::min(batch, points - t0);
        for (std::int32_t c = 0; c < count; ++c) which[c] = total + t0 + c;
        // Without support vectors there is nothing to compute: the sums below are empty and each
        // value is just minus rho.
        if (total > 0) kernel.compute(which.data(), count, nullptr, total, out.data(), threads);
#pragma omp parallel for num_threads(std::max(1, std::min(threads, count))) schedule(static)
        for (std::int32_t c = 0; c < count; ++c) {
            const double* K = out[c];
            double* d = dec != nullptr ? dec + static_cast<std::size_t>(t0 + c) * pairs : nullptr;
            std::int32_t* v = votes.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(k);
            winners[t0 + c] = svm_pair_values(m, K, d, v);
        }
    }
}

std::int32_t svm_pair_values(const svm_classifier_view& m, const double* K, double* d, std::int32_t* v) {
    const std::int32_t k = m.nr_class;
    const std::size_t per = static_cast<std::size_t>(k - 1);
    std::fill(v, v + k, 0);
    std::size_t p = 0;
    // fi is the first support vector of class i. The increment adds the size of the class just
    // finished and only then advances i, so the two stay in step; fj follows j in the same way,
    // starting right after class i's vectors.
    for (std::int32_t i = 0, fi = 0; i < k; fi += m.nr_sv[i++]) {
        for (std::int32_t j = i + 1, fj = fi + m.nr_sv[i]; j < k; fj += m.nr_sv[j++], ++p) {
            double sum = 0.0;
            for (std::int32_t s = fi; s < fi + m.nr_sv[i]; ++s) sum += m.coef[s * per + (j - 1)] * K[s];
            for (std::int32_t s = fj; s < fj + m.nr_sv[j]; ++s) sum += m.coef[s * per + i] * K[s];
            const double value = sum - (m.rho ? m.rho[p] : 0.0);
            if (d != nullptr) d[p] = value;
            ++v[value > 0 ? i : j];
        }
    }
    // max_element returns the first of equal maxima, which gives a tie to the lower class index.
    return static_cast<std::int32_t>(std::max_element(v, v + k) - v);
}

}  // namespace boxdescent
