/*
 * Trains, cross-validates and evaluates kernel classifiers, one binary problem per pair of
 * classes, and a regression that shares their model form. Samples are gathered into a
 * sample_storage; train_svm solves its pairs on worker threads and collects their coefficients in
 * one table, while train_svr makes a single solve. Prediction goes through evaluate, whose pair
 * values vote for a label or pass through fitted sigmoids and couple_pairs to become
 * probabilities. The training problems have bounds but no equality constraint, so classifiers get
 * zero offsets and regression takes its offset from the targets' mean.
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
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "factored_qp.h"
#include "fixed_random.h"
#include "kernel_source.h"
#include "strict_log.h"
#include "svm_decision.h"

namespace boxdescent::host {
namespace {

// Progress of pairs solved side by side: each line whole, with its pair.
std::mutex print_mutex;
// Prefix and sink are per thread, so workers solving different pairs do not overwrite each
// other's. Both must be set on the thread that runs the solve, before it prints.
thread_local char print_prefix[64] = "";
thread_local progress_print_fn print_sink = nullptr;

int print_line(const char* format, ...) {
    std::lock_guard<std::mutex> lock(print_mutex);
    va_list args;
    va_start(args, format);
    if (print_sink != nullptr) {
        // With a sink, a message is cut to 1023 characters before it is handed on; the stdout path
        // has no such limit. The sink is called with print_mutex held, so it must not print
        // through print_line itself.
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

// Q_rj = (y_r * y_j) * K(x_r, x_j) from rows of a precomputed kernel:
// row r's value at the serial number of sample j.
class precomputed_source final : public column_source {
public:
    // Both arguments are borrowed and must outlive the source. A row's first entry is taken as its
    // serial number, so each row must have at least one entry; make_kernel_samples checks the
    // serials before such rows are used for training.
    precomputed_source(const sparse_rows& rows, const double* y) : rows_(rows), y_(y) {
        serial_.resize(static_cast<std::size_t>(rows.rows()));
        for (std::int32_t r = 0; r < rows.rows(); ++r)
            serial_[r] = static_cast<std::int32_t>(rows.value[rows.start[r]]);
    }
    std::int32_t size() const override { return rows_.rows(); }
    void diagonal(double* out) const override {
        for (std::int32_t r = 0; r < size(); ++r) out[r] = (y_[r] * y_[r]) * value_at(rows_, r, serial_[r]);
    }
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int /*threads*/) const override {
        for (std::int32_t c = 0; c < count; ++c) {
            const std::int32_t j = which[c];
            for (std::int32_t k = 0; k < nrows; ++k) {
                const std::int32_t r = rows ? rows[k] : k;
                // The column is found by sample j's serial number, not by its position j. A subset
                // of the rows therefore works without renumbering: if the rows kept have serials
                // {2, 5}, element (0, 1) is read from the first row at index 5.
                out[c][k] = (y_[r] * y_[j]) * value_at(rows_, r, serial_[j]);
            }
        }
    }

private:
    const sparse_rows& rows_;
    const double* y_;
    std::vector<std::int32_t> serial_;
};

// The cache limit is divided among the workers, so together they stay within the caller's figure.
// Besides building the options, this sets the calling thread's print sink, so it has to run on the
// thread that will solve. The sink is set even without progress display, because the summary line
// after a solve uses it too.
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

}  // namespace

// Reads one entry of a sparse row, with 0 for an index that is absent. Indices must ascend within
// the row. In a row with indices {0, 2, 5}, asking for 2 first looks at position 2, finds 5 there,
// and falls back to the binary search, which finds it at position 1.
double value_at(const sparse_rows& rows, std::int32_t r, std::int32_t index) {
    const std::size_t begin = rows.start[r], end = rows.start[r + 1];
    // A full row holds index i at position i (0:serial first): no search.
    const std::size_t at = begin + static_cast<std::size_t>(index);
    if (at < end && rows.index[at] == index) return rows.value[at];
    const auto first = rows.index.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = rows.index.begin() + static_cast<std::ptrdiff_t>(end);
    const auto it = std::lower_bound(first, last, index);
    return it != last && *it == index ? rows.value[static_cast<std::size_t>(it - rows.index.begin())] : 0.0;
}

// Copies sample s to the end of the model's vectors. The caller must append coefficients in the
// same order, as nothing else ties a vector to its coefficient row. For a precomputed kernel,
// evaluate later reads the value stored here as the index into each point's row.
void append_support_vector(const sample_storage& X, std::int32_t s, sparse_rows& to) {
    if (!X.precomputed) {
        X.append_row(s, to);
        return;
    }
    // svm-train's form for a precomputed kernel: the serial number alone.
    to.index.push_back(0);
    to.value.push_back(X.kernel_rows.value[X.kernel_rows.start[s]]);
    to.start.push_back(to.index.size());
}

void make_kernel_samples(sparse_rows&& rows, const std::string& path, sample_storage& out) {
    // The rows are moved in after the checks have passed, so a throw leaves them with the caller
    // and out empty.
    out = sample_storage();
    for (std::int32_t r = 0; r < rows.rows(); ++r) {
        const double serial = rows.value[rows.start[r]];
        // Negating the whole condition also rejects NaN, which fails every comparison. The upper
        // limit matters because the serial is later used as an index into kernel rows.
        if (!(serial == std::floor(serial) && serial >= 1 && serial <= rows.max_index)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", serial);
            throw format_error(path + ":" + std::to_string(r + 1) + ": the serial number 0:" + text +
                               " is not a whole number in [1, " + std::to_string(rows.max_index) +
                               "] (the largest index of the file)");
        }
    }
    out.precomputed = true;
    out.view.samples = rows.rows();
    out.kernel_rows = std::move(rows);
}

// Turns a stored sample back into a sparse row with 1-based indices, the reverse of what
// make_samples does. From dense storage zeros are dropped, while sparse storage passes on a zero
// that was stored explicitly. A precomputed row is copied whole, its serial number included.
void sample_storage::append_row(std::int32_t s, sparse_rows& to) const {
    if (precomputed) {
        to.index.insert(to.index.end(), kernel_rows.index.begin() + kernel_rows.start[s],
                        kernel_rows.index.begin() + kernel_rows.start[s + 1]);
        to.value.insert(to.value.end(), kernel_rows.value.begin() + kernel_rows.start[s],
                        kernel_rows.value.begin() + kernel_rows.start[s + 1]);
    } else if (view.dense != nullptr) {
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
    // With ascending indices the last one is the row's largest. If this row is empty, back()
    // belongs to an earlier row and the maximum does not change; the test guards the case where
    // nothing has been stored yet.
    if (!to.index.empty()) to.max_index = std::max(to.max_index, to.index.back());
    to.start.push_back(to.index.size());
}

// Dense storage is chosen once at least a quarter of the cells are filled. With 100 dimensions and
// 10 samples, 250 stored entries give 1000 >= 1000 and go dense, while 249 stay sparse. The
// products are taken in double so that large sizes cannot overflow an integer.
bool stored_dense(std::size_t stored, std::int64_t dims, std::size_t samples) {
    return dims > 0 && 4.0 * static_cast<double>(stored) >= static_cast<double>(dims) * static_cast<double>(samples);
}

// Joins the parts into one set in the order given, in two passes: the first counts samples and
// entries, the second writes them. A part with null rows stands for its whole source, and its
// count is then ignored.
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
    // A negative value leaves the choice to the fill, 1 forces dense storage, and other values
    // force sparse storage.
    const bool as_dense = dense >= 0 ? dense == 1 : stored_dense(stored, dims, samples);
    out = sample_storage();
    out.view.dims = dims;
    out.view.samples = static_cast<std::int32_t>(samples);
    if (as_dense) {
        // The zeros are needed here because the second pass writes just the stored entries.
        out.dense.assign(samples * static_cast<std::size_t>(dims), 0.0);
    } else {
        out.start.reserve(samples + 1);
        out.start.push_back(0);
        out.row.reserve(stored);
        out.values.reserve(stored);
    }
    // This runs on across the parts, so the second part's samples follow the first's. evaluate
    // depends on that to place support vectors ahead of the points.
    std::size_t column = 0;
    for (const row_range& r : parts) {
        const std::int32_t n = r.rows ? r.count : r.source->rows();
        for (std::int32_t k = 0; k < n; ++k, ++column) {
            const std::int32_t s = r.rows ? r.rows[k] : k;
            for (std::size_t p = r.source->start[s]; p < r.source->start[s + 1]; ++p) {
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
    // The view points into out's own vectors, so it is set once they have stopped growing.
    // Resizing one of them afterwards would leave the view dangling.
    if (as_dense) {
        out.view.dense = out.dense.data();
    } else {
        out.view.column_start = out.start.data();
        out.view.row_index = out.row.data();
        out.view.values = out.values.data();
    }
}

// Copies the chosen samples in the order of which, repeats included, and keeps the storage form of
// the source. The dimension count stays that of the source even when the subset does not reach its
// last dimensions. Precomputed rows keep their full length and original serial numbers, so lookups
// by serial still work in the subset.
void select_samples(const sample_storage& from, const std::vector<std::int32_t>& which, sample_storage& out) {
    out = sample_storage();
    if (from.precomputed) {
        out.precomputed = true;
        out.view.samples = static_cast<std::int32_t>(which.size());
        for (std::int32_t s : which) from.append_row(s, out.kernel_rows);
        return;
    }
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

// Gives each class its upper bound on alpha. Weights for the same label multiply rather than
// replace one another, and a weight for a label not present has no effect. With C = 2 and weights
// 3 and 0.5 for one label, its cost is 2 * 3 * 0.5 = 3.
std::vector<double> class_costs(const std::vector<int>& classes, const train_options& o) {
    std::vector<double> cost(classes.size(), o.C);
    for (const auto& [label, weight] : o.weights) {
        for (std::size_t c = 0; c < classes.size(); ++c) {
            if (classes[c] == label) cost[c] *= weight;
        }
    }
    return cost;
}

// Numbers the classes by first appearance, not by value: labels 3, -1, 3 give classes {3, -1} and
// class_of {0, 1, 0}. This order decides which class of a pair is the positive one and how the
// model's rows are grouped.
void find_classes(const std::vector<double>& labels, const std::string& path, std::vector<int>& classes,
                  std::vector<std::int32_t>& class_of) {
    classes.clear();
    class_of.assign(labels.size(), 0);
    std::map<int, std::int32_t> index;
    for (std::size_t s = 0; s < labels.size(); ++s) {
        const double l = labels[s];
        // The range is tested in double before the cast to int, which would be undefined for a
        // value outside it. NaN and the infinities fail the test as well.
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
        const auto [it, added] = index.emplace(static_cast<int>(l), static_cast<std::int32_t>(classes.size()));
        if (added) classes.push_back(static_cast<int>(l));
        class_of[s] = it->second;
    }
    // This comes before the class count test, whose message reads classes[0].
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
    // The cache is compared with the other two together, then these with each other. A cache of
    // 500 MB against 300 MB of samples and 100 MB of coefficients is blamed, since 500 >= 400; at
    // 350 MB the samples would be named instead.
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

// The binary problem over X's samples `samples` (y: +1 or -1 each, ub their
// bounds) solved from zero into alpha.
qp_result solve_binary(const sample_storage& X, const kernel_function& kernel, const std::vector<std::int32_t>& samples,
                       const std::vector<double>& y, const std::vector<double>& ub, const qp_options& qo,
                       std::vector<double>& alpha) {
    const std::size_t n = samples.size();
    // All of X: the problem is X itself, in its order; no copy.
    const bool whole = static_cast<std::int32_t>(n) == X.view.samples;
    // The count alone decides whether X is used directly. That works because the callers pass
    // distinct samples in ascending order, so a full count can only be X in its own order. In a
    // subset, row r is samples[r], which keeps y, ub and alpha aligned with it.
    sample_storage subset;
    if (!whole) select_samples(X, samples, subset);
    const sample_storage& own = whole ? X : subset;
    // The problem is min 0.5 a'Qa - sum(a) with 0 <= a <= ub.
    std::vector<double> c(n, -1.0), lb(n, 0.0);
    alpha.assign(n, 0.0);
    qp_result r;
    if (!X.precomputed && factored_form_applies(kernel, nullptr, 0)) {
        // A linear kernel: Q = D X'X D, solved through w = X D a.
        r = solve_factored_qp({own.view, y.data(), nullptr}, c.data(), lb.data(), ub.data(), alpha.data(), qo);
    } else {
        std::unique_ptr<column_source> Q;
        if (X.precomputed)
            Q = std::make_unique<precomputed_source>(own.kernel_rows, y.data());
        else
            Q = std::make_unique<kernel_source>(own.view, kernel, y.data(), nullptr);
        r = solve_box_qp(*Q, c.data(), lb.data(), ub.data(), alpha.data(), qo);
    }
    // An interrupted solve throws, so its partial alpha does not reach a model. Other unfinished
    // states are returned, and the caller decides what to do with them.
    if (r.status == qp_status::interrupted) throw training_interrupted();
    return r;
}

// Each sample's decision value from the binary problem trained without its
// fold: folds dealt from a fixed shuffle (seeded by `seed`), so that the same
// problem gives the same values on every run. A fold whose training part
// holds one class only gives its samples that class's sign.
std::vector<double> cross_validated_decisions(const sample_storage& X, const kernel_function& kernel,
                                              const std::vector<std::int32_t>& samples, const std::vector<double>& y,
                                              const std::vector<double>& ub, const qp_options& qo, std::int32_t folds,
                                              std::uint64_t seed) {
    const std::size_t n = samples.size();
    std::vector<std::size_t> order(n);
    for (std::size_t r = 0; r < n; ++r) order[r] = r;
    fixed_random random{0x70726f6261626cull + seed};
    // A Fisher-Yates shuffle: position i - 1 is swapped with a random position from 0 to i - 1,
    // itself included.
    for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[random.next() % i]);
    std::vector<std::int32_t> fold(n);
    // Dealing in turn keeps fold sizes within one of each other. With 7 samples and 5 folds, the
    // shuffled positions go to folds 0, 1, 2, 3, 4, 0, 1.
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
        // With fewer samples than folds, the later folds hold nothing and need no training.
        if (held.empty()) continue;
        if (!(plus && minus)) {
            for (std::size_t r : held) dec[r] = plus ? 1.0 : (minus ? -1.0 : 0.0);
            continue;
        }
        std::vector<double> alpha;
        solve_binary(X, kernel, part, part_y, part_ub, qo, alpha);
        // A throwaway two-class model lets the fold use the ordinary prediction path. For two
        // classes the coefficient table has a single column, and each coefficient already carries
        // its label's sign, so the vectors can be counted together under the first class.
        svm_model m;
        m.kernel = kernel;
        m.precomputed = X.precomputed;
        m.labels = {1, -1};
        m.rho = {0.0};
        for (std::size_t r = 0; r < part.size(); ++r) {
            if (!(alpha[r] > 0.0)) continue;
            m.coef.push_back(part_y[r] * alpha[r]);
            append_support_vector(X, part[r], m.sv);
        }
        m.nr_sv = {m.sv.rows(), 0};
        sparse_rows points;
        for (std::size_t r : held) X.append_row(samples[r], points);
        const std::vector<double> v = decision_values(m, points, qo.threads);
        // Two classes make one pair, so v holds one value per held sample, in held's order.
        for (std::size_t h = 0; h < held.size(); ++h) dec[held[h]] = v[h];
    }
    return dec;
}

}  // namespace

// Trains one binary problem per pair of classes and returns the joint model, with the pairs' own
// solutions if asked for. class_of must number its classes in the order of classes. Workers write
// to preallocated, disjoint places, and the model is assembled after they have been joined. The
// first failure stops further pairs from starting and is thrown from here.
trained_svm train_svm(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, const train_options& o) {
    const std::int32_t k = static_cast<std::int32_t>(classes.size());
    const std::size_t N = class_of.size();
    const std::size_t per = static_cast<std::size_t>(k - 1);
    trained_svm t;
    // Pair q is (i, j) with row_start[i] <= q < row_start[i + 1]: each pair's
    // problem is built when its turn comes, from its two classes' members.
    std::vector<std::int64_t> row_start(static_cast<std::size_t>(k) + 1, 0);
    // For 4 classes this gives 0, 3, 5, 6, 6. Pair 4 lies between 3 and 5, so its first class is 1
    // and its second is 1 + 1 + (4 - 3) = 3.
    for (std::int32_t i = 0; i < k; ++i) row_start[i + 1] = row_start[i] + (k - 1 - i);
    const std::int64_t pairs = row_start[k];
    std::vector<std::vector<std::int32_t>> members(static_cast<std::size_t>(k));
    // Samples are visited in ascending order, so each member list is sorted, as the merge of two
    // classes below requires.
    for (std::size_t s = 0; s < N; ++s) members[class_of[s]].push_back(static_cast<std::int32_t>(s));
    // The model's coefficients, one row per sample in the model's order
    // (grouped by class, the data's order within a class); each pair writes
    // its own cells, so that no pair's solution is kept once written.
    std::vector<std::size_t> row_of(N);
    {
        // For class_of {0, 1, 0} the rows become {0, 2, 1}: both samples of class 0 come first.
        std::size_t r = 0;
        for (const auto& m : members) {
            for (std::int32_t s : m) row_of[s] = r++;
        }
    }
    const std::vector<double> cost = class_costs(classes, o);
    std::vector<double> coef;
    try {
        // Everything the workers share is sized before they start, so none of them resizes a
        // vector another is writing to.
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
        throw std::runtime_error(text);
    }
    // There are no more workers than pairs, and spare threads go to the solves themselves. With 8
    // threads and 3 pairs, 3 workers get 2 threads each; with 4 threads and 10 pairs, 4 workers
    // get one each.
    const int workers = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(o.threads, pairs)));
    const int threads_each = std::max(1, o.threads / workers);
    std::atomic<std::int64_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;

    auto solve_pairs = [&]() {
        // Declared outside the try so that the out-of-memory handler can still name the pair and
        // estimate its cache.
        std::int32_t first = 0, second = 0;
        std::size_t n = 0;
        try {
            // The atomic increment hands each pair number to one worker, so a slow pair does not
            // hold back the others.
            for (std::int64_t q = next++; q < pairs; q = next++) {
                // Checked before a pair is built as well as inside the solver. With several
                // workers the callback can run on more than one thread at once.
                if (o.interrupted != nullptr && o.interrupted()) throw training_interrupted();
                pair_result p;
                p.first = first = static_cast<std::int32_t>(
                    std::upper_bound(row_start.begin(), row_start.end(), q) - row_start.begin() - 1);
                p.second = second = static_cast<std::int32_t>(p.first + 1 + (q - row_start[p.first]));
                n = 0;
                const std::vector<std::int32_t>& a = members[p.first];
                const std::vector<std::int32_t>& b = members[p.second];
                p.samples.resize(a.size() + b.size());
                // Merging restores the data's order across the two classes. With two classes this
                // yields all samples in X's order, which lets solve_binary use X without a copy.
                std::merge(a.begin(), a.end(), b.begin(), b.end(), p.samples.begin());
                n = p.samples.size();
                std::vector<double> y(n), ub(n);
                for (std::size_t r = 0; r < n; ++r) {
                    // The first class is the positive side of the pair; the sigmoid fit and the
                    // signs of the coefficients below rely on this.
                    y[r] = class_of[p.samples[r]] == p.first ? 1.0 : -1.0;
                    ub[r] = cost[class_of[p.samples[r]]];
                }
                qp_options qo = solver_options(o, workers, threads_each);
                if (o.verbose) {
                    // With just two classes the format is empty, which clears the prefix instead
                    // of naming the only pair.
                    std::snprintf(print_prefix, sizeof print_prefix, k > 2 ? "[%d vs %d] " : "", classes[p.first],
                                  classes[p.second]);
                }
                p.stats = solve_binary(X, o.kernel, p.samples, y, ub, qo, p.alpha);
                if (o.probability) {
                    // Decision values from 5-fold cross-validation over the pair's samples, quietly.
                    qo.display = qp_display::off;
                    // The pair number is the seed, so the folds do not depend on which worker
                    // takes the pair or when. The bounds ub are passed on, so class weights apply
                    // within the folds too.
                    const std::vector<double> dec =
                        cross_validated_decisions(X, o.kernel, p.samples, y, ub, qo, 5, static_cast<std::uint64_t>(q));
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
                    // With 4 classes, pair (1, 3) writes class 1's vectors to column 2 and class
                    // 3's to column 1. For a sample of class c, later classes use columns from c
                    // upwards and earlier ones columns below c. No two pairs share a cell, so the
                    // workers can write without a lock.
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
                // The move comes last because the summary above still reads p.
                if (o.keep_pairs) t.pairs[static_cast<std::size_t>(q)] = std::move(p);
            }
        } catch (const std::bad_alloc&) {
            // An upper estimate of the cache: the configured limit, or a full n by n matrix of
            // doubles for each worker if that is smaller. If memory ran out before n was set for
            // this pair, n is 0 and the cache is not blamed.
            const double cache = std::min(o.cache_mb * 1048576.0, 8.0 * static_cast<double>(n) * static_cast<double>(n) *
                                                                     static_cast<double>(workers));
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) {
                // Building the message allocates and may itself run out of memory. Throwing and
                // catching here stores either the finished message or that second failure, and
                // lets neither escape the thread.
                try {
                    throw std::runtime_error(
                        memory_message(X, coef.size() * sizeof(double), cache, classes[first], classes[second]));
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            // Moves the counter past the end, so the other workers finish their current pair and
            // then find none left.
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
    // Rethrown on the calling thread after the workers have been joined, since an exception
    // leaving a thread's function would end the program.
    if (failure) std::rethrow_exception(failure);

    // The model: every sample with a positive alpha in some pair, its row
    // moved up in place over the rows of the samples that are none.
    svm_model& m = t.model;
    m.kernel = o.kernel;
    m.precomputed = X.precomputed;
    m.labels = classes;
    m.nr_sv.assign(static_cast<std::size_t>(k), 0);
    m.rho.assign(static_cast<std::size_t>(pairs), 0.0);
    // Rows are visited in the order row_of gave them, so kept never runs ahead of the row being
    // read and no unread row is overwritten. If rows 0 and 2 of three are nonzero, row 2 moves to
    // row 1. Vectors are appended in the same order, which keeps them aligned with their
    // coefficients, and nr_sv marks where each class ends.
    std::size_t kept = 0;
    for (std::int32_t c = 0; c < k; ++c) {
        for (std::int32_t s : members[c]) {
            const double* row = coef.data() + row_of[s] * per;
            // A sample is dropped only if its coefficients are zero in all the pairs of its class.
            // One nonzero cell keeps the whole row, zeros included.
            if (std::none_of(row, row + per, [](double v) { return v != 0.0; })) continue;
            ++m.nr_sv[c];
            append_support_vector(X, s, m.sv);
            std::copy(row, row + per, coef.data() + kept * per);
            ++kept;
        }
    }
    coef.resize(kept * per);
    m.coef = std::move(coef);
    return t;
}

namespace {

// Each row's winning class index and, when dec is not null, its decision
// values (pairs per row).
void evaluate(const svm_model& model, const sparse_rows& x, int threads, std::int32_t* winners, double* dec) {
    const std::int32_t k = model.nr_class();
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    svm_classifier_view view;
    view.kernel = model.kernel;
    view.nr_class = k;
    view.nr_sv = model.nr_sv.data();
    view.coef = model.coef.data();
    view.rho = model.rho.empty() ? nullptr : model.rho.data();  // no offsets given: zero
    if (model.precomputed) {
        // The kernel values are looked up rather than computed, so this branch runs on the calling
        // thread and does not use threads. K and votes are reused from point to point.
        std::vector<double> K(static_cast<std::size_t>(model.total_sv()));
        std::vector<std::int32_t> votes(static_cast<std::size_t>(k));
        for (std::int32_t r = 0; r < x.rows(); ++r) {
            // Each support vector's kernel value is the point's entry at its serial number.
            for (std::int32_t s = 0; s < model.total_sv(); ++s)
                K[s] = value_at(x, r, static_cast<std::int32_t>(model.sv.value[model.sv.start[s]]));
            winners[r] = svm_pair_values(
                view, K.data(), dec != nullptr ? dec + static_cast<std::size_t>(r) * pairs : nullptr, votes.data());
        }
        return;
    }
    // The larger of the two counts is used, so an index that occurs only in the model or only in
    // the points still fits.
    const std::int64_t dims = std::max(model.sv.max_index, x.max_index);
    sample_storage X;
    // Support vectors and points share one storage, vectors first, so one view describes both. The
    // -1 lets their combined fill choose between dense and sparse.
    make_samples({{&model.sv, nullptr, 0}, {&x, nullptr, 0}}, dims, -1, X);
    svm_decision_values(X.view, view, winners, dec, threads);
}

}  // namespace

// Returns the pair values row by row: pair q of row r is at r * pairs + q, in the pair order of
// training. With 3 classes, pair 2 of row 4 is at 4 * 3 + 2 = 14. evaluate needs room for the
// winners, which are dropped here.
std::vector<double> decision_values(const svm_model& model, const sparse_rows& x, int threads) {
    const std::int32_t k = model.nr_class();
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    std::vector<double> values(static_cast<std::size_t>(x.rows()) * pairs);
    std::vector<std::int32_t> winners(static_cast<std::size_t>(x.rows()));
    evaluate(model, x, threads, winners.data(), values.data());
    return values;
}

// Labels come from the winning class of the pairwise vote. dec may be null when the values are not
// wanted; otherwise it is resized here and laid out as in decision_values.
void predict_svm(const svm_model& model, const sparse_rows& x, int threads, std::vector<int>& labels,
                 std::vector<double>* dec) {
    if (model.regression) throw format_error("an epsilon_svr model predicts values, not labels");
    const std::int32_t k = model.nr_class();
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    if (dec != nullptr) dec->assign(static_cast<std::size_t>(x.rows()) * pairs, 0.0);
    std::vector<std::int32_t> winners(static_cast<std::size_t>(x.rows()));
    evaluate(model, x, threads, winners.data(), dec != nullptr ? dec->data() : nullptr);
    labels.resize(static_cast<std::size_t>(x.rows()));
    for (std::int32_t r = 0; r < x.rows(); ++r) labels[r] = model.labels[winners[r]];
}

// Fits regression with a single box-constrained solve. The targets are centred on their mean,
// which takes the place of a trained offset and so avoids an equality constraint. Each sample ends
// up with one signed coefficient in the model. The returned pair holds the same solution split
// into two nonnegative halves.
trained_svm train_svr(const sample_storage& X, const std::vector<double>& y, const train_options& o) {
    const std::int32_t N = X.view.samples;
    const std::size_t n = static_cast<std::size_t>(N);
    double mean = 0.0;
    for (double v : y) mean += v;
    mean = N > 0 ? mean / N : 0.0;
    std::vector<double> ones;
    std::unique_ptr<column_source> K;
    if (X.precomputed) {
        // precomputed_source multiplies by labels, so ones make it return the plain kernel. It
        // borrows the vector, which is why ones is declared outside this block.
        ones.assign(n, 1.0);
        K = std::make_unique<precomputed_source>(X.kernel_rows, ones.data());
    } else {
        K = std::make_unique<kernel_source>(X.view, o.kernel, nullptr, nullptr);
    }
    // The dual in 2N box variables a, a* (0 <= a, a* <= C), min 0.5 (a - a*)'K(a - a*) + p sum(a + a*) -
    // r'(a - a*), has a_i a*_i = 0 at its optimum; in beta = a - a* it is the N-variable
    // min 0.5 beta'K beta - r'beta + p |beta|_1, -C <= beta <= C: half the variables, columns of N rows,
    // and one step moves a sample's coefficient across 0.
    std::vector<double> c(n), w(n, o.p), lb(n, -o.C), ub(n, o.C);
    // The linear term is the negated centred target: y {1, 2, 6} has mean 3 and gives c {2, 1,
    // -3}.
    for (std::size_t i = 0; i < n; ++i) c[i] = -(y[i] - mean);
    trained_svm t;
    pair_result p;
    p.samples.resize(n);
    for (std::int32_t i = 0; i < N; ++i) p.samples[i] = i;
    p.alpha.assign(n, 0.0);
    // A classifier trained earlier on this thread may have left its pair's prefix behind.
    print_prefix[0] = '\0';
    p.stats = solve_box_qp(*K, c.data(), w.data(), lb.data(), ub.data(), p.alpha.data(), solver_options(o, 1, o.threads));
    if (p.stats.status == qp_status::interrupted) throw training_interrupted();
    if (p.stats.status != qp_status::converged) {
        std::fprintf(stderr, "warning: the solve stopped at %s (violation %g, not %g)\n",
                     qp_status_name(p.stats.status), p.stats.max_violation, o.eps);
    }
    svm_model& m = t.model;
    m.regression = true;
    m.kernel = o.kernel;
    m.precomputed = X.precomputed;
    // In LIBSVM's convention rho is subtracted from the kernel sum, so -mean adds the targets'
    // mean back.
    m.rho = {-mean};
    for (std::size_t i = 0; i < n; ++i) {
        const double coef = p.alpha[i];
        if (coef == 0.0) continue;
        ++p.support_vectors;
        p.bounded += std::fabs(coef) >= o.C;
        m.coef.push_back(coef);
        append_support_vector(X, static_cast<std::int32_t>(i), m.sv);
    }
    // Laid out like a two-class model with its vectors under the first class, so prediction can
    // share the classifier's path.
    m.nr_sv = {p.support_vectors, 0};
    if (o.probability) {
        // The scale of a Laplace distribution fitted to the residuals of
        // 5-fold cross-validation, those beyond five standard deviations
        // left out as outliers.
        train_options quiet = o;
        // Without this, every fold's train_svr would start a cross-validation of its own. The flag
        // ends that recursion.
        quiet.probability = false;
        quiet.verbose = false;
        // With fewer than five samples each one becomes its own fold.
        const std::vector<double> v = cross_validate_svr(X, y, std::min<std::int32_t>(5, N), quiet);
        double mae = 0;
        for (std::size_t i = 0; i < n; ++i) mae += std::fabs(y[i] - v[i]);
        mae /= N;
        // A Laplace distribution with scale b has mean absolute deviation b and variance 2b^2, so
        // the deviation is mae times the square root of 2. For mae = 0.1 it is about 0.141, and
        // residuals above about 0.707 are left out.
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
    // The pair's solution in the 2N variables [a; a*] callers know: a = beta+, a* = beta-.
    p.alpha.resize(2 * n);
    // The split is done in place: b is read before its cell is overwritten, and the negative part
    // goes to the newly added half. Coefficients {2, -0.5} become {2, 0, 0, 0.5}.
    for (std::size_t i = 0; i < n; ++i) {
        const double b = p.alpha[i];
        p.alpha[i] = b > 0.0 ? b : 0.0;
        p.alpha[n + i] = b < 0.0 ? -b : 0.0;
    }
    t.pairs.push_back(std::move(p));
    return t;
}

// Fits P(+1) = 1 / (1 + exp(A f + B)) to decision values f and labels y by Newton's method with
// step halving. A comes out negative when larger values go with the positive class. The strict_
// functions are used for each exponential and logarithm, here and in sigmoid_probability.
void fit_sigmoid(const std::vector<double>& f, const std::vector<double>& y, double& A, double& B) {
    double positive = 0, negative = 0;
    for (double v : y) (v > 0 ? positive : negative) += 1;
    // Platt's targets, which keep the fit finite on separable values.
    const double high = (positive + 1) / (positive + 2), low = 1 / (negative + 2);
    const std::size_t n = f.size();
    std::vector<double> t(n);
    // Three positives give a target of 4/5 = 0.8 and one negative gives 1/3, instead of 1 and 0.
    for (std::size_t i = 0; i < n; ++i) t[i] = y[i] > 0 ? high : low;
    // The negative log-likelihood, each term in the form that cannot overflow.
    auto objective = [&](double a, double b) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double z = f[i] * a + b;
            // Both forms are equal, since log(1 + e^-z) = log(1 + e^z) - z. The sign of z picks
            // the one whose exponent is not positive.
            sum += z >= 0 ? t[i] * z + strict_log1p(strict_exp(-z)) : (t[i] - 1) * z + strict_log1p(strict_exp(z));
        }
        return sum;
    };
    // sigma is added to the Hessian's diagonal so that it stays invertible when the products p * q
    // underflow or the values f are all equal.
    const double sigma = 1e-12, min_step = 1e-10;
    A = 0;
    // With A = 0 the starting probability is the smoothed share of positives. Three positives and
    // one negative give B = log(2/4) and P(+1) = 4/6.
    B = strict_log((negative + 1) / (positive + 1));
    double value = objective(A, B);
    for (int iteration = 0; iteration < 100; ++iteration) {
        double h11 = sigma, h22 = sigma, h21 = 0, g1 = 0, g2 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double z = f[i] * A + B;
            double p, q;  // P(+1) and P(-1)
            if (z >= 0) {
                const double e = strict_exp(-z);
                p = e / (1 + e);
                q = 1 / (1 + e);
            } else {
                const double e = strict_exp(z);
                p = 1 / (1 + e);
                q = e / (1 + e);
            }
            const double d2 = p * q;
            h11 += f[i] * f[i] * d2;
            h22 += d2;
            h21 += f[i] * d2;
            // The derivative of a term with respect to z is t - p; multiplied by f it gives the
            // slope in A, and alone the slope in B.
            const double d1 = t[i] - p;
            g1 += f[i] * d1;
            g2 += d1;
        }
        if (std::fabs(g1) < 1e-5 && std::fabs(g2) < 1e-5) break;
        const double det = h11 * h22 - h21 * h21;
        // The 2 by 2 system is solved directly: the inverse Hessian times the negated gradient.
        const double dA = -(h22 * g1 - h21 * g2) / det, dB = -(-h21 * g1 + h11 * g2) / det;
        // The slope along the step, negative for a descent direction. The test below asks for at
        // least a small fraction of the decrease it predicts.
        const double gd = g1 * dA + g2 * dB;
        double step = 1;
        // Starts with the full Newton step and halves it down to 2^-33, the last value not below
        // min_step. A and B change only when a trial is accepted, so a failed search leaves the
        // best point found.
        for (; step >= min_step; step /= 2) {
            const double a = A + step * dA, b = B + step * dB;
            const double next_value = objective(a, b);
            if (next_value < value + 1e-4 * step * gd) {
                A = a;
                B = b;
                value = next_value;
                break;
            }
        }
        if (step < min_step) break;  // no sufficient decrease along the Newton direction
    }
}

// Both branches compute 1 / (1 + exp(z)). Choosing by sign keeps the exponent at or below 0, so a
// z of 800 gives a result near 0 without forming an infinite exponential.
double sigmoid_probability(double f, double A, double B) {
    const double z = f * A + B;
    if (z >= 0) {
        const double e = strict_exp(-z);
        return e / (1 + e);
    }
    return 1 / (1 + strict_exp(z));
}

// Combines pairwise probabilities into one distribution over k classes. r[i * K + j] is the
// probability of class i against class j, with r_ij + r_ji = 1, and the diagonal is not read. The
// off-diagonal entries should be above 0, because the update divides by sums of their squares.
void couple_pairs(std::int32_t k, const std::vector<double>& r, std::vector<double>& p) {
    const std::size_t K = static_cast<std::size_t>(k);
    // The quadratic form of min sum_i sum_{j != i} (r_ji p_i - r_ij p_j)^2 subject to sum(p) = 1.
    std::vector<double> Q(K * K, 0.0), Qp(K);
    for (std::size_t t = 0; t < K; ++t) {
        for (std::size_t j = 0; j < K; ++j) {
            if (j == t) continue;
            Q[t * K + t] += r[j * K + t] * r[j * K + t];
            Q[t * K + j] = -r[j * K + t] * r[t * K + j];
        }
    }
    p.assign(K, 1.0 / k);
    for (std::size_t t = 0; t < K; ++t) {
        Qp[t] = 0;
        for (std::size_t j = 0; j < K; ++j) Qp[t] += Q[t * K + j] * p[j];
    }
    const int iterations = std::max(100, k);
    for (int it = 0; it < iterations; ++it) {
        // At the optimum every component of Qp equals p'Qp, so the largest gap between them
        // measures how far off p is. The tolerance shrinks with the number of classes: for k = 4
        // it is 0.00125.
        double pQp = 0;
        for (std::size_t t = 0; t < K; ++t) pQp += p[t] * Qp[t];
        double error = 0;
        for (std::size_t t = 0; t < K; ++t) error = std::max(error, std::fabs(Qp[t] - pQp));
        if (error < 0.005 / k) break;
        // One coordinate at a time to its optimum, then back onto sum(p) = 1;
        // Qp and pQp follow the scaling.
        for (std::size_t t = 0; t < K; ++t) {
            // Adding diff to p[t] makes the sum 1 + diff, so p is divided by that, Qp likewise,
            // and the quadratic form by its square. pQp has to be updated before the inner loop,
            // since its formula uses Qp[t] from before the step. Updating Qp this way costs K
            // operations per coordinate instead of a full matrix product.
            const double diff = (-Qp[t] + pQp) / Q[t * K + t];
            p[t] += diff;
            pQp = (pQp + diff * (diff * Q[t * K + t] + 2 * Qp[t])) / (1 + diff) / (1 + diff);
            for (std::size_t j = 0; j < K; ++j) {
                Qp[j] = (Qp[j] + diff * Q[t * K + j]) / (1 + diff);
                p[j] /= 1 + diff;
            }
        }
    }
}

// Labels follow the largest probability, not the vote, so they can differ from those of
// predict_svm on the same rows. On a tie the class that comes first in the model wins.
void predict_probabilities(const svm_model& model, const sparse_rows& x, int threads, std::vector<int>& labels,
                           std::vector<double>& probabilities) {
    const std::int32_t k = model.nr_class();
    const std::size_t K = static_cast<std::size_t>(k), pairs = K * (K - 1) / 2;
    if (model.regression || model.probA.size() != pairs || model.probB.size() != pairs)
        throw format_error("the model holds no probability model of its classes (train it with -b 1)");
    const std::vector<double> dec = decision_values(model, x, threads);
    labels.resize(static_cast<std::size_t>(x.rows()));
    probabilities.resize(static_cast<std::size_t>(x.rows()) * K);
    // Pairs' probabilities kept off 0 and 1, so that coupling stays well posed.
    const double least = 1e-7;
    std::vector<double> r(K * K, 0.0), p;
    for (std::int32_t row = 0; row < x.rows(); ++row) {
        // q counts pairs as (0,1), (0,2), ..., (1,2), ..., the numbering training used, so each
        // value meets its own sigmoid.
        std::size_t q = 0;
        for (std::size_t i = 0; i < K; ++i) {
            for (std::size_t j = i + 1; j < K; ++j, ++q) {
                const double v =
                    sigmoid_probability(dec[static_cast<std::size_t>(row) * pairs + q], model.probA[q], model.probB[q]);
                r[i * K + j] = std::min(std::max(v, least), 1 - least);
                r[j * K + i] = 1 - r[i * K + j];
            }
        }
        if (k == 2) {
            // For two classes the pair's two probabilities already sum to 1. r[1] is class 0
            // against 1, and r[K] is the reverse.
            p = {r[1], r[K]};
        } else {
            couple_pairs(k, r, p);
        }
        std::copy(p.begin(), p.end(), probabilities.begin() + static_cast<std::ptrdiff_t>(row * K));
        labels[row] = model.labels[std::max_element(p.begin(), p.end()) - p.begin()];
    }
}

// Computes the mean squared error and the squared correlation from running sums in one pass. y
// must be at least as long as v, and both must vary for the correlation to have a nonzero
// denominator. For v {1, 2} and y {1, 3} the error is 1 / 2 = 0.5 and the correlation is 4 / (1 *
// 4) = 1.
regression_fit regression_quality(const std::vector<double>& v, const std::vector<double>& y) {
    double error = 0, sv = 0, sy = 0, svv = 0, syy = 0, svy = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        error += (v[i] - y[i]) * (v[i] - y[i]);
        sv += v[i];
        sy += y[i];
        svv += v[i] * v[i];
        syy += y[i] * y[i];
        svy += v[i] * y[i];
    }
    const double n = static_cast<double>(v.size());
    regression_fit f;
    f.mse = error / n;
    f.scc = ((n * svy - sv * sy) * (n * svy - sv * sy)) / ((n * svv - sv * sv) * (n * syy - sy * sy));
    return f;
}

// Returns the share of samples predicted correctly by models trained without their fold. The
// shuffle has a fixed seed, so the same data and fold count give the same folds on each run.
double cross_validate(const sample_storage& X, const std::vector<int>& classes,
                      const std::vector<std::int32_t>& class_of, std::int32_t folds, const train_options& o) {
    const std::int32_t N = static_cast<std::int32_t>(class_of.size());
    // Each class shuffled, then dealt to the folds in turn, one class after another.
    std::vector<std::int32_t> fold(static_cast<std::size_t>(N));
    fixed_random random{0x626f7864657363ull};
    std::int32_t dealt = 0;
    for (std::int32_t c = 0; c < static_cast<std::int32_t>(classes.size()); ++c) {
        std::vector<std::int32_t> members;
        for (std::int32_t s = 0; s < N; ++s) {
            if (class_of[s] == c) members.push_back(s);
        }
        for (std::size_t i = members.size(); i > 1; --i) {
            std::swap(members[i - 1], members[random.next() % i]);
        }
        // The counter is not reset between classes, which balances the folds both within a class
        // and overall. With 3 folds and classes of 4 and 2 samples, the first goes to folds 0, 1,
        // 2, 0 and the second to 1, 2, two samples in each.
        for (std::int32_t s : members) fold[s] = dealt++ % folds;
    }
    std::int64_t correct = 0;
    for (std::int32_t f = 0; f < folds; ++f) {
        std::vector<std::int32_t> train, test;
        for (std::int32_t s = 0; s < N; ++s) (fold[s] == f ? test : train).push_back(s);
        if (test.empty()) continue;
        std::vector<std::int32_t> train_class;
        std::vector<int> present;  // the classes this fold trains on, in order
        // A rare class may be missing from the training part, and train_svm needs class numbers
        // without gaps. The classes are therefore renumbered by first appearance in this fold.
        std::vector<std::int32_t> renumber(classes.size(), -1);
        for (std::int32_t s : train) {
            if (renumber[class_of[s]] < 0) {
                renumber[class_of[s]] = static_cast<std::int32_t>(present.size());
                present.push_back(classes[class_of[s]]);
            }
            train_class.push_back(renumber[class_of[s]]);
        }
        std::vector<int> predicted;
        if (present.size() < 2) {
            // No classifier can be trained on fewer than two classes, so the one present is
            // predicted for the whole fold. If the training part is empty, as with a single fold,
            // the first class stands in.
            predicted.assign(test.size(), present.empty() ? classes[0] : present[0]);
        } else {
            sample_storage part;
            select_samples(X, train, part);
            const trained_svm t = train_svm(part, present, train_class, o);
            sparse_rows held;
            for (std::int32_t s : test) X.append_row(s, held);
            predict_svm(t.model, held, o.threads, predicted, nullptr);
        }
        // Labels are compared rather than class numbers, because the fold's model has its own
        // numbering.
        for (std::size_t r = 0; r < test.size(); ++r) correct += predicted[r] == classes[class_of[test[r]]];
    }
    return static_cast<double>(correct) / static_cast<double>(N);
}

}  // namespace boxdescent::host

namespace boxdescent::host {

// Predicts each sample with a regression trained on the other folds and returns the values in the
// samples' original order. train_svr calls this for its noise estimate with probability switched
// off.
std::vector<double> cross_validate_svr(const sample_storage& X, const std::vector<double>& y, std::int32_t folds,
                                       const train_options& o) {
    const std::int32_t N = X.view.samples;
    std::vector<std::int32_t> order(static_cast<std::size_t>(N));
    for (std::int32_t s = 0; s < N; ++s) order[s] = s;
    fixed_random random{0x626f7864657363ull};
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.next() % i]);
    std::vector<std::int32_t> fold(static_cast<std::size_t>(N));
    // Dealing the shuffled order spreads sorted data over the folds and keeps their sizes within
    // one of each other.
    for (std::int32_t k = 0; k < N; ++k) fold[order[k]] = k % folds;
    std::vector<double> predicted(static_cast<std::size_t>(N));
    for (std::int32_t f = 0; f < folds; ++f) {
        std::vector<std::int32_t> train, test;
        for (std::int32_t s = 0; s < N; ++s) (fold[s] == f ? test : train).push_back(s);
        if (test.empty()) continue;
        sample_storage part;
        select_samples(X, train, part);
        std::vector<double> part_y;
        for (std::int32_t s : train) part_y.push_back(y[s]);
        const trained_svm t = train_svr(part, part_y, o);
        sparse_rows held;
        for (std::int32_t s : test) X.append_row(s, held);
        const std::vector<double> v = decision_values(t.model, held, o.threads);
        // Regression gives one value per held row, and test[r] takes it back to the sample's place
        // in X.
        for (std::size_t r = 0; r < test.size(); ++r) predicted[test[r]] = v[r];
    }
    return predicted;
}

}  // namespace boxdescent::host
