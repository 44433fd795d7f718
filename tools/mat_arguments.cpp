#include "mat_arguments.h"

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

#include "boxdescent_arguments.h"
#include "mat_layout.h"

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

enum class kind { real_double, any_size, not_empty };

kind kind_of(int argument) {
    switch (argument) {
        case args::Q: case args::lb: case args::ub: case args::grad_in: case args::alpha_in: return kind::real_double;
        case args::block_rows: return kind::any_size;
        default: return kind::not_empty;
    }
}

const char* class_name(int mx_class) {
    static const char* const names[] = {"unknown", "cell",  "struct", "object", "char",   "sparse",
                                        "double",  "single", "int8",  "uint8",  "int16",  "uint16",
                                        "int32",   "uint32", "int64", "uint64", "function handle", "object"};
    return mx_class >= 0 && mx_class < 18 ? names[mx_class] : "unknown";
}

bool is_numeric_class(int mx_class) { return mx_class >= 6 && mx_class <= 15; }

// Whether a variable of this class and these flags may stand for the argument;
// if not, why not.
bool acceptable(int argument, int mx_class, bool complex, bool logical, std::uint64_t numel, std::string& why) {
    const std::string what = std::string(complex ? "a complex " : "a ") + (logical ? "logical" : class_name(mx_class)) +
                             (mx_class == 5 ? " matrix" : " array");
    switch (kind_of(argument)) {
        case kind::real_double:
            if (mx_class == 6 && !complex && !logical) return true;
            why = "must be a real double array; it is " + what;
            return false;
        case kind::any_size:
            if (is_numeric_class(mx_class) && !complex) return true;
            why = "must be a real numeric or logical array; it is " + what;
            return false;
        case kind::not_empty:
            if (is_numeric_class(mx_class) && !complex && numel > 0) return true;
            why = "must be a real numeric or logical scalar; it is " + (numel == 0 ? "empty" : what);
            return false;
    }
    return false;
}

// The product of the dimensions, UINT64_MAX where it overflows.
template <class Iterator>
std::uint64_t count(Iterator first, Iterator last) {
    std::uint64_t n = 1;
    for (; first != last; ++first) n = *first != 0 && n > UINT64_MAX / *first ? UINT64_MAX : n * *first;
    return n;
}

// The array class of a MAT-file's numeric class (6 double ... 15 uint64).
mxClassID array_class(int mx_class) {
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                                        mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                                        mxINT64_CLASS,  mxUINT64_CLASS};
    return is_numeric_class(mx_class) ? classes[mx_class - 6] : mxUNKNOWN_CLASS;
}

// Bytes per element of a MAT-file's numeric class (6 double ... 15 uint64).
std::size_t class_bytes(int mx_class) {
    static const std::size_t bytes[] = {8, 4, 1, 1, 2, 2, 4, 4, 8, 8};
    return is_numeric_class(mx_class) ? bytes[mx_class - 6] : 0;
}

// The variable as an array of its own class, with matio reading the data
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

    if (!layout.is_v5) {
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
        const mat_variable_layout* checked = layout.is_v5 ? layout.find(name) : nullptr;
        if (layout.is_v5) {
            if (checked == nullptr) {
                why = path + (layout.cut ? " is cut short: it ends before variable '" : " has no variable '") + name +
                      "'" + (layout.ended.empty() ? "" : " (" + layout.ended + ")");
                return false;
            }
            // A class this argument cannot have says more than the data that goes with it.
            if (checked->mx_class != 0 && !checked->dims.empty() &&
                !acceptable(k, checked->mx_class, checked->complex, checked->logical,
                            count(checked->dims.begin(), checked->dims.end()), why)) {
                why = variable + why;
                return false;
            }
            if (!checked->problem.empty()) {
                why = variable + checked->problem;
                return false;
            }
        }
        mat_var info(Mat_VarReadInfo(file.get(), name));
        if (!info) {
            why = layout.is_v5 ? variable + "cannot be read: it is damaged"
                               : path + " has no readable variable '" + name + "'";
            return false;
        }
        const int mx_class = info->class_type;
        const bool complex = info->isComplex != 0, logical = info->isLogical != 0;
        const std::uint64_t numel = info->dims != nullptr ? count(info->dims, info->dims + info->rank) : 0;
        if (!acceptable(k, mx_class, complex, logical, numel, why)) {
            why = variable + why;
            return false;
        }
        if (info->rank < 2 || info->dims == nullptr ||
            (checked != nullptr &&
             (mx_class != checked->mx_class || complex != checked->complex || logical != checked->logical ||
              !std::equal(checked->dims.begin(), checked->dims.end(), info->dims, info->dims + info->rank)))) {
            why = variable + "reads back unlike its header";
            return false;
        }
        if (!layout.is_v5) {
            const std::string problem = hdf5_variable_problem(path, name);
            if (!problem.empty()) {
                why = variable + problem;
                return false;
            }
        }
        array_ptr a = read_array(file.get(), *info, why);
        if (!a) {
            why = variable + why;
            return false;
        }
        arguments.push_back(std::move(a));
    }
    return true;
}

}  // namespace boxdescent::host
