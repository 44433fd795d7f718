// The module's eleven arguments read from a MAT-file (version 5, 7 or 7.3),
// each under its own name, as arrays of our MATLAB layer.
#ifndef BOXDESCENT_TOOLS_MAT_ARGUMENTS_H
#define BOXDESCENT_TOOLS_MAT_ARGUMENTS_H

#include <string>
#include <vector>

#include "mx_array.h"

namespace boxdescent::host {

// Fills arguments with the eleven arrays in call order, or returns false with
// why the file cannot give them (the file, or the variable, named). Q, lb, ub,
// grad and alpha must be real double arrays, block_rows a real numeric or
// logical array, the other five real numeric or logical and not empty. Every
// array is converted by its own class, and only from data the file holds.
bool read_call_arguments(const std::string& path, std::vector<array_ptr>& arguments, std::string& why);

}  // namespace boxdescent::host

#endif
