// Cross-validation: accuracy over folds dealt within each class, and the
// held-out values of regression.
#include "svm/svm_classifier.h"

#include <cstdint>
#include <vector>

#include "solver/fixed_random.h"

namespace boxdescent::svm {

// Mean squared error and squared correlation, gathered in one pass; y needs at least as many
// entries as v. Empty input makes both figures NaN.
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
    // Squared covariance over the product of the variances, all scaled by n. For v 1, 2, 3 and y
    // 2, 4, 6 it is 12 * 12 / (6 * 24) = 1. A constant v or y can make the denominator zero.
    f.scc = ((n * svy - sv * sy) * (n * svy - sv * sy)) / ((n * svv - sv * sv) * (n * syy - sy * sy));
    return f;
}

// Accuracy is a percentage and counts exact equality, so it suits labels rather than real-valued
// targets.
prediction_quality quality_of(const std::vector<double>& v, const std::vector<double>& y) {
    std::size_t equal = 0;
    for (std::size_t i = 0; i < v.size(); ++i) equal += v[i] == y[i];
    const regression_fit f = regression_quality(v, y);
    prediction_quality q;
    q.accuracy = v.empty() ? 0.0 : 100.0 * static_cast<double>(equal) / static_cast<double>(v.size());
    q.mse = f.mse;
    q.scc = f.scc;
    return q;
}

// Returns the fraction of samples predicted correctly when held out, between 0 and 1. Entries of
// class_of are positions in classes, and folds must be positive.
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
        // Fisher-Yates shuffle from the back. The fixed seed gives the same folds on every call
        // with the same data.
        for (std::size_t i = members.size(); i > 1; --i) {
            std::swap(members[i - 1], members[random.next() % i]);
        }
        // The counter runs on from class to class, which keeps fold sizes within one of each
        // other. With 3 folds and classes of 4 and 2 samples, the first gets folds 0, 1, 2, 0 and
        // the second 1, 2; restarting at 0 would leave sizes 3, 2, 1.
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
        // A class held out entirely is absent from training, so the remaining ones are numbered
        // afresh without gaps, in order of first appearance. present maps the new numbers back to
        // labels.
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
            // With fewer than two classes there is nothing to separate: the one present label is
            // predicted for the whole fold, or the first label when no training samples remain, as
            // with a single fold.
            predicted.assign(test.size(), present.empty() ? classes[0] : present[0]);
        } else {
            sample_storage part;
            select_samples(X, train, part);
            const trained_svm t = train_svm(part, present, train_class, o);
            sparse_rows held;
            for (std::int32_t s : test) X.append_row(s, held);
            predict_svm(t.model, held, o.threads, predicted, nullptr);
        }
        // Predictions follow the order of test and are compared as labels, not as class positions.
        for (std::size_t r = 0; r < test.size(); ++r) correct += predicted[r] == classes[class_of[test[r]]];
    }
    // Each sample is held out exactly once, so N is the number of predictions made.
    return static_cast<double>(correct) / static_cast<double>(N);
}

// Returns one held-out value per sample, in sample order. y is read for one_class too, so it needs
// an entry for each sample in either mode.
std::vector<double> cross_validate_svr(const sample_storage& X, const std::vector<double>& y, std::int32_t folds,
                                       const train_options& o) {
    const std::int32_t N = X.view.samples;
    std::vector<std::int32_t> order(static_cast<std::size_t>(N));
    for (std::int32_t s = 0; s < N; ++s) order[s] = s;
    fixed_random random{0x626f7864657363ull};
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.next() % i]);
    std::vector<std::int32_t> fold(static_cast<std::size_t>(N));
    // Deals the shuffled order round the folds without regard to y: with 5 samples and 2 folds,
    // fold 0 gets three and fold 1 two.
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
        const trained_svm t = o.type == svm_type::one_class ? train_one_class(part, o) : train_svr(part, part_y, o);
        sparse_rows held;
        for (std::int32_t s : test) X.append_row(s, held);
        const std::vector<double> v = decision_values(t.model, held, o.threads);
        // Row r of held is sample test[r], so this puts the values back in sample order.
        for (std::size_t r = 0; r < test.size(); ++r) predicted[test[r]] = v[r];
    }
    return predicted;
}

}  // namespace boxdescent::svm
