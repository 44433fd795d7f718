// boxdescent-run, the bundled host's replay tool, on MAT-files written with
// libmatio in every version it reads, and on files it must refuse.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <matio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mex_host.h"
#include "tests/support/solver_harness.h"
#include "tools/mat_layout.h"
#include "tools/module_loader.h"
#include "tools/mx_array.h"

namespace boxdescent::testing {
namespace {

struct variable {
    std::string name;
    std::vector<std::size_t> dims;
    std::vector<double> values;
    matio_classes mat_class = MAT_C_DOUBLE;  // the values are stored in this class
};

// The worked example's eleven arguments as MAT-file variables; alpha as a
// row, to check that its shape comes back.
std::vector<variable> worked_example_variables() {
    const problem p = worked_example();
    const std::size_t n = static_cast<std::size_t>(p.block_size);
    const std::size_t q_dim = static_cast<std::size_t>(p.block_size - 1 + p.block_offset);
    return {{"Q", {q_dim, q_dim}, p.Q},
            {"block_rows", {n, 1}, std::vector<double>(n, 0.0)},
            {"lb", {n, 1}, p.lb},
            {"ub", {n, 1}, p.ub},
            {"grad", {n, 1}, p.grad},
            {"alpha", {1, n}, p.alpha},
            {"first_index", {1, 1}, {double(p.first_index)}},
            {"block_offset", {1, 1}, {double(p.block_offset)}},
            {"max_iter", {1, 1}, {double(p.max_iter)}},
            {"tol", {1, 1}, {p.tol}},
            {"quiet", {1, 1}, {double(p.quiet)}}};
}

// A folder of this process's own, made afresh and removed at exit, so that
// parallel runs never share a file.
class scratch_folder : public ::testing::Environment {
public:
    static const std::string& path() {
        static const std::string made = [] {
            std::string pattern = std::string(::testing::TempDir()) + "boxdescent_replay_XXXXXX";
            if (mkdtemp(&pattern[0]) == nullptr) {
                ADD_FAILURE() << "cannot make a scratch folder under " << ::testing::TempDir();
                return std::string(::testing::TempDir());
            }
            return pattern + "/";
        }();
        return made;
    }
    void TearDown() override { std::filesystem::remove_all(path()); }
};
const auto* const scratch_registered = ::testing::AddGlobalTestEnvironment(new scratch_folder);

std::string temp_path(const std::string& name) { return scratch_folder::path() + name; }

void write_mat(const std::string& path, const std::vector<variable>& vars, mat_ft version,
               matio_compression compression) {
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, version);
    ASSERT_NE(file, nullptr) << path;
    for (const variable& v : vars) {
        std::vector<double> data(v.values);
        std::vector<float> singles(v.values.begin(), v.values.end());
        std::vector<std::int8_t> int8s(v.values.begin(), v.values.end());
        std::vector<std::size_t> dims(v.dims);
        void* values = v.mat_class == MAT_C_SINGLE ? static_cast<void*>(singles.data())
                       : v.mat_class == MAT_C_INT8 ? static_cast<void*>(int8s.data())
                                                   : static_cast<void*>(data.data());
        const matio_types type = v.mat_class == MAT_C_SINGLE ? MAT_T_SINGLE
                                 : v.mat_class == MAT_C_INT8 ? MAT_T_INT8
                                                             : MAT_T_DOUBLE;
        matvar_t* m =
            Mat_VarCreate(v.name.c_str(), v.mat_class, type, static_cast<int>(dims.size()), dims.data(), values, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Mat_VarWrite(file, m, compression), 0) << v.name;
        Mat_VarFree(m);
    }
    Mat_Close(file);
}

struct run_output {
    int status;
    std::string text;  // standard output and standard error together
    long peak_kb;      // the largest resident set of the tool's processes, in KiB
};

// redirect: what the shell does with the tool's standard output; by default
// it goes with standard error into text. The peak memory is what wait4 gives
// for the shell, which includes the tool and its replay process, both waited for.
run_output replay(const std::string& input, const std::string& output, const std::string& redirect = "2>&1",
                  const char* module = BOXDESCENT_MODULE_14) {
    const std::string command =
        std::string("'") + BOXDESCENT_RUN + "' '" + module + "' '" + input + "' '" + output + "' " + redirect;
    run_output out{-1, {}, 0};
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return out;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(pipe_ends[0], buffer, sizeof buffer)) != 0) {
        if (n > 0) {
            out.text.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(pipe_ends[0]);
    if (child < 0) return out;
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return out;
    }
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    out.peak_kb = usage.ru_maxrss;
    return out;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_bytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::uint32_t u32_at(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put_u32(std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Where a variable of a little-endian version 5 file, uncompressed, lies:
// its element's start and total length, and the offsets of its array flags,
// dimensions and data tag.
struct element {
    std::size_t start = 0, length = 0, flags = 0, dims = 0, data = 0;
};
element find_element(const std::string& b, const std::string& name) {
    for (std::size_t at = 128; at + 8 <= b.size();) {
        const std::uint32_t length = u32_at(b, at + 4);
        element e{at, 8 + ((length + 7) & ~7u), at + 16, at + 24, 0};
        const std::size_t rank = u32_at(b, e.dims) / 4;
        const std::size_t name_tag = e.dims + 8 + ((4 * rank + 7) & ~std::size_t{7});
        const std::uint32_t first = u32_at(b, name_tag);
        const std::size_t name_length = first >> 16 ? first >> 16 : u32_at(b, name_tag + 4);
        const std::size_t name_at = first >> 16 ? name_tag + 4 : name_tag + 8;
        e.data = first >> 16 ? name_tag + 8 : name_at + ((name_length + 7) & ~std::size_t{7});
        if (b.compare(name_at, name_length, name) == 0) return e;
        at += e.length;
    }
    ADD_FAILURE() << "no variable " << name;
    return {};
}

// A zlib stream of head, zeros zero bytes and tail, made without deflating
// every zero: after a full flush deflate starts afresh, so the compressed form
// of one MiB of zeros can be repeated, and gigabytes cost megabytes and no time.
std::string zlib_stream(const std::string& head, std::uint64_t zeros, const std::string& tail = "") {
    static const std::vector<unsigned char> mib(1 << 20);
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    auto flushed = [&z](const void* bytes, std::size_t n) {
        std::string out(deflateBound(&z, n) + 64, '\0');
        z.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
        z.avail_in = static_cast<uInt>(n);
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
        EXPECT_EQ(z.avail_in, 0u);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    auto checksum = [](uLong sum, const void* bytes, std::size_t n) {
        return adler32_combine(sum, adler32(1, static_cast<const Bytef*>(bytes), static_cast<uInt>(n)),
                               static_cast<z_off_t>(n));
    };
    std::string stream = flushed(head.data(), head.size());
    uLong sum = adler32(1, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    if (zeros >= mib.size()) {
        // The stream is written here, not by deflate: its copies stand for every MiB.
        const std::string one_mib = flushed(mib.data(), mib.size());
        EXPECT_EQ(flushed(mib.data(), mib.size()), one_mib) << "deflate did not start afresh";
        for (std::uint64_t k = 0; k < zeros / mib.size(); ++k) {
            stream += one_mib;
            sum = checksum(sum, mib.data(), mib.size());
        }
    }
    if (zeros % mib.size() != 0) {
        stream += flushed(mib.data(), zeros % mib.size());
        sum = checksum(sum, mib.data(), zeros % mib.size());
    }
    if (!tail.empty()) {
        stream += flushed(tail.data(), tail.size());
        sum = checksum(sum, tail.data(), tail.size());
    }
    deflateEnd(&z);
    // An empty final block, then the checksum of all the data, high byte first.
    stream += std::string("\x03\x00", 2);
    for (int shift = 24; shift >= 0; shift -= 8) stream += static_cast<char>((sum >> shift) & 0xff);
    return stream;
}

// file with Q's element replaced by a compressed element holding stream.
std::string with_compressed_q(const std::string& file, const std::string& stream) {
    const element q = find_element(file, "Q");
    std::string tag(8, '\0');
    put_u32(tag, 0, 15);
    put_u32(tag, 4, static_cast<std::uint32_t>(stream.size()));
    return file.substr(0, q.start) + tag + stream + file.substr(q.start + q.length);
}

// The worked example's file with Q's element replaced by a compressed copy of
// itself whose header claims rows x rows while its data stays 3 x 3.
std::string with_compressed_q_claiming(const std::string& file, std::uint32_t rows) {
    const element q = find_element(file, "Q");
    std::string inner = file.substr(q.start, q.length);
    put_u32(inner, q.dims - q.start + 8, rows);
    put_u32(inner, q.dims - q.start + 12, rows);
    return with_compressed_q(file, zlib_stream(inner, 0));
}

// How an HDF5 file stores one dataset's data.
H5D_layout_t hdf5_layout(const std::string& path, const char* name) {
    H5D_layout_t layout = H5D_LAYOUT_ERROR;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
    const hid_t create = H5Dget_create_plist(dataset);
    if (create >= 0) layout = H5Pget_layout(create);
    H5Pclose(create);
    H5Dclose(dataset);
    H5Fclose(file);
    return layout;
}

TEST(Replay, EveryMatFileVersionGivesTheWorkedExample) {
    struct version_case {
        const char* name;
        mat_ft version;
        matio_compression compression;
    };
    const version_case cases[] = {{"v5", MAT_FT_MAT5, MAT_COMPRESSION_NONE},
                                  {"v7", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB},
                                  {"v73", MAT_FT_MAT73, MAT_COMPRESSION_NONE},
                                  {"v73 compressed", MAT_FT_MAT73, MAT_COMPRESSION_ZLIB}};
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = temp_path(std::string(c.name) + ".mat");
        write_mat(input, worked_example_variables(), c.version, c.compression);
        if (c.version == MAT_FT_MAT73) {
            // Compression in HDF5 needs chunks: the compressed file must take the chunked path.
            EXPECT_EQ(hdf5_layout(input, "Q"), c.compression == MAT_COMPRESSION_ZLIB ? H5D_CHUNKED : H5D_CONTIGUOUS);
        }
        const run_output out = replay(input, "--print");
        EXPECT_EQ(out.status, 0);
        // alpha is a row in this file, and is printed as one.
        EXPECT_EQ(out.text, worked_example_text() + "alpha_out =\n  0.5  -0.5\n");
    }
}

// Scalars and block_rows are read by their own class, whatever it is.
TEST(Replay, ScalarsOfOtherClassesAreConvertedByTheirClass) {
    std::vector<variable> vars = worked_example_variables();
    vars[1].mat_class = MAT_C_INT8;    // block_rows
    vars[8].mat_class = MAT_C_INT8;    // max_iter 6
    vars[9].mat_class = MAT_C_SINGLE;  // tol 0.25, exact in single
    vars[10].mat_class = MAT_C_INT8;   // quiet 0
    const std::string input = temp_path("classes.mat");
    write_mat(input, vars, MAT_FT_MAT5, MAT_COMPRESSION_NONE);
    const run_output out = replay(input, "--print");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, worked_example_text() + "alpha_out =\n  0.5  -0.5\n");
}

void expect_mat_file_holds_worked_result(const std::string& path) {
    mat_t* file = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(file, nullptr) << path;
    matvar_t* v = Mat_VarRead(file, "alpha_out");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->class_type, MAT_C_DOUBLE);
    ASSERT_EQ(v->rank, 2);
    EXPECT_EQ(v->dims[0], 1u);
    EXPECT_EQ(v->dims[1], 2u);
    const auto* values = static_cast<const double*>(v->data);
    EXPECT_EQ(bits({values[0], values[1]}), bits(worked_example_alpha));
    Mat_VarFree(v);
    Mat_Close(file);
}

TEST(Replay, OutputFileHoldsAlphaOutWithTheShapeOfAlpha) {
    const std::string input = temp_path("in.mat"), output = temp_path("out.mat");
    write_mat(input, worked_example_variables(), MAT_FT_MAT5, MAT_COMPRESSION_NONE);
    const run_output out = replay(input, output);
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, worked_example_text());
    expect_mat_file_holds_worked_result(output);

    // "-": the MAT-file on standard output, the progress lines on standard error.
    const std::string piped = temp_path("piped.mat");
    const run_output to_stdout = replay(input, "-", "2>&1 > '" + piped + "'");
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.text;
    EXPECT_EQ(to_stdout.text, worked_example_text());
    expect_mat_file_holds_worked_result(piped);
}

// Only a regular file is read: a FIFO would block the tool forever, a device
// or a /proc file never ends or claims to be empty. Each is named for what it is.
TEST(Replay, InputsThatAreNotRegularFilesAreRefusedAsWhatTheyAre) {
    const std::string fifo = temp_path("input.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = temp_path("a_folder.mat");
    std::filesystem::create_directory(folder);
    const struct {
        std::string path;
        const char* message_part;
    } cases[] = {
        {fifo, "input.fifo is a FIFO (named pipe), not a MAT-file"},
        {"/dev/zero", "/dev/zero is a character device, not a MAT-file"},
        {"/proc/self/maps", "/proc/self/maps is a file whose size is not known"},
        {folder, "a_folder.mat is a folder, not a MAT-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const run_output out = replay(c.path, "--print");
        EXPECT_EQ(out.status, 2) << out.text;
        EXPECT_NE(out.text.find(c.message_part), std::string::npos) << out.text;
    }
}

// An element's tag (little-endian) and its data bytes, all zero.
std::string zero_element(std::uint32_t type, std::uint32_t length, std::size_t data_bytes) {
    std::string e(8 + data_bytes, '\0');
    put_u32(e, 0, type);
    put_u32(e, 4, length);
    return e;
}

// The layout check must walk a file's top-level elements exactly as libmatio
// does, or it checks other bytes than the ones read. libmatio follows a
// variable's declared length with no padding, and its lookup by name ends at
// the first element of another type. Both readers must find the same
// variables in each of these files, and the replay must agree with them. A
// damaged element that libmatio passes by before an argument refuses the file
// all the same, by its number: what names it shows the walk found it there.
TEST(Replay, TheLayoutCheckWalksTheElementsThatLibmatioReads) {
    const std::string good_path = temp_path("walk_good.mat");
    write_mat(good_path, worked_example_variables(), MAT_FT_MAT5, MAT_COMPRESSION_NONE);
    const std::string good = read_bytes(good_path);
    const std::string header = good.substr(0, 128), body = good.substr(128);
    const struct {
        const char* name;
        std::string bytes;
        bool all_found;       // every argument is there for both readers, else none
        bool damaged_before;  // a damaged element comes before the arguments
    } cases[] = {
        {"a 12-byte element of another type, padded to 16", header + zero_element(9, 12, 16) + body, false, false},
        {"a 12-byte element of another type, unpadded", header + zero_element(9, 12, 12) + body, false, false},
        {"a small element of another type", header + zero_element(0x00040009, 0, 0) + body, false, false},
        {"a 12-byte matrix element, unpadded", header + zero_element(14, 12, 12) + body, true, true},
        {"a 13-byte matrix element, unpadded", header + zero_element(14, 13, 13) + body, true, true},
        {"a 12-byte matrix element, padded to 16", header + zero_element(14, 12, 16) + body, false, false},
        {"an element of another type after the variables", good + zero_element(9, 12, 16), true, false},
    };
    Mat_LogInitFunc("replay_tests", [](int, char*) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = temp_path("walk.mat");
        write_bytes(input, c.bytes);
        const host::mat_file_layout layout =
            host::read_mat_layout(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        mat_t* file = Mat_Open(input.c_str(), MAT_ACC_RDONLY);
        ASSERT_NE(file, nullptr);
        for (const variable& v : worked_example_variables()) {
            const host::mat_variable_layout* checked = layout.find(v.name);
            matvar_t* read = Mat_VarReadInfo(file, v.name.c_str());
            EXPECT_EQ(checked != nullptr && checked->problem.empty(), read != nullptr) << v.name;
            EXPECT_EQ(read != nullptr, c.all_found) << v.name;
            Mat_VarFree(read);
        }
        Mat_Close(file);

        const run_output out = replay(input, "--print");
        if (c.damaged_before) {
            EXPECT_EQ(out.status, 2) << out.text;
            EXPECT_NE(out.text.find("its variable number 1 has a damaged header (array flags), and the variables "
                                    "after it cannot be reached without reading it"),
                      std::string::npos)
                << out.text;
        } else if (c.all_found) {
            EXPECT_EQ(out.status, 0) << out.text;
            EXPECT_EQ(out.text, worked_example_text() + "alpha_out =\n  0.5  -0.5\n");
        } else {
            EXPECT_EQ(out.status, 2) << out.text;
            EXPECT_NE(out.text.find("has no variable 'Q'"), std::string::npos) << out.text;
        }
    }
}

// A version 7.3 file of the worked example whose Q, side x side doubles, is
// made by add_q with the HDF5 library itself, in forms libmatio never writes.
template <class AddQ>
std::string v73_with_q(const std::string& name, AddQ add_q) {
    std::vector<variable> vars = worked_example_variables();
    vars.erase(vars.begin());
    const std::string path = temp_path(name);
    write_mat(path, vars, MAT_FT_MAT73, MAT_COMPRESSION_NONE);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    EXPECT_GE(file, 0) << path;
    add_q(file);
    H5Fclose(file);
    return read_bytes(path);
}

// A double dataset Q of side x side as libmatio marks one, stored as create says.
void add_double_q(hid_t file, hid_t create, hsize_t side) {
    const hsize_t dims[2] = {side, side};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t dataset = H5Dcreate2(file, "Q", H5T_IEEE_F64LE, space, H5P_DEFAULT, create, H5P_DEFAULT);
    EXPECT_GE(dataset, 0);
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, 6);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t attribute = H5Acreate2(dataset, "MATLAB_class", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(H5Awrite(attribute, text, "double"), 0);
    H5Aclose(attribute);
    H5Sclose(scalar);
    H5Tclose(text);
    H5Dclose(dataset);
    H5Sclose(space);
}

// A large variable in a small compressed file is legal, and needs its data's
// memory: once, not also in a buffer of the reader's. Q is 6000 x 6000 (275
// MiB of doubles, a file of 270 KB), zeros but where the block reads it.
TEST(Replay, ALargeCompressedVariableIsHeldOnce) {
    constexpr std::uint32_t side = 6000;
    std::vector<variable> vars = worked_example_variables();
    vars[7].values = {double(side - 1)};  // block_offset: the block ends at Q's end
    const std::string small_path = temp_path("large_base.mat");
    write_mat(small_path, vars, MAT_FT_MAT5, MAT_COMPRESSION_NONE);
    const std::string small = read_bytes(small_path);

    const element q = find_element(small, "Q");
    const std::uint64_t data_bytes = std::uint64_t{side} * side * sizeof(double);
    std::string head = small.substr(q.start, q.data + 8 - q.start);
    put_u32(head, 4, static_cast<std::uint32_t>(head.size() - 8 + data_bytes));
    put_u32(head, q.dims - q.start + 8, side);
    put_u32(head, q.dims - q.start + 12, side);
    put_u32(head, q.data - q.start + 4, static_cast<std::uint32_t>(data_bytes));
    // The block reads row and column 0 (first_index 1) and side - 1 (the block's
    // last position): those hold the worked example's Q at its rows and columns
    // 0 and 2, so that the call is the worked example's. Everything else is zero.
    const std::vector<double> worked_q = worked_example().Q;
    std::vector<double> first(side, 0.0), last(side, 0.0);
    first[0] = worked_q[0];
    first[side - 1] = worked_q[2];
    last[0] = worked_q[6];
    last[side - 1] = worked_q[8];
    auto as_bytes = [](const std::vector<double>& v) {
        return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
    };
    const std::string input = temp_path("large.mat");
    write_bytes(input, with_compressed_q(small, zlib_stream(head + as_bytes(first),
                                                            data_bytes - 2 * side * sizeof(double), as_bytes(last))));

    const long small_call_kb = replay(small_path, "--print").peak_kb;
    const run_output out = replay(input, "--print");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, worked_example_text() + "alpha_out =\n  0.5  -0.5\n");
    const long data_kb = static_cast<long>(data_bytes / 1024);
    EXPECT_GE(out.peak_kb, data_kb) << "Q was not held at all: the peak is not measured";
    EXPECT_LE(out.peak_kb, small_call_kb + data_kb + data_kb / 4)
        << "Q is held more than once: " << out.peak_kb << " KiB at the peak for " << data_kb
        << " KiB of data, a small call " << small_call_kb << " KiB";
    ::testing::Test::RecordProperty("peak_kib", std::to_string(out.peak_kb));
    ::testing::Test::RecordProperty("small_call_peak_kib", std::to_string(small_call_kb));
}

// Crafted and broken files, and outputs that cannot be written: each gives a
// message that names what is wrong and a non-zero exit, never a crash or a
// result made up of zeros.
TEST(Replay, BadFilesAndFailedWritesAreReportedNeverTakenForSuccess) {
    const std::string good_path = temp_path("good.mat");
    write_mat(good_path, worked_example_variables(), MAT_FT_MAT5, MAT_COMPRESSION_NONE);
    const std::string good = read_bytes(good_path);
    const std::string compressed_path = temp_path("good7.mat");
    write_mat(compressed_path, worked_example_variables(), MAT_FT_MAT5, MAT_COMPRESSION_ZLIB);
    const std::string compressed = read_bytes(compressed_path);

    auto flags_set = [&good](const char* name, unsigned char flags) {
        std::string b = good;
        b[find_element(b, name).flags + 1] = static_cast<char>(flags);
        return b;
    };
    auto claiming = [&good](std::uint32_t rows) {
        std::string b = good;
        const element q = find_element(b, "Q");
        put_u32(b, q.dims + 8, rows);
        put_u32(b, q.dims + 12, rows);
        return b;
    };
    std::vector<variable> without_tol = worked_example_variables();
    without_tol.erase(without_tol.begin() + 9);
    std::vector<variable> short_lb = worked_example_variables();
    short_lb[2] = {"lb", {1, 1}, {0}};
    std::vector<variable> single_q = worked_example_variables();
    single_q[0].mat_class = MAT_C_SINGLE;
    std::vector<variable> empty_tol = worked_example_variables();
    empty_tol[9] = {"tol", {0, 1}, {}};

    // A valid Q whose compressed stream goes on with 4 GiB of zeros.
    const element q = find_element(good, "Q");
    const std::string q_then_zeros = with_compressed_q(good, zlib_stream(good.substr(q.start, q.length), 4ull << 30));
    // Version 7.3 files whose Q declares 6000 x 6000 and has its data outside the file.
    const std::string external = v73_with_q("external.mat", [](hid_t file) {
        const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_external(create, "/dev/zero", 0, H5F_UNLIMITED);
        add_double_q(file, create, 6000);
        H5Pclose(create);
    });
    const std::string source_path = temp_path("source73.mat");
    write_mat(source_path, worked_example_variables(), MAT_FT_MAT73, MAT_COMPRESSION_NONE);
    const std::string virtual_q = v73_with_q("virtual.mat", [&source_path](hid_t file) {
        const hsize_t dims[2] = {3, 3};
        const hid_t space = H5Screate_simple(2, dims, nullptr);
        const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_virtual(create, space, source_path.c_str(), "/Q", space);
        add_double_q(file, create, 3);
        H5Pclose(create);
        H5Sclose(space);
    });
    const std::string linked_q = v73_with_q("linked.mat", [&source_path](hid_t file) {
        EXPECT_GE(H5Lcreate_external(source_path.c_str(), "/Q", file, "Q", H5P_DEFAULT, H5P_DEFAULT), 0);
    });

    struct bad_case {
        const char* name;
        std::string bytes;           // the input file; nothing for a file that is not there
        std::vector<variable> vars;  // or the input written by matio
        std::string output;
        int status;
        const char* message_part;
    };
    const std::vector<bad_case> cases = {
        {"complex and logical quiet", flags_set("quiet", 0x7f), {}, "--print", 2, "variable 'quiet' in "},
        {"logical Q",
         flags_set("Q", 0x02),
         {},
         "--print",
         2,
         "must be a real, full double array; it is a 3x3 logical array (boxdescent:notRealDouble)"},
        {"complex alpha", flags_set("alpha", 0x08), {}, "--print", 2, "it is a 1x2 complex double array"},
        {"single Q", {}, single_q, "--print", 2, "variable 'Q' in "},
        {"empty tol", {}, empty_tol, "--print", 2, "must be a numeric or logical scalar; it is a 0x1 double array"},
        {"cut in the middle", good.substr(0, good.size() * 2 / 3), {}, "--print", 2, "cut short"},
        {"cut inside a compressed variable",
         compressed.substr(0, compressed.size() - 40),
         {},
         "--print",
         2,
         "cut short"},
        {
            "Q claims 4 x 4 but holds 9 doubles",
            claiming(4),
            {},
            "--print",
            2,
            "variable 'Q' in",
        },
        {"Q claims 46341 x 46341", claiming(46341), {}, "--print", 2, "holds fewer data than its dimensions need"},
        {"compressed Q claims 4 x 4",
         with_compressed_q_claiming(good, 4),
         {},
         "--print",
         2,
         "holds fewer data than its dimensions need"},
        {"compressed Q goes on with 4 GiB of zeros",
         q_then_zeros,
         {},
         "--print",
         2,
         "is damaged: its compressed data goes on past the variable's declared length"},
        {"Q in external storage",
         external,
         {},
         "--print",
         2,
         "refers to data outside itself, which this tool does not read: 'Q' keeps its data in other files"},
        {"Q a virtual dataset", virtual_q, {}, "--print", 2, "'Q' is a virtual dataset"},
        {"Q a link to another file", linked_q, {}, "--print", 2, "'Q' is a link to another file"},
        {"header only", good.substr(0, 128), {}, "--print", 2, "has no variable 'Q'"},
        {"an element of another type before the variables",
         good.substr(0, 128) + zero_element(9, 0, 0) + good.substr(128),
         {},
         "--print",
         2,
         "has no variable 'Q' (an element that is not a variable (data type 9) at byte 128 ends"},
        {"empty file", std::string(), {}, "--print", 2, "is empty"},
        {"text", std::string(200, 'x'), {}, "--print", 2, "is not a MAT-file"},
        {"no tol", {}, without_tol, "--print", 2, "has no variable 'tol'"},
        {"module refuses",
         {},
         short_lb,
         "--print",
         1,
         "error (boxdescent:tooShort): Argument 3 (lb) must hold at least block_size = 2"},
        {"output to a full disk", good, {}, "/dev/full", 2, "cannot write /dev/full: No space left on device"},
        {"output into a missing folder", good, {}, temp_path("no/such/folder/out.mat"), 2, "No such file or directory"},
    };
    // No refusal needs more memory than a small call: none allocates what a
    // header claims, reads data from elsewhere or inflates a stream to its end.
    const long small_call_kb = replay(good_path, "--print").peak_kb;
    ASSERT_GT(small_call_kb, 0);
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = temp_path(std::string("case_") + std::to_string(&c - cases.data()) + ".mat");
        if (!c.vars.empty()) {
            write_mat(input, c.vars, MAT_FT_MAT5, MAT_COMPRESSION_NONE);
        } else {
            write_bytes(input, c.bytes);
        }
        const run_output out = replay(input, c.output);
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.message_part), std::string::npos) << out.text;
        EXPECT_EQ(out.text.find("alpha_out"), std::string::npos) << "no result from a bad input: " << out.text;
        EXPECT_LE(out.peak_kb, small_call_kb + 16 * 1024) << "the small call peaked at " << small_call_kb << " KiB";
    }

    // A file that is not there is named as such.
    const run_output missing = replay(temp_path("no_such_file.mat"), "--print");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.text.find("no_such_file.mat: No such file or directory"), std::string::npos) << missing.text;

    // A crash while replaying (here the module's) ends in a message, not a
    // signal. (In a sanitizer build the signal must reach the tool, not the
    // sanitizer's own handler, which would report it and exit 1.)
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    const std::string saved = sanitizer_options != nullptr ? sanitizer_options : "";
    setenv("ASAN_OPTIONS", (saved.empty() ? std::string("handle_segv=0") : saved + ":handle_segv=0").c_str(), 1);
    const run_output crash = replay(good_path, "--print", "2>&1", BOXDESCENT_CRASHING_MODULE);
    if (sanitizer_options != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    EXPECT_EQ(crash.status, 2) << crash.text;
    EXPECT_NE(crash.text.find("the replay crashed (signal 11"), std::string::npos) << crash.text;

    // Printed output that cannot be written.
    const run_output full = replay(good_path, "--print", "2>&1 > /dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_NE(full.text.find("cannot write standard output: No space left on device"), std::string::npos) << full.text;
}

// An argument as a caller may give it, in any kind the file format can hold:
// written to a MAT-file for the tool, and made as the array a session would
// hand the module.
struct given {
    std::string name;
    enum form_type { dense, sparse, cell, structure, text } form = dense;
    matio_classes mat_class = MAT_C_DOUBLE;  // dense: the class of the values
    bool logical = false, complex = false;
    std::vector<std::size_t> dims;
    std::vector<double> re, im;  // dense and sparse: every element, column-major
};

given as_given(const variable& v) { return {v.name, given::dense, v.mat_class, false, false, v.dims, v.values, {}}; }

std::size_t numel_of(const std::vector<std::size_t>& dims) {
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
}

// The stored elements of a sparse given: column starts, rows, values.
struct sparse_parts {
    std::vector<std::uint32_t> jc, ir;
    std::vector<double> re, im;
};
sparse_parts sparse_of(const given& g) {
    sparse_parts s;
    const std::size_t rows = g.dims[0], columns = g.dims[1];
    s.jc.push_back(0);
    for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t k = r + rows * c;
            const double im = g.complex ? g.im[k] : 0.0;
            if (g.re[k] == 0.0 && im == 0.0) continue;
            s.ir.push_back(static_cast<std::uint32_t>(r));
            s.re.push_back(g.re[k]);
            s.im.push_back(im);
        }
        s.jc.push_back(static_cast<std::uint32_t>(s.ir.size()));
    }
    return s;
}

template <class T>
std::vector<T> converted_to(const std::vector<double>& values) {
    return std::vector<T>(values.begin(), values.end());
}

void write_given(const std::string& path, const std::vector<given>& all) {
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    ASSERT_NE(file, nullptr) << path;
    for (const given& g : all) {
        std::vector<std::size_t> dims(g.dims);
        const int flags = (g.complex ? MAT_F_COMPLEX : 0) | (g.logical ? MAT_F_LOGICAL : 0);
        std::vector<double> re(g.re), im(g.im);
        std::vector<float> re_single = converted_to<float>(g.re), im_single = converted_to<float>(g.im);
        std::vector<std::int8_t> re_int8 = converted_to<std::int8_t>(g.re);
        std::vector<std::uint8_t> re_uint8 = converted_to<std::uint8_t>(g.re);
        mat_complex_split_t parts{nullptr, nullptr};
        sparse_parts stored;
        mat_sparse_t sparse{};
        std::vector<char> chars(numel_of(g.dims), 'x');
        matvar_t* element = nullptr;
        std::vector<matvar_t*> cells;
        matvar_t* m = nullptr;
        switch (g.form) {
            case given::dense: {
                void* values = re.data();
                matio_types type = MAT_T_DOUBLE;
                if (g.mat_class == MAT_C_SINGLE) {
                    values = re_single.data();
                    type = MAT_T_SINGLE;
                    parts = {re_single.data(), im_single.data()};
                } else if (g.mat_class == MAT_C_INT8) {
                    values = re_int8.data();
                    type = MAT_T_INT8;
                } else if (g.mat_class == MAT_C_UINT8) {
                    values = re_uint8.data();
                    type = MAT_T_UINT8;
                } else {
                    parts = {re.data(), im.data()};
                }
                m = Mat_VarCreate(g.name.c_str(), g.mat_class, type, static_cast<int>(dims.size()), dims.data(),
                                  g.complex ? static_cast<void*>(&parts) : values, flags);
                break;
            }
            case given::sparse:
                stored = sparse_of(g);
                parts = {stored.re.data(), stored.im.data()};
                sparse.nzmax = static_cast<mat_uint32_t>(stored.ir.size());
                sparse.ir = stored.ir.data();
                sparse.nir = static_cast<mat_uint32_t>(stored.ir.size());
                sparse.jc = stored.jc.data();
                sparse.njc = static_cast<mat_uint32_t>(stored.jc.size());
                sparse.ndata = static_cast<mat_uint32_t>(stored.ir.size());
                sparse.data = g.complex ? static_cast<void*>(&parts) : static_cast<void*>(stored.re.data());
                m = Mat_VarCreate(g.name.c_str(), MAT_C_SPARSE, MAT_T_DOUBLE, 2, dims.data(), &sparse, flags);
                break;
            case given::cell: {
                std::size_t one[2] = {1, 1};
                double zero = 0.0;
                element = Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &zero, 0);
                cells.assign(numel_of(g.dims), element);  // every cell the same element
                m = Mat_VarCreate(g.name.c_str(), MAT_C_CELL, MAT_T_CELL, 2, dims.data(), cells.data(),
                                  MAT_F_DONT_COPY_DATA);
                break;
            }
            case given::structure: m = Mat_VarCreateStruct(g.name.c_str(), 2, dims.data(), nullptr, 0); break;
            case given::text:
                m = Mat_VarCreate(g.name.c_str(), MAT_C_CHAR, MAT_T_UINT8, 2, dims.data(), chars.data(), 0);
                break;
        }
        ASSERT_NE(m, nullptr) << g.name;
        EXPECT_EQ(Mat_VarWrite(file, m, MAT_COMPRESSION_NONE), 0) << g.name;
        if (g.form == given::cell) {
            // The cells and their element are the test's to free, not the cell's.
            m->data = nullptr;
            m->nbytes = 0;
            Mat_VarFree(element);
        }
        Mat_VarFree(m);
    }
    Mat_Close(file);
}

template <class T>
void put_values(void* target, const std::vector<double>& values) {
    const std::vector<T> v = converted_to<T>(values);
    if (!v.empty()) std::memcpy(target, v.data(), v.size() * sizeof(T));
}

host::array_ptr array_of(const given& g) {
    std::vector<mwSize> dims(g.dims.begin(), g.dims.end());
    switch (g.form) {
        case given::dense: {
            if (g.logical) {
                host::array_ptr a(mxCreateLogicalArray(dims.size(), dims.data()));
                put_values<std::uint8_t>(mxGetData(a.get()), g.re);
                return a;
            }
            const mxClassID id = g.mat_class == MAT_C_SINGLE  ? mxSINGLE_CLASS
                                 : g.mat_class == MAT_C_INT8  ? mxINT8_CLASS
                                 : g.mat_class == MAT_C_UINT8 ? mxUINT8_CLASS
                                                              : mxDOUBLE_CLASS;
            host::array_ptr a(mxCreateNumericArray(dims.size(), dims.data(), id, g.complex ? mxCOMPLEX : mxREAL));
            auto put = [&](void* target, const std::vector<double>& values) {
                if (id == mxSINGLE_CLASS) put_values<float>(target, values);
                if (id == mxINT8_CLASS) put_values<std::int8_t>(target, values);
                if (id == mxUINT8_CLASS) put_values<std::uint8_t>(target, values);
                if (id == mxDOUBLE_CLASS) put_values<double>(target, values);
            };
            put(mxGetData(a.get()), g.re);
            if (g.complex) put(mxGetImagData(a.get()), g.im);
            return a;
        }
        case given::sparse: {
            const sparse_parts s = sparse_of(g);
            host::array_ptr a(mxCreateSparse(g.dims[0], g.dims[1], s.ir.size(), g.complex ? mxCOMPLEX : mxREAL));
            for (std::size_t c = 0; c < s.jc.size(); ++c) mxGetJc(a.get())[c] = s.jc[c];
            for (std::size_t k = 0; k < s.ir.size(); ++k) {
                mxGetIr(a.get())[k] = s.ir[k];
                mxGetPr(a.get())[k] = s.re[k];
                if (g.complex) mxGetPi(a.get())[k] = s.im[k];
            }
            return a;
        }
        case given::cell: return host::array_ptr(mxCreateCellMatrix(g.dims[0], g.dims[1]));
        case given::structure: return host::array_ptr(mxCreateStructMatrix(g.dims[0], g.dims[1], 0, nullptr));
        case given::text: return host::array_ptr(mxCreateCharArray(dims.size(), dims.data()));
    }
    return nullptr;
}

void append_printed(void* context, const char* text) { static_cast<std::string*>(context)->append(text); }
// As the tool shows a warning: on standard error, before the sweeps' lines.
void append_warning(void* context, const char*, const char* message) {
    static_cast<std::string*>(context)->append(std::string("Warning: ") + message + "\n");
}

// The tool and the module in a session take the same view of every kind of
// argument: the same result, or the same refusal with the same identifier.
TEST(Replay, ToolAndModuleJudgeEveryKindOfArgumentAlike) {
    const host::mex_module module(BOXDESCENT_MODULE_14);
    ASSERT_TRUE(module.ok()) << module.error();
    const std::vector<given> cases = {
        {"max_iter", given::dense, MAT_C_DOUBLE, false, false, {1, 1}, {2}, {}},
        {"max_iter", given::dense, MAT_C_INT8, false, false, {1, 3}, {6, 1, 1}, {}},
        {"quiet", given::dense, MAT_C_UINT8, true, false, {1, 1}, {1}, {}},
        {"tol", given::dense, MAT_C_SINGLE, false, false, {1, 1}, {0.25}, {}},
        {"max_iter", given::dense, MAT_C_DOUBLE, false, true, {1, 1}, {6}, {0}},
        {"max_iter", given::dense, MAT_C_DOUBLE, false, true, {1, 1}, {6}, {1}},
        {"quiet", given::dense, MAT_C_DOUBLE, false, true, {1, 1}, {0}, {1}},
        {"tol", given::dense, MAT_C_SINGLE, false, true, {1, 1}, {0.25}, {-0.5}},
        {"first_index", given::dense, MAT_C_DOUBLE, false, true, {1, 2}, {1, 1}, {0, 3}},
        {"max_iter", given::sparse, MAT_C_DOUBLE, false, false, {1, 1}, {3}, {}},
        {"max_iter", given::sparse, MAT_C_DOUBLE, false, false, {1, 1}, {0}, {}},
        {"max_iter", given::sparse, MAT_C_DOUBLE, false, false, {2, 2}, {0, 3, 0, 6}, {}},
        {"quiet", given::sparse, MAT_C_DOUBLE, false, false, {3, 1}, {0, 0, 1}, {}},
        {"max_iter", given::sparse, MAT_C_DOUBLE, false, true, {1, 1}, {6}, {2}},
        {"block_offset", given::sparse, MAT_C_DOUBLE, false, true, {1, 2}, {0, 2}, {0, 0}},
        {"tol", given::dense, MAT_C_DOUBLE, false, false, {0, 1}, {}, {}},
        {"tol", given::sparse, MAT_C_DOUBLE, false, false, {0, 0}, {}, {}},
        {"quiet", given::text, MAT_C_CHAR, false, false, {1, 1}, {}, {}},
        {"max_iter", given::cell, MAT_C_CELL, false, false, {1, 1}, {}, {}},
        {"first_index", given::structure, MAT_C_STRUCT, false, false, {1, 1}, {}, {}},
        {"block_rows", given::cell, MAT_C_CELL, false, false, {2, 1}, {}, {}},
        {"block_rows", given::text, MAT_C_CHAR, false, false, {2, 4}, {}, {}},
        {"block_rows", given::structure, MAT_C_STRUCT, false, false, {1, 1}, {}, {}},
        {"block_rows", given::dense, MAT_C_DOUBLE, false, true, {2, 1}, {0, 0}, {1, 1}},
        {"block_rows", given::sparse, MAT_C_DOUBLE, false, false, {2, 2}, {0, 1, 0, 0}, {}},
        {"Q", given::sparse, MAT_C_DOUBLE, false, false, {3, 3}, {2, 1, 2, 1, 3, 0, 2, 0, 4}, {}},
        {"Q",
         given::dense,
         MAT_C_DOUBLE,
         false,
         true,
         {3, 3},
         {2, 1, 2, 1, 3, 0, 2, 0, 4},
         std::vector<double>(9, 0.0)},
        {"lb", given::dense, MAT_C_UINT8, true, false, {2, 1}, {0, 0}, {}},
        {"alpha", given::text, MAT_C_CHAR, false, false, {2, 1}, {}, {}},
    };
    for (const given& c : cases) {
        const std::string trace = c.name + " case " + std::to_string(&c - cases.data());
        SCOPED_TRACE(trace);
        std::vector<given> all;
        for (const variable& v : worked_example_variables()) all.push_back(v.name == c.name ? c : as_given(v));

        // The module, as a session calls it.
        std::vector<host::array_ptr> arrays;
        std::vector<const mxArray*> prhs;
        for (const given& g : all) {
            arrays.push_back(array_of(g));
            prhs.push_back(arrays.back().get());
        }
        mxArray* plhs[1] = {nullptr};
        std::string printed, warned;
        mexHostSetPrintSink(&append_printed, &printed);
        mexHostSetWarningSink(&append_warning, &warned);
        const int status = module.call(1, plhs, static_cast<int>(prhs.size()), prhs.data());
        mexHostSetWarningSink(nullptr, nullptr);
        mexHostSetPrintSink(nullptr, nullptr);
        const std::string id = mexHostErrorId(), message = mexHostErrorMessage();
        const host::array_ptr result(plhs[0]);

        // The tool, on the same arguments in a file.
        const std::string input = temp_path("kind_" + std::to_string(&c - cases.data()) + ".mat");
        write_given(input, all);
        const run_output out = replay(input, "--print");
        if (status == 0) {
            std::string expected = warned + printed + "alpha_out =\n";
            for (double v : host::values_of(result.get())) {
                char number[40];
                std::snprintf(number, sizeof number, "  %.17g", v);
                expected += number;
            }
            EXPECT_EQ(out.status, 0) << out.text;
            EXPECT_EQ(out.text, expected + "\n");
        } else if (out.status == 1) {
            EXPECT_EQ(out.text, "error (" + id + "): " + message + "\n");
        } else {
            // Refused by the tool from the file's header: the module's words and identifier.
            EXPECT_EQ(out.status, 2) << out.text;
            const std::size_t says = message.find(" must be ");
            ASSERT_NE(says, std::string::npos) << message;
            const std::string words = message.substr(says, message.size() - says - 1) + " (" + id + ")";
            EXPECT_NE(out.text.find("variable '" + c.name + "' in "), std::string::npos) << out.text;
            EXPECT_NE(out.text.find(words), std::string::npos) << out.text << "\nthe module: " << message;
        }
    }
}

// Cells, structs and sparse matrices whose dimensions or column starts claim
// more than their element holds: libmatio would size allocations by them
// (even for a variable it only passes by), so the tool refuses them first.
TEST(Replay, ElementsThatClaimMoreThanTheyHoldAreRefusedBeforeLibmatioReadsThem) {
    std::vector<given> all;
    for (const variable& v : worked_example_variables()) all.push_back(as_given(v));
    struct claim_case {
        const char* name;
        given extra;  // written first, then its dimensions patched
        std::uint32_t rows, columns;
        int status;
        const char* message_part;
    };
    const claim_case cases[] = {
        {"a cell of 2^28 cells, not an argument",
         {"junk", given::cell, MAT_C_CELL, false, false, {1, 1}, {}, {}},
         1u << 28,
         1,
         2,
         "its variable number 1 ('junk') holds fewer elements than its dimensions need"},
        // A struct without fields holds nothing, whatever its size: the module judges it.
        {"a struct of 2^28 elements and no fields as block_rows",
         {"block_rows", given::structure, MAT_C_STRUCT, false, false, {1, 1}, {}, {}},
         1u << 28,
         1,
         1,
         "error (boxdescent:tooShort): Argument 3 (lb) must hold at least block_size = 268435456 elements"},
        {"a sparse max_iter of 2^28 columns",
         {"max_iter", given::sparse, MAT_C_DOUBLE, false, false, {1, 1}, {6}, {}},
         1,
         1u << 28,
         2,
         "has column starts that do not match its dimensions"},
    };
    for (const claim_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<given> vars = {c.extra};
        for (const given& g : all) {
            if (g.name != c.extra.name) vars.push_back(g);
        }
        const std::string path = temp_path(std::string("claim_") + std::to_string(&c - cases) + ".mat");
        write_given(path, vars);
        std::string bytes = read_bytes(path);
        const element e = find_element(bytes, c.extra.name);
        put_u32(bytes, e.dims + 8, c.rows);
        put_u32(bytes, e.dims + 12, c.columns);
        write_bytes(path, bytes);
        const run_output out = replay(path, "--print");
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.message_part), std::string::npos) << out.text;
    }
}

}  // namespace
}  // namespace boxdescent::testing
