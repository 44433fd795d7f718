// libFuzzer target: arbitrary bytes as a classifier model file, under
// AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer. Reading
// must either refuse the file with a FILE:LINE:COLUMN reason or give a
// model whose arrays agree with its nr_class and total_sv; such a model
// then classifies a few fixed points without reading outside its arrays.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libsvm_format.h"
#include "scratch_file.h"
#include "svm_classifier.h"

namespace {

using namespace boxdescent::host;

using boxdescent::fuzz::violated;

const std::string& scratch_path() { return boxdescent::fuzz::scratch_path("model-fuzz"); }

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
    svm_model m;
    try {
        m = read_svm_model(scratch_path());
    } catch (const format_error& e) {
        const std::string why = e.what();
        if (why.rfind(scratch_path() + ":", 0) != 0) violated("a refusal that does not name the file", why);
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
