#include "solver/column_source.h"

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
