#include "mat_arguments.h"

#include <fcntl.h>
#include <matio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The variable as an array of its own class, from the data matio read.
array_ptr convert(const matvar_t& v, std::string& why) {
    const mxClassID id = v.isLogical ? mxLOGICAL_CLASS : array_class(v.class_type);
    std::vector<mwSize> dims(v.dims, v.dims + v.rank);
    array_ptr a(id == mxLOGICAL_CLASS ? mxCreateLogicalArray(dims.size(), dims.data())
                                      : mxCreateNumericArray(dims.size(), dims.data(), id, mxREAL));
    if (!a) {
        why = "does not fit in memory";
        return nullptr;
    }
    const std::size_t size = mxGetElementSize(a.get());
    const std::size_t numel = mxGetNumberOfElements(a.get());
    if (numel == 0) return a;
    if (v.isLogical && static_cast<std::size_t>(v.data_size) != size) {
        why = std::string("is a logical array stored as ") + class_name(v.class_type) + ", which this tool cannot read";
        return nullptr;
    }
    if (v.data == nullptr || static_cast<std::size_t>(v.data_size) != size || v.nbytes / size < numel) {
        why = "holds fewer data than its dimensions need";
        return nullptr;
    }
    std::memcpy(mxGetData(a.get()), v.data, numel * size);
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
        std::uint64_t numel = 0;
        if (layout.is_v5) {
            const mat_variable_layout* v = layout.find(name);
            if (v == nullptr) {
                why = path + (layout.cut ? " is cut short: it ends before variable '" : " has no variable '") + name +
                      "'" + (layout.ended.empty() ? "" : " (" + layout.ended + ")");
                return false;
            }
            mx_class = v->mx_class;
            complex = v->complex;
            logical = v->logical;
            numel = count(v->dims.begin(), v->dims.end());
            // A class this argument cannot have says more than the data that goes with it.
            if (mx_class != 0 && !v->dims.empty() && !acceptable(k, mx_class, complex, logical, numel, why)) {
                why = variable + why;
                return false;
            }
            if (!v->problem.empty()) {
                why = variable + v->problem;
                return false;
            }
        } else {
            mat_var info(Mat_VarReadInfo(file.get(), name));
            if (!info) {
                why = path + " has no readable variable '" + name + "'";
                return false;
            }
            mx_class = info->class_type;
            complex = info->isComplex != 0;
            logical = info->isLogical != 0;
            numel = info->dims != nullptr ? count(info->dims, info->dims + info->rank) : 0;
        }
        if (!acceptable(k, mx_class, complex, logical, numel, why)) {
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
        array_ptr a = convert(*v, why);
        if (!a) {
            why = variable + why;
            return false;
        }
        arguments.push_back(std::move(a));
    }
    return true;
}

}  // namespace boxdescent::host
