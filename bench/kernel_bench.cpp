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

#include "kernel_columns.h"
#include "kernel_columns_internal.h"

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

void set_counters(benchmark::State& state, double elements_per_call) {
    const double bytes = static_cast<double>(dims) * samples * sizeof(double);
    state.counters["ns_per_element"] = benchmark::Counter(
        elements_per_call / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["GB/s"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

path path_arg(std::int64_t a) { return a == 0 ? path::scalar : a == 1 ? path::avx2 : path::avx512; }

// args: path (0 scalar, 1 avx2, 2 avx512), batch, threads.
void BM_RbfColumns(benchmark::State& state) {
    const path p = path_arg(state.range(0));
    if (!boxdescent::columns_detail::available(p)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    const auto batch = static_cast<std::int32_t>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const boxdescent::sample_matrix X{dims, samples, data().data(), nullptr, nullptr, nullptr};
    const boxdescent::kernel_function f{boxdescent::kernel_kind::rbf, 1.0 / dims, 0.0, 3};
    const std::vector<double> sq = boxdescent::columns_detail::squared_norms(p, X);
    std::vector<double> out(static_cast<std::size_t>(batch) * samples);
    std::vector<double*> cols;
    std::vector<std::int32_t> which;
    for (std::int32_t c = 0; c < batch; ++c) {
        cols.push_back(out.data() + static_cast<std::size_t>(c) * samples);
        which.push_back((c * 7919) % samples);
    }
    for (auto _ : state) {
        boxdescent::columns_detail::compute_on(p, X, f, sq.data(), which.data(), batch, nullptr, samples, cols.data(),
                                               threads);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        for (auto& w : which) w = (w + batch) % samples;  // other queries each call
    }
    set_counters(state, static_cast<double>(batch) * samples);
}
BENCHMARK(BM_RbfColumns)
    ->ArgNames({"path", "batch", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8, 16, 32}, {1, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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

// exp per element over arguments that RBF kernels take: [-50, 0].
std::vector<double> exp_arguments() {
    std::vector<double> v(4096);
    std::mt19937_64 gen(2);
    std::uniform_real_distribution<double> u(-50.0, 0.0);
    for (double& d : v) d = u(gen);
    return v;
}

void exp_counters(benchmark::State& state, std::size_t n) {
    state.counters["ns_per_element"] = benchmark::Counter(
        static_cast<double>(n) / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ExpLibm(benchmark::State& state) {
    const std::vector<double> in = exp_arguments();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = std::exp(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    exp_counters(state, in.size());
}
BENCHMARK(BM_ExpLibm);

void BM_StrictExp(benchmark::State& state) {
    const path p = path_arg(state.range(0));
    if (!boxdescent::columns_detail::available(p)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    const std::vector<double> in = exp_arguments();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        boxdescent::columns_detail::exp_n_on(p, in.data(), out.data(), static_cast<std::int64_t>(in.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    exp_counters(state, in.size());
}
BENCHMARK(BM_StrictExp)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
