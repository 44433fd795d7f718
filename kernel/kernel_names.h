// The kernels by svm-train's number (-t), each with its name in the options
// and model structs of the MATLAB entries, its name in LIBSVM's model files
// and the kind computed. A precomputed kernel (4) computes nothing: the
// rows of K stand for the samples, so its kind is never read.
#ifndef BOXDESCENT_KERNEL_KERNEL_NAMES_H
#define BOXDESCENT_KERNEL_KERNEL_NAMES_H

#include <cstring>

#include "kernel/kernel_columns.h"

namespace boxdescent {

struct kernel_naming {
    const char* name;       // opts.kernel, model.kernel
    const char* file_name;  // kernel_type of a model file
    kernel_kind kind;
};

inline constexpr kernel_naming kernel_namings[] = {
    {"linear", "linear", kernel_kind::linear},    {"poly", "polynomial", kernel_kind::polynomial},
    {"rbf", "rbf", kernel_kind::rbf},             {"sigmoid", "sigmoid", kernel_kind::sigmoid},
    {"precomputed", "precomputed", kernel_kind::rbf}};
inline constexpr int kernel_count = static_cast<int>(sizeof kernel_namings / sizeof kernel_namings[0]);
inline constexpr int precomputed_kernel = 4;

// The number of a kind, 0 to 3.
inline int kernel_number(kernel_kind k) {
    for (int n = 0; n < precomputed_kernel; ++n)
        if (kernel_namings[n].kind == k) return n;
    return 2;
}

// The number of the kernel of that name (file_names: as in a model file)
// among the first `count`, or -1.
inline int kernel_named(const char* text, bool file_names, int count = kernel_count) {
    for (int n = 0; n < count; ++n)
        if (std::strcmp(text, file_names ? kernel_namings[n].file_name : kernel_namings[n].name) == 0) return n;
    return -1;
}

}  // namespace boxdescent

#endif
