// What the operating system says this CPU can do, for the tests that fail
// when a fast path the CPU supports silently stops being taken.
#ifndef BOXDESCENT_TESTS_SUPPORT_CPU_FLAGS_H
#define BOXDESCENT_TESTS_SUPPORT_CPU_FLAGS_H

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace boxdescent::testing {

// Whether /proc/cpuinfo's flags list the flag (say "avx2" or "avx512f");
// false in *readable when there is no such file or flags line.
inline bool os_reports_flag(const std::string& flag, bool* readable) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string text((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
    const std::size_t flags = text.find("\nflags");
    *readable = flags != std::string::npos;
    if (!*readable) return false;
    std::istringstream words(text.substr(flags, text.find('\n', flags + 1) - flags));
    bool found = false;
    for (std::string w; words >> w;) found = found || w == flag;
    return found;
}

inline bool os_reports_avx2(bool* readable) { return os_reports_flag("avx2", readable); }

}  // namespace boxdescent::testing

#endif
