// Where the solvers' progress lines go: a printf-style sink, so that a MEX
// gateway passes mexPrintf and a tool passes printf.
#ifndef BOXDESCENT_SOLVER_PROGRESS_H
#define BOXDESCENT_SOLVER_PROGRESS_H

namespace boxdescent {

// printf-style sink for the progress lines; its result is ignored.
using progress_print_fn = int (*)(const char* format, ...);

}  // namespace boxdescent

#endif
