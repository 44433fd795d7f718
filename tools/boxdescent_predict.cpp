// boxdescent-predict: the labels a model in LIBSVM's format (ours or
// svm-train's) gives the samples of a data file, one per line, and the
// accuracy against the file's labels. Exit status: 0 success, 1 a usage
// error, 2 bad data, a bad model, too little memory or a failed write.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "io/command_line.h"
#include "io/output.h"
#include "svm/libsvm_format.h"
#include "svm/svm_classifier.h"
#include "svm/train_flags.h"

namespace {

using namespace boxdescent::svm;
using namespace boxdescent::io;

const char usage_text[] =
    "Usage: boxdescent-predict [options] test_file model_file output_file\n"
    "Writes the label the model predicts for each sample of test_file to\n"
    "output_file, one per line, and prints the accuracy against test_file's labels.\n"
    "model_file is a model of any of svm-train's types in LIBSVM's model format\n"
    "(boxdescent-train's or svm-train's: C-SVC, nu-SVC, one-class, epsilon-SVR,\n"
    "nu-SVR). A one-class model labels each sample +1 (like the training data)\n"
    "or -1 (an outlier). For regression the output holds the predicted values,\n"
    "and the mean squared error and squared correlation are printed.\n"
    "options:\n"
    "-b probability_estimates : 1 to write each class's probability (the model must\n"
    "              hold a probability model: boxdescent-train -b 1), 0 not to (default)\n"
    "-j threads : threads (default 1); the labels are the same for every value\n"
    "-q : quiet: no accuracy line\n"
    "output_file is replaced whole or not at all (a temporary file beside it is\n"
    "renamed over it, and removed on an error or an interrupt); a symbolic link is\n"
    "written through to its target; /dev/stdout, devices and pipes are written in place.\n";

// Every refused command line in run returns through here, so the program's name and the usage text
// stay the same for each of them.
int usage(const char* why) { return refuse_command_line("boxdescent-predict", usage_text, why); }

// Options come first, then the model, then the samples. The output is built whole in memory and
// written only after every prediction has succeeded, so an exception before that point leaves
// output_file untouched by this function.
int run(int argc, char** argv) {
    bool quiet = false, probability = false;
    int threads = 1;
    int arg = 1;
    // Stops at the first argument that is not an option, so options must precede the file names. A
    // lone "-" counts as a file name.
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (std::strcmp(argv[arg], "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(argv[arg], "-b") == 0) {
            // The bound is tested first, so strcmp never gets the null pointer at argv[argc] when
            // -b comes last.
            if (arg + 1 >= argc || (std::strcmp(argv[arg + 1], "0") != 0 && std::strcmp(argv[arg + 1], "1") != 0))
                return usage("-b must be 0 or 1");
            probability = argv[++arg][0] == '1';
        } else if (std::strcmp(argv[arg], "-j") == 0) {
            char* end = nullptr;
            // Parsed as a double so that the range is checked before the cast to int, which is
            // undefined for a value that does not fit. "4x" fails because end stops at the x. With
            // no value after -j, end stays null, and the first test below returns before *end is
            // read.
            const double v = arg + 1 < argc ? std::strtod(argv[arg + 1], &end) : 0;
            if (arg + 1 >= argc || end == argv[arg + 1] || *end != '\0' || !threads_allowed(v))
                return usage(threads_rule());
            threads = static_cast<int>(v);
            ++arg;
        } else {
            return usage((std::string("unknown option ") + argv[arg]).c_str());
        }
    }
    if (argc - arg != 3) return usage(argc - arg < 3 ? nullptr : "too many arguments");
    // Checked before any file is read; a failure here gives 2, not the status of a usage error.
    if (!threads_can_start("boxdescent-predict", threads)) return 2;
    // The model first: a precomputed kernel's test rows start with 0:serial.
    const svm_model model = read_svm_model(argv[arg + 1]);
    const libsvm_data test = read_libsvm_data(argv[arg], model.precomputed, threads);
    // Must precede the notice below, which reads probA[0].
    if (probability && model.regression() && model.probA.empty())
        throw format_error(std::string(argv[arg + 1]) + ": the model holds no probability model (train it with -b 1)");
    // For regression, -b 1 adds only this notice; the predicted values written are the same
    // without it.
    if (probability && model.regression() && !quiet) {
        std::printf(
            "Prob. model for test data: target value = predicted value + z,\n"
            "z: Laplace distribution e^(-|z|/sigma)/(2sigma),sigma=%g\n",
            model.probA[0]);
    }
    if (model.regression()) {
        // Each sample's predicted value, as svm-predict prints it, and the fit.
        const std::vector<double> v = decision_values(model, test.x, threads);
        std::string text;
        // The longest %.17g result takes 24 characters, so the newline and the terminator fit.
        // Seventeen significant digits let a reader recover the exact double.
        char number[40];
        for (double p : v) {
            std::snprintf(number, sizeof number, "%.17g\n", p);
            text += number;
        }
        write_text_file(argv[arg + 2], text);
        if (!quiet) {
            const regression_fit f = regression_quality(v, test.labels);
            std::printf("Mean squared error = %g (regression)\n", f.mse);
            std::printf("Squared correlation coefficient = %g (regression)\n", f.scc);
        }
        return finish_output("boxdescent-predict") ? 0 : 2;
    }
    // With -b 1 the text is completed in the branch below; otherwise it stays empty until the
    // counting loop adds the labels.
    std::vector<int> labels;
    std::string text;
    if (probability) {
        std::vector<double> p;
        try {
            predict_probabilities(model, test.x, threads, labels, p);
        } catch (const format_error& e) {
            // Rethrown to put the model file's name in front of the message.
            throw format_error(std::string(argv[arg + 1]) + ": " + e.what());
        }
        // svm-predict's layout: a header of the labels, then each label and its classes' probabilities.
        text = "labels";
        for (int l : model.labels) text += " " + std::to_string(l);
        text += "\n";
        char number[40];
        const std::size_t k = model.labels.size();
        for (std::size_t r = 0; r < labels.size(); ++r) {
            text += std::to_string(labels[r]);
            for (std::size_t c = 0; c < k; ++c) {
                // p holds k values per sample, in the header's label order: with k = 3, sample 2
                // and class 1 (both from 0) is p[7].
                std::snprintf(number, sizeof number, " %g", p[r * k + c]);
                text += number;
            }
            text += "\n";
        }
    } else {
        predict_svm(model, test.x, threads, labels, nullptr);
    }
    std::size_t correct = 0;
    for (std::size_t r = 0; r < labels.size(); ++r) {
        if (!probability) {
            text += std::to_string(labels[r]);
            text += '\n';
        }
        // Compared as doubles, so a fractional label in the file, such as 1.5, never counts as
        // correct.
        correct += static_cast<double>(labels[r]) == test.labels[r];
    }
    write_text_file(argv[arg + 2], text);
    if (!quiet) {
        // An empty test set prints 0 instead of dividing 0 by 0; 3 correct of 4 prints 75% (3/4).
        std::printf("Accuracy = %g%% (%zu/%zu) (classification)\n",
                    labels.empty() ? 0.0 : 100.0 * static_cast<double>(correct) / static_cast<double>(labels.size()),
                    correct, labels.size());
    }
    return finish_output("boxdescent-predict") ? 0 : 2;
}

}  // namespace

// Exceptions that leave run, such as format_error, pass to run_tool, since main has no handler.
int main(int argc, char** argv) { return boxdescent::io::run_tool("boxdescent-predict", "", &run, argc, argv); }
