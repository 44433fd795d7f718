// The dual problems of svm-train's five types as whole box QPs, each with the
// equality its offset brings (Chang and Lin, "LIBSVM: a library for support
// vector machines", ACM TIST 2011, sections 2 and 4), and the offset-free
// forms of C-SVC and epsilon-SVR (train_options::offset false):
//
//   C-SVC      min 0.5 a'Qa - e'a,        0 <= a_i <= C_i,  y'a = 0
//   nu-SVC     min 0.5 a'Qa,              0 <= a_i <= 1,    sum over each label nu l / 2
//   one-class  min 0.5 a'Ka,              0 <= a_i <= 1,    e'a = nu l
//   eps-SVR    min 0.5 (a - a*)'K(a - a*) + p e'(a + a*) - y'(a - a*),
//              0 <= a, a* <= C,  e'(a - a*) = 0
//   nu-SVR     min 0.5 (a - a*)'K(a - a*) - y'(a - a*),
//              0 <= a, a* <= C,  e'a = e'a* = C nu l / 2
//
// with Q_ij = y_i y_j k(x_i, x_j). Each is solved from LIBSVM's starting
// point, and its coefficients and rho are scaled as svm-train writes them.
#ifndef BOXDESCENT_SVM_SVM_PROBLEMS_H
#define BOXDESCENT_SVM_SVM_PROBLEMS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "solver/box_qp.h"
#include "svm/svm_classifier.h"

namespace boxdescent::svm {

// The kernel of own's samples as a Hessian, Q_ij = (y_i y_j) k(x_i, x_j)
// (y null: k alone); y is borrowed.
std::unique_ptr<column_source> kernel_hessian(const sample_storage& own, const kernel_function& kernel,
                                              const double* y);

struct problem_solution {
    qp_result stats;
    double rho = 0;  // of the decision function sum_i coef_i k(x_i, x) - rho
};

// A two-class problem over all of own's samples (y: +1 or -1 each), of
// type c_svc or nu_svc: alpha out (one per sample, coef_i = y_i alpha_i),
// and ub in, the bounds (C-SVC: each sample's class cost; nu-SVC: unused),
// out, the bounds of the alphas as written (nu-SVC: 1/r, with r LIBSVM's
// scale of the margin). Throws training_interrupted when the solve was.
problem_solution solve_two_class(const sample_storage& own, const train_options& o, const std::vector<double>& y,
                                 std::vector<double>& ub, const qp_options& qo, std::vector<double>& alpha);

// One-class: alpha out, the coefficients (one per sample of X).
problem_solution solve_one_class(const sample_storage& X, const train_options& o, const qp_options& qo,
                                 std::vector<double>& alpha);

// epsilon-SVR or nu-SVR with the offset: z out, [a; a*] (2N values); the
// coefficients are a - a*.
problem_solution solve_regression(const sample_storage& X, const std::vector<double>& targets, const train_options& o,
                                  const qp_options& qo, std::vector<double>& z);

// Why nu cannot be met by the classes of these sizes (nu-SVC needs
// nu (n_i + n_j) / 2 <= min(n_i, n_j) for every pair), or empty.
std::string nu_infeasibility(double nu, const std::vector<std::int32_t>& class_sizes);

}  // namespace boxdescent::svm

#endif
