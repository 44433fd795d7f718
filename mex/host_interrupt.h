// The host's Ctrl-C for the entries that run long: Octave's interrupt state
// for compiled functions (set by its SIGINT handler, which leaves the
// stopping to the function), or MATLAB's libut query (which our platform
// layer provides too). Safe to poll from any thread.
#ifndef BOXDESCENT_MEX_HOST_INTERRUPT_H
#define BOXDESCENT_MEX_HOST_INTERRUPT_H

#if defined(HAVE_OCTAVE)
#include <octave/quit.h>
#else
extern "C" bool utIsInterruptPending(void);
#endif

namespace boxdescent::mexargs {

inline bool interrupt_pending() {
#if defined(HAVE_OCTAVE)
    return octave_interrupt_state > 0;
#else
    return utIsInterruptPending();
#endif
}

}  // namespace boxdescent::mexargs

#endif
