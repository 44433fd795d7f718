// What boxdescent-train and boxdescent-predict (and the Octave trainer's flag
// string) share of their command lines.
#ifndef BOXDESCENT_TOOLS_COMMAND_LINE_H
#define BOXDESCENT_TOOLS_COMMAND_LINE_H

#include <cmath>
#include <cstdio>

#include "box_qp.h"

namespace boxdescent::host {

// -n: a whole number of threads.
constexpr const char* threads_rule = "-n must be a whole number in [1, 1024]";
inline bool threads_allowed(double v) { return v == std::floor(v) && v >= 1 && v <= 1024; }

// Whether -n's threads can start (startable_threads); if not, says how many
// could and why, after the tool's name: the caller exits with status 2.
inline bool threads_can_start(const char* tool, int threads) {
    char reason[200] = "";
    const int started = startable_threads(threads, reason, sizeof reason);
    if (started >= threads) return true;
    std::fprintf(stderr, "%s: -n %d: only %d threads could be started (%s); ask for at most %d\n", tool, threads,
                 started, reason, started);
    return false;
}

// A refused command line: the reason (if any) after the tool's name, then the
// usage; exit status 1.
inline int refuse_command_line(const char* tool, const char* usage_text, const char* why) {
    if (why != nullptr) std::fprintf(stderr, "%s: %s\n", tool, why);
    std::fputs(usage_text, stderr);
    return 1;
}

}  // namespace boxdescent::host

#endif
