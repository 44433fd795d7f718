// What threads give the factored solver on dense samples of many
// dimensions, where each step's dot product and update of w are split in
// fixed chunks (the point has the same bits for every count; the benchmark
// fails otherwise). Run pinned, e.g.
//   taskset -c 4-5 factored_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/factored_qp.h"

namespace {

using namespace boxdescent;

struct wide_problem {
    std::int64_t dims;
    std::int32_t n;
    std::vector<double> X, y, c, lb, ub;
};

const wide_problem& problem(std::int64_t dims) {
    static std::vector<wide_problem> made;
    for (const wide_problem& p : made) {
        if (p.dims == dims) return p;
    }
    wide_problem p;
    p.dims = dims;
    p.n = static_cast<std::int32_t>(
        std::max<std::int64_t>(50, (std::int64_t{400} << 14) / std::max<std::int64_t>(dims, 1 << 14)));
    std::mt19937_64 rng(42);
    std::normal_distribution<double> normal;
    p.X.resize(static_cast<std::size_t>(dims) * p.n);
    for (std::int32_t i = 0; i < p.n; ++i) {
        p.y.push_back(i % 2 ? 1.0 : -1.0);
        for (std::int64_t k = 0; k < dims; ++k)
            p.X[static_cast<std::size_t>(i) * dims + k] = normal(rng) + (k % 7 == 0 ? 0.05 * p.y[i] : 0.0);
    }
    p.c.assign(p.n, -1.0), p.lb.assign(p.n, 0.0), p.ub.assign(p.n, 1.0);
    made.push_back(std::move(p));
    return made.back();
}

std::vector<double> solve(const wide_problem& p, int threads) {
    sample_matrix Z;
    Z.dims = p.dims, Z.samples = p.n, Z.dense = p.X.data();
    qp_options o;
    o.threads = threads;
    o.eps = 1e-3;
    std::vector<double> a(p.n, 0.0);
    solve_factored_qp({Z, p.y.data(), nullptr}, p.c.data(), p.lb.data(), p.ub.data(), a.data(), o);
    return a;
}

void BM_factored_dense(benchmark::State& state) {
    const wide_problem& p = problem(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const std::vector<double> one = solve(p, 1);
    for (auto _ : state) {
        const std::vector<double> a = solve(p, threads);
        if (std::memcmp(a.data(), one.data(), a.size() * sizeof(double)) != 0) {
            state.SkipWithError("the threaded point differs from the one-thread point");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_factored_dense)
    ->ArgsProduct({{1 << 14, 1 << 16, 1 << 18, 1 << 20}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
