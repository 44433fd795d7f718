// Opens a MEX module by its file name and finds its mexFunction, as the host
// application does: the function name is the file name without its extension.
#ifndef BOXDESCENT_TOOLS_MODULE_LOADER_H
#define BOXDESCENT_TOOLS_MODULE_LOADER_H

#include <string>

#include "platform/mex_host.h"

namespace boxdescent::host {

// A bare file name names the current folder's file if there is one, else the
// one beside the running program (where the bundled host installs the modules
// and its tools); a name with a folder in it is used as it is.
std::string locate_module(const std::string& name);

class mex_module {
public:
    // On failure, ok() is false and error() says why.
    explicit mex_module(const std::string& path);
    ~mex_module();
    mex_module(const mex_module&) = delete;
    mex_module& operator=(const mex_module&) = delete;

    bool ok() const { return function_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

    // 0 when mexFunction returned, 1 when it raised (see mexHostErrorId).
    int call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) const {
        return mexHostCall(function_, nlhs, plhs, nrhs, prhs);
    }

private:
    void* handle_ = nullptr;
    mex_function_fn function_ = nullptr;
    std::string name_;
    std::string error_;
};

}  // namespace boxdescent::host

#endif
