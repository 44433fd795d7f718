/* The host's side of the bundled MATLAB layer: calling a module's mexFunction,
 * catching its errors, capturing its output, and the checks the tests use.
 * Modules never include this. All state here is per thread. */
#ifndef BOXDESCENT_PLATFORM_MEX_HOST_H
#define BOXDESCENT_PLATFORM_MEX_HOST_H

#include "mex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*mex_function_fn)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
typedef void (*mex_print_sink)(void* context, const char* text);
typedef void (*mex_warning_sink)(void* context, const char* identifier, const char* message);

/* Calls a module's mexFunction. Returns 0 when it returned and 1
 * when it raised an error, whose identifier and message are then available
 * until the next call on this thread. */
BOXDESCENT_HOST_API int mexHostCall(mex_function_fn fn, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
BOXDESCENT_HOST_API const char* mexHostErrorId(void);
BOXDESCENT_HOST_API const char* mexHostErrorMessage(void);

/* Where mexPrintf's text goes on this thread; NULL restores standard output. */
BOXDESCENT_HOST_API void mexHostSetPrintSink(mex_print_sink sink, void* context);

/* Where mexWarnMsgIdAndTxt's identifier and message go on this thread; NULL
 * restores the default, "Warning: <message>" on standard error. */
BOXDESCENT_HOST_API void mexHostSetWarningSink(mex_warning_sink sink, void* context);

/* Arrays made and not yet destroyed, on all threads. */
BOXDESCENT_HOST_API long long mxHostLiveArrays(void);

/* Fault injection: after `successes` more array creations on this thread
 * succeed, the next one fails (returns NULL). Negative disarms. */
BOXDESCENT_HOST_API void mxHostFailArrayCreationAfter(int successes);

/* The interrupt flag of our libut (utIsInterruptPending), as a user's
 * Ctrl-C would set it; it stays set until cleared here. Process-wide. */
BOXDESCENT_HOST_API void utHostSetInterruptPending(bool pending);

#ifdef __cplusplus
}
#endif

#endif
