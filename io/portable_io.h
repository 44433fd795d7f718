// The few POSIX file calls of the tools that Windows spells differently, so
// that the same sources build with mingw-w64. Every file is opened in binary
// mode there: the tools write "\n" line ends on every system, byte for byte
// the files the Linux build writes, and read "\r\n" as well as "\n".
#ifndef BOXDESCENT_IO_PORTABLE_IO_H
#define BOXDESCENT_IO_PORTABLE_IO_H

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>

// The C runtimes after msvcrt export the process id under this name only.
#define getpid _getpid

// No descriptor is inherited by a child, and no byte is translated.
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)

inline int fsync(int fd) { return _commit(fd); }
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace boxdescent::io {

#if defined(_WIN32)
constexpr const char* path_separators = "/\\";
#else
constexpr const char* path_separators = "/";
#endif

// rename(), replacing an existing file on every system (Windows' rename
// refuses to).
inline int replace_file(const char* from, const char* to) {
#if defined(_WIN32)
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return -1;
#else
    return std::rename(from, to);
#endif
}

// pread(): up to n bytes at offset, from several threads at once. Windows
// moves the file's position as it reads: the caller that reads on from the
// position puts it back with rewind_descriptor first.
inline std::int64_t read_at(int fd, void* to, std::size_t n, std::uint64_t offset) {
#if defined(_WIN32)
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD ask = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    if (ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), to, ask, &got, &at)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
#else
    return ::pread(fd, to, n, static_cast<off_t>(offset));
#endif
}

// The file's position back at its start.
inline void rewind_descriptor(int fd) {
#if defined(_WIN32)
    _lseeki64(fd, 0, SEEK_SET);
#else
    ::lseek(fd, 0, SEEK_SET);
#endif
}

// Asks that the untouched memory [begin, begin + bytes) of a large array be
// backed by huge pages where the system offers them: writing a few hundred
// MB page by page spends longer in the page faults than in the writes.
// Nothing happens on Windows or where huge pages are off.
inline void prefer_huge_pages(const void* begin, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + huge - 1) / huge * huge;
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) / huge * huge;
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)bytes;
#endif
}

// Standard output without "\n" becoming "\r\n" on Windows.
inline void binary_stdout() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace boxdescent::io

#endif
