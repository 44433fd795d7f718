// The reader's rows moved into the classifier's sample storage without two
// whole copies alive at once: the stored values and row starts of sparse
// samples are taken over as they are, and whatever is converted releases
// the memory of the rows behind it as it goes, so that the peak stays near
// the larger of the two forms instead of their sum.
#ifndef BOXDESCENT_SVM_SAMPLE_TRANSFER_H
#define BOXDESCENT_SVM_SAMPLE_TRANSFER_H

#include <cstdint>

#include "svm/libsvm_format.h"
#include "svm/svm_classifier.h"

namespace boxdescent::svm {

// make_samples({{&rows, nullptr, 0}}, dims, dense, out), leaving rows empty;
// dense samples are filled on `threads` threads (the same bits for any).
// May throw std::bad_alloc; rows is then in an unspecified state.
void take_samples(sparse_rows&& rows, std::int64_t dims, int dense, sample_storage& out, int threads = 1);

}  // namespace boxdescent::svm

#endif
