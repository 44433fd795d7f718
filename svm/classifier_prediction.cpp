// Labels and decision values of a trained model, one-against-one voting.
#include "svm/svm_classifier.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "svm/svm_decision.h"

namespace boxdescent::svm {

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
    const std::int64_t dims = std::max(model.sv.max_index, x.max_index);
    sample_storage X;
    make_samples({{&model.sv, nullptr, 0}, {&x, nullptr, 0}}, dims, -1, X);
    svm_decision_values(X.view, view, winners, dec, threads);
}

}  // namespace

std::vector<double> decision_values(const svm_model& model, const sparse_rows& x, int threads) {
    const std::int32_t k = model.nr_class();
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    std::vector<double> values(static_cast<std::size_t>(x.rows()) * pairs);
    std::vector<std::int32_t> winners(static_cast<std::size_t>(x.rows()));
    evaluate(model, x, threads, winners.data(), values.data());
    return values;
}

void predict_svm(const svm_model& model, const sparse_rows& x, int threads, std::vector<int>& labels,
                 std::vector<double>* dec) {
    if (model.regression())
        throw format_error(std::string("an ") + svm_type_name(model.type) + " model predicts values, not labels");
    const std::int32_t k = model.nr_class();
    const std::size_t pairs = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
    if (dec != nullptr) dec->assign(static_cast<std::size_t>(x.rows()) * pairs, 0.0);
    std::vector<std::int32_t> winners(static_cast<std::size_t>(x.rows()));
    evaluate(model, x, threads, winners.data(), dec != nullptr ? dec->data() : nullptr);
    labels.resize(static_cast<std::size_t>(x.rows()));
    for (std::int32_t r = 0; r < x.rows(); ++r) {
        // One-class: +1 where the value is positive (the first "class" wins), else -1, as svm-predict labels it.
        labels[r] = model.type == svm_type::one_class ? (winners[r] == 0 ? 1 : -1) : model.labels[winners[r]];
    }
}

}  // namespace boxdescent::svm
