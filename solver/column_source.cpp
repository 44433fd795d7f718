#include "column_source.h"

#include <algorithm>

namespace boxdescent {

asymmetry find_asymmetry(const double* Q, std::int32_t n) {
    // Tiles of 32 x 32 below the diagonal against their mirror images above
    // it: each tile and its mirror fit in the first-level cache.
    constexpr std::int32_t tile = 32;
    const std::int64_t ld = n;
    for (std::int32_t j0 = 0; j0 < n; j0 += tile) {
        const std::int32_t j1 = std::min(n, j0 + tile);
        for (std::int32_t i0 = j0; i0 < n; i0 += tile) {
            const std::int32_t i1 = std::min(n, i0 + tile);
            bool differs = false;
            for (std::int32_t j = j0; j < j1; ++j) {
                for (std::int32_t i = std::max(i0, j + 1); i < i1; ++i) differs |= Q[i + ld * j] != Q[j + ld * i];
            }
            if (!differs) continue;
            // Rare: the first difference in column order, from the start.
            for (std::int32_t j = 0; j < n; ++j) {
                for (std::int32_t i = j + 1; i < n; ++i) {
                    if (Q[i + ld * j] != Q[j + ld * i]) return {true, i, j, Q[i + ld * j], Q[j + ld * i]};
                }
            }
        }
    }
    return {};
}

asymmetry find_asymmetry(std::int32_t n, const std::size_t* jc, const std::size_t* ir, const double* pr) {
    // Column j's entries below the diagonal, in increasing row i, meet row j
    // of columns i > j; as j increases, each column i is asked for
    // increasing rows, so one cursor per column walks its upper part once.
    std::vector<std::size_t> cursor(jc, jc + n);
    for (std::int32_t j = 0; j < n; ++j) {
        const std::size_t end_j = jc[j + 1];
        // Column j's upper part (rows below j) was met from columns < j; any
        // non-zero left unmet has no mirror.
        for (std::size_t& p = cursor[j]; p < end_j && ir[p] < static_cast<std::size_t>(j); ++p) {
            if (pr[p] != 0.0) return {true, j, static_cast<std::int64_t>(ir[p]), 0.0, pr[p]};
        }
        for (std::size_t p = jc[j]; p < end_j; ++p) {
            const std::size_t i = ir[p];
            if (i <= static_cast<std::size_t>(j)) continue;
            // Q(j, i): in column i at row j, or absent.
            std::size_t& q = cursor[i];
            const std::size_t end_i = jc[i + 1];
            double above = 0.0;
            for (; q < end_i && ir[q] <= static_cast<std::size_t>(j); ++q) {
                if (ir[q] == static_cast<std::size_t>(j)) {
                    above = pr[q];
                } else if (pr[q] != 0.0) {
                    // Q(ir[q], i) with ir[q] < j has no mirror in column ir[q].
                    return {true, static_cast<std::int64_t>(i), static_cast<std::int64_t>(ir[q]), 0.0, pr[q]};
                }
            }
            if (pr[p] != above) return {true, static_cast<std::int64_t>(i), j, pr[p], above};
        }
    }
    return {};
}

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

sparse_source::sparse_source(std::int32_t n, const std::size_t* column_start, const std::size_t* row_index,
                             const double* values)
    : n_(n), jc_(column_start), ir_(row_index), pr_(values), scratch_(static_cast<std::size_t>(n), 0.0) {}

void sparse_source::diagonal(double* out) const {
    for (std::int32_t j = 0; j < n_; ++j) {
        double d = 0.0;
        for (std::size_t p = jc_[j]; p < jc_[j + 1]; ++p) {
            if (ir_[p] == static_cast<std::size_t>(j)) d = pr_[p];
        }
        out[j] = d;
    }
}

void sparse_source::compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                            double* const* out, int /*threads*/) const {
    double* s = scratch_.data();
    for (std::int32_t c = 0; c < count; ++c) {
        const std::int32_t j = which[c];
        for (std::size_t p = jc_[j]; p < jc_[j + 1]; ++p) s[ir_[p]] = pr_[p];
        double* o = out[c];
        if (rows == nullptr) {
            for (std::int32_t r = 0; r < nrows; ++r) o[r] = s[r];
        } else {
            for (std::int32_t r = 0; r < nrows; ++r) o[r] = s[rows[r]];
        }
        for (std::size_t p = jc_[j]; p < jc_[j + 1]; ++p) s[ir_[p]] = 0.0;
    }
}

kernel_source::kernel_source(const sample_matrix& X, const kernel_function& f, const double* y, const double* d)
    : kernel_(X, f), y_(y), d_(d), dims_(X.dims) {}

// Samples of a few dimensions cost little to read again; from about a cache
// line per sample on, a pass is bound by reading them and serves four
// columns at nearly the cost of one.
std::int32_t kernel_source::batch_hint() const { return dims_ >= 16 ? 4 : 1; }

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
    kernel_.compute(which, count, rows, nrows, out, threads);
    if (y_ == nullptr && d_ == nullptr) return;
    for (std::int32_t c = 0; c < count; ++c) {
        const std::int32_t j = which[c];
        double* o = out[c];
        if (y_) {
            const double yj = y_[j];
            for (std::int32_t r = 0; r < nrows; ++r) {
                const std::int32_t i = rows ? rows[r] : r;
                o[r] = (y_[i] * yj) * o[r];
            }
        }
        if (d_) {
            // The shift sits on the diagonal only: the row that is column j's own.
            for (std::int32_t r = 0; r < nrows; ++r) {
                if ((rows ? rows[r] : r) == j) o[r] = o[r] + d_[j];
            }
        }
    }
}

}  // namespace boxdescent
