// svm-train's flags, read once for boxdescent-train and for the Octave
// trainer's string of flags.
#ifndef BOXDESCENT_SVM_TRAIN_FLAGS_H
#define BOXDESCENT_SVM_TRAIN_FLAGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "svm/svm_classifier.h"

namespace boxdescent::svm {

struct train_flags {
    train_options options;  // its kernel's gamma 0 unless given
    bool gamma_given = false, quiet = false, precomputed = false;
    std::int32_t folds = 0;  // -v; 0: train
};

// Reads the flags at the start of args into out; next is the index of the
// first argument that is not a flag (args.size() when all are). Returns
// an empty string, or why the flags are refused.
std::string parse_train_flags(const std::vector<std::string>& args, std::size_t& next, train_flags& out);

}  // namespace boxdescent::svm

#endif
