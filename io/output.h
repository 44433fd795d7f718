// Output of our tools that cannot be mistaken for success when it fails: a
// full disk, a closed pipe or a missing folder gives a message and a non-zero
// exit, never a quiet exit 0.
#ifndef BOXDESCENT_IO_OUTPUT_H
#define BOXDESCENT_IO_OUTPUT_H

#include <cstddef>
#include <functional>
#include <string>

namespace boxdescent::io {

// Buffered writes to a file descriptor, each checked: a failed or short
// write throws std::runtime_error("cannot write NAME: reason").
class checked_writer {
public:
    checked_writer(int fd, std::string name);
    void put(const std::string& s) { put(s.data(), s.size()); }
    void put(const char* s, std::size_t n);
    void put_double(double v);  // shortest text that reads back to the same bits
    void put_int(long long v);
    void flush();

private:
    int fd_;
    std::string name_;
    std::string buffer_;
};

// Writes the file at path with what write puts, so that a failure or an
// interrupt never leaves a partial file in its place:
// - a regular file, or a new one, is written to a temporary file beside it
//   and renamed over it once every write, the sync and the close succeeded;
//   an existing file keeps its permissions. Where path is a symbolic link
//   the file it leads to is written (the temporary beside that file) and
//   the link stays. The temporary file is removed on every exit path: an
//   exception, and SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1 or
//   SIGUSR2 (the process then ends by that signal as it would have);
// - a device, a pipe or a socket is written in place, and a stream of this
//   process (/dev/stdout, /dev/fd/N) is written through its descriptor, at
//   its position (appending where it appends).
// Throws std::runtime_error("cannot write PATH: reason").
void write_file(const std::string& path, const std::function<void(checked_writer&)>& write);

// Flushes standard output and reports (as "TOOL: cannot write standard
// output: ...") whether everything written to it arrived. Call before exiting.
bool finish_output(const char* tool);

// Copies the file at from to the file at to (created or replaced), or to
// standard output when to is empty, checking every write and the close.
bool copy_file_to(const std::string& from, const std::string& to, std::string& why);

// Runs a tool's body with what every tool shares: a closed pipe or a
// file-size limit makes a write fail (reported, exit 2) instead of killing
// the process, and what the body throws is printed after the tool's name,
// exit 2; memory_hint follows "out of memory".
int run_tool(const char* tool, const char* memory_hint, int (*body)(int argc, char** argv), int argc, char** argv);

}  // namespace boxdescent::io

#endif
