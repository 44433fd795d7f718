// The module's eleven arguments read from a MAT-file (version 5, 7 or 7.3),
// each under its own name, as arrays of our MATLAB layer.
#ifndef BOXDESCENT_TOOLS_MAT_ARGUMENTS_H
#define BOXDESCENT_TOOLS_MAT_ARGUMENTS_H

#include <string>
#include <vector>

#include "tools/mx_array.h"

namespace boxdescent::host {

// Fills arguments with the module's arguments in call order, or returns false
// with why the file cannot give them (the file, or the variable, named). Each
// variable is judged by its argument's kind in the module's own table, from its
// header, before its data is read; an argument the module reads only the shape
// of is handed over as an array of that row count, without data. Every other
// array is converted by its own class, complex and sparse ones included, and
// only from data the file holds.
bool read_call_arguments(const std::string& path, std::vector<array_ptr>& arguments, std::string& why);

}  // namespace boxdescent::host

#endif
