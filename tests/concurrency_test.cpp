// No state between calls: the solver, and whole module calls through our
// layer, on 8 threads at once with different inputs, each equal bit for bit
// to the same call made alone. Run under ThreadSanitizer by `make test`.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <utility>

#include "tests/support/call_harness.h"

namespace boxdescent::testing {
namespace {

constexpr int threads = 8;
constexpr int calls_per_thread = 60;

std::vector<problem> problems_for(int thread) {
    problem_generator gen(1000 + static_cast<std::uint64_t>(thread));
    std::vector<problem> out;
    for (int i = 0; i < calls_per_thread; ++i) {
        problem p = gen.make(1 + static_cast<std::int32_t>(gen.below(48)), i % 2 == 0);
        p.quiet = static_cast<std::int32_t>(gen.below(2));
        out.push_back(p);
    }
    return out;
}

// Each thread's calls, made once one after another on this thread and once
// on all threads at the same time: the outcomes of both, per thread.
template <class Call>
auto alone_and_together(Call call) {
    using outcome = decltype(call(std::declval<const problem&>()));
    std::vector<std::vector<problem>> problems;
    std::vector<std::vector<outcome>> alone(threads), together(threads);
    for (int t = 0; t < threads; ++t) {
        problems.push_back(problems_for(t));
        for (const problem& p : problems[t]) alone[t].push_back(call(p));
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (const problem& p : problems[t]) together[t].push_back(call(p));
        });
    }
    for (std::thread& th : pool) th.join();
    return std::make_pair(alone, together);
}

TEST(Concurrency, SolverOnEightThreads) {
    const auto [alone, together] = alone_and_together([](const problem& p) {
        const run_result r = run(p);
        return std::make_tuple(r.lines, bits(r.alpha), bits(r.grad));
    });
    for (int t = 0; t < threads; ++t) EXPECT_EQ(together[t], alone[t]) << "thread " << t;
}

TEST(Concurrency, ModuleCallsOnEightThreads) {
    const host::mex_module module(BOXDESCENT_MODULE_14);
    ASSERT_TRUE(module.ok()) << module.error();
    const auto [alone, together] = alone_and_together([&](const problem& p) {
        const call_outcome out = call_module(module, call_arguments(p).list());
        return std::make_tuple(out.printed, out.id, bits(out.values()));
    });
    for (int t = 0; t < threads; ++t) EXPECT_EQ(together[t], alone[t]) << "thread " << t;
}

}  // namespace
}  // namespace boxdescent::testing
