// Runs one module on a fixed set of calls and prints a transcript of every
// outcome: status, error identifier and message, printed text, and the
// result's class, shape and bits. Built for every platform, so that the same
// calls on two builds of a module can be compared byte for byte.
//
//   vector-runner MODULE
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>

#include "tests/support/call_harness.h"
#include "tests/support/transcript.h"

namespace {

using namespace boxdescent::testing;

void print_warning(void*, const char* id, const char* message) {
    std::printf("warning %s ", id);
    print_escaped(message);
    std::fputs("\n", stdout);
}

void report(const char* name, const call_outcome& out) {
    std::printf("case %s\nstatus %d\nid %s\nmessage ", name, out.status, out.id.c_str());
    print_escaped(out.message);
    std::fputs("\nprinted ", stdout);
    print_escaped(out.printed);
    std::fputs("\nresult", stdout);
    if (out.result) {
        std::printf(" %s", mxGetClassName(out.result.get()));
        for (mwSize d = 0; d < mxGetNumberOfDimensions(out.result.get()); ++d) {
            std::printf("%s%llu", d == 0 ? " " : "x",
                        static_cast<unsigned long long>(mxGetDimensions(out.result.get())[d]));
        }
        for (std::uint64_t b : bits(out.values())) std::printf(" %016" PRIx64, b);
    }
    std::fputs("\n", stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::unique_ptr<boxdescent::host::mex_module> opened = transcript_module(argc, argv, "vector-runner");
    if (!opened) return 2;
    const boxdescent::host::mex_module& module = *opened;

    for (double tol : {0.25, 2.0, 0.0}) {
        problem p = worked_example();
        p.tol = tol;
        const std::string name = "worked example, tol " + std::to_string(tol);
        report(name.c_str(), call_module(module, call_arguments(p).list()));
    }

    problem_generator gen(2024);
    for (int i = 0; i < 400; ++i) {
        // Lengths on both sides of the vector kernel's threshold.
        problem p = gen.make(1 + static_cast<std::int32_t>(gen.below(64)), i % 4 != 0);
        p.quiet = static_cast<std::int32_t>(gen.below(5) == 0);
        const std::string name = "generated " + std::to_string(i);
        report(name.c_str(), call_module(module, call_arguments(p).list()));
    }

    // Large Q, a small block at its end: the column path and prefetching.
    for (const large_block_case& c : large_block_cases()) {
        const std::string name =
            "q_dim " + std::to_string(c.q_dim) + ", n " + std::to_string(c.n) + ", " + mirror_name(c.m);
        report(name.c_str(), call_module(module, call_arguments(large_block(c)).list()));
    }

    for (const break_case& c : contract_breaks()) {
        call_arguments args(worked_example());
        args.set(c.argument, c.replacement());
        report(c.name, call_module(module, args.list()));
    }
    {
        const call_arguments args(worked_example());
        mxHostFailArrayCreationAfter(0);  // the result cannot be made
        const call_outcome out = call_module(module, args.list());
        mxHostFailArrayCreationAfter(-1);
        report("no memory for the result", out);
    }
    // Calls that keep the contract and warn: the warnings go into the transcript.
    mexHostSetWarningSink(&print_warning, nullptr);
    {
        call_arguments whole(worked_example());
        std::vector<double> q(worked_example().Q);
        q.resize(25, 1.0);
        whole.set(1, doubles(5, 5, q));  // square, read with q_dim 3
        report("whole Q of another side than q_dim", call_module(module, whole.list()));
        call_arguments unlimited(worked_example());
        unlimited.set(9, scalar(std::numeric_limits<double>::infinity()));
        report("max_iter Inf", call_module(module, unlimited.list()));
    }
    mexHostSetWarningSink(nullptr, nullptr);

    call_arguments args(worked_example());
    std::vector<const mxArray*> ten = args.list();
    ten.pop_back();
    report("ten arguments", call_module(module, ten));
    report("two results", call_module(module, args.list(), 2));
    return 0;
}
