/*
 * Turns failed output into error messages and return values. run_tool sets signal handling and
 * stdout mode before it calls the body, and maps exceptions to exit code 2. finish_output checks
 * what went through stdio, while copy_file_to writes straight to descriptors and hands its error
 * text back in why.
 */
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include "portable_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace boxdescent::host {

bool finish_output(const char* tool) {
    // Cleared so an old errno is not reported: the stream's error flag may stem from an earlier
    // write while this flush succeeds, and then the text is "write error".
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", tool,
                 errno != 0 ? std::strerror(errno) : "write error");
    return false;
}

bool copy_file_to(const std::string& from, const std::string& to, std::string& why) {
    const std::string name = to.empty() ? std::string("standard output") : to;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = "cannot read back " + from + ": " + std::strerror(errno);
        return false;
    }
    if (to.empty()) std::fflush(stdout);  // what was printed before goes first
    const int out = to.empty() ? STDOUT_FILENO : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        why = "cannot write " + name + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            why = "cannot read back " + from + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        // write may take only part: with got = 65536 and put = 4096, the next call sends the
        // remaining 61440 bytes from offset 4096.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // A write that returns 0 sets no errno, so it is reported as a full disk.
                why = "cannot write " + name + ": " + std::strerror(put < 0 ? errno : ENOSPC);
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    ::close(in);
    // Testing ok last closes the file even after a failure, yet keeps the first message. Standard
    // output stays open for the caller.
    if (!to.empty() && ::close(out) != 0 && ok) {
        why = "cannot write " + name + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

int run_tool(const char* tool, const char* memory_hint, int (*body)(int argc, char** argv), int argc, char** argv) {
#if defined(SIGPIPE)
    // Must precede the body: with the signal ignored, write returns EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    binary_stdout();
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory%s\n", tool, memory_hint);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
    }
    return 2;
}

}  // namespace boxdescent::host
