// The classifier's command line: its reader of the data format against
// Debian's svm-checkdata, its models against svm-predict, its solutions
// against the solver's own, its exit statuses and its failed writes.
// Tests that need LIBSVM's tools skip when they are not installed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel_source.h"
#include "solver/box_qp.h"
#include "svm/libsvm_format.h"
#include "svm/sample_transfer.h"
#include "svm/svm_classifier.h"

// Every allocation through operator new, counted when it is made on a thread
// other than the one that asked for a count: the reader's threads are to
// allocate nothing (their heaps would keep what is freed, so that the peak
// would grow with the threads).
namespace {
std::atomic<bool> counting_allocations{false};
std::atomic<long> allocations_elsewhere{0};
std::thread::id counting_thread;
}  // namespace

// None inlined: the compiler would pair the malloc and free inside with
// the callers' delete and new.
// The nothrow forms too: AddressSanitizer would pair its own with these.
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (counting_allocations.load(std::memory_order_relaxed) && std::this_thread::get_id() != counting_thread)
        allocations_elsewhere.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n > 0 ? n : 1);
}
[[gnu::noinline]] void* operator new(std::size_t n) {
    if (void* p = operator new(n, std::nothrow)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using namespace boxdescent;
using namespace boxdescent::svm;

// Comparing bit patterns is stricter than ==: it tells 0.0 (pattern 0) from -0.0 (only the sign
// bit set) and lets a NaN equal itself. The tests that demand the solver's own result to the last
// bit compare through this. The bytes go through memcpy because reading a double through an
// integer pointer would break the aliasing rules.
std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// What run() learns about one shell command. The status stays -1 when the shell itself did not
// exit normally, so it cannot be mistaken for an exit status, which lies between 0 and 255.
struct run_result {
    int status = -1;
    bool signalled = false;
    std::string output;  // standard output and standard error
};

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// character closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// Paths with spaces or dollar signs therefore reach the tools unchanged. Both arms of the
// conditional must be std::string to have one type.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads in binary so that bytes compare as written. A file that cannot be opened gives the same
// empty string as an empty file, so check the command's exit status before relying on a comparison
// of two outputs.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A test's own folder, made on construction and removed with its contents on destruction. Paths
// taken from it are good only while the object lives, so declare it first in a test and let it
// outlast whatever uses its files.
class scratch_dir {
public:
    scratch_dir() {
        // mkdtemp replaces the six X's in place with a name that is not yet taken, so it needs a
        // writable buffer: t is a non-const string, and path_ is taken from it after the call.
        std::string t = (fs::temp_directory_path() / "boxdescent-svm-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~scratch_dir() {
        // The overload with an error code does not report through an exception, which must not
        // leave a destructor. A folder that cannot be removed is left behind without failing the
        // test.
        std::error_code e;
        fs::remove_all(path_, e);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }
    // The stream is a temporary, destroyed at the end of its statement, so the text is flushed and
    // closed before the path is returned and a tool started next reads the whole file. An existing
    // file is replaced. Binary mode keeps the "\r\n" and NUL bytes of the tables as they are. A
    // name with a folder in it needs that folder to exist.
    fs::path write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
        return path_ / name;
    }

private:
    fs::path path_;
};

// Runs the command through the shell inside the folder and waits for it. The cd lets commands use
// short relative names, which then appear in the tools' messages in a form the tests can predict.
// The command may begin with other shell steps, as in "ulimit -v 1000000 && tool ..."; the
// redirection then belongs to the last step, the tool itself.
run_result run(const std::string& command, const fs::path& where) {
    // This file lies in the scratch folder itself and is overwritten by the next run, so a test
    // that lists or counts the folder's files must expect it.
    const fs::path out = where / "command-output.txt";
    const std::string full = "cd " + quoted(where.string()) + " && " + command + " > " + quoted(out.string()) + " 2>&1";
    const int raw = std::system(full.c_str());
    run_result r;
    // The shell reports a child killed by a signal as 128 + its number.
    r.signalled = WIFSIGNALED(raw) || (WIFEXITED(raw) && WEXITSTATUS(raw) > 128);
    // The status is taken as the shell gives it, so a tool killed by signal 11 reads as 139 here
    // with signalled set. Only when the shell did not exit normally is it -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.output = slurp(out);
    return r;
}

// These paths are compiled in by the build. The tests take an empty path for one of LIBSVM's tools
// to mean that it is not installed, and then skip the comparison with that tool.
const std::string train_tool = BOXDESCENT_TRAIN;
const std::string predict_tool = BOXDESCENT_PREDICT;
const std::string heart = BOXDESCENT_HEART_DATA;
const std::string svm_checkdata = BOXDESCENT_SVM_CHECKDATA;
const std::string svm_predict = BOXDESCENT_SVM_PREDICT;
const std::string svm_grid = BOXDESCENT_SVM_GRID;
const std::string svm_train = BOXDESCENT_SVM_TRAIN;
const std::string slow_write = BOXDESCENT_SLOW_WRITE;

// ---- the data format ------------------------------------------------------

struct format_case {
    // Shown with a failure. The name "a 10 MB line" is also compared with in the test, which
    // checks that row in its own way, so renaming the row here means changing it there too.
    const char* name;
    std::string text;
    // Accepted: the labels and "index:value" features of every sample, as
    // "label|1:0.5 3:2". Refused: the start of the message after the file name.
    std::vector<std::string> samples;
    // An empty message is what marks a row as accepted. Otherwise it starts with the line and
    // column, both counted from 1: in "1 3:0.5 2:2" the second feature begins at the ninth
    // character, hence "1:9:". Only the start has to match, so the end of a message may be left
    // out.
    std::string message;
    // Where svm-checkdata judges otherwise, on purpose: why.
    const char* checkdata_differs = nullptr;
};

std::vector<format_case> format_cases() {
    std::string long_line = "1";
    std::string long_expected = "1|";
    // The numbers 1 to 800,000 have 4,688,895 digits together, and each feature adds six more
    // characters (a space, a colon and "0.25"), so the line comes to about 9.5 million characters.
    // A reader with a fixed line buffer would cut it.
    for (int i = 1; i <= 800000; ++i) long_line += " " + std::to_string(i) + ":0.25";
    long_line += "\n-1 2:1\n";
    // Rows with NUL bytes give std::string an explicit length, because its constructor from a
    // plain literal stops at the first NUL: the NUL row counts 8 bytes for its first line and 10
    // for its second, 18 in all. Literals are split after \0 and \x01 so that the digit 1 that
    // follows is not read as part of the escape. The gzip message starts with a space because it
    // gives no line or column after the file name.
    return {
        {"well formed", "1 1:0.5 3:2\n-1 2:1\n", {"1|1:0.5 3:2", "-1|2:1"}, ""},
        {"tabs, spaces, signs, exponents",
         "  +1\t1:1e-3  2:+1E+2 3:.5 4:5. \n-1.5 2:-1\n",
         {"1|1:0.001 2:100 3:0.5 4:5", "-1.5|2:-1"},
         ""},
        {"a label alone", "1\n-1 2:1\n", {"1|", "-1|2:1"}, ""},
        {"CRLF line ends", "1 1:0.5 3:2\r\n-1 2:1\r\n", {"1|1:0.5 3:2", "-1|2:1"}, ""},
        {"a subnormal value", "1 1:1e-320\n", {"1|1:9.99988867182683e-321"}, ""},
        {"leading zeros in an index", "1 01:2\n", {"1|1:2"}, ""},
        {"an empty file", "", {}, ""},
        {"no final newline",
         "1 1:0.5 3:2\n-1 2:1",
         {"1|1:0.5 3:2", "-1|2:1"},
         "",
         "svm-checkdata wants a final newline; svm-train reads the last line without it, and so do we"},
        {"missing label", "1:0.5 3:2\n", {}, "1:1: the line starts with '1:0.5', not with a label"},
        {"a non-numeric label", "a 1:1\n", {}, "1:1: label 'a' is not a number"},
        {"an infinite label", "1 1:1\n-inf 1:1\n", {}, "2:1: label '-inf' is not a finite number"},
        {"index 0",
         "1 0:0.5 3:2\n",
         {},
         "1:3: feature index 0 in '0:0.5': indices start at 1",
         "svm-checkdata lets index 0 pass (it is the precomputed-kernel format's); for kernels of features it is an "
         "error"},
        {"a negative index", "1 -1:2\n", {}, "1:3: feature index '-1:2' is negative"},
        {"decreasing indices", "1 3:0.5 2:2\n", {}, "1:9: feature index 2 follows index 3"},
        {"a repeated index", "-1 2:1\n1 2:0.5 2:2\n", {}, "2:9: feature index 2 follows index 2"},
        {"a non-numeric value", "1 1:abc\n", {}, "1:5: feature value 'abc' is not a number"},
        {"a value with a suffix", "1 1:2.5f\n", {}, "1:5: feature value '2.5f' is not a number"},
        {"a hexadecimal value", "1 1:0x10\n", {}, "1:5: feature value '0x10' is not a number"},
        {"an infinite value", "1 1:inf\n", {}, "1:5: feature value 'inf' is not a finite number"},
        {"a NaN value", "1 2:1 4:nan\n", {}, "1:9: feature value 'nan' is not a finite number"},
        {"a value out of range",
         "1 1:1e400\n",
         {},
         "1:5: feature value '1e400' is out of the range of a double",
         "svm-checkdata reads 1e400 as infinity and lets it pass; svm-train refuses it, and so do we"},
        {"a space after the colon", "1 1: 2\n", {}, "1:3: feature '1:' has no value after its colon"},
        {"a fractional index", "1 1.0:2\n", {}, "1:3: feature '1.0:2' is not an index:value pair"},
        {"two colons", "1 1:2:3\n", {}, "1:5: feature value '2:3' is not a number"},
        {"a comment", "# data\n1 1:1\n", {}, "1:1: label '#' is not a number"},
        {"a blank line", "1 1:0.5\n\n-1 2:1\n", {}, "2:1: the line is empty"},
        {"a line of blanks", "1 1:0.5\n   \t\n", {}, "2:5: the line is empty"},
        {"an index too large for us",
         "1 3000000000:1\n",
         {},
         "1:3: feature index '3000000000:1' is larger than 2147483647",
         "svm-checkdata has no limit on indices; ours are 32-bit"},
        {"a NUL byte in a value", std::string("1 1:0.5\n-1 2:0.\0" "1\n", 18), {}, "2:8: a NUL byte: the file is not text"},
        {"a control byte in a value", "1 1:0.5\n-1 2:0.\x01" "1\n", {}, "2:6: feature value '0.\\x011' is not a number"},
        {"bytes beyond ASCII", "1 1:\xff\xfe\n", {}, "1:5: feature value '\\xff\\xfe' is not a number"},
        {"gzip data",
         std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10),
         {},
         " the file holds gzip-compressed data, not text: decompress it first"},
        {"a 10 MB line", long_line, {}, "", nullptr},
    };
}

// Writes a sample the way the table does. The features of all samples lie one after another, and
// sample s owns the entries from start[s] up to but not including start[s + 1]; with starts 0, 2,
// 3, sample 1 owns just entry 2. A sample without features leaves nothing after the bar, as in
// "1|". Fifteen digits are few enough that 0.001 prints as 0.001 and not with the rounding error
// of its binary form.
std::string describe(const libsvm_data& d, std::int32_t s) {
    std::ostringstream o;
    o.precision(15);
    o << d.labels[s] << "|";
    for (std::size_t p = d.x.start[s]; p < d.x.start[s + 1]; ++p) {
        o << (p > d.x.start[s] ? " " : "") << d.x.index[p] << ":" << d.x.value[p];
    }
    return o.str();
}

// Takes every row of the table through our reader first and then, if it is installed, through
// svm-checkdata on the same file. The test skips at the very end, so the reader's verdicts are
// checked on machines without LIBSVM as well.
TEST(DataFormat, TableOfLinesAgainstSvmCheckdata) {
    scratch_dir dir;
    const bool have_checkdata = !svm_checkdata.empty();
    for (const format_case& c : format_cases()) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write("data.txt", c.text);
        const bool accept = c.message.empty();
        try {
            const libsvm_data d = read_libsvm_data(file.string());
            EXPECT_TRUE(accept) << "accepted; expected: " << c.message;
            // This row is checked by its counts and its last feature rather than by a description
            // of 800,000 features. Entries count from 0 and indices from 1, so entry 799999 has
            // index 800000. That the second sample starts at entry 800000 shows that no feature
            // was lost or doubled on the way.
            if (std::string(c.name) == "a 10 MB line") {
                ASSERT_EQ(d.labels.size(), 2u);
                ASSERT_EQ(d.x.start[1], 800000u);
                EXPECT_EQ(d.x.index[799999], 800000);
                EXPECT_EQ(d.x.value[799999], 0.25);
                EXPECT_EQ(d.x.max_index, 800000);
            } else {
                ASSERT_EQ(d.labels.size(), c.samples.size());
                for (std::size_t s = 0; s < c.samples.size(); ++s) {
                    EXPECT_EQ(describe(d, static_cast<std::int32_t>(s)), c.samples[s]);
                }
            }
        } catch (const format_error& e) {
            ASSERT_FALSE(accept) << "refused: " << e.what();
            // The reader puts the file name as it was given, here the full path, in front of the
            // place, so the expected text is built from the same string. Comparing a prefix of
            // equal length makes a message that is too short fail as a mismatch.
            const std::string expected = file.string() + ":" + c.message;
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
        }
        if (have_checkdata) {
            const run_result r = run(quoted(svm_checkdata) + " data.txt", dir.path());
            // The verdict is read from the text that svm-checkdata prints, not from its exit
            // status.
            const bool checkdata_accepts = r.output.find("No error.") != std::string::npos;
            // A row with a reason in checkdata_differs expects the opposite verdict, not just no
            // check: index 0 is refused by us, so svm-checkdata must accept it, and the missing
            // final newline is accepted by us, so it must refuse it. If the two came to agree, the
            // row would fail and its reason would have to go.
            EXPECT_EQ(checkdata_accepts, c.checkdata_differs ? !accept : accept)
                << "svm-checkdata says: " << r.output << (c.checkdata_differs ? c.checkdata_differs : "");
        }
    }
    if (!have_checkdata) GTEST_SKIP() << "svm-checkdata is not installed: only our verdicts were checked";
}

// Bit for bit the same samples, or the same message.
void expect_same_read(const libsvm_data& want, const std::string& want_error, const std::string& path,
                      bool precomputed, int threads, std::size_t chunk_bytes) {
    SCOPED_TRACE("threads " + std::to_string(threads) + ", chunks of " + std::to_string(chunk_bytes) + " bytes");
    libsvm_data got;
    try {
        got = libsvm_detail::read_counted(path, precomputed, threads, chunk_bytes, nullptr);
    } catch (const format_error& e) {
        EXPECT_EQ(e.what(), want_error);
        return;
    }
    ASSERT_EQ(want_error, "") << "the serial reader refused the file, this read did not";
    ASSERT_EQ(got.labels.size(), want.labels.size());
    for (std::size_t s = 0; s < want.labels.size(); ++s) ASSERT_EQ(bits(got.labels[s]), bits(want.labels[s])) << s;
    ASSERT_EQ(got.x.start, want.x.start);
    ASSERT_EQ(got.x.index, want.x.index);
    ASSERT_EQ(got.x.value.size(), want.x.value.size());
    for (std::size_t p = 0; p < want.x.value.size(); ++p) ASSERT_EQ(bits(got.x.value[p]), bits(want.x.value[p])) << p;
    EXPECT_EQ(got.x.max_index, want.x.max_index);
}

// Lines "label i:v ..." of widths that vary from none to wide.
std::string varied_lines(int n, unsigned seed, const char* line_end = "\n") {
    std::mt19937 g(seed);
    std::ostringstream o;
    o.precision(17);
    for (int i = 0; i < n; ++i) {
        o << (g() % 2 ? "+1" : "-1");
        std::int64_t index = 0;
        for (unsigned k = g() % 12; k > 0; --k) {
            index += 1 + g() % 50;
            o << (g() % 3 ? " " : "\t ") << index << ":" << std::ldexp(static_cast<double>(g()), -30);
        }
        o << line_end;
    }
    return o.str();
}

TEST(DataFormat, EveryThreadCountAndChunkSizeReadsAsTheSerialReader) {
    // 200 lines: the faults at line 1, 100 and 200 fall in the first, a
    // middle and the last chunk whatever the size of the chunks.
    const std::string lines = varied_lines(200, 7);
    auto with_line = [](std::string text, int line, const std::string& replacement) {
        std::size_t from = 0;
        for (int l = 1; l < line; ++l) from = text.find('\n', from) + 1;
        const std::size_t to = std::min(text.find('\n', from), text.size());
        return text.replace(from, to - from, replacement);
    };
    std::string precomputed_rows;
    for (int i = 1; i <= 60; ++i)
        precomputed_rows += std::to_string(i % 3) + " 0:" + std::to_string(i) + " 1:0.5 2:" + std::to_string(i) + "\n";
    std::string labels_alone, wide = "1";
    for (int i = 1; i <= 75; ++i) labels_alone += std::to_string(i % 4) + "\n";
    for (int i = 1; i <= 5000; ++i) wide += " " + std::to_string(i) + ":1";
    std::string trailing = lines;
    trailing.pop_back();  // no final newline
    struct read_case {
        const char* name;
        std::string text;
        int error_line = 0;  // the line the serial reader names, 0 when it reads the file
        bool precomputed = false;
    };
    std::vector<read_case> cases = {
        {"varied widths", lines},
        {"CRLF and no final newline", varied_lines(90, 8, "\r\n") + "1 3:1"},
        {"a single line without a newline", "-1 4:0.25 9:1"},
        {"labels alone", labels_alone},
        {"a precomputed kernel", precomputed_rows, 0, true},
        {"a wide line among narrow ones", with_line(lines, 120, wide)},
        {"an error on the first line", with_line(lines, 1, "1 2:1 2:3"), 1},
        {"an error on a middle line", with_line(lines, 100, "x 1:1"), 100},
        {"an error on the last line", with_line(trailing, 200, "1 0:1"), 200},
        {"a blank line in the middle", with_line(lines, 101, ""), 101},
        {"two errors, the earlier named", with_line(with_line(lines, 150, "1 1:inf"), 40, "1 5:1 4:1"), 40},
        {"a NUL byte in the middle", with_line(lines, 77, std::string("1 1:0.\0" "5", 9)), 77},
        {"a precomputed row without its serial", with_line(precomputed_rows, 45, "1 1:0.5"), 45, true},
    };
    for (const format_case& c : format_cases()) cases.push_back({c.name, c.text});
    scratch_dir dir;
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("data.txt", c.text).string();
        libsvm_data want;
        std::string want_error;
        try {
            want = read_libsvm_data(path, c.precomputed);
        } catch (const format_error& e) {
            want_error = e.what();
        }
        if (c.error_line > 0) {
            EXPECT_EQ(want_error.rfind(path + ":" + std::to_string(c.error_line) + ":", 0), 0u) << want_error;
        } else if (std::string(c.name) == "varied widths") {
            EXPECT_EQ(want_error, "");
            EXPECT_EQ(want.labels.size(), 200u);
        }
        for (int threads : {1, 2, 3, 8}) {
            for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}, std::size_t{0}})
                expect_same_read(want, want_error, path, c.precomputed, threads, chunk);
        }
    }
}

// The threads parse pieces of the text: a reader that fell back to one
// thread would still pass the test above.
TEST(DataFormat, ThreadsReadTheTextInChunks) {
    scratch_dir dir;
    const std::string path = dir.write("data.txt", varied_lines(20000, 3)).string();
    libsvm_detail::read_counts serial, threaded;
    const libsvm_data one = libsvm_detail::read_counted(path, false, 1, 0, &serial);
    const libsvm_data four = libsvm_detail::read_counted(path, false, 4, 0, &threaded);
    EXPECT_EQ(serial.chunks, 1);
    EXPECT_EQ(serial.most_threads, 0);
    EXPECT_GE(threaded.chunks, 4);
    EXPECT_GE(threaded.most_threads, 2);
    EXPECT_EQ(four.x.index, one.x.index);
    EXPECT_EQ(read_libsvm_data(path, false, 4).x.start, one.x.start);
}

// A file that is not regular (a pipe) cannot be counted before it is read:
// the arrays grow as the chunks come, with the same result.
TEST(DataFormat, APipeReadsAsTheFile) {
    scratch_dir dir;
    const std::string text = varied_lines(3000, 11);
    const std::string file = dir.write("data.txt", text).string();
    const libsvm_data want = read_libsvm_data(file);
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (int threads : {1, 4}) {
        for (std::size_t chunk : {std::size_t{0}, std::size_t{100}}) {
            std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
            expect_same_read(want, "", fifo, false, threads, chunk);
            writer.join();
        }
    }
}

// The parsing threads and the threads that fill dense samples allocate
// nothing: the caller sizes every array they write.
TEST(DataFormat, ThreadsAllocateNothing) {
    scratch_dir dir;
    const std::string path = dir.write("data.txt", varied_lines(20000, 5)).string();
    for (std::size_t chunk : {std::size_t{0}, std::size_t{50}}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
        libsvm_detail::read_counts counts;
        counting_thread = std::this_thread::get_id();
        allocations_elsewhere = 0;
        counting_allocations = true;
        libsvm_data data = libsvm_detail::read_counted(path, false, 4, chunk, &counts);
        sample_storage X;
        take_samples(std::move(data.x), data.x.max_index, 1, X, 4);
        counting_allocations = false;
        EXPECT_GE(counts.most_threads, 2);
        EXPECT_EQ(allocations_elsewhere.load(), 0);
    }
}

// ---- what the solver gives ------------------------------------------------

// Gaussian clouds with every feature present (so stored dense), labels classes[c].
std::string clouds(int n, const std::vector<int>& classes, unsigned seed) {
    // The generator's numbers are fixed by the standard, but what normal_distribution makes of
    // them is left to the library. The tests therefore compare two results on the same data and
    // hold no expected numbers for it.
    std::mt19937 g(seed);
    std::normal_distribution<double> noise(0.0, 0.8);
    std::ostringstream o;
    o.precision(6);
    // Fixed notation with six decimals writes every feature out, a zero as 0.000000 too. What the
    // tools train on is this rounded text, so a test that wants the same data must read the file
    // back, not draw the numbers again.
    o << std::fixed;
    for (int i = 0; i < n; ++i) {
        const int c = static_cast<int>(g() % classes.size());
        // The centres of up to four classes are the corners of a square: (0, 0), (2, 0), (0, 2)
        // and (2, 2) for c from 0 to 3. With noise of 0.8 the neighbours overlap, so the classes
        // do not separate cleanly. With two classes c / 2 is 0 and only the first feature tells
        // them apart. The third feature is close to 0.5 for each class. The operands of << are
        // evaluated from left to right, which fixes the order of the draws.
        o << classes[c] << " 1:" << (c % 2) * 2 + noise(g) << " 2:" << (c / 2) * 2 + noise(g)
          << " 3:" << 0.5 + 0.1 * noise(g) << "\n";
    }
    return o.str();
}

// The pair's coefficients as the model stores them: first class +alpha, second -alpha, grouped.
std::vector<double> pair_coefficients(const pair_result& p, const std::vector<std::int32_t>& class_of) {
    std::vector<double> coef;
    // The outer loop does the grouping and the inner one keeps the pair's sample order within a
    // class. With samples of the first, second and first class and alphas 0.5, 0.2 and 0, the
    // result is 0.5, -0.2: a zero alpha is no support vector of this pair and has no entry.
    for (std::int32_t side : {p.first, p.second}) {
        for (std::size_t r = 0; r < p.samples.size(); ++r) {
            if (class_of[p.samples[r]] == side && p.alpha[r] > 0)
                coef.push_back(side == p.first ? p.alpha[r] : -p.alpha[r]);
        }
    }
    return coef;
}

// The data's samples stored dense in X, as the tool stores the heart data.
sample_matrix dense_samples(const libsvm_data& d, std::vector<double>& X) {
    const std::int32_t n = d.x.rows(), dims = d.x.max_index;
    // Features absent from the file are zeros, and the row length is the largest index in it. The
    // result points into X without owning it, so X must outlive it and must not be resized
    // meanwhile.
    X.assign(static_cast<std::size_t>(n) * dims, 0.0);
    for (std::int32_t s = 0; s < n; ++s) {
        // Indices in the file count from 1 and columns from 0. With 13 features, index 5 of sample
        // 2 goes to 2 * 13 + 5 - 1 = 30.
        for (std::size_t p = d.x.start[s]; p < d.x.start[s + 1]; ++p) X[s * dims + d.x.index[p] - 1] = d.x.value[p];
    }
    sample_matrix samples;
    samples.dims = dims;
    samples.samples = n;
    samples.dense = X.data();
    return samples;
}

TEST(Training, BinaryModelHasTheSolversBits) {
    scratch_dir dir;
    // The solver called directly on the heart data, dense, as the tool stores it.
    const libsvm_data d = read_libsvm_data(heart);
    const std::int32_t n = d.x.rows();
    std::vector<double> X, y(n), c(n, -1.0), lb(n, 0.0);
    const sample_matrix samples = dense_samples(d, X);
    for (std::int32_t s = 0; s < n; ++s) y[s] = d.labels[s] == d.labels[0] ? 1.0 : -1.0;
    kernel_function f;
    f.gamma = 0.2;
    qp_options o;
    o.eps = 1e-4;
    // Unweighted, and with class weights: the bound of each class is its weight times C; with the
    // offset (the default: y'a = 0, rho its multiplier) and without (-o 0: the box alone, rho 0).
    struct weighting {
        std::string flags;
        double first, second;  // the bounds of label 1's and label -1's samples
    };
    for (const bool offset : {true, false}) {
        for (const weighting& w : {weighting{"", 0.5, 0.5}, weighting{"-w1 3 -w-1 0.5 -w1 2 ", 3.0, 0.25}}) {
            SCOPED_TRACE(w.flags + (offset ? "with the offset" : "-o 0"));
            std::vector<double> ub(n), a(n, 0.0);
            for (std::int32_t s = 0; s < n; ++s) ub[s] = y[s] > 0 ? w.first : w.second;
            const kernel_source K(samples, f, y.data(), nullptr);
            qp_equality eq;
            eq.y = y.data();
            const qp_result direct = offset ? solve_box_qp(K, c.data(), lb.data(), ub.data(), a.data(), o, eq)
                                            : solve_box_qp(K, c.data(), lb.data(), ub.data(), a.data(), o);
            ASSERT_EQ(direct.status, qp_status::converged);
            std::vector<double> expected;
            for (double side : {1.0, -1.0}) {
                for (std::int32_t s = 0; s < n; ++s) {
                    if (y[s] == side && a[s] > 0) expected.push_back(side * a[s]);
                }
            }
            // The tool, through its model file, on 1 and 3 threads.
            for (const char* threads : {"1", "3"}) {
                const run_result r = run(quoted(train_tool) + " -q -c 0.5 -g 0.2 -e 1e-4 " + w.flags +
                                             (offset ? "" : "-o 0 ") + "-j " + threads + " " + quoted(heart) +
                                             " heart.model",
                                         dir.path());
                ASSERT_EQ(r.status, 0) << r.output;
                const svm_model m = read_svm_model((dir / "heart.model").string());
                ASSERT_EQ(m.coef.size(), expected.size());
                for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(bits(m.coef[k]), bits(expected[k])) << k;
                ASSERT_EQ(m.rho.size(), 1u);
                EXPECT_EQ(bits(m.rho[0]), bits(offset ? direct.rho : 0.0));
                EXPECT_EQ(m.labels, (std::vector<int>{1, -1}));
            }
        }
    }
}

TEST(Training, MultiClassModelIsItsPairsSolvedOneByOne) {
    scratch_dir dir;
    const std::vector<int> labels = {3, 1, -2, 7};
    dir.write("four.txt", clouds(300, labels, 11));
    const run_result r = run(quoted(train_tool) + " -q -j 4 -g 0.5 four.txt four.model", dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const svm_model multi = read_svm_model((dir / "four.model").string());
    ASSERT_EQ(multi.nr_class(), 4);

    const libsvm_data d = read_libsvm_data((dir / "four.txt").string());
    std::vector<int> classes;
    std::vector<std::int32_t> class_of;
    find_classes(d.labels, "four.txt", classes, class_of);
    ASSERT_EQ(multi.labels, classes);
    sample_storage X;
    make_samples({{&d.x, nullptr, 0}}, d.x.max_index, -1, X);
    ASSERT_NE(X.view.dense, nullptr);
    train_options o;
    o.kernel.gamma = 0.5;
    o.keep_pairs = true;
    const trained_svm t = train_svm(X, classes, class_of, o);
    ASSERT_EQ(t.pairs.size(), 6u);

    // Column of the model that pair (i, j) uses for class side's vectors.
    std::vector<std::int32_t> first_sv(5, 0);
    for (int c = 0; c < 4; ++c) first_sv[c + 1] = first_sv[c] + multi.nr_sv[c];
    for (const pair_result& p : t.pairs) {
        SCOPED_TRACE(std::to_string(classes[p.first]) + " vs " + std::to_string(classes[p.second]));
        // The pair alone: its samples, in the file's order, through the tool.
        std::ifstream in(dir / "four.txt");
        std::string line, text;
        for (std::int32_t s = 0; std::getline(in, line); ++s) {
            if (class_of[s] == p.first || class_of[s] == p.second) text += line + "\n";
        }
        dir.write("pair.txt", text);
        const run_result rp = run(quoted(train_tool) + " -q -g 0.5 pair.txt pair.model", dir.path());
        ASSERT_EQ(rp.status, 0) << rp.output;
        const svm_model alone = read_svm_model((dir / "pair.model").string());
        const std::vector<double> expected = pair_coefficients(p, class_of);
        ASSERT_EQ(alone.coef.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(bits(alone.coef[k]), bits(expected[k]));
        // And in the four-class model, the nonzero entries of the pair's columns.
        std::vector<double> stored;
        for (std::int32_t side : {p.first, p.second}) {
            const std::int32_t column = side == p.first ? p.second - 1 : p.first;
            for (std::int32_t s = first_sv[side]; s < first_sv[side + 1]; ++s) {
                const double v = multi.coef[static_cast<std::size_t>(s) * 3 + column];
                if (v != 0) stored.push_back(v);
            }
        }
        ASSERT_EQ(stored.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(bits(stored[k]), bits(expected[k]));
    }
}

// Samples of `dims` features for labels classes[c] of random sizes; most
// features zero past the third, so that they can be stored either way.
std::string uneven_classes(int n, std::int32_t dims, const std::vector<int>& classes, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> noise(0.0, 0.8);
    std::ostringstream o;
    o.precision(6);
    o << std::fixed;
    for (int i = 0; i < n; ++i) {
        // Class c drawn with weight c + 1: pairs of many sizes.
        const int total = static_cast<int>(classes.size() * (classes.size() + 1) / 2);
        int pick = static_cast<int>(g() % total), c = 0;
        while (pick > c) pick -= ++c;
        o << classes[c] << " 1:" << (c % 2) * 2 + noise(g) << " 2:" << (c / 2) * 2 + noise(g);
        for (std::int32_t d = 3; d <= dims; ++d) {
            if (d == 3 || g() % 4 == 0) o << " " << d << ":" << 0.3 * noise(g);
        }
        o << "\n";
    }
    return o.str();
}

// The pairs of a multi-class training read their kernel from all the samples
// (no copy), each worker's column pool serves all its pairs, and side by
// side the largest pairs go first: each pair still has the bits (alphas and
// rho) of the two-class training on its samples alone, for every thread
// count and problem form. A linear kernel without the offset is solved
// through w, from a copy of the pair's samples.
TEST(Training, PairsReadTheSamplesInPlaceReuseTheirPoolAndGoLargestFirst) {
    struct form {
        const char* name;
        std::int32_t dims;
        int dense;  // as make_samples takes it
        svm_type type;
        bool offset;
        kernel_kind kernel;
        bool in_place;
    };
    for (const form& f : {form{"3 dims dense", 3, 1, svm_type::c_svc, true, kernel_kind::rbf, true},
                          form{"20 dims dense", 20, 1, svm_type::c_svc, true, kernel_kind::rbf, true},
                          form{"20 dims sparse", 20, 0, svm_type::c_svc, true, kernel_kind::rbf, true},
                          form{"20 dims dense, no offset", 20, 1, svm_type::c_svc, false, kernel_kind::rbf, true},
                          form{"20 dims sparse, nu-SVC", 20, 0, svm_type::nu_svc, true, kernel_kind::rbf, true},
                          form{"20 dims dense, linear", 20, 1, svm_type::c_svc, true, kernel_kind::linear, true},
                          form{"20 dims dense, linear, no offset", 20, 1, svm_type::c_svc, false, kernel_kind::linear,
                               false}}) {
        SCOPED_TRACE(f.name);
        scratch_dir dir;
        dir.write("uneven.txt", uneven_classes(500, f.dims, {4, 1, 9, 2, 6}, 3));
        const libsvm_data d = read_libsvm_data((dir / "uneven.txt").string());
        std::vector<int> classes;
        std::vector<std::int32_t> class_of;
        find_classes(d.labels, "uneven", classes, class_of);
        sample_storage X;
        make_samples({{&d.x, nullptr, 0}}, d.x.max_index, f.dense, X);
        ASSERT_EQ(X.view.dense != nullptr, f.dense == 1);
        train_options o;
        o.type = f.type;
        o.offset = f.offset;
        o.kernel.kind = f.kernel;
        o.kernel.gamma = 0.5;
        o.nu = 0.2;
        // Long enough solves that shrinking sets rows aside: the sources are then asked for some rows only.
        o.C = 10;
        o.eps = 1e-6;
        o.keep_pairs = true;
        const trained_svm one = train_svm(X, classes, class_of, o);
        o.threads = 3;
        const trained_svm three = train_svm(X, classes, class_of, o);
        ASSERT_EQ(one.model.coef.size(), three.model.coef.size());
        EXPECT_EQ(0, std::memcmp(one.model.coef.data(), three.model.coef.data(), one.model.coef.size() * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(one.model.rho.data(), three.model.rho.data(), one.model.rho.size() * sizeof(double)));
        std::vector<std::size_t> size_by_turn(three.pairs.size());
        for (const pair_result& p : three.pairs) size_by_turn[static_cast<std::size_t>(p.turn)] = p.samples.size();
        EXPECT_TRUE(std::is_sorted(size_by_turn.rbegin(), size_by_turn.rend()));
        for (std::size_t q = 0; q < one.pairs.size(); ++q) {
            const pair_result& p = one.pairs[q];
            SCOPED_TRACE(std::to_string(classes[p.first]) + " vs " + std::to_string(classes[p.second]));
            EXPECT_EQ(p.read_in_place, f.in_place);
            EXPECT_EQ(three.pairs[q].read_in_place, f.in_place);
            EXPECT_EQ(p.turn, static_cast<std::int64_t>(q));  // one worker: in order
            if (q > 0 && f.in_place) {
                EXPECT_GT(p.pool_bytes_at_start, 0u);
            }
            // The pair alone, its samples copied: a two-class problem on all of them.
            sample_storage alone;
            select_samples(X, p.samples, alone);
            std::vector<std::int32_t> side(p.samples.size());
            for (std::size_t r = 0; r < side.size(); ++r) side[r] = class_of[p.samples[r]] == p.first ? 0 : 1;
            train_options two = o;
            two.threads = 1;
            const trained_svm t = train_svm(alone, {classes[p.first], classes[p.second]}, side, two);
            ASSERT_FALSE(t.pairs[0].read_in_place);
            ASSERT_EQ(t.pairs[0].alpha.size(), p.alpha.size());
            EXPECT_EQ(0, std::memcmp(t.pairs[0].alpha.data(), p.alpha.data(), p.alpha.size() * sizeof(double)));
            EXPECT_EQ(0, std::memcmp(&t.model.rho[0], &one.model.rho[q], sizeof(double)));
        }
    }
}

// ---- the model format ------------------------------------------------------

// Three classes, rbf, rho not zero: every array the classifier indexes.
const char* const small_model =
    "svm_type c_svc\n"
    "kernel_type rbf\n"
    "gamma 0.5\n"
    "nr_class 3\n"
    "total_sv 4\n"
    "rho 0.1 -0.2 0.3\n"
    "label 1 2 3\n"
    "nr_sv 2 1 1\n"
    "SV\n"
    "0.5 0.25 1:1 2:0.5\n"
    "-0.5 0 1:-1\n"
    "0.75 -1 2:1\n"
    "-0.75 0.5 1:0.5 2:0.5\n";

// The model with lines (1-based) replaced, each by several lines or none.
std::string tampered(const std::map<int, std::string>& lines) {
    std::istringstream in(small_model);
    std::string l, out;
    for (int n = 1; std::getline(in, l); ++n) {
        const auto it = lines.find(n);
        out += it != lines.end() ? it->second : l + "\n";
    }
    return out;
}
// Shorthand for the common case of a single replaced line.
std::string tampered(int line, const std::string& by) { return tampered(std::map<int, std::string>{{line, by}}); }

// Models changed as an attacker would: each is refused with its place, by
// the reader and by the predictor, and nothing reads outside an array (the
// sanitizer build and a valgrind run of this test watch that).
// Pairs of very unequal difficulty side by side: two large classes drawn
// from one cloud (a long solve) and three small ones far apart (quick
// ones). Once the quick pairs are done, their workers' threads go to the
// long pair, which runs its last steps on more than one thread and never on
// more than the run's; the model keeps the bits of one thread.
TEST(Training, TheLastPairTakesTheThreadsOfTheFinishedOnes) {
    std::mt19937 g(12);
    std::normal_distribution<double> noise(0.0, 1.0);
    libsvm_data d;
    const double centre[5][2] = {{0, 0}, {0, 0}, {20, 0}, {0, 20}, {20, 20}};
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < (c < 2 ? 1500 : 30); ++i) {
            d.labels.push_back(c);
            for (std::int32_t f = 0; f < 2; ++f) {
                d.x.index.push_back(f + 1);
                d.x.value.push_back(centre[c][f] + noise(g));
            }
            d.x.start.push_back(d.x.index.size());
        }
    }
    d.x.max_index = 2;
    std::vector<int> classes;
    std::vector<std::int32_t> class_of;
    find_classes(d.labels, "unequal", classes, class_of);
    sample_storage X;
    make_samples({{&d.x, nullptr, 0}}, d.x.max_index, 1, X);
    train_options o;
    o.kernel.gamma = 2;
    o.C = 300;
    o.eps = 1e-5;
    o.keep_pairs = true;
    const trained_svm one = train_svm(X, classes, class_of, o);
    o.threads = 4;
    const trained_svm four = train_svm(X, classes, class_of, o);
    ASSERT_EQ(four.pairs.size(), 10u);
    const pair_result& hard = four.pairs[0];  // classes 0 and 1, the largest: taken first
    ASSERT_EQ(hard.turn, 0);
    EXPECT_GT(hard.stats.max_threads, 1) << "the long pair never had the idle workers' threads";
    for (const pair_result& p : four.pairs) EXPECT_LE(p.stats.max_threads, 4);
    ASSERT_EQ(one.model.coef.size(), four.model.coef.size());
    EXPECT_EQ(0, std::memcmp(one.model.coef.data(), four.model.coef.data(), one.model.coef.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(one.model.rho.data(), four.model.rho.data(), one.model.rho.size() * sizeof(double)));
}

// Models changed as an attacker would: each is refused with its place, by
// the reader and by the predictor, and nothing reads outside an array (the
// sanitizer build and a valgrind run of this test watch that).
TEST(ModelFormat, TamperedModelsAreRefusedWithTheirPlace) {
    scratch_dir dir;
    // The second and third points have indices 3 and 7, beyond the model's largest, 2, so the
    // check of the good model also covers features that no support vector has.
    dir.write("points.txt", "1 1:0.5 2:-1\n2 3:1\n3 1:-1 2:1 7:2\n");
    const fs::path good = dir.write("good.model", small_model);
    {
        // The unchanged model has to be read and used first. Without that, the refusals below
        // could come from a mistake in small_model itself.
        const svm_model m = read_svm_model(good.string());
        EXPECT_EQ(m.rho, (std::vector<double>{0.1, -0.2, 0.3}));
        std::vector<int> labels;
        predict_svm(m, read_libsvm_data((dir / "points.txt").string()).x, 1, labels, nullptr);
        EXPECT_EQ(labels.size(), 3u);
    }
    struct tamper {
        const char* name;
        std::string text;
        std::string message;  // after "FILE:"
    };
    // Places can be checked by counting. With nr_class 4, rho needs 4 * 3 / 2 = 6 values but its
    // line of 16 characters holds three, so the complaint is at column 17, just past the end. With
    // nr_class 2 it needs one value, and the second, '-0.2', begins at column 9.
    const std::vector<tamper> cases = {
        {"label repeated", tampered(7, "label 1 2 3\nlabel 1 2 3\nlabel 1 2 3\n"),
         "8:1: 'label' is given again (first on line 7): a model gives each header key once"},
        {"nr_class again after label and nr_sv", tampered(8, "nr_sv 2 1 1\nnr_class 2\n"),
         "9:1: 'nr_class' is given again (first on line 4)"},
        {"rho repeated", tampered(6, "rho 0.1 -0.2 0.3\nrho 1 2 3\n"), "7:1: 'rho' is given again (first on line 6)"},
        {"nr_class larger than the arrays", tampered(4, "nr_class 4\n"),
         "6:17: rho needs nr_class (nr_class - 1) / 2 values"},
        {"nr_class smaller than the arrays", tampered(4, "nr_class 2\n"), "6:9: unexpected '-0.2' after the values of rho"},
        {"label before nr_class", tampered({{4, "label 1 2 3\nnr_class 3\n"}, {7, ""}}),
         "4:1: label comes before nr_class"},
        {"a label too few", tampered(7, "label 1 2\n"), "7:10: label needs nr_class values"},
        {"a label out of range", tampered(7, "label 1 2 3000000000\n"), "7:11: label '3000000000' is out of range"},
        {"nr_sv short of total_sv", tampered(8, "nr_sv 2 1 0\n"), "9:1: nr_sv does not add up to total_sv"},
        {"total_sv beyond the vectors", tampered({{5, "total_sv 5\n"}, {8, "nr_sv 2 1 2\n"}}),
         "14:1: the model ends after 4 of its 5 support vectors"},
        {"a vector short of coefficients", tampered(12, "0.75 2:1\n"), "12:6: coefficient '2:1' is not a number"},
        {"a vector after the last", tampered(13, "-0.75 0.5 1:0.5 2:0.5\n1 1 1:1\n"),
         "14:1: text after the last support vector"},
        {"a decreasing index in a vector", tampered(10, "0.5 0.25 2:1 1:0.5\n"), "10:14: feature index 1 follows index 2"},
        {"a NUL in a key", tampered(3, std::string("gam\0ma 0.5\n", 11)), "3:4: a NUL byte: the file is not text"},
        {"a control byte in a key", tampered(3, "gam\x7fma 0.5\n"), "3:1: 'gam\\x7fma' is not a key"},
        {"no SV line", tampered(9, ""), "9:1: '0.5' is not a key"},
        {"nr_class beyond the classifier's", tampered(4, "nr_class 70000\n"), "4:10: nr_class '70000' is out of range"},
    };
    for (const tamper& t : cases) {
        SCOPED_TRACE(t.name);
        const fs::path file = dir.write("bad.model", t.text);
        try {
            const svm_model m = read_svm_model(file.string());
            // A model accepted by mistake is recorded as a failure and the loop goes on, so one
            // run reports every bad case.
            ADD_FAILURE() << "accepted; expected: " << t.message;
        } catch (const format_error& e) {
            const std::string expected = file.string() + ":" + t.message;
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
        }
        const run_result r = run(quoted(predict_tool) + " points.txt bad.model out.txt", dir.path());
        // Status 2 is how the tools report faults in data, models and files; faults in the command
        // line give 1. A crash would show as a larger number, through the shell.
        EXPECT_EQ(r.status, 2) << r.output;
        // The predictor was given the bare name in its own folder, so its message has "bad.model:"
        // where the reader's has the full path.
        EXPECT_NE(r.output.find("bad.model:" + t.message), std::string::npos) << r.output;
    }
}

// Memory follows the entries stored, not the largest feature index: a few
// samples with an index near 2^31 train and predict in 1 GB of address
// space, to the same bits as the same data with that feature renumbered.
TEST(Training, AHugeFeatureIndexCostsItsEntriesOnly) {
    scratch_dir dir;
    // The @ stands for the index under test. It comes last in its lines and the other indices stop
    // at 3, so both 4 and 2000000000 keep the indices rising.
    const std::string rows = "1 1:1 2:0.5\n-1 2:1\n1 1:0.25 @:1\n-1 3:1 @:-0.5\n1 2:0.75 3:0.5\n";
    auto with = [&](const std::string& index) {
        std::string t = rows;
        // The search starts again at the front after a replacement. It ends because the text put
        // in holds no @ itself.
        for (std::size_t at; (at = t.find('@')) != std::string::npos;) t.replace(at, 1, index);
        return t;
    };
    dir.write("huge.txt", with("2000000000"));
    dir.write("small.txt", with("4"));
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;  // the sanitizer reserves terabytes of address space
#else
    // The limit is in units of 1,024 bytes. A single dense row of 2,000,000,000 doubles would take
    // 16 GB, so storage sized by the largest index could not succeed under it.
    const std::string limit = "ulimit -v 1000000 && ";
#endif
    for (const char* name : {"huge", "small"}) {
        SCOPED_TRACE(name);
        const std::string data = std::string(name) + ".txt", model = std::string(name) + ".model";
        // Gamma is given because its default is 1 / num_features, which follows the largest index
        // and would make the two problems different ones.
        const run_result t = run(limit + quoted(train_tool) + " -q -g 0.5 " + data + " " + model, dir.path());
        ASSERT_EQ(t.status, 0) << t.output;
        const run_result p = run(limit + quoted(predict_tool) + " " + data + " " + model + " " + name + ".out", dir.path());
        ASSERT_EQ(p.status, 0) << p.output;
    }
    const svm_model huge = read_svm_model((dir / "huge.model").string());
    const svm_model small = read_svm_model((dir / "small.model").string());
    // The coefficients and predictions are compared rather than the model files, whose texts
    // differ in the renumbered index.
    ASSERT_EQ(huge.coef.size(), small.coef.size());
    for (std::size_t k = 0; k < huge.coef.size(); ++k) EXPECT_EQ(bits(huge.coef[k]), bits(small.coef[k])) << k;
    EXPECT_EQ(slurp(dir / "huge.out"), slurp(dir / "small.out"));
}

// 1,000 classes of two samples (499,500 pairs): each pair's problem is built
// at its turn and dropped once its coefficients are written, so the peak
// is the coefficients (2,000 x 999 doubles, 16 MB) and not a record of
// every pair. The model still gives each training sample its own class.
TEST(Training, ManyClassesInTheMemoryOfTheirCoefficients) {
    scratch_dir dir;
    std::ostringstream data;
    for (int c = 1; c <= 1000; ++c) {
        // Twins lie 1 apart and neighbouring classes at least 9. With gamma 0.5 the kernel is
        // exp(-0.5), about 0.61, between twins and exp(-40.5), below 1e-17, to the next class, so
        // each class is easy to tell.
        for (int twin = 0; twin < 2; ++twin) data << c << " 1:" << c * 10 + twin << "\n";
    }
    dir.write("many.txt", data.str());
    // The trainer is started by hand instead of through run(), because wait4 then reports the peak
    // memory of this one process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // In the child only _exit is used: a normal exit or a return would run the test program's
        // own cleanup a second time, and here that includes removing the scratch folder. The
        // statuses 126 and 127 mark a failed chdir or exec, so neither passes for a training run
        // that succeeded.
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl(train_tool.c_str(), train_tool.c_str(), "-q", "-g", "0.5", "many.txt", "many.model",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own memory would be counted
    // Linux counts ru_maxrss in kilobytes, so the bound is 80 MB. That leaves room for the program
    // and its data beside the 16 MB of coefficients.
    EXPECT_LT(usage.ru_maxrss, 80 * 1024) << "peak resident kilobytes";
#endif
    const svm_model m = read_svm_model((dir / "many.model").string());
    ASSERT_EQ(m.nr_class(), 1000);
    // Class c was trained at 10c and 10c + 1, so these are training points: the first twin of
    // classes 17 and 999 and the second twin of class 500.
    dir.write("some.txt", "17 1:170\n500 1:5001\n999 1:9990\n");
    const run_result p = run(quoted(predict_tool) + " some.txt many.model some.out", dir.path());
    ASSERT_EQ(p.status, 0) << p.output;
    EXPECT_EQ(slurp(dir / "some.out"), "17\n500\n999\n");
}

// ---- round trips through svm-predict --------------------------------------

// The peak resident kilobytes of the trainer run with args in dir.
long training_peak_kib(const scratch_dir& dir, const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(train_tool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(train_tool.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return usage.ru_maxrss;
}

// Ten classes side by side on eight threads take the memory of one: the
// pairs read the samples in place (a copy of each running pair's would add
// about 25 MB here), and the cache (-m) is the whole process's.
TEST(Training, TenClassesOnEightThreadsInTheMemoryOfOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own memory would be counted";
#endif
    scratch_dir dir;
    {
        // 10,000 samples of 200 features, stored dense (16 MB).
        std::mt19937 g(4);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::ofstream out(dir / "ten.txt");
        char text[32];
        for (int i = 0; i < 10000; ++i) {
            const int c = i % 10;
            out << c;
            for (int d = 1; d <= 200; ++d) {
                std::snprintf(text, sizeof text, " %d:%.3f", d, (d % 10 == c ? 1.5 : 0.0) + noise(g));
                out << text;
            }
            out << "\n";
        }
    }
    const std::vector<std::string> common{"-q", "-m", "8", "-e", "0.1", "-g", "0.005", "ten.txt", "ten.model"};
    std::vector<long> peak;
    for (const char* threads : {"1", "8"}) {
        std::vector<std::string> args{"-j", threads};
        args.insert(args.end(), common.begin(), common.end());
        peak.push_back(training_peak_kib(dir, args));
    }
    EXPECT_LT(peak[1], peak[0] + 8 * 1024) << "peak resident kilobytes on 1 and 8 threads";
}

TEST(RoundTrip, SvmPredictGivesOurLabels) {
    scratch_dir dir;
    dir.write("four.txt", clouds(400, {3, 1, -2, 7}, 5));
    dir.write("two.txt", clouds(300, {1, -1}, 6));
    struct problem {
        std::string data, flags;
    };
    for (const problem& p :
         {problem{heart, ""}, problem{heart, "-t 1 -d 2 -r 1 -c 4"}, problem{heart, "-t 0"},
          problem{"two.txt", "-t 3 -g 0.05 -r 0"}, problem{"four.txt", "-j 3"}, problem{"four.txt", "-g 2 -c 10"}}) {
        SCOPED_TRACE(p.data + " " + p.flags);
        const run_result r = run(quoted(train_tool) + " -q " + p.flags + " " + quoted(p.data) + " m.model", dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        const run_result ours = run(quoted(predict_tool) + " " + quoted(p.data) + " m.model ours.txt", dir.path());
        ASSERT_EQ(ours.status, 0) << ours.output;
        EXPECT_NE(ours.output.find("Accuracy = "), std::string::npos);
        if (svm_predict.empty()) continue;
        const run_result theirs = run(quoted(svm_predict) + " " + quoted(p.data) + " m.model theirs.txt", dir.path());
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        EXPECT_EQ(slurp(dir / "ours.txt"), slurp(dir / "theirs.txt"));
        EXPECT_EQ(ours.output, theirs.output);  // the same accuracy line
    }
    if (svm_predict.empty()) GTEST_SKIP() << "svm-predict is not installed: only our own predictions were made";
}

// The RBF kernel of a data file written as a precomputed kernel: rows
// "label 0:serial K(x, x_1) ...", against the training samples (train)
// or the file's own (train == data).
std::string precomputed_rbf(const libsvm_data& data, const libsvm_data& train, double gamma) {
    // Spreads a sample over dims columns, with zeros where the file has no entry. Both samples of
    // a kernel value must be given the same length, as the distance runs over all of it.
    auto dense = [](const libsvm_data& d, std::int32_t s, std::int32_t dims) {
        std::vector<double> x(static_cast<std::size_t>(dims), 0.0);
        for (std::size_t p = d.x.start[s]; p < d.x.start[s + 1]; ++p) x[d.x.index[p] - 1] = d.x.value[p];
        return x;
    };
    // The larger of the two, since an index may occur in one file and not in the other.
    const std::int32_t dims = std::max(data.x.max_index, train.x.max_index);
    std::ostringstream o;
    // Seventeen significant digits bring a double back from text unchanged, so a kernel value read
    // by the tool is the one computed here.
    o.precision(17);
    for (std::int32_t r = 0; r < data.x.rows(); ++r) {
        const std::vector<double> a = dense(data, r, dims);
        // Entry 0 carries the row's serial number, counted from 1. A support vector in the model
        // refers to its training row by this number.
        o << data.labels[r] << " 0:" << r + 1;
        for (std::int32_t s = 0; s < train.x.rows(); ++s) {
            const std::vector<double> b = dense(train, s, dims);
            double d2 = 0;
            for (std::int32_t k = 0; k < dims; ++k) d2 += (a[k] - b[k]) * (a[k] - b[k]);
            // Column s + 1 is the kernel with training sample s + 1. For training points 0 and 1
            // on a line and gamma 0.3, the row of the first would read 0:1 1:1 2:0.74..., as
            // exp(-0.3) is about 0.7408.
            o << " " << s + 1 << ":" << std::exp(-gamma * d2);
        }
        o << "\n";
    }
    return o.str();
}

// Trains twice on the same problem, once from features and once from a kernel matrix written out
// beforehand, and wants the same labels from both. Rows to be predicted hold kernel values against
// the training samples, so k-test.txt is built from both files.
TEST(RoundTrip, PrecomputedKernelGivesTheLabelsOfItsFeatures) {
    scratch_dir dir;
    dir.write("four.txt", clouds(240, {3, 1, -2, 7}, 8));
    dir.write("four-test.txt", clouds(120, {3, 1, -2, 7}, 9));
    for (const std::string& name : {heart, std::string("four.txt")}) {
        SCOPED_TRACE(name);
        const bool two = name == heart;
        const std::string test = two ? heart : "four-test.txt";
        // The file made here is opened in this process by its full path, while the tools find it
        // by its bare name because run() changes into the folder.
        const libsvm_data train = read_libsvm_data(two ? heart : (dir / name).string());
        const libsvm_data held = read_libsvm_data(two ? heart : (dir / test).string());
        dir.write("k-train.txt", precomputed_rbf(train, train, 0.3));
        dir.write("k-test.txt", precomputed_rbf(held, train, 0.3));
        // Both runs share C = 2, and the 0.3 passed with -g is the gamma the kernel files were
        // written with; the two must change together.
        for (const std::string& flags :
             {std::string("-g 0.3 ") + quoted(name) + " f.model", std::string("-t 4 k-train.txt k.model")}) {
            const run_result r = run(quoted(train_tool) + " -q -c 2 " + flags, dir.path());
            ASSERT_EQ(r.status, 0) << r.output;
        }
        ASSERT_EQ(run(quoted(predict_tool) + " " + quoted(test) + " f.model f.txt", dir.path()).status, 0);
        ASSERT_EQ(run(quoted(predict_tool) + " k-test.txt k.model k.txt", dir.path()).status, 0);
        EXPECT_EQ(slurp(dir / "k.txt"), slurp(dir / "f.txt"));
        const std::string model = slurp(dir / "k.model");
        // The first two lines take 15 and 24 characters, so 41 reaches two characters into the
        // third. That it starts with "nr" shows that no gamma line is written for a precomputed
        // kernel.
        EXPECT_EQ(model.substr(0, 41), "svm_type c_svc\nkernel_type precomputed\nnr");
        // Support vectors are their serial numbers: "coefficients 0:serial".
        const svm_model m = read_svm_model((dir / "k.model").string());
        EXPECT_TRUE(m.precomputed);
        // One entry per support vector: its serial number and no kernel values.
        for (std::int32_t s = 0; s < m.total_sv(); ++s) ASSERT_EQ(m.sv.start[s + 1] - m.sv.start[s], 1u);
        if (svm_predict.empty()) continue;
        const run_result theirs = run(quoted(svm_predict) + " k-test.txt k.model theirs.txt", dir.path());
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        EXPECT_EQ(slurp(dir / "theirs.txt"), slurp(dir / "k.txt"));
    }
    if (svm_predict.empty()) GTEST_SKIP() << "svm-predict is not installed: only our own predictions were made";
}

// A smooth function of three features plus noise, its level far from zero.
std::string regression_data(int n, double level, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::ostringstream o;
    o.precision(17);
    for (int i = 0; i < n; ++i) {
        // The three draws happen in the order of the declarators. For one seed the features and
        // the noise are therefore the same whatever the level, which the test on the level of the
        // targets depends on.
        const double a = u(g), b = u(g), c = u(g);
        // Without noise the target lies between level and level + 15, as sin(3a) stays within 0
        // and 1 for a in [0, 1). The third feature has no influence on it.
        o << level + 10 * std::sin(3 * a) + 5 * b + noise(g) << " 1:" << a << " 2:" << b << " 3:" << c << "\n";
    }
    return o.str();
}

std::vector<double> read_values(const fs::path& p) {
    std::ifstream in(p);
    std::vector<double> v;
    // Reading stops at the end or at the first text that is not a number, without an error.
    // Callers check the number of values to notice an output that is cut short.
    for (double x; in >> x;) v.push_back(x);
    return v;
}

// 150 samples of a regression written to reg.txt, read back, and their RBF
// kernel (gamma 0.5): what the tool trains on, for the solves it must match.
struct regression_case {
    scratch_dir dir;
    libsvm_data d = read_libsvm_data(dir.write("reg.txt", regression_data(150, 40.0, 3)).string());
    std::int32_t n = d.x.rows();
    std::vector<double> X;
    sample_matrix samples = dense_samples(d, X);
    kernel_source K{samples, rbf(0.5), nullptr, nullptr};

    static kernel_function rbf(double gamma) {
        kernel_function f;
        f.gamma = gamma;
        return f;
    }
    // The 2N-variable Hessian [K -K; -K K] of a regression's dual, dense.
    std::vector<double> paired_hessian() const {
        std::vector<double> column(n), Q(4 * static_cast<std::size_t>(n) * n);
        for (std::int32_t j = 0; j < 2 * n; ++j) {
            const std::int32_t b = j % n;
            double* out = column.data();
            K.compute(&b, 1, nullptr, n, &out, 1);
            for (std::int32_t r = 0; r < 2 * n; ++r)
                Q[static_cast<std::size_t>(j) * 2 * n + r] = ((r < n) == (j < n)) ? column[r % n] : -column[r % n];
        }
        return Q;
    }
};

TEST(Regression, SolutionHasTheSolversBits) {
    // The dual in beta = a - a* (centred targets r, min 0.5 beta'K beta - r'beta + p |beta|_1,
    // |beta_i| <= C) solved directly against the tool's coefficients, for every thread count and
    // cache size; and that optimum is the 2N-variable box QP's over a dense [K -K; -K K].
    regression_case rc;
    const libsvm_data& d = rc.d;
    const std::int32_t n = rc.n;
    const kernel_source& K = rc.K;
    const scratch_dir& dir = rc.dir;
    double mean = 0;
    for (double y : d.labels) mean += y;
    mean /= n;
    std::vector<double> c(n), w(n, 0.2), lb(n, -3.0), ub(n, 3.0), beta(n, 0.0);
    for (std::int32_t i = 0; i < n; ++i) c[i] = -(d.labels[i] - mean);
    qp_options o;
    o.eps = 1e-4;
    ASSERT_EQ(solve_box_qp(K, c.data(), w.data(), lb.data(), ub.data(), beta.data(), o).status,
              qp_status::converged);
    std::vector<double> expected;
    for (double b : beta) {
        if (b != 0) expected.push_back(b);
    }
    for (const char* flags : {"-j 1", "-j 3", "-j 1 -m 0.01"}) {
        SCOPED_TRACE(flags);
        const run_result r = run(
            quoted(train_tool) + " -q -s 3 -o 0 -c 3 -p 0.2 -g 0.5 -e 1e-4 " + flags + " reg.txt reg.model", dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        const svm_model m = read_svm_model((dir / "reg.model").string());
        ASSERT_TRUE(m.regression());
        ASSERT_EQ(m.coef.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(bits(m.coef[k]), bits(expected[k])) << k;
        EXPECT_EQ(bits(m.rho[0]), bits(-mean));
    }
    const std::vector<double> Q = rc.paired_hessian();
    std::vector<double> c2(2 * n), lb2(2 * n, 0.0), ub2(2 * n, 3.0), a(2 * n, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        c2[i] = 0.2 + c[i];
        c2[n + i] = 0.2 - c[i];
    }
    o.eps = 1e-9;
    ASSERT_EQ(solve_box_qp(dense_source(Q.data(), 2 * n), c2.data(), lb2.data(), ub2.data(), a.data(), o).status,
              qp_status::converged);
    // At eps 1e-4 the coefficients are near the 2N problem's exact ones (kernel rows differ: K is well conditioned here).
    for (std::int32_t i = 0; i < n; ++i) EXPECT_NEAR(beta[i], a[i] - a[n + i], 1e-3) << i;
}

// With the offset (the default) the tool's model is the 2N-variable problem
// with e'(a - a*) = 0 on the paired Hessian, bit for bit, rho its multiplier:
// on a dense [K -K; -K K] with the same elements the solve is the same.
TEST(Regression, OffsetModelIsTheEqualitySolve) {
    regression_case rc;
    const libsvm_data& d = rc.d;
    const std::int32_t n = rc.n;
    const scratch_dir& dir = rc.dir;
    const std::vector<double> Q = rc.paired_hessian();
    std::vector<double> c(2 * n), y2(2 * n), lb(2 * n, 0.0), ub(2 * n, 3.0), a(2 * n, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        c[i] = 0.2 - d.labels[i];
        c[n + i] = 0.2 + d.labels[i];
        y2[i] = 1.0;
        y2[n + i] = -1.0;
    }
    qp_options o;
    o.eps = 1e-4;
    qp_equality eq;
    eq.y = y2.data();
    const qp_result r = solve_box_qp(dense_source(Q.data(), 2 * n), c.data(), lb.data(), ub.data(), a.data(), o, eq);
    ASSERT_EQ(r.status, qp_status::converged);
    std::vector<double> expected;
    for (std::int32_t i = 0; i < n; ++i) {
        if (a[i] - a[n + i] != 0) expected.push_back(a[i] - a[n + i]);
    }
    for (const char* flags : {"-j 1", "-j 3", "-j 1 -m 0.01"}) {
        SCOPED_TRACE(flags);
        const run_result t = run(
            quoted(train_tool) + " -q -s 3 -c 3 -p 0.2 -g 0.5 -e 1e-4 " + flags + " reg.txt reg.model", dir.path());
        ASSERT_EQ(t.status, 0) << t.output;
        const svm_model m = read_svm_model((dir / "reg.model").string());
        ASSERT_EQ(m.type, svm_type::epsilon_svr);
        ASSERT_EQ(m.coef.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(bits(m.coef[k]), bits(expected[k])) << k;
        EXPECT_EQ(bits(m.rho[0]), bits(r.rho));
    }
}

TEST(Regression, RoundTripThroughSvmPredictAndTheLevelOfTheTargets) {
    scratch_dir dir;
    std::vector<double> at_zero;
    for (double level : {0.0, 1000.0}) {
        SCOPED_TRACE(level);
        dir.write("reg.txt", regression_data(300, level, 4));
        ASSERT_EQ(run(quoted(train_tool) + " -q -s 3 -o 0 -c 10 -g 2 -p 0.1 reg.txt reg.model", dir.path()).status, 0);
        const run_result ours = run(quoted(predict_tool) + " reg.txt reg.model ours.txt", dir.path());
        ASSERT_EQ(ours.status, 0) << ours.output;
        EXPECT_NE(ours.output.find("Mean squared error = "), std::string::npos) << ours.output;
        const std::vector<double> v = read_values(dir / "ours.txt");
        ASSERT_EQ(v.size(), 300u);
        // Centred targets: the level is the model's rho, so the fit does not depend on it.
        if (level == 0.0) {
            at_zero = v;
        } else {
            for (std::size_t i = 0; i < v.size(); ++i) ASSERT_NEAR(v[i] - level, at_zero[i], 1e-6) << i;
        }
        if (svm_predict.empty()) continue;
        const run_result theirs = run(quoted(svm_predict) + " reg.txt reg.model theirs.txt", dir.path());
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        EXPECT_EQ(ours.output, theirs.output);  // the same error and correlation lines
        const std::vector<double> w = read_values(dir / "theirs.txt");
        ASSERT_EQ(w.size(), v.size());
        // The same values but for the last bits: svm-predict sums its kernel in its own order.
        for (std::size_t i = 0; i < v.size(); ++i) ASSERT_NEAR(w[i], v[i], 1e-12 * std::fabs(v[i]) + 1e-12) << i;
    }
    // A precomputed RBF kernel of the same data fits the same function (its
    // kernel values differ from the trainer's in their last bits only).
    dir.write("k.txt", precomputed_rbf(read_libsvm_data((dir / "reg.txt").string()),
                                       read_libsvm_data((dir / "reg.txt").string()), 2.0));
    ASSERT_EQ(run(quoted(train_tool) + " -q -s 3 -o 0 -t 4 -c 10 -p 0.1 k.txt k.model", dir.path()).status, 0);
    ASSERT_EQ(run(quoted(predict_tool) + " k.txt k.model k-out.txt", dir.path()).status, 0);
    const std::vector<double> feature_fit = read_values(dir / "ours.txt"), kernel_fit = read_values(dir / "k-out.txt");
    ASSERT_EQ(kernel_fit.size(), feature_fit.size());
    for (std::size_t i = 0; i < kernel_fit.size(); ++i) ASSERT_NEAR(kernel_fit[i], feature_fit[i], 1e-3) << i;
    const run_result cv = run(quoted(train_tool) + " -q -s 3 -c 10 -g 2 -v 5 reg.txt", dir.path());
    ASSERT_EQ(cv.status, 0) << cv.output;
    EXPECT_NE(cv.output.find("Cross Validation Mean squared error = "), std::string::npos) << cv.output;
    EXPECT_NE(cv.output.find("Cross Validation Squared correlation coefficient = "), std::string::npos);
    if (svm_predict.empty()) GTEST_SKIP() << "svm-predict is not installed: only our own predictions were made";
}

TEST(Probabilities, SvmPredictPrintsOurProbabilities) {
    scratch_dir dir;
    dir.write("four.txt", clouds(300, {3, 1, -2, 7}, 12));
    dir.write("reg.txt", regression_data(200, 30.0, 6));
    struct problem {
        std::string data, flags;
    };
    for (const problem& p : {problem{heart, ""}, problem{heart, "-w1 2 -c 4"}, problem{"four.txt", "-g 0.5"},
                             problem{"reg.txt", "-s 3 -c 10 -g 2"}}) {
        SCOPED_TRACE(p.data + " " + p.flags);
        // The model is the same bits on one thread and on four (threads that
        // sleep at barriers: the many small cross-validation solves on a
        // loaded machine would otherwise spin for minutes).
        for (const char* threads : {"1", "4"}) {
            const run_result r = run("OMP_WAIT_POLICY=passive " + quoted(train_tool) + " -q -b 1 -n " + threads + " " +
                                         p.flags + " " + quoted(p.data) + " m" + threads + ".model",
                                     dir.path());
            ASSERT_EQ(r.status, 0) << r.output;
        }
        // The whole files are compared as text, so the sigmoid parameters and the coefficients
        // must agree to the digit between the thread counts.
        const std::string model = slurp(dir / "m1.model");
        EXPECT_EQ(model, slurp(dir / "m4.model"));
        // The line break in front makes this a key at the start of a line. The regression model
        // must have it as well.
        EXPECT_NE(model.find("\nprobA "), std::string::npos);
        const run_result ours =
            run(quoted(predict_tool) + " -b 1 " + quoted(p.data) + " m1.model ours.txt", dir.path());
        ASSERT_EQ(ours.status, 0) << ours.output;
        if (svm_predict.empty()) continue;
        const run_result theirs =
            run(quoted(svm_predict) + " -b 1 " + quoted(p.data) + " m1.model theirs.txt", dir.path());
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        EXPECT_EQ(ours.output, theirs.output);
        if (p.flags.find("-s 3") == std::string::npos) {  // regression's values differ in their last bits
            EXPECT_EQ(slurp(dir / "ours.txt"), slurp(dir / "theirs.txt"));
        }
    }
    if (svm_predict.empty()) GTEST_SKIP() << "svm-predict is not installed: only our own predictions were made";
}

TEST(Probabilities, SigmoidFitIsTheLikelihoodsMinimum) {
    // Overlapping decision values: the fit is where the gradient of the
    // negative log-likelihood (on Platt's targets) vanishes.
    std::mt19937 g(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> f, y;
    for (int i = 0; i < 400; ++i) {
        // Every third value is negative, beginning with the first: 134 of the 400, and 266
        // positive. Their means are 0.8 on either side of zero with noise of 1, so the two groups
        // overlap widely.
        y.push_back(i % 3 == 0 ? -1.0 : 1.0);
        f.push_back(0.8 * y.back() + noise(g));
    }
    double A = 0, B = 0;
    fit_sigmoid(f, y, A, B);
    EXPECT_LT(A, 0.0);  // larger decision values, more probably +1
    double positive = 0;
    for (double v : y) positive += v > 0;
    // Platt's targets stop short of 1 and 0. Here they are 267 / 268, about 0.996, for the 266
    // positive values, and 1 / 136, about 0.0074, for the 134 negative ones.
    const double high = (positive + 1) / (positive + 2), low = 1 / (400 - positive + 2);
    double gA = 0, gB = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The probability is 1 / (1 + exp(A f + B)), so the derivative of the negative
        // log-likelihood is the sum of (target - probability), multiplied by f for A and by 1 for
        // B. Both sums are zero at the minimum.
        const double d = (y[i] > 0 ? high : low) - sigmoid_probability(f[i], A, B);
        gA += f[i] * d;
        gB += d;
    }
    EXPECT_LT(std::fabs(gA), 1e-5);
    EXPECT_LT(std::fabs(gB), 1e-5);
    // Separable values stay finite.
    fit_sigmoid({-3, -2, 2, 3}, {-1, -1, 1, 1}, A, B);
    // With targets of exactly 1 and 0, the slope for separated values would grow without end. Two
    // values on each side give targets 3 / 4 and 1 / 4, which a finite slope can meet.
    EXPECT_TRUE(std::isfinite(A) && std::isfinite(B));
    EXPECT_LT(A, 0.0);
}

// svm-train's models have offsets (rho) and their own coefficient layout:
// our predictor gives svm-predict's labels and accuracy line for them.
TEST(RoundTrip, SvmTrainModelsWithOffsetsGiveSvmPredictsLabels) {
    // This test skips at once, before making any files: it trains with svm-train and compares with
    // svm-predict, so nothing is left to check if one of them is missing.
    if (svm_train.empty() || svm_predict.empty()) GTEST_SKIP() << "svm-train or svm-predict is not installed";
    scratch_dir dir;
    dir.write("four.txt", clouds(400, {3, 1, -2, 7}, 8));
    struct problem {
        std::string data, flags;
    };
    for (const problem& p : {problem{heart, ""}, problem{heart, "-t 1 -d 2 -r 1 -c 4"}, problem{heart, "-t 0 -c 0.1"},
                             problem{"four.txt", "-g 2 -c 10"}}) {
        SCOPED_TRACE(p.data + " " + p.flags);
        const run_result r = run(quoted(svm_train) + " -q " + p.flags + " " + quoted(p.data) + " m.model", dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        const svm_model m = read_svm_model((dir / "m.model").string());
        double largest = 0;
        for (double rho : m.rho) largest = std::max(largest, std::fabs(rho));
        // Our own two-class models have rho 0, so a predictor that ignored the offsets could pass
        // on them. This makes sure that svm-train's models put them to use.
        ASSERT_GT(largest, 0.05);  // the offsets matter
        const run_result ours = run(quoted(predict_tool) + " " + quoted(p.data) + " m.model ours.txt", dir.path());
        ASSERT_EQ(ours.status, 0) << ours.output;
        const run_result theirs = run(quoted(svm_predict) + " " + quoted(p.data) + " m.model theirs.txt", dir.path());
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        EXPECT_EQ(slurp(dir / "ours.txt"), slurp(dir / "theirs.txt"));
        EXPECT_EQ(ours.output, theirs.output);
    }
}

TEST(RoundTrip, SvmGridRunsOurTrainer) {
    if (svm_grid.empty()) GTEST_SKIP() << "svm-grid is not installed";
    scratch_dir dir;
    // Each range is begin, end, step, so log2 C takes -1 and 1 and log2 gamma -3 and -1: four
    // points, each a 3-fold cross-validation by our trainer. The two null arguments turn off the
    // plot and the result file. svm-grid must be able to read the rate our trainer prints, which
    // is what is tested.
    const run_result r =
        run(quoted(svm_grid) + " -log2c -1,1,2 -log2g -3,-1,2 -v 3 -gnuplot null -out null -svmtrain " +
                quoted(train_tool) + " " + quoted(heart),
            dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // Its last line: the best C, gamma and cross-validation rate.
    std::istringstream last(r.output.substr(r.output.find_last_of('\n', r.output.size() - 2) + 1));
    // The search for the last line starts at the last character but one, to pass over the final
    // line end: in "a\nb\n" it finds the break at position 1 and keeps "b\n". If there is just one
    // line, nothing is found, and npos + 1 wraps to 0, which keeps the whole text.
    double C = 0, gamma = 0, rate = 0;
    ASSERT_TRUE(last >> C >> gamma >> rate) << r.output;
    EXPECT_GT(rate, 70.0);
    EXPECT_LE(rate, 100.0);
}

// A model of 2,000 classes (two of them with a support vector each) on 200
// rows: the decision values of every row and pair would take 3.2 GB, the
// votes of a batch of rows take kilobytes. Run in 1 GB of address space.
TEST(Prediction, ManyClassesStreamInBoundedMemory) {
    scratch_dir dir;
    const int k = 2000;
    std::ostringstream m;
    m << "svm_type c_svc\nkernel_type linear\nnr_class " << k << "\ntotal_sv 2\nrho";
    // One offset per pair: 2000 * 1999 / 2 = 1,999,000 zeros.
    for (int p = 0; p < k * (k - 1) / 2; ++p) m << " 0";
    m << "\nlabel";
    for (int c = 1; c <= k; ++c) m << " " << c;
    m << "\nnr_sv 1 1";
    for (int c = 3; c <= k; ++c) m << " 0";
    // Class 1 wins its pairs with classes 3.. when x1 > 0, class 2 when x2 > 0;
    // their own pair decides: x1 - 3 x2 > 0 for class 1.
    m << "\nSV\n";
    // Each support vector has k - 1 = 1,999 coefficients. Class 1's are all 1. Class 2's first
    // column belongs to its pair with class 1 and holds -3, followed by 1,998 ones for the pairs
    // with the later classes.
    for (int c = 1; c < k; ++c) m << "1 ";
    m << "1:1\n-3";
    for (int c = 2; c < k; ++c) m << " 1";
    m << " 2:1\n";
    dir.write("many.model", m.str());
    std::mt19937 g(3);
    // The draws start at 0.1, so both features are positive and classes 1 and 2 each win their
    // 1,998 pairs with the others. Only their own pair is then left to decide the label.
    std::uniform_real_distribution<double> u(0.1, 1.0);
    std::ostringstream data, expected;
    // Written with 17 digits so that the tool reads the same x1 and x2 from which the expected
    // label is computed. With x1 = 0.9 and x2 = 0.2 that is 0.9 - 0.6 > 0, label 1; with x2 = 0.5
    // it is negative, label 2.
    data.precision(17);
    for (int r = 0; r < 200; ++r) {
        const double x1 = u(g), x2 = u(g);
        // The label in the data file is a constant placeholder. The test looks at the predicted
        // labels and not at the accuracy.
        data << 1 << " 1:" << x1 << " 2:" << x2 << "\n";
        expected << (x1 - 3 * x2 > 0 ? 1 : 2) << "\n";
    }
    dir.write("rows.txt", data.str());
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;  // the sanitizer reserves terabytes of address space
#else
    const std::string limit = "ulimit -v 1000000 && ";
#endif
    const run_result r = run(limit + quoted(predict_tool) + " -q rows.txt many.model out.txt", dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(dir / "out.txt"), expected.str());
}

// ---- exit statuses and failed writes --------------------------------------

TEST(ExitStatus, EveryKindOfFailure) {
    scratch_dir dir;
    dir.write("bad.txt", "1 1:0.5\n-1 3:1 2:1\n");
    dir.write("one.txt", "1 1:0.5\n1 2:1\n");
    dir.write("empty.txt", "");
    dir.write("fraction.txt", "1 1:0.5\n0.5 2:1\n");
    dir.write("huge.txt", "1 1:0.5\n1e300 2:1\n");
    dir.write("large.txt", "1 1:0.5\n-1 1:1\n3000000000 2:1\n");
    dir.write("bad.model", "svm_type nu_svm\n");
    dir.write("serial.txt", "1 0:1 1:1 2:0.5\n-1 0:3 1:0.5 2:1\n");
    dir.write("repeated.txt", "1 0:1 1:2 2:1\n-1 0:1 1:1 2:2\n");
    dir.write("short.txt", "1 0:1 1:2 2:1\n-1 0:2 1:1\n");
    dir.write("gap.txt", "1 0:1 1:2 2:1 3:0\n-1 0:2 1:1 2:2 3:0\n1  0:3  1:0  3:1\n");
    dir.write("short-prob.model",
              "svm_type c_svc\nkernel_type linear\nnr_class 3\ntotal_sv 0\nrho 0 0 0\n"
              "label 1 2 3\nprobA 1 2\n");
    dir.write("serial.model",
              "svm_type c_svc\nkernel_type precomputed\nnr_class 2\ntotal_sv 1\nrho 0\n"
              "label 1 -1\nnr_sv 1 0\nSV\n0.5 0:1.5\n");
    dir.write("svr.model", "svm_type epsilon_svr\nkernel_type linear\nnr_class 2\ntotal_sv 0\nrho 0\nSV\n");
    const std::string train = quoted(train_tool) + " ", predict = quoted(predict_tool) + " ";
    const std::string h = quoted(heart);
    ASSERT_EQ(run(train + "-q " + h + " good.model", dir.path()).status, 0);
    struct expectation {
        std::string command;
        int status;
        std::string says;
    };
    const std::vector<expectation> cases = {
        {train, 1, "Usage: boxdescent-train"},
        {train + "-x 1 " + h, 1, "unknown option -x"},
        {train + "-c " + h, 1, "needs a number"},
        {train + "-c abc " + h, 1, "-c needs a number, not 'abc'"},
        {train + "-t 4 " + h, 2, ":1:4: a row of a precomputed kernel starts with 0:serial"},
        {train + "-t 4 serial.txt", 2, "serial.txt:2: the serial number 0:3 is not a whole number in [1, 2]"},
        {train + "-t 4 repeated.txt", 2, "repeated.txt:2:4: the serial number 0:1 is line 1's too"},
        {train + "-t 4 short.txt", 2, "short.txt:2:11: the row has no value 2:K(x, x_2)"},
        {train + "-t 4 gap.txt", 2, "gap.txt:3:14: the row has no value 2:K(x, x_2)"},
        {train + "-h 2 " + h, 1, "-h must be 0 or 1"},
        {train + "-g -0.5 " + h, 1, "gamma < 0 is not allowed (gamma is -0.5)"},
        {train + "-v 1 " + h, 1, "at least 2"},
        {train + h + " a b", 1, "too many arguments"},
        {train + "missing.txt", 2, "missing.txt: cannot open: No such file or directory"},
        {train + "bad.txt", 2, "bad.txt:2:8: feature index 2 follows index 3"},
        {train + "one.txt", 2, "a classifier needs at least two classes"},
        {train + "empty.txt", 2, "empty.txt: the file holds no samples"},
        {train + "fraction.txt", 2, "fraction.txt:2:1: the label 0.5 is not a whole number"},
        {train + "huge.txt", 2, "huge.txt:2:1: the label 1e+300 is out of range: a class label must be a whole number"},
        {train + "large.txt", 2, "large.txt:3:1: the label 3000000000 is out of range"},
        {train + "-q " + h + " no/such/folder/m.model", 2,
         "cannot write no/such/folder/m.model: No such file or directory"},
        {train + "-q " + h + " /dev/full", 2, "cannot write /dev/full: No space left on device"},
        {predict, 1, "Usage: boxdescent-predict"},
        {predict + h + " good.model", 1, "Usage: boxdescent-predict"},
        {predict + "-z " + h + " good.model out.txt", 1, "unknown option -z"},
        {predict + h + " bad.model out.txt", 2, "bad.model:1:10: svm_type nu_svm is not supported"},
        {predict + h + " missing.model out.txt", 2, "missing.model: cannot open"},
        {predict + "bad.txt good.model out.txt", 2, "bad.txt:2:8:"},
        {predict + h + " good.model /dev/full", 2, "cannot write /dev/full: No space left on device"},
        {predict + h + " good.model no/such/out.txt", 2, "cannot write no/such/out.txt"},
        {predict + h + " short-prob.model out.txt", 2, "short-prob.model:7:10: probA needs 3 values"},
        {predict + "serial.txt serial.model out.txt", 2, "serial.model:9:1: the support vector's serial number"},
        {predict + "-b 1 " + h + " svr.model out.txt", 2, "svr.model: the model holds no probability model"},
        {predict + "-b 1 " + h + " good.model out.txt", 2, "good.model: the model holds no probability model"},
        {predict + "-q " + h + " good.model out.txt", 0, ""},
    };
    for (const expectation& e : cases) {
        SCOPED_TRACE(e.command);
        const run_result r = run(e.command, dir.path());
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, e.status) << r.output;
        EXPECT_NE(r.output.find(e.says), std::string::npos) << r.output;
    }
    // Nothing half-written is left behind: the folder holds what it held, and out.txt.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bad.model", "bad.txt", "command-output.txt", "empty.txt",
                                               "fraction.txt", "gap.txt", "good.model", "huge.txt", "large.txt",
                                               "one.txt", "out.txt", "repeated.txt", "serial.model", "serial.txt",
                                               "short-prob.model", "short.txt", "svr.model"}));
}

// -j within [1, 1024] whose threads cannot start (an address space too small
// for their stacks): OpenMP's runtime would print "Thread creation failed"
// and end the tool with status 1, as for a usage error. The tools say how
// many could start and end with status 2, writing nothing.
TEST(ExitStatus, ThreadsThatCannotStartAreSaidSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory needs more address space than the limit leaves";
#else
    scratch_dir dir;
    const std::string train = quoted(train_tool), predict = quoted(predict_tool), h = quoted(heart);
    ASSERT_EQ(run(train + " -q " + h + " good.model", dir.path()).status, 0);
    const std::string limit = "ulimit -v 1500000; ";  // KiB: room for the tool, not for 1000 stacks of 8 MiB
    for (const std::string& command : {train + " -q -j 1000 " + h + " m.model", predict + " -j 1000 " + h + " good.model out.txt"}) {
        SCOPED_TRACE(command);
        const run_result r = run("sh -c " + quoted(limit + command), dir.path());
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("-j 1000: only "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("threads could be started"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(dir / "m.model"));
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
    EXPECT_EQ(run("sh -c " + quoted(limit + train + " -q -j 4 " + h + " m.model"), dir.path()).status, 0);
#endif
}

// svm-train's flags: what each combination gives (status, a piece of the
// message), and -g 0 as svm-train reads it, the default 1/num_features.
TEST(Flags, TableOfCombinations) {
    scratch_dir dir;
    const std::string train = quoted(train_tool) + " -q ", h = " " + quoted(heart) + " m.model";
    struct flag_case {
        std::string flags;
        int status;
        std::string says;
    };
    const std::vector<flag_case> cases = {
        {"-s 0", 0, ""},
        {"-s 3 -p 0.5", 0, ""},
        {"-s 3 -p -1", 1, "-p must not be negative"},
        {"-s 0 -b 0", 0, ""},
        {"-g 0", 0, ""},
        {"-s 1", 0, ""},
        {"-s 1 -n 0.3", 0, ""},
        {"-s 1 -n 0", 1, "-n (nu) must be in (0, 1]"},
        {"-s 1 -n 1.5", 1, "-n (nu) must be in (0, 1]"},
        {"-s 0 -n 1.5", 0, ""},  // as svm-train: nu is unused by C-SVC
        {"-s 1 -n 0.99", 2, "nu 0.99 is infeasible: classes of 120 and 150 samples allow nu up to 0.888889"},
        {"-s 2", 0, ""},
        {"-s 2 -b 1", 1, "one-class SVM probability output not supported yet"},
        {"-s 4", 0, ""},
        {"-s 4 -n 0.2 -b 1", 0, ""},
        {"-s 1 -b 1", 0, ""},
        {"-o 0", 0, ""},
        {"-s 3 -o 0", 0, ""},
        {"-s 1 -o 0", 1, "-o 0 (no offset) is for -s 0 and -s 3 only"},
        {"-o 2", 1, "-o must be 0 or 1"},
        {"-j 2", 0, ""},
        {"-j 0", 1, "-j must be a whole number in [1, 1024]"},
        {"-s 5", 1, "-s must be 0 (C-SVC), 1 (nu-SVC), 2 (one-class), 3 (epsilon-SVR) or 4 (nu-SVR)"},
        {"-s 0.5", 1, "-s must be"},
        {"-g -1", 1, "gamma < 0 is not allowed"},
        {"-t 5", 1, "-t must be"},
        {"-b 2", 1, "-b must be"},
        {"-b 1", 0, ""},
        {"-w-1 2 -w1 0.5", 0, ""},
        {"-w7 2", 0, "warning: class label 7 given a weight (-w7) is not in"},
        {"-wx 2", 1, "-w needs a whole class label"},
        {"-w1 -2", 1, "a class weight must not be negative"},
        {"-w1 abc", 1, "-w1 needs a number"},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(c.flags);
        const run_result r = run(train + c.flags + h, dir.path());
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    ASSERT_EQ(run(train + "-g 0" + h, dir.path()).status, 0);
    const std::string zero = slurp(dir / "m.model");
    ASSERT_EQ(run(train + h, dir.path()).status, 0);
    EXPECT_EQ(zero, slurp(dir / "m.model"));
    EXPECT_NE(zero.find("gamma 0.07692307692307693\n"), std::string::npos);  // 1/13
    struct predict_case {
        std::string flags;
        int status;
    };
    // m.model has no probability model (the last run above had no -b 1).
    for (const predict_case& c :
         {predict_case{"-b 0", 0}, predict_case{"-b 2", 1}, predict_case{"-b", 1}, predict_case{"-b 1", 2}}) {
        SCOPED_TRACE(c.flags);
        const run_result r =
            run(quoted(predict_tool) + " " + c.flags + " " + quoted(heart) + " m.model out.txt", dir.path());
        EXPECT_EQ(r.status, c.status) << r.output;
    }
}

TEST(ExitStatus, AFailedWriteKeepsTheOldModel) {
    scratch_dir dir;
    const fs::path model = dir.write("m.model", "an older model\n");
    // A file-size limit of 1 KB (the tools ignore the signal it raises, so
    // the write fails with EFBIG): the run fails and the old model stays whole.
    const run_result r = run("ulimit -f 1 && " + quoted(train_tool) + " -q " + quoted(heart) + " m.model", dir.path());
    EXPECT_FALSE(r.signalled);
    // If the signal of the file-size limit had ended the trainer, the shell would have reported
    // more than 128. A plain 2 shows that the failed write came back as an error and was handled.
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot write m.model: File too large"), std::string::npos) << r.output;
    // The old text can survive only if the new model is written elsewhere first and takes the name
    // once it is complete.
    EXPECT_EQ(slurp(model), "an older model\n");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);  // m.model and the command's output: no temporary file left
}

// The names in dir that start with prefix.
std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at position 0, so this asks whether
        // the name starts with the prefix without scanning the rest of it. The names come in no
        // fixed order; callers here only ask whether there are any.
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// A write slowed down (a preloaded write() waits 1.5 s on regular files) and
// the trainer interrupted while its temporary file exists: the signal ends
// it as it would have, the old model stays whole and no temporary file is left.
TEST(ExitStatus, ASignalDuringASlowWriteLeavesNoTemporaryFile) {
    scratch_dir dir;
    const fs::path model = dir.write("m.model", "an older model\n");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Fork and exec make child the trainer's own process number, so the signal goes to the
        // trainer and not to a shell around it, and waitpid sees how the trainer itself ended.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As in the other test that forks, the child leaves through _exit, so that it does not
            // remove the scratch folder the parent is still using.
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            ::setenv("LD_PRELOAD", slow_write.c_str(), 1);
            // Under AddressSanitizer the preloaded library comes before its runtime.
            const char* asan = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
            ::execl(train_tool.c_str(), train_tool.c_str(), "-q", heart.c_str(), "m.model", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The temporary file stands beside the model under a name that starts with ".m.model.".
        // Looking every 5 ms is frequent enough to catch it within a write of 1.5 s, and the limit
        // of 60 s ends the wait if the trainer stops before it writes.
        while (std::chrono::steady_clock::now() < until && names_starting(dir.path(), ".m.model.").empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Looked up once more right before the signal is sent, because the loop may also have
        // ended by its time limit. The result is asserted only after waitpid, so a failure here
        // does not leave the child running.
        const bool caught = !names_starting(dir.path(), ".m.model.").empty();
        ::kill(child, sig);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(caught) << "the write was not seen in progress";
        // The trainer must end by the signal itself and not with an exit status of its own, so
        // that its parent can tell an interruption from a failure.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(slurp(model), "an older model\n");
        EXPECT_EQ(names_starting(dir.path(), ".m.model."), std::vector<std::string>{});
    }
}

// Outputs that are not plain files, written as an ordinary user would:
// /dev/stdout redirected or appended to a file, symbolic links (written
// through to their target, the temporary file beside the target: the links'
// folder is not writable), a dangling link, and a named pipe.
TEST(ExitStatus, LinksDevicesAndPipesAsAnOrdinaryUser) {
    scratch_dir dir;
    const run_result trained = run(quoted(train_tool) + " -q " + quoted(heart) + " m.model", dir.path());
    ASSERT_EQ(trained.status, 0) << trained.output;
    ASSERT_EQ(run(quoted(predict_tool) + " -q " + quoted(heart) + " m.model plain.txt", dir.path()).status, 0);
    // The labels written to a plain file are the reference for each of the other kinds of output.
    const std::string labels = slurp(dir / "plain.txt");
    fs::create_directory(dir / "targets");
    fs::create_directory(dir / "links");
    dir.write("targets/old.txt", "old\n");
    // A relative link is resolved from the folder it lies in, hence the "../". The chain leads
    // through two links, so following just one would end at the name links/old. The dangling
    // link's target does not exist yet, and the predictor has to create it in targets/.
    fs::create_symlink("../targets/old.txt", dir / "links/old");
    fs::create_symlink("old", dir / "links/chain");
    fs::create_symlink("../targets/new.txt", dir / "links/dangling");
    // Root is not held back by folder permissions, so a test run as root has to hand the script to
    // another user for them to count.
    const bool root = ::geteuid() == 0;
    // The user nobody writes in the scratch folder and in targets/, not in links/.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "targets", fs::perms::all);
    // Others may list and enter this folder but not write in it. A predictor that put its
    // temporary file beside the link, or replaced the link, would fail here.
    fs::permissions(dir / "links", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    // The predictor and the data copied in, so that the user reaches them
    // wherever the build tree is (a root-only home folder, say).
    fs::copy_file(predict_tool, dir / "boxdescent-predict");
    fs::copy_file(heart, dir / "heart.txt");
    // The user of the script may not own these copies, so the right to read is added to what they
    // already have.
    fs::permissions(dir / "heart.txt", fs::perms::others_read, fs::perm_options::add);
    fs::permissions(dir / "m.model", fs::perms::others_read, fs::perm_options::add);
    const std::string p = "./boxdescent-predict -q heart.txt m.model ";
    // Each step has an exit status of its own, from 90 to 95, so a failure tells which output went
    // wrong. The first makes sure that the script does not run as root. Opening a pipe for writing
    // waits for a reader, so cat is started in the background first, and the final wait lets it
    // finish its file before the script ends.
    const std::string script =
        "test \"$(id -u)\" != 0 || exit 90\n" + p + "/dev/stdout > stdout.txt || exit 91\n" +
        "echo first > appended.txt && " + p + "/dev/stdout >> appended.txt || exit 92\n" + p +
        "links/chain || exit 93\n" + p + "links/dangling || exit 94\n" +
        "mkfifo fifo && { cat fifo > from-fifo.txt & " + p + "fifo || exit 95; wait; }\n";
    dir.write("script.sh", script);
    // The number 65534 is the usual one for nobody. The group changes as well and the extra groups
    // are dropped, so that no right of root's groups remains.
    const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups sh script.sh" : "sh script.sh";
    const run_result r = run(as_user, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(dir / "stdout.txt"), labels);
    // The line "first" must still be there: /dev/stdout has to be written through the descriptor
    // already open, and not truncated or replaced by a new file.
    EXPECT_EQ(slurp(dir / "appended.txt"), "first\n" + labels);
    EXPECT_EQ(slurp(dir / "targets/old.txt"), labels);
    EXPECT_EQ(slurp(dir / "targets/new.txt"), labels);
    EXPECT_EQ(slurp(dir / "from-fifo.txt"), labels);
    // The content reached the targets, and the links must still be links: renaming a finished file
    // over the link's name would have turned it into a plain file.
    for (const char* link : {"links/old", "links/chain", "links/dangling"}) EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(names_starting(dir / "targets", "."), std::vector<std::string>{});
    EXPECT_EQ(names_starting(dir.path(), "."), std::vector<std::string>{});
}

// Out of memory, the trainer says what took it, and hints at -m only when
// the kernel cache is the cause: 3,000 classes whose coefficients do not fit
// in 100 MB, and one pair of 12,000 samples with a cache of up to 2 GB in 600 MB.
TEST(ExitStatus, OutOfMemoryHintsAtTheCacheOnlyWhenItIsTheCause) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space: no limit can be set";
#endif
    scratch_dir dir;
    std::ostringstream classes, pair;
    // Two samples for each of 3,000 classes make 6,000 rows, each with 2,999 coefficients. As
    // doubles these take 6000 * 2999 * 8 bytes, about 144 MB, which is more than the limit of
    // 100,000 KB allows before any kernel cache counts.
    for (int c = 1; c <= 3000; ++c) classes << c << " 1:" << c * 10 << "\n" << c << " 1:" << c * 10 + 1 << "\n";
    std::mt19937 g(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // The labels are drawn without regard to the features, so the two classes cannot be told apart
    // and the solver has much work to do. A full kernel of 12,000 by 12,000 doubles would take
    // about 1.15 GB: -m 2000 permits that, the limit of 600,000 KB does not.
    for (int r = 0; r < 12000; ++r) pair << (g() % 2 ? 1 : -1) << " 1:" << u(g) << " 2:" << u(g) << "\n";
    dir.write("classes.txt", classes.str());
    dir.write("pair.txt", pair.str());
    struct expectation {
        std::string command, says;
        bool hint;
    };
    for (const expectation& e :
         {expectation{"ulimit -v 100000 && " + quoted(train_tool) + " -q classes.txt",
                      "out of memory: the model's coefficients (6000 samples x 2999", false},
          expectation{"ulimit -v 600000 && " + quoted(train_tool) + " -q -m 2000 pair.txt",
                      "out of memory solving classes -1 and 1", true}}) {
        SCOPED_TRACE(e.command);
        const run_result r = run(e.command, dir.path());
        // Running out of memory has to end in a message and status 2. An exception that nobody
        // caught would abort the process and show up here as a signal.
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(e.says), std::string::npos) << r.output;
        // Both directions are checked: the hint must be present in the case of the cache and
        // absent in that of the coefficients, where a smaller cache would not help.
        EXPECT_EQ(r.output.find("a smaller -m may help") != std::string::npos, e.hint) << r.output;
    }
}

}  // namespace
