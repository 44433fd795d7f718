#include "tools/mat_arguments.h"

#include <fcntl.h>
#include <matio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "mex/boxdescent_arguments.h"
#include "tools/mat_layout.h"

namespace boxdescent::host {
namespace {

struct mat_file_closer {
    void operator()(mat_t* m) const { Mat_Close(m); }
};
struct mat_var_freer {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using mat_file = std::unique_ptr<mat_t, mat_file_closer>;
using mat_var = std::unique_ptr<matvar_t, mat_var_freer>;

// What a path that is not a regular file names, for the message that refuses it.
const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The file's bytes, mapped read-only for the layout check. Only a regular
// file is read: a FIFO or a device could block, or never end, and then the
// layout check and libmatio would not even see the same bytes.
class mapped_file {
public:
    bool open(const std::string& path, std::string& why) {
        // Without blocking: opening a FIFO that no one writes to would wait forever.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd_ < 0) {
            const int error = errno;
            // A socket cannot be opened at all; say what it is rather than "no such device".
            if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
                why = path + " is " + file_kind(st.st_mode) + ", not a MAT-file";
            } else {
                why = path + ": " + std::strerror(error);
            }
            return false;
        }
        if (fstat(fd_, &st) != 0) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            why = path + " is " + file_kind(st.st_mode) + ", not a MAT-file";
            return false;
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ == 0) {
            // Files of /proc and /sys say they are empty and are not: their size is unknown.
            char byte;
            if (::read(fd_, &byte, 1) > 0) {
                why = path + " is a file whose size is not known (as in /proc or /sys), not a MAT-file";
                return false;
            }
            return true;
        }
        void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) {
            why = path + ": cannot be read (" + std::strerror(errno) + ")";
            return false;
        }
        data_ = static_cast<const unsigned char*>(p);
        return true;
    }
    ~mapped_file() {
        if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    int fd_ = -1;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

const char* class_name(int mx_class) {
    static const char* const names[] = {"unknown", "cell",   "struct",          "object", "char",   "sparse", "double",
                                        "single",  "int8",   "uint8",           "int16",  "uint16", "int32",  "uint32",
                                        "int64",   "uint64", "function handle", "object"};
    return mx_class >= 0 && mx_class < 18 ? names[mx_class] : "unknown";
}

// The product of the dimensions, UINT64_MAX where it overflows.
template <class Iterator>
std::uint64_t dimension_product(Iterator first, Iterator last) {
    std::uint64_t n = 1;
    for (; first != last; ++first) n = *first != 0 && n > UINT64_MAX / *first ? UINT64_MAX : n * *first;
    return n;
}

constexpr int sparse_class = 5;
constexpr int double_class = 6;
bool is_numeric_class(int mx_class) { return mx_class >= 6 && mx_class <= 15; }

// The facts the argument kinds judge, as the file's header gives them: the
// same facts the module takes from the array it would be handed.
mexargs::array_facts facts_from_header(int mx_class, bool complex, bool logical,
                                       const std::vector<std::uint64_t>& dims) {
    const bool sparse = mx_class == sparse_class;
    const bool numeric = !logical && (is_numeric_class(mx_class) || sparse);
    const std::uint64_t rows = dims.empty() ? 0 : dims[0];
    const std::uint64_t columns = dims.empty() ? 0 : dimension_product(dims.begin() + 1, dims.end());
    return {logical  ? "logical"
            : sparse ? "double"
                     : class_name(mx_class),
            numeric && (mx_class == double_class || sparse),
            numeric,
            logical,
            complex,
            sparse,
            rows,
            columns,
            dimension_product(dims.begin(), dims.end())};
}

// Whether a variable with this header may stand for the argument; if not, why
// not, in the module's words.
bool acceptable(int argument, const mexargs::array_facts& facts, std::string& why) {
    const mexargs::kind& k = args::table[argument].accepted;
    if (k.accepts(facts)) return true;
    why = std::string("must be ") + k.requirement + "; it is " + mexargs::describe(facts).text + " (" + k.identifier +
          ")";
    return false;
}

// The array class of a MAT-file's numeric class (6 double ... 15 uint64).
mxClassID array_class(int mx_class) {
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,   mxUINT8_CLASS, mxINT16_CLASS,
                                        mxUINT16_CLASS, mxINT32_CLASS,  mxUINT32_CLASS, mxINT64_CLASS, mxUINT64_CLASS};
    return is_numeric_class(mx_class) ? classes[mx_class - 6] : mxUNKNOWN_CLASS;
}

// Bytes per element of a MAT-file's numeric class (6 double ... 15 uint64).
std::size_t class_bytes(int mx_class) {
    static const std::size_t bytes[] = {8, 4, 1, 1, 2, 2, 4, 4, 8, 8};
    return is_numeric_class(mx_class) ? bytes[mx_class - 6] : 0;
}

// A full variable as an array of its own class, with matio reading the data
// straight into the array: a large variable is held once, never in a buffer
// of matio's and again in the array.
array_ptr read_array(mat_t* file, matvar_t& v, std::string& why) {
    if (v.isLogical && class_bytes(v.class_type) != 1) {
        why = std::string("is a logical array stored as ") + class_name(v.class_type) + ", which this tool cannot read";
        return nullptr;
    }
    std::vector<mwSize> dims(v.dims, v.dims + v.rank);
    std::vector<int> start(dims.size(), 0), stride(dims.size(), 1), edge;
    for (const mwSize d : dims) {
        if (d > static_cast<mwSize>(INT_MAX)) {
            why = "has a dimension too large for this tool";
            return nullptr;
        }
        edge.push_back(static_cast<int>(d));
    }
    const mxClassID id = v.isLogical ? mxLOGICAL_CLASS : array_class(v.class_type);
    array_ptr a(id == mxLOGICAL_CLASS
                    ? mxCreateLogicalArray(dims.size(), dims.data())
                    : mxCreateNumericArray(dims.size(), dims.data(), id, v.isComplex ? mxCOMPLEX : mxREAL));
    if (!a) {
        why = "does not fit in memory";
        return nullptr;
    }
    if (mxGetNumberOfElements(a.get()) == 0) return a;
    // matio takes complex data as its real and imaginary parts apart, as the array holds them.
    mat_complex_split_t parts{mxGetData(a.get()), mxGetImagData(a.get())};
    void* data = v.isComplex ? static_cast<void*>(&parts) : mxGetData(a.get());
    if (Mat_VarReadData(file, &v, data, start.data(), stride.data(), edge.data()) != 0) {
        why = "cannot be read: its data is damaged";
        return nullptr;
    }
    return a;
}

// A sparse variable as a sparse array, from the data matio read, once its
// column starts and row indices are known to describe the elements it holds.
// Only scalars are read this way, and the layout check bounds what the
// variable may hold, so matio's copy of it stays small.
array_ptr convert_sparse(const matvar_t& v, std::string& why) {
    const auto* s = static_cast<const mat_sparse_t*>(v.data);
    const std::uint64_t rows = v.dims[0], columns = v.dims[1];
    if (v.rank != 2 || s == nullptr || s->jc == nullptr || s->njc != columns + 1 || s->jc[0] != 0) {
        why = "holds a damaged sparse matrix";
        return nullptr;
    }
    for (std::uint64_t c = 0; c < columns; ++c) {
        if (s->jc[c + 1] < s->jc[c]) {
            why = "holds a damaged sparse matrix";
            return nullptr;
        }
    }
    const std::size_t stored = s->jc[columns];
    const bool doubles = v.data_type == MAT_T_DOUBLE, bytes = v.data_size == 1 && v.isLogical;
    if (!doubles && !bytes) {
        why = "is a sparse matrix stored in a type this tool cannot read";
        return nullptr;
    }
    const void* re = v.isComplex ? static_cast<const mat_complex_split_t*>(s->data)->Re : s->data;
    const void* im = v.isComplex ? static_cast<const mat_complex_split_t*>(s->data)->Im : nullptr;
    if (stored > s->nir || stored > s->ndata || (stored > 0 && (s->ir == nullptr || re == nullptr)) ||
        (stored > 0 && v.isComplex && im == nullptr)) {
        why = "holds fewer data than its dimensions need";
        return nullptr;
    }
    for (std::size_t k = 0; k < stored; ++k) {
        if (s->ir[k] >= rows) {
            why = "holds a damaged sparse matrix";
            return nullptr;
        }
    }
    array_ptr a(mxCreateSparse(rows, columns, stored, v.isComplex ? mxCOMPLEX : mxREAL));
    if (!a) {
        why = "does not fit in memory";
        return nullptr;
    }
    for (std::uint64_t c = 0; c <= columns; ++c) mxGetJc(a.get())[c] = s->jc[c];
    for (std::size_t k = 0; k < stored; ++k) {
        mxGetIr(a.get())[k] = s->ir[k];
        // Our layer's sparse arrays hold doubles; a logical one's values are 0 or 1.
        mxGetPr(a.get())[k] =
            doubles ? static_cast<const double*>(re)[k] : static_cast<const std::uint8_t*>(re)[k] != 0;
        if (im != nullptr) mxGetPi(a.get())[k] = static_cast<const double*>(im)[k];
    }
    return a;
}

// Of a version 5/7 file, whether argument k's variable is there and its
// header is sound and of the argument's kind; if not, why not.
bool judge_v5_header(const mat_file_layout& layout, const std::string& path, int k, std::string& why) {
    const char* name = args::names[k];
    const mat_variable_layout* v = layout.find(name);
    if (v == nullptr) {
        why = path + (layout.cut ? " is cut short: it ends before variable '" : " has no variable '") + name + "'" +
              (layout.ended.empty() ? "" : " (" + layout.ended + ")");
        return false;
    }
    const std::string variable = std::string("variable '") + name + "' in " + path + " ";
    // A class this argument cannot have says more than the data that goes with it.
    if (v->mx_class != 0 && !v->dims.empty() &&
        !acceptable(k, facts_from_header(v->mx_class, v->complex, v->logical, v->dims), why)) {
        why = variable + why;
        return false;
    }
    if (!v->problem.empty()) {
        why = variable + v->problem;
        return false;
    }
    return true;
}

void quiet_log(int, char*) {}

}  // namespace

bool read_call_arguments(const std::string& path, std::vector<array_ptr>& arguments, std::string& why) {
    arguments.clear();
    mapped_file bytes;
    if (!bytes.open(path, why)) return false;
    const mat_file_layout layout = read_mat_layout(bytes.data(), bytes.size());
    if (!layout.problem.empty()) {
        why = path + " " + layout.problem;
        return false;
    }

    if (layout.is_v5) {
        // libmatio reads the header of every element before the one it looks
        // for, and sizes allocations by it: so every argument's header is
        // judged before any is read, and no other element before the last of
        // them may be damaged.
        std::size_t last = 0;
        for (int k = 0; k < args::count; ++k) {
            if (!judge_v5_header(layout, path, k, why)) return false;
            last = std::max(last, static_cast<std::size_t>(layout.find(args::names[k]) - layout.variables.data()));
        }
        for (std::size_t i = 0; i < last; ++i) {
            const mat_variable_layout& v = layout.variables[i];
            if (v.problem.empty() || std::find(args::names.begin(), args::names.end(), v.name) != args::names.end())
                continue;
            why = path + ": its variable number " + std::to_string(i + 1) +
                  (v.name.empty() ? "" : " ('" + v.name + "')") + " " + v.problem +
                  ", and the variables after it cannot be reached without reading it";
            return false;
        }
    } else {
        const std::string problem = hdf5_file_problem(path);
        if (!problem.empty()) {
            why = path + " " + problem;
            return false;
        }
    }

    Mat_LogInitFunc("boxdescent-run", &quiet_log);  // its messages would only repeat ours
    mat_file file(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
    if (!file) {
        why = path + " is not a readable MAT-file (version 5, 7 or 7.3)";
        return false;
    }
    for (int k = 0; k < args::count; ++k) {
        const char* name = args::names[k];
        const std::string variable = std::string("variable '") + name + "' in " + path + " ";
        // Class, flags and dimensions before any data is read or allocated.
        int mx_class = 0;
        bool complex = false, logical = false;
        std::vector<std::uint64_t> dims;
        mat_var info;
        if (layout.is_v5) {
            const mat_variable_layout* v = layout.find(name);  // judged above
            mx_class = v->mx_class;
            complex = v->complex;
            logical = v->logical;
            dims = v->dims;
        } else {
            info.reset(Mat_VarReadInfo(file.get(), name));
            if (!info) {
                why = path + " has no readable variable '" + name + "'";
                return false;
            }
            mx_class = info->class_type;
            complex = info->isComplex != 0;
            logical = info->isLogical != 0;
            if (info->dims != nullptr) dims.assign(info->dims, info->dims + info->rank);
        }
        if (complex && logical) {
            why = variable + "is marked both complex and logical, which no array is";
            return false;
        }
        if (!acceptable(k, facts_from_header(mx_class, complex, logical, dims), why)) {
            why = variable + why;
            return false;
        }
        if (!layout.is_v5) {
            const std::string problem = hdf5_variable_problem(path, name);
            if (!problem.empty()) {
                why = variable + problem;
                return false;
            }
        }
        // Of an argument the module reads only the shape of, only the row
        // count goes to the module: its data is never read or allocated.
        if (args::table[k].converted == mexargs::conversion::row_count) {
            if (dims.size() < 2) {
                why = variable + "has no dimensions";
                return false;
            }
            array_ptr shape(mxCreateDoubleMatrix(dims[0], 0, mxREAL));
            if (!shape) {
                why = variable + "does not fit in memory";
                return false;
            }
            arguments.push_back(std::move(shape));
            continue;
        }
        array_ptr a;
        if (mx_class == sparse_class) {
            // The table takes sparse variables only as scalars: matio's copy is small.
            mat_var v(Mat_VarRead(file.get(), name));
            if (!v) {
                why = variable + "cannot be read: it is damaged, or too large for memory";
                return false;
            }
            if (v->rank < 2 || v->dims == nullptr || v->class_type != mx_class || (v->isComplex != 0) != complex ||
                (v->isLogical != 0) != logical) {
                why = variable + "reads back unlike its header";
                return false;
            }
            a = convert_sparse(*v, why);
        } else {
            if (!info) info.reset(Mat_VarReadInfo(file.get(), name));
            if (!info) {
                why = variable + "cannot be read: it is damaged";
                return false;
            }
            if (info->rank < 2 || info->dims == nullptr || info->class_type != mx_class ||
                (info->isComplex != 0) != complex || (info->isLogical != 0) != logical ||
                !std::equal(dims.begin(), dims.end(), info->dims, info->dims + info->rank)) {
                why = variable + "reads back unlike its header";
                return false;
            }
            a = read_array(file.get(), *info, why);
        }
        if (!a) {
            why = variable + why;
            return false;
        }
        arguments.push_back(std::move(a));
    }
    return true;
}

}  // namespace boxdescent::host
