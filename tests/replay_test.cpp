// boxdescent-run, the bundled host's replay tool, on MAT-files written with
// libmatio in every version it reads, and on files it must refuse.
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "solver_harness.h"

namespace boxdescent::testing {
namespace {

struct variable {
    std::string name;
    std::vector<std::size_t> dims;
    std::vector<double> values;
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
        std::vector<std::size_t> dims(v.dims);
        matvar_t* m = Mat_VarCreate(v.name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<int>(dims.size()),
                                    dims.data(), data.data(), 0);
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

run_output replay(const std::string& input, const std::string& output) {
    const std::string command = std::string("'") + BOXDESCENT_RUN + "' '" + BOXDESCENT_MODULE_14 + "' '" + input +
                                "' '" + output + "' 2>&1";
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
        EXPECT_EQ(out.text, worked_example_text() + "alpha_out =\n  0.5\n  -0.5\n");
    }
}

TEST(Replay, OutputFileHoldsAlphaOutWithTheShapeOfAlpha) {
    const std::string input = temp_path("in.mat"), output = temp_path("out.mat");
    write_mat(input, worked_example_variables(), MAT_FT_MAT5, MAT_COMPRESSION_NONE);
    std::remove(output.c_str());
    const run_output out = replay(input, output);
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, worked_example_text());

    mat_t* file = Mat_Open(output.c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(file, nullptr);
    matvar_t* v = Mat_VarRead(file, "alpha_out");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->class_type, MAT_C_DOUBLE);
    ASSERT_EQ(v->rank, 2);
    EXPECT_EQ(v->dims[0], 1u);
    EXPECT_EQ(v->dims[1], 2u);
    const auto* values = static_cast<const double*>(v->data);
    EXPECT_EQ(bits({values[0], values[1]}), bits({0.5, -0.5}));
    Mat_VarFree(v);
    Mat_Close(file);
}

TEST(Replay, BadInputsAreReportedNotCrashedOn) {
    std::vector<variable> without_tol = worked_example_variables();
    without_tol.erase(without_tol.begin() + 9);
    const std::string missing = temp_path("missing.mat");
    write_mat(missing, without_tol, MAT_FT_MAT5, MAT_COMPRESSION_NONE);

    std::vector<variable> short_lb = worked_example_variables();
    short_lb[2] = {"lb", {1, 1}, {0}};
    const std::string module_error = temp_path("short.mat");
    write_mat(module_error, short_lb, MAT_FT_MAT5, MAT_COMPRESSION_NONE);

    const std::string garbage = temp_path("garbage.mat");
    std::ofstream(garbage) << "not a MAT-file at all, just some text that is long enough to look like a header\n";

    // A valid file cut short in the middle of its data.
    const std::string whole = temp_path("whole.mat"), cut = temp_path("cut.mat");
    write_mat(whole, worked_example_variables(), MAT_FT_MAT5, MAT_COMPRESSION_ZLIB);
    {
        std::ifstream in(whole, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    }

    struct bad_case {
        std::string input;
        int status;
        const char* message_part;
    };
    const std::vector<bad_case> cases = {
        {missing, 2, "has no readable variable 'tol'"},
        {module_error, 1, "error (boxdescent:tooShort): Argument 3 (lb) must hold at least block_size = 2"},
        {garbage, 2, "is not a readable MAT-file"},
        {temp_path("no_such_file.mat"), 2, "is not a readable MAT-file"},
        {cut, 2, "boxdescent-run: "},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.input);
        const run_output out = replay(c.input, "--print");
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.message_part), std::string::npos) << out.text;
    }
}

}  // namespace
}  // namespace boxdescent::testing
