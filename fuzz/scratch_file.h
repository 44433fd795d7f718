// What the fuzz targets of file readers share: a property violation ends the
// run with its reason, and one scratch file per run holds each input, since
// the readers read from paths.
#ifndef BOXDESCENT_FUZZ_SCRATCH_FILE_H
#define BOXDESCENT_FUZZ_SCRATCH_FILE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace boxdescent::fuzz {

[[noreturn]] inline void violated(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "property violated: %s %s\n", what, detail.c_str());
    std::abort();
}

// A file in $TMPDIR (or /tmp) named after the target, made on the first call.
inline const std::string& scratch_path(const char* target) {
    static const std::string path = [target] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/boxdescent-" + target + "-XXXXXX";
        const int fd = mkstemp(&p[0]);
        if (fd < 0) violated("cannot make a scratch file");
        close(fd);
        return p;
    }();
    return path;
}

}  // namespace boxdescent::fuzz

#endif
