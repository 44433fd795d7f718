// What the test hosts that print transcripts share: text with its line ends
// escaped, standard output without "\r\n", and the module named on the
// command line.
#ifndef BOXDESCENT_TESTS_SUPPORT_TRANSCRIPT_H
#define BOXDESCENT_TESTS_SUPPORT_TRANSCRIPT_H

#include <cstdio>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/module_loader.h"

namespace boxdescent::testing {

inline void print_escaped(const std::string& text) {
    for (char c : text) {
        if (c == '\n') {
            std::fputs("\\n", stdout);
        } else {
            std::fputc(c, stdout);
        }
    }
}

// The module of `runner MODULE`, with standard output set up for a
// transcript; null (the reason printed) when there is none.
inline std::unique_ptr<host::mex_module> transcript_module(int argc, char** argv, const char* runner) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n": transcripts compare byte for byte
#endif
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", runner);
        return nullptr;
    }
    auto module = std::make_unique<host::mex_module>(argv[1]);
    if (!module->ok()) {
        std::fprintf(stderr, "%s: %s\n", runner, module->error().c_str());
        return nullptr;
    }
    return module;
}

}  // namespace boxdescent::testing

#endif
