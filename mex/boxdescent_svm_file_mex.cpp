// MEX gateway of boxdescent_svm_file, behind boxdescent_svm_read,
// boxdescent_svm_write, boxdescent_svm_load and boxdescent_svm_save:
//
//   [y, X] = boxdescent_svm_file('read', file [, 'precomputed'])
//   boxdescent_svm_file('write', file, y, X [, 'precomputed'])
//   model = boxdescent_svm_file('load', file)
//   boxdescent_svm_file('save', file, model)
//
// LIBSVM's data and model files through the command line's own reader and
// writer (libsvm_format.h): the same files are accepted and refused, with
// the same messages (FILE:LINE:COLUMN), and the same bytes are written.
// Every check comes before anything is owned, since raising an error skips
// destructors; the reader's and writer's failures are caught, their text
// kept, and raised once what they owned is gone.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "mex.h"
#include "mex/argument_kinds.h"
#include "mex/named_checks.h"
#include "mex/svm_model_struct.h"
#include "svm/libsvm_format.h"

namespace {

using namespace boxdescent;
using namespace boxdescent::svm;
using namespace boxdescent::mexsvm;
using mexargs::describe;

char file_name[4096];
char failure_id[64];
char failure_text[1024];

void keep_failure(const char* id, const char* text) {
    std::snprintf(failure_id, sizeof failure_id, "%s", id);
    std::snprintf(failure_text, sizeof failure_text, "%s", text);
}

// Runs work, keeping its failure: out of memory (what for), or the reader's
// or writer's message under failure's identifier. False when it failed.
template <class Work>
bool kept(const char* memory_for, const char* failure, Work&& work) {
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        keep_failure("boxdescent:outOfMemory", (std::string("Out of memory for ") + memory_for + ".").c_str());
    } catch (const too_wide& e) {
        keep_failure("boxdescent:outOfMemory", e.what());
    } catch (const std::exception& e) {
        // A host's own error (Octave's from an allocation) may already carry
        // the function's name, which raising adds again.
        const char* text = e.what();
        const char* own = "boxdescent_svm_file: ";
        if (std::strncmp(text, own, std::strlen(own)) == 0) text += std::strlen(own);
        keep_failure(failure, text);
    }
    return false;
}

// The flag 'precomputed' as the last argument, or nothing.
bool precomputed_flag(int nrhs, const mxArray* prhs[], int at) {
    if (nrhs <= at) return false;
    const mexargs::short_text t = mexargs::require_string(prhs[at], "The last argument");
    if (!t.is("precomputed")) fail("boxdescent:badOption", "The last argument, if given, must be 'precomputed'.");
    return true;
}

// [y, X]: X sparse, as wide as the largest index (for a precomputed kernel
// one column more, the serial numbers first, in LIBSVM's [serial, K] form).
bool read_data(bool precomputed, mxArray* plhs[], int nlhs) {
    return kept("the samples of argument 2 (file)", "boxdescent:badFile", [&] {
        libsvm_data d = read_libsvm_data(file_name, precomputed);
        owned_array y(mxCreateDoubleMatrix(d.labels.size(), 1, mxREAL));
        std::copy(d.labels.begin(), d.labels.end(), mxGetPr(y.a));
        const std::int32_t first = precomputed ? 0 : 1;
        const std::size_t columns = static_cast<std::size_t>(static_cast<std::int64_t>(d.x.max_index) + 1 - first);
        require_affordable_width(columns, d.x.index.size(), "X");
        owned_array X(sparse_of_rows(d.x, columns, first));
        plhs[0] = y.release();
        if (nlhs >= 2) plhs[1] = X.release();
    });
}

// y and X written; a column of X empty at the end is written as an explicit
// zero on the first line, so that the file holds X's width: read back, X has
// its size, and a gamma of 1/features means the same on both sides.
bool write_data(const mxArray* Y, const mxArray* X, bool precomputed) {
    return kept("the samples to write", "boxdescent:writeFailed", [&] {
        libsvm_data d;
        const std::size_t N = mxGetM(X);
        d.labels.resize(N);
        for (std::size_t r = 0; r < N; ++r) d.labels[r] = element(Y, r);
        const std::int32_t first = precomputed ? 0 : 1;
        matrix_rows(X, first, d.x);
        const std::int32_t last = static_cast<std::int32_t>(mxGetN(X)) - 1 + first;
        if (!precomputed && N > 0 && last >= 1 && d.x.max_index < last) {
            // The first row's entries all come before the last column; the zero goes at its end.
            d.x.index.insert(d.x.index.begin() + static_cast<std::ptrdiff_t>(d.x.start[1]), last);
            d.x.value.insert(d.x.value.begin() + static_cast<std::ptrdiff_t>(d.x.start[1]), 0.0);
            for (std::size_t r = 1; r <= N; ++r) ++d.x.start[r];
        }
        write_libsvm_data(d, file_name);
    });
}

bool load_model(mxArray* plhs[]) {
    return kept("the model of argument 2 (file)", "boxdescent:badFile", [&] {
        const svm_model m = read_svm_model(file_name);
        plhs[0] = struct_of_model(m, static_cast<std::size_t>(m.sv.max_index));
    });
}

bool save_model(const mxArray* model, const model_facts& f) {
    return kept("the model to write", "boxdescent:writeFailed", [&] {
        svm_model m;
        model_of(model, f, m);
        if (m.rho.empty()) m.rho.assign(f.single() ? 1 : f.pairs, 0.0);
        write_svm_model(m, file_name);
    });
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2) fail("boxdescent:nargin", "Expected a command and a file name; got %d input arguments.", nrhs);
    const mexargs::short_text command = mexargs::require_string(prhs[0], "Argument 1 (command)");
    const mxArray* file = prhs[1];
    if (!mxIsChar(file) || mxGetM(file) != 1 || mxGetN(file) == 0 ||
        !mexargs::text_into(file, file_name, sizeof file_name, "boxdescent:badOption", "Argument 2 (file)"))
        fail("boxdescent:badOption", "Argument 2 (file) must be a file name, a nonempty character row.");
    bool done = false;
    if (command.is("read")) {
        if (nrhs > 3) fail("boxdescent:nargin", "read takes a file name and optionally 'precomputed'.");
        if (nlhs > 2) fail("boxdescent:nargout", "read returns two outputs (y, X); %d were requested.", nlhs);
        const bool precomputed = precomputed_flag(nrhs, prhs, 2);
        done = read_data(precomputed, plhs, nlhs);
    } else if (command.is("write")) {
        if (nrhs < 4 || nrhs > 5) fail("boxdescent:nargin", "write takes a file name, y, X and optionally 'precomputed'.");
        if (nlhs > 0) fail("boxdescent:nargout", "write returns nothing.");
        const mxArray* Y = prhs[2];
        const mxArray* X = prhs[3];
        const bool precomputed = precomputed_flag(nrhs, prhs, 4);
        if (!real_numeric(X) || mxGetNumberOfDimensions(X) != 2 || (mxIsSparse(X) && !mxIsDouble(X) && !mxIsLogical(X)))
            fail("boxdescent:notRealDouble", "Argument 4 (X) must be a real matrix, one sample per row; it is %s.",
                 describe(X).text);
        if (mxGetN(X) > static_cast<std::size_t>(INT32_MAX) - 1 || mxGetM(X) > static_cast<std::size_t>(INT32_MAX))
            fail("boxdescent:sizeMismatch", "Argument 4 (X) is too large for the data format.");
        if (!real_numeric(Y) || mxIsSparse(Y) || mxGetNumberOfElements(Y) != mxGetM(X) ||
            (mxGetM(Y) != 1 && mxGetN(Y) != 1 && mxGetNumberOfElements(Y) != 0))
            fail("boxdescent:sizeMismatch", "Argument 3 (y) must be a real vector of one label per row of X (%llu).",
                 static_cast<unsigned long long>(mxGetM(X)));
        for (std::size_t r = 0; r < mxGetM(X); ++r)
            if (!std::isfinite(element(Y, r))) fail("boxdescent:notFinite", "Argument 3 (y) must hold finite values.");
        const std::size_t stored = mxIsSparse(X) ? mxGetJc(X)[mxGetN(X)] : mxGetNumberOfElements(X);
        for (std::size_t p = 0; p < stored; ++p)
            if (!std::isfinite(element(X, p))) fail("boxdescent:notFinite", "Argument 4 (X) must hold finite values.");
        if (precomputed && mxGetN(X) == 0 && mxGetM(X) > 0)
            fail("boxdescent:sizeMismatch", "Argument 4 (X), rows of a precomputed kernel, must start with the serial numbers.");
        done = write_data(Y, X, precomputed);
    } else if (command.is("load")) {
        if (nrhs != 2) fail("boxdescent:nargin", "load takes a file name only.");
        if (nlhs > 1) fail("boxdescent:nargout", "load returns one output (model); %d were requested.", nlhs);
        done = load_model(plhs);
    } else if (command.is("save")) {
        if (nrhs != 3) fail("boxdescent:nargin", "save takes a file name and a model.");
        if (nlhs > 0) fail("boxdescent:nargout", "save returns nothing.");
        const model_facts f = check_model(prhs[2]);
        done = save_model(prhs[2], f);
    } else {
        fail("boxdescent:badOption", "Argument 1 (command) must be 'read', 'write', 'load' or 'save'.");
    }
    if (!done) fail(failure_id, "%s", failure_text);
}
