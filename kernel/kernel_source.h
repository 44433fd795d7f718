// A kernel Hessian as a column source: Q_ij = (y_i * y_j) * k(x_i, x_j),
// computed on demand from the samples. Only the solver's callers that build
// one from samples need the kernel's types.
#ifndef BOXDESCENT_KERNEL_KERNEL_SOURCE_H
#define BOXDESCENT_KERNEL_KERNEL_SOURCE_H

#include <cstdint>

#include "kernel/kernel_columns.h"
#include "solver/column_source.h"

namespace boxdescent {

// Q_ij = (y_i * y_j) * k(x_i, x_j), plus d_i on the diagonal. y and d are
// borrowed and optional (null: all ones, all zeros).
class kernel_source final : public column_source {
public:
    kernel_source(const sample_matrix& X, const kernel_function& f, const double* y, const double* d);
    std::int32_t size() const override { return kernel_.samples(); }
    void diagonal(double* out) const override;
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override;
    std::int32_t batch_hint() const override;
    // RBF on 1 to 3 dimensions: the rows laid out coordinate by coordinate
    // with their labels (kernel_columns::lay_out).
    std::unique_ptr<prepared_rows> prepare(const std::int32_t* rows, std::int32_t nrows) const override;
    void compute_prepared(const prepared_rows& p, const std::int32_t* which, std::int32_t count, double* const* out,
                          int threads) const override;

private:
    void add_shift(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                   double* const* out) const;
    kernel_columns kernel_;
    const double* y_;
    const double* d_;
    std::int64_t dims_;
};

}  // namespace boxdescent

#endif
