// The decision values of a kernel classifier stored one-against-one: for
// every pair of classes (i, j), i < j, in the order (0, 1), (0, 2), ...,
// (1, 2), ..., the value
//
//   f_ij(x) = sum over the support vectors s of class i of coef[s][j - 1] k(x_s, x)
//           + sum over the support vectors s of class j of coef[s][i] k(x_s, x) - rho_ij,
//
// and the class that wins most pairs (f_ij > 0 votes for i, else for j;
// among equal counts the first class).
#ifndef BOXDESCENT_SVM_SVM_DECISION_H
#define BOXDESCENT_SVM_SVM_DECISION_H

#include <cstdint>

#include "kernel/kernel_columns.h"

namespace boxdescent {

struct svm_classifier_view {
    kernel_function kernel;
    std::int32_t nr_class = 2;            // >= 2
    const std::int32_t* nr_sv = nullptr;  // support vectors per class, stored grouped by class
    const double* coef = nullptr;         // nr_class - 1 per support vector, support vector by support vector
    const double* rho = nullptr;          // nr_class (nr_class - 1) / 2; null: all zero
};

// X holds the support vectors as its samples 0 .. total_sv - 1 (total_sv =
// the sum of nr_sv) and the points to classify after them. Writes each
// point's winning class index to winners and, when dec is not null, its
// decision values to dec (pairs per point, point by point). Points are
// taken a batch at a time, their votes counted as each pair's value is
// summed, so that without dec the memory is a batch of kernel columns and
// of votes whatever the number of points and pairs. The kernel columns are
// computed on threads; a linear kernel's values come instead from one w per
// pair, summed once from the support vectors (unless w would cost far more
// memory than the samples). Every value is summed in one fixed order, so
// the bits do not depend on threads. May throw std::bad_alloc.
void svm_decision_values(const sample_matrix& X, const svm_classifier_view& model, std::int32_t* winners, double* dec,
                         int threads);

// One point's decision values from its kernel values K against the support
// vectors (total_sv of them), summed in the order svm_decision_values sums
// them: each pair's value to dec (when not null) and its vote to votes
// (nr_class counts, zeroed here). Returns the winning class's index (among
// equal counts the first).
std::int32_t svm_pair_values(const svm_classifier_view& model, const double* K, double* dec, std::int32_t* votes);

}  // namespace boxdescent

#endif
