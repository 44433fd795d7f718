// boxdescent-run: replays one call of a boxdescent module from a MAT-file.
//
//   boxdescent-run MODULE INPUT.mat OUTPUT.mat   writes alpha_out to OUTPUT.mat
//   boxdescent-run MODULE INPUT.mat --print      prints alpha_out
//
// INPUT.mat holds the eleven arguments under their names (Q, block_rows, lb,
// ub, grad, alpha, first_index, block_offset, max_iter, tol, quiet). The
// module's progress lines go to standard output; an error raised by the module
// goes to standard error with its identifier, and the exit status is 1.
#include <matio.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mex_host.h"
#include "module_loader.h"
#include "mx_array.h"

namespace {

const char* const argument_names[11] = {"Q",     "block_rows",   "lb",       "ub",  "grad", "alpha",
                                        "first_index", "block_offset", "max_iter", "tol", "quiet"};

struct mat_file_closer {
    void operator()(mat_t* m) const { Mat_Close(m); }
};
struct mat_var_freer {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using mat_file = std::unique_ptr<mat_t, mat_file_closer>;
using mat_var = std::unique_ptr<matvar_t, mat_var_freer>;
using boxdescent::host::array_ptr;

struct numeric_class {
    matio_classes mat;
    mxClassID mx;
    std::size_t size;
};

const numeric_class numeric_classes[] = {
    {MAT_C_DOUBLE, mxDOUBLE_CLASS, 8}, {MAT_C_SINGLE, mxSINGLE_CLASS, 4}, {MAT_C_INT8, mxINT8_CLASS, 1},
    {MAT_C_UINT8, mxUINT8_CLASS, 1},   {MAT_C_INT16, mxINT16_CLASS, 2},   {MAT_C_UINT16, mxUINT16_CLASS, 2},
    {MAT_C_INT32, mxINT32_CLASS, 4},   {MAT_C_UINT32, mxUINT32_CLASS, 4}, {MAT_C_INT64, mxINT64_CLASS, 8},
    {MAT_C_UINT64, mxUINT64_CLASS, 8},
};

// Converts one variable, or says why it cannot.
array_ptr to_array(const matvar_t& v, std::string& why) {
    if (v.rank < 2 || v.dims == nullptr) {
        why = "has no dimensions";
        return nullptr;
    }
    std::vector<mwSize> dims(v.dims, v.dims + v.rank);
    std::size_t numel = 1;
    for (mwSize d : dims) {
        if (d != 0 && numel > SIZE_MAX / d) {
            why = "has dimensions whose product overflows";
            return nullptr;
        }
        numel *= d;
    }

    if (v.class_type == MAT_C_SPARSE) {
        const auto* s = static_cast<const mat_sparse_t*>(v.data);
        const std::size_t n = dims[1];
        if (v.rank != 2 || v.isComplex || s == nullptr || s->njc != n + 1 || s->jc == nullptr ||
            s->jc[n] > s->nir || s->jc[n] > s->ndata || (s->jc[n] > 0 && (s->ir == nullptr || s->data == nullptr))) {
            why = "is a sparse matrix this tool cannot read (complex, or inconsistent indices)";
            return nullptr;
        }
        const std::size_t nnz = s->jc[n];
        array_ptr a(mxCreateSparse(dims[0], n, nnz, mxREAL));
        if (!a) {
            why = "does not fit in memory";
            return nullptr;
        }
        mwIndex* ir = mxGetIr(a.get());
        mwIndex* jc = mxGetJc(a.get());
        double* pr = mxGetPr(a.get());
        for (std::size_t k = 0; k <= n; ++k) {
            if (k > 0 && s->jc[k] < s->jc[k - 1]) {
                why = "is a sparse matrix with decreasing column starts";
                return nullptr;
            }
            jc[k] = s->jc[k];
        }
        for (std::size_t k = 0; k < nnz; ++k) {
            if (s->ir[k] >= dims[0]) {
                why = "is a sparse matrix with a row index out of range";
                return nullptr;
            }
            ir[k] = s->ir[k];
            pr[k] = static_cast<const double*>(s->data)[k];
        }
        return a;
    }

    if (v.class_type == MAT_C_CELL) {
        array_ptr a(mxCreateCellMatrix(dims[0], numel / (dims[0] == 0 ? 1 : dims[0])));
        if (!a) why = "does not fit in memory";
        return a;
    }
    if (v.class_type == MAT_C_STRUCT) {
        array_ptr a(mxCreateStructMatrix(dims[0], dims[0] == 0 ? 0 : numel / dims[0], 0, nullptr));
        if (!a) why = "does not fit in memory";
        return a;
    }
    if (v.class_type == MAT_C_CHAR) {
        array_ptr a(mxCreateCharArray(dims.size(), dims.data()));
        if (!a) why = "does not fit in memory";
        return a;  // contents are never read by the module
    }

    for (const numeric_class& c : numeric_classes) {
        if (c.mat != v.class_type) continue;
        const bool logical = v.isLogical != 0;
        const std::size_t bytes = numel * c.size;
        if (numel != 0 && bytes / numel != c.size) {
            why = "is too large";
            return nullptr;
        }
        array_ptr a(logical ? mxCreateLogicalMatrix(dims[0], dims[0] == 0 ? 0 : numel / dims[0])
                            : mxCreateNumericArray(dims.size(), dims.data(), c.mx, v.isComplex ? mxCOMPLEX : mxREAL));
        if (!a) {
            why = "does not fit in memory";
            return nullptr;
        }
        if (numel == 0) return a;
        const void* re = v.data;
        const void* im = nullptr;
        if (v.isComplex) {
            const auto* split = static_cast<const mat_complex_split_t*>(v.data);
            re = split != nullptr ? split->Re : nullptr;
            im = split != nullptr ? split->Im : nullptr;
        }
        // matio reads each variable in its own class, so the data must cover every element.
        if (re == nullptr || (v.isComplex && im == nullptr) || (!v.isComplex && v.nbytes < bytes) ||
            static_cast<std::size_t>(v.data_size) != c.size) {
            why = "holds fewer data than its dimensions need";
            return nullptr;
        }
        std::memcpy(mxGetData(a.get()), re, bytes);
        if (im != nullptr) std::memcpy(mxGetImagData(a.get()), im, bytes);
        return a;
    }
    why = "has a class this tool cannot read";
    return nullptr;
}

int usage() {
    std::fprintf(stderr,
                 "usage: boxdescent-run MODULE INPUT.mat (OUTPUT.mat | --print)\n"
                 "  Replays one call of MODULE (e.g. boxdescent_14.mexa64) on the eleven arguments stored in\n"
                 "  INPUT.mat under their names: %s",
                 argument_names[0]);
    for (int k = 1; k < 11; ++k) std::fprintf(stderr, ", %s", argument_names[k]);
    std::fprintf(stderr, ".\n");
    return 2;
}

bool write_result(const std::string& path, const mxArray* result) {
    mat_file out(Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5));
    if (!out) return false;
    std::vector<std::size_t> dims(mxGetDimensions(result), mxGetDimensions(result) + mxGetNumberOfDimensions(result));
    mat_var v(Mat_VarCreate("alpha_out", MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<int>(dims.size()), dims.data(),
                            mxGetPr(result), MAT_F_DONT_COPY_DATA));
    return v && Mat_VarWrite(out.get(), v.get(), MAT_COMPRESSION_NONE) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string module_path = argv[1], input_path = argv[2], output = argv[3];

    boxdescent::host::mex_module module(module_path);
    if (!module.ok()) {
        std::fprintf(stderr, "boxdescent-run: %s\n", module.error().c_str());
        return 2;
    }

    mat_file input(Mat_Open(input_path.c_str(), MAT_ACC_RDONLY));
    if (!input) {
        std::fprintf(stderr, "boxdescent-run: %s is not a readable MAT-file (version 5, 7 or 7.3)\n",
                     input_path.c_str());
        return 2;
    }
    std::vector<array_ptr> arguments;
    for (const char* name : argument_names) {
        mat_var v(Mat_VarRead(input.get(), name));
        if (!v) {
            std::fprintf(stderr, "boxdescent-run: %s has no readable variable '%s' (it needs all of: %s", input_path.c_str(),
                         name, argument_names[0]);
            for (int k = 1; k < 11; ++k) std::fprintf(stderr, ", %s", argument_names[k]);
            std::fprintf(stderr, ")\n");
            return 2;
        }
        std::string why;
        array_ptr a = to_array(*v, why);
        if (!a) {
            std::fprintf(stderr, "boxdescent-run: variable '%s' in %s %s\n", name, input_path.c_str(), why.c_str());
            return 2;
        }
        arguments.push_back(std::move(a));
    }

    const mxArray* prhs[11];
    for (int k = 0; k < 11; ++k) prhs[k] = arguments[k].get();
    mxArray* plhs[1] = {nullptr};
    if (module.call(1, plhs, 11, prhs) != 0) {
        std::fprintf(stderr, "error (%s): %s\n", mexHostErrorId(), mexHostErrorMessage());
        return 1;
    }
    array_ptr result(plhs[0]);

    if (output == "--print") {
        const double* values = mxGetPr(result.get());
        std::printf("alpha_out =\n");
        for (std::size_t k = 0; k < mxGetNumberOfElements(result.get()); ++k) std::printf("  %.17g\n", values[k]);
        return 0;
    }
    if (!write_result(output, result.get())) {
        std::fprintf(stderr, "boxdescent-run: cannot write %s\n", output.c_str());
        return 2;
    }
    return 0;
}
