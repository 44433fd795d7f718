// The trainer's samples: dense or compressed storage of what the reader
// gives, a subset of them, the classes of their labels and the rows of a
// precomputed kernel.
#include "svm/svm_classifier.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

namespace boxdescent::svm {

// Samples pass here between the reader's sparse rows, whose feature indices start at 1, and
// sample_storage, which holds a dense matrix, compressed rows or the rows of a precomputed kernel.
// make_samples and make_kernel_samples fill a storage, select_samples copies part of one, and
// append_row and append_support_vector turn stored samples back into sparse rows. Feature indices
// lose 1 on the way in and regain it on the way out. Outside the precomputed case, the view points
// into the storage's own vectors, so it is set only once they are filled. Lookups by value_at need
// ascending indices within a row and give 0 for an absent one.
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

void append_support_vector(const sample_storage& X, std::int32_t s, sparse_rows& to) {
    if (!X.precomputed) {
        X.append_row(s, to);
        return;
    }
    // svm-train's form for a precomputed kernel: the serial number alone.
    to.index.push_back(0);
    // The serial is the value of the row's first pair. Prediction reads it back as the index at
    // which a point's row holds its kernel value with this vector.
    to.value.push_back(X.kernel_rows.value[X.kernel_rows.start[s]]);
    to.start.push_back(to.index.size());
}

// Each row must hold at least one pair, since its first value is read as the serial number. The
// rows are moved into out only after the checks pass; on an exception they stay with the caller,
// while out has already been reset.
void make_kernel_samples(sparse_rows&& rows, const std::string& path, sample_storage& out, bool from_file) {
    out = sample_storage();
    const std::int32_t N = rows.rows();
    // Where row r's entry-th pair is: "path:line:column" for a file, "path, row r" for a matrix.
    auto place = [&](std::int32_t r, std::size_t entry) {
        if (!from_file) return path + ", row " + std::to_string(r + 1);
        const std::size_t column = column_of_entry(path, r + 1, entry);
        return path + ":" + std::to_string(r + 1) + (column > 0 ? ":" + std::to_string(column) : std::string());
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> serials;  // (serial, row), for the repeats
    serials.reserve(static_cast<std::size_t>(N));
    for (std::int32_t r = 0; r < N; ++r) {
        const double serial = rows.value[rows.start[r]];
        // The condition is negated as a whole so that NaN, which fails every comparison, is
        // rejected too. The upper bound also keeps the cast to a 32-bit integer below in range.
        if (!(serial == std::floor(serial) && serial >= 1 && serial <= rows.max_index)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", serial);
            throw format_error(path + ":" + std::to_string(r + 1) + ": the serial number 0:" + text +
                               " is not a whole number in [1, " + std::to_string(rows.max_index) +
                               "] (the largest index of the file)");
        }
        serials.emplace_back(static_cast<std::int32_t>(serial), r);
    }
    // Sorting puts equal serials side by side, the earlier row first. Serials 3, 1, 3 become (1,
    // row 1), (3, row 0), (3, row 2), so the error is placed at row 2 and refers back to row 0,
    // both printed counting from 1.
    std::sort(serials.begin(), serials.end());
    for (std::size_t k = 1; k < serials.size(); ++k) {
        if (serials[k].first != serials[k - 1].first) continue;
        const std::int32_t r = serials[k].second, earlier = serials[k - 1].second;
        throw format_error(place(r, 0) + ": the serial number 0:" + std::to_string(serials[k].first) + " is " +
                           (from_file ? "line " : "row ") + std::to_string(earlier + 1) +
                           "'s too: each training sample needs a serial number of its own");
    }
    for (std::int32_t r = 0; from_file && r < N; ++r) {
        // Indices increase and start at 0, so a full row holds index j at its position j.
        const std::size_t begin = rows.start[r], end = rows.start[r + 1];
        for (std::int32_t j = 1; j <= N; ++j) {
            const std::size_t at = begin + static_cast<std::size_t>(j);
            // A gap shifts the later pairs forward: in a row with indices 0, 1, 3 the position for
            // j = 2 holds index 3, and the error names 2. Pairs after index N are accepted.
            if (at < end && rows.index[at] == j) continue;
            throw format_error(place(r, static_cast<std::size_t>(j)) + ": the row has no value " + std::to_string(j) +
                               ":K(x, x_" + std::to_string(j) + "): a training row holds one for each of the " +
                               std::to_string(N) + " samples, at indices 1 to " + std::to_string(N));
        }
    }
    // Only the flag and the sample count are set in this form; the view's pointers and dims stay
    // at their defaults, so code must test precomputed before it reads them.
    out.precomputed = true;
    out.view.samples = N;
    out.kernel_rows = std::move(rows);
}

// Appends sample s as the next row of to, whose start must already hold its leading 0. A kernel
// row is copied whole, its serial number included.
void sample_storage::append_row(std::int32_t s, sparse_rows& to) const {
    if (precomputed) {
        to.index.insert(to.index.end(), kernel_rows.index.begin() + kernel_rows.start[s],
                        kernel_rows.index.begin() + kernel_rows.start[s + 1]);
        to.value.insert(to.value.end(), kernel_rows.value.begin() + kernel_rows.start[s],
                        kernel_rows.value.begin() + kernel_rows.start[s + 1]);
    } else if (view.dense != nullptr) {
        const double* x = view.dense + static_cast<std::size_t>(s) * static_cast<std::size_t>(view.dims);
        for (std::int64_t d = 0; d < view.dims; ++d) {
            // Zeros are dropped from dense storage, where they cannot be told from absent entries;
            // compressed storage gives back an explicit zero if it holds one.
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
    // Indices ascend, so the last one is the row's largest. If the row added nothing, the last one
    // belongs to an earlier row and the maximum stays correct.
    if (!to.index.empty()) to.max_index = std::max(to.max_index, to.index.back());
    to.start.push_back(to.index.size());
}

// Dense wins once at least a quarter of the cells are stored: for 10 samples of 100 dimensions,
// from 250 entries on. The products are taken as doubles so that large sizes do not overflow an
// integer. With no dimensions both sides would be 0, hence the separate test.
bool stored_dense(std::size_t stored, std::int64_t dims, std::size_t samples) {
    return dims > 0 && 4.0 * static_cast<double>(stored) >= static_cast<double>(dims) * static_cast<double>(samples);
}

// Lays the parts out one after another. A part with null rows stands for its whole source,
// otherwise for the count rows listed. A negative dense leaves the layout to stored_dense, 1
// forces dense, and other values force compressed.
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
    // column runs on across the parts and is not reset: with 5 rows in the first part, row 0 of
    // the second becomes sample 5.
    std::size_t column = 0;
    for (const row_range& r : parts) {
        const std::int32_t n = r.rows ? r.count : r.source->rows();
        for (std::int32_t k = 0; k < n; ++k, ++column) {
            const std::int32_t s = r.rows ? r.rows[k] : k;
            for (std::size_t p = r.source->start[s]; p < r.source->start[s + 1]; ++p) {
                // Indices must lie in 1 to dims: d is unsigned and serves directly as the offset
                // within the sample's dense row.
                const std::size_t d = static_cast<std::size_t>(r.source->index[p] - 1);
                if (as_dense) {
                    out.dense[column * static_cast<std::size_t>(dims) + d] = r.source->value[p];
                } else {
                    out.row.push_back(d);
                    out.values.push_back(r.source->value[p]);
                }
            }
            // One end offset per sample, also for an empty one, which repeats the previous offset;
            // sample s then spans start[s] to start[s + 1].
            if (!as_dense) out.start.push_back(out.row.size());
        }
    }
    if (as_dense) {
        out.view.dense = out.dense.data();
    } else {
        out.view.column_start = out.start.data();
        out.view.row_index = out.row.data();
        out.view.values = out.values.data();
    }
}

// Sample k of out is sample which[k] of from, in the same layout as from; the fill is not measured
// again. out must be a different object from from, because it is reset before anything is read.
void select_samples(const sample_storage& from, const std::vector<std::int32_t>& which, sample_storage& out) {
    out = sample_storage();
    if (from.precomputed) {
        out.precomputed = true;
        out.view.samples = static_cast<std::int32_t>(which.size());
        // Whole kernel rows are kept, not just the columns of the chosen samples, so that serial
        // numbers still point at the right entries.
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

// Classes are numbered by first appearance: labels 5, -1, 5 give classes {5, -1} and class_of {0,
// 1, 0}. This order decides which class of a pair is the positive one in training.
void find_classes(const std::vector<double>& labels, const std::string& path, std::vector<int>& classes,
                  std::vector<std::int32_t>& class_of) {
    classes.clear();
    class_of.assign(labels.size(), 0);
    std::map<int, std::int32_t> index;
    for (std::size_t s = 0; s < labels.size(); ++s) {
        const double l = labels[s];
        // Negated so that NaN is refused as well; the range test has to come before the casts to
        // int below.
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
        // emplace leaves an existing label's entry alone, so the current size of classes is used
        // as a number only for a new label.
        const auto [it, added] = index.emplace(static_cast<int>(l), static_cast<std::int32_t>(classes.size()));
        if (added) classes.push_back(static_cast<int>(l));
        class_of[s] = it->second;
    }
    // Must precede the class count test, whose message reads classes[0].
    if (labels.empty()) throw format_error(path + ": the file holds no samples");
    if (classes.size() < 2) {
        throw format_error(path + ": every sample has the label " + std::to_string(classes[0]) +
                           ": a classifier needs at least two classes");
    }
}

}  // namespace boxdescent::svm
