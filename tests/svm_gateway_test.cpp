// The SVM entries (boxdescent_svm_train, boxdescent_svm_predict,
// boxdescent_svm_file) through our MATLAB layer: what a hostile argument or
// file gets (an identifier, one message, no array left behind), the
// probability model carried between the struct and the file, and Ctrl-C.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/mex_host.h"
#include "svm/libsvm_format.h"
#include "tools/module_loader.h"
#include "tools/mx_array.h"

namespace {

namespace fs = std::filesystem;
using boxdescent::host::array_ptr;
using boxdescent::host::column;
using boxdescent::host::doubles;
using boxdescent::host::record;
using boxdescent::host::scalar;
using boxdescent::host::values_of;
constexpr double inf = std::numeric_limits<double>::infinity();

const boxdescent::host::mex_module& train_module() {
    static const boxdescent::host::mex_module m(BOXDESCENT_SVM_TRAIN_MODULE);
    return m;
}
const boxdescent::host::mex_module& predict_module() {
    static const boxdescent::host::mex_module m(BOXDESCENT_SVM_PREDICT_MODULE);
    return m;
}
const boxdescent::host::mex_module& file_module() {
    static const boxdescent::host::mex_module m(BOXDESCENT_SVM_FILE_MODULE);
    return m;
}
const boxdescent::host::mex_module& solve_module() {
    static const boxdescent::host::mex_module m(BOXDESCENT_SOLVE_MODULE);
    return m;
}

// A character row of any bytes, NUL included (mxCreateString stops at one).
array_ptr text(const std::string& s) {
    const mwSize dims[2] = {1, s.size()};
    array_ptr a(mxCreateCharArray(2, dims));
    auto* chars = static_cast<std::uint16_t*>(mxGetData(a.get()));
    for (std::size_t k = 0; k < s.size(); ++k) chars[k] = static_cast<unsigned char>(s[k]);
    return a;
}


struct outcome {
    int status = 0;
    std::string id, message;
    array_ptr first, second;
};

outcome call(const boxdescent::host::mex_module& m, const std::vector<const mxArray*>& args, int nlhs = 1) {
    EXPECT_TRUE(m.ok()) << m.error();
    outcome out;
    mxArray* plhs[2] = {nullptr, nullptr};
    std::vector<const mxArray*> prhs(args);
    out.status = m.call(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
    out.id = mexHostErrorId();
    out.message = mexHostErrorMessage();
    out.first.reset(plhs[0]);
    out.second.reset(plhs[1]);
    return out;
}

// n samples of dims features (one per row), classes labels 1..classes by
// the side of a few planes, with a little overlap.
struct data_set {
    array_ptr X, y;
};
data_set samples(int n, int dims, int classes, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> x(static_cast<std::size_t>(n) * dims), y(n);
    for (int i = 0; i < n; ++i) {
        const int c = i % classes;
        for (int k = 0; k < dims; ++k) x[static_cast<std::size_t>(k) * n + i] = normal(rng) + (k % classes == c ? 1.0 : 0.0);
        y[i] = c + 1;
    }
    return {doubles(n, dims, x), column(y)};
}

array_ptr copy(const array_ptr& a) { return array_ptr(mxDuplicateArray(a.get())); }

class scratch_dir {
public:
    scratch_dir() {
        std::string t = (fs::temp_directory_path() / "boxdescent-svm-gateway-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~scratch_dir() {
        std::error_code e;
        fs::remove_all(path_, e);
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return (path_ / name).string();
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One message, one identifier: the entry's own text once, no nested prefix.
void expect_one_message(const outcome& out) {
    for (const char* entry : {"boxdescent_svm_file:", "boxdescent_svm_train:", "boxdescent_svm_predict:"}) {
        const std::size_t first = out.message.find(entry);
        if (first != std::string::npos) {
            EXPECT_EQ(out.message.find(entry, first + 1), std::string::npos) << out.message;
        }
    }
}

}  // namespace

// A small file with one feature index near 2^31: X would be as wide as the
// index, so its column starts alone would take 16 GiB. The read and the load
// are refused by what the width costs against the entries, before anything
// of that size is asked for; a wide index with room for it still reads.
TEST(SvmFileGateway, AFeatureIndexFarBeyondTheEntriesIsRefusedBeforeItIsAllocated) {
    scratch_dir dir;
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += (i % 2 ? "1" : "-1") + std::string(" 1:0.5 2:0.25\n");
    const std::string data = dir.write("wide.txt", lines + "1 3:1 2147483647:1\n");
    const std::string model = dir.write(
        "wide.model", "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0\nlabel 1 -1\nnr_sv 1 1\nSV\n"
                      "0.5 1:1 2147483647:1\n-0.5 2:1\n");
    const long long live = mxHostLiveArrays();
    {
        array_ptr read = text("read"), load = text("load"), d = text(data), m = text(model);
        for (const auto& args : {std::vector<const mxArray*>{read.get(), d.get()},
                                 std::vector<const mxArray*>{load.get(), m.get()}}) {
            const outcome out = call(file_module(), args, args[0] == read.get() ? 2 : 1);
            EXPECT_EQ(out.status, 1);
            EXPECT_EQ(out.id, "boxdescent:outOfMemory") << out.message;
            EXPECT_NE(out.message.find("2147483647"), std::string::npos) << out.message;
            expect_one_message(out);
            EXPECT_EQ(out.first, nullptr);
        }
        // An index of a million over a few entries costs 8 MB of column starts: read.
        array_ptr ok = text(dir.write("million.txt", "1 1:1 1000000:2\n-1 2:1\n"));
        const outcome out = call(file_module(), {read.get(), ok.get()}, 2);
        ASSERT_EQ(out.status, 0) << out.message;
        EXPECT_EQ(mxGetN(out.second.get()), 1000000u);
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}

// A NUL in a string would end it early in C: the flags' tail, a file name's
// tail or an option's would be dropped. Every string argument and string
// field of every SVM entry (and boxdescent_solve's) refuses one.
TEST(SvmGateways, StringsWithANulAreRefused) {
    scratch_dir dir;
    const data_set d = samples(40, 3, 2, 1);
    const std::string nul("\0", 1);
    const std::string model_file = dir / "m.model";
    const long long live = mxHostLiveArrays();
    {
        const outcome trained = call(train_module(), {d.X.get(), d.y.get()});
        ASSERT_EQ(trained.status, 0) << trained.message;
        const mxArray* M = trained.first.get();
        struct nul_case {
            const char* name;
            const boxdescent::host::mex_module* module;
            std::vector<array_ptr> args;
            int nlhs;
        };
        std::vector<nul_case> cases;
        auto add = [&](const char* name, const boxdescent::host::mex_module& m, int nlhs,
                       std::vector<array_ptr> args) { cases.push_back({name, &m, std::move(args), nlhs}); };
        {
            std::vector<array_ptr> a;
            a.push_back(copy(d.X)), a.push_back(copy(d.y)), a.push_back(text("-q -t 0" + nul + " -t 9 -c abc"));
            add("train flags", train_module(), 1, std::move(a));
        }
        {
            std::vector<array_ptr> a;
            a.push_back(copy(d.X)), a.push_back(copy(d.y)), a.push_back(text("-q"));
            a.push_back(text(model_file + nul + ".old"));
            add("train model file", train_module(), 1, std::move(a));
        }
        for (const char* field : {"kernel", "svm_type", "display"}) {
            std::vector<array_ptr> a;
            a.push_back(copy(d.X)), a.push_back(copy(d.y));
            const std::string value = std::string(field) == "kernel"     ? "linear"
                                      : std::string(field) == "svm_type" ? "c_svc"
                                                                         : "off";
            a.push_back(record(field, text(value + nul + "x")));
            add(field, train_module(), 1, std::move(a));
        }
        {
            std::vector<array_ptr> a;
            a.push_back(array_ptr(mxDuplicateArray(M))), a.push_back(copy(d.X)), a.push_back(text("-b 0" + nul + "-b 1"));
            add("predict flags", predict_module(), 1, std::move(a));
        }
        {
            array_ptr bad(mxDuplicateArray(M));
            mxSetField(bad.get(), 0, "kernel", text("rbf" + nul + "linear").release());
            std::vector<array_ptr> a;
            a.push_back(std::move(bad)), a.push_back(copy(d.X));
            add("predict model kernel", predict_module(), 1, std::move(a));
        }
        for (const char* command : {"read", "load"}) {
            std::vector<array_ptr> a;
            a.push_back(text(std::string(command) + nul + "x")), a.push_back(text(model_file));
            add(command, file_module(), 1, std::move(a));
        }
        {
            std::vector<array_ptr> a;
            a.push_back(text("read")), a.push_back(text(model_file)), a.push_back(text("precomputed" + nul));
            add("read precomputed", file_module(), 2, std::move(a));
        }
        {
            std::vector<array_ptr> a;
            a.push_back(record("X", doubles(3, 40, values_of(d.X.get())), "kernel", text("rbf" + nul + "x")));
            a.push_back(column(std::vector<double>(40, -1.0))), a.push_back(column(std::vector<double>(40, 0.0)));
            a.push_back(column(std::vector<double>(40, 1.0)));
            add("solve kernel", solve_module(), 1, std::move(a));
        }
        for (const nul_case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<const mxArray*> args;
            for (const array_ptr& a : c.args) args.push_back(a.get());
            const outcome out = call(*c.module, args, c.nlhs);
            EXPECT_EQ(out.status, 1);
            EXPECT_TRUE(out.id == "boxdescent:badOption" || out.id == "boxdescent:badKernel" ||
                        out.id == "boxdescent:badModel")
                << out.id << ": " << out.message;
            EXPECT_NE(out.message.find("NUL"), std::string::npos) << out.message;
            EXPECT_EQ(out.first, nullptr);
        }
        EXPECT_FALSE(fs::exists(model_file));
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}

// NaN or Inf among the samples gives no model: training refuses X (dense,
// sparse, a precomputed kernel) as prediction and boxdescent_solve do.
TEST(SvmTrainGateway, SamplesThatAreNotFiniteAreRefused) {
    const data_set d = samples(60, 3, 2, 2);
    const long long live = mxHostLiveArrays();
    {
        for (const double bad : {std::nan(""), inf, -inf}) {
            for (const char* form : {"dense", "sparse", "precomputed"}) {
                SCOPED_TRACE(std::string(form) + " " + std::to_string(bad));
                array_ptr X;
                array_ptr opts;
                if (std::string(form) == "precomputed") {
                    std::vector<double> K(60 * 60, 0.0);
                    for (int i = 0; i < 60; ++i) K[static_cast<std::size_t>(i) * 60 + i] = 1.0;
                    K[5 * 60 + 7] = bad;
                    X = doubles(60, 60, K);
                    opts = record("kernel", text("precomputed"));
                } else {
                    X = copy(d.X);
                    mxGetPr(X.get())[70] = bad;
                    if (std::string(form) == "sparse") {
                        // The same matrix with every element stored.
                        array_ptr S(mxCreateSparse(60, 3, 180, mxREAL));
                        for (std::size_t c = 0; c <= 3; ++c) mxGetJc(S.get())[c] = c * 60;
                        for (std::size_t p = 0; p < 180; ++p) {
                            mxGetIr(S.get())[p] = p % 60;
                            mxGetPr(S.get())[p] = mxGetPr(X.get())[p];
                        }
                        X = std::move(S);
                    }
                    opts = text("-q");
                }
                const outcome out = call(train_module(), {X.get(), d.y.get(), opts.get()});
                EXPECT_EQ(out.status, 1);
                EXPECT_EQ(out.id, "boxdescent:notFinite") << out.message;
                EXPECT_EQ(out.first, nullptr);
            }
        }
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}

// The probability model: the struct's probA and probB are the file's, the
// struct saved is the file, and predictions from the struct and from the
// file read back as a struct are the same, for two and four classes.
TEST(SvmGateways, ProbabilityModelsCarryProbAAndProbBBetweenStructAndFile) {
    scratch_dir dir;
    for (int classes : {2, 4}) {
        SCOPED_TRACE(classes);
        const data_set d = samples(120, 4, classes, 3);
        const std::string trained_file = dir / "trained.model", saved_file = dir / "saved.model";
        array_ptr flags = text("-q -b 1 -g 0.5"), file = text(trained_file);
        const outcome trained = call(train_module(), {d.X.get(), d.y.get(), flags.get(), file.get()});
        ASSERT_EQ(trained.status, 0) << trained.message;
        const mxArray* M = trained.first.get();
        const boxdescent::svm::svm_model written = boxdescent::svm::read_svm_model(trained_file);
        ASSERT_EQ(written.probA.size(), static_cast<std::size_t>(classes * (classes - 1) / 2));
        EXPECT_NE(written.probA, written.probB);
        EXPECT_EQ(values_of(mxGetField(M, 0, "probA")), written.probA);
        EXPECT_EQ(values_of(mxGetField(M, 0, "probB")), written.probB);

        array_ptr save = text("save"), saved = text(saved_file), load = text("load");
        const outcome s = call(file_module(), {save.get(), saved.get(), M}, 0);
        ASSERT_EQ(s.status, 0) << s.message;
        EXPECT_EQ(slurp(saved_file), slurp(trained_file));
        const outcome loaded = call(file_module(), {load.get(), file.get()});
        ASSERT_EQ(loaded.status, 0) << loaded.message;
        EXPECT_EQ(values_of(mxGetField(loaded.first.get(), 0, "probA")), written.probA);
        EXPECT_EQ(values_of(mxGetField(loaded.first.get(), 0, "probB")), written.probB);

        array_ptr b1 = text("-b 1");
        const outcome from_struct = call(predict_module(), {M, d.X.get(), b1.get()}, 2);
        const outcome from_file = call(predict_module(), {loaded.first.get(), d.X.get(), b1.get()}, 2);
        ASSERT_EQ(from_struct.status, 0) << from_struct.message;
        ASSERT_EQ(from_file.status, 0) << from_file.message;
        EXPECT_EQ(values_of(from_struct.second.get()), values_of(from_file.second.get()));
        // Platt's sigmoid of the pair's decision value with the file's own A and B.
        if (classes == 2) {
            const outcome dec = call(predict_module(), {M, d.X.get()}, 2);
            ASSERT_EQ(dec.status, 0) << dec.message;
            const double f = mxGetPr(dec.second.get())[0];
            const double p = 1.0 / (1.0 + std::exp(written.probA[0] * f + written.probB[0]));
            EXPECT_NEAR(mxGetPr(from_struct.second.get())[0], p, 1e-6);
        }
    }
}

// Ctrl-C during a training: the pairs' loop polls between pairs and every
// solver within a solve, so a training of small pairs, of one long pair and
// of the linear solver all stop with boxdescent:interrupted and leave
// nothing behind; without the flag the same calls train.
TEST(SvmTrainGateway, AnInterruptStopsTheTraining) {
    const data_set small = samples(80, 3, 4, 4), large = samples(3000, 6, 2, 5);
    struct interrupt_case {
        const char* name;
        const data_set* d;
        const char* flags;
    };
    const interrupt_case cases[] = {
        {"four classes, small pairs", &small, "-q"},
        {"four classes, cross-validation", &small, "-q -v 3"},
        {"four classes, probabilities", &small, "-q -b 1"},
        {"one long pair", &large, "-q -e 1e-12 -c 100"},
        {"linear, one long pair", &large, "-q -t 0 -e 1e-15 -c 100"},
    };
    const long long live = mxHostLiveArrays();
    array_ptr quiet = text("-q");
    for (const interrupt_case& c : cases) {
        SCOPED_TRACE(c.name);
        array_ptr flags = text(c.flags);
        utHostSetInterruptPending(true);
        const outcome out = call(train_module(), {c.d->X.get(), c.d->y.get(), flags.get()});
        utHostSetInterruptPending(false);
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(out.id, "boxdescent:interrupted") << out.message;
        EXPECT_EQ(out.first, nullptr);
    }
    EXPECT_EQ(mxHostLiveArrays(), live + 1);  // quiet
    EXPECT_EQ(call(train_module(), {small.X.get(), small.y.get(), quiet.get()}).status, 0);
}

// LIBSVM's [serial, K] with a serial number twice: two samples would be one
// column of the kernel. Refused with the row, as the command line refuses
// the file's line.
TEST(SvmTrainGateway, ARepeatedSerialNumberIsRefusedWithItsRow) {
    // K = I (3 x 3); the serial numbers 1, 2, 1.
    array_ptr X = doubles(3, 4, {1, 2, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    array_ptr y = column({1, -1, 1}), opts = record("kernel", text("precomputed"));
    const long long live = mxHostLiveArrays();
    const outcome out = call(train_module(), {X.get(), y.get(), opts.get()});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.id, "boxdescent:badKernel") << out.message;
    EXPECT_NE(out.message.find("row 3: the serial number 0:1 is row 1's too"), std::string::npos) << out.message;
    EXPECT_EQ(out.first, nullptr);
    EXPECT_EQ(mxHostLiveArrays(), live);
}

// Threads that cannot start (here: an address space too small for their
// stacks) would make OpenMP's runtime end the session. Each threaded entry
// refuses the call instead, in a child process with the limit, before any
// parallel region; the same call with few threads goes on there.
TEST(SvmGateways, ThreadsThatCannotStartAreRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory needs more address space than the limit leaves";
#else
    const data_set d = samples(60, 3, 2, 6);
    const outcome trained = call(train_module(), {d.X.get(), d.y.get()});
    ASSERT_EQ(trained.status, 0) << trained.message;
    array_ptr many = text("-q -j 1000"), few = text("-q -j 2"), predict_many = text("-j 1000"),
              predict_few = text("-j 2");
    array_ptr K = record("X", doubles(3, 60, values_of(d.X.get())), "y", copy(d.y));
    array_ptr c = column(std::vector<double>(60, -1.0)), lb = column(std::vector<double>(60, 0.0)),
              ub = column(std::vector<double>(60, 1.0)), none = doubles(0, 0, {});
    array_ptr solve_many = record("threads", scalar(1000)), solve_few = record("threads", scalar(2));
    struct threads_case {
        const char* name;
        const boxdescent::host::mex_module* module;
        std::vector<const mxArray*> many, few;
    };
    const threads_case cases[] = {
        {"train", &train_module(), {d.X.get(), d.y.get(), many.get()}, {d.X.get(), d.y.get(), few.get()}},
        {"predict", &predict_module(), {trained.first.get(), d.X.get(), predict_many.get()},
         {trained.first.get(), d.X.get(), predict_few.get()}},
        {"solve", &solve_module(), {K.get(), c.get(), lb.get(), ub.get(), none.get(), solve_many.get()},
         {K.get(), c.get(), lb.get(), ub.get(), none.get(), solve_few.get()}},
    };
    for (const threads_case& t : cases) {
        SCOPED_TRACE(t.name);
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 1.5 GB: room for the process, not for 1000 stacks of 8 MB.
            const rlimit limit{1500ull << 20, 1500ull << 20};
            setrlimit(RLIMIT_AS, &limit);
            const outcome refused = call(*t.module, t.many);
            const outcome done = call(*t.module, t.few);
            const std::string report = refused.id + "|" + refused.message + "|" + std::to_string(done.status) + "|";
            if (write(pipe_ends[1], report.data(), report.size()) < 0) _exit(3);
            _exit(0);
        }
        close(pipe_ends[1]);
        std::string report;
        char buffer[512];
        for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status << ": " << report;
        EXPECT_EQ(report.substr(0, report.find('|')), "boxdescent:threadsUnavailable") << report;
        EXPECT_NE(report.find("could be started"), std::string::npos) << report;
        EXPECT_NE(report.find("|0|"), std::string::npos) << "the call with 2 threads: " << report;
    }
#endif
}

// svmpredict's habit: given the true labels (argument 4), the third output
// is [accuracy in %; mean squared error; squared correlation], for a
// classifier and for a regression, computed here afresh from the outputs;
// LIBSVM's argument orders get a message that gives ours.
TEST(SvmPredictGateway, AccuracyAsSvmpredictAndLibsvmsOrderNamed) {
    const data_set d = samples(90, 3, 3, 7);
    std::vector<double> targets(90);
    for (std::size_t i = 0; i < 90; ++i) targets[i] = 5.0 + 2.0 * mxGetPr(d.X.get())[i] - mxGetPr(d.X.get())[90 + i];
    array_ptr t = column(targets), svr = text("-q -s 3 -c 10"), empty = doubles(0, 0, {}), b0 = text("-b 0");
    const long long live = mxHostLiveArrays();
    {
        const outcome classifier = call(train_module(), {d.X.get(), d.y.get()});
        const outcome regression = call(train_module(), {d.X.get(), t.get(), svr.get()});
        ASSERT_EQ(classifier.status, 0) << classifier.message;
        ASSERT_EQ(regression.status, 0) << regression.message;
        struct accuracy_case {
            const char* name;
            const mxArray* model;
            const mxArray* flags;
            const mxArray* truth;
        };
        const accuracy_case cases[] = {{"classifier", classifier.first.get(), b0.get(), d.y.get()},
                                       {"classifier, [] for the flags", classifier.first.get(), empty.get(), d.y.get()},
                                       {"regression", regression.first.get(), empty.get(), t.get()}};
        for (const accuracy_case& c : cases) {
            SCOPED_TRACE(c.name);
            mxArray* plhs[3] = {nullptr, nullptr, nullptr};
            const mxArray* prhs[4] = {c.model, d.X.get(), c.flags, c.truth};
            ASSERT_EQ(predict_module().call(3, plhs, 4, prhs), 0) << mexHostErrorMessage();
            array_ptr labels(plhs[0]), scores(plhs[1]), accuracy(plhs[2]);
            const std::vector<double> v = values_of(labels.get()), y = values_of(c.truth);
            long double equal = 0, se = 0, sv = 0, sy = 0, svv = 0, syy = 0, svy = 0;
            for (std::size_t i = 0; i < v.size(); ++i) {
                equal += v[i] == y[i];
                se += (long double)(v[i] - y[i]) * (v[i] - y[i]);
                sv += v[i], sy += y[i], svv += (long double)v[i] * v[i], syy += (long double)y[i] * y[i];
                svy += (long double)v[i] * y[i];
            }
            const long double n = v.size();
            const long double scc = (n * svy - sv * sy) * (n * svy - sv * sy) / ((n * svv - sv * sv) * (n * syy - sy * sy));
            ASSERT_EQ(mxGetNumberOfElements(accuracy.get()), 3u);
            EXPECT_DOUBLE_EQ(mxGetPr(accuracy.get())[0], double(100 * equal / n));
            EXPECT_NEAR(mxGetPr(accuracy.get())[1], double(se / n), 1e-12 * (1 + double(se / n)));
            EXPECT_NEAR(mxGetPr(accuracy.get())[2], double(scc), 1e-9);
            if (std::string(c.name) == "classifier") {
                EXPECT_GT(mxGetPr(accuracy.get())[0], 50.0);
            }
        }
        // The accuracy without the labels to measure it against.
        const outcome no_truth = call(predict_module(), {classifier.first.get(), d.X.get()}, 3);
        EXPECT_EQ(no_truth.id, "boxdescent:nargout") << no_truth.message;
        // svmpredict(y, X, model, flags) and svmtrain(y, X, flags).
        const outcome predict_order = call(predict_module(), {d.y.get(), d.X.get(), classifier.first.get(), b0.get()});
        EXPECT_EQ(predict_order.id, "boxdescent:badModel");
        EXPECT_NE(predict_order.message.find("boxdescent_svm_predict(model, X, flags, y)"), std::string::npos)
            << predict_order.message;
        array_ptr c1 = text("-c 1");
        const outcome train_order = call(train_module(), {d.y.get(), d.X.get(), c1.get()});
        EXPECT_EQ(train_order.id, "boxdescent:badLabels");
        EXPECT_NE(train_order.message.find("boxdescent_svm_train(X, y, flags)"), std::string::npos)
            << train_order.message;
    }
    EXPECT_EQ(mxHostLiveArrays(), live);
}
