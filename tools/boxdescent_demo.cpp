// The main job on the bundled host: loads a boxdescent module by its file name
// and calls it as MATLAB code would, first on the worked example, then on one
// block of a small support-vector-machine dual.
//
//   boxdescent-demo MODULE
//
// MODULE is a path, or a file name looked up in the current folder and then
// beside this program. The exit status is 0 only when every call succeeded
// and everything printed was written.
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "io/output.h"
#include "mex/boxdescent_arguments.h"
#include "platform/mex_host.h"
#include "tools/module_loader.h"
#include "tools/mx_array.h"

namespace {

using boxdescent::host::array_ptr;
using boxdescent::host::column;
using boxdescent::host::scalar;

array_ptr matrix(const std::vector<double>& column_major, std::size_t rows) {
    return boxdescent::host::doubles(rows, column_major.size() / rows, column_major);
}

// The module's arguments, each at its place in the module's own table.
using call_arguments = std::array<array_ptr, boxdescent::args::count>;

call_arguments in_call_order(array_ptr Q, array_ptr block_rows, array_ptr lb, array_ptr ub, array_ptr grad,
                             array_ptr alpha, array_ptr first_index, array_ptr block_offset, array_ptr max_iter,
                             array_ptr tol, array_ptr quiet) {
    namespace args = boxdescent::args;
    call_arguments a;
    a[args::Q] = std::move(Q);
    a[args::block_rows] = std::move(block_rows);
    a[args::lb] = std::move(lb);
    a[args::ub] = std::move(ub);
    a[args::grad_in] = std::move(grad);
    a[args::alpha_in] = std::move(alpha);
    a[args::first_index] = std::move(first_index);
    a[args::block_offset] = std::move(block_offset);
    a[args::max_iter] = std::move(max_iter);
    a[args::tol] = std::move(tol);
    a[args::quiet] = std::move(quiet);
    return a;
}

bool every_call_succeeded = true;

// alpha = module(Q, block_rows, lb, ub, grad, alpha, first_index, block_offset, max_iter, tol, quiet)
std::vector<double> call(const boxdescent::host::mex_module& module, const call_arguments& a) {
    const mxArray* prhs[boxdescent::args::count];
    for (int k = 0; k < boxdescent::args::count; ++k) prhs[k] = a[k].get();
    mxArray* plhs[1] = {nullptr};
    if (module.call(1, plhs, boxdescent::args::count, prhs) != 0) {
        std::printf("error (%s): %s\n", mexHostErrorId(), mexHostErrorMessage());
        every_call_succeeded = false;
        return {};
    }
    const array_ptr result(plhs[0]);
    return boxdescent::host::values_of(result.get());
}

void worked_example(const boxdescent::host::mex_module& module) {
    std::printf(">> Q = [2 1 2; 1 3 0; 2 0 4];\n");
    std::printf(">> alpha = %s(Q, zeros(2,1), [0; -1], [0.5; 1], [-4; 1], [0; 0], 1, 2, 6, 0.25, 0)\n",
                module.name().c_str());
    const call_arguments a =
        in_call_order(matrix({2, 1, 2, 1, 3, 0, 2, 0, 4}, 3), column({0, 0}), column({0, -1}), column({0.5, 1}),
                      column({-4, 1}), column({0, 0}), scalar(1), scalar(2), scalar(6), scalar(0.25), scalar(0));
    const std::vector<double> alpha = call(module, a);
    if (alpha.size() == 2) std::printf("alpha = [%g; %g]\n\n", alpha[0], alpha[1]);
}

// Dual of a soft-margin SVM with a Gaussian kernel: minimise
// f(alpha) = 1/2 alpha' Q alpha - sum(alpha) over 0 <= alpha <= C, with
// Q(i,j) = y(i) y(j) exp(-|x(i) - x(j)|^2 / 2).
void svm_dual_block(const boxdescent::host::mex_module& module) {
    const int n = 40, block_size = 8;
    const double C = 1.0;
    std::vector<double> x(2 * n), y(n);
    unsigned state = 12345u;
    auto uniform = [&state]() {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
    };
    for (int i = 0; i < n; ++i) {
        y[i] = i % 2 == 0 ? 1.0 : -1.0;
        x[2 * i] = y[i] + 1.5 * (uniform() - 0.5);
        x[2 * i + 1] = y[i] * 0.5 + 1.5 * (uniform() - 0.5);
    }
    std::vector<double> Q(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double dx = x[2 * i] - x[2 * j], dy = x[2 * i + 1] - x[2 * j + 1];
            Q[i + static_cast<std::size_t>(n) * j] = y[i] * y[j] * std::exp(-(dx * dx + dy * dy) / 2.0);
        }
    }
    // The block: variable 5 as position 0, and the last block_size - 1 variables,
    // so that q_dim = (block_size - 1) + block_offset = n.
    std::vector<int> rows = {4};
    for (int j = 1; j < block_size; ++j) rows.push_back(n - block_size + j);
    std::vector<double> alpha_full(n, 0.0);

    auto objective = [&]() {
        double f = 0.0;
        for (int i = 0; i < n; ++i) {
            double qi = 0.0;
            for (int j = 0; j < n; ++j) qi += Q[i + static_cast<std::size_t>(n) * j] * alpha_full[j];
            f += 0.5 * alpha_full[i] * qi - alpha_full[i];
        }
        return f;
    };
    std::vector<double> grad, alpha, lb(block_size, 0.0), ub(block_size, C);
    for (int r : rows) {
        double g = -1.0;
        for (int j = 0; j < n; ++j) g += Q[r + static_cast<std::size_t>(n) * j] * alpha_full[j];
        grad.push_back(g);
        alpha.push_back(alpha_full[r]);
    }
    std::printf(">> %% SVM dual, %d points, Gaussian kernel, box [0, %g]; block = variables 5 and %d..%d\n", n, C,
                n - block_size + 2, n);
    std::printf(">> alpha_B = %s(Q, zeros(%d,1), lb, ub, grad_B, alpha_B, 5, %d, 20, 1e-6, 0);\n",
                module.name().c_str(), block_size, n - block_size + 1);
    const double before = objective();
    const call_arguments a =
        in_call_order(matrix(Q, n), column(std::vector<double>(block_size, 0.0)), column(lb), column(ub), column(grad),
                      column(alpha), scalar(5), scalar(n - block_size + 1), scalar(20), scalar(1e-6), scalar(0));
    const std::vector<double> result = call(module, a);
    if (result.size() != static_cast<std::size_t>(block_size)) return;
    for (int j = 0; j < block_size; ++j) alpha_full[rows[j]] = result[j];
    std::printf("objective before %.12f, after %.12f\n", before, objective());
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that closes the pipe early makes writes fail (and be reported)
    // instead of ending the demo with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 2) {
        std::fprintf(stderr, "usage: boxdescent-demo MODULE   (e.g. boxdescent_14.mexa64)\n");
        return 2;
    }
    const boxdescent::host::mex_module module(boxdescent::host::locate_module(argv[1]));
    if (!module.ok()) {
        std::fprintf(stderr, "boxdescent-demo: %s\n", module.error().c_str());
        return 2;
    }
    worked_example(module);
    svm_dual_block(module);
    if (!boxdescent::io::finish_output("boxdescent-demo")) return 2;
    if (!every_call_succeeded) {
        std::fprintf(stderr, "boxdescent-demo: a module call raised an error\n");
        return 1;
    }
    return 0;
}
