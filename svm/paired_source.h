// The Hessian of a dual in paired variables z = [a; a*] (epsilon-SVR and
// nu-SVR in LIBSVM's 2N-variable form): Q2 = [K -K; -K K], each element
// s_r s_j K(r mod N, j mod N) with s = +1 for the first N variables and -1
// for the others. Every column asked for costs one column of K over the
// distinct samples of the rows, however many of both halves are asked for.
#ifndef BOXDESCENT_SVM_PAIRED_SOURCE_H
#define BOXDESCENT_SVM_PAIRED_SOURCE_H

#include <cstdint>

#include "solver/column_source.h"

namespace boxdescent::svm {

class paired_source final : public column_source {
public:
    // K is borrowed and must outlive this source.
    explicit paired_source(const column_source& K) : K_(K), n_(K.size()) {}
    std::int32_t size() const override { return 2 * n_; }
    void diagonal(double* out) const override;
    void compute(const std::int32_t* which, std::int32_t count, const std::int32_t* rows, std::int32_t nrows,
                 double* const* out, int threads) const override;
    std::int32_t batch_hint() const override { return K_.batch_hint(); }

private:
    const column_source& K_;
    std::int32_t n_;
};

}  // namespace boxdescent::svm

#endif
