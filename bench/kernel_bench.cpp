// Kernel columns: nanoseconds per kernel element and GB/s of samples streamed,
// for RBF on dense 784-dimensional samples (30,000 of them, uniform in
// [0, 1], 188 MB: far beyond the caches), by path, batch and thread count;
// a plain read of the same samples as the memory's floor; the same
// multiplies and adds from registers as the arithmetic's floor; and
// strict_exp against libm's exp per element, by path.
//
// Counters: ns_per_element (wall time per element of the batch), GB/s (bytes
// of X read per second, one pass per call whatever the batch).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/kernel_columns.h"
#include "kernel/kernel_columns_internal.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define BENCH_X86 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace {

using boxdescent::columns_detail::path;

constexpr std::int64_t dims = 784;
constexpr std::int32_t samples = 30000;

const std::vector<double>& data() {
    static const std::vector<double> X = [] {
        std::vector<double> v(static_cast<std::size_t>(dims * samples));
        std::mt19937_64 gen(1);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (double& d : v) d = u(gen);
        return v;
    }();
    return X;
}

void ns_per_element(benchmark::State& state, double elements_per_call) {
    state.counters["ns_per_element"] = benchmark::Counter(
        elements_per_call / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void set_counters(benchmark::State& state, double elements_per_call) {
    const double bytes = static_cast<double>(dims) * samples * sizeof(double);
    ns_per_element(state, elements_per_call);
    state.counters["GB/s"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

path path_arg(std::int64_t a) { return a == 0 ? path::scalar : a == 1 ? path::avx2 : path::avx512; }

// Whether this CPU runs the path; if not, the benchmark is skipped.
bool runnable(benchmark::State& state, path p) {
    if (boxdescent::columns_detail::available(p)) return true;
    state.SkipWithError("path not available on this CPU");
    return false;
}

// Columns of `count` queries over `nrows` rows: where they go and which they are.
struct batch_out {
    std::vector<double> out;
    std::vector<double*> cols;
    std::vector<std::int32_t> which;
    batch_out(std::int32_t count, std::int32_t nrows, std::int32_t stride) {
        out.resize(static_cast<std::size_t>(count) * nrows);
        for (std::int32_t c = 0; c < count; ++c) {
            cols.push_back(out.data() + static_cast<std::size_t>(c) * nrows);
            which.push_back((c * stride) % samples);
        }
    }
};

// args: path (0 scalar, 1 avx2, 2 avx512), batch, threads.
void BM_RbfColumns(benchmark::State& state) {
    const path p = path_arg(state.range(0));
    if (!runnable(state, p)) return;
    const auto batch = static_cast<std::int32_t>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const boxdescent::sample_matrix X{dims, samples, data().data(), nullptr, nullptr, nullptr};
    const boxdescent::kernel_function f{boxdescent::kernel_kind::rbf, 1.0 / dims, 0.0, 3};
    const std::vector<double> sq = boxdescent::columns_detail::squared_norms(p, X);
    batch_out b(batch, samples, 7919);
    for (auto _ : state) {
        boxdescent::columns_detail::compute_on(p, X, f, sq.data(), b.which.data(), batch, nullptr, samples,
                                               b.cols.data(), threads);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
        for (auto& w : b.which) w = (w + batch) % samples;  // other queries each call
    }
    set_counters(state, static_cast<double>(batch) * samples);
}
BENCHMARK(BM_RbfColumns)
    ->ArgNames({"path", "batch", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8, 16, 32}, {1, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same passes with the memory out of the way: the rows are the first 96
// samples over and over (600 KB, in L2), so what is left is the tiles'
// arithmetic and their feeding from the caches. args: path, batch.
void BM_RbfColumnsFromCache(benchmark::State& state) {
    const path p = path_arg(state.range(0));
    if (!runnable(state, p)) return;
    const auto batch = static_cast<std::int32_t>(state.range(1));
    const boxdescent::sample_matrix X{dims, samples, data().data(), nullptr, nullptr, nullptr};
    const boxdescent::kernel_function f{boxdescent::kernel_kind::rbf, 1.0 / dims, 0.0, 3};
    const std::vector<double> sq = boxdescent::columns_detail::squared_norms(p, X);
    const std::int32_t nrows = 6000;
    std::vector<std::int32_t> rows(nrows);
    for (std::int32_t r = 0; r < nrows; ++r) rows[r] = r % 96;
    batch_out b(batch, nrows, 1);
    for (auto _ : state) {
        boxdescent::columns_detail::compute_on(p, X, f, sq.data(), b.which.data(), batch, rows.data(), nrows,
                                               b.cols.data(), 1);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    ns_per_element(state, static_cast<double>(batch) * nrows);
}
BENCHMARK(BM_RbfColumnsFromCache)
    ->ArgNames({"path", "batch"})
    ->ArgsProduct({{1, 2}, {1, 4, 8, 16, 32}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// RBF on points in the plane (20,000 of them, 320 KB: in L2), one column
// per call, as the whole-problem solver asks for them there: the dot
// products are nothing, the exp and the work around it everything. arg: path.
void BM_RbfColumnsInThePlane(benchmark::State& state) {
    const path p = path_arg(state.range(0));
    if (!runnable(state, p)) return;
    constexpr std::int32_t n = 20000;
    const boxdescent::sample_matrix X{2, n, data().data(), nullptr, nullptr, nullptr};
    const boxdescent::kernel_function f{boxdescent::kernel_kind::rbf, 0.5, 0.0, 3};
    const std::vector<double> sq = boxdescent::columns_detail::squared_norms(p, X);
    std::vector<double> out(n);
    double* col = out.data();
    std::int32_t which = 0;
    for (auto _ : state) {
        boxdescent::columns_detail::compute_on(p, X, f, sq.data(), &which, 1, nullptr, n, &col, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        which = (which + 7919) % n;
    }
    ns_per_element(state, n);
}
BENCHMARK(BM_RbfColumnsInThePlane)->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

// The same points as a solver asks for them after shrinking: every other
// one (10,000 rows), with labels, read through the samples (laid_out 0:
// gathered block by block, then the labels' product in a pass of its own,
// as the kernel source did) or from the rows laid out once (laid_out 1).
// args: path, laid_out.
void BM_RbfSolverRowsInThePlane(benchmark::State& state) {
    const path p = path_arg(state.range(0));
    if (!runnable(state, p)) return;
    const bool laid_out = state.range(1) != 0;
    constexpr std::int32_t n = 20000;
    const boxdescent::sample_matrix X{2, n, data().data(), nullptr, nullptr, nullptr};
    const boxdescent::kernel_function f{boxdescent::kernel_kind::rbf, 0.5, 0.0, 3};
    const std::vector<double> sq = boxdescent::columns_detail::squared_norms(p, X);
    std::vector<std::int32_t> rows;
    std::vector<double> y(n);
    for (std::int32_t i = 0; i < n; ++i) {
        if (i % 2 == 0) rows.push_back(i);
        y[i] = i % 3 ? 1.0 : -1.0;
    }
    const auto nrows = static_cast<std::int32_t>(rows.size());
    const auto L = boxdescent::columns_detail::lay_out(X, f, sq.data(), rows.data(), nrows, y.data());
    std::vector<double> out(nrows);
    double* col = out.data();
    std::int32_t which = 0;
    for (auto _ : state) {
        if (laid_out) {
            boxdescent::columns_detail::compute_laid_out_on(p, X, f, sq.data(), *L, &which, 1, &col, 1);
        } else {
            boxdescent::columns_detail::compute_on(p, X, f, sq.data(), &which, 1, rows.data(), nrows, &col, 1);
            for (std::int32_t r = 0; r < nrows; ++r) col[r] = (y[rows[r]] * y[which]) * col[r];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        which = (which + 7919) % n;
    }
    ns_per_element(state, nrows);
}
BENCHMARK(BM_RbfSolverRowsInThePlane)->ArgNames({"path", "laid_out"})->ArgsProduct({{0, 1, 2}, {0, 1}})->UseRealTime();

// The floor: every double of X read once, summed in eight running sums (the
// adds keep ahead of the memory), over the threads.
void BM_ReadSamples(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const double* x = data().data();
    const std::int64_t n = dims * samples;
    for (auto _ : state) {
        double total = 0.0;
#pragma omp parallel for num_threads(threads) reduction(+ : total) schedule(static)
        for (std::int64_t b = 0; b < n; b += 8192) {
            double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            const std::int64_t e = b + 8192 < n ? b + 8192 : n;
            for (std::int64_t i = b; i + 8 <= e; i += 8)
                for (int j = 0; j < 8; ++j) s[j] += x[i + j];
            total += ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
        }
        benchmark::DoNotOptimize(total);
    }
    set_counters(state, static_cast<double>(samples));
}
BENCHMARK(BM_ReadSamples)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The arithmetic's floor: the multiplies and adds of one kernel element (784
// products, each rounded, then added, as the tiles do) at the rate the vector
// unit sustains them, from registers: 12 or 16 independent sums, no memory (each
// sum's product depends on it, so that no product is hoisted out). A tile
// within 1.3x of it is bound by arithmetic, not by feeding it.
#if BENCH_X86
__attribute__((target("avx2"), noinline)) double multiply_add_avx2(std::int64_t rounds, double seed, double tiny) {
    __m256d a[12];                           // 16 would not leave the 16 ymm registers room for the product
    const __m256d z = _mm256_set1_pd(tiny);  // v + v z rounds to v: no growth, no subnormals
    for (auto& v : a) v = _mm256_set1_pd(seed);
    for (std::int64_t i = 0; i < rounds; ++i)
        for (auto& v : a) v = _mm256_add_pd(v, _mm256_mul_pd(v, z));
    double out[4], total = 0;
    for (auto& v : a) {
        _mm256_storeu_pd(out, v);
        total += out[0];
    }
    return total;
}

__attribute__((target("avx2,avx512f"), noinline)) double multiply_add_avx512(std::int64_t rounds, double seed,
                                                                             double tiny) {
    __m512d a[16];
    const __m512d z = _mm512_set1_pd(tiny);
    for (auto& v : a) v = _mm512_set1_pd(seed);
    for (std::int64_t i = 0; i < rounds; ++i)
        for (auto& v : a) v = _mm512_add_pd(v, _mm512_mul_pd(v, z));
    double out[8], total = 0;
    for (auto& v : a) {
        _mm512_storeu_pd(out, v);
        total += out[0];
    }
    return total;
}
#endif

void BM_MultiplyAddFloor(benchmark::State& state) {
    const path p = path_arg(state.range(0));
#if BENCH_X86
    if (p == path::scalar || !boxdescent::columns_detail::available(p)) {
        state.SkipWithError("vector paths only, where this CPU runs them");
        return;
    }
    const int lanes = p == path::avx512 ? 8 : 4;
    const std::int64_t rounds = 1 << 16;
    double seed = 0.5, tiny = 0x1p-60;
    for (auto _ : state) {
        benchmark::DoNotOptimize(seed);
        benchmark::DoNotOptimize(tiny);
        const double r =
            p == path::avx512 ? multiply_add_avx512(rounds, seed, tiny) : multiply_add_avx2(rounds, seed, tiny);
        benchmark::DoNotOptimize(r);
    }
    // Elements of 784 products per call.
    const double elements = static_cast<double>(rounds) * (p == path::avx512 ? 16 : 12) * lanes / dims;
    ns_per_element(state, elements);
#else
    (void)p;
    state.SkipWithError("x86-64 only");
#endif
}
BENCHMARK(BM_MultiplyAddFloor)->ArgName("path")->Arg(1)->Arg(2);

// exp per element over arguments that RBF kernels take: [-50, 0].
std::vector<double> exp_arguments() {
    std::vector<double> v(4096);
    std::mt19937_64 gen(2);
    std::uniform_real_distribution<double> u(-50.0, 0.0);
    for (double& d : v) d = u(gen);
    return v;
}

void BM_ExpLibm(benchmark::State& state) {
    const std::vector<double> in = exp_arguments();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = std::exp(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ns_per_element(state, static_cast<double>(in.size()));
}
BENCHMARK(BM_ExpLibm);

void BM_StrictExp(benchmark::State& state) {
    const path p = path_arg(state.range(0));
    if (!runnable(state, p)) return;
    const std::vector<double> in = exp_arguments();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        boxdescent::columns_detail::exp_n_on(p, in.data(), out.data(), static_cast<std::int64_t>(in.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ns_per_element(state, static_cast<double>(in.size()));
}
BENCHMARK(BM_StrictExp)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
