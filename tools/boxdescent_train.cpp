// boxdescent-train: trains a kernel support vector machine of one of
// svm-train's types on data in LIBSVM's text format and writes its model in
// LIBSVM's model format, with svm-train's flags. Exit status: 0 success, 1 a usage
// error, 2 bad data, too little memory or a failed write.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "io/command_line.h"
#include "io/output.h"
#include "io/portable_io.h"
#include "kernel/kernel_gamma.h"
#include "svm/libsvm_format.h"
#include "svm/sample_transfer.h"
#include "svm/svm_classifier.h"
#include "svm/train_flags.h"

namespace {

using namespace boxdescent;
using namespace boxdescent::svm;
using namespace boxdescent::io;

// The flags, defaults and ranges stated here are a promise to the user, so a change to a default
// or an accepted range has to be made in this text too.
const char usage_text[] =
    "Usage: boxdescent-train [options] training_file [model_file]\n"
    "Trains a kernel support vector machine of one of svm-train's types on data in\n"
    "LIBSVM's format and writes a model that LIBSVM's svm-predict and\n"
    "boxdescent-predict read (default model_file: the training file's name with\n"
    ".model, in the current folder). The problems are svm-train's, offsets (rho)\n"
    "included, so the models are svm-train's to its tolerance.\n"
    "options:\n"
    "-s svm_type : 0 C-SVC (default; one-against-one for more than two classes),\n"
    "              1 nu-SVC, 2 one-class SVM (the labels are not read),\n"
    "              3 epsilon-SVR, 4 nu-SVR\n"
    "-t kernel_type : 0 linear: u'*v;\n"
    "                 1 polynomial: (gamma*u'*v + coef0)^degree;\n"
    "                 2 radial basis function: exp(-gamma*|u-v|^2) (default);\n"
    "                 3 sigmoid: tanh(gamma*u'*v + coef0);\n"
    "                 4 precomputed kernel (kernel values in training_file)\n"
    "-d degree : degree of the polynomial kernel (default 3)\n"
    "-g gamma : gamma of the kernel (default, and 0: 1/num_features)\n"
    "-r coef0 : coef0 of the kernel (default 0)\n"
    "-c cost : C of C-SVC, epsilon-SVR and nu-SVR (default 1)\n"
    "-n nu : nu of nu-SVC, one-class SVM and nu-SVR, in (0, 1] (default 0.5)\n"
    "-p epsilon : the epsilon of epsilon-SVR's loss (default 0.1)\n"
    "-wi weight : C of class i is weight*C, for C-SVC (default 1)\n"
    "-e epsilon : the tolerance of the stopping test (default 0.001)\n"
    "-m cachesize : megabytes for cached kernel columns (default 100)\n"
    "-h shrinking : 1 to set aside variables held at a bound, 0 not to (default 1)\n"
    "-b probability_estimates : 1 to fit a probability model from 5-fold\n"
    "              cross-validation (Platt's sigmoid per pair of classes; for\n"
    "              regression the scale of Laplace-distributed errors; none for\n"
    "              one-class, as in svm-train), 0 not to (default)\n"
    "-v n : n-fold cross-validation; prints the accuracy (regression: the mean\n"
    "       squared error), writes no model\n"
    "-q : quiet: no progress lines\n"
    "Not svm-train's:\n"
    "-j threads : threads (default 1); the model is the same for every value\n"
    "-o offset : 1 to solve with the offset rho (default), 0 for C-SVC and\n"
    "            epsilon-SVR without it: rho 0 (a regression fits the centred\n"
    "            targets, their mean written as -rho), so the dual has no\n"
    "            equality constraint and a linear kernel is solved through w;\n"
    "            the models then differ from svm-train's\n"
    "model_file is replaced whole or not at all, as boxdescent-predict's output.\n";

// The result is an exit status that run returns at once, so a refused command line ends before any
// data is read. A null why gives the usage without a reason.
int usage(const char* why) { return refuse_command_line("boxdescent-train", usage_text, why); }

// A steady clock does not jump when the system time is set, so the difference cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Works in a fixed order: flags, data, labels or classes, gamma, sample storage, then either
// cross-validation or training. It catches nothing itself, so an exception such as format_error
// passes to the run_tool call in main.
int run(int argc, char** argv) {
    train_flags flags;
    std::size_t next = 0;
    const std::string why = parse_train_flags(std::vector<std::string>(argv + 1, argv + argc), next, flags);
    if (!why.empty()) return usage(why.c_str());
    // A reference, not a copy: the verbosity and default gamma set through o below are what the
    // trainers receive.
    train_options& o = flags.options;
    const bool gamma_given = flags.gamma_given, quiet = flags.quiet, precomputed = flags.precomputed;
    // Not const, unlike the flags above, because it is lowered when there are fewer samples than
    // folds.
    std::int32_t folds = flags.folds;
    // next counts from the first argument after the program name, hence the 1 added to index argv.
    // For "-c 2 data", next is 2 and the training file is argv[3].
    const int arg = static_cast<int>(next) + 1;
    if (arg >= argc) return usage(nullptr);
    // At most the training file and the model file may remain: with argc 6 and arg 3 there are
    // three, which is refused.
    if (argc - arg > 2) return usage("too many arguments");
    const std::string training = argv[arg];
    std::string model_path;
    if (arg + 1 < argc) {
        model_path = argv[arg + 1];
    } else {
        const std::size_t slash = training.find_last_of(path_separators);
        // Only the folder part is dropped and any extension stays: data/a.txt gives a.txt.model,
        // which lands in the current folder.
        model_path = (slash == std::string::npos ? training : training.substr(slash + 1)) + ".model";
    }
    o.verbose = !quiet;
    // Checked before the file is read, so that a thread count that cannot be met fails at once and
    // not after a long read.
    if (!threads_can_start("boxdescent-train", o.threads)) return 2;

    const auto start = std::chrono::steady_clock::now();
    libsvm_data data = read_libsvm_data(training, precomputed, o.threads);
    std::vector<int> classes;
    std::vector<std::int32_t> class_of;
    std::vector<double> targets;
    // These types yield one decision function and have no classes, so the labels are kept as
    // numbers and class_of stays empty.
    const bool single = o.regression() || o.type == svm_type::one_class;
    if (single) {
        if (data.labels.empty()) throw format_error(training + ": the file holds no samples");
        // Regression fits these values. For one-class they serve only to score the
        // cross-validation, and train_one_class is not given them.
        targets = std::move(data.labels);
        classes = {0, 0};  // for the summary line: one function
    } else {
        find_classes(data.labels, training, classes, class_of);
    }
    // A weight for a label that the data lacks is only warned about, and training goes on.
    for (const auto& [label, weight] : o.weights) {
        if (single) break;  // as in svm-train, weights apply to classes only
        if (std::find(classes.begin(), classes.end(), label) == classes.end())
            std::fprintf(stderr, "boxdescent-train: warning: class label %d given a weight (-w%d) is not in %s\n",
                         label, label, training.c_str());
    }
    // Has to come before the samples are moved out of data and data is reset, since it needs the
    // highest feature index.
    if (!gamma_given) o.kernel.gamma = default_gamma(data.x.max_index);
    sample_storage X;
    // Counted now because the index vector is moved from below. It is needed later for the share
    // of stored entries.
    const std::size_t stored = data.x.index.size();
    if (precomputed)
        make_kernel_samples(std::move(data.x), training, X, true);
    else
        take_samples(std::move(data.x), data.x.max_index, -1, X, o.threads);
    data = libsvm_data();  // the solver reads X; the text's copy is no longer needed
    if (!quiet && precomputed) {
        std::printf("%s: %d samples, a precomputed kernel, %d classes, read in %.2f s\n", training.c_str(),
                    X.view.samples, single ? 0 : static_cast<int>(classes.size()), seconds_since(start));
    } else if (!quiet) {
        // The share is stored entries over dims times samples: 12 stored in 4 samples of 10
        // features give 30.0%. The product is taken in double so that it cannot overflow an
        // integer, and zero dims print 0.0 instead of dividing by zero.
        std::printf("%s: %d samples, %d features, %d classes, stored %s (%.1f%% of the entries), read in %.2f s\n",
                    training.c_str(), X.view.samples, static_cast<int>(X.view.dims),
                    single ? 0 : static_cast<int>(classes.size()), X.view.dense ? "dense" : "sparse",
                    X.view.dims > 0
                        ? 100.0 * static_cast<double>(stored) / (static_cast<double>(X.view.dims) * X.view.samples)
                        : 0.0,
                    seconds_since(start));
    }
    // Cross-validation returns from inside this block, so no model is written, even if a model
    // file was named.
    if (folds > 0) {
        if (folds > X.view.samples) {
            std::fprintf(stderr, "boxdescent-train: %d folds for %d samples: leave-one-out instead\n", folds,
                         X.view.samples);
            // With more folds than samples some would be empty. For example, 10 folds on 6 samples
            // become 6 folds of one sample each.
            folds = X.view.samples;
        }
        if (o.type == svm_type::one_class) {
            // As svm-train: the fraction of samples whose label is the +1 or -1 predicted for them.
            const std::vector<double> v = cross_validate_svr(X, targets, folds, o);
            std::int64_t correct = 0;
            // A value of exactly 0 counts as -1, and a label other than +1 or -1 never matches.
            // Values 0.3, -0.2, 0 against labels 1, 1, -1 give 2 correct of 3, printed as
            // 66.6667%.
            for (std::size_t i = 0; i < v.size(); ++i) correct += (v[i] > 0 ? 1.0 : -1.0) == targets[i];
            std::printf("Cross Validation Accuracy = %g%%\n", 100.0 * static_cast<double>(correct) / v.size());
        } else if (o.regression()) {
            const regression_fit f = regression_quality(cross_validate_svr(X, targets, folds, o), targets);
            std::printf("Cross Validation Mean squared error = %g\n", f.mse);
            std::printf("Cross Validation Squared correlation coefficient = %g\n", f.scc);
        } else {
            // A fraction, not a percentage: 0.85 is printed as 85%.
            const double accuracy = cross_validate(X, classes, class_of, folds, o);
            std::printf("Cross Validation Accuracy = %g%%\n", 100.0 * accuracy);
        }
        // Results that could not be fully written out give status 2, even though the computation
        // succeeded.
        return finish_output("boxdescent-train") ? 0 : 2;
    }
    const trained_svm t = o.type == svm_type::one_class ? train_one_class(X, o)
                          : o.regression()            ? train_svr(X, targets, o)
                                                      : train_svm(X, classes, class_of, o);
    // Comes before the summary line, which tells the user that the model has been written.
    write_svm_model(t.model, model_path);
    if (!quiet) {
        std::printf("Total nSV = %d, %.2f s; model written to %s\n", t.model.total_sv(), seconds_since(start),
                    model_path.c_str());
    }
    // Status 2 here concerns the tool's own output; the model file has already been written by
    // then.
    return finish_output("boxdescent-train") ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The training says itself when the cache is the cause; any other part
    // that does not fit is the data's.
    return boxdescent::io::run_tool("boxdescent-train", " (the samples do not fit)", &run, argc, argv);
}
