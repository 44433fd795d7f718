// The bundled host's matrix library: arrays with a class, dimensions, real or
// complex data, and the sparse, cell and struct kinds as far as a gateway can
// meet them as arguments.
#define BOXDESCENT_HOST_API BOXDESCENT_MEX_EXPORT
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/mex_host.h"

// One layout for all kinds, told apart by class_id and sparse. Full arrays use real (and imag when
// complex), sparse ones add ir and jc, and cells and structs keep their children in cells with
// real left null. Pointers start null, so a partly built array can be passed to release.
struct mxArray_tag {
    mxClassID class_id = mxUNKNOWN_CLASS;
    bool complex = false;
    bool sparse = false;
    mwSize ndim = 0;
    mwSize* dims = nullptr;  // ndim >= 2 entries
    void* real = nullptr;    // numeric, logical, char: numel elements; sparse: nzmax
    void* imag = nullptr;
    mwIndex* ir = nullptr;  // sparse row indices, nzmax entries
    mwIndex* jc = nullptr;  // sparse column starts, n + 1 entries
    mwSize nzmax = 0;
    mxArray** cells = nullptr;  // cell: numel entries; struct: numel x nfields; may be NULL
    int nfields = 0;            // struct only
    char** field_names = nullptr;
};

namespace {

// Raised once in shell and lowered once in fail or mxDestroyArray, so nested arrays count one by
// one. It is shared by all threads, while the failure countdown below belongs to one thread.
std::atomic<long long> live_arrays{0};
thread_local int creations_before_failure = -1;

// Negative means no limit. A countdown of 2 lets two creations pass, refuses the third and then
// switches itself off, so the fourth passes again.
bool creation_allowed() {
    if (creations_before_failure < 0) return true;
    if (creations_before_failure == 0) {
        creations_before_failure = -1;
        return false;
    }
    --creations_before_failure;
    return true;
}

// Bytes of one element in a full array. Structs and unknown classes give 0, which zeroed turns
// into a one-byte unit.
std::size_t element_size(mxClassID id) {
    switch (id) {
        case mxDOUBLE_CLASS:
        case mxINT64_CLASS:
        case mxUINT64_CLASS: return 8;
        case mxSINGLE_CLASS:
        case mxINT32_CLASS:
        case mxUINT32_CLASS: return 4;
        case mxINT16_CLASS:
        case mxUINT16_CLASS:
        case mxCHAR_CLASS: return 2;
        case mxINT8_CLASS:
        case mxUINT8_CLASS:
        case mxLOGICAL_CLASS: return 1;
        case mxCELL_CLASS: return sizeof(mxArray*);
        default: return 0;
    }
}

// numel, or false when the product overflows.
bool count_elements(mwSize ndim, const mwSize* dims, std::size_t* numel) {
    std::size_t n = 1;
    for (mwSize k = 0; k < ndim; ++k) {
        // Divides instead of multiplying, so that the test itself cannot overflow. A zero
        // dimension is skipped to avoid dividing by it; it then makes n zero, and later dimensions
        // keep it so.
        if (dims[k] != 0 && n > SIZE_MAX / dims[k]) return false;
        n *= dims[k];
    }
    *numel = n;
    return true;
}

// Zeroed storage for count elements; a zero count still gets a valid pointer.
void* zeroed(std::size_t count, std::size_t size, bool* ok) {
    // ok is only ever set to false here, so a caller can chain several allocations on one flag and
    // test it once at the end.
    if (size != 0 && count > SIZE_MAX / size) {
        *ok = false;
        return nullptr;
    }
    void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p == nullptr) *ok = false;
    return p;
}

// Slots of a cell or struct array: one per element, times the fields.
std::size_t slot_count(const mxArray* a) {
    // A 2-by-3 struct with 4 fields has 6 * 4 = 24 slots, a 2-by-3 cell array 6.
    std::size_t numel = 0;
    count_elements(a->ndim, a->dims, &numel);
    return a->class_id == mxSTRUCT_CLASS ? numel * static_cast<std::size_t>(a->nfields) : numel;
}

// Frees the storage and all children but leaves this array's own count to the caller. It also
// takes half-built arrays: free accepts null, and nfields covers only the name slots reached so
// far.
void release(mxArray* a) {
    if (a == nullptr) return;
    if (a->cells != nullptr) {
        // Must run before dims is freed below, as slot_count reads it. Children go through
        // mxDestroyArray so that each is taken off the live count; empty slots are null and
        // skipped there.
        const std::size_t slots = slot_count(a);
        for (std::size_t k = 0; k < slots; ++k) mxDestroyArray(a->cells[k]);
    }
    for (int f = 0; f < a->nfields; ++f) std::free(a->field_names[f]);
    std::free(a->field_names);
    std::free(a->dims);
    std::free(a->real);
    std::free(a->imag);
    std::free(a->ir);
    std::free(a->jc);
    std::free(a->cells);
    delete a;
}

// A new array with its dimensions (trailing singletons past the second kept
// as given) and no storage yet.
mxArray* shell(mwSize ndim, const mwSize* dims, mxClassID id, bool complex) {
    // Every creating function, mxDuplicateArray included, comes through here, so this one test
    // lets a planned failure hit any of them.
    if (!creation_allowed()) return nullptr;
    mxArray* a = new (std::nothrow) mxArray_tag;
    if (a == nullptr) return nullptr;
    a->class_id = id;
    a->complex = complex;
    // At least two dimensions are kept, as mxGetM and mxGetN expect: one dimension {5} becomes
    // 5-by-1, and none at all becomes 0-by-0.
    a->ndim = ndim < 2 ? 2 : ndim;
    a->dims = static_cast<mwSize*>(std::calloc(a->ndim, sizeof(mwSize)));
    if (a->dims == nullptr) {
        delete a;
        return nullptr;
    }
    for (mwSize k = 0; k < a->ndim; ++k) a->dims[k] = k < ndim ? dims[k] : 1;
    if (ndim == 0) a->dims[0] = a->dims[1] = 0;
    // Counted only once the dimensions exist. The early returns above therefore leave the count
    // alone, and from here on a failure must go through fail.
    ++live_arrays;
    return a;
}

// Takes back the count shell made and frees whatever was allocated. It returns null so that
// creators can end in one expression.
mxArray* fail(mxArray* a) {
    --live_arrays;
    release(a);
    return nullptr;
}

// Real and imaginary parts are separate blocks of numel elements each, both zeroed. A product of
// dimensions that overflows ends in fail, like a failed allocation.
mxArray* create_full(mwSize ndim, const mwSize* dims, mxClassID id, mxComplexity complexity) {
    const bool complex = complexity == mxCOMPLEX;
    mxArray* a = shell(ndim, dims, id, complex);
    if (a == nullptr) return nullptr;
    std::size_t numel = 0;
    bool ok = count_elements(a->ndim, a->dims, &numel);
    if (ok) a->real = zeroed(numel, element_size(id), &ok);
    if (ok && complex) a->imag = zeroed(numel, element_size(id), &ok);
    return ok ? a : fail(a);
}

// Copies the bytes into a T rather than casting the pointer, which keeps the read free of
// type-aliasing trouble. 64-bit integers beyond 2^53 may be rounded.
template <typename T>
double first_as_double(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return static_cast<double>(value);
}

}  // namespace

extern "C" {

mxClassID mxGetClassID(const mxArray* a) { return a->class_id; }

const char* mxGetClassName(const mxArray* a) {
    switch (a->class_id) {
        case mxCELL_CLASS: return "cell";
        case mxSTRUCT_CLASS: return "struct";
        case mxLOGICAL_CLASS: return "logical";
        case mxCHAR_CLASS: return "char";
        case mxDOUBLE_CLASS: return "double";
        case mxSINGLE_CLASS: return "single";
        case mxINT8_CLASS: return "int8";
        case mxUINT8_CLASS: return "uint8";
        case mxINT16_CLASS: return "int16";
        case mxUINT16_CLASS: return "uint16";
        case mxINT32_CLASS: return "int32";
        case mxUINT32_CLASS: return "uint32";
        case mxINT64_CLASS: return "int64";
        case mxUINT64_CLASS: return "uint64";
        default: return "unknown";
    }
}

bool mxIsDouble(const mxArray* a) { return a->class_id == mxDOUBLE_CLASS; }
// Relies on the numeric class ids forming one unbroken run from double to uint64;
// mxCreateNumericArray tests the same range.
bool mxIsNumeric(const mxArray* a) { return a->class_id >= mxDOUBLE_CLASS && a->class_id <= mxUINT64_CLASS; }
bool mxIsLogical(const mxArray* a) { return a->class_id == mxLOGICAL_CLASS; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsEmpty(const mxArray* a) { return mxGetNumberOfElements(a) == 0; }

size_t mxGetElementSize(const mxArray* a) { return element_size(a->class_id); }

size_t mxGetM(const mxArray* a) { return a->dims[0]; }

// Folds all dimensions after the first into one: a 2-by-3-by-4 array has 12 columns, so rows times
// columns is still the element count.
size_t mxGetN(const mxArray* a) {
    std::size_t n = 1;
    for (mwSize k = 1; k < a->ndim; ++k) n *= a->dims[k];
    return n;
}

// SIZE_MAX stands for a product that does not fit. A very large sparse matrix can reach it,
// because mxCreateSparse does not limit rows times columns.
size_t mxGetNumberOfElements(const mxArray* a) {
    std::size_t numel = 0;
    return count_elements(a->ndim, a->dims, &numel) ? numel : SIZE_MAX;
}

mwSize mxGetNumberOfDimensions(const mxArray* a) { return a->ndim; }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims; }

double mxGetScalar(const mxArray* a) {
    // Cells and structs have no real data and give 0 here.
    if (a->real == nullptr) return 0.0;
    if (a->sparse) {
        // The first stored element, whichever row and column it is in; 0 if none is stored.
        return a->jc[mxGetN(a)] > 0 ? first_as_double<double>(a->real) : 0.0;
    }
    // An empty array still has a valid data pointer, so the null test above does not catch it.
    if (mxGetNumberOfElements(a) == 0) return 0.0;
    switch (a->class_id) {
        case mxDOUBLE_CLASS: return first_as_double<double>(a->real);
        case mxSINGLE_CLASS: return first_as_double<float>(a->real);
        case mxINT8_CLASS: return first_as_double<std::int8_t>(a->real);
        case mxUINT8_CLASS: return first_as_double<std::uint8_t>(a->real);
        case mxINT16_CLASS: return first_as_double<std::int16_t>(a->real);
        case mxUINT16_CLASS:
        case mxCHAR_CLASS: return first_as_double<std::uint16_t>(a->real);
        case mxINT32_CLASS: return first_as_double<std::int32_t>(a->real);
        case mxUINT32_CLASS: return first_as_double<std::uint32_t>(a->real);
        case mxINT64_CLASS: return first_as_double<std::int64_t>(a->real);
        case mxUINT64_CLASS: return first_as_double<std::uint64_t>(a->real);
        case mxLOGICAL_CLASS: return first_as_double<std::uint8_t>(a->real) != 0 ? 1.0 : 0.0;
        default: return 0.0;
    }
}

double* mxGetPr(const mxArray* a) { return static_cast<double*>(a->real); }
double* mxGetPi(const mxArray* a) { return static_cast<double*>(a->imag); }
void* mxGetData(const mxArray* a) { return a->real; }
void* mxGetImagData(const mxArray* a) { return a->imag; }
mwIndex* mxGetIr(const mxArray* a) { return a->ir; }
mwIndex* mxGetJc(const mxArray* a) { return a->jc; }

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID id, mxComplexity complexity) {
    // Cell, struct, char and logical classes are refused with null; they have creators of their
    // own.
    if (!(id >= mxDOUBLE_CLASS && id <= mxUINT64_CLASS)) return nullptr;
    return create_full(ndim, dims, id, complexity);
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID id, mxComplexity complexity) {
    const mwSize dims[2] = {m, n};
    return mxCreateNumericArray(2, dims, id, complexity);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
    return mxCreateNumericMatrix(m, n, mxDOUBLE_CLASS, complexity);
}

mxArray* mxCreateDoubleScalar(double value) {
    mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
    if (a != nullptr) *mxGetPr(a) = value;
    return a;
}

mxArray* mxCreateLogicalArray(mwSize ndim, const mwSize* dims) {
    return create_full(ndim, dims, mxLOGICAL_CLASS, mxREAL);
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) {
    const mwSize dims[2] = {m, n};
    return mxCreateLogicalArray(2, dims);
}

mxArray* mxCreateCharArray(mwSize ndim, const mwSize* dims) { return create_full(ndim, dims, mxCHAR_CLASS, mxREAL); }

// Memory follows nzmax and the column count, not rows times columns, so that product is not
// checked. The zeroed column starts already describe a valid matrix with nothing stored.
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity) {
    const mwSize dims[2] = {m, n};
    mxArray* a = shell(2, dims, mxDOUBLE_CLASS, complexity == mxCOMPLEX);
    if (a == nullptr) return nullptr;
    a->sparse = true;
    // Room for at least one entry, so a request for 0 is recorded as 1.
    a->nzmax = nzmax == 0 ? 1 : nzmax;
    // Keeps n + 1, the number of column starts, from wrapping round to 0.
    bool ok = n < SIZE_MAX;
    if (ok) a->real = zeroed(a->nzmax, sizeof(double), &ok);
    if (ok && a->complex) a->imag = zeroed(a->nzmax, sizeof(double), &ok);
    if (ok) a->ir = static_cast<mwIndex*>(zeroed(a->nzmax, sizeof(mwIndex), &ok));
    if (ok) a->jc = static_cast<mwIndex*>(zeroed(n + 1, sizeof(mwIndex), &ok));
    return ok ? a : fail(a);
}

// Slots start null, and an unset one stays null until a child array is put there.
mxArray* mxCreateCellMatrix(mwSize m, mwSize n) {
    const mwSize dims[2] = {m, n};
    mxArray* a = shell(2, dims, mxCELL_CLASS, false);
    if (a == nullptr) return nullptr;
    std::size_t numel = 0;
    bool ok = count_elements(2, dims, &numel);
    if (ok) a->cells = static_cast<mxArray**>(zeroed(numel, sizeof(mxArray*), &ok));
    return ok ? a : fail(a);
}

// Copies the field names, so the caller's strings need not outlive the call. The values start
// null, and mxGetField returns null for them until they are set.
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames) {
    const mwSize dims[2] = {m, n};
    mxArray* a = shell(2, dims, mxSTRUCT_CLASS, false);
    if (a == nullptr) return nullptr;
    bool ok = nfields >= 0;
    if (ok && nfields > 0) {
        a->field_names = static_cast<char**>(zeroed(static_cast<std::size_t>(nfields), sizeof(char*), &ok));
        for (int f = 0; ok && f < nfields; ++f) {
            a->field_names[f] = static_cast<char*>(zeroed(std::strlen(fieldnames[f]) + 1, 1, &ok));
            if (ok) std::strcpy(a->field_names[f], fieldnames[f]);
            // Raised step by step so that release frees exactly the names reached. If this name's
            // allocation failed its slot is null, which free accepts.
            a->nfields = f + 1;
        }
    }
    std::size_t numel = 0;
    // The test for zero fields comes first because the division after it would otherwise divide by
    // zero.
    ok = ok && count_elements(2, dims, &numel) && (nfields == 0 || numel <= SIZE_MAX / nfields);
    if (ok) a->cells = static_cast<mxArray**>(zeroed(numel * static_cast<std::size_t>(nfields), sizeof(mxArray*), &ok));
    return ok ? a : fail(a);
}

bool mxIsStruct(const mxArray* a) { return a->class_id == mxSTRUCT_CLASS; }
bool mxIsChar(const mxArray* a) { return a->class_id == mxCHAR_CLASS; }
int mxGetNumberOfFields(const mxArray* a) { return a->class_id == mxSTRUCT_CLASS ? a->nfields : 0; }

const char* mxGetFieldNameByNumber(const mxArray* a, int field) {
    return a->class_id == mxSTRUCT_CLASS && field >= 0 && field < a->nfields ? a->field_names[field] : nullptr;
}

// Compares names in order and gives the first match. For anything but a struct the loop never
// starts and the result is -1.
int mxGetFieldNumber(const mxArray* a, const char* name) {
    for (int f = 0; a->class_id == mxSTRUCT_CLASS && f < a->nfields; ++f) {
        if (std::strcmp(a->field_names[f], name) == 0) return f;
    }
    return -1;
}

// Null means an unknown field, an index past the end or a field not yet set. The array returned
// still belongs to the struct, so the caller must not destroy it.
mxArray* mxGetField(const mxArray* a, mwIndex index, const char* name) {
    const int f = mxGetFieldNumber(a, name);
    if (f < 0 || index >= mxGetNumberOfElements(a)) return nullptr;
    // Fields of one element lie side by side: with 3 fields, field 2 of element 1 is slot 1 * 3 +
    // 2 = 5. mxSetField must use the same order.
    return a->cells[index * static_cast<std::size_t>(a->nfields) + static_cast<std::size_t>(f)];
}

// The struct owns value from here on and destroys it together with itself. The value it replaces
// is destroyed at once, so pointers got earlier from mxGetField for this field no longer hold.
void mxSetField(mxArray* a, mwIndex index, const char* name, mxArray* value) {
    const int f = mxGetFieldNumber(a, name);
    if (f < 0 || index >= mxGetNumberOfElements(a)) return;
    mxArray*& slot = a->cells[index * static_cast<std::size_t>(a->nfields) + static_cast<std::size_t>(f)];
    mxDestroyArray(slot);
    slot = value;
}

mxArray* mxCreateString(const char* text) {
    const std::size_t length = std::strlen(text);
    const mwSize dims[2] = {1, length};
    mxArray* a = mxCreateCharArray(2, dims);
    if (a == nullptr) return nullptr;
    auto* chars = static_cast<std::uint16_t*>(a->real);
    // Goes through unsigned char so that bytes above 127 are not sign-extended: 0xE9 is stored as
    // 233, not 65513. No ending zero is stored; the length is the second dimension.
    for (std::size_t k = 0; k < length; ++k) chars[k] = static_cast<unsigned char>(text[k]);
    return a;
}

// The characters, one byte each, ended by a zero; 1 when they do not all fit.
int mxGetString(const mxArray* a, char* buffer, mwSize size) {
    if (a->class_id != mxCHAR_CLASS || size == 0) return 1;
    const std::size_t numel = mxGetNumberOfElements(a);
    const auto* chars = static_cast<const std::uint16_t*>(a->real);
    std::size_t k = 0;
    // Keeps the last place for the ending zero. With size 4, "abc" fits and gives 0, while "abcd"
    // is cut to "abc" and gives 1. Each 16-bit character is reduced to its low byte.
    for (; k < numel && k + 1 < size; ++k) buffer[k] = static_cast<char>(chars[k]);
    buffer[k] = '\0';
    return k == numel ? 0 : 1;
}

mxArray* mxCreateLogicalScalar(bool value) {
    mxArray* a = mxCreateLogicalMatrix(1, 1);
    if (a != nullptr) *static_cast<bool*>(a->real) = value;
    return a;
}

// A deep copy: children are duplicated in turn and share nothing with the source. Each array
// copied passes through shell, so a planned failure can also strike partway through a nested one.
mxArray* mxDuplicateArray(const mxArray* a) {
    mxArray* d = shell(a->ndim, a->dims, a->class_id, a->complex);
    if (d == nullptr) return nullptr;
    d->sparse = a->sparse;
    d->nzmax = a->nzmax;
    bool ok = true;
    // A null source stays null without counting as a failure, and after the first failed
    // allocation the remaining copies do nothing.
    auto copy = [&ok](const void* source, std::size_t count, std::size_t size) -> void* {
        if (source == nullptr || !ok) return nullptr;
        void* target = zeroed(count, size, &ok);
        if (target != nullptr && count != 0) std::memcpy(target, source, count * size);
        return target;
    };
    std::size_t numel = 0;
    count_elements(a->ndim, a->dims, &numel);
    if (a->sparse) {
        // Sparse storage is sized by nzmax, spare room included, and not by numel, which counts
        // the zeros as well.
        d->real = copy(a->real, a->nzmax, sizeof(double));
        d->imag = copy(a->imag, a->nzmax, sizeof(double));
        d->ir = static_cast<mwIndex*>(copy(a->ir, a->nzmax, sizeof(mwIndex)));
        d->jc = static_cast<mwIndex*>(copy(a->jc, mxGetN(a) + 1, sizeof(mwIndex)));
    } else if (a->cells != nullptr) {
        if (a->nfields > 0) {
            d->field_names = static_cast<char**>(zeroed(static_cast<std::size_t>(a->nfields), sizeof(char*), &ok));
            for (int f = 0; ok && f < a->nfields; ++f) {
                d->field_names[f] = static_cast<char*>(zeroed(std::strlen(a->field_names[f]) + 1, 1, &ok));
                if (ok) std::strcpy(d->field_names[f], a->field_names[f]);
                d->nfields = f + 1;
            }
        }
        numel = slot_count(a);
        d->cells = static_cast<mxArray**>(zeroed(numel, sizeof(mxArray*), &ok));
        // Stops at the first child that cannot be copied. fail then destroys the children already
        // made, and the slots not reached are still null.
        for (std::size_t k = 0; ok && k < numel; ++k) {
            if (a->cells[k] == nullptr) continue;
            d->cells[k] = mxDuplicateArray(a->cells[k]);
            ok = d->cells[k] != nullptr;
        }
    } else {
        d->real = copy(a->real, numel, element_size(a->class_id));
        d->imag = copy(a->imag, numel, element_size(a->class_id));
    }
    return ok ? d : fail(d);
}

// Lowers the count for this array alone; release comes back here for each child, so a whole tree
// is freed and counted off by one call on its root.
void mxDestroyArray(mxArray* a) {
    if (a == nullptr) return;
    --live_arrays;
    release(a);
}

// Equal readings before and after a piece of work, with no other thread creating arrays, show that
// it left as many arrays alive as it found.
long long mxHostLiveArrays(void) { return live_arrays.load(); }
// Takes effect on the calling thread only: 0 makes the very next creation fail, and a negative
// number lifts the limit.
void mxHostFailArrayCreationAfter(int successes) { creations_before_failure = successes; }

}  // extern "C"
