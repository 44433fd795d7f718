/*
 * Trains, applies and cross-validates a multi-class kernel classifier made of one two-class
 * problem per pair of classes. Labels are first turned into class numbers, and the samples into
 * one dense or sparse store whose view the solver and the decision code read. Training shares the
 * pairs among threads through an atomic counter; each pair writes its own cells of one coefficient
 * table, which is then shrunk to the support vectors. Prediction puts the support vectors and the
 * new rows into one store. Cross-validation repeats both steps for each fold.
 */
#include "svm_classifier.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "factored_qp.h"
#include "fixed_random.h"
#include "kernel_source.h"
#include "svm_decision.h"

namespace boxdescent::host {
namespace {

// Progress of pairs solved side by side: each line whole, with its pair.
std::mutex print_mutex;
// One per thread, so a worker sets its own pair's prefix without a lock.
thread_local char print_prefix[64] = "";

// Prefix and text are written under one lock, so lines of different workers do not mix. The count
// returned leaves out the prefix.
int print_line(const char* format, ...) {
    std::lock_guard<std::mutex> lock(print_mutex);
    std::fputs(print_prefix, stdout);
    va_list args;
    va_start(args, format);
    const int n = std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    return n;
}

}  // namespace

// Appends sample s as one sparse row, turning the view's 0-based feature numbers into 1-based
// ones. Zeros of a dense view are dropped.
void sample_storage::append_row(std::int32_t s, sparse_rows& to) const {
    if (view.dense != nullptr) {
        const double* x = view.dense + static_cast<std::size_t>(s) * static_cast<std::size_t>(view.dims);
        for (std::int64_t d = 0; d < view.dims; ++d) {
            if (x[d] != 0.0) {
                to.index.push_back(static_cast<std::int32_t>(d + 1));
                to.value.push_back(x[d]);
            }
        }
    } else {
        for (std::size_t p = view.column_start[s]; p < view.column_start[s + 1]; ++p) {
            to.index.push_back(static_cast<std::int32_t>(view.row_index[p] + 1));
            to.value.push_back(view.values[p]);
        }
    }
    // The last index stands for the row's largest, so a sparse view must hold its features in
    // ascending order. After an empty row, back() belongs to an earlier row and changes nothing.
    if (!to.index.empty()) to.max_index = std::max(to.max_index, to.index.back());
    to.start.push_back(to.index.size());
}

// Dense pays off once a quarter of the cells are filled: 100 samples of 10 features need 250
// stored values. The products are taken in double so that they cannot overflow an integer. With no
// features the answer is sparse.
bool stored_dense(std::size_t stored, std::int64_t dims, std::size_t samples) {
    return dims > 0 && 4.0 * static_cast<double>(stored) >= static_cast<double>(dims) * static_cast<double>(samples);
}

// Joins the chosen rows of several sources into one store, in the order of parts. A part with null
// rows means its whole source and its count is ignored. dense is 1 for dense, 0 or above 1 for
// sparse, and negative to let the fill decide. A first pass counts samples and entries, a second
// one copies them.
void make_samples(const std::vector<row_range>& parts, std::int64_t dims, int dense, sample_storage& out) {
    std::size_t samples = 0, stored = 0;
    for (const row_range& r : parts) {
        const std::int32_t n = r.rows ? r.count : r.source->rows();
        samples += static_cast<std::size_t>(n);
        for (std::int32_t k = 0; k < n; ++k) {
            const std::int32_t s = r.rows ? r.rows[k] : k;
            stored += r.source->start[s + 1] - r.source->start[s];
        }
    }
    const bool as_dense = dense >= 0 ? dense == 1 : stored_dense(stored, dims, samples);
    out = sample_storage();
    out.view.dims = dims;
    out.view.samples = static_cast<std::int32_t>(samples);
    if (as_dense) {
        out.dense.assign(samples * static_cast<std::size_t>(dims), 0.0);
    } else {
        out.start.reserve(samples + 1);
        out.start.push_back(0);
        out.row.reserve(stored);
        out.values.reserve(stored);
    }
    std::size_t column = 0;
    for (const row_range& r : parts) {
        const std::int32_t n = r.rows ? r.count : r.source->rows();
        for (std::int32_t k = 0; k < n; ++k, ++column) {
            const std::int32_t s = r.rows ? r.rows[k] : k;
            for (std::size_t p = r.source->start[s]; p < r.source->start[s + 1]; ++p) {
                // Source indices count from 1. Each must lie in 1..dims, as the dense branch uses
                // it unchecked as an offset within the sample's column.
                const std::size_t d = static_cast<std::size_t>(r.source->index[p] - 1);
                if (as_dense) {
                    out.dense[column * static_cast<std::size_t>(dims) + d] = r.source->value[p];
                } else {
                    out.row.push_back(d);
                    out.values.push_back(r.source->value[p]);
                }
            }
            if (!as_dense) out.start.push_back(out.row.size());
        }
    }
    // The view is set last, when the vectors have stopped growing: a reallocation would leave its
    // pointers dangling.
    if (as_dense) {
        out.view.dense = out.dense.data();
    } else {
        out.view.column_start = out.start.data();
        out.view.row_index = out.row.data();
        out.view.values = out.values.data();
    }
}

// Copies the listed samples, in the order of which, and keeps the form (dense or sparse) of the
// source. out must be another object than from, since it is emptied before anything is read.
void select_samples(const sample_storage& from, const std::vector<std::int32_t>& which, sample_storage& out) {
    out = sample_storage();
    out.view.dims = from.view.dims;
    out.view.samples = static_cast<std::int32_t>(which.size());
    if (from.view.dense != nullptr) {
        const std::size_t d = static_cast<std::size_t>(from.view.dims);
        out.dense.resize(which.size() * d);
        for (std::size_t k = 0; k < which.size(); ++k) {
            std::copy_n(from.view.dense + static_cast<std::size_t>(which[k]) * d, d, out.dense.data() + k * d);
        }
        out.view.dense = out.dense.data();
        return;
    }
    out.start.push_back(0);
    for (std::int32_t s : which) {
        for (std::size_t p = from.view.column_start[s]; p < from.view.column_start[s + 1]; ++p) {
            out.row.push_back(from.view.row_index[p]);
            out.values.push_back(from.view.values[p]);
        }
        out.start.push_back(out.row.size());
    }
    out.view.column_start = out.start.data();
    out.view.row_index = out.row.data();
    out.view.values = out.values.data();
}

// One over the number of features; 1 when there are none, which avoids a division by zero.
double default_gamma(std::int32_t max_index) { return max_index > 0 ? 1.0 / static_cast<double>(max_index) : 1.0; }

// Numbers the classes from 0 in the order their labels first appear: labels 3, -1, 3 give classes
// {3, -1} and class_of {0, 1, 0}. On return there are at least two classes; otherwise a
// format_error is thrown. The place it names takes sample s to be on line s + 1.
void find_classes(const std::vector<double>& labels, const std::string& path, std::vector<int>& classes,
                  std::vector<std::int32_t>& class_of) {
    classes.clear();
    class_of.assign(labels.size(), 0);
    std::map<int, std::int32_t> index;
    for (std::size_t s = 0; s < labels.size(); ++s) {
        const double l = labels[s];
        // Written as a negated condition so that NaN, which fails every comparison, is rejected
        // too. The range test has to precede the cast to int below, which is undefined for values
        // outside it.
        if (!(l == std::floor(l) && l >= std::numeric_limits<int>::min() && l <= std::numeric_limits<int>::max())) {
            char text[32];
            // A whole number in full (3000000000, not 3e+09) while it is short.
            const auto r = l == std::floor(l) && std::fabs(l) < 1e17
                               ? std::to_chars(text, text + sizeof text, l, std::chars_format::fixed, 0)
                               : std::to_chars(text, text + sizeof text, l);
            const std::string shown(text, r.ptr);
            throw format_error(path + ":" + std::to_string(s + 1) + ":1: the label " + shown +
                               (l == std::floor(l) ? " is out of range: a class label must be a whole number in "
                                                     "[-2147483648, 2147483647]"
                                                   : " is not a whole number: a class label must be an integer"));
        }
        // emplace leaves an existing entry alone, so a label seen before keeps its first number.
        const auto [it, added] = index.emplace(static_cast<int>(l), static_cast<std::int32_t>(classes.size()));
        if (added) classes.push_back(static_cast<int>(l));
        class_of[s] = it->second;
    }
    // Has to come before the next test, whose message reads classes[0].
    if (labels.empty()) throw format_error(path + ": the file holds no samples");
    if (classes.size() < 2) {
        throw format_error(path + ": every sample has the label " + std::to_string(classes[0]) +
                           ": a classifier needs at least two classes");
    }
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
    // With 100 MB of samples and 50 MB of coefficients, a cache of 150 MB or more gets the blame;
    // below that it is the samples, the larger of the other two.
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

}  // namespace

// Trains one problem per pair of classes and gathers the results into a single model. class_of
// must hold numbers from 0 to k - 1, with k the size of classes, as they index the tables here
// without a check. A failure in a worker is kept until all threads have ended and is then thrown
// to the caller.
trained_svm train_svm(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, const train_options& o) {
    const std::int32_t k = static_cast<std::int32_t>(classes.size());
    const std::size_t N = class_of.size();
    const std::size_t per = static_cast<std::size_t>(k - 1);
    trained_svm t;
    // Pair q is (i, j) with row_start[i] <= q < row_start[i + 1]: each pair's
    // problem is built when its turn comes, from its two classes' members.
    std::vector<std::int64_t> row_start(static_cast<std::size_t>(k) + 1, 0);
    // Class i is paired with the k - 1 - i classes after it. Four classes give row_start 0, 3, 5,
    // 6, 6, hence 6 pairs.
    for (std::int32_t i = 0; i < k; ++i) row_start[i + 1] = row_start[i] + (k - 1 - i);
    const std::int64_t pairs = row_start[k];
    std::vector<std::vector<std::int32_t>> members(static_cast<std::size_t>(k));
    // Filled in ascending sample order, which the merge of two classes below relies on.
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
    std::vector<double> coef;
    try {
        coef.assign(N * per, 0.0);
        // Sized before the threads start, so that each can store its result in its own slot
        // without moving the others'.
        if (o.keep_pairs) t.pairs.resize(static_cast<std::size_t>(pairs));
    } catch (const std::bad_alloc&) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "out of memory: the model's coefficients (%zu samples x %zu, one per class but one) take %.0f MB",
                      N, per, 8.0 * static_cast<double>(N) * static_cast<double>(per) / 1048576.0);
        throw std::runtime_error(text);
    }
    // No more workers than pairs; threads left over go to the solves. 8 threads and 3 pairs give 3
    // workers with 2 threads each.
    const int workers = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(o.threads, pairs)));
    const int threads_each = std::max(1, o.threads / workers);
    std::atomic<std::int64_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;

    auto solve_pairs = [&]() {
        // Declared outside the try so that the handler can name the pair and estimate its cache.
        std::int32_t first = 0, second = 0;
        std::size_t n = 0;
        try {
            // Each next++ hands out a different pair, so no two workers solve the same one.
            for (std::int64_t q = next++; q < pairs; q = next++) {
                pair_result p;
                // The last row that starts at or before q. With the four classes above, q = 4 lies
                // between 3 and 5, so first is 1 and second is 1 + 1 + (4 - 3) = 3.
                p.first = first = static_cast<std::int32_t>(
                    std::upper_bound(row_start.begin(), row_start.end(), q) - row_start.begin() - 1);
                p.second = second = static_cast<std::int32_t>(p.first + 1 + (q - row_start[p.first]));
                // Until this pair's size is known, a failed allocation must not be charged with
                // the previous pair's cache.
                n = 0;
                const std::vector<std::int32_t>& a = members[p.first];
                const std::vector<std::int32_t>& b = members[p.second];
                p.samples.resize(a.size() + b.size());
                // Both lists ascend, so the result lists the pair's samples in the order they have
                // in X.
                std::merge(a.begin(), a.end(), b.begin(), b.end(), p.samples.begin());
                n = p.samples.size();
                // Two classes: the problem is X itself, in its order; no copy.
                sample_storage subset;
                const sample_matrix* samples = &X.view;
                // Sizes match only when the two classes cover all of X, and then p.samples[r] is
                // r, so rows of X.view agree with y and alpha.
                if (static_cast<std::int32_t>(n) != X.view.samples) {
                    select_samples(X, p.samples, subset);
                    samples = &subset.view;
                }
                // Sets up the SVM dual: minimise half of a'Qa minus the sum of a, with each a
                // between 0 and C. No equality constraint is passed to the solver.
                std::vector<double> y(n), c(n, -1.0), lb(n, 0.0), ub(n, o.C);
                // The pair's first class is the positive side, so a positive decision value speaks
                // for it.
                for (std::size_t r = 0; r < n; ++r) y[r] = class_of[p.samples[r]] == p.first ? 1.0 : -1.0;
                p.alpha.assign(n, 0.0);
                qp_options qo;
                qo.eps = o.eps;
                // The workers' caches exist at the same time, so each gets an equal share of the
                // limit.
                qo.cache_mb = o.cache_mb / workers;
                qo.threads = threads_each;
                qo.shrinking = o.shrinking;
                if (o.verbose) {
                    std::snprintf(print_prefix, sizeof print_prefix, k > 2 ? "[%d vs %d] " : "", classes[p.first],
                                  classes[p.second]);
                    qo.display = qp_display::iter;
                    qo.print = &print_line;
                }
                if (factored_form_applies(o.kernel, nullptr, 0)) {
                    // A linear kernel: Q = D X'X D, solved through w = X D a.
                    p.stats = solve_factored_qp({*samples, y.data(), nullptr}, c.data(), lb.data(), ub.data(),
                                                p.alpha.data(), qo);
                } else {
                    const kernel_source Q(*samples, o.kernel, y.data(), nullptr);
                    p.stats = solve_box_qp(Q, c.data(), lb.data(), ub.data(), p.alpha.data(), qo);
                }
                if (p.stats.status != qp_status::converged) {
                    // An indefinite kernel (sigmoid) can stall; the model is still written.
                    std::lock_guard<std::mutex> lock(print_mutex);
                    // print_line takes this same mutex, which is not recursive, so it must not be
                    // called inside this block.
                    std::fprintf(stderr, "warning: classes %d and %d: the solve stopped at %s (violation %g, not %g)\n",
                                 classes[p.first], classes[p.second], qp_status_name(p.stats.status),
                                 p.stats.max_violation, o.eps);
                }
                for (std::size_t r = 0; r < n; ++r) {
                    const double alpha = p.alpha[r];
                    p.support_vectors += alpha > 0.0;
                    p.bounded += alpha >= o.C;
                    // Cells of samples with alpha 0 keep the 0 from the table's creation; the
                    // gathering step below tells support vectors by that.
                    if (!(alpha > 0.0)) continue;
                    const std::int32_t s = p.samples[r];
                    // With three classes, pair (0, 2) writes column 1 for samples of class 0 and
                    // column 0 for those of class 2. No other pair writes these cells, so the
                    // threads need no lock here.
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
                // p is moved from, so this has to stay the last use of it.
                if (o.keep_pairs) t.pairs[static_cast<std::size_t>(q)] = std::move(p);
            }
        } catch (const std::bad_alloc&) {
            // The cache is taken as no larger than the full n x n matrix of doubles for each
            // worker: with n = 1000 and one worker that is 8 million bytes, however high the
            // limit.
            const double cache = std::min(o.cache_mb * 1048576.0, 8.0 * static_cast<double>(n) * static_cast<double>(n) *
                                                                     static_cast<double>(workers));
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) {
                // Throwing and catching here yields the exception_ptr. Building the message
                // allocates, so it may fail for lack of memory as well; that exception is then
                // kept instead of leaving the thread, which would end the process.
                try {
                    throw std::runtime_error(
                        memory_message(X, coef.size() * sizeof(double), cache, classes[first], classes[second]));
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            // Makes the other workers stop once they finish their current pair. The first failure
            // recorded is the one reported.
            next = pairs;
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            next = pairs;
        }
    };
    if (workers == 1) {
        solve_pairs();
    } else {
        std::vector<std::thread> team;
        for (int w = 0; w < workers; ++w) team.emplace_back(solve_pairs);
        for (std::thread& w : team) w.join();
    }
    // Only after the joins: the workers refer to locals of this function.
    if (failure) std::rethrow_exception(failure);

    // The model: every sample with a positive alpha in some pair, its row
    // moved up in place over the rows of the samples that are none.
    svm_model& m = t.model;
    m.kernel = o.kernel;
    m.labels = classes;
    m.nr_sv.assign(static_cast<std::size_t>(k), 0);
    // The pairs are solved without an offset, so each rho is 0.
    m.rho.assign(static_cast<std::size_t>(pairs), 0.0);
    // Rows are visited in the table's own order, so kept never exceeds the row being read and no
    // unread row is overwritten. If row 1 of 0, 1, 2 is dropped, row 2 moves to 1. nr_sv, sv and
    // coef grow in step and so describe the same vectors in the same order.
    std::size_t kept = 0;
    for (std::int32_t c = 0; c < k; ++c) {
        for (std::int32_t s : members[c]) {
            const double* row = coef.data() + row_of[s] * per;
            if (std::none_of(row, row + per, [](double v) { return v != 0.0; })) continue;
            ++m.nr_sv[c];
            X.append_row(s, m.sv);
            std::copy(row, row + per, coef.data() + kept * per);
            ++kept;
        }
    }
    coef.resize(kept * per);
    m.coef = std::move(coef);
    return t;
}

// Labels each row of x, and fills dec with room for one value per row and pair of classes when it
// is not null.
void predict_svm(const svm_model& model, const sparse_rows& x, int threads, std::vector<int>& labels,
                 std::vector<double>* dec) {
    // The larger of both counts, so that a feature seen on just one side still has its place.
    const std::int64_t dims = std::max(model.sv.max_index, x.max_index);
    sample_storage X;
    // The support vectors go first and the rows to classify after them; the model's coefficient
    // rows follow that same order.
    make_samples({{&model.sv, nullptr, 0}, {&x, nullptr, 0}}, dims, -1, X);
    const std::int32_t k = model.nr_class();
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    if (dec != nullptr) dec->assign(static_cast<std::size_t>(x.rows()) * pairs, 0.0);
    std::vector<std::int32_t> winners(static_cast<std::size_t>(x.rows()));
    svm_classifier_view view;
    view.kernel = model.kernel;
    view.nr_class = k;
    view.nr_sv = model.nr_sv.data();
    view.coef = model.coef.data();
    view.rho = model.rho.data();
    svm_decision_values(X.view, view, winners.data(), dec != nullptr ? dec->data() : nullptr, threads);
    labels.resize(static_cast<std::size_t>(x.rows()));
    // winners holds class numbers, which the model's list turns back into labels.
    for (std::int32_t r = 0; r < x.rows(); ++r) labels[r] = model.labels[winners[r]];
}

// Returns the share of samples, from 0 to 1, whose label is predicted right by a model trained
// without their fold. Needs at least one sample and one fold, as both counts are divisors.
double cross_validate(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, std::int32_t folds, const train_options& o) {
    const std::int32_t N = static_cast<std::int32_t>(class_of.size());
    // Each class shuffled, then dealt to the folds in turn, one class after another.
    std::vector<std::int32_t> fold(static_cast<std::size_t>(N));
    // Starting from a constant keeps the division into folds from changing between calls on the
    // same data.
    fixed_random random{0x626f7864657363ull};
    std::int32_t dealt = 0;
    for (std::int32_t c = 0; c < static_cast<std::int32_t>(classes.size()); ++c) {
        std::vector<std::int32_t> members;
        for (std::int32_t s = 0; s < N; ++s) {
            if (class_of[s] == c) members.push_back(s);
        }
        // Fisher-Yates shuffle: each step swaps the last open place with one at or before it.
        for (std::size_t i = members.size(); i > 1; --i) {
            std::swap(members[i - 1], members[random.next() % i]);
        }
        // dealt runs on from class to class, which keeps fold sizes within one of each other. Two
        // classes of 5 in 3 folds get 0, 1, 2, 0, 1 and then 2, 0, 1, 2, 0, so the folds hold 4, 3
        // and 3.
        for (std::int32_t s : members) fold[s] = dealt++ % folds;
    }
    std::int64_t correct = 0;
    for (std::int32_t f = 0; f < folds; ++f) {
        std::vector<std::int32_t> train, test;
        for (std::int32_t s = 0; s < N; ++s) (fold[s] == f ? test : train).push_back(s);
        // Happens when there are more folds than samples.
        if (test.empty()) continue;
        std::vector<std::int32_t> train_class;
        std::vector<int> present;  // the classes this fold trains on, in order
        // A class whose samples all fall in this fold is missing from the training part, yet
        // train_svm wants numbers without gaps. If class 1 of three is missing and class 0 appears
        // first, renumber becomes {0, -1, 1}.
        std::vector<std::int32_t> renumber(classes.size(), -1);
        for (std::int32_t s : train) {
            if (renumber[class_of[s]] < 0) {
                renumber[class_of[s]] = static_cast<std::int32_t>(present.size());
                present.push_back(classes[class_of[s]]);
            }
            train_class.push_back(renumber[class_of[s]]);
        }
        std::vector<int> predicted;
        // One class cannot be trained on, so its label is predicted for the whole fold. With a
        // single fold nothing is left to train on, and the first class is used.
        if (present.size() < 2) {
            predicted.assign(test.size(), present.empty() ? classes[0] : present[0]);
        } else {
            sample_storage part;
            select_samples(X, train, part);
            const trained_svm t = train_svm(part, present, train_class, o);
            sparse_rows held;
            for (std::int32_t s : test) X.append_row(s, held);
            predict_svm(t.model, held, o.threads, predicted, nullptr);
        }
        // Labels are compared, not class numbers, because the numbering in present can differ from
        // that in classes.
        for (std::size_t r = 0; r < test.size(); ++r) correct += predicted[r] == classes[class_of[test[r]]];
    }
    return static_cast<double>(correct) / static_cast<double>(N);
}

}  // namespace boxdescent::host
