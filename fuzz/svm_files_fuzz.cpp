// libFuzzer target: arbitrary bytes as the classifier's two text files,
// under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
// - As a model: reading must either refuse the file with a FILE:LINE:COLUMN
//   reason or give a model whose arrays agree with its nr_class and
//   total_sv; such a model then classifies a few fixed points without
//   reading outside its arrays.
// - As data: reading must refuse it with a reason or give rows whose
//   indices increase within [1, 2^31 - 1] and whose labels and values are
//   finite; a fixed model then classifies them. Read again on 4 threads
//   with chunks of a few bytes, it must give the same bits or the same
//   message.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/scratch_file.h"
#include "svm/libsvm_format.h"
#include "svm/svm_classifier.h"

namespace {

using namespace boxdescent::svm;

using boxdescent::fuzz::violated;

const std::string& scratch_path() { return boxdescent::fuzz::scratch_path("svm-files-fuzz"); }

// Three classes, rbf, offsets: the model the data are classified with.
const svm_model& fixed_model() {
    static const svm_model m = [] {
        svm_model f;
        f.kernel.gamma = 0.5;
        f.labels = {1, 2, 3};
        f.nr_sv = {2, 1, 1};
        f.rho = {0.1, -0.2, 0.3};
        const std::vector<std::vector<std::pair<std::int32_t, double>>> rows = {
            {{1, 1.0}, {2, 0.5}}, {{1, -1.0}}, {{2, 1.0}}, {{1, 0.5}, {2, 0.5}}};
        for (const auto& row : rows) {
            for (const auto& [i, v] : row) {
                f.sv.index.push_back(i);
                f.sv.value.push_back(v);
                f.sv.max_index = std::max(f.sv.max_index, i);
            }
            f.sv.start.push_back(f.sv.index.size());
        }
        f.coef = {0.5, 0.25, -0.5, 0, 0.75, -1, -0.75, 0.5};
        return f;
    }();
    return m;
}

void check_refusal(const format_error& e) {
    const std::string why = e.what();
    if (why.rfind(scratch_path() + ":", 0) != 0) violated("a refusal that does not name the file", why);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The input read on threads, in chunks small enough that most lines are
// chunks of their own, against the serial read's samples or message.
void check_threaded_read(const libsvm_data* serial, const std::string& refusal) {
    libsvm_data d;
    try {
        d = libsvm_detail::read_counted(scratch_path(), false, 4, 3, nullptr);
    } catch (const format_error& e) {
        if (serial != nullptr || refusal != e.what())
            violated("a threaded read refused otherwise than the serial one", e.what());
        return;
    }
    if (serial == nullptr) violated("a threaded read accepted what the serial one refused", refusal);
    if (!same_bits(d.labels, serial->labels) || d.x.start != serial->x.start || d.x.index != serial->x.index ||
        !same_bits(d.x.value, serial->x.value) || d.x.max_index != serial->x.max_index)
        violated("a threaded read whose samples differ from the serial read's");
}

// The input read as a data file.
void read_as_data() {
    libsvm_data d;
    try {
        d = read_libsvm_data(scratch_path());
    } catch (const format_error& e) {
        check_refusal(e);
        check_threaded_read(nullptr, e.what());
        return;
    }
    check_threaded_read(&d, "");
    const sparse_rows& x = d.x;
    if (x.start.size() != d.labels.size() + 1 || x.start.back() != x.index.size() || x.index.size() != x.value.size())
        violated("rows that disagree with their labels or entries");
    std::int32_t largest = 0;
    for (std::int32_t r = 0; r < x.rows(); ++r) {
        if (!std::isfinite(d.labels[r])) violated("a label that is not finite");
        for (std::size_t p = x.start[r]; p < x.start[r + 1]; ++p) {
            if (x.index[p] < 1 || (p > x.start[r] && x.index[p] <= x.index[p - 1]))
                violated("indices that do not increase from 1");
            if (!std::isfinite(x.value[p])) violated("a value that is not finite");
            largest = std::max(largest, x.index[p]);
        }
    }
    if (largest != x.max_index) violated("a max_index that is not the largest index");
    std::vector<int> labels;
    predict_svm(fixed_model(), x, 1, labels, nullptr);
    if (labels.size() != d.labels.size()) violated("a label count unlike the row count");
}

// Points with features at small and at large indices.
const sparse_rows& points() {
    static const sparse_rows x = [] {
        sparse_rows r;
        const std::vector<std::vector<std::pair<std::int32_t, double>>> rows = {
            {{1, 0.5}, {2, -1.0}}, {}, {{3, 2.0}, {1000000, 1.0}}, {{2147483647, -0.25}}};
        for (const auto& row : rows) {
            for (const auto& [i, v] : row) {
                r.index.push_back(i);
                r.value.push_back(v);
                r.max_index = std::max(r.max_index, i);
            }
            r.start.push_back(r.index.size());
        }
        return r;
    }();
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(scratch_path().c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        violated("cannot write the scratch file");
    read_as_data();
    svm_model m;
    try {
        m = read_svm_model(scratch_path());
    } catch (const format_error& e) {
        check_refusal(e);
        return 0;
    }
    const std::size_t k = static_cast<std::size_t>(m.nr_class());
    if (k < 2 || m.nr_sv.size() != k || m.rho.size() != k * (k - 1) / 2) violated("arrays that disagree with nr_class");
    std::int64_t sum = 0;
    for (std::int32_t n : m.nr_sv) sum += n;
    if (sum != m.total_sv() || m.coef.size() != static_cast<std::size_t>(m.total_sv()) * (k - 1))
        violated("support vectors that disagree with total_sv");
    if (m.sv.start.size() != static_cast<std::size_t>(m.total_sv()) + 1 || m.sv.start.back() != m.sv.index.size())
        violated("support vectors whose rows disagree with their entries");
    // Large class counts or degrees make a valid model slow, not unsafe.
    if (k > 64 || m.kernel.degree > 50) return 0;
    if (m.single()) {
        // Regression and one-class: one value per point.
        if (decision_values(m, points(), 1).size() != static_cast<std::size_t>(points().rows()))
            violated("a value count unlike the point count");
        return 0;
    }
    std::vector<int> labels;
    std::vector<double> dec;
    predict_svm(m, points(), 1, labels, &dec);
    if (labels.size() != static_cast<std::size_t>(points().rows())) violated("a label count unlike the point count");
    for (int l : labels) {
        bool known = false;
        for (int c : m.labels) known = known || c == l;
        if (!known) violated("a label that is not the model's", std::to_string(l));
    }
    return 0;
}
