// The checks by name of the entries whose arguments are structs, options
// and arrays of data rather than a table of kinds (boxdescent_solve,
// boxdescent_svm_predict): each names what it checks in its message and
// raises the error itself, on the rules and messages of argument_kinds.h.
// Apart from that header so that an entry's list of identifiers (its help)
// holds only those it can raise: the block modules include only the other.
#ifndef BOXDESCENT_MEX_NAMED_CHECKS_H
#define BOXDESCENT_MEX_NAMED_CHECKS_H

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "mex.h"
#include "mex/argument_kinds.h"

namespace boxdescent::mexargs {

inline description describe(const mxArray* a) { return describe(facts_of(a)); }

// What names an argument or a field in a message: "argument 2 (c)" or
// "field X of argument 1 (Q)".
using what = const char*;

inline bool real_double(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a); }

// Also two-dimensional: a matrix.
inline bool real_double_matrix(const mxArray* a) { return real_double(a) && mxGetNumberOfDimensions(a) == 2; }

inline void require_real_double(const mxArray* a, what name, bool sparse_allowed) {
    if (!real_double(a) || (!sparse_allowed && mxIsSparse(a))) {
        fail("boxdescent:notRealDouble", "%s must be a real%s double array; it is %s.", name,
             sparse_allowed ? "" : ", full", describe(a).text);
    }
}

inline bool is_vector_of(const mxArray* a, std::size_t n) {
    return mxGetNumberOfDimensions(a) == 2 && (mxGetM(a) == 1 || mxGetN(a) == 1) && mxGetNumberOfElements(a) == n;
}

// A full real double vector of n finite (or, for bounds, non-NaN) values.
inline const double* require_vector(const mxArray* a, what name, std::size_t n, bool infinities_allowed) {
    require_real_double(a, name, false);
    if (!is_vector_of(a, n)) {
        fail("boxdescent:sizeMismatch", "%s must be a vector of N = %llu elements; it is %s.", name,
             static_cast<unsigned long long>(n), describe(a).text);
    }
    const double* v = mxGetPr(a);
    for (std::size_t i = 0; i < n; ++i) {
        if (infinities_allowed ? std::isnan(v[i]) : !std::isfinite(v[i])) {
            fail(infinities_allowed ? "boxdescent:badBounds" : "boxdescent:notFinite",
                 "%s must hold %s; element %llu is %g.", name,
                 infinities_allowed ? "no NaN (infinite bounds are allowed)" : "finite values only",
                 static_cast<unsigned long long>(i + 1), v[i]);
        }
    }
    return v;
}

inline double require_scalar(const mxArray* a, what name) {
    if (!(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1 || mxIsSparse(a)) {
        fail("boxdescent:badOption", "%s must be a real scalar; it is %s.", name, describe(a).text);
    }
    return mxGetScalar(a);
}

// A character array's text into buffer (size bytes, the ending zero
// included): false when it does not fit. A NUL among the characters is
// raised as identifier: C would end the text there and silently drop the
// rest (flags, a file name's tail, an option's).
inline bool text_into(const mxArray* a, char* buffer, std::size_t size, const char* identifier, what name) {
    if (mxGetString(a, buffer, size) != 0) return false;
    const std::size_t length = std::strlen(buffer);
    if (length != mxGetNumberOfElements(a)) {
        fail(identifier, "%s holds a NUL character (character %llu); text may not.", name,
             static_cast<unsigned long long>(length + 1));
    }
    return true;
}

// A short string option, in a buffer of its own: raising an error skips
// every destructor, so nothing on the way to a check may own memory.
struct short_text {
    char text[64];
    bool is(const char* s) const { return std::strcmp(text, s) == 0; }
};

inline short_text require_string(const mxArray* a, what name) {
    if (!mxIsChar(a) || mxGetM(a) > 1) {
        fail("boxdescent:badOption", "%s must be a character string; it is %s.", name, describe(a).text);
    }
    short_text t{""};
    if (!text_into(a, t.text, sizeof t.text, "boxdescent:badOption", name)) {
        fail("boxdescent:badOption", "%s is too long to be one of its values.", name);
    }
    return t;
}

// Every field of a struct must be one of the names given.
inline void require_known_fields(const mxArray* s, what name, std::initializer_list<const char*> known) {
    if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1) {
        fail("boxdescent:badOption", "%s must be a scalar struct; it is %s.", name, describe(s).text);
    }
    const int count = mxGetNumberOfFields(s);
    for (int k = 0; k < count; ++k) {
        const char* field = mxGetFieldNameByNumber(s, k);
        bool found = false;
        for (const char* n : known) found = found || std::strcmp(n, field) == 0;
        if (!found) {
            char list[200] = "";
            for (const char* n : known) {
                if (list[0] != '\0') std::strncat(list, ", ", sizeof list - std::strlen(list) - 1);
                std::strncat(list, n, sizeof list - std::strlen(list) - 1);
            }
            fail("boxdescent:unknownField", "%s has a field '%s', which is not one of: %s.", name, field, list);
        }
    }
}

// The threads asked for when only `started` could start at once
// (startable_threads): OpenMP's runtime would end the session instead.
inline void require_threads_started(int threads, int started, const char* reason, what name) {
    if (started >= threads) return;
    fail("boxdescent:threadsUnavailable",
         "%s asks for %d threads, but only %d could be started (%s); ask for at most %d.", name, threads, started,
         reason, started);
}

// Every stored value finite (of a sparse array, its stored elements).
inline void require_finite(const mxArray* a, what name) {
    const std::size_t stored = mxIsSparse(a) ? mxGetJc(a)[mxGetN(a)] : mxGetNumberOfElements(a);
    const double* v = mxGetPr(a);
    for (std::size_t p = 0; p < stored; ++p) {
        if (!std::isfinite(v[p])) fail("boxdescent:notFinite", "%s must hold finite values only.", name);
    }
}

}  // namespace boxdescent::mexargs

#endif
