// Read-only view of one block of a dense, column-major Hessian.
//
// The solver receives the whole Hessian Q of a larger quadratic program but
// only reads the rows and columns of one block. The view maps 0-based block
// positions to 0-based indices of Q and derives Q's leading dimension from the
// block's description alone; it never asks the matrix for its size.
#ifndef BOXDESCENT_SOLVER_HESSIAN_BLOCK_VIEW_H
#define BOXDESCENT_SOLVER_HESSIAN_BLOCK_VIEW_H

#include <cstdint>

namespace boxdescent {

struct hessian_block_view {
    const double* Q;            // borrowed, column-major, at least q_dim * q_dim doubles
    std::int32_t q_dim;         // leading dimension assumed for Q
    std::int32_t first_index;   // 1-based row/column of block position 0
    std::int32_t block_offset;  // position j >= 1 is 1-based row/column block_offset + j

    // 0-based index of Q that belongs to block position j. The sum is formed
    // in 64 bits so that a caller outside the invariants gets a wrong index,
    // not undefined behaviour; inside them the result fits in 32 bits.
    std::int32_t block_index(std::int32_t j) const {
        const std::int64_t index = j == 0 ? std::int64_t{first_index} - 1 : std::int64_t{block_offset} + j - 1;
        return static_cast<std::int32_t>(index);
    }

    // Offsets are 64-bit: q_dim * q_dim may exceed 2^31 - 1.
    std::int64_t element_offset(std::int32_t row, std::int32_t column) const {
        return std::int64_t{row} + std::int64_t{q_dim} * std::int64_t{column};
    }

    double diagonal_element(std::int32_t j) const {
        const std::int32_t index = block_index(j);
        return Q[element_offset(index, index)];
    }

    // Row from position b, column from position k: the chosen position's row.
    double coupling_element(std::int32_t b, std::int32_t k) const {
        return Q[element_offset(block_index(b), block_index(k))];
    }
};

// q_dim = (block_size - 1) + block_offset, in 32-bit signed arithmetic. The
// caller keeps it inside 32 bits; outside that it wraps instead of being
// undefined.
inline hessian_block_view make_hessian_block_view(const double* Q, std::int32_t block_size, std::int32_t first_index,
                                                  std::int32_t block_offset) {
    const std::int64_t q_dim = (std::int64_t{block_size} - 1) + block_offset;
    return hessian_block_view{Q, static_cast<std::int32_t>(q_dim), first_index, block_offset};
}

}  // namespace boxdescent

#endif
