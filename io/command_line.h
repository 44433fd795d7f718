// What boxdescent-train and boxdescent-predict (and the Octave trainer's flag
// string) share of their command lines.
#ifndef BOXDESCENT_IO_COMMAND_LINE_H
#define BOXDESCENT_IO_COMMAND_LINE_H

#include <cstdio>

namespace boxdescent::io {

// A refused command line: the reason (if any) after the tool's name, then the
// usage; exit status 1.
inline int refuse_command_line(const char* tool, const char* usage_text, const char* why) {
    if (why != nullptr) std::fprintf(stderr, "%s: %s\n", tool, why);
    std::fputs(usage_text, stderr);
    return 1;
}

}  // namespace boxdescent::io

#endif
