// The module's working block (malloc) cannot be allocated: the call must give
// boxdescent:outOfMemory, leave nothing allocated, and the next call must
// work; the same for the trainer's coefficients, whose failure the SVM
// library reports as a type of its own. (A result that cannot be made is in
// gateway_tests, which also run under the sanitizers.)
//
// malloc is replaced for this executable (and so for the modules it loads)
// by a version that can be told to fail once for one size. That cannot be
// combined with a sanitizer's own malloc, so this test runs in the plain build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "tests/support/call_harness.h"

extern "C" void* __libc_malloc(std::size_t size);

namespace {
std::atomic<std::size_t> failing_size{0};
std::atomic<int> failures{0};
}  // namespace

extern "C" void* malloc(std::size_t size) {
    std::size_t armed = failing_size.load(std::memory_order_relaxed);
    if (armed != 0 && size == armed && failing_size.compare_exchange_strong(armed, 0)) {
        failures.fetch_add(1);
        return nullptr;
    }
    return __libc_malloc(size);
}

namespace boxdescent::testing {
namespace {

const host::mex_module& module_14() {
    static const host::mex_module m(BOXDESCENT_MODULE_14);
    return m;
}

TEST(FaultInjection, WorkingBlockThatCannotBeAllocated) {
    ASSERT_TRUE(module_14().ok()) << module_14().error();
    // 777 positions: the working block (gradient and the solver's workspace)
    // is a size nothing else here asks for.
    problem_generator gen(3);
    problem p = gen.make(777, false);
    p.quiet = 1;
    const call_arguments args(p);
    const std::size_t block_bytes = (777 + workspace_doubles(777)) * sizeof(double);

    const long long live = mxHostLiveArrays();
    failures = 0;
    failing_size = block_bytes;
    const call_outcome out = call_module(module_14(), args.list());
    failing_size = 0;
    ASSERT_EQ(failures.load(), 1) << "the module did not ask for its working block";
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.id, "boxdescent:outOfMemory");
    EXPECT_NE(out.message.find("Cannot allocate the working gradient (777 doubles"), std::string::npos) << out.message;
    EXPECT_FALSE(out.result);
    EXPECT_EQ(mxHostLiveArrays(), live) << "the duplicate of alpha was not released";

    const call_outcome next = call_module(module_14(), args.list());
    ASSERT_EQ(next.status, 0) << next.message;
    EXPECT_EQ(bits(next.values()), bits(run(p, solver::baseline).alpha));
}

TEST(FaultInjection, TrainerCoefficientsThatCannotBeAllocated) {
    static const host::mex_module train(BOXDESCENT_MODULE_svm_train);
    ASSERT_TRUE(train.ok()) << train.error();
    // 777 samples of three classes: the coefficients, 777 x 2 doubles, are a
    // size nothing before them asks for (the pairs' solutions are 777 x 3).
    constexpr std::size_t n = 777;
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = static_cast<double>(i % 3) + 0.001 * static_cast<double>(i);
        y[i] = static_cast<double>(i % 3 + 1);
    }
    const array_ptr X = doubles(n, 1, x), Y = column(y);
    const array_ptr flags(mxCreateString("-q"));
    const std::vector<const mxArray*> args{X.get(), Y.get(), flags.get()};

    const long long live = mxHostLiveArrays();
    failures = 0;
    failing_size = n * 2 * sizeof(double);
    const call_outcome out = call_module(train, args);
    failing_size = 0;
    ASSERT_EQ(failures.load(), 1) << "the trainer did not ask for its coefficients";
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.id, "boxdescent:outOfMemory");
    EXPECT_NE(out.message.find("out of memory: the model's coefficients (777 samples x 2"), std::string::npos)
        << out.message;
    EXPECT_FALSE(out.result);
    EXPECT_EQ(mxHostLiveArrays(), live);

    const call_outcome next = call_module(train, args);
    EXPECT_EQ(next.status, 0) << next.message;
}

}  // namespace
}  // namespace boxdescent::testing
