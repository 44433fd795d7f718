/*
 * Finds a module file, loads it with the platform's loader and looks up its mexFunction. Failures
 * are kept as text in the object instead of being thrown, and the library stays loaded for the
 * object's lifetime.
 */
#include "tools/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace boxdescent::host {

namespace {

// The folder goes first, so dots in it do not count; the name then ends at its first dot:
// "./out/solve.mexa64" gives "solve".
std::string function_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

std::string locate_module(const std::string& name) {
#if defined(_WIN32)
    return name;
#else
    if (name.find('/') != std::string::npos || access(name.c_str(), F_OK) == 0) return name;
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", &self[0], self.size() - 1);
    if (length <= 0) return name;
    // readlink writes no terminator, so its returned length sets the string's end.
    self.resize(static_cast<std::size_t>(length));
    const std::string beside = self.substr(0, self.rfind('/') + 1) + name;
    // When neither place has the file, the name comes back unchanged for the load to fail on.
    return access(beside.c_str(), F_OK) == 0 ? beside : name;
#endif
}

mex_module::mex_module(const std::string& path) : name_(function_name_of(path)) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error_ = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return;
    }
    handle_ = module;
    function_ = reinterpret_cast<mex_function_fn>(reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
#else
    // A bare file name means the file here, not a search of the library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here, not during a call; RTLD_LOCAL keeps this
    // module's symbols from resolving those of libraries loaded later.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror may return null, which std::string must not be given.
        const char* why = dlerror();
        error_ = why != nullptr ? why : "cannot load " + path;
        return;
    }
    function_ = reinterpret_cast<mex_function_fn>(dlsym(handle_, "mexFunction"));
#endif
    // The handle stays set here, so the destructor still unloads the library.
    if (function_ == nullptr) error_ = path + " does not export mexFunction";
}

mex_module::~mex_module() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

}  // namespace boxdescent::host
