// Runs the worked example through the solver and prints its progress lines.
#include <cstdio>

#include "coordinate_descent.h"

int main() {
    // Q rows (2, 1, 2), (1, 3, 0), (2, 0, 4); the block is rows/columns 1 and 3.
    const double Q[9] = {2, 1, 2, 1, 3, 0, 2, 0, 4};
    const double lb[2] = {0, -1}, ub[2] = {0.5, 1};
    double grad[2] = {-4, 1}, alpha[2] = {0, 0};
    boxdescent::coordinate_descent(Q, 2, lb, ub, grad, alpha, 1, 2, 6, 0, 0.25, &std::printf);
    std::printf("alpha = [%g %g], grad = [%g %g]\n", alpha[0], alpha[1], grad[0], grad[1]);
    return 0;
}
