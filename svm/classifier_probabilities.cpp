// Probability estimates: Platt's sigmoid on each pair's decision values
// and the pairs coupled into one distribution over the classes.
#include "svm/svm_classifier.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/kernel_columns.h"
#include "kernel/strict_log.h"

namespace boxdescent::svm {

// predict_probabilities takes one decision value per class pair from decision_values,
// sigmoid_probability turns each into the probability of the pair's first class, and couple_pairs
// merges a row's pairs into one distribution. fit_sigmoid finds the A and B that the model keeps
// per pair in probA and probB. Fitting and prediction share the form P(+1) = 1 / (1 + exp(f * A +
// B)), so a change of sign in one must be made in the other.
void fit_sigmoid(const std::vector<double>& f, const std::vector<double>& y, double& A, double& B) {
    double positive = 0, negative = 0;
    for (double v : y) (v > 0 ? positive : negative) += 1;
    // Platt's targets, which keep the fit finite on separable values.
    const double high = (positive + 1) / (positive + 2), low = 1 / (negative + 2);
    const std::size_t n = f.size();
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = y[i] > 0 ? high : low;
    // The negative log-likelihood, each term in the form that cannot overflow.
    auto objective = [&](double a, double b) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double z = f[i] * a + b;
            sum += z >= 0 ? t[i] * z + strict_log1p(strict_exp(-z)) : (t[i] - 1) * z + strict_log1p(strict_exp(z));
        }
        return sum;
    };
    const double sigma = 1e-12, min_step = 1e-10;
    A = 0;
    // With A = 0 this B gives every sample p = (positive + 1) / (positive + negative + 2): 3
    // positives and 1 negative start at 4/6. The added ones keep the logarithm finite when one
    // side has no samples.
    B = strict_log((negative + 1) / (positive + 1));
    double value = objective(A, B);
    for (int iteration = 0; iteration < 100; ++iteration) {
        // sigma goes on the diagonal because equal values of f make the sums alone a singular
        // matrix, and det is a divisor below.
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
            // The objective's derivative in z is t - p and its second derivative p * q, so these
            // sums are its exact gradient and Hessian.
            const double d1 = t[i] - p;
            g1 += f[i] * d1;
            g2 += d1;
        }
        if (std::fabs(g1) < 1e-5 && std::fabs(g2) < 1e-5) break;
        const double det = h11 * h22 - h21 * h21;
        const double dA = -(h22 * g1 - h21 * g2) / det, dB = -(-h21 * g1 + h11 * g2) / det;
        const double gd = g1 * dA + g2 * dB;
        double step = 1;
        for (; step >= min_step; step /= 2) {
            const double a = A + step * dA, b = B + step * dB;
            const double next_value = objective(a, b);
            // gd is the slope along the step and is negative for a descent direction, so the
            // objective must really fall for the step to be taken. Otherwise the step is halved,
            // and A and B keep their last accepted values if no step passes.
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

// Both branches equal 1 / (1 + exp(z)), arranged so that the exponent is never positive. For f =
// 2, A = -1, B = 0, z is -2 and the result about 0.88.
double sigmoid_probability(double f, double A, double B) {
    const double z = f * A + B;
    if (z >= 0) {
        const double e = strict_exp(-z);
        return e / (1 + e);
    }
    return 1 / (1 + strict_exp(z));
}

// r is a k by k matrix by rows, with r[i * K + j] the probability of class i against class j; its
// diagonal is not read. The other entries must be above 0, because each diagonal element of Q is a
// sum of their squares and is divided by.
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
        double pQp = 0;
        for (std::size_t t = 0; t < K; ++t) pQp += p[t] * Qp[t];
        double error = 0;
        // At the optimum every Qp[t] equals pQp, so the largest gap between them measures how far
        // p still is from it.
        for (std::size_t t = 0; t < K; ++t) error = std::max(error, std::fabs(Qp[t] - pQp));
        if (error < 0.005 / k) break;
        // One coordinate at a time to its optimum, then back onto sum(p) = 1;
        // Qp and pQp follow the scaling.
        for (std::size_t t = 0; t < K; ++t) {
            const double diff = (-Qp[t] + pQp) / Q[t * K + t];
            p[t] += diff;
            pQp = (pQp + diff * (diff * Q[t * K + t] + 2 * Qp[t])) / (1 + diff) / (1 + diff);
            for (std::size_t j = 0; j < K; ++j) {
                // The step made the sum of p 1 + diff, hence the division. Qp has to be updated
                // here as well, since the next t reads it without a new matrix product.
                Qp[j] = (Qp[j] + diff * Q[t * K + j]) / (1 + diff);
                p[j] /= 1 + diff;
            }
        }
    }
}

void predict_probabilities(const svm_model& model, const sparse_rows& x, int threads, std::vector<int>& labels,
                           std::vector<double>& probabilities) {
    const std::int32_t k = model.nr_class();
    const std::size_t K = static_cast<std::size_t>(k), pairs = K * (K - 1) / 2;
    // Both arrays need one entry per pair, 6 each for 4 classes, because the loop below indexes
    // them by q.
    if (model.single() || model.probA.size() != pairs || model.probB.size() != pairs)
        throw format_error("the model holds no probability model of its classes (train it with -b 1)");
    const std::vector<double> dec = decision_values(model, x, threads);
    labels.resize(static_cast<std::size_t>(x.rows()));
    probabilities.resize(static_cast<std::size_t>(x.rows()) * K);
    // Pairs' probabilities kept off 0 and 1, so that coupling stays well posed.
    const double least = 1e-7;
    std::vector<double> r(K * K, 0.0), p;
    for (std::int32_t row = 0; row < x.rows(); ++row) {
        // q counts the pairs in the order of the decision values: (0,1), (0,2), (1,2) for three
        // classes.
        std::size_t q = 0;
        for (std::size_t i = 0; i < K; ++i) {
            for (std::size_t j = i + 1; j < K; ++j, ++q) {
                const double v =
                    sigmoid_probability(dec[static_cast<std::size_t>(row) * pairs + q], model.probA[q], model.probB[q]);
                r[i * K + j] = std::min(std::max(v, least), 1 - least);
                r[j * K + i] = 1 - r[i * K + j];
            }
        }
        // Two classes need no coupling: the pair's two probabilities already sum to 1.
        if (k == 2) {
            p = {r[1], r[K]};
        } else {
            couple_pairs(k, r, p);
        }
        std::copy(p.begin(), p.end(), probabilities.begin() + static_cast<std::ptrdiff_t>(row * K));
        // The label is the most probable class, the first one on a tie. It can differ from the
        // voting winner that predict_svm reports.
        labels[row] = model.labels[std::max_element(p.begin(), p.end()) - p.begin()];
    }
}

}  // namespace boxdescent::svm
