// Where the whole-problem solver reads the Hessian Q from: one column at a
// time, at the rows it still works on. Q is symmetric, so column j read at
// row r is Q_rj = Q_jr.
#ifndef BOXDESCENT_SOLVER_COLUMN_SOURCE_H
#define BOXDESCENT_SOLVER_COLUMN_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace boxdescent {

// Rows that a source has laid out to be read faster (see column_source::
// prepare); owned by the caller, opaque to it.
class prepared_rows {
public:
    virtual ~prepared_rows() = default;
};

// Where a square Q differs from its transpose: the first pair (row, column)
// with row > column, in column order, whose two elements differ. A sparse Q's
// stored zero counts as absent.
struct asymmetry {
    bool found = false;
    std::int64_t row = 0, column = 0;
    double below = 0, above = 0;  // Q(row, column) and Q(column, row)
};

// A dense N x N column-major Q, read in tiles so that both halves stream.
asymmetry find_asymmetry(const double* Q, std::int32_t n);

// A compressed-column Q as sparse_source takes it. May throw std::bad_alloc
// (N + 1 positions).
asymmetry find_asymmetry(std::int32_t n, const std::size_t* column_start, const std::size_t* row_index,
                         const double* values);

class column_source {
public:
    virtual ~column_source() = default;

    // N, the number of variables.
    virtual std::int32_t size() const = 0;

    // out[i] = Q_ii for i < N.
    virtual void diagonal(double* out) const = 0;

    // out[c][r] = Q(rows[r], which[c]) for c < count, r < nrows; rows ==
    // nullptr stands for 0, 1, ..., N - 1. The bits of an element do not
    // depend on the batch, the rows asked for or the thread count.
    virtual void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                         double* const* out, int threads) const = 0;

    // Column j over all N rows where it lies in memory already (a dense Q),
    // so that it needs neither a copy nor a place in the cache; else null.
    virtual const double* in_place(std::int32_t /*j*/) const { return nullptr; }

    // How many columns one pass should compute when one must be: more than
    // one where a column costs a pass over much data (1 to 16).
    virtual std::int32_t batch_hint() const { return 1; }

    // For rows that compute will be asked for again and again (rows ==
    // nullptr: 0, 1, ..., nrows - 1): a layout that compute_prepared reads
    // faster than compute reads the rows, or null where the source has none.
    // May throw std::bad_alloc.
    virtual std::unique_ptr<prepared_rows> prepare(const std::int32_t* /*rows*/, std::int32_t /*nrows*/) const {
        return nullptr;
    }

    // compute(which, count, rows, nrows, out, threads) for the rows that p
    // was prepared from (by this source's prepare): the same bits.
    virtual void compute_prepared(const prepared_rows& /*p*/, const std::int32_t* /*which*/, std::int32_t /*count*/,
                                  double* const* /*out*/, int /*threads*/) const {}
};

// A dense N x N column-major Q, borrowed, never copied.
class dense_source final : public column_source {
public:
    dense_source(const double* Q, std::int32_t n) : Q_(Q), n_(n) {}
    std::int32_t size() const override { return n_; }
    void diagonal(double* out) const override;
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override;
    const double* in_place(std::int32_t j) const override;

private:
    const double* Q_;
    std::int32_t n_;
};

// A sparse N x N Q in compressed-column form (column_start: N + 1 entries;
// rows increasing within a column), borrowed. Holds no state of its own
// beyond the borrowed arrays, so threads may share one.
class sparse_source final : public column_source {
public:
    sparse_source(std::int32_t n, const std::size_t* column_start, const std::size_t* row_index, const double* values)
        : n_(n), jc_(column_start), ir_(row_index), pr_(values) {}
    std::int32_t size() const override { return n_; }
    void diagonal(double* out) const override;
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override;

private:
    std::int32_t n_;
    const std::size_t* jc_;
    const std::size_t* ir_;
    const double* pr_;
};

}  // namespace boxdescent

#endif
