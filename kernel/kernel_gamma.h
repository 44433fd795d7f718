// The one rule and text for a kernel's gamma, shared by every entry that
// takes one. A negative gamma turns exp(-gamma |x - z|^2) into a function
// that grows with distance and the other kernels into kernels of -x'z: the
// matrix is then not positive semidefinite and the dual means nothing.
#ifndef BOXDESCENT_KERNEL_KERNEL_GAMMA_H
#define BOXDESCENT_KERNEL_KERNEL_GAMMA_H

namespace boxdescent {

inline bool gamma_allowed(double gamma) { return !(gamma < 0.0); }

// What a gamma of 0 (or none) means: 1 over the number of features, 1 when
// there are none. The command line counts the features of a data file by
// its largest index, Octave by the columns of X; a file written by
// boxdescent_svm_write keeps X's width, so that both count the same.
inline double default_gamma(double features) { return features > 0 ? 1.0 / features : 1.0; }

// A printf format taking the gamma given (%g).
inline constexpr char negative_gamma_message[] =
    "gamma < 0 is not allowed (gamma is %g): the kernel matrix would not be positive semidefinite.";

}  // namespace boxdescent

#endif
