// Nanoseconds per position per sweep: the sweeps as written (baseline), the
// shipped kernel (as the gateway calls it, with its diagonal cache), and a
// floor kernel that does only the work no implementation can avoid. Ratios
// are taken between runs of this same process.
//
// The problem is one block of a support-vector-machine dual: Q is the label-
// signed Gaussian kernel matrix of random points, the box is [0, C], and the
// block holds position 0 at row 1 and positions 1..n-1 at the last rows, so
// each coupling row is read q_dim doubles apart, as in real use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coordinate_descent.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int sweeps_per_call = 50;

struct free_deleter {
    void operator()(double* p) const { std::free(p); }
};

struct svm_block {
    std::int32_t n, q_dim, first_index, block_offset;
    std::unique_ptr<double, free_deleter> Q;  // calloc: untouched pages cost nothing
    std::vector<double> lb, ub, grad, alpha;
    std::vector<std::int64_t> chosen_rows;  // the row of Q that each sweep of the real run reads

    std::int64_t index(std::int32_t k) const { return k == 0 ? first_index - 1 : std::int64_t{block_offset} + k - 1; }
    double& at(std::int64_t r, std::int64_t c) { return Q.get()[r + std::int64_t{q_dim} * c]; }
};

thread_local std::vector<std::int32_t>* chosen_positions = nullptr;

int record_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_arg(args, int);  // sweep number
    chosen_positions->push_back(va_arg(args, int));
    va_end(args);
    return 0;
}

// The floor reads the same rows as the real sweeps: which rows they are, and
// so how much of Q stays in cache from sweep to sweep, is part of the work.
void record_chosen_rows(svm_block& b) {
    std::vector<std::int32_t> positions;
    std::vector<double> grad = b.grad, alpha = b.alpha;
    chosen_positions = &positions;
    boxdescent::coordinate_descent_baseline(b.Q.get(), b.n, b.lb.data(), b.ub.data(), grad.data(), alpha.data(),
                                            b.first_index, b.block_offset, sweeps_per_call + 1, 0, -1.0,
                                            &record_line);
    chosen_positions = nullptr;
    for (std::int32_t p : positions) b.chosen_rows.push_back(b.index(p < 0 ? 0 : p));
    b.chosen_rows.resize(sweeps_per_call, b.index(0));
}

svm_block make_block(std::int32_t n, std::int32_t q_dim) {
    svm_block b;
    b.n = n;
    b.q_dim = q_dim;
    b.first_index = 1;
    b.block_offset = q_dim - n + 1;
    b.Q.reset(static_cast<double*>(std::calloc(std::size_t(q_dim) * std::size_t(q_dim), sizeof(double))));
    std::mt19937_64 rng(n * 7919 + q_dim);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> x(n, std::vector<double>(4));
    std::vector<double> y(n);
    for (std::int32_t k = 0; k < n; ++k) {
        for (double& v : x[k]) v = normal(rng);
        y[k] = k % 2 ? 1.0 : -1.0;
    }
    // Only the block's rows and columns are ever read; only they are filled.
    for (std::int32_t r = 0; r < n; ++r) {
        for (std::int32_t c = 0; c < n; ++c) {
            double d2 = 0;
            for (int i = 0; i < 4; ++i) d2 += (x[r][i] - x[c][i]) * (x[r][i] - x[c][i]);
            b.at(b.index(r), b.index(c)) = y[r] * y[c] * std::exp(-0.5 * d2);
        }
    }
    b.lb.assign(n, 0.0);
    b.ub.assign(n, 1.0);
    b.grad.assign(n, -1.0);  // gradient of 0.5 a'Qa - sum(a) at a = 0
    b.alpha.assign(n, 0.0);
    record_chosen_rows(b);
    return b;
}

// Blocks are large at q_dim 10000 (800 MB of address space): make each once.
svm_block& block(std::int32_t n, std::int32_t q_dim) {
    static std::map<std::pair<int, int>, svm_block> blocks;
    auto it = blocks.find({n, q_dim});
    if (it == blocks.end()) it = blocks.emplace(std::make_pair(n, q_dim), make_block(n, q_dim)).first;
    return it->second;
}

int no_print(const char*, ...) { return 0; }

enum class variant { baseline, shipped, scalar, floor };

// The floor: per sweep, the n divisions (vectorised), and one read of every
// element a sweep must touch (bounds, alpha, grad, and the row of Q that the
// real run reads in that sweep, along its stride, prefetched as the shipped
// kernel prefetches it), without the clamps, the selection or any store. What no implementation can avoid either: a sweep
// cannot start before the previous one has reduced its n values to a choice,
// so each sweep's divisions wait for the previous sweep's sum.
#if defined(__x86_64__)
__attribute__((target("avx2"))) double floor_sweeps(const svm_block& b, const double* half, const double* grad) {
    const std::int64_t q_dim = b.q_dim;
    const double* Q = b.Q.get();
    double carried = 0.0;
    for (int s = 0; s < sweeps_per_call; ++s) {
        const std::int64_t row = b.chosen_rows[s];
        const __m256d previous = _mm256_set1_pd(carried * 0.0);  // not folded: carried may be NaN
        std::int64_t offset = row + q_dim * b.block_offset;
        __m256d sum = _mm256_setzero_pd();
        double tail = Q[row + q_dim * (b.first_index - 1)] + (grad[0] + carried * 0.0) / half[0];
        std::int32_t k = 1;
        const bool prefetch = q_dim >= boxdescent::prefetch_min_q_dim;
        for (; k + 4 <= b.n; k += 4, offset += 4 * q_dim) {
            if (prefetch && k + boxdescent::prefetch_distance + 4 <= b.n) {
                const double* ahead = Q + (offset + boxdescent::prefetch_distance * q_dim);
                for (int i = 0; i < 4; ++i) _mm_prefetch(reinterpret_cast<const char*>(ahead + i * q_dim), _MM_HINT_T0);
            }
            const __m256d q = _mm256_set_pd(Q[offset + 3 * q_dim], Q[offset + 2 * q_dim], Q[offset + q_dim], Q[offset]);
            const __m256d g = _mm256_add_pd(_mm256_loadu_pd(grad + k), previous);
            const __m256d quotient = _mm256_div_pd(g, _mm256_loadu_pd(half + k));
            const __m256d bounds = _mm256_add_pd(_mm256_loadu_pd(b.lb.data() + k), _mm256_loadu_pd(b.ub.data() + k));
            sum = _mm256_add_pd(sum, _mm256_add_pd(_mm256_add_pd(quotient, q),
                                                   _mm256_add_pd(bounds, _mm256_loadu_pd(b.alpha.data() + k))));
        }
        for (; k < b.n; ++k, offset += q_dim) tail += grad[k] / half[k] + Q[offset] + b.lb[k] + b.ub[k] + b.alpha[k];
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, sum);
        carried = lanes[0] + lanes[1] + lanes[2] + lanes[3] + tail;
    }
    return carried;
}
#endif

void sweeps(benchmark::State& state, variant v) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto q_dim = static_cast<std::int32_t>(state.range(1));
    svm_block& b = block(n, q_dim);
    std::vector<double> grad(n), alpha(n), cache(boxdescent::workspace_doubles(n));
    for (std::int32_t k = 0; k < n; ++k) cache[k] = b.Q.get()[b.index(k) * (std::int64_t{q_dim} + 1)];
    for (auto _ : state) {
        grad = b.grad;
        alpha = b.alpha;
        // tol -1: no early stop, every call makes exactly sweeps_per_call sweeps.
        switch (v) {
            case variant::baseline:
                boxdescent::coordinate_descent_baseline(b.Q.get(), n, b.lb.data(), b.ub.data(), grad.data(),
                                                        alpha.data(), b.first_index, b.block_offset,
                                                        sweeps_per_call + 1, 1, -1.0, &no_print);
                break;
            case variant::shipped:
                boxdescent::coordinate_descent(b.Q.get(), n, b.lb.data(), b.ub.data(), grad.data(), alpha.data(),
                                               b.first_index, b.block_offset, sweeps_per_call + 1, 1, -1.0,
                                               &no_print, cache.data());
                break;
            case variant::scalar:
                boxdescent::coordinate_descent_on(boxdescent::kernel_options{boxdescent::kernel::scalar}, b.Q.get(), n, b.lb.data(), b.ub.data(),
                                                  grad.data(), alpha.data(), b.first_index, b.block_offset,
                                                  sweeps_per_call + 1, 1, -1.0, &no_print, cache.data());
                break;
            case variant::floor:
#if defined(__x86_64__)
                benchmark::DoNotOptimize(floor_sweeps(b, cache.data(), grad.data()));
#endif
                break;
        }
        benchmark::DoNotOptimize(alpha.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_position"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * sweeps_per_call * n * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const std::pair<int, int> sizes[] = {{10, 10}, {100, 100}, {1000, 1000}, {5000, 5000}, {1000, 10000}};
const std::pair<const char*, variant> variants[] = {
    {"baseline", variant::baseline}, {"shipped", variant::shipped}, {"scalar", variant::scalar},
    {"floor", variant::floor}};

// Collects every run's ns_per_position, then prints the ratios of this run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The fastest repetition: on a shared machine, noise only adds time.
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const auto it = r.counters.find("ns_per_position");
            if (it == r.counters.end()) continue;
            const std::string& name = r.run_name.function_name;
            auto found = results_.find(name);
            if (found == results_.end() || it->second.value < found->second) results_[name] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per position per sweep, and ratios from this run:\n");
        std::printf("%-18s %10s %10s %10s %10s %18s %16s\n", "n (q_dim)", "baseline", "shipped", "scalar", "floor",
                    "baseline/shipped", "shipped/floor");
        // For the plot: n, q_dim and the four timings, one line per size.
        const char* table_path = std::getenv("BOXDESCENT_BENCH_TABLE");
        FILE* table = table_path != nullptr ? std::fopen(table_path, "w") : nullptr;
        for (const auto& [n, q_dim] : sizes) {
            const std::string size = std::to_string(n) + "/" + std::to_string(q_dim);
            const double base = value("baseline", size), shipped = value("shipped", size);
            const double scalar = value("scalar", size), floor = value("floor", size);
            const std::string label = std::to_string(n) + " (" + std::to_string(q_dim) + ")";
            std::printf("%-18s %10.2f %10.2f %10.2f %10.2f %17.2fx %15.2fx\n", label.c_str(), base, shipped, scalar,
                        floor, base / shipped, shipped / floor);
            if (table != nullptr) std::fprintf(table, "%d %d %g %g %g %g\n", n, q_dim, base, shipped, scalar, floor);
        }
        if (table != nullptr) std::fclose(table);
    }

private:
    double value(const char* variant_name, const std::string& size) const {
        const auto it = results_.find(std::string("sweeps/") + variant_name + "/" + size);
        return it == results_.end() ? NAN : it->second;
    }
    std::map<std::string, double> results_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [n, q_dim] : sizes) {
        for (const auto& [name, v] : variants) {
            const std::string label = std::string("sweeps/") + name + "/" + std::to_string(n) + "/" + std::to_string(q_dim);
            benchmark::RegisterBenchmark(label.c_str(), sweeps, v)->Args({n, q_dim});
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
