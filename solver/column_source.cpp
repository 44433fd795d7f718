#include "column_source.h"

namespace boxdescent {

void dense_source::diagonal(double* out) const {
    for (std::int32_t i = 0; i < n_; ++i) out[i] = Q_[std::int64_t{i} + std::int64_t{n_} * i];
}

void dense_source::compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                           double* const* out, int /*threads*/) const {
    for (std::int32_t c = 0; c < count; ++c) {
        const double* column = Q_ + std::int64_t{n_} * which[c];
        double* o = out[c];
        if (rows == nullptr) {
            for (std::int32_t r = 0; r < nrows; ++r) o[r] = column[r];
        } else {
            for (std::int32_t r = 0; r < nrows; ++r) o[r] = column[rows[r]];
        }
    }
}

const double* dense_source::in_place(std::int32_t j) const { return Q_ + std::int64_t{n_} * j; }

void sparse_source::diagonal(double* out) const {
    for (std::int32_t j = 0; j < n_; ++j) {
        double d = 0.0;
        for (std::size_t p = jc_[j]; p < jc_[j + 1]; ++p) {
            if (ir_[p] == static_cast<std::size_t>(j)) d = pr_[p];
        }
        out[j] = d;
    }
}

// Walks the column's stored rows alongside the rows asked for: one pass when
// those ascend (as the solver's active rows do), a restart where they step back.
void sparse_source::compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                            double* const* out, int /*threads*/) const {
    for (std::int32_t c = 0; c < count; ++c) {
        const std::int32_t j = which[c];
        const std::size_t begin = jc_[j], end = jc_[j + 1];
        std::size_t p = begin;
        std::size_t previous = 0;
        double* o = out[c];
        for (std::int32_t r = 0; r < nrows; ++r) {
            const std::size_t i = static_cast<std::size_t>(rows == nullptr ? r : rows[r]);
            if (i < previous) p = begin;
            previous = i;
            while (p < end && ir_[p] < i) ++p;
            o[r] = p < end && ir_[p] == i ? pr_[p] : 0.0;
        }
    }
}

}  // namespace boxdescent
