// boxdescent-run, the bundled host's replay tool, on MAT-files written with
// libmatio in every version it reads, and on files it must refuse.
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/wait.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mex_host.h"
#include "module_loader.h"
#include "mx_array.h"
#include "solver_harness.h"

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

void write_mat(const std::string& path, const std::vector<variable>& vars, mat_ft version, matio_compression compression) {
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
        matvar_t* m = Mat_VarCreate(v.name.c_str(), v.mat_class, type, static_cast<int>(dims.size()), dims.data(),
                                    values, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Mat_VarWrite(file, m, compression), 0) << v.name;
        Mat_VarFree(m);
    }
    Mat_Close(file);
}

struct run_output {
    int status;
    std::string text;  // standard output and standard error together
};

// redirect: what the shell does with the tool's standard output; by default
// it goes with standard error into text.
run_output replay(const std::string& input, const std::string& output, const std::string& redirect = "2>&1",
                  const char* module = BOXDESCENT_MODULE_14) {
    const std::string command = std::string("'") + BOXDESCENT_RUN + "' '" + module + "' '" + input + "' '" + output +
                                "' " + redirect;
    run_output out{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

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

// The worked example's file with Q's element replaced by a compressed copy of
// itself whose header claims rows x rows while its data stays 3 x 3.
std::string with_compressed_q_claiming(const std::string& file, std::uint32_t rows) {
    const element q = find_element(file, "Q");
    std::string inner = file.substr(q.start, q.length);
    put_u32(inner, q.dims - q.start + 8, rows);
    put_u32(inner, q.dims - q.start + 12, rows);
    uLongf packed_size = compressBound(inner.size());
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(inner.data()),
             inner.size());
    packed.resize(packed_size);
    std::string tag(8, '\0');
    put_u32(tag, 0, 15);
    put_u32(tag, 4, static_cast<std::uint32_t>(packed.size()));
    return file.substr(0, q.start) + tag + packed + file.substr(q.start + q.length);
}

TEST(Replay, EveryMatFileVersionGivesTheWorkedExample) {
    struct version_case {
        const char* name;
        mat_ft version;
        matio_compression compression;
    };
    const version_case cases[] = {{"v5", MAT_FT_MAT5, MAT_COMPRESSION_NONE},
                                  {"v7", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB},
                                  {"v73", MAT_FT_MAT73, MAT_COMPRESSION_NONE}};
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = temp_path(std::string(c.name) + ".mat");
        write_mat(input, worked_example_variables(), c.version, c.compression);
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

    struct bad_case {
        const char* name;
        std::string bytes;  // the input file; nothing for a file that is not there
        std::vector<variable> vars;  // or the input written by matio
        std::string output;
        int status;
        const char* message_part;
    };
    const std::vector<bad_case> cases = {
        {"complex and logical quiet", flags_set("quiet", 0x7f), {}, "--print", 2,
         "variable 'quiet' in "},
        {"logical Q", flags_set("Q", 0x02), {}, "--print", 2, "must be a real, full double array; it is a 3x3 logical array (boxdescent:notRealDouble)"},
        {"complex alpha", flags_set("alpha", 0x08), {}, "--print", 2, "it is a 1x2 complex double array"},
        {"single Q", {}, single_q, "--print", 2, "variable 'Q' in "},
        {"empty tol", {}, empty_tol, "--print", 2, "must be a numeric or logical scalar; it is a 0x1 double array"},
        {"cut in the middle", good.substr(0, good.size() * 2 / 3), {}, "--print", 2, "cut short"},
        {"cut inside a compressed variable", compressed.substr(0, compressed.size() - 40), {}, "--print", 2,
         "cut short"},
        {"Q claims 4 x 4 but holds 9 doubles", claiming(4), {}, "--print", 2,
         "variable 'Q' in", },
        {"Q claims 46341 x 46341", claiming(46341), {}, "--print", 2, "holds fewer data than its dimensions need"},
        {"compressed Q claims 4 x 4", with_compressed_q_claiming(good, 4), {}, "--print", 2,
         "holds fewer data than its dimensions need"},
        {"header only", good.substr(0, 128), {}, "--print", 2, "has no variable 'Q'"},
        {"empty file", std::string(), {}, "--print", 2, "is empty"},
        {"text", std::string(200, 'x'), {}, "--print", 2, "is not a MAT-file"},
        {"no tol", {}, without_tol, "--print", 2, "has no variable 'tol'"},
        {"module refuses", {}, short_lb, "--print", 1,
         "error (boxdescent:tooShort): Argument 3 (lb) must hold at least block_size = 2"},
        {"output to a full disk", good, {}, "/dev/full", 2, "cannot write /dev/full: No space left on device"},
        {"output into a missing folder", good, {}, temp_path("no/such/folder/out.mat"), 2,
         "No such file or directory"},
    };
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
            case given::structure:
                m = Mat_VarCreateStruct(g.name.c_str(), 2, dims.data(), nullptr, 0);
                break;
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
            const mxClassID id = g.mat_class == MAT_C_SINGLE ? mxSINGLE_CLASS
                                 : g.mat_class == MAT_C_INT8 ? mxINT8_CLASS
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
        {"Q", given::dense, MAT_C_DOUBLE, false, true, {3, 3}, {2, 1, 2, 1, 3, 0, 2, 0, 4}, std::vector<double>(9, 0.0)},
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
        given extra;           // written first, then its dimensions patched
        std::uint32_t rows, columns;
        int status;
        const char* message_part;
    };
    const claim_case cases[] = {
        {"a cell of 2^28 cells, not an argument", {"junk", given::cell, MAT_C_CELL, false, false, {1, 1}, {}, {}},
         1u << 28, 1, 2, "its variable number 1 ('junk') holds fewer elements than its dimensions need"},
        // A struct without fields holds nothing, whatever its size: the module judges it.
        {"a struct of 2^28 elements and no fields as block_rows",
         {"block_rows", given::structure, MAT_C_STRUCT, false, false, {1, 1}, {}, {}}, 1u << 28, 1, 1,
         "error (boxdescent:tooShort): Argument 3 (lb) must hold at least block_size = 268435456 elements"},
        {"a sparse max_iter of 2^28 columns", {"max_iter", given::sparse, MAT_C_DOUBLE, false, false, {1, 1}, {6}, {}},
         1, 1u << 28, 2, "has column starts that do not match its dimensions"},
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
