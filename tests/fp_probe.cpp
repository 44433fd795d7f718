// Prints the worked example's and a fixed set of generated problems' results
// as exact bit patterns plus the progress lines. Built with different compiler
// flags; the outputs must be identical byte for byte.
#include <cinttypes>
#include <cstdio>

#include "tests/support/solver_harness.h"

using namespace boxdescent::testing;

static void print_run(const char* name, const problem& p, solver s);

static void print_run(const char* name, const problem& p) {
    // Every solver, so that each kernel's flags-independence shows; the
    // scalar ones exist everywhere, so both builds print the same set.
    for (solver s : {solver::baseline, solver::scalar_cached, solver::shipped}) print_run(name, p, s);
}

static void print_run(const char* name, const problem& p, solver s) {
    const run_result r = run(p, s);
    std::printf("%s, %s\n", name, solver_name(s));
    for (const std::string& l : r.lines) std::printf("  %s", l.c_str());
    for (std::uint64_t b : bits(r.alpha)) std::printf(" a%016" PRIx64, b);
    std::printf("\n");
    for (std::uint64_t b : bits(r.grad)) std::printf(" g%016" PRIx64, b);
    std::printf("\n");
}

int main() {
    problem worked = worked_example();
    worked.tol = 0.0;
    print_run("worked example", worked);

    problem_generator gen(20261222);
    char name[64];
    for (int i = 0; i < 400; ++i) {
        const std::int32_t n = 1 + static_cast<std::int32_t>(gen.below(i < 300 ? 9 : 60));
        // Half of them finite only, where every product rounds and contraction shows.
        const problem p = gen.make(n, i % 2 == 1);
        std::snprintf(name, sizeof name, "generated %d (n = %d)", i, n);
        print_run(name, p);
    }
    return 0;
}
