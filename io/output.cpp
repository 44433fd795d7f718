#include "io/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/portable_io.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

namespace boxdescent::io {

checked_writer::checked_writer(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    buffer_.reserve(1 << 16);
}

void checked_writer::put(const char* s, std::size_t n) {
    buffer_.append(s, n);
    if (buffer_.size() >= (1 << 16)) flush();
}

void checked_writer::put_double(double v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    put(text, static_cast<std::size_t>(r.ptr - text));
}

void checked_writer::put_int(long long v) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    put(text, static_cast<std::size_t>(r.ptr - text));
}

void checked_writer::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(put < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(put);
    }
    buffer_.clear();
}

namespace {

[[noreturn]] void cannot_write(const std::string& path, int error) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

// The temporary file being written, for the signal handler: a fixed buffer,
// since the handler may only make async-signal-safe calls.
char pending_temporary[PATH_MAX + 64];
volatile std::sig_atomic_t temporary_pending = 0;

#if defined(_WIN32)
const int fatal_signals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
const int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};
#endif

extern "C" void remove_temporary_and_end(int sig) {
    if (temporary_pending) ::unlink(pending_temporary);
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered once the handler returns: the process ends as the signal would have ended it
}

// The handler for the signals that would otherwise end the process while
// a temporary file exists; signals already ignored stay ignored.
#if defined(_WIN32)
// The C runtime's signals (Ctrl-C, Ctrl-Break, SIGTERM), with signal().
class temporary_guard {
public:
    explicit temporary_guard(const std::string& temp) {
        std::memcpy(pending_temporary, temp.c_str(), temp.size() + 1);
        temporary_pending = 1;
        for (std::size_t k = 0; k < std::size(fatal_signals); ++k) {
            old_[k] = std::signal(fatal_signals[k], &remove_temporary_and_end);
            installed_[k] = old_[k] == SIG_DFL;
            if (!installed_[k] && old_[k] != SIG_ERR) std::signal(fatal_signals[k], old_[k]);
        }
    }
    ~temporary_guard() {
        for (std::size_t k = 0; k < std::size(fatal_signals); ++k) {
            if (installed_[k]) std::signal(fatal_signals[k], old_[k]);
        }
        temporary_pending = 0;
    }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;

private:
    void (*old_[std::size(fatal_signals)])(int);
    bool installed_[std::size(fatal_signals)];
};
#else
class temporary_guard {
public:
    explicit temporary_guard(const std::string& temp) {
        std::memcpy(pending_temporary, temp.c_str(), temp.size() + 1);
        temporary_pending = 1;
        struct sigaction action {};
        action.sa_handler = &remove_temporary_and_end;
        sigemptyset(&action.sa_mask);
        for (std::size_t k = 0; k < std::size(fatal_signals); ++k) {
            installed_[k] = false;
            if (::sigaction(fatal_signals[k], nullptr, &old_[k]) == 0 && old_[k].sa_handler == SIG_DFL &&
                (old_[k].sa_flags & SA_SIGINFO) == 0) {
                installed_[k] = ::sigaction(fatal_signals[k], &action, nullptr) == 0;
            }
        }
    }
    ~temporary_guard() {
        for (std::size_t k = 0; k < std::size(fatal_signals); ++k) {
            if (installed_[k]) ::sigaction(fatal_signals[k], &old_[k], nullptr);
        }
        temporary_pending = 0;
    }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;

private:
    struct sigaction old_[std::size(fatal_signals)];
    bool installed_[std::size(fatal_signals)];
};
#endif

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(path_separators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a write to path goes once its symbolic links are followed.
struct destination {
    std::string file;   // the file to replace (the last link's target)
    bool in_place = false;
    int own_fd = -1;    // >= 0: a descriptor of this process (/dev/stdout, /dev/fd/N)
};

#if defined(_WIN32)
// Windows: the path itself (no links are followed); a device such as NUL or
// CON is written in place.
destination resolve(const std::string& path) {
    destination d;
    d.file = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return d;
        cannot_write(path, errno);
    }
    if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot write " + path + ": it is a folder");
    d.in_place = !S_ISREG(st.st_mode);
    return d;
}
#else
destination resolve(const std::string& path) {
    destination d;
    d.file = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(d.file.c_str(), &st) != 0) {
            if (errno == ENOENT) return d;  // a new file (its folder's absence is reported when it is made)
            cannot_write(path, errno);
        }
        if (S_ISREG(st.st_mode)) return d;
        if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot write " + path + ": it is a folder");
        if (!S_ISLNK(st.st_mode)) {
            d.in_place = true;  // a device, a pipe or a socket
            return d;
        }
        if (hops == 40) cannot_write(path, ELOOP);
        // The links of /proc lead to open files, not to names: /proc/PID/fd/N
        // of this process is its own descriptor N; any other is opened in place.
        const std::string folder = folder_of(d.file);
        char real[PATH_MAX];
        if (::realpath(folder.empty() ? "." : folder.c_str(), real) != nullptr &&
            std::strncmp(real, "/proc/", 6) == 0) {
            d.in_place = true;
            const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd";
            const std::string name = d.file.substr(folder.size());
            int fd = -1;
            const auto r = std::from_chars(name.data(), name.data() + name.size(), fd);
            if (own == real && r.ec == std::errc() && r.ptr == name.data() + name.size()) d.own_fd = fd;
            d.file = path;
            return d;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(d.file.c_str(), target, sizeof target - 1);
        if (n < 0) cannot_write(path, errno);
        target[n] = '\0';
        d.file = target[0] == '/' ? std::string(target) : folder + target;
    }
}

#endif

void write_in_place(const std::string& path, const destination& d,
                    const std::function<void(checked_writer&)>& write) {
    if (d.own_fd >= 0) {
        // What this process printed before goes first.
        std::fflush(stdout);
        std::fflush(stderr);
        checked_writer w(d.own_fd, path);
        write(w);
        w.flush();
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) cannot_write(path, errno);
    try {
        checked_writer w(fd, path);
        write(w);
        w.flush();
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) cannot_write(path, errno);
}

// A name for the temporary file beside file that no other run picks: the
// process id, a clock reading and a counter.
std::string temporary_name(const std::string& file, unsigned attempt) {
    const std::string folder = folder_of(file);
    const std::string base = file.substr(folder.size());
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    return folder + "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(tick % 1000000007) + "-" +
           std::to_string(attempt) + ".tmp";
}

}  // namespace

void write_file(const std::string& path, const std::function<void(checked_writer&)>& write) {
    const std::size_t slash = path.find_last_of(path_separators);
    if (path.empty() || slash == path.size() - 1)
        throw std::runtime_error("cannot write " + path + ": it names a folder, not a file");
    const destination d = resolve(path);
    if (d.in_place) return write_in_place(path, d, write);

    // The name is registered with the signal handler before the file exists,
    // so that no moment has a file the handler does not know of.
    std::string temp;
    int fd = -1;
    std::unique_ptr<temporary_guard> guard;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temp = temporary_name(d.file, attempt);
        if (temp.size() >= sizeof pending_temporary) cannot_write(path, ENAMETOOLONG);
        guard.reset();
        guard = std::make_unique<temporary_guard>(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) {
            const int e = errno;
            temporary_pending = 0;  // not ours: never removed
            cannot_write(path, e);
        }
    }
    auto fail = [&](int e) {
        ::unlink(temp.c_str());
        cannot_write(path, e);
    };
    try {
        checked_writer w(fd, path);
        write(w);
        w.flush();
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
#if !defined(_WIN32)  // there a file's permissions are its folder's
    // A file replaced keeps its permissions; a new one is as readable as any
    // file the user writes (the temporary was private while it was written).
    struct stat old;
    mode_t mode;
    if (::stat(d.file.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
    }
    ::fchmod(fd, mode);
#endif
    if (::close(fd) != 0) fail(errno);
    if (replace_file(temp.c_str(), d.file.c_str()) != 0) fail(errno);
}

bool finish_output(const char* tool) {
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
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                why = "cannot write " + name + ": " + std::strerror(put < 0 ? errno : ENOSPC);
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    ::close(in);
    if (!to.empty() && ::close(out) != 0 && ok) {
        why = "cannot write " + name + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

int run_tool(const char* tool, const char* memory_hint, int (*body)(int argc, char** argv), int argc, char** argv) {
#if defined(SIGPIPE)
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

}  // namespace boxdescent::io
