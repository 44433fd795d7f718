// boxdescent-run: replays one call of a boxdescent module from a MAT-file.
//
//   boxdescent-run MODULE INPUT.mat OUTPUT.mat   writes alpha_out to OUTPUT.mat
//   boxdescent-run MODULE INPUT.mat -            writes that MAT-file to standard output
//   boxdescent-run MODULE INPUT.mat --print      prints alpha_out
//
// MODULE is a path, or a file name looked up in the current folder and then
// beside this program, as boxdescent-demo does.
//
// INPUT.mat holds the eleven arguments under their names (Q, block_rows, lb,
// ub, grad, alpha, first_index, block_offset, max_iter, tol, quiet). The
// module's progress lines go to standard output (to standard error when the
// MAT-file does). Exit status: 0 done; 1 the module raised an error (printed
// with its identifier); 2 the tool could not read its input, load the module
// or write its output, which it says.
#include <matio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/output.h"
#include "mex/boxdescent_arguments.h"
#include "platform/mex_host.h"
#include "tools/mat_arguments.h"
#include "tools/module_loader.h"

namespace {

using boxdescent::host::array_ptr;

int usage() {
    std::fprintf(stderr,
                 "usage: boxdescent-run MODULE INPUT.mat (OUTPUT.mat | - | --print)\n"
                 "  Replays one call of MODULE (e.g. boxdescent_14.mexa64) on the eleven arguments stored in\n"
                 "  INPUT.mat under their names: %s",
                 boxdescent::args::names[0]);
    for (int k = 1; k < boxdescent::args::count; ++k) std::fprintf(stderr, ", %s", boxdescent::args::names[k]);
    std::fprintf(stderr, ".\n  '-' writes the MAT-file to standard output and the progress lines to standard error.\n");
    return 2;
}

void to_stderr(void*, const char* text) { std::fputs(text, stderr); }

// alpha_out as a MAT-file (version 5) at path, written whole or not at all:
// matio writes a scratch file, which is read back before its bytes are
// copied to the destination with every write and the close checked.
bool write_result(const std::string& destination, const mxArray* result, std::string& why) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string scratch =
        std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/boxdescent-run-XXXXXX";
    const int scratch_fd = mkstemp(&scratch[0]);
    if (scratch_fd < 0) {
        why = "cannot make a scratch file in " + scratch.substr(0, scratch.rfind('/')) + ": " + std::strerror(errno);
        return false;
    }
    ::close(scratch_fd);
    struct remover {
        const std::string& path;
        ~remover() { std::remove(path.c_str()); }
    } remove_scratch{scratch};

    std::vector<std::size_t> dims(mxGetDimensions(result), mxGetDimensions(result) + mxGetNumberOfDimensions(result));
    const std::size_t numel = mxGetNumberOfElements(result);
    bool written = false;
    if (mat_t* out = Mat_CreateVer(scratch.c_str(), nullptr, MAT_FT_MAT5)) {
        matvar_t* v = Mat_VarCreate("alpha_out", MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<int>(dims.size()), dims.data(),
                                    mxGetPr(result), MAT_F_DONT_COPY_DATA);
        written = v != nullptr && Mat_VarWrite(out, v, MAT_COMPRESSION_NONE) == 0;
        if (v != nullptr) Mat_VarFree(v);
        written = Mat_Close(out) == 0 && written;
    }
    // Read back: a short write anywhere shows as a missing or different variable.
    if (written) {
        written = false;
        if (mat_t* in = Mat_Open(scratch.c_str(), MAT_ACC_RDONLY)) {
            if (matvar_t* v = Mat_VarRead(in, "alpha_out")) {
                written = v->data != nullptr && v->nbytes == numel * sizeof(double) &&
                          std::memcmp(v->data, mxGetPr(result), numel * sizeof(double)) == 0;
                Mat_VarFree(v);
            }
            Mat_Close(in);
        }
    }
    if (!written) {
        why = "cannot write the result to a scratch file in " + scratch.substr(0, scratch.rfind('/'));
        return false;
    }
    return boxdescent::io::copy_file_to(scratch, destination, why);
}

}  // namespace

int replay(int argc, char** argv) {
    // A reader that closes the pipe early makes writes fail (and be reported)
    // instead of ending the process with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 4) return usage();
    const std::string module_path = argv[1], input_path = argv[2], output = argv[3];
    const bool to_stdout = output == "-", print = output == "--print";

    boxdescent::host::mex_module module(boxdescent::host::locate_module(module_path));
    if (!module.ok()) {
        std::fprintf(stderr, "boxdescent-run: %s\n", module.error().c_str());
        return 2;
    }
    std::vector<array_ptr> arguments;
    std::string why;
    if (!boxdescent::host::read_call_arguments(input_path, arguments, why)) {
        std::fprintf(stderr, "boxdescent-run: %s\n", why.c_str());
        return 2;
    }

    const mxArray* prhs[boxdescent::args::count];
    for (int k = 0; k < boxdescent::args::count; ++k) prhs[k] = arguments[k].get();
    mxArray* plhs[1] = {nullptr};
    if (to_stdout) mexHostSetPrintSink(&to_stderr, nullptr);  // standard output carries the MAT-file
    const int status = module.call(1, plhs, boxdescent::args::count, prhs);
    mexHostSetPrintSink(nullptr, nullptr);
    if (status != 0) {
        std::fprintf(stderr, "error (%s): %s\n", mexHostErrorId(), mexHostErrorMessage());
        return boxdescent::io::finish_output("boxdescent-run") ? 1 : 2;
    }
    const array_ptr result(plhs[0]);

    if (print) {
        // In the result's own shape: rows, and its columns along each row.
        const double* values = mxGetPr(result.get());
        const std::size_t rows = mxGetM(result.get()), columns = mxGetN(result.get());
        std::printf("alpha_out =\n");
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < columns; ++c) std::printf("  %.17g", values[r + rows * c]);
            std::printf("\n");
        }
    } else if (!write_result(to_stdout ? std::string() : output, result.get(), why)) {
        std::fprintf(stderr, "boxdescent-run: %s\n", why.c_str());
        return 2;
    }
    return boxdescent::io::finish_output("boxdescent-run") ? 0 : 2;
}

// The replay runs in a child process: the libraries that parse the input
// (HDF5 above all) can crash on a hostile file, and the module could too. A
// crash then ends in a message and exit status 2, never in a signal.
int main(int argc, char** argv) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return replay(argc, argv);  // no process to spare: replay here
    if (child == 0) std::exit(replay(argc, argv));
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "boxdescent-run: lost the replay process: %s\n", std::strerror(errno));
            return 2;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    const int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::fprintf(stderr,
                 "boxdescent-run: the replay crashed (signal %d, %s) while reading %s or running %s: the input is "
                 "damaged or hostile, or the module is broken; no result was written\n",
                 signal_number, strsignal(signal_number), argc > 2 ? argv[2] : "the input",
                 argc > 1 ? argv[1] : "the module");
    return 2;
}
