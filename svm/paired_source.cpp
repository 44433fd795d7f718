/*
 * Answers for 2N variables by folding row and column numbers onto the N of the source K, asking K
 * once per call, and spreading the values back with their signs. The work buffers are local to the
 * call, so the object holds no state beyond K and its size.
 */
#include "svm/paired_source.h"

#include <vector>

namespace boxdescent::svm {

void paired_source::diagonal(double* out) const {
    K_.diagonal(out);
    // The sign is squared on the diagonal, so both halves hold the same values.
    for (std::int32_t i = 0; i < n_; ++i) out[n_ + i] = out[i];
}

void paired_source::compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows,
                            std::int32_t nrows, double* const* out, int threads) const {
    // The samples behind the rows, each once (a row and its pair share one).
    std::vector<std::int32_t> samples, at;
    const std::int32_t* sample_rows = nullptr;
    std::int32_t nsamples = n_;
    // A whole column needs no slot table, since K is asked for its N rows in order. For a subset
    // with N = 3, rows {4, 1, 2} fold to 1, 1, 2, giving samples {1, 2} and at {0, 0, 1}.
    if (rows != nullptr || nrows != 2 * n_) {
        std::vector<std::int32_t> slot(static_cast<std::size_t>(n_), -1);
        at.resize(static_cast<std::size_t>(nrows));
        for (std::int32_t k = 0; k < nrows; ++k) {
            const std::int32_t r = rows ? rows[k] : k;
            const std::int32_t s = r < n_ ? r : r - n_;
            if (slot[s] < 0) {
                slot[s] = static_cast<std::int32_t>(samples.size());
                samples.push_back(s);
            }
            at[k] = slot[s];
        }
        sample_rows = samples.data();
        nsamples = static_cast<std::int32_t>(samples.size());
    }
    std::vector<std::int32_t> base(static_cast<std::size_t>(count));
    for (std::int32_t c = 0; c < count; ++c) base[c] = which[c] < n_ ? which[c] : which[c] - n_;
    std::vector<double> values(static_cast<std::size_t>(count) * static_cast<std::size_t>(nsamples));
    std::vector<double*> columns(static_cast<std::size_t>(count));
    for (std::int32_t c = 0; c < count; ++c) columns[c] = values.data() + static_cast<std::size_t>(c) * nsamples;
    K_.compute(base.data(), count, sample_rows, nsamples, columns.data(), threads);
    for (std::int32_t c = 0; c < count; ++c) {
        const bool column_first = which[c] < n_;
        const double* v = columns[c];
        for (std::int32_t k = 0; k < nrows; ++k) {
            const std::int32_t r = rows ? rows[k] : k;
            const double e = v[at.empty() ? (r < n_ ? r : r - n_) : at[k]];
            // Equal halves give a product of signs of +1, different halves -1.
            out[c][k] = (r < n_) == column_first ? e : -e;
        }
    }
}

}  // namespace boxdescent::svm
