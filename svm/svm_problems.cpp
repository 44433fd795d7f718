/*
 * Sets up the dual problems of SVM training as box-constrained quadratic programs: a Hessian
 * source, a linear term, bounds, a starting point and, where there is an offset, an equality. One
 * factory picks the Hessian from a precomputed kernel or from the samples, and one wrapper runs
 * the solver and turns an interruption into an exception; the factored linear case calls its own
 * solver instead. The vector of unknowns carries the start in and the solution out. The equality
 * holds bare pointers to the labels, so the vectors behind them must outlive the solve.
 */
#include "svm/svm_problems.h"

#include <algorithm>
#include <cstdio>

#include "kernel/factored_qp.h"
#include "kernel/kernel_source.h"
#include "svm/paired_source.h"

namespace boxdescent::svm {
namespace {

// Q_rj = (y_r * y_j) * K(x_r, x_j) from rows of a precomputed kernel:
// row r's value at the serial number of sample j.
class precomputed_source final : public column_source {
public:
    // The first stored value of each row is its serial number, read once here, so every row needs
    // at least one entry. The rows and y are borrowed and must outlive the source.
    precomputed_source(const sparse_rows& rows, const double* y) : rows_(rows), y_(y) {
        serial_.resize(static_cast<std::size_t>(rows.rows()));
        for (std::int32_t r = 0; r < rows.rows(); ++r)
            serial_[r] = static_cast<std::int32_t>(rows.value[rows.start[r]]);
    }
    std::int32_t size() const override { return rows_.rows(); }
    void diagonal(double* out) const override {
        for (std::int32_t r = 0; r < size(); ++r) out[r] = label(r, r) * value_at(rows_, r, serial_[r]);
    }
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int /*threads*/) const override {
        for (std::int32_t c = 0; c < count; ++c) {
            const std::int32_t j = which[c];
            for (std::int32_t k = 0; k < nrows; ++k) {
                // Null rows means the first nrows rows in order; otherwise rows selects them, and
                // out is filled by position k, not by row number.
                const std::int32_t r = rows ? rows[k] : k;
                out[c][k] = label(r, j) * value_at(rows_, r, serial_[j]);
            }
        }
    }

private:
    // Without labels the factor is 1, which leaves the plain kernel.
    double label(std::int32_t r, std::int32_t j) const { return y_ ? y_[r] * y_[j] : 1.0; }
    const sparse_rows& rows_;
    const double* y_;
    std::vector<std::int32_t> serial_;
};

qp_result solve(const column_source& Q, const std::vector<double>& c, const std::vector<double>& ub,
                std::vector<double>& a, const qp_options& qo, const qp_equality* eq) {
    const std::vector<double> lb(a.size(), 0.0);
    const qp_result r = eq != nullptr ? solve_box_qp(Q, c.data(), lb.data(), ub.data(), a.data(), qo, *eq)
                                      : solve_box_qp(Q, c.data(), lb.data(), ub.data(), a.data(), qo);
    // Throwing here keeps callers from scaling or returning a half-finished solution.
    if (r.status == qp_status::interrupted) throw training_interrupted();
    return r;
}

}  // namespace

std::unique_ptr<column_source> kernel_hessian(const sample_storage& own, const kernel_function& kernel,
                                              const double* y) {
    if (own.precomputed) return std::make_unique<precomputed_source>(own.kernel_rows, y);
    return std::make_unique<kernel_source>(own.view, kernel, y, nullptr);
}

problem_solution solve_two_class(const sample_storage& own, const train_options& o, const std::vector<double>& y,
                                 std::vector<double>& ub, const qp_options& qo, std::vector<double>& alpha) {
    const std::size_t n = y.size();
    problem_solution s;
    alpha.assign(n, 0.0);
    if (o.type == svm_type::nu_svc) {
        // LIBSVM's start: each label's sum nu l / 2 laid on its first samples.
        const double half = o.nu * static_cast<double>(n) / 2;
        // Each label hands out its own half, at most 1 per sample. With nu = 0.5 and n = 10, half
        // is 2.5, so the first three positive samples get 1, 1 and 0.5 and later ones 0, and
        // likewise the negative ones. A label with fewer than half samples cannot place its whole
        // sum.
        double left_pos = half, left_neg = half;
        for (std::size_t i = 0; i < n; ++i) {
            double& left = y[i] > 0 ? left_pos : left_neg;
            alpha[i] = std::min(1.0, left);
            left -= alpha[i];
        }
        // The bounds passed in are overwritten: this type is solved with a bound of 1 and reports
        // the scaled bound afterwards.
        std::fill(ub.begin(), ub.end(), 1.0);
        const std::vector<double> c(n, 0.0);
        qp_equality eq;
        eq.y = y.data();
        // Each label's sum is held separately, which is why the solve yields a rho for each label.
        eq.per_label = true;
        eq.delta_pos = eq.delta_neg = half;
        const std::unique_ptr<column_source> Q = kernel_hessian(own, o.kernel, y.data());
        s.stats = solve(*Q, c, ub, alpha, qo, &eq);
        // svm-train's scaling: the margin's r = (r+ + r-) / 2 divided out of
        // the alphas, their bound and rho, so that the margin is 1.
        const double r = (s.stats.rho_pos + s.stats.rho_neg) / 2;
        // With r = 0.5 an alpha of 0.25 becomes 0.5 and the bound becomes 2, so an alpha that was
        // at its bound still is.
        for (std::size_t i = 0; i < n; ++i) alpha[i] = alpha[i] / r;
        std::fill(ub.begin(), ub.end(), 1.0 / r);
        s.rho = s.stats.rho / r;
        // The objective has no linear term and is quadratic in the alphas, so dividing them by r
        // divides it by r squared.
        s.stats.objective = s.stats.objective / (r * r);
        return s;
    }
    // C-SVC starts from all zeros, which lies within the bounds and satisfies y'a = 0.
    const std::vector<double> c(n, -1.0);
    if (!o.offset) {
        // A precomputed kernel is excluded because the factored form works on the samples' own
        // entries, not on kernel values.
        if (!own.precomputed && factored_form_applies(o.kernel, nullptr, 0)) {
            // A linear kernel without the offset: Q = D X'X D, solved through w = X D a.
            const std::vector<double> lb(n, 0.0);
            s.stats = solve_factored_qp({own.view, y.data(), nullptr}, c.data(), lb.data(), ub.data(), alpha.data(), qo);
            // This solver is called directly, not through solve, so the interruption has to be
            // checked again here. rho keeps its 0, as there is no offset.
            if (s.stats.status == qp_status::interrupted) throw training_interrupted();
            return s;
        }
        const std::unique_ptr<column_source> Q = kernel_hessian(own, o.kernel, y.data());
        s.stats = solve(*Q, c, ub, alpha, qo, nullptr);
        return s;
    }
    qp_equality eq;
    eq.y = y.data();
    const std::unique_ptr<column_source> Q = kernel_hessian(own, o.kernel, y.data());
    s.stats = solve(*Q, c, ub, alpha, qo, &eq);
    s.rho = s.stats.rho;
    return s;
}

problem_solution solve_one_class(const sample_storage& X, const train_options& o, const qp_options& qo,
                                 std::vector<double>& alpha) {
    const std::size_t n = static_cast<std::size_t>(X.view.samples);
    const double total = o.nu * static_cast<double>(n);
    // LIBSVM's start: the first floor(nu l) alphas at 1, the rest of the sum on the next.
    alpha.assign(n, 0.0);
    // The cast drops the fraction: nu = 0.25 and n = 10 give total 2.5, two alphas at 1 and the
    // third at 0.5. When nu is 1, full equals n and the guard below skips the write past the end.
    const std::size_t full = static_cast<std::size_t>(total);
    for (std::size_t i = 0; i < full && i < n; ++i) alpha[i] = 1.0;
    if (full < n) alpha[full] = total - static_cast<double>(full);
    const std::vector<double> c(n, 0.0), ub(n, 1.0), ones(n, 1.0);
    qp_equality eq;
    // Labels of all ones turn the equality y'a = delta into a plain sum of the alphas.
    eq.y = ones.data();
    eq.delta = total;
    const std::unique_ptr<column_source> K = kernel_hessian(X, o.kernel, nullptr);
    problem_solution s;
    s.stats = solve(*K, c, ub, alpha, qo, &eq);
    s.rho = s.stats.rho;
    return s;
}

problem_solution solve_regression(const sample_storage& X, const std::vector<double>& targets, const train_options& o,
                                  const qp_options& qo, std::vector<double>& z) {
    const std::size_t n = targets.size();
    const bool nu = o.type == svm_type::nu_svr;
    // z = [a; a*], with the labels +1 for a and -1 for a*: Q2 = [K -K; -K K].
    std::vector<double> c(2 * n), y2(2 * n), ub(2 * n, o.C);
    const double p = nu ? 0.0 : o.p;
    for (std::size_t i = 0; i < n; ++i) {
        // Collecting the terms in a gives p - target and those in a* gives p + target; for nu-SVR
        // p is 0, so the two are opposite.
        c[i] = p - targets[i];
        c[n + i] = p + targets[i];
        y2[i] = 1.0;
        y2[n + i] = -1.0;
    }
    z.assign(2 * n, 0.0);
    qp_equality eq;
    eq.y = y2.data();
    if (nu) {
        // LIBSVM's start: both sums C nu l / 2, laid on the first samples.
        const double half = o.C * o.nu * static_cast<double>(n) / 2;
        double left = half;
        for (std::size_t i = 0; i < n; ++i) {
            // a and a* get the same values, so the start has every coefficient a - a* at 0. With C
            // = 1, nu = 0.5 and n = 6, half is 1.5 and each part begins 1, 0.5, 0.
            z[i] = z[n + i] = std::min(left, o.C);
            left -= z[i];
        }
        eq.per_label = true;
        eq.delta_pos = eq.delta_neg = half;
    }
    // The kernel is built without labels, since the paired source supplies the signs of the four
    // blocks. Q refers to K, so K has to stay alive through the solve.
    const std::unique_ptr<column_source> K = kernel_hessian(X, o.kernel, nullptr);
    const paired_source Q(*K);
    problem_solution s;
    s.stats = solve(Q, c, ub, z, qo, &eq);
    s.rho = s.stats.rho;
    return s;
}

std::string nu_infeasibility(double nu, const std::vector<std::int32_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        for (std::size_t j = i + 1; j < sizes.size(); ++j) {
            const double n1 = sizes[i], n2 = sizes[j];
            // Checks every pair and reports the first that fails. Sizes 10 and 2 with nu = 0.5
            // need 0.5 * 12 / 2 = 3 from each class, more than 2, and the message allows up to 2 *
            // 2 / 12 = 0.333333. Two empty classes compare 0 > 0 and pass, so the division by
            // their sum is not reached.
            if (nu * (n1 + n2) / 2 > std::min(n1, n2)) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "nu %g is infeasible: classes of %d and %d samples allow nu up to %g (2 min / sum)", nu,
                              sizes[i], sizes[j], 2 * std::min(n1, n2) / (n1 + n2));
                return text;
            }
        }
    }
    return std::string();
}

}  // namespace boxdescent::svm
