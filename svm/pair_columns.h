// The kernel Hessian of one pair's problem read straight from the whole
// sample set: Q_rs = (y_r * y_s) * k(x_samples[r], x_samples[s]). The pairs
// of a training share one kernel_columns (the squared norms computed once)
// and copy no samples, so that what a pair adds to memory is its indices and
// labels, not its share of the samples.
#ifndef BOXDESCENT_SVM_PAIR_COLUMNS_H
#define BOXDESCENT_SVM_PAIR_COLUMNS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/kernel_columns.h"
#include "solver/column_source.h"

namespace boxdescent::svm {

class pair_columns final : public column_source {
public:
    // samples: the pair's n samples (indices into the set of `dims`
    // dimensions that kernel was made from); y: their labels, n of them.
    // labels_by_sample: scratch of one double per sample of the set, which
    // this source writes at the pair's samples (a worker's, reused from pair
    // to pair). All borrowed.
    pair_columns(const kernel_columns& kernel, const std::int32_t* samples, const double* y, std::int32_t n,
                 std::int64_t dims, double* labels_by_sample);
    std::int32_t size() const override { return n_; }
    void diagonal(double* out) const override;
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override;
    std::int32_t batch_hint() const override { return batch_; }
    std::unique_ptr<prepared_rows> prepare(const std::int32_t* rows, std::int32_t nrows) const override;
    void compute_prepared(const prepared_rows& p, const std::int32_t* which, std::int32_t count, double* const* out,
                          int threads) const override;

private:
    // which and rows as samples of the set, in scratch kept between calls
    // (the solver asks from one thread at a time).
    const std::int32_t* map(const std::int32_t* positions, std::int32_t count, std::vector<std::int32_t>& to) const;

    const kernel_columns& kernel_;
    const std::int32_t* samples_;
    const double* y_;
    std::int32_t n_;
    const double* labels_;
    std::int32_t batch_;
    mutable std::vector<std::int32_t> which_, rows_;
};

}  // namespace boxdescent::svm

#endif
