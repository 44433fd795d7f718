// The cost of one call at n = 2 on the bundled host: the solver alone, and
// the whole module call (argument checks, duplicate of alpha, the one
// allocation, the solver, the result) through our libmx/libmex.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/call_harness.h"

namespace {

using namespace boxdescent::testing;

int no_print(const char*, ...) { return 0; }

void solver_alone(benchmark::State& state) {
    problem p = worked_example();
    double grad[2], alpha[2], cache[boxdescent::workspace_doubles(2)];
    for (auto _ : state) {
        std::memcpy(grad, p.grad.data(), sizeof grad);
        std::memcpy(alpha, p.alpha.data(), sizeof alpha);
        boxdescent::coordinate_descent(p.Q.data(), 2, p.lb.data(), p.ub.data(), grad, alpha, p.first_index,
                                       p.block_offset, p.max_iter, 1, p.tol, &no_print, cache);
        benchmark::DoNotOptimize(alpha);
    }
}
BENCHMARK(solver_alone);

void module_call(benchmark::State& state) {
    static const boxdescent::host::mex_module module(BOXDESCENT_MODULE_14);
    if (!module.ok()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    problem p = worked_example();
    p.quiet = 1;
    const call_arguments args(p);
    std::vector<const mxArray*> prhs = args.list();
    for (auto _ : state) {
        mxArray* plhs[1] = {nullptr};
        module.call(1, plhs, 11, prhs.data());
        mxDestroyArray(plhs[0]);
    }
}
BENCHMARK(module_call);

}  // namespace

BENCHMARK_MAIN();
