// The paths behind kernel_columns and strict_exp, for tests and benchmarks:
// each path can be run on purpose, so that the scalar and the vector code are
// compared bit for bit on a CPU that runs both.
#ifndef BOXDESCENT_KERNEL_KERNEL_COLUMNS_INTERNAL_H
#define BOXDESCENT_KERNEL_KERNEL_COLUMNS_INTERNAL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/kernel_columns.h"

namespace boxdescent {
namespace columns_detail {

// avx512: the AVX2 path's sums and exp, eight lanes at a time (a pair of
// AVX2 lane sets per register), and tiles of twice as many queries.
enum class path { scalar, avx2, avx512 };

// Whether this build has the path and this CPU can run it (avx2: the same
// probe as the block kernel's; avx512: that and AVX-512F).
bool available(path p);

// What kernel_columns and strict_exp_n run on this CPU.
path fastest();

// strict_exp_n on the given path, which must be available.
void exp_n_on(path p, const double* in, double* out, std::int64_t n);

// The path whose code strict_exp_n runs on path p.
path exp_path(path p);

// tanh(a) from strict_exp, as the sigmoid kernel takes it.
double strict_tanh(double a);

// k from x'z and the two squared norms, exactly as a column's element is.
double kernel_value(const kernel_function& f, double dot, double squared_norm_row, double squared_norm_column);

// ||x_i||^2 for every sample, in the order of operations of the dot products.
std::vector<double> squared_norms(path p, const sample_matrix& X);

// The dimensions that sparse samples store, numbered in increasing order:
// rank[e] for stored entry e, count of them in all. A scratch indexed by
// rank costs what the samples store, where one indexed by the dimension
// costs their largest index (2^31 for one entry there).
struct dimension_ranks {
    bool ranked = false;
    std::vector<std::int32_t> rank;
    std::int64_t count = 0;
};

// The ranks of X's dimensions when X is sparse and its dimensions outnumber
// its stored entries; else not ranked (the dimension itself is then the index).
dimension_ranks rank_dimensions(const sample_matrix& X);

// How compute_on ran a dense pass, for the tests that its fast passes are
// taken: samples per tile (1: one or two columns stream the samples one at
// a time), doubles of a streamed sample asked for ahead by a prefetch (0:
// none), and whether the tiles of a batch fetch the next group of samples
// while they work, and whether those tiles finish the dot products in
// their registers (samples of one chunk of dimensions) rather than keep
// running sums in memory, and whether they form the RBF values (and the
// labels' products) there too (the AVX-512 path) rather than in a pass of
// their own over the columns. Left as it is for sparse samples and RBF
// below 4 dims.
struct pass_taken {
    int rows_per_tile = 0;
    std::int64_t fetched_ahead = 0;
    bool next_group_fetched = false;
    bool finished_in_tiles = false;
    bool rbf_in_tiles = false;
};

// kernel_columns::compute on the given path, which must be available.
// Returns the path whose dot-product tiles ran (for the test that the vector
// code does): one or two dense columns take the AVX2 tiles on the AVX-512
// path too; RBF on 1 to 3 dimensions reports the path itself.
// ranks: from rank_dimensions(X), or null for the dimensions themselves;
// taken, when not null, receives how the pass ran; labels as kernel_columns::compute's.
path compute_on(path p, const sample_matrix& X, const kernel_function& f, const double* squared_norms,
                const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                double* const* out, int threads, const dimension_ranks* ranks = nullptr, pass_taken* taken = nullptr,
                const double* labels = nullptr);

// kernel_columns::lay_out and its compute on the given path; returns the
// path whose lanes ran (for the test that the vector code does).
std::unique_ptr<kernel_columns::laid_out_rows> lay_out(const sample_matrix& X, const kernel_function& f,
                                                       const double* squared_norms, const std::int32_t* rows,
                                                       std::int32_t nrows, const double* labels);
path compute_laid_out_on(path p, const sample_matrix& X, const kernel_function& f, const double* squared_norms,
                         const kernel_columns::laid_out_rows& L, const std::int32_t* which, std::int32_t count,
                         double* const* out, int threads);

}  // namespace columns_detail
}  // namespace boxdescent

#endif
