// svm-train's flags, read once for boxdescent-train and for the Octave
// trainer's string of flags.
#ifndef BOXDESCENT_SVM_TRAIN_FLAGS_H
#define BOXDESCENT_SVM_TRAIN_FLAGS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/box_qp.h"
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

// -j of every command line and flag string: a whole number of threads in
// [1, qp_max_threads], and the rule as a refusal states it.
bool threads_allowed(double v);
const char* threads_rule();

// Whether the tools' -j threads can start (startable_threads); if not, says
// how many could and why, after the tool's name: the caller exits with status 2.
inline bool threads_can_start(const char* tool, int threads) {
    char reason[200] = "";
    const int started = startable_threads(threads, reason, sizeof reason);
    if (started >= threads) return true;
    std::fprintf(stderr, "%s: -j %d: only %d threads could be started (%s); ask for at most %d\n", tool, threads,
                 started, reason, started);
    return false;
}

}  // namespace boxdescent::svm

#endif
