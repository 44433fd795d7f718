// Nanoseconds per position per sweep on calls that look like real use, with
// every contender timed call by call in the same loop (interleaved, the order
// rotated each round) and the fastest round kept: on a shared machine noise
// only ever adds time, and separate timing windows drift apart.
//
// Contenders, all on the same inputs:
//   baseline    the sweeps as written (coordinate_descent_baseline)
//   strided     the shipped kernel reading every chosen row along its stride,
//               as it did before verified columns (the previous shipped kernel)
//   shipped     coordinate_descent as the gateway calls it, with its workspace
//   floor       the strided floor: per sweep the n divisions and one read of
//               every element a sweep must touch, with the row of Q that the
//               real run reads in that sweep along its stride, prefetched as
//               the shipped kernel prefetches, each sweep waiting for the last
//   contiguous  the contiguous floor: the shipped kernel reading every chosen
//               row from its column unchecked (for symmetric Q only)
//
// Calls: blocks of a bias-free SVM dual (label-signed Gaussian kernel, box
// [0, 1]) after three earlier calls on the same block, so alpha is not zero;
// and blocks of a random convex QP (low rank plus a diagonal, box [-1, 1]).
// Positions 1..n-1 sit at the last rows of Q and position 0 elsewhere, as in
// a decomposition solver; only the block's rows and columns are filled. Q is
// symmetric bit for bit, or asymmetric in the last bit of a few elements, or
// everywhere; max_iter is n/10, n or 5n, tol -1 (no early stop).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "solver/coordinate_descent_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using boxdescent::kernel_options;

struct free_deleter {
    void operator()(double* p) const { std::free(p); }
};

enum class problem_kind { svm, qp };
enum class symmetry { exact, last_bit, none };

const char* name_of(problem_kind k) { return k == problem_kind::svm ? "svm" : "qp"; }
const char* name_of(symmetry s) { return s == symmetry::exact ? "sym" : s == symmetry::last_bit ? "lastbit" : "asym"; }

struct call_case {
    problem_kind kind;
    std::int32_t n, q_dim;
    int iter_tenths;  // max_iter = n * iter_tenths / 10
    symmetry sym;

    std::string label() const {
        return std::string(name_of(kind)) + "/" + std::to_string(n) + "/" + std::to_string(q_dim) + "/" +
               (iter_tenths == 1    ? "n10"
                : iter_tenths == 10 ? "n"
                                    : "5n") +
               "/" + name_of(sym);
    }
};

struct block_call {
    std::int32_t n, q_dim, first_index, block_offset, max_iter;
    std::unique_ptr<double, free_deleter> Q;  // calloc: untouched pages cost nothing
    std::vector<double> lb, ub, grad, alpha;
    std::vector<std::int64_t> chosen_rows;  // the row of Q that each sweep of the real run reads
    std::int64_t sweeps = 0;

    std::int64_t index(std::int32_t k) const { return k == 0 ? first_index - 1 : std::int64_t{block_offset} + k - 1; }
    double& at(std::int64_t r, std::int64_t c) { return Q.get()[r + std::int64_t{q_dim} * c]; }
};

thread_local std::vector<std::int32_t>* chosen_positions = nullptr;

int record_position(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_arg(args, int);  // sweep number
    chosen_positions->push_back(va_arg(args, int));
    va_end(args);
    return 0;
}
int no_print(const char*, ...) { return 0; }

void run_baseline(block_call& b, std::vector<double>& grad, std::vector<double>& alpha, std::int32_t quiet,
                  boxdescent::progress_print_fn print) {
    boxdescent::coordinate_descent_baseline(b.Q.get(), b.n, b.lb.data(), b.ub.data(), grad.data(), alpha.data(),
                                            b.first_index, b.block_offset, b.max_iter, quiet, -1.0, print);
}

block_call make_call(const call_case& c) {
    block_call b;
    b.n = c.n;
    b.q_dim = c.q_dim;
    b.block_offset = c.q_dim - c.n + 1;
    b.first_index = 1 + c.q_dim / 3;  // position 0 away from the others
    b.max_iter = std::max(2, c.n * c.iter_tenths / 10) + 1;
    b.Q.reset(static_cast<double*>(std::calloc(std::size_t(c.q_dim) * std::size_t(c.q_dim), sizeof(double))));
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.n) * 7919 + c.q_dim + static_cast<int>(c.kind));
    std::normal_distribution<double> normal;
    const int features = c.kind == problem_kind::svm ? 4 : 8;
    std::vector<std::vector<double>> x(c.n, std::vector<double>(features));
    std::vector<double> y(c.n), diagonal(c.n);
    for (std::int32_t k = 0; k < c.n; ++k) {
        for (double& v : x[k]) v = normal(rng);
        y[k] = k % 2 ? 1.0 : -1.0;
        diagonal[k] = 0.5 + std::abs(normal(rng));
    }
    // The same expression for (r, s) and (s, r): symmetric bit for bit.
    for (std::int32_t r = 0; r < c.n; ++r) {
        for (std::int32_t s = 0; s < c.n; ++s) {
            double v = 0;
            if (c.kind == problem_kind::svm) {
                double d2 = 0;
                for (int i = 0; i < features; ++i) d2 += (x[r][i] - x[s][i]) * (x[r][i] - x[s][i]);
                v = y[r] * y[s] * std::exp(-0.5 * d2);
            } else {
                for (int i = 0; i < features; ++i) v += x[r][i] * x[s][i];
                v = v / features + (r == s ? diagonal[r] : 0.0);
            }
            b.at(b.index(r), b.index(s)) = v;
        }
    }
    // Asymmetry in the strict upper triangle, so that the diagonal stays.
    if (c.sym != symmetry::exact) {
        std::uniform_int_distribution<std::int32_t> pick(0, c.n - 1);
        const std::int64_t count = c.sym == symmetry::last_bit ? 8 : std::int64_t{c.n} * c.n;
        for (std::int64_t i = 0; i < count; ++i) {
            std::int32_t r = c.sym == symmetry::last_bit ? pick(rng) : static_cast<std::int32_t>(i / c.n);
            std::int32_t s = c.sym == symmetry::last_bit ? pick(rng) : static_cast<std::int32_t>(i % c.n);
            if (r >= s) continue;
            double& v = b.at(b.index(r), b.index(s));
            v = std::nextafter(v, INFINITY);
        }
    }
    b.lb.assign(c.n, c.kind == problem_kind::svm ? 0.0 : -1.0);
    b.ub.assign(c.n, 1.0);
    b.alpha.assign(c.n, 0.0);
    b.grad.resize(c.n);
    for (std::int32_t k = 0; k < c.n; ++k) b.grad[k] = c.kind == problem_kind::svm ? -1.0 : normal(rng);
    if (c.kind == problem_kind::svm) {
        // Three earlier calls on the block: alpha and grad as a solver's
        // outer loop would hand them over.
        for (int call = 0; call < 3; ++call) run_baseline(b, b.grad, b.alpha, 1, &no_print);
    }
    // The rows the real run reads, for the strided floor; and its sweeps.
    std::vector<std::int32_t> positions;
    std::vector<double> grad = b.grad, alpha = b.alpha;
    chosen_positions = &positions;
    run_baseline(b, grad, alpha, 0, &record_position);
    chosen_positions = nullptr;
    for (std::int32_t p : positions) b.chosen_rows.push_back(b.index(p < 0 ? 0 : p));
    b.sweeps = static_cast<std::int64_t>(positions.size());
    return b;
}

// The strided floor (see the top of this file).
#if defined(__x86_64__)
__attribute__((target("avx2"))) double floor_sweeps(const block_call& b, const double* half, const double* grad) {
    const std::int64_t q_dim = b.q_dim;
    const double* Q = b.Q.get();
    const bool prefetch = q_dim >= boxdescent::prefetch_min_q_dim;
    double carried = 0.0;
    for (const std::int64_t row : b.chosen_rows) {
        const __m256d previous = _mm256_set1_pd(carried * 0.0);  // not folded: carried may be NaN
        std::int64_t offset = row + q_dim * b.block_offset;
        __m256d sum = _mm256_setzero_pd();
        double tail = Q[row + q_dim * (b.first_index - 1)] + (grad[0] + carried * 0.0) / half[0];
        std::int32_t k = 1;
        for (; k + 4 <= b.n; k += 4, offset += 4 * q_dim) {
            if (prefetch && k + boxdescent::prefetch_distance + 4 <= b.n) {
                const double* ahead = Q + (offset + boxdescent::prefetch_distance * q_dim);
                for (int i = 0; i < 4; ++i) _mm_prefetch(reinterpret_cast<const char*>(ahead + i * q_dim), _MM_HINT_T0);
            }
            const __m256d q = _mm256_set_pd(Q[offset + 3 * q_dim], Q[offset + 2 * q_dim], Q[offset + q_dim], Q[offset]);
            const __m256d g = _mm256_add_pd(_mm256_loadu_pd(grad + k), previous);
            const __m256d quotient = _mm256_div_pd(g, _mm256_loadu_pd(half + k));
            const __m256d bounds = _mm256_add_pd(_mm256_loadu_pd(b.lb.data() + k), _mm256_loadu_pd(b.ub.data() + k));
            sum = _mm256_add_pd(sum, _mm256_add_pd(_mm256_add_pd(quotient, q),
                                                   _mm256_add_pd(bounds, _mm256_loadu_pd(b.alpha.data() + k))));
        }
        for (; k < b.n; ++k, offset += q_dim) tail += grad[k] / half[k] + Q[offset] + b.lb[k] + b.ub[k] + b.alpha[k];
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, sum);
        carried = lanes[0] + lanes[1] + lanes[2] + lanes[3] + tail;
    }
    return carried;
}
#endif

enum contender { baseline, strided, shipped, floor_strided, floor_contiguous, contenders };
const char* const contender_names[contenders] = {"baseline", "strided", "shipped", "floor", "contiguous"};

// One call of a contender on fresh copies of grad and alpha.
void one_call(block_call& b, contender who, std::vector<double>& grad, std::vector<double>& alpha,
              std::vector<double>& workspace) {
    grad = b.grad;
    alpha = b.alpha;
    const std::int32_t n = b.n;
    switch (who) {
        case baseline: run_baseline(b, grad, alpha, 1, &no_print); break;
        case strided:
        case floor_contiguous: {
            kernel_options options = boxdescent::shipped_options(n);  // as coordinate_descent does
            options.column_min_q_dim = who == strided ? INT64_MAX : 0;
            options.columns_unchecked = who == floor_contiguous;
            boxdescent::coordinate_descent_on(options, b.Q.get(), n, b.lb.data(), b.ub.data(), grad.data(),
                                              alpha.data(), b.first_index, b.block_offset, b.max_iter, 1, -1.0,
                                              &no_print, workspace.data());
            break;
        }
        case shipped:
            boxdescent::coordinate_descent(b.Q.get(), n, b.lb.data(), b.ub.data(), grad.data(), alpha.data(),
                                           b.first_index, b.block_offset, b.max_iter, 1, -1.0, &no_print,
                                           workspace.data());
            break;
        case floor_strided:
#if defined(__x86_64__)
            benchmark::DoNotOptimize(floor_sweeps(b, workspace.data(), grad.data()));
#endif
            break;
        case contenders: break;
    }
    benchmark::DoNotOptimize(alpha.data());
    benchmark::ClobberMemory();
}

// Seconds per call of a batch of calls, timed as a whole.
double timed_batch(block_call& b, contender who, int calls, std::vector<double>& grad, std::vector<double>& alpha,
                   std::vector<double>& workspace) {
    const auto start = std::chrono::steady_clock::now();
    for (int call = 0; call < calls; ++call) one_call(b, who, grad, alpha, workspace);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

std::vector<call_case> cases() {
    std::vector<call_case> out;
    const std::pair<std::int32_t, std::int32_t> sizes[] = {
        {10, 10}, {100, 100}, {1000, 1000}, {4000, 4000}, {1000, 10000}};
    for (const auto& [n, q_dim] : sizes) {
        for (int tenths : {1, 10, 50}) {
            for (symmetry s : {symmetry::exact, symmetry::last_bit, symmetry::none}) {
                out.push_back({problem_kind::svm, n, q_dim, tenths, s});
            }
        }
        out.push_back({problem_kind::qp, n, q_dim, 10, symmetry::exact});
    }
    return out;
}

// Each iteration is one round: every contender once (a batch of calls for
// small blocks), in an order rotated from round to round. The counters hold
// each contender's fastest round in ns per position per sweep.
void interleaved(benchmark::State& state, call_case c) {
    block_call b = make_call(c);
    std::vector<double> grad(b.n), alpha(b.n), workspace(boxdescent::workspace_doubles(b.n));
    for (std::int32_t k = 0; k < b.n; ++k) workspace[k] = b.at(b.index(k), b.index(k)) * 0.5;
    const bool symmetric = c.sym == symmetry::exact;
    // Enough calls per timed batch that a batch lasts about a millisecond.
    const double work = static_cast<double>(b.sweeps) * b.n;
    const int batch = std::max(1, static_cast<int>(1e6 / (3.0 * std::max(work, 1.0))));
    double best[contenders];
    std::fill(best, best + contenders, INFINITY);
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < contenders; ++i) {
            const contender who = static_cast<contender>((i + round) % contenders);
            if (who == floor_contiguous && !symmetric) continue;
            best[who] = std::min(best[who], timed_batch(b, who, batch, grad, alpha, workspace));
        }
        ++round;
    }
    for (int who = 0; who < contenders; ++who) {
        if (std::isfinite(best[who])) state.counters[contender_names[who]] = best[who] * 1e9 / std::max(work, 1.0);
    }
    state.counters["sweeps"] = static_cast<double>(b.sweeps);
    // How the shipped kernel read its rows: the share of sweeps that read a
    // verified column, and that checked a row against its column.
    boxdescent::run_stats stats;
    grad = b.grad;
    alpha = b.alpha;
    boxdescent::coordinate_descent_on(boxdescent::shipped_options(b.n), b.Q.get(), b.n, b.lb.data(), b.ub.data(),
                                      grad.data(), alpha.data(), b.first_index, b.block_offset, b.max_iter, 1, -1.0,
                                      &no_print, workspace.data(), &stats);
    state.counters["column_share"] = static_cast<double>(stats.column_sweeps) / std::max<std::int64_t>(b.sweeps, 1);
    state.counters["checked_share"] =
        static_cast<double>(stats.rows_verified + stats.rows_mismatched) / std::max<std::int64_t>(b.sweeps, 1);
}

// The q_dim thresholds of the column path and of prefetching: the shipped
// kernel with each of them forced off or on, interleaved as above. Run with
// --thresholds (not part of the default run).
enum threshold_contender { plain, prefetched, columns, both, threshold_contenders };
const char* const threshold_names[threshold_contenders] = {"plain", "prefetch", "columns", "both"};

void thresholds(benchmark::State& state, call_case c) {
    block_call b = make_call(c);
    std::vector<double> grad(b.n), alpha(b.n), workspace(boxdescent::workspace_doubles(b.n));
    const double work = static_cast<double>(b.sweeps) * b.n;
    const int batch = std::max(1, static_cast<int>(1e6 / (3.0 * std::max(work, 1.0))));
    double best[threshold_contenders];
    std::fill(best, best + threshold_contenders, INFINITY);
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < threshold_contenders; ++i) {
            const int who = (i + round) % threshold_contenders;
            kernel_options options = boxdescent::shipped_options(b.n);
            options.column_min_q_dim = who == columns || who == both ? 0 : INT64_MAX;
            options.prefetch_min_q_dim = who == prefetched || who == both ? 0 : INT64_MAX;
            const auto start = std::chrono::steady_clock::now();
            for (int call = 0; call < batch; ++call) {
                grad = b.grad;
                alpha = b.alpha;
                boxdescent::coordinate_descent_on(options, b.Q.get(), b.n, b.lb.data(), b.ub.data(), grad.data(),
                                                  alpha.data(), b.first_index, b.block_offset, b.max_iter, 1, -1.0,
                                                  &no_print, workspace.data());
                benchmark::DoNotOptimize(alpha.data());
                benchmark::ClobberMemory();
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best[who] = std::min(best[who], seconds / batch);
        }
        ++round;
    }
    for (int who = 0; who < threshold_contenders; ++who) {
        state.counters[threshold_names[who]] = best[who] * 1e9 / std::max(work, 1.0);
    }
}

std::vector<call_case> threshold_cases() {
    std::vector<call_case> out;
    for (std::int32_t q_dim : {100, 150, 200, 250, 300, 500, 700, 1000, 2000}) {
        for (int tenths : {1, 10, 50}) out.push_back({problem_kind::svm, q_dim, q_dim, tenths, symmetry::exact});
    }
    return out;
}

// Prints the ratios of this run and writes them for the plot.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) rows_.push_back({r.run_name.function_name, r.counters});
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per position per sweep (fastest of the interleaved rounds), and ratios from this run:\n");
        std::printf("%-30s %9s %9s %9s %9s %10s %12s %12s %14s\n", "case", "baseline", "strided", "shipped", "floor",
                    "contiguous", "strided/shp", "base/shipped", "shipped/contig");
        const char* table_path = std::getenv("BOXDESCENT_BENCH_TABLE");
        std::ofstream table;
        if (table_path != nullptr) table.open(table_path);
        for (const auto& [name, counters] : rows_) {
            if (name.rfind("calls/", 0) != 0) continue;
            auto get = [&counters = counters](const char* key) {
                const auto it = counters.find(key);
                return it == counters.end() ? NAN : it->second.value;
            };
            const std::string label = name.substr(name.find('/') + 1);
            const double base = get("baseline"), strided_ns = get("strided"), shipped_ns = get("shipped");
            const double floor_ns = get("floor"), contiguous = get("contiguous");
            std::printf("%-30s %9.2f %9.2f %9.2f %9.2f %10.2f %11.2fx %11.2fx %13.2fx\n", label.c_str(), base,
                        strided_ns, shipped_ns, floor_ns, contiguous, strided_ns / shipped_ns, base / shipped_ns,
                        shipped_ns / contiguous);
            if (table.is_open()) {
                std::string fields = label;
                std::replace(fields.begin(), fields.end(), '/', ' ');
                table << fields << ' ' << base << ' ' << strided_ns << ' ' << shipped_ns << ' ' << floor_ns << ' '
                      << contiguous << '\n';
            }
        }
        print_thresholds();
    }

private:
    // ns per position per sweep with the column path and prefetching forced
    // off or on, and each one's gain over neither.
    void print_thresholds() const {
        bool header = false;
        for (const auto& [name, counters] : rows_) {
            if (name.rfind("thresholds/", 0) != 0) continue;
            if (!header) {
                std::printf("\nthresholds: ns per position per sweep, forced off or on, and ratios from this run:\n");
                std::printf("%-30s %9s %9s %9s %9s %14s %14s\n", "case", "neither", "prefetch", "columns", "both",
                            "neither/pref", "neither/cols");
                header = true;
            }
            auto get = [&counters = counters](const char* key) { return counters.at(key).value; };
            const std::string label = name.substr(name.find('/') + 1);
            std::printf("%-30s %9.2f %9.2f %9.2f %9.2f %13.2fx %13.2fx\n", label.c_str(), get("plain"), get("prefetch"),
                        get("columns"), get("both"), get("plain") / get("prefetch"), get("plain") / get("columns"));
        }
    }

    std::vector<std::pair<std::string, benchmark::UserCounters>> rows_;
};

}  // namespace

int main(int argc, char** argv) {
    bool only_thresholds = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--thresholds") {
            only_thresholds = true;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    if (only_thresholds) {
        for (const call_case& c : threshold_cases()) {
            benchmark::RegisterBenchmark(("thresholds/" + c.label()).c_str(), thresholds, c)
                ->Iterations(7)
                ->Unit(benchmark::kMillisecond);
        }
    } else {
        for (const call_case& c : cases()) {
            benchmark::RegisterBenchmark(("calls/" + c.label()).c_str(), interleaved, c)
                ->Iterations(7)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The CPU, for the record: ratios depend on its caches and page walks.
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0 || line.rfind("cpu family", 0) == 0 || line.rfind("model\t", 0) == 0) {
            std::printf("%s\n", line.c_str());
        }
        if (line.empty()) break;
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
