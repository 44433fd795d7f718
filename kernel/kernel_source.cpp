#include "kernel/kernel_source.h"

namespace boxdescent {

kernel_source::kernel_source(const sample_matrix& X, const kernel_function& f, const double* y, const double* d)
    : kernel_(X, f), y_(y), d_(d), dims_(X.dims) {}

// Samples of a few dimensions cost little to read again; from about a cache
// line per sample on, a pass is bound by reading them and serves eight
// columns (a full tile of the widest path) at about the cost of two.
std::int32_t kernel_source::batch_hint() const { return dims_ >= 16 ? 8 : 1; }

void kernel_source::diagonal(double* out) const {
    const std::int32_t n = kernel_.samples();
    for (std::int32_t i = 0; i < n; ++i) {
        const double k = kernel_.self(i);
        double q = y_ ? (y_[i] * y_[i]) * k : k;
        if (d_) q = q + d_[i];
        out[i] = q;
    }
}

void kernel_source::compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                            double* const* out, int threads) const {
    kernel_.compute(which, count, rows, nrows, out, threads, y_);  // the labels included
    add_shift(which, count, rows, nrows, out);
}

// The shift sits on the diagonal only: the row that is column j's own.
void kernel_source::add_shift(const std::int32_t* which, std::int32_t count, const std::int32_t* rows,
                              std::int32_t nrows, double* const* out) const {
    if (d_ == nullptr) return;
    for (std::int32_t c = 0; c < count; ++c) {
        const std::int32_t j = which[c];
        for (std::int32_t r = 0; r < nrows; ++r) {
            if ((rows ? rows[r] : r) == j) out[c][r] = out[c][r] + d_[j];
        }
    }
}

namespace {
struct laid_out final : prepared_rows {
    std::unique_ptr<kernel_columns::laid_out_rows> rows;
};
}  // namespace

std::unique_ptr<prepared_rows> kernel_source::prepare(const std::int32_t* rows, std::int32_t nrows) const {
    std::unique_ptr<kernel_columns::laid_out_rows> L = kernel_.lay_out(rows, nrows, y_);
    if (!L) return nullptr;
    auto p = std::make_unique<laid_out>();
    p->rows = std::move(L);
    return p;
}

void kernel_source::compute_prepared(const prepared_rows& p, const std::int32_t* which, std::int32_t count,
                                     double* const* out, int threads) const {
    const kernel_columns::laid_out_rows& L = *static_cast<const laid_out&>(p).rows;
    kernel_.compute(L, which, count, out, threads);  // the labels included
    add_shift(which, count, L.rows.data(), static_cast<std::int32_t>(L.rows.size()), out);
}

}  // namespace boxdescent
