#include "svm/libsvm_format.h"

#include "io/output.h"
#include "io/portable_io.h"
#include "kernel/kernel_names.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>

#include <sys/stat.h>

namespace boxdescent::svm {
using namespace io;

namespace {

// Text from a file as a message can carry it: a control byte or a byte
// beyond ASCII as \xNN, so that a NUL does not end the message early and
// binary data does not reach the terminal.
std::string printable(const char* from, std::size_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that byte 0xfe gives the digits 15 and 14; a signed char could give a
        // negative index into hex.
        const unsigned char b = static_cast<unsigned char>(from[i]);
        // The backslash is escaped too, as \x5c, so that a literal \x41 in the file cannot be
        // mistaken for an escape made here.
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            t += static_cast<char>(b);
        } else {
            t += "\\x";
            t += hex[b >> 4];
            t += hex[b & 15];
        }
    }
    return t;
}

// Files compressed by the usual tools, by the bytes they start with.
const char* compression_of(const char* data, std::size_t n) {
    struct magic {
        const char* bytes;
        std::size_t length;
        const char* name;
    };
    // Lengths are given because a signature may include a NUL: the 6 of xz counts the literal's
    // terminating one. That literal is in two parts so that the 7 is not read as another digit of
    // the hex escape.
    static const magic known[] = {{"\x1f\x8b", 2, "gzip"},
                                  {"BZh", 3, "bzip2"},
                                  {"\xfd" "7zXZ", 6, "xz"},
                                  {"\x28\xb5\x2f\xfd", 4, "zstd"},
                                  {"PK\x03\x04", 4, "zip"}};
    for (const magic& m : known) {
        if (n >= m.length && std::memcmp(data, m.bytes, m.length) == 0) return m.name;
    }
    return nullptr;
}

// The '\n' and ':' bytes of text, added to newlines and colons: every
// sample ends at a '\n' (the last may end the file instead) and every
// index:value pair holds one ':', which no label or value can.
void count_ends(const char* text, std::size_t length, std::size_t& newlines, std::size_t& colons) {
    std::size_t n = 0, c = 0;
    for (std::size_t i = 0; i < length; ++i) {
        n += text[i] == '\n';
        c += text[i] == ':';
    }
    newlines += n;
    colons += c;
}

// The whole lines of a file, one at a time, read in large blocks so that a
// 100 MB file costs a few dozen reads; a line longer than a block grows the
// buffer. The line handed out excludes its '\n'.
class line_reader {
public:
    explicit line_reader(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw format_error(path + ": cannot open: " + std::strerror(errno));
        // A small file gets a buffer of its size; the buffer grows for lines longer than it.
        struct stat st;
        const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        if (regular) size_ = static_cast<std::size_t>(st.st_size);
        const bool small = regular && size_ < block;
        buffer_.resize(small ? std::max<std::size_t>(size_ + 1, 4096) : block);
    }
    ~line_reader() {
        if (fd_ >= 0) ::close(fd_);
    }
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    // The next line, or false at the end of the file.
    bool next(const char*& line, std::size_t& length) {
        // Looks for a line end in the unread bytes and reads more until there is one. The pointer
        // handed out holds only until the next call, because fill may move the bytes or reallocate
        // the buffer.
        for (;;) {
            if (const void* nl = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_)) {
                const std::size_t at = static_cast<const char*>(nl) - buffer_.data();
                line = buffer_.data() + begin_;
                length = at - begin_;
                begin_ = at + 1;
                ++number_;
                return true;
            }
            if (eof_) {
                // A file that ends in a newline has nothing left here, so no extra empty line is
                // reported.
                if (begin_ == end_) return false;
                line = buffer_.data() + begin_;  // the last line, without a final newline
                length = end_ - begin_;
                begin_ = end_;
                ++number_;
                return true;
            }
            fill();
        }
    }

    // All the whole lines now read as one span of text, the last without
    // its '\n' only at the end of the file; false at the end. Reads more only
    // when no line is whole, as next() does, so that a fault found while
    // reading (a NUL byte) comes after the same lines in either form. The
    // caller says how many lines it took with passed().
    bool next_lines(const char*& text, std::size_t& length) {
        for (;;) {
            std::size_t cut = end_;
            while (cut > begin_ && buffer_[cut - 1] != '\n') --cut;
            if (cut == begin_ && eof_) cut = end_;
            if (cut > begin_) {
                text = buffer_.data() + begin_;
                length = cut - begin_;
                begin_ = cut;
                return true;
            }
            if (eof_) return false;
            fill();
        }
    }
    void passed(std::int64_t lines) { number_ += lines; }

    // At most how many lines and index:value pairs a regular file holds, from
    // its '\n' and ':' bytes counted on `team` threads before any line is
    // read; false when the file is not regular, holds a NUL byte (it is not
    // text: the count stops there) or cannot be read so (the reads that
    // follow say why). Each thread reads its part into its own slice of the
    // buffer, which the lines then overwrite: nothing is allocated.
    bool bounds(int team, std::size_t& max_lines, std::size_t& max_pairs) {
        if (size_ == 0 || number_ != 0 || end_ != 0) return false;
        const std::size_t parts = static_cast<std::size_t>(std::max(1, team));
        const std::size_t slice = buffer_.size() / parts;
        const std::size_t step = (size_ + parts - 1) / parts;
        // Each part's counts in a slot of its own: two reductions would take
        // a lock that the Windows build's OpenMP runtime does not provide.
        std::vector<std::size_t> newlines(parts), colons(parts);
        std::atomic<bool> read_all{true};
        // A long index: the Windows build's OpenMP runtime has the loops of signed longs only.
#pragma omp parallel for num_threads(team) schedule(static) if (team > 1)
        for (long t = 0; t < static_cast<long>(parts); ++t) {
            const std::size_t part = static_cast<std::size_t>(t);
            char* const own = buffer_.data() + part * slice;
            const std::size_t to = std::min(size_, (part + 1) * step);
            newlines[part] = colons[part] = 0;
            for (std::size_t at = std::min(size_, part * step); at < to && read_all.load(std::memory_order_relaxed);) {
                const std::int64_t got = read_at(fd_, own, std::min(slice, to - at), at);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0 || std::memchr(own, '\0', static_cast<std::size_t>(got)) != nullptr) {
                    read_all = false;
                    break;
                }
                count_ends(own, static_cast<std::size_t>(got), newlines[part], colons[part]);
                at += static_cast<std::size_t>(got);
            }
        }
        rewind_descriptor(fd_);
        if (!read_all) return false;
        max_lines = 1;
        max_pairs = 0;
        for (std::size_t part = 0; part < parts; ++part) {
            max_lines += newlines[part];
            max_pairs += colons[part];
        }
        return true;
    }

    std::int64_t number() const { return number_; }
    const std::string& path() const { return path_; }
    // The size of a regular file when it was opened, else 0.
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t block = std::size_t(1) << 22;

    void fill() {
        // Also turns begin_ to 0, so the space of the lines already handed out is free again and
        // the buffer grows for a long line, not for a long file.
        if (begin_ > 0) {  // keep the partial line, at the front
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // At least half of the buffer is free after this: a partial line of 3 MiB in 4 MiB leaves
        // 1 MiB, so the buffer doubles to 8 MiB. The read below thus never asks for zero bytes,
        // and a result of 0 can only mean the end of the file.
        if (buffer_.size() - end_ < buffer_.size() / 2) buffer_.resize(buffer_.size() * 2);
        for (;;) {
            const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            // A signal that interrupts the read before any data came is no error; the read is
            // simply repeated.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw format_error(path_ + ": cannot read: " + std::strerror(errno));
            if (got == 0) eof_ = true;
            end_ += static_cast<std::size_t>(got);
            // Tested just at the start of the file, once the 6 bytes of the longest signature are
            // there. A file shorter than that is tested at its end with what it has.
            if (number_ == 0 && begin_ == 0 && (end_ >= 6 || eof_)) {
                if (const char* kind = compression_of(buffer_.data(), end_)) {
                    throw format_error(path_ + ": the file holds " + kind +
                                       "-compressed data, not text: decompress it first");
                }
            }
            // No line of a text file holds a NUL: said where it is at once,
            // rather than after reading /dev/zero into memory in search of a line end.
            if (const void* nul = std::memchr(buffer_.data() + end_ - got, '\0', static_cast<std::size_t>(got))) {
                const char* at = static_cast<const char*>(nul);
                std::int64_t line = number_ + 1;
                const char* line_begin = buffer_.data() + begin_;
                for (const char* q = line_begin; q < at; ++q) {
                    if (*q == '\n') {
                        ++line;
                        line_begin = q + 1;
                    }
                }
                throw format_error(path_ + ":" + std::to_string(line) + ":" + std::to_string(at - line_begin + 1) +
                                   ": a NUL byte: the file is not text");
            }
            // A pipe may deliver fewer than 6 bytes at once; reading goes on so that the signature
            // test runs before the first line is handed out.
            if (end_ < 6 && !eof_ && number_ == 0) continue;  // enough bytes to tell
            return;
        }
    }

    std::string path_;
    int fd_ = -1;
    std::size_t size_ = 0;
    std::vector<char> buffer_;
    // The unread bytes are [begin_, end_) of buffer_; what lies beyond end_ is free space.
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    // Lines handed out so far, which makes it the 1-based number of the line that next returned
    // last.
    std::int64_t number_ = 0;
};

// The carriage return counts as space, so files with CRLF line ends read like those with LF. The
// newline is absent because line_reader has already cut it off.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A cursor over one line that knows where it is for the messages.
struct cursor {
    // Borrowed like the line itself: a cursor must not outlive the path string or the reader's
    // next call.
    const std::string& path;
    std::int64_t line_number;
    const char* begin;
    const char* p;
    const char* end;

    bool at_end() const { return p == end; }
    void skip_space() {
        while (p != end && is_space(*p)) ++p;
    }
    bool at_token_end() const { return p == end || is_space(*p); }
    const char* token_end(const char* from) const {
        const char* q = from;
        while (q != end && !is_space(*q)) ++q;
        return q;
    }
    [[noreturn]] void fail(const char* at, const std::string& what) const {
        throw format_error(path + ":" + std::to_string(line_number) + ":" + std::to_string(at - begin + 1) + ": " +
                           what);
    }
    std::string quote(const char* from) const {
        const char* to = token_end(from);
        std::string t = svm::printable(from, static_cast<std::size_t>(std::min<std::ptrdiff_t>(to - from, 40)));
        if (to - from > 40) t += "...";
        return "'" + t + "'";
    }
    static std::string printable(const std::string& s) { return svm::printable(s.data(), s.size()); }
};

// A finite double at c.p, which then moves past it; the token must end
// there. Accepts what strtod does in decimal, a leading '+' included; no
// hexadecimal, no inf or nan.
double read_number(cursor& c, const char* what) {
    const char* start = c.p;
    const char* q = c.p;
    // from_chars takes no leading plus, so it is stepped over here. The test below keeps a lone
    // \"+\" and \"+-5\" at invalid_argument, as the second would otherwise be read as -5.
    const bool plus = q != c.end && *q == '+';
    if (plus) ++q;
    double v = 0;
    std::from_chars_result r{q, std::errc::invalid_argument};
    if (!(plus && (q == c.end || *q == '-'))) r = std::from_chars(q, c.end, v);
    // Whatever follows the number must be space or the line's end: 0x10 is read as 0, stops at the
    // x and is refused.
    const bool ends = r.ptr == c.end || is_space(*r.ptr);
    if (r.ec == std::errc::result_out_of_range && ends) {
        // Underflow is reported too: a subnormal value is a number all the same.
        const std::string text(q, r.ptr);
        // Tells the two range errors apart: 1e-400 becomes 0 and is kept, 1e400 becomes infinity
        // and is refused. strtod needs the terminating NUL of the copy, which the line itself
        // lacks.
        const double w = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(w))
            c.fail(start, std::string(what) + " " + c.quote(start) + " is out of the range of a double");
        c.p = r.ptr;
        return w;
    }
    if (r.ec != std::errc() || !ends) c.fail(start, std::string(what) + " " + c.quote(start) + " is not a number");
    // from_chars accepts the words inf and nan, so they are turned away here.
    if (!std::isfinite(v)) c.fail(start, std::string(what) + " " + c.quote(start) + " is not a finite number");
    c.p = r.ptr;
    return v;
}

// Where parsed samples go, by appending: label(v) for each line, then
// entry(index, value) for each of its pairs, then end_row().
struct appended {
    std::vector<double>* labels;
    sparse_rows& rows;
    void label(double v) { labels->push_back(v); }
    void entry(std::int32_t index, double v) {
        rows.index.push_back(index);
        rows.value.push_back(v);
        if (index > rows.max_index) rows.max_index = index;
    }
    void end_row() { rows.start.push_back(rows.index.size()); }
};

// The same into arrays with room for them, from the row and entry given
// on: a chunk of a threaded read written where the chunks before it end.
struct placed {
    double* labels;           // the chunk's first sample's label
    std::size_t* start;       // its first sample's start, already written
    std::int32_t* index;      // its first entry
    double* value;
    std::size_t entry_base;   // the entries before the chunk
    std::size_t rows = 0, entries = 0;
    std::int32_t max_index = 0;
    void label(double v) { labels[rows] = v; }
    void entry(std::int32_t i, double v) {
        index[entries] = i;
        value[entries] = v;
        ++entries;
        if (i > max_index) max_index = i;
    }
    void end_row() { start[++rows] = entry_base + entries; }
};

// The index:value pairs of one line into rows, after its label. A row of a
// precomputed kernel starts with 0:serial.
template <class Rows>
void read_features(cursor& c, Rows& rows, bool kernel_row = false) {
    std::int64_t previous = kernel_row ? -1 : 0;
    for (;;) {
        c.skip_space();
        if (kernel_row && previous < 0 && (c.at_end() || *c.p != '0' || c.p + 1 == c.end || c.p[1] != ':'))
            c.fail(c.p, "a row of a precomputed kernel starts with 0:serial (the sample's serial number)");
        if (c.at_end()) break;
        const char* start = c.p;
        const char* q = c.p;
        if (*q == '+') ++q;
        std::int64_t index = 0;
        const auto r = std::from_chars(q, c.end, index);
        if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && index > INT32_MAX)) {
            c.fail(start, "feature index " + c.quote(start) + " is larger than 2147483647");
        }
        if (r.ec != std::errc() || r.ptr == c.end || *r.ptr != ':' || *q == '-' || (q != start && *q == '+')) {
            if (r.ec == std::errc() && index < 0)
                c.fail(start, "feature index " + c.quote(start) + " is negative: indices start at 1");
            c.fail(start,
                   "feature " + c.quote(start) + " is not an index:value pair (a whole index, a colon, a number)");
        }
        if (index == 0 && previous >= 0) c.fail(start, "feature index 0 in " + c.quote(start) + ": indices start at 1");
        if (index <= previous) {
            c.fail(start, "feature index " + std::to_string(index) + " follows index " + std::to_string(previous) +
                              ": indices must increase along a line");
        }
        c.p = r.ptr + 1;
        if (c.at_token_end()) c.fail(start, "feature " + c.quote(start) + " has no value after its colon");
        const double v = read_number(c, "feature value");
        previous = index;
        rows.entry(static_cast<std::int32_t>(index), v);
    }
    rows.end_row();
}

}  // namespace

namespace {

// The lines of text (whole lines, split at '\n') given to rows as samples;
// the first is line first_line of the file.
template <class Rows>
void parse_lines(const std::string& path, const char* text, std::size_t length, std::int64_t first_line,
                 bool precomputed, Rows& rows) {
    const char* p = text;
    const char* const end = text + length;
    for (std::int64_t number = first_line; p != end; ++number) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = nl != nullptr ? nl : end;
        cursor c{path, number, p, p, line_end};
        c.skip_space();
        if (c.at_end()) c.fail(c.p, "the line is empty: every line is a sample, its label first");
        const char* label_end = c.token_end(c.p);
        if (std::memchr(c.p, ':', static_cast<std::size_t>(label_end - c.p)) != nullptr) {
            c.fail(c.p, "the line starts with " + c.quote(c.p) + ", not with a label");
        }
        rows.label(read_number(c, "label"));
        read_features(c, rows, precomputed);
        p = nl != nullptr ? nl + 1 : end;
    }
}

// The ends of the chunks of a span: each about chunk_bytes long and cut
// just after a '\n', so that every chunk holds whole lines.
std::vector<std::size_t> chunk_ends(const char* text, std::size_t length, std::size_t chunk_bytes) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < length;) {
        const std::size_t target = chunk_bytes < length - at ? at + chunk_bytes : length;
        const void* nl = std::memchr(text + target - 1, '\n', length - (target - 1));
        at = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1 : length;
        ends.push_back(at);
    }
    return ends;
}

// Room for lines lines and pairs entries, reserved at once: grown by
// doubling, the arrays would be moved and faulted in again and again, which
// took longer than the parse.
void reserve(libsvm_data& data, std::size_t lines, std::size_t pairs) {
    try {
        data.labels.reserve(lines);
        data.x.start.reserve(lines + 1);
        data.x.index.reserve(pairs);
        data.x.value.reserve(pairs);
    } catch (const std::bad_alloc&) {
        // More than the address space holds: the arrays grow as they fill.
        return;
    }
    prefer_huge_pages(data.x.index.data(), data.x.index.capacity() * sizeof(std::int32_t));
    prefer_huge_pages(data.x.value.data(), data.x.value.capacity() * sizeof(double));
}

// Arrays of at least that many samples and entries; grown within the room
// reserved, they are not moved.
void grow(libsvm_data& data, std::size_t rows, std::size_t entries) {
    if (data.labels.size() < rows) data.labels.resize(rows);
    if (data.x.start.size() < rows + 1) data.x.start.resize(rows + 1);
    if (data.x.index.size() < entries) data.x.index.resize(entries);
    if (data.x.value.size() < entries) data.x.value.resize(entries);
}

}  // namespace

namespace libsvm_detail {

libsvm_data read_counted(const std::string& path, bool precomputed, int threads, std::size_t chunk_bytes,
                         read_counts* counts) {
    libsvm_data data;
    line_reader lines(path);
    const int team = std::max(1, threads);
    std::size_t max_lines = 0, max_pairs = 0;
    if (lines.bounds(team, max_lines, max_pairs)) reserve(data, max_lines, max_pairs);
    // Apart, each span of text is cut into chunks, and each chunk parsed on
    // its own straight into the arrays, where the chunks before it end: its
    // samples and entries are its '\n' and ':' bytes, counted first. So no
    // thread allocates anything (a thread's allocations would come from a
    // heap of its own, which keeps what was freed: the peak would grow with
    // the threads and the machine's load) and nothing is copied twice.
    const bool apart = team > 1 || chunk_bytes > 0;
    std::vector<std::size_t> row_at, entry_at;  // per chunk; the last entry: the span's end
    std::vector<placed> chunk;
    std::vector<std::exception_ptr> faults;
    std::size_t rows = 0, entries = 0;  // apart: the samples and entries read so far
    const char* text = nullptr;
    std::size_t length = 0;
    while (lines.next_lines(text, length)) {
        const std::int64_t first = lines.number() + 1;
        if (!apart) {
            const std::size_t before = data.labels.size();
            appended to{&data.labels, data.x};
            parse_lines(path, text, length, first, precomputed, to);
            if (counts != nullptr) ++counts->chunks;
            // Every line is a sample: the lines taken are the samples added.
            lines.passed(static_cast<std::int64_t>(data.labels.size() - before));
            continue;
        }
        // Chunks of at most 128 KiB: several for each thread, taken as they
        // come, so that a thread the system holds back delays the others little.
        const std::size_t bytes =
            chunk_bytes > 0 ? chunk_bytes
                            : std::min<std::size_t>((length + team - 1) / static_cast<std::size_t>(team), 1 << 17);
        const std::vector<std::size_t> ends = chunk_ends(text, length, bytes);
        const long n = static_cast<long>(ends.size());
        if (counts != nullptr) counts->chunks += n;
        auto from = [&](long k) { return k == 0 ? text : text + ends[static_cast<std::size_t>(k) - 1]; };
        auto bytes_of = [&](long k) { return static_cast<std::size_t>(text + ends[static_cast<std::size_t>(k)] - from(k)); };
        row_at.assign(static_cast<std::size_t>(n) + 1, 0);
        entry_at.assign(static_cast<std::size_t>(n) + 1, 0);
        chunk.assign(static_cast<std::size_t>(n), placed{});
        faults.assign(static_cast<std::size_t>(n), nullptr);
        std::exception_ptr growth;  // the arrays could not be grown
#pragma omp parallel num_threads(static_cast<int>(std::min<long>(team, n)))
        {
            if (counts != nullptr && omp_get_thread_num() == 0 && omp_get_num_threads() > 1) {
                counts->most_threads = std::max(counts->most_threads, omp_get_num_threads());
            }
            // A long index: the Windows build's OpenMP runtime has the
            // dynamic loops of signed longs only.
#pragma omp for schedule(dynamic, 1)
            for (long k = 0; k < n; ++k) {
                std::size_t newlines = 0, colons = 0;
                count_ends(from(k), bytes_of(k), newlines, colons);
                const bool open_end = from(k)[bytes_of(k) - 1] != '\n';  // the file's last line, without its newline
                row_at[static_cast<std::size_t>(k) + 1] = newlines + open_end;
                entry_at[static_cast<std::size_t>(k) + 1] = colons;
            }
            // Thread 0 is the caller: it sizes the arrays for the span, on
            // its own heap, within the room reserved (they move only past
            // it: a pipe, or a file that grew).
            if (omp_get_thread_num() == 0) {
                row_at[0] = rows;
                entry_at[0] = entries;
                for (long k = 0; k < n; ++k) {
                    row_at[static_cast<std::size_t>(k) + 1] += row_at[static_cast<std::size_t>(k)];
                    entry_at[static_cast<std::size_t>(k) + 1] += entry_at[static_cast<std::size_t>(k)];
                }
                try {
                    grow(data, row_at.back(), entry_at.back());
                } catch (...) {
                    growth = std::current_exception();
                }
            }
#pragma omp barrier
#pragma omp for schedule(dynamic, 1)
            for (long k = 0; k < n; ++k) {
                if (growth != nullptr) continue;
                const std::size_t i = static_cast<std::size_t>(k);
                placed& to = chunk[i];
                to = placed{data.labels.data() + row_at[i], data.x.start.data() + row_at[i],
                            data.x.index.data() + entry_at[i], data.x.value.data() + entry_at[i], entry_at[i]};
                try {
                    // Lines counted from 1: the chunk's first line is known once those before it are.
                    parse_lines(path, from(k), bytes_of(k), 1, precomputed, to);
                } catch (...) {
                    faults[i] = std::current_exception();
                }
            }
        }
        if (growth != nullptr) std::rethrow_exception(growth);
        for (long k = 0; k < n; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            if (faults[i] != nullptr) {
                // The first fault in file order is found again with the lines
                // before its chunk counted, so that its message is the serial
                // reader's.
                try {
                    std::rethrow_exception(faults[i]);
                } catch (const format_error&) {
                    libsvm_data again;
                    appended to{&again.labels, again.x};
                    parse_lines(path, from(k), bytes_of(k), first + static_cast<std::int64_t>(row_at[i] - rows),
                                precomputed, to);
                    throw;  // not reached: the same bytes fail again
                }
            }
            // A chunk read whole gives one sample per '\n' and one entry per ':'.
            if (chunk[i].rows != row_at[i + 1] - row_at[i] || chunk[i].entries != entry_at[i + 1] - entry_at[i])
                throw std::logic_error(path + ": a chunk's samples are not its lines");
            data.x.max_index = std::max(data.x.max_index, chunk[i].max_index);
        }
        lines.passed(static_cast<std::int64_t>(row_at.back() - rows));
        rows = row_at.back();
        entries = entry_at.back();
    }
    return data;
}

}  // namespace libsvm_detail

libsvm_data read_libsvm_data(const std::string& path, bool precomputed, int threads) {
    return libsvm_detail::read_counted(path, precomputed, threads, 0, nullptr);
}

std::size_t column_of_entry(const std::string& path, std::int64_t line, std::size_t entry) {
    try {
        line_reader lines(path);
        const char* text = nullptr;
        std::size_t length = 0;
        while (lines.next(text, length)) {
            if (lines.number() != line) continue;
            cursor c{path, line, text, text, text + length};
            c.skip_space();
            c.p = c.token_end(c.p);  // the label
            for (std::size_t k = 0;; ++k) {
                const char* before = c.p;
                c.skip_space();
                if (c.at_end()) return static_cast<std::size_t>(before - text) + 1;
                if (k == entry) return static_cast<std::size_t>(c.p - text) + 1;
                c.p = c.token_end(c.p);
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

void write_text_file(const std::string& path, const std::string& text) {
    write_file(path, [&](checked_writer& w) { w.put(text); });
}

void write_libsvm_data(const libsvm_data& d, const std::string& path) {
    write_file(path, [&](checked_writer& w) {
        // Needs a label for each row of x, since labels is indexed by the row number.
        for (std::int32_t r = 0; r < d.x.rows(); ++r) {
            w.put_double(d.labels[static_cast<std::size_t>(r)]);
            for (std::size_t p = d.x.start[r]; p < d.x.start[r + 1]; ++p) {
                w.put(" ");
                w.put_int(d.x.index[p]);
                w.put(":");
                w.put_double(d.x.value[p]);
            }
            w.put("\n");
        }
    });
}

const char* svm_type_name(svm_type t) {
    switch (t) {
        case svm_type::c_svc: return "c_svc";
        case svm_type::nu_svc: return "nu_svc";
        case svm_type::one_class: return "one_class";
        case svm_type::epsilon_svr: return "epsilon_svr";
        case svm_type::nu_svr: return "nu_svr";
    }
    return "c_svc";
}

bool svm_type_named(const char* name, svm_type& type) {
    for (svm_type k : svm_types) {
        if (std::strcmp(name, svm_type_name(k)) == 0) {
            type = k;
            return true;
        }
    }
    return false;
}

void write_svm_model(const svm_model& m, const std::string& path) {
    write_file(path, [&](checked_writer& w) {
        w.put("svm_type ");
        w.put(svm_type_name(m.type));
        w.put("\nkernel_type ");
        w.put(kernel_namings[m.precomputed ? precomputed_kernel : kernel_number(m.kernel.kind)].file_name);
        w.put("\n");
        if (m.precomputed) {
            // No kernel parameters: the data carry the kernel's values.
        } else if (m.kernel.kind == kernel_kind::polynomial) {
            w.put("degree ");
            w.put_int(m.kernel.degree);
            w.put("\n");
        }
        if (!m.precomputed && m.kernel.kind != kernel_kind::linear) {
            w.put("gamma ");
            w.put_double(m.kernel.gamma);
            w.put("\n");
        }
        if (!m.precomputed && (m.kernel.kind == kernel_kind::polynomial || m.kernel.kind == kernel_kind::sigmoid)) {
            w.put("coef0 ");
            w.put_double(m.kernel.coef0);
            w.put("\n");
        }
        w.put("nr_class ");
        w.put_int(m.nr_class());
        w.put("\ntotal_sv ");
        w.put_int(m.total_sv());
        w.put("\nrho");
        for (double r : m.rho) {
            w.put(" ");
            w.put_double(r);
        }
        if (!m.single()) {
            w.put("\nlabel");
            for (int l : m.labels) {
                w.put(" ");
                w.put_int(l);
            }
            for (const auto* prob : {&m.probA, &m.probB}) {
                if (prob->empty()) continue;
                w.put(prob == &m.probA ? "\nprobA" : "\nprobB");
                for (double v : *prob) {
                    w.put(" ");
                    w.put_double(v);
                }
            }
            w.put("\nnr_sv");
            for (std::int32_t n : m.nr_sv) {
                w.put(" ");
                w.put_int(n);
            }
        } else if (!m.probA.empty()) {
            w.put("\nprobA ");
            w.put_double(m.probA[0]);
        }
        w.put("\nSV\n");
        const std::size_t per = static_cast<std::size_t>(m.nr_class() - 1);
        for (std::int32_t s = 0; s < m.total_sv(); ++s) {
            for (std::size_t k = 0; k < per; ++k) {
                w.put_double(m.coef[static_cast<std::size_t>(s) * per + k]);
                w.put(" ");
            }
            for (std::size_t p = m.sv.start[s]; p < m.sv.start[s + 1]; ++p) {
                w.put_int(m.sv.index[p]);
                w.put(":");
                w.put_double(m.sv.value[p]);
                w.put(" ");
            }
            w.put("\n");
        }
    });
}

svm_model read_svm_model(const std::string& path) {
    svm_model m;
    line_reader lines(path);
    const char* line = nullptr;
    std::size_t length = 0;
    std::int64_t nr_class = -1, total_sv = -1;
    bool gamma_seen = false;
    auto fail_at = [&](const char* at, const cursor& c, const std::string& what) { c.fail(at, what); };
    auto whole = [&](cursor& c, const char* what, std::int64_t low, std::int64_t high) {
        c.skip_space();
        const char* start = c.p;
        const double v = read_number(c, what);
        if (!(v == std::floor(v) && v >= static_cast<double>(low) && v <= static_cast<double>(high))) {
            c.fail(start, std::string(what) + " " + c.quote(start) +
                              (v == std::floor(v) ? " is out of range: it must be in [" : " is not a whole number in [") +
                              std::to_string(low) + ", " + std::to_string(high) + "]");
        }
        return static_cast<std::int64_t>(v);
    };
    bool in_header = true;
    // Where each key was first given: a second line for the same key would
    // otherwise grow an array past nr_class or change nr_class under it.
    std::vector<std::pair<std::string, std::int64_t>> seen;
    while (in_header && lines.next(line, length)) {
        cursor c{path, lines.number(), line, line, line + length};
        c.skip_space();
        const char* key_end = c.token_end(c.p);
        const std::string key(c.p, key_end);
        const char* key_at = c.p;
        c.p = key_end;
        for (const auto& [k, at_line] : seen) {
            if (k == key) {
                fail_at(key_at, c,
                        "'" + c.printable(key) + "' is given again (first on line " + std::to_string(at_line) +
                            "): a model gives each header key once");
            }
        }
        seen.emplace_back(key, lines.number());
        auto word = [&]() {
            c.skip_space();
            const char* e = c.token_end(c.p);
            std::string w(c.p, e);
            c.p = e;
            return w;
        };
        auto need = [&]() {
            if (nr_class < 2) fail_at(key_at, c, key + " comes before nr_class, or nr_class is less than 2");
        };
        if (key == "svm_type") {
            const char* at = (c.skip_space(), c.p);
            const std::string t = word();
            if (!svm_type_named(t.c_str(), m.type))
                fail_at(at, c,
                        "svm_type " + c.printable(t) +
                            " is not supported (c_svc, nu_svc, one_class, epsilon_svr or nu_svr)");
        } else if (key == "kernel_type") {
            const char* at = (c.skip_space(), c.p);
            const std::string t = word();
            const int number = kernel_named(t.c_str(), true);
            if (number == precomputed_kernel)
                m.precomputed = true;
            else if (number >= 0)
                m.kernel.kind = kernel_namings[number].kind;
            else
                fail_at(at, c,
                        "kernel_type " + c.printable(t) +
                            " is not supported (linear, polynomial, rbf, sigmoid or precomputed)");
        } else if (key == "degree") {
            m.kernel.degree = static_cast<std::int32_t>(whole(c, "degree", 0, 1000));
        } else if (key == "gamma") {
            c.skip_space();
            m.kernel.gamma = read_number(c, "gamma");
            gamma_seen = true;
        } else if (key == "coef0") {
            c.skip_space();
            m.kernel.coef0 = read_number(c, "coef0");
        } else if (key == "nr_class") {
            nr_class = whole(c, "nr_class", 2, 65536);
        } else if (key == "total_sv") {
            total_sv = whole(c, "total_sv", 0, INT32_MAX);
        } else if (key == "rho") {
            need();
            for (std::int64_t k = 0; k < nr_class * (nr_class - 1) / 2; ++k) {
                c.skip_space();
                if (c.at_end()) fail_at(c.p, c, "rho needs nr_class (nr_class - 1) / 2 values");
                m.rho.push_back(read_number(c, "rho"));
            }
        } else if (key == "label") {
            need();
            for (std::int64_t k = 0; k < nr_class; ++k) {
                if ((c.skip_space(), c.at_end())) fail_at(c.p, c, "label needs nr_class values");
                m.labels.push_back(static_cast<int>(whole(c, "label", INT32_MIN, INT32_MAX)));
            }
        } else if (key == "nr_sv") {
            need();
            for (std::int64_t k = 0; k < nr_class; ++k) {
                if ((c.skip_space(), c.at_end())) fail_at(c.p, c, "nr_sv needs nr_class values");
                m.nr_sv.push_back(static_cast<std::int32_t>(whole(c, "nr_sv", 0, INT32_MAX)));
            }
        } else if (key == "probA" || key == "probB") {
            need();
            std::vector<double>& prob = key == "probA" ? m.probA : m.probB;
            const std::int64_t count = m.single() ? 1 : nr_class * (nr_class - 1) / 2;
            prob.clear();
            for (std::int64_t k = 0; k < count; ++k) {
                c.skip_space();
                if (c.at_end()) fail_at(c.p, c, key + " needs " + std::to_string(count) + " values");
                prob.push_back(read_number(c, key.c_str()));
            }
        } else if (key == "SV") {
            in_header = false;
            continue;
        } else {
            fail_at(key_at, c, "'" + c.printable(key) + "' is not a key of the model format");
        }
        c.skip_space();
        if (!c.at_end()) fail_at(c.p, c, "unexpected " + c.quote(c.p) + " after the values of " + key);
    }
    const std::string where = path + ":" + std::to_string(lines.number() + (in_header ? 1 : 0)) + ":1: ";
    if (in_header) throw format_error(where + "the model ends before its SV line");
    if (m.single()) {
        if (nr_class != 2 || total_sv < 0 || m.rho.empty())
            throw format_error(where + "the header of a " + svm_type_name(m.type) +
                               " model needs nr_class 2, total_sv and rho");
        if (m.type == svm_type::one_class && !(m.probA.empty() && m.probB.empty()))
            throw format_error(where + "a one_class model has no probability model");
        m.labels.clear();
        m.nr_sv = {static_cast<std::int32_t>(total_sv), 0};
    } else if (nr_class < 2 || total_sv < 0 || m.rho.empty() || m.labels.empty() || m.nr_sv.empty()) {
        throw format_error(where + "the header needs nr_class, total_sv, rho, label and nr_sv");
    }
    // Each line read exactly its count; said once more where the arrays are
    // sized, since the classifier indexes them by these counts.
    const std::size_t classes = static_cast<std::size_t>(nr_class);
    if (!m.single() &&
        (m.labels.size() != classes || m.nr_sv.size() != classes || m.rho.size() != classes * (classes - 1) / 2)) {
        throw format_error(where + "label, nr_sv and rho do not match nr_class");
    }
    if (!gamma_seen && !m.precomputed && m.kernel.kind != kernel_kind::linear)
        throw format_error(where + "the header has no gamma");
    std::int64_t sum = 0;
    for (std::int32_t n : m.nr_sv) sum += n;
    if (sum != total_sv) throw format_error(where + "nr_sv does not add up to total_sv");
    const std::int64_t per = nr_class - 1;
    for (std::int64_t s = 0; s < total_sv; ++s) {
        if (!lines.next(line, length)) {
            throw format_error(path + ":" + std::to_string(lines.number() + 1) + ":1: the model ends after " +
                               std::to_string(s) + " of its " + std::to_string(total_sv) + " support vectors");
        }
        cursor c{path, lines.number(), line, line, line + length};
        for (std::int64_t k = 0; k < per; ++k) {
            c.skip_space();
            if (c.at_end()) c.fail(c.p, "a support vector needs nr_class - 1 coefficients before its features");
            m.coef.push_back(read_number(c, "coefficient"));
        }
        appended sv{nullptr, m.sv};
        read_features(c, sv, m.precomputed);
        if (m.precomputed) {
            const double serial = m.sv.value[m.sv.start[s]];
            if (!(serial == std::floor(serial) && serial >= 1 && serial <= INT32_MAX))
                c.fail(c.begin, "the support vector's serial number is not a whole number in [1, 2147483647]");
        }
    }
    if (m.sv.rows() != total_sv || m.coef.size() != static_cast<std::size_t>(total_sv) * static_cast<std::size_t>(per)) {
        throw format_error(where + "the support vectors do not match total_sv");
    }
    while (lines.next(line, length)) {
        cursor c{path, lines.number(), line, line, line + length};
        c.skip_space();
        if (!c.at_end()) c.fail(c.p, "text after the last support vector");
    }
    return m;
}

}  // namespace boxdescent::svm
