// Training: one-against-one classification (C-SVC with class weights,
// nu-SVC), each pair on the whole-problem solver (pairs side by side on
// threads), one-class and regression as one problem, and the pairs'
// probability models fitted from cross-validated decisions.
#include "svm/svm_classifier.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "solver/column_cache.h"
#include "solver/fixed_random.h"
#include "svm/pair_columns.h"
#include "svm/svm_problems.h"

namespace boxdescent::svm {
namespace {

// Progress of pairs solved side by side: each line whole, with its pair.
std::mutex print_mutex;
thread_local char print_prefix[64] = "";
thread_local progress_print_fn print_sink = nullptr;

int print_line(const char* format, ...) {
    std::lock_guard<std::mutex> lock(print_mutex);
    va_list args;
    va_start(args, format);
    if (print_sink != nullptr) {
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        return print_sink("%s%s", print_prefix, line);
    }
    std::fputs(print_prefix, stdout);
    const int n = std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    return n;
}

qp_options solver_options(const train_options& o, int workers, int threads_each) {
    qp_options qo;
    qo.eps = o.eps;
    qo.max_iter = o.max_iter;
    qo.cache_mb = o.cache_mb / workers;
    qo.threads = threads_each;
    qo.shrinking = o.shrinking;
    qo.interrupted = o.interrupted;
    if (o.verbose && o.progress) {
        qo.display = qp_display::iter;
        qo.print = &print_line;
    }
    print_sink = o.print;
    return qo;
}

// The run's threads shared among the workers still solving, each
// worker's count read by its solves at the start of every parallel step:
// as workers finish, their threads go to the solves still going, so that
// the hardest pairs, last to finish, do not run on one thread while the
// others wait. The counts of the workers still solving add up to total and
// never fall, so no more than total threads compute at once.
class thread_shares {
public:
    thread_shares(int workers, int total)
        : total_(total), count_(static_cast<std::size_t>(workers)), solving_(static_cast<std::size_t>(workers), 1) {
        spread();
    }
    const std::atomic<int>& count(int w) const { return count_[static_cast<std::size_t>(w)]; }
    // Worker w solves no more (its thread has ended): its threads to the others.
    void leave(int w) {
        solving_[static_cast<std::size_t>(w)] = 0;
        spread();
    }

private:
    // Evenly, the remainder to the first: as a worker leaves, no share falls
    // (total / r grows; where it does not, the remainder grows by it).
    void spread() {
        const int r = static_cast<int>(std::count(solving_.begin(), solving_.end(), 1));
        if (r == 0) return;
        int at = 0;
        for (std::size_t w = 0; w < count_.size(); ++w) {
            if (!solving_[w]) continue;
            count_[w].store(std::max(1, total_ / r + (at < total_ % r ? 1 : 0)), std::memory_order_relaxed);
            ++at;
        }
    }
    int total_;
    std::vector<std::atomic<int>> count_;
    std::vector<char> solving_;
};

}  // namespace

std::vector<double> class_costs(const std::vector<int>& classes, const train_options& o) {
    std::vector<double> cost(classes.size(), o.C);
    for (const auto& [label, weight] : o.weights) {
        for (std::size_t c = 0; c < classes.size(); ++c) {
            if (classes[c] == label) cost[c] *= weight;
        }
    }
    return cost;
}

namespace {

// What the memory went to when training ran out of it, and whether a
// smaller cache would help: only when the cache is at least as large as
// the rest of what is known to be alive.
std::string memory_message(const sample_storage& X, std::size_t coef_bytes, double cache_bytes, int first, int second) {
    const double samples = 8.0 * static_cast<double>(X.dense.size() + X.row.size() + X.values.size() + X.start.size());
    const double rest = samples + static_cast<double>(coef_bytes);
    char text[320];
    const char* what = nullptr;
    if (cache_bytes >= rest) {
        what = "the kernel cache (-m) is the largest part: a smaller -m may help";
    } else if (static_cast<double>(coef_bytes) >= samples) {
        what = "the model's coefficients (one per sample and class but one) are the largest part";
    } else {
        what = "the samples are the largest part";
    }
    std::snprintf(text, sizeof text,
                  "out of memory solving classes %d and %d (samples %.0f MB, coefficients %.0f MB, cache up to %.0f "
                  "MB): %s",
                  first, second, samples / 1048576.0, static_cast<double>(coef_bytes) / 1048576.0,
                  cache_bytes / 1048576.0, what);
    return text;
}

// What a worker's solves share: the kernel of all the samples (null where
// a pair's samples are copied instead: a precomputed kernel, or one solved
// through w), the labels scratch of pair_columns, and the cached columns'
// pool, kept from one pair to the next.
struct pair_workspace {
    const kernel_columns* kernel = nullptr;
    std::vector<double> labels;
    column_pool pool;
    bool read_in_place = false;  // the last solve's kernel read through pair_columns
};

// The two-class problem over X's samples `samples` (y: +1 or -1 each, ub
// their bounds in, and as solve_two_class leaves them out) into alpha.
problem_solution solve_binary(const sample_storage& X, const train_options& o, const std::vector<std::int32_t>& samples,
                              const std::vector<double>& y, std::vector<double>& ub, qp_options qo,
                              pair_workspace& work, std::vector<double>& alpha) {
    qo.pool = &work.pool;
    // All of X: the problem is X itself, in its order; no copy.
    const bool whole = static_cast<std::int32_t>(samples.size()) == X.view.samples;
    work.read_in_place = !whole && work.kernel != nullptr;
    if (work.read_in_place) {
        work.labels.resize(static_cast<std::size_t>(X.view.samples));
        const pair_columns Q(*work.kernel, samples.data(), y.data(), static_cast<std::int32_t>(samples.size()),
                             X.view.dims, work.labels.data());
        return solve_two_class(X, o, y, ub, qo, alpha, &Q);
    }
    sample_storage subset;
    if (!whole) select_samples(X, samples, subset);
    return solve_two_class(whole ? X : subset, o, y, ub, qo, alpha);
}

// Each sample's decision value from the binary problem trained without its
// fold: folds dealt from a fixed shuffle (seeded by `seed`), so that the same
// problem gives the same values on every run. A fold whose training part
// holds one class only gives its samples that class's sign.
std::vector<double> cross_validated_decisions(const sample_storage& X, const train_options& o,
                                              const std::vector<std::int32_t>& samples, const std::vector<double>& y,
                                              const std::vector<double>& ub, const qp_options& qo,
                                              pair_workspace& work, std::int32_t folds, std::uint64_t seed) {
    const std::size_t n = samples.size();
    std::vector<std::size_t> order(n);
    for (std::size_t r = 0; r < n; ++r) order[r] = r;
    fixed_random random{0x70726f6261626cull + seed};
    for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[random.next() % i]);
    std::vector<std::int32_t> fold(n);
    for (std::size_t k = 0; k < n; ++k) fold[order[k]] = static_cast<std::int32_t>(k % static_cast<std::size_t>(folds));
    std::vector<double> dec(n, 0.0);
    for (std::int32_t f = 0; f < folds; ++f) {
        std::vector<std::int32_t> part;
        std::vector<double> part_y, part_ub;
        std::vector<std::size_t> held;
        bool plus = false, minus = false;
        for (std::size_t r = 0; r < n; ++r) {
            if (fold[r] == f) {
                held.push_back(r);
                continue;
            }
            part.push_back(samples[r]);
            part_y.push_back(y[r]);
            part_ub.push_back(ub[r]);
            (y[r] > 0 ? plus : minus) = true;
        }
        if (held.empty()) continue;
        if (!(plus && minus)) {
            for (std::size_t r : held) dec[r] = plus ? 1.0 : (minus ? -1.0 : 0.0);
            continue;
        }
        std::vector<double> alpha;
        const problem_solution solved = solve_binary(X, o, part, part_y, part_ub, qo, work, alpha);
        svm_model m;
        m.kernel = o.kernel;
        m.precomputed = X.precomputed;
        m.labels = {1, -1};
        m.rho = {solved.rho};
        for (std::size_t r = 0; r < part.size(); ++r) {
            if (!(alpha[r] > 0.0)) continue;
            m.coef.push_back(part_y[r] * alpha[r]);
            append_support_vector(X, part[r], m.sv);
        }
        m.nr_sv = {m.sv.rows(), 0};
        sparse_rows points;
        for (std::size_t r : held) X.append_row(samples[r], points);
        const std::vector<double> v = decision_values(m, points, threads_now(qo));
        for (std::size_t h = 0; h < held.size(); ++h) dec[held[h]] = v[h];
    }
    return dec;
}

}  // namespace

trained_svm train_svm(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, const train_options& o) {
    const std::int32_t k = static_cast<std::int32_t>(classes.size());
    const std::size_t N = class_of.size();
    const std::size_t per = static_cast<std::size_t>(k - 1);
    trained_svm t;
    // Pair q is (i, j) with row_start[i] <= q < row_start[i + 1]: each pair's
    // problem is built when its turn comes, from its two classes' members.
    std::vector<std::int64_t> row_start(static_cast<std::size_t>(k) + 1, 0);
    for (std::int32_t i = 0; i < k; ++i) row_start[i + 1] = row_start[i] + (k - 1 - i);
    const std::int64_t pairs = row_start[k];
    std::vector<std::vector<std::int32_t>> members(static_cast<std::size_t>(k));
    for (std::size_t s = 0; s < N; ++s) members[class_of[s]].push_back(static_cast<std::int32_t>(s));
    // The model's coefficients, one row per sample in the model's order
    // (grouped by class, the data's order within a class); each pair writes
    // its own cells, so that no pair's solution is kept once written.
    std::vector<std::size_t> row_of(N);
    {
        std::size_t r = 0;
        for (const auto& m : members) {
            for (std::int32_t s : m) row_of[s] = r++;
        }
    }
    if (o.type == svm_type::nu_svc) {
        std::vector<std::int32_t> sizes;
        for (const auto& m : members) sizes.push_back(static_cast<std::int32_t>(m.size()));
        const std::string why = nu_infeasibility(o.nu, sizes);
        if (!why.empty()) throw std::invalid_argument(why);
    }
    // nu-SVC has no costs: svm-train leaves its weights unused.
    const std::vector<double> cost = class_costs(classes, o);
    std::vector<double> coef, rho(static_cast<std::size_t>(pairs), 0.0);
    try {
        coef.assign(N * per, 0.0);
        if (o.keep_pairs) t.pairs.resize(static_cast<std::size_t>(pairs));
        if (o.probability) {
            t.model.probA.assign(static_cast<std::size_t>(pairs), 0.0);
            t.model.probB.assign(static_cast<std::size_t>(pairs), 0.0);
        }
    } catch (const std::bad_alloc&) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "out of memory: the model's coefficients (%zu samples x %zu, one per class but one) take %.0f MB",
                      N, per, 8.0 * static_cast<double>(N) * static_cast<double>(per) / 1048576.0);
        throw training_out_of_memory(text);
    }
    // The pairs read the kernel of all the samples, its squared norms computed once.
    std::unique_ptr<kernel_columns> all_samples;
    if (!X.precomputed && two_class_reads_hessian(X, o) && k > 2)
        all_samples = std::make_unique<kernel_columns>(X.view, o.kernel);
    const int workers = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(o.threads, pairs)));
    thread_shares shares(workers, o.threads);
    // Side by side, the largest pairs first, so that the last to finish are
    // small (the result is the same for every order); one worker takes them
    // in order, as svm-train does.
    std::vector<std::int64_t> order(static_cast<std::size_t>(pairs));
    for (std::int64_t q = 0; q < pairs; ++q) order[q] = q;
    if (workers > 1) {
        std::vector<std::size_t> size(static_cast<std::size_t>(pairs));
        for (std::int32_t i = 0; i < k; ++i) {
            for (std::int32_t j = i + 1; j < k; ++j)
                size[row_start[i] + (j - i - 1)] = members[i].size() + members[j].size();
        }
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return size[a] > size[b]; });
    }
    std::atomic<std::int64_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;

    auto solve_pairs = [&](int worker) {
        std::int32_t first = 0, second = 0;
        std::size_t n = 0;
        pair_workspace work;
        work.kernel = all_samples.get();
        try {
            for (std::int64_t taken = next++; taken < pairs; taken = next++) {
                const std::int64_t q = order[static_cast<std::size_t>(taken)];
                if (o.interrupted != nullptr && o.interrupted()) throw training_interrupted();
                pair_result p;
                p.first = first = static_cast<std::int32_t>(
                    std::upper_bound(row_start.begin(), row_start.end(), q) - row_start.begin() - 1);
                p.second = second = static_cast<std::int32_t>(p.first + 1 + (q - row_start[p.first]));
                n = 0;
                const std::vector<std::int32_t>& a = members[p.first];
                const std::vector<std::int32_t>& b = members[p.second];
                p.samples.resize(a.size() + b.size());
                std::merge(a.begin(), a.end(), b.begin(), b.end(), p.samples.begin());
                n = p.samples.size();
                std::vector<double> y(n), ub(n);
                for (std::size_t r = 0; r < n; ++r) {
                    y[r] = class_of[p.samples[r]] == p.first ? 1.0 : -1.0;
                    ub[r] = cost[class_of[p.samples[r]]];
                }
                qp_options qo = solver_options(o, workers, shares.count(worker).load(std::memory_order_relaxed));
                qo.shared_threads = &shares.count(worker);
                if (o.verbose && k > 2) {
                    std::snprintf(print_prefix, sizeof print_prefix, "[%d vs %d] ", classes[p.first],
                                  classes[p.second]);
                } else if (o.verbose) {
                    print_prefix[0] = '\0';
                }
                const std::vector<double> costs = ub;
                p.turn = taken;
                p.pool_bytes_at_start = work.pool.bytes();
                const problem_solution solved = solve_binary(X, o, p.samples, y, ub, qo, work, p.alpha);
                p.read_in_place = work.read_in_place;
                p.stats = solved.stats;
                rho[static_cast<std::size_t>(q)] = solved.rho;
                if (o.probability) {
                    // Decision values from 5-fold cross-validation over the pair's samples, quietly.
                    qo.display = qp_display::off;
                    const std::vector<double> dec =
                        cross_validated_decisions(X, o, p.samples, y, costs, qo, work, 5,
                                                  static_cast<std::uint64_t>(q));
                    fit_sigmoid(dec, y, t.model.probA[q], t.model.probB[q]);
                }
                if (p.stats.status != qp_status::converged) {
                    // An indefinite kernel (sigmoid) can stall; the model is still written.
                    std::lock_guard<std::mutex> lock(print_mutex);
                    std::fprintf(stderr, "warning: classes %d and %d: the solve stopped at %s (violation %g, not %g)\n",
                                 classes[p.first], classes[p.second], qp_status_name(p.stats.status),
                                 p.stats.max_violation, o.eps);
                }
                for (std::size_t r = 0; r < n; ++r) {
                    const double alpha = p.alpha[r];
                    p.support_vectors += alpha > 0.0;
                    p.bounded += alpha >= ub[r];
                    if (!(alpha > 0.0)) continue;
                    const std::int32_t s = p.samples[r];
                    const bool in_first = class_of[s] == p.first;
                    // LIBSVM's layout: in pair (i, j) class i's vectors use column j - 1, class j's column i.
                    coef[row_of[s] * per + static_cast<std::size_t>(in_first ? p.second - 1 : p.first)] =
                        in_first ? alpha : -alpha;
                }
                if (o.verbose) {
                    print_line("%s after %lld iterations, objective %.6f, %d support vectors (%d at C), %.2f s\n",
                               p.stats.status == qp_status::converged ? "optimal" : qp_status_name(p.stats.status),
                               static_cast<long long>(p.stats.iterations), p.stats.objective, p.support_vectors,
                               p.bounded, p.stats.seconds);
                }
                if (o.keep_pairs) t.pairs[static_cast<std::size_t>(q)] = std::move(p);
            }
        } catch (const std::bad_alloc&) {
            const double cache = std::min(o.cache_mb * 1048576.0, 8.0 * static_cast<double>(n) * static_cast<double>(n) *
                                                                     static_cast<double>(workers));
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) {
                try {
                    throw training_out_of_memory(
                        memory_message(X, coef.size() * sizeof(double), cache, classes[first], classes[second]));
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            next = pairs;
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            next = pairs;
        }
    };
    if (workers == 1) {
        solve_pairs(0);
    } else {
        // A worker's threads go to the others once its own has ended, so
        // that the OpenMP team it kept is gone before theirs grow.
        std::mutex done_mutex;
        std::condition_variable done_cv;
        std::vector<int> done;
        std::vector<std::thread> team;
        for (int w = 0; w < workers; ++w) {
            team.emplace_back([&, w] {
                solve_pairs(w);
                std::lock_guard<std::mutex> lock(done_mutex);
                done.push_back(w);
                done_cv.notify_one();
            });
        }
        for (int ended = 0; ended < workers;) {
            std::vector<int> now;
            {
                std::unique_lock<std::mutex> lock(done_mutex);
                done_cv.wait(lock, [&] { return !done.empty(); });
                now.swap(done);
            }
            for (int w : now) {
                team[static_cast<std::size_t>(w)].join();
                shares.leave(w);
                ++ended;
            }
        }
    }
    if (failure) std::rethrow_exception(failure);

    // The model: every sample with a positive alpha in some pair, its row
    // moved up in place over the rows of the samples that are none.
    svm_model& m = t.model;
    m.kernel = o.kernel;
    m.precomputed = X.precomputed;
    m.labels = classes;
    m.nr_sv.assign(static_cast<std::size_t>(k), 0);
    m.type = o.type;
    m.rho = std::move(rho);
    std::vector<std::int32_t> support;
    for (std::int32_t c = 0; c < k; ++c) {
        for (std::int32_t s : members[c]) {
            const double* row = coef.data() + row_of[s] * per;
            if (std::none_of(row, row + per, [](double v) { return v != 0.0; })) continue;
            ++m.nr_sv[c];
            std::copy(row, row + per, coef.data() + support.size() * per);
            support.push_back(s);
        }
    }
    // Room for the support vectors at once: grown by doubling, their copy
    // would briefly take up to three times their size.
    std::size_t entries = 0;
    for (std::int32_t s : support) entries += X.precomputed ? 1 : X.row_entries(s);
    m.sv.start.reserve(support.size() + 1);
    m.sv.index.reserve(entries);
    m.sv.value.reserve(entries);
    for (std::int32_t s : support) append_support_vector(X, s, m.sv);
    const std::size_t kept = support.size();
    coef.resize(kept * per);
    m.coef = std::move(coef);
    return t;
}

trained_svm train_svr(const sample_storage& X, const std::vector<double>& y, const train_options& o) {
    const std::int32_t N = X.view.samples;
    const std::size_t n = static_cast<std::size_t>(N);
    trained_svm t;
    pair_result p;
    p.samples.resize(n);
    for (std::int32_t i = 0; i < N; ++i) p.samples[i] = i;
    print_prefix[0] = '\0';
    const qp_options qo = solver_options(o, 1, o.threads);
    // beta = a - a*, the coefficients.
    std::vector<double> beta;
    double rho = 0;
    const bool offset_free = !o.offset && o.type == svm_type::epsilon_svr;
    if (offset_free) {
        double mean = 0.0;
        for (double v : y) mean += v;
        mean = N > 0 ? mean / N : 0.0;
        rho = -mean;
        const std::unique_ptr<column_source> K = kernel_hessian(X, o.kernel, nullptr);
        // The dual in 2N box variables a, a* (0 <= a, a* <= C), min 0.5 (a - a*)'K(a - a*) + p sum(a + a*) -
        // r'(a - a*), has a_i a*_i = 0 at its optimum; in beta = a - a* it is the N-variable
        // min 0.5 beta'K beta - r'beta + p |beta|_1, -C <= beta <= C: half the variables, columns of N rows,
        // and one step moves a sample's coefficient across 0.
        std::vector<double> c(n), w(n, o.p), lb(n, -o.C), ub(n, o.C);
        for (std::size_t i = 0; i < n; ++i) c[i] = -(y[i] - mean);
        beta.assign(n, 0.0);
        p.stats = solve_box_qp(*K, c.data(), w.data(), lb.data(), ub.data(), beta.data(), qo);
        if (p.stats.status == qp_status::interrupted) throw training_interrupted();
        // The solution in the 2N variables [a; a*] callers know: a = beta+, a* = beta-.
        p.alpha.assign(2 * n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            p.alpha[i] = beta[i] > 0.0 ? beta[i] : 0.0;
            p.alpha[n + i] = beta[i] < 0.0 ? -beta[i] : 0.0;
        }
    } else {
        const problem_solution s = solve_regression(X, y, o, qo, p.alpha);
        p.stats = s.stats;
        rho = s.rho;
        beta.resize(n);
        for (std::size_t i = 0; i < n; ++i) beta[i] = p.alpha[i] - p.alpha[n + i];
    }
    if (p.stats.status != qp_status::converged) {
        std::fprintf(stderr, "warning: the solve stopped at %s (violation %g, not %g)\n",
                     qp_status_name(p.stats.status), p.stats.max_violation, o.eps);
    }
    svm_model& m = t.model;
    m.type = o.type;
    m.kernel = o.kernel;
    m.precomputed = X.precomputed;
    m.rho = {rho};
    for (std::size_t i = 0; i < n; ++i) {
        const double coef = beta[i];
        if (coef == 0.0) continue;
        ++p.support_vectors;
        p.bounded += std::fabs(coef) >= o.C;
        m.coef.push_back(coef);
        append_support_vector(X, static_cast<std::int32_t>(i), m.sv);
    }
    m.nr_sv = {p.support_vectors, 0};
    if (o.probability) {
        // The scale of a Laplace distribution fitted to the residuals of
        // 5-fold cross-validation, those beyond five standard deviations
        // left out as outliers.
        train_options quiet = o;
        quiet.probability = false;
        quiet.verbose = false;
        const std::vector<double> v = cross_validate_svr(X, y, std::min<std::int32_t>(5, N), quiet);
        double mae = 0;
        for (std::size_t i = 0; i < n; ++i) mae += std::fabs(y[i] - v[i]);
        mae /= N;
        const double sd = std::sqrt(2 * mae * mae);
        double sum = 0, kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double z = std::fabs(y[i] - v[i]);
            if (z > 5 * sd) continue;
            sum += z;
            kept += 1;
        }
        m.probA = {kept > 0 ? sum / kept : mae};
    }
    if (o.verbose) {
        print_line("%s after %lld iterations, objective %.6f, %d support vectors (%d at C), %.2f s\n",
                   p.stats.status == qp_status::converged ? "optimal" : qp_status_name(p.stats.status),
                   static_cast<long long>(p.stats.iterations), p.stats.objective, p.support_vectors, p.bounded,
                   p.stats.seconds);
    }
    t.pairs.push_back(std::move(p));
    return t;
}

trained_svm train_one_class(const sample_storage& X, const train_options& o) {
    const std::int32_t N = X.view.samples;
    trained_svm t;
    pair_result p;
    p.samples.resize(static_cast<std::size_t>(N));
    for (std::int32_t i = 0; i < N; ++i) p.samples[i] = i;
    print_prefix[0] = '\0';
    const problem_solution s = solve_one_class(X, o, solver_options(o, 1, o.threads), p.alpha);
    p.stats = s.stats;
    if (p.stats.status != qp_status::converged) {
        std::fprintf(stderr, "warning: the solve stopped at %s (violation %g, not %g)\n",
                     qp_status_name(p.stats.status), p.stats.max_violation, o.eps);
    }
    svm_model& m = t.model;
    m.type = svm_type::one_class;
    m.kernel = o.kernel;
    m.precomputed = X.precomputed;
    m.rho = {s.rho};
    for (std::int32_t i = 0; i < N; ++i) {
        const double a = p.alpha[static_cast<std::size_t>(i)];
        if (!(a > 0.0)) continue;
        ++p.support_vectors;
        p.bounded += a >= 1.0;
        m.coef.push_back(a);
        append_support_vector(X, i, m.sv);
    }
    m.nr_sv = {p.support_vectors, 0};
    if (o.verbose) {
        print_line("%s after %lld iterations, objective %.6f, %d support vectors (%d at 1), %.2f s\n",
                   p.stats.status == qp_status::converged ? "optimal" : qp_status_name(p.stats.status),
                   static_cast<long long>(p.stats.iterations), p.stats.objective, p.support_vectors, p.bounded,
                   p.stats.seconds);
    }
    t.pairs.push_back(std::move(p));
    return t;
}

}  // namespace boxdescent::svm
