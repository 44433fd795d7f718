// Straightforward kernel columns (to be replaced by the vectorised unit).
#include "kernel_columns.h"

#include <cmath>

namespace boxdescent {
namespace {
// Inner product of samples i and j. Dense samples are contiguous runs of dims doubles. Sparse ones
// are merged by row index, which must ascend within a column or matches are missed: rows 1, 4, 7
// against 4, 9 multiply only at 4.
double dot(const sample_matrix& X, std::int32_t i, std::int32_t j) {
    double s = 0.0;
    if (X.dense) {
        const double* a = X.dense + X.dims * i;
        const double* b = X.dense + X.dims * j;
        for (std::int64_t k = 0; k < X.dims; ++k) s = s + a[k] * b[k];
        return s;
    }
    std::size_t p = X.column_start[i], pe = X.column_start[i + 1];
    std::size_t q = X.column_start[j], qe = X.column_start[j + 1];
    while (p < pe && q < qe) {
        if (X.row_index[p] == X.row_index[q]) s = s + X.values[p++] * X.values[q++];
        else if (X.row_index[p] < X.row_index[q]) ++p;
        else ++q;
    }
    return s;
}
}  // namespace

// Stores each sample's product with itself, so that compute needs one dot per kernel value, even
// for rbf.
kernel_columns::kernel_columns(const sample_matrix& X, const kernel_function& f) : X_(X), f_(f) {
    squared_norms_.resize(static_cast<std::size_t>(X.samples));
    for (std::int32_t i = 0; i < X.samples; ++i) squared_norms_[i] = dot(X, i, i);
}

std::int32_t kernel_columns::samples() const { return X_.samples; }

static double apply(const kernel_function& f, double xz, double xx, double zz) {
    switch (f.kind) {
        case kernel_kind::linear: return xz;
        case kernel_kind::rbf: {
            // Squared distance from three products: xx 4, zz 9, xz 6 give 1. Rounding can take it
            // just below zero for nearly equal samples, hence the clamp.
            double d = (xx + zz) - 2.0 * xz;
            if (d < 0) d = 0;
            return strict_exp(-f.gamma * d);
        }
        case kernel_kind::polynomial: {
            const double b = f.gamma * xz + f.coef0;
            // A degree of 0 or less skips the loop and yields 1.
            double p = 1.0;
            for (std::int32_t k = 0; k < f.degree; ++k) p = p * b;
            return p;
        }
        case kernel_kind::sigmoid: return std::tanh(f.gamma * xz + f.coef0);
    }
    return 0;
}

double kernel_columns::self(std::int32_t i) const {
    return apply(f_, squared_norms_[i], squared_norms_[i], squared_norms_[i]);
}

// Fills out[c][r] with the kernel of sample which[c] and the r-th row sample; null rows means
// samples 0 to nrows - 1. Threads split the rows and write separate elements, so they need no
// lock.
void kernel_columns::compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows,
                             std::int32_t nrows, double* const* out, int threads) const {
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::int32_t r = 0; r < nrows; ++r) {
        const std::int32_t i = rows ? rows[r] : r;
        for (std::int32_t c = 0; c < count; ++c) {
            const std::int32_t j = which[c];
            out[c][r] = apply(f_, dot(X_, i, j), squared_norms_[i], squared_norms_[j]);
        }
    }
}

double strict_exp(double x) { return std::exp(x); }
void strict_exp_n(const double* in, double* out, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
}
}  // namespace boxdescent
