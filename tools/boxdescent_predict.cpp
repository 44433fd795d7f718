// boxdescent-predict: the labels a model in LIBSVM's format (ours or
// svm-train's) gives the samples of a data file, one per line, and the
// accuracy against the file's labels. Exit status: 0 success, 1 a usage
// error, 2 bad data, a bad model, too little memory or a failed write.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "libsvm_format.h"
#include "output.h"
#include "svm_classifier.h"

namespace {

using namespace boxdescent::host;

const char usage_text[] =
    "Usage: boxdescent-predict [options] test_file model_file output_file\n"
    "Writes the label the model predicts for each sample of test_file to\n"
    "output_file, one per line, and prints the accuracy against test_file's labels.\n"
    "model_file is a classifier in LIBSVM's model format (boxdescent-train's or\n"
    "svm-train's C-SVC models; offsets rho are applied as written).\n"
    "options:\n"
    "-n threads : threads (default 1); the labels are the same for every value\n"
    "-q : quiet: no accuracy line\n"
    "output_file is replaced whole or not at all (a temporary file beside it is\n"
    "renamed over it, and removed on an error or an interrupt); a symbolic link is\n"
    "written through to its target; /dev/stdout, devices and pipes are written in place.\n";

int usage(const char* why) {
    if (why != nullptr) std::fprintf(stderr, "boxdescent-predict: %s\n", why);
    std::fputs(usage_text, stderr);
    return 1;
}

int run(int argc, char** argv) {
    bool quiet = false;
    int threads = 1;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (std::strcmp(argv[arg], "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(argv[arg], "-n") == 0) {
            char* end = nullptr;
            const long v = arg + 1 < argc ? std::strtol(argv[arg + 1], &end, 10) : 0;
            if (arg + 1 >= argc || *end != '\0' || v < 1 || v > 1024)
                return usage("-n needs a whole number in [1, 1024]");
            threads = static_cast<int>(v);
            ++arg;
        } else {
            return usage((std::string("unknown option ") + argv[arg]).c_str());
        }
    }
    if (argc - arg != 3) return usage(argc - arg < 3 ? nullptr : "too many arguments");
    const libsvm_data test = read_libsvm_data(argv[arg]);
    const svm_model model = read_svm_model(argv[arg + 1]);
    std::vector<int> labels;
    predict_svm(model, test.x, threads, labels, nullptr);
    std::string text;
    std::size_t correct = 0;
    for (std::size_t r = 0; r < labels.size(); ++r) {
        text += std::to_string(labels[r]);
        text += '\n';
        correct += static_cast<double>(labels[r]) == test.labels[r];
    }
    write_text_file(argv[arg + 2], text);
    if (!quiet) {
        std::printf("Accuracy = %g%% (%zu/%zu) (classification)\n",
                    labels.empty() ? 0.0 : 100.0 * static_cast<double>(correct) / static_cast<double>(labels.size()),
                    correct, labels.size());
    }
    return finish_output("boxdescent-predict") ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) { return boxdescent::host::run_tool("boxdescent-predict", "", &run, argc, argv); }
