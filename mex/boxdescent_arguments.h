// The module's arguments, in call order: position, name, accepted kind and
// conversion, for the gateway and for the tools that build or read calls (the
// replay tool, the demo, the fuzz target).
#ifndef BOXDESCENT_MEX_BOXDESCENT_ARGUMENTS_H
#define BOXDESCENT_MEX_BOXDESCENT_ARGUMENTS_H

#include <array>
#include <iterator>

#include "mex/argument_kinds.h"

namespace boxdescent::args {

// Argument k + 1 (as MATLAB users count) is prhs[k].
enum argument : int { Q = 0, block_rows, lb, ub, grad_in, alpha_in, first_index, block_offset, max_iter, tol, quiet };

inline constexpr mexargs::argument_row table[] = {
    {"Q", mexargs::real_full_double, mexargs::conversion::data},
    {"block_rows", mexargs::any_array, mexargs::conversion::row_count},
    {"lb", mexargs::real_full_double, mexargs::conversion::data},
    {"ub", mexargs::real_full_double, mexargs::conversion::data},
    {"grad", mexargs::real_full_double, mexargs::conversion::data},
    {"alpha", mexargs::real_full_double, mexargs::conversion::data},
    {"first_index", mexargs::numeric_scalar, mexargs::conversion::index},
    {"block_offset", mexargs::numeric_scalar, mexargs::conversion::index},
    {"max_iter", mexargs::numeric_scalar, mexargs::conversion::truncated},
    {"tol", mexargs::numeric_scalar, mexargs::conversion::value},
    {"quiet", mexargs::numeric_scalar, mexargs::conversion::truncated},
};

inline constexpr int count = static_cast<int>(std::size(table));
static_assert(count == quiet + 1, "one table row per argument");

inline constexpr std::array<const char*, count> names = [] {
    std::array<const char*, count> n{};
    for (int k = 0; k < count; ++k) n[k] = table[k].name;
    return n;
}();

}  // namespace boxdescent::args

#endif
