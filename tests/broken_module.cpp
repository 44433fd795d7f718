// A module that misbehaves on purpose, for the tools' tests: built as one that
// raises an error on every call and as one that crashes.
#include <csignal>

#include "mex.h"

extern "C" void mexFunction(int, mxArray*[], int, const mxArray*[]) {
#if defined(BOXDESCENT_CRASH)
    std::raise(SIGSEGV);
#endif
    mexErrMsgIdAndTxt("broken:always", "This module fails every call.");
}
