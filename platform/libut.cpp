// The bundled host's utility library: the interrupt query that a MEX
// function polls during long work (MATLAB's libut has it; Ctrl-C sets it),
// and the host's switch for it, which stands for the user's Ctrl-C.
#define BOXDESCENT_HOST_API BOXDESCENT_MEX_EXPORT
#include <atomic>

#include "platform/mex_host.h"

namespace {
std::atomic<bool> interrupt_pending{false};
}

extern "C" {

BOXDESCENT_HOST_API bool utIsInterruptPending(void) { return interrupt_pending.load(std::memory_order_relaxed); }

BOXDESCENT_HOST_API void utHostSetInterruptPending(bool pending) {
    interrupt_pending.store(pending, std::memory_order_relaxed);
}

}  // extern "C"
