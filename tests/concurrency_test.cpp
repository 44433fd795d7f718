// No state between calls: the solver, and whole module calls through our
// layer, on 8 threads at once with different inputs, each equal bit for bit
// to the same call made alone. Run under ThreadSanitizer by `make test`.
#include <gtest/gtest.h>

#include <thread>

#include "gateway_harness.h"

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

TEST(Concurrency, SolverOnEightThreads) {
    std::vector<std::vector<problem>> problems;
    std::vector<std::vector<run_result>> alone(threads), together(threads);
    for (int t = 0; t < threads; ++t) {
        problems.push_back(problems_for(t));
        for (const problem& p : problems[t]) alone[t].push_back(run(p));
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (const problem& p : problems[t]) together[t].push_back(run(p));
        });
    }
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < calls_per_thread; ++i) {
            EXPECT_EQ(together[t][i].lines, alone[t][i].lines);
            EXPECT_EQ(bits(together[t][i].alpha), bits(alone[t][i].alpha));
            EXPECT_EQ(bits(together[t][i].grad), bits(alone[t][i].grad));
        }
    }
}

TEST(Concurrency, ModuleCallsOnEightThreads) {
    const host::mex_module module(BOXDESCENT_MODULE_14);
    ASSERT_TRUE(module.ok()) << module.error();
    std::vector<std::vector<problem>> problems;
    std::vector<std::vector<std::pair<std::string, std::vector<std::uint64_t>>>> alone(threads), together(threads);
    auto call = [&](const problem& p) {
        const call_outcome out = call_module(module, call_arguments(p).list());
        return std::make_pair(out.printed + out.id, bits(out.values()));
    };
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
    for (int t = 0; t < threads; ++t) EXPECT_EQ(together[t], alone[t]) << "thread " << t;
}

}  // namespace
}  // namespace boxdescent::testing
