// Whole solves of the SVM dual without offset against svm-train, process
// against process: min 0.5 a'Qa - sum(a), 0 <= a <= C, Q_ij = y_i y_j
// exp(-gamma |x_i - x_j|^2), on two overlapping Gaussian clouds in the plane
// (class +1 around (0.5, 0.5), class -1 around (-0.5, -0.5), unit variance,
// alternating labels; the best possible accuracy is about 76 %), with a test
// set of the same size drawn from the same clouds.
//
// Every solve runs in a process of its own, pinned to fixed cores (the
// quietest when the run starts), so that
// its peak memory is its own (ru_maxrss from wait4): svm-train and
// svm-predict as subprocesses on the data written in their format, ours in a
// forked child that sends the point back through a pipe. Ours and theirs
// alternate within each round and the fastest round is kept: on a shared
// machine noise only ever adds time. Ours is timed over the solve (building
// the kernel source included); theirs over the whole process (reading a file
// of N short lines is a few ms of it). The point reached must have the same
// bits on every thread count; the run fails otherwise.
//
// Kernel evaluations: ours as the solver counts them; svm-train's counted in
// one extra, untimed run through a preloaded exp that counts its calls (its
// RBF kernel calls exp once per element), when the shim was built.
//
//   solve_bench [--sizes 1000,10000,...|none] [--threads 1,4,8] [--rounds R]
//               [--sweep-sizes 10000,50000|none] [--working-sets 2,4,8,16]
//               [--sweep-rounds R] [--table FILE] [--scratch DIR]
//               [--svm-train PATH] [--svm-predict PATH] [--exp-counter SO]
//               [--draw K]
//
// --draw K (default 0) takes other points from the same clouds: a case
// that no figure in the documentation was tuned on.
// R defaults to 3 at N >= 10000 and 7 below. Without svm-train (not on PATH
// and not given) the comparison is skipped with a message and the working-set
// sweep still runs.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel_columns.h"
#include "kernel/kernel_source.h"
#include "solver/box_qp.h"

namespace {

using namespace boxdescent;

constexpr double gamma_rbf = 0.5;
constexpr double box_c = 1.0;
constexpr double eps = 1e-3;
constexpr double cache_mb = 100;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "solve_bench: %s\n", what.c_str());
    std::exit(1);
}

std::vector<long> parse_list(const char* s) {
    std::vector<long> v;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const long x = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || x <= 0) fail("not a list of positive integers: " + std::string(s));
        v.push_back(x);
    }
    return v;
}

struct cloud {
    std::int32_t n = 0;
    std::vector<double> X, y;  // 2 x n, column-major; labels +-1
};

cloud make_cloud(std::int32_t n, std::uint64_t seed) {
    cloud c;
    c.n = n;
    c.X.resize(2 * std::size_t(n));
    c.y.resize(n);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    for (std::int32_t i = 0; i < n; ++i) {
        c.y[i] = i % 2 ? -1.0 : 1.0;
        c.X[2 * i] = normal(rng) + 0.5 * c.y[i];
        c.X[2 * i + 1] = normal(rng) + 0.5 * c.y[i];
    }
    return c;
}

void write_libsvm(const cloud& c, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) fail("cannot write " + path);
    for (std::int32_t i = 0; i < c.n; ++i) {
        // %.17g: the file holds the same doubles as ours.
        if (std::fprintf(f, "%+d 1:%.17g 2:%.17g\n", int(c.y[i]), c.X[2 * i], c.X[2 * i + 1]) < 0)
            fail("write " + path);
    }
    if (std::fclose(f) != 0) fail("cannot write " + path + " (disk full?)");
}

// Busy time of every core (user + nice + system, in clock ticks), from
// /proc/stat; empty where there is none.
std::vector<long long> busy_ticks() {
    std::vector<long long> busy;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        std::istringstream fields(line.substr(3));
        std::size_t core = 0;
        long long user = 0, nice = 0, system = 0;
        fields >> core >> user >> nice >> system;
        if (busy.size() <= core) busy.resize(core + 1, 0);
        busy[core] = user + nice + system;
    }
    return busy;
}

// The cores to pin to, the same ones for the whole run: the `want` of those
// this process may use that were least busy over one second at the start
// (on a shared machine a team of threads waits at every barrier for a core
// that another process holds), in ascending order.
std::vector<int> pick_cores(int want) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) fail("sched_getaffinity failed");
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    }
    if (int(cores.size()) <= want) {
        if (int(cores.size()) < want)
            std::fprintf(stderr, "solve_bench: only %zu cores available; threads share them\n", cores.size());
        return cores;
    }
    const std::vector<long long> before = busy_ticks();
    sleep(1);
    const std::vector<long long> after = busy_ticks();
    auto load = [&](int c) {
        const std::size_t k = std::size_t(c);
        return k < before.size() && k < after.size() ? after[k] - before[k] : 0;
    };
    std::stable_sort(cores.begin(), cores.end(), [&](int x, int y) { return load(x) < load(y); });
    cores.resize(std::size_t(want));
    std::sort(cores.begin(), cores.end());
    return cores;
}

void pin(const std::vector<int>& cores, int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int k = 0; k < count; ++k) CPU_SET(cores[std::size_t(k) % cores.size()], &set);
    sched_setaffinity(0, sizeof set, &set);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A subprocess pinned to `count` cores, stdout to a file: wall seconds,
// peak memory (MB), exit status.
struct process_run {
    double seconds = 0;
    double peak_mb = 0;
    int status = -1;
};

process_run run_process(const std::vector<std::string>& argv, const std::string& out, const std::vector<int>& cores,
                        int count, const std::string& preload = "", const std::string& count_file = "") {
    process_run r;
    std::fflush(nullptr);  // else the child's stdio writes this process's buffer again
    const double t0 = now();
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        pin(cores, count);
        std::FILE* f = std::freopen(out.c_str(), "w", stdout);
        if (!f) _exit(126);
        if (!preload.empty()) {
            setenv("LD_PRELOAD", preload.c_str(), 1);
            setenv("BOXDESCENT_EXP_COUNT_FILE", count_file.c_str(), 1);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) fail("wait4 failed");
    r.seconds = now() - t0;
    r.peak_mb = ru.ru_maxrss / 1024.0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number after the last `key` in text, or -1.
double number_after(const std::string& text, const std::string& key) {
    const std::size_t p = text.rfind(key);
    if (p == std::string::npos) return -1;
    return std::strtod(text.c_str() + p + key.size(), nullptr);
}

// Ours in a forked child, pinned: the solve's result, its wall time, the
// child's peak memory and the point reached.
struct our_run {
    qp_result result;
    double seconds = 0;
    double peak_mb = 0;
    std::vector<double> a;
};

bool read_all(int fd, void* p, std::size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t k = read(fd, c, n);
        if (k <= 0) return false;
        c += k;
        n -= std::size_t(k);
    }
    return true;
}

bool write_all(int fd, const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t k = write(fd, c, n);
        if (k <= 0) return false;
        c += k;
        n -= std::size_t(k);
    }
    return true;
}

our_run run_ours(const cloud& train, const std::vector<int>& cores, int threads, std::int32_t working_set,
                 bool shrinking) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe failed");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        close(fds[0]);
        pin(cores, threads);
        const double t0 = now();
        sample_matrix S;
        S.dims = 2;
        S.samples = train.n;
        S.dense = train.X.data();
        kernel_function f;
        f.kind = kernel_kind::rbf;
        f.gamma = gamma_rbf;
        const kernel_source Q(S, f, train.y.data(), nullptr);
        const std::vector<double> c(train.n, -1.0), lb(train.n, 0.0), ub(train.n, box_c);
        std::vector<double> a(train.n, 0.0);
        qp_options o;
        o.eps = eps;
        o.cache_mb = cache_mb;
        o.threads = threads;
        o.working_set = working_set;
        o.shrinking = shrinking;
        const qp_result r = solve_box_qp(Q, c.data(), lb.data(), ub.data(), a.data(), o);
        const double seconds = now() - t0;
        const bool ok = write_all(fds[1], &r, sizeof r) && write_all(fds[1], &seconds, sizeof seconds) &&
                        write_all(fds[1], a.data(), a.size() * sizeof(double));
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    our_run run;
    run.a.resize(train.n);
    const bool ok = read_all(fds[0], &run.result, sizeof run.result) &&
                    read_all(fds[0], &run.seconds, sizeof run.seconds) &&
                    read_all(fds[0], run.a.data(), run.a.size() * sizeof(double));
    close(fds[0]);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) fail("wait4 failed");
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("our solve's child process failed");
    run.peak_mb = ru.ru_maxrss / 1024.0;
    return run;
}

// Test accuracy (percent) of sign(sum_i a_i y_i k(x_i, x)), a zero sum
// counted as +1; and the support vectors (a_i > 0). One thread: this process
// forks the solves and keeps no thread team of its own.
double accuracy(const cloud& train, const std::vector<double>& a, const cloud& test, std::int32_t* support) {
    std::vector<std::int32_t> sv;
    for (std::int32_t i = 0; i < train.n; ++i) {
        if (a[i] > 0.0) sv.push_back(i);
    }
    *support = std::int32_t(sv.size());
    // Both sets in one sample matrix: columns of the test points at the
    // support vectors' rows.
    std::vector<double> both(train.X);
    both.insert(both.end(), test.X.begin(), test.X.end());
    sample_matrix S;
    S.dims = 2;
    S.samples = train.n + test.n;
    S.dense = both.data();
    kernel_function f;
    f.kind = kernel_kind::rbf;
    f.gamma = gamma_rbf;
    const kernel_columns K(S, f);
    constexpr std::int32_t batch = kernel_columns::preferred_batch;
    std::vector<double> block(std::size_t(batch) * std::max<std::size_t>(sv.size(), 1));
    std::vector<double*> out(batch);
    for (std::int32_t b = 0; b < batch; ++b) out[b] = block.data() + std::size_t(b) * sv.size();
    std::vector<std::int32_t> which(batch);
    std::int64_t right = 0;
    for (std::int32_t first = 0; first < test.n; first += batch) {
        const std::int32_t count = std::min(batch, test.n - first);
        for (std::int32_t k = 0; k < count; ++k) which[k] = train.n + first + k;
        if (!sv.empty()) K.compute(which.data(), count, sv.data(), std::int32_t(sv.size()), out.data(), 1);
        for (std::int32_t k = 0; k < count; ++k) {
            double s = 0;
            for (std::size_t p = 0; p < sv.size(); ++p) s += a[sv[p]] * train.y[sv[p]] * out[k][p];
            const double label = s >= 0 ? 1.0 : -1.0;
            right += label == test.y[first + k];
        }
    }
    return 100.0 * double(right) / test.n;
}

struct config {
    std::vector<long> sizes{1000, 10000, 20000, 50000};
    std::vector<long> threads{1, 4, 8};
    std::vector<long> sweep_sizes{10000, 50000};
    std::vector<long> working_sets{2, 4, 8, 16};
    long rounds = 0;  // 0: by size
    long sweep_rounds = 0;
    long draw = 0;
    std::string table, scratch, svm_train = "svm-train", svm_predict = "svm-predict", exp_counter;
};

bool on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream in(path ? path : "");
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::uint64_t fingerprint(const std::vector<double>& a) {
    std::uint64_t h = 1469598103934665603ull;
    for (double v : a) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    config cfg;
    for (int k = 1; k < argc; ++k) {
        const std::string opt = argv[k];
        if (k + 1 >= argc) fail("missing value after " + opt);
        const char* v = argv[++k];
        if (opt == "--sizes")
            cfg.sizes = std::string(v) == "none" ? std::vector<long>{} : parse_list(v);
        else if (opt == "--threads")
            cfg.threads = parse_list(v);
        else if (opt == "--sweep-sizes")
            cfg.sweep_sizes = std::string(v) == "none" ? std::vector<long>{} : parse_list(v);
        else if (opt == "--working-sets")
            cfg.working_sets = parse_list(v);
        else if (opt == "--rounds")
            cfg.rounds = parse_list(v).at(0);
        else if (opt == "--sweep-rounds")
            cfg.sweep_rounds = parse_list(v).at(0);
        else if (opt == "--table")
            cfg.table = v;
        else if (opt == "--scratch")
            cfg.scratch = v;
        else if (opt == "--svm-train")
            cfg.svm_train = v;
        else if (opt == "--svm-predict")
            cfg.svm_predict = v;
        else if (opt == "--exp-counter")
            cfg.exp_counter = v;
        else if (opt == "--draw")
            cfg.draw = std::strtol(v, nullptr, 10);
        else
            fail("unknown option " + opt);
    }
    if (cfg.scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/solve_bench.XXXXXX";
        if (!mkdtemp(templ.data())) fail("cannot make a scratch folder in " + templ);
        cfg.scratch = templ;
    } else if (mkdir(cfg.scratch.c_str(), 0755) != 0 && errno != EEXIST) {
        fail("cannot make " + cfg.scratch);
    }
    const bool rival = on_path(cfg.svm_train) && on_path(cfg.svm_predict);
    if (!rival) std::printf("svm-train or svm-predict not found: the comparison with them is skipped\n");
    const bool count_theirs = rival && !cfg.exp_counter.empty() && access(cfg.exp_counter.c_str(), R_OK) == 0;
    const long most_threads = *std::max_element(cfg.threads.begin(), cfg.threads.end());
    const std::vector<int> cores = pick_cores(int(most_threads));
    std::string core_list;
    for (int c : cores) core_list += (core_list.empty() ? "" : ",") + std::to_string(c);
    std::printf("cores %s; svm-train on the first; eps %g, C %g, gamma %g, cache %g MB, shrinking on\n",
                core_list.c_str(), eps, box_c, gamma_rbf, cache_mb);

    std::FILE* table = cfg.table.empty() ? nullptr : std::fopen(cfg.table.c_str(), "w");
    if (!cfg.table.empty() && !table) fail("cannot write " + cfg.table);
    if (table) {
        std::fprintf(table,
                     "# kind N solver threads working_set shrinking seconds accuracy support_vectors peak_mb "
                     "kernel_evaluations iterations cache_hit_rate objective point_bits\n");
    }
    const std::string cache_arg = std::to_string(int(cache_mb));

    // The comparison.
    if (!cfg.sizes.empty())
        std::printf("\n%6s %-10s %3s %9s %8s %7s %8s %13s %9s %8s %8s\n", "N", "solver", "thr", "seconds", "acc %",
                    "SVs", "peak MB", "kernel evals", "iters", "vs svm", "mem base");
    for (const long n_long : cfg.sizes) {
        const std::int32_t n = std::int32_t(n_long);
        const std::uint64_t seed = 2 * std::uint64_t(n) + 1 + 1000003 * std::uint64_t(cfg.draw);
        const cloud train = make_cloud(n, seed), test = make_cloud(n, seed + 1);
        const std::string train_file = cfg.scratch + "/train_" + std::to_string(n);
        const std::string test_file = cfg.scratch + "/test_" + std::to_string(n);
        const std::string model = train_file + ".model", predicted = test_file + ".out";
        if (rival) {
            write_libsvm(train, train_file);
            write_libsvm(test, test_file);
        }
        const long rounds = cfg.rounds > 0 ? cfg.rounds : (n >= 10000 ? 3 : 7);
        std::vector<double> ours_best(cfg.threads.size(), 1e300), ours_peak(cfg.threads.size(), 0);
        std::vector<our_run> ours_last(cfg.threads.size());
        double theirs_best = 1e300, theirs_peak = 0;
        std::string train_log;
        const std::vector<std::string> train_cmd{cfg.svm_train, "-s", "0",       "-t",       "2",     "-g",
                                                 "0.5",         "-c", "1",       "-e",       "0.001", "-h",
                                                 "1",           "-m", cache_arg, train_file, model};
        for (long round = 0; round < rounds; ++round) {
            // Alternate which goes first.
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (round % 2 == 0)) {
                    for (std::size_t t = 0; t < cfg.threads.size(); ++t) {
                        our_run r = run_ours(train, cores, int(cfg.threads[t]), 2, true);
                        ours_best[t] = std::min(ours_best[t], r.seconds);
                        ours_peak[t] = std::max(ours_peak[t], r.peak_mb);
                        if (!ours_last[t].a.empty() && fingerprint(ours_last[t].a) != fingerprint(r.a))
                            fail("two runs of ours on the same thread count differ");
                        ours_last[t] = std::move(r);
                    }
                } else if (rival) {
                    const process_run p = run_process(train_cmd, train_file + ".log", cores, 1);
                    if (p.status != 0) fail("svm-train failed (status " + std::to_string(p.status) + ")");
                    theirs_best = std::min(theirs_best, p.seconds);
                    theirs_peak = std::max(theirs_peak, p.peak_mb);
                }
            }
        }
        for (std::size_t t = 1; t < cfg.threads.size(); ++t) {
            if (fingerprint(ours_last[t].a) != fingerprint(ours_last[0].a))
                fail("the point reached differs between thread counts at N = " + std::to_string(n));
        }
        // The memory a forked child starts with: this process's resident set.
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        const double base_mb = self.ru_maxrss / 1024.0;
        std::int32_t our_sv = 0;
        const double our_acc = accuracy(train, ours_last[0].a, test, &our_sv);
        for (std::size_t t = 0; t < cfg.threads.size(); ++t) {
            const qp_result& r = ours_last[t].result;
            char ratio[32] = "-";
            if (rival) std::snprintf(ratio, sizeof ratio, "%.2fx", theirs_best / ours_best[t]);
            std::printf("%6d %-10s %3ld %9.3f %8.2f %7d %8.1f %13lld %9lld %8s %8.1f\n", n, "boxdescent",
                        cfg.threads[t], ours_best[t], our_acc, our_sv, ours_peak[t], (long long)r.kernel_evaluations,
                        (long long)r.iterations, ratio, base_mb);
            if (table) {
                std::fprintf(table, "compare %d boxdescent %ld 2 1 %.6g %.4f %d %.1f %lld %lld %.4f %.12e %016llx\n", n,
                             cfg.threads[t], ours_best[t], our_acc, our_sv, ours_peak[t],
                             (long long)r.kernel_evaluations, (long long)r.iterations, r.cache_hit_rate, r.objective,
                             (unsigned long long)fingerprint(ours_last[t].a));
            }
        }
        if (rival) {
            const process_run p =
                run_process({cfg.svm_predict, test_file, model, predicted}, test_file + ".log", cores, 1);
            if (p.status != 0) fail("svm-predict failed");
            const std::string log = slurp(train_file + ".log");
            const double their_acc = number_after(slurp(test_file + ".log"), "Accuracy = ");
            const double their_sv = number_after(log, "nSV = ");
            const double their_iter = number_after(log, "#iter = ");
            const double their_obj = number_after(log, "obj = ");
            long long their_evals = -1;
            if (count_theirs) {
                const std::string counted = train_file + ".exp";
                const process_run c =
                    run_process(train_cmd, train_file + ".counted.log", cores, 1, cfg.exp_counter, counted);
                if (c.status == 0) their_evals = (long long)number_after(slurp(counted), "exp calls ");
            }
            std::printf("%6d %-10s %3d %9.3f %8.2f %7.0f %8.1f %13lld %9.0f %8s %8s\n", n, "svm-train", 1, theirs_best,
                        their_acc, their_sv, theirs_peak, their_evals, their_iter, "1", "-");
            std::printf(
                "%6s objective: ours %.10g (point's bits %016llx on every thread count), svm-train (with its "
                "offset) %.10g\n",
                "", ours_last[0].result.objective, (unsigned long long)fingerprint(ours_last[0].a), their_obj);
            if (table) {
                std::fprintf(table, "compare %d svm-train 1 2 1 %.6g %.4f %.0f %.1f %lld %.0f -1 %.12e -\n", n,
                             theirs_best, their_acc, their_sv, theirs_peak, their_evals, their_iter, their_obj);
            }
        }
        std::fflush(stdout);
    }

    // Working sets, with and without shrinking, by thread count.
    if (!cfg.sweep_sizes.empty()) {
        std::printf("\n%6s %3s %6s %3s %9s %13s %9s %8s %8s\n", "N", "q", "shrink", "thr", "seconds", "kernel evals",
                    "iters", "peak MB", "hit rate");
    }
    for (const long n_long : cfg.sweep_sizes) {
        const std::int32_t n = std::int32_t(n_long);
        const cloud train = make_cloud(n, 2 * std::uint64_t(n) + 1 + 1000003 * std::uint64_t(cfg.draw));
        const long rounds = cfg.sweep_rounds > 0 ? cfg.sweep_rounds : (n >= 50000 ? 1 : 2);
        for (const long q : cfg.working_sets) {
            for (const bool shrinking : {true, false}) {
                std::vector<double> best(cfg.threads.size(), 1e300), peak(cfg.threads.size(), 0);
                std::vector<our_run> last(cfg.threads.size());
                for (long round = 0; round < rounds; ++round) {
                    for (std::size_t t = 0; t < cfg.threads.size(); ++t) {
                        our_run r = run_ours(train, cores, int(cfg.threads[t]), std::int32_t(q), shrinking);
                        best[t] = std::min(best[t], r.seconds);
                        peak[t] = std::max(peak[t], r.peak_mb);
                        last[t] = std::move(r);
                    }
                }
                for (std::size_t t = 0; t < cfg.threads.size(); ++t) {
                    if (fingerprint(last[t].a) != fingerprint(last[0].a))
                        fail("the point reached differs between thread counts (q " + std::to_string(q) + ")");
                    const qp_result& r = last[t].result;
                    std::printf("%6d %3ld %6s %3ld %9.3f %13lld %9lld %8.1f %8.3f%s\n", n, q, shrinking ? "on" : "off",
                                cfg.threads[t], best[t], (long long)r.kernel_evaluations, (long long)r.iterations,
                                peak[t], r.cache_hit_rate, r.status == qp_status::converged ? "" : "  (not converged)");
                    if (table) {
                        std::fprintf(table,
                                     "sweep %d boxdescent %ld %ld %d %.6g -1 -1 %.1f %lld %lld %.4f %.12e %016llx\n", n,
                                     cfg.threads[t], q, int(shrinking), best[t], peak[t],
                                     (long long)r.kernel_evaluations, (long long)r.iterations, r.cache_hit_rate,
                                     r.objective, (unsigned long long)fingerprint(last[t].a));
                    }
                }
                std::fflush(stdout);
            }
        }
    }
    if (table && std::fclose(table) != 0) fail("cannot write " + cfg.table);
    return 0;
}
