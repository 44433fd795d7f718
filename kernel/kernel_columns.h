// Columns of a kernel matrix K_ij = k(x_i, x_j), computed on demand from the
// samples. Every element is computed by one thread in one fixed order of
// operations, so a column has the same bits whatever the thread count, the
// batch it was computed in, or whether this CPU runs the vector paths.
#ifndef BOXDESCENT_KERNEL_KERNEL_COLUMNS_H
#define BOXDESCENT_KERNEL_KERNEL_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace boxdescent {

namespace columns_detail {
struct dimension_ranks;
}

enum class kernel_kind { linear, rbf, polynomial, sigmoid };

// linear: x'z; rbf: exp(-gamma |x - z|^2); polynomial: (gamma x'z + coef0)^degree;
// sigmoid: tanh(gamma x'z + coef0).
struct kernel_function {
    kernel_kind kind = kernel_kind::rbf;
    double gamma = 1.0;
    double coef0 = 0.0;
    std::int32_t degree = 3;  // >= 0
};

// The samples, one per column, borrowed: either dense (dims x samples,
// column-major) or compressed-column sparse (as MATLAB and Octave store
// sparse matrices: column_start has samples + 1 entries, row_index and
// values column_start[samples] each, rows increasing within a column).
struct sample_matrix {
    std::int64_t dims = 0;
    std::int32_t samples = 0;
    const double* dense = nullptr;  // null when sparse
    const std::size_t* column_start = nullptr;
    const std::size_t* row_index = nullptr;
    const double* values = nullptr;
};

class kernel_columns {
public:
    // Keeps what every column needs (the squared norms); may throw
    // std::bad_alloc. X must outlive this object.
    kernel_columns(const sample_matrix& X, const kernel_function& f);

    // Columns per compute call worth asking for when more are wanted: one
    // pass over X serves them all, and up to 16 the pass turns from bound by
    // memory to bound by arithmetic (dense RBF, 784 dims, AVX2: per element,
    // 16 columns cost a quarter of one column's time on one thread and a
    // ninth on eight); 32 measured no faster than 16.
    static constexpr std::int32_t preferred_batch = 16;

    std::int32_t samples() const;

    // k(x_i, x_i).
    double self(std::int32_t i) const;

    // out[c][r] = k(x_rows[r], x_which[c]) for c < count, r < nrows; rows ==
    // nullptr stands for 0, 1, ..., nrows - 1 (whole columns when nrows ==
    // samples). One pass over X serves the whole batch. threads >= 1; the
    // bits do not depend on it, nor on the batch. May throw std::bad_alloc
    // (its scratch: a few doubles per thread and column; for sparse samples
    // also an int per dimension present and the batch's stored entries).
    // With labels (per sample, borrowed), an element becomes (label_row *
    // label_column) * k, formed inside the threads' work.
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads, const double* labels = nullptr) const;

    // Rows asked for again and again (a solver's active rows between two
    // shrinks), laid out coordinate by coordinate for the lane-per-row pass
    // of RBF on 1 to 3 dimensions: read in place, where compute gathers
    // each block's rows (a copy that cost as much as the exp). With labels
    // (per sample, borrowed), an element becomes (label_row * label_column)
    // * k, the order of a labelled kernel's Hessian. Null for any other
    // kernel or dimension. rows == nullptr: 0, 1, ..., nrows - 1. May throw
    // std::bad_alloc (5 doubles per row).
    struct laid_out_rows {
        std::vector<std::int32_t> rows;     // the samples, in order
        std::vector<double> coordinates;    // coordinate k of row r at k * rows.size() + r
        std::vector<double> squared_norms;  // per row
        std::vector<double> row_labels;     // per row; empty without labels
        const double* labels = nullptr;     // per sample, or null
    };
    std::unique_ptr<laid_out_rows> lay_out(const std::int32_t* rows, std::int32_t nrows, const double* labels) const;

    // out[c][r] as compute gives it for L's rows (times the labels, as
    // above): the same bits.
    void compute(const laid_out_rows& L, const std::int32_t* which, std::int32_t count, double* const* out,
                 int threads) const;

private:
    sample_matrix X_;
    kernel_function f_;
    std::vector<double> squared_norms_;
    // Sparse samples whose dimensions outnumber their entries: each entry's
    // dimension ranked among those present, so that the scratch of a compute
    // call is sized by the dimensions present, not by the largest index.
    std::shared_ptr<const columns_detail::dimension_ranks> ranks_;
};

// exp(x) to within an ulp or so, from +, *, / and exponent arithmetic only,
// so that the scalar and the vector paths give the same bits on every
// machine. exp_n writes exp(in[i]) to out[i] for i < n (in == out allowed).
double strict_exp(double x);
void strict_exp_n(const double* in, double* out, std::int64_t n);

}  // namespace boxdescent

#endif
