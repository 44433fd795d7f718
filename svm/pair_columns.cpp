/*
 * Translates positions within one pair's problem into sample numbers of the whole set and leaves
 * the kernel arithmetic to the shared kernel_columns. The constructor writes the pair's labels
 * into the by-sample scratch, which later calls read, so that scratch must not be refilled for
 * another pair while this source is in use. Rows laid out by prepare carry what compute_prepared
 * needs, which is why the latter passes no labels.
 */
#include "svm/pair_columns.h"

#include "kernel/kernel_source.h"

namespace boxdescent::svm {

pair_columns::pair_columns(const kernel_columns& kernel, const std::int32_t* samples, const double* y, std::int32_t n,
                           std::int64_t dims, double* labels_by_sample)
    : kernel_(kernel),
      samples_(samples),
      y_(y),
      n_(n),
      labels_(labels_by_sample),
      batch_(kernel_source::batch_hint_for(dims)) {
    for (std::int32_t r = 0; r < n; ++r) labels_by_sample[samples[r]] = y[r];
}

const std::int32_t* pair_columns::map(const std::int32_t* positions, std::int32_t count,
                                      std::vector<std::int32_t>& to) const {
    // Null positions mean the pair's samples in order, so samples_ already is the answer.
    // Otherwise samples_ {4, 7, 9} and positions {2, 0} give {9, 4}.
    if (positions == nullptr) return samples_;
    to.resize(static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k) to[k] = samples_[positions[k]];
    return to.data();
}

// As kernel_source's: (y_r * y_r) * k(x_r, x_r).
void pair_columns::diagonal(double* out) const {
    for (std::int32_t r = 0; r < n_; ++r) out[r] = (y_[r] * y_[r]) * kernel_.self(samples_[r]);
}

void pair_columns::compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                           double* const* out, int threads) const {
    // Columns and rows use separate scratch because both mapped lists must be alive during the one
    // call below.
    const std::int32_t* columns = map(which, count, which_);
    kernel_.compute(columns, count, map(rows, nrows, rows_), nrows, out, threads, labels_);
}

namespace {
struct laid_out final : prepared_rows {
    std::unique_ptr<kernel_columns::laid_out_rows> rows;
};
}  // namespace

std::unique_ptr<prepared_rows> pair_columns::prepare(const std::int32_t* rows, std::int32_t nrows) const {
    std::unique_ptr<kernel_columns::laid_out_rows> L = kernel_.lay_out(map(rows, nrows, rows_), nrows, labels_);
    if (!L) return nullptr;
    auto p = std::make_unique<laid_out>();
    p->rows = std::move(L);
    return p;
}

void pair_columns::compute_prepared(const prepared_rows& p, const std::int32_t* which, std::int32_t count,
                                    double* const* out, int threads) const {
    // The cast is unchecked: p must come from this class's prepare.
    kernel_.compute(*static_cast<const laid_out&>(p).rows, map(which, count, which_), count, out, threads);
}

}  // namespace boxdescent::svm
