/*
 * Classifies points by one-against-one voting among k classes. X holds the support vectors first,
 * grouped by class, and the points to classify after them. Points are taken in batches: kernel
 * columns against all support vectors are computed first, then each pair of classes sums its share
 * of a column and casts a vote.
 */
#include "svm_decision.h"

#include <algorithm>
#include <vector>

namespace boxdescent {

void svm_decision_values(const sample_matrix& X, const svm_classifier_view& m, std::int32_t* winners, double* dec,
                         int threads) {
    const std::int32_t k = m.nr_class;
    std::vector<std::int32_t> first(static_cast<std::size_t>(k) + 1, 0);
    // Running totals: nr_sv 3, 2, 4 gives first 0, 3, 5, 9, so class 1 owns support vectors 3 and
    // 4.
    for (std::int32_t c = 0; c < k; ++c) first[c + 1] = first[c] + m.nr_sv[c];
    const std::int32_t total = first[k];
    const std::int32_t points = X.samples - total;
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    const std::size_t per = static_cast<std::size_t>(k - 1);
    if (points <= 0) return;
    const kernel_columns kernel(X, m.kernel);
    // Enough columns per pass for every thread to sum a few.
    const std::int32_t batch = std::max<std::int32_t>(kernel_columns::preferred_batch, 4 * threads);
    std::vector<double> columns(static_cast<std::size_t>(batch) * static_cast<std::size_t>(std::max(total, 1)));
    std::vector<std::int32_t> votes(static_cast<std::size_t>(batch) * static_cast<std::size_t>(k));
    std::vector<double*> out(static_cast<std::size_t>(batch));
    std::vector<std::int32_t> which(static_cast<std::size_t>(batch));
    // Each column has total entries, one per support vector, and its buffer is reused by every
    // batch.
    for (std::int32_t c = 0; c < batch; ++c) out[c] = columns.data() + static_cast<std::size_t>(c) * total;
    for (std::int32_t t0 = 0; t0 < points; t0 += batch) {
        const std::int32_t count = std::min(batch, points - t0);
        for (std::int32_t c = 0; c < count; ++c) which[c] = total + t0 + c;
        if (total > 0) kernel.compute(which.data(), count, nullptr, total, out.data(), threads);
#pragma omp parallel for num_threads(std::max(1, std::min(threads, count))) schedule(static)
        for (std::int32_t c = 0; c < count; ++c) {
            const double* K = out[c];
            double* d = dec != nullptr ? dec + static_cast<std::size_t>(t0 + c) * pairs : nullptr;
            std::int32_t* v = votes.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(k);
            std::fill(v, v + k, 0);
            std::size_t p = 0;
            for (std::int32_t i = 0; i < k; ++i) {
                for (std::int32_t j = i + 1; j < k; ++j, ++p) {
                    double sum = 0.0;
                    // A support vector has k - 1 coefficients, one per other class, its own class
                    // skipped. For pair (0, 2) of three classes, class 0 reads slot 1 and class 2
                    // reads slot 0.
                    for (std::int32_t s = first[i]; s < first[i + 1]; ++s) sum += m.coef[s * per + (j - 1)] * K[s];
                    for (std::int32_t s = first[j]; s < first[j + 1]; ++s) sum += m.coef[s * per + i] * K[s];
                    const double value = sum - (m.rho ? m.rho[p] : 0.0);
                    if (d != nullptr) d[p] = value;
                    // A value of exactly zero, or NaN, votes for the later class j.
                    ++v[value > 0 ? i : j];
                }
            }
            // max_element returns the first maximum, so ties go to the lowest class. The winner is
            // a class position, not a label.
            winners[t0 + c] = static_cast<std::int32_t>(std::max_element(v, v + k) - v);
        }
    }
}

}  // namespace boxdescent
