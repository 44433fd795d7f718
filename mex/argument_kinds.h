// The kinds of argument a boxdescent MEX entry accepts, how each is checked
// and converted, and the errors it raises: one set of rules for every entry
// and for the tools that build or read calls (the replay tool judges a
// MAT-file's variables by the same rules before it reads their data).
//
// An entry declares its arguments as a table of argument_row (name, kind,
// conversion) in call order; see boxdescent_arguments.h. Header-only, so that
// every build of the modules gets it from the module's header list.
#ifndef BOXDESCENT_MEX_ARGUMENT_KINDS_H
#define BOXDESCENT_MEX_ARGUMENT_KINDS_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mex.h"

namespace boxdescent::mexargs {

// What the rules look at: an array's class and flags and its shape, never its
// values. A gateway takes them from the array; the replay tool from a file's
// header.
struct array_facts {
    const char* class_name;  // "double", "logical", "cell", ...
    bool is_double, is_numeric, is_logical, is_complex, is_sparse;
    std::uint64_t rows, columns;  // columns: the product of the dimensions after the first
    std::uint64_t numel;
    // The dimensions after the second, where there are more than two (a
    // description shows them; the rules see rows x columns).
    int more_dims = 0;
    std::uint64_t dims[6] = {};  // the first six dimensions
};

inline array_facts facts_of(const mxArray* a) {
    array_facts f{mxGetClassName(a), mxIsDouble(a), mxIsNumeric(a), mxIsLogical(a),          mxIsComplex(a),
                  mxIsSparse(a),     mxGetM(a),     mxGetN(a),      mxGetNumberOfElements(a)};
    const mwSize count = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    if (count > 2 && dims != nullptr) {
        f.more_dims = static_cast<int>(count - 2);
        for (mwSize k = 0; k < count && k < 6; ++k) f.dims[k] = dims[k];
    }
    return f;
}

// "a 3x1 complex double array" or "a 2x2x2 double array", for messages that
// say what was given.
struct description {
    char text[128];
};

inline description describe(const array_facts& f) {
    char shape[64];
    if (f.more_dims == 0) {
        std::snprintf(shape, sizeof shape, "%llux%llu", static_cast<unsigned long long>(f.rows),
                      static_cast<unsigned long long>(f.columns));
    } else {
        int used = 0;
        const int shown = f.more_dims + 2 < 6 ? f.more_dims + 2 : 6;
        for (int k = 0; k < shown && used < static_cast<int>(sizeof shape); ++k) {
            used += std::snprintf(shape + used, sizeof shape - used, k ? "x%llu" : "%llu",
                                  static_cast<unsigned long long>(f.dims[k]));
        }
        if (f.more_dims + 2 > 6 && used < static_cast<int>(sizeof shape))
            std::snprintf(shape + used, sizeof shape - used, "x...");
    }
    description d;
    std::snprintf(d.text, sizeof d.text, "a %s %s%s%s array", shape, f.is_sparse ? "sparse " : "",
                  f.is_complex ? "complex " : "", f.class_name);
    return d;
}

// A kind: which arrays it accepts, and what a caller is told otherwise
// ("Argument 3 (lb) must be <requirement>; it is <description>.").
struct kind {
    const char* requirement;
    const char* identifier;
    bool (*accepts)(const array_facts&);
};

// Any array at all; the entry reads only its shape.
inline constexpr kind any_array{"any array", "", [](const array_facts&) { return true; }};

// The data of a real, full double array, read as it is.
inline constexpr kind real_full_double{
    "a real, full double array", "boxdescent:notRealDouble",
    [](const array_facts& f) { return f.is_double && !f.is_complex && !f.is_sparse; }};

// A number: any numeric or logical array, full or sparse, that is not empty;
// its first element is the value (of a sparse array, its first stored one),
// which must be real (see value_of).
inline constexpr kind numeric_scalar{"a numeric or logical scalar", "boxdescent:notScalar", [](const array_facts& f) {
                                         return (f.is_numeric || f.is_logical) && f.numel > 0;
                                     }};

// What the entry makes of an argument once its kind is accepted.
enum class conversion {
    data,       // the array's real doubles (real_full_double)
    row_count,  // its number of rows, below 2^31 (any_array)
    index,      // the value truncated toward zero, which must fit in 32 bits (numeric_scalar)
    truncated,  // the value truncated toward zero; outside 32 bits, INT32_MIN (numeric_scalar)
    value,      // the value as a double (numeric_scalar)
};

// One row of an entry's table.
struct argument_row {
    const char* name;
    kind accepted;
    conversion converted;
};

// Where an argument stands, for messages: "Argument 7 (first_index)".
struct position {
    int number;  // counted from 1, as MATLAB users count
    const char* name;
};

// Raises the error; does not return. The host shows the function's name with
// it, so the message starts with the argument at fault.
[[noreturn]] inline void fail(const char* identifier, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
inline void fail(const char* identifier, const char* format, ...) {
    char message[480];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    mexErrMsgIdAndTxt(identifier, "%s", message);
    std::abort();  // not reached: mexErrMsgIdAndTxt does not return
}

// Raises the kind's error unless the array is of the kind.
inline void require(const kind& k, position at, const mxArray* a) {
    const array_facts f = facts_of(a);
    if (!k.accepts(f)) {
        fail(k.identifier, "Argument %d (%s) must be %s; it is %s.", at.number, at.name, k.requirement,
             describe(f).text);
    }
}

// Every argument of an entry's table checked against its kind, in call order.
template <std::size_t count>
void require_kinds(const argument_row (&table)[count], const mxArray* const prhs[]) {
    for (std::size_t k = 0; k < count; ++k) {
        require(table[k].accepted, {static_cast<int>(k) + 1, table[k].name}, prhs[k]);
    }
}

// Truncation toward zero. NaN, infinities and values whose truncation lies
// outside the signed 32-bit range give INT32_MIN.
inline bool truncates_into_int32(double v) { return v > -2147483649.0 && v < 2147483648.0; }
inline std::int32_t truncate_to_int32(double v) {
    return truncates_into_int32(v) ? static_cast<std::int32_t>(v) : INT32_MIN;
}

// The first element of a numeric or logical array, as a number and its
// imaginary part: of a sparse array its first stored element (0 if it stores
// none), as mxGetScalar defines it. Sparse data is read here rather than
// through mxGetScalar, which some hosts refuse for sparse logical and complex
// arrays.
struct scalar_value {
    double real, imag;
};

template <class T>
double first_of(const void* data) {
    return data != nullptr ? static_cast<double>(*static_cast<const T*>(data)) : 0.0;
}

// The first element of a numeric array's part (real or imaginary), by class.
inline double first_element(const mxArray* a, const void* part) {
    switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS: return first_of<double>(part);
        case mxSINGLE_CLASS: return first_of<float>(part);
        case mxINT8_CLASS: return first_of<std::int8_t>(part);
        case mxUINT8_CLASS: return first_of<std::uint8_t>(part);
        case mxINT16_CLASS: return first_of<std::int16_t>(part);
        case mxUINT16_CLASS: return first_of<std::uint16_t>(part);
        case mxINT32_CLASS: return first_of<std::int32_t>(part);
        case mxUINT32_CLASS: return first_of<std::uint32_t>(part);
        case mxINT64_CLASS: return first_of<std::int64_t>(part);
        case mxUINT64_CLASS: return first_of<std::uint64_t>(part);
        default: return 0.0;
    }
}

inline scalar_value scalar_of(const mxArray* a) {
    if (mxIsSparse(a)) {
        const mwIndex* jc = mxGetJc(a);
        if (jc == nullptr || jc[mxGetN(a)] == 0) return {0.0, 0.0};
        if (mxIsLogical(a)) return {first_of<std::uint8_t>(mxGetData(a)) != 0 ? 1.0 : 0.0, 0.0};
        return {first_of<double>(mxGetData(a)), mxIsComplex(a) ? first_of<double>(mxGetImagData(a)) : 0.0};
    }
    return {mxGetScalar(a), mxIsComplex(a) ? first_element(a, mxGetImagData(a)) : 0.0};
}

// The value of a numeric_scalar argument. A complex value is taken when its
// imaginary part is zero (of either sign), as a real number is; any other
// imaginary part, NaN included, is a mistake the caller is told about.
inline double value_of(position at, const mxArray* a) {
    const scalar_value v = scalar_of(a);
    if (!(v.imag == 0.0)) {
        fail("boxdescent:notReal", "Argument %d (%s) must be real; it is %g%+gi.", at.number, at.name, v.real, v.imag);
    }
    return v.real;
}

// conversion::row_count
inline std::int32_t to_row_count(position at, const mxArray* a) {
    const std::size_t rows = mxGetM(a);
    if (rows > static_cast<std::size_t>(INT32_MAX)) {
        fail("boxdescent:blockTooLarge", "Argument %d (%s) has %llu rows; at most 2147483647 are supported.", at.number,
             at.name, static_cast<unsigned long long>(rows));
    }
    return static_cast<std::int32_t>(rows);
}

// conversion::index: a position, which must be finite and in range.
inline std::int32_t to_index(position at, const mxArray* a) {
    const double v = value_of(at, a);
    if (!truncates_into_int32(v)) {
        fail("boxdescent:badIndex", "Argument %d (%s) must be finite and within the signed 32-bit range; it is %g.",
             at.number, at.name, v);
    }
    return truncate_to_int32(v);
}

// conversion::truncated
inline std::int32_t to_truncated(position at, const mxArray* a) { return truncate_to_int32(value_of(at, a)); }

// conversion::value
inline double to_value(position at, const mxArray* a) { return value_of(at, a); }

// conversion::data
inline const double* to_data(position, const mxArray* a) { return mxGetPr(a); }

// Argument k of an entry's table, converted as the table says:
// converted<table, k>(prhs).
template <const auto& table, int k>
auto converted(const mxArray* const prhs[]) {
    constexpr const argument_row& row = table[k];
    constexpr position at{k + 1, row.name};
    if constexpr (row.converted == conversion::data) {
        return to_data(at, prhs[k]);
    } else if constexpr (row.converted == conversion::row_count) {
        return to_row_count(at, prhs[k]);
    } else if constexpr (row.converted == conversion::index) {
        return to_index(at, prhs[k]);
    } else if constexpr (row.converted == conversion::truncated) {
        return to_truncated(at, prhs[k]);
    } else {
        return to_value(at, prhs[k]);
    }
}

}  // namespace boxdescent::mexargs

#endif
