// The module's eleven arguments, in call order: one list for the gateway and
// for the tools that build or read calls (the replay tool, the fuzz target).
#ifndef BOXDESCENT_MEX_ARGUMENTS_H
#define BOXDESCENT_MEX_ARGUMENTS_H

namespace boxdescent::args {

constexpr int count = 11;

// Argument k + 1 (as MATLAB users count) is prhs[k].
enum argument : int { Q = 0, block_rows, lb, ub, grad_in, alpha_in, first_index, block_offset, max_iter, tol, quiet };

inline constexpr const char* names[count] = {"Q",           "block_rows",   "lb",       "ub",  "grad", "alpha",
                                             "first_index", "block_offset", "max_iter", "tol", "quiet"};

}  // namespace boxdescent::args

#endif
