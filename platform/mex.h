/* The subset of the MATLAB matrix (mx) and MEX (mex) interface that the
 * boxdescent gateway and its host tools use, written for the bundled host.
 * Modules built against it link against libmx and libmex by name, as they
 * would on the real platform. */
#ifndef BOXDESCENT_HOST_MEX_H
#define BOXDESCENT_HOST_MEX_H

#include <stdbool.h>
#include <stddef.h>

#if defined(_WIN32)
#define BOXDESCENT_HOST_IMPORT __declspec(dllimport)
#define BOXDESCENT_MEX_EXPORT __declspec(dllexport)
#else
#define BOXDESCENT_HOST_IMPORT
#define BOXDESCENT_MEX_EXPORT __attribute__((visibility("default")))
#endif

#ifndef BOXDESCENT_HOST_API
#define BOXDESCENT_HOST_API BOXDESCENT_HOST_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef size_t mwSize;
typedef size_t mwIndex;

typedef enum {
    mxUNKNOWN_CLASS,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS
} mxClassID;

typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

/* Queries. */
BOXDESCENT_HOST_API mxClassID mxGetClassID(const mxArray* array);
BOXDESCENT_HOST_API const char* mxGetClassName(const mxArray* array);
BOXDESCENT_HOST_API bool mxIsDouble(const mxArray* array);
BOXDESCENT_HOST_API bool mxIsNumeric(const mxArray* array);
BOXDESCENT_HOST_API bool mxIsLogical(const mxArray* array);
BOXDESCENT_HOST_API bool mxIsComplex(const mxArray* array);
BOXDESCENT_HOST_API bool mxIsSparse(const mxArray* array);
BOXDESCENT_HOST_API bool mxIsEmpty(const mxArray* array);
BOXDESCENT_HOST_API size_t mxGetM(const mxArray* array);
/* Product of all dimensions after the first. */
BOXDESCENT_HOST_API size_t mxGetN(const mxArray* array);
BOXDESCENT_HOST_API size_t mxGetNumberOfElements(const mxArray* array);
BOXDESCENT_HOST_API mwSize mxGetNumberOfDimensions(const mxArray* array);
BOXDESCENT_HOST_API const mwSize* mxGetDimensions(const mxArray* array);
/* Bytes per element of the array's data (of each part, if complex); 0 for a struct. */
BOXDESCENT_HOST_API size_t mxGetElementSize(const mxArray* array);

/* Data. */
BOXDESCENT_HOST_API double mxGetScalar(const mxArray* array); /* first element (sparse: first stored), real part */
BOXDESCENT_HOST_API double* mxGetPr(const mxArray* array);    /* real part, column-major */
BOXDESCENT_HOST_API double* mxGetPi(const mxArray* array);
BOXDESCENT_HOST_API void* mxGetData(const mxArray* array);
BOXDESCENT_HOST_API void* mxGetImagData(const mxArray* array);
BOXDESCENT_HOST_API mwIndex* mxGetIr(const mxArray* array); /* sparse: row of each stored element */
BOXDESCENT_HOST_API mwIndex* mxGetJc(const mxArray* array); /* sparse: n + 1 column starts */

/* Structs and strings. */
BOXDESCENT_HOST_API bool mxIsStruct(const mxArray* array);
BOXDESCENT_HOST_API bool mxIsChar(const mxArray* array);
BOXDESCENT_HOST_API int mxGetNumberOfFields(const mxArray* array);
BOXDESCENT_HOST_API const char* mxGetFieldNameByNumber(const mxArray* array, int field);
BOXDESCENT_HOST_API int mxGetFieldNumber(const mxArray* array, const char* name);
/* The field's value at element index, or NULL (no such field, or not set). */
BOXDESCENT_HOST_API mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name);
/* Takes over value; an earlier value of the field is destroyed. */
BOXDESCENT_HOST_API void mxSetField(mxArray* array, mwIndex index, const char* name, mxArray* value);
/* Copies the characters with a terminating zero; 0, or 1 when they do not fit. */
BOXDESCENT_HOST_API int mxGetString(const mxArray* array, char* buffer, mwSize size);

/* Creation and destruction; the creators return NULL when memory runs out. */
BOXDESCENT_HOST_API mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
BOXDESCENT_HOST_API mxArray* mxCreateDoubleScalar(double value);
BOXDESCENT_HOST_API mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID class_id,
                                                  mxComplexity complexity);
BOXDESCENT_HOST_API mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID class_id, mxComplexity complexity);
BOXDESCENT_HOST_API mxArray* mxCreateLogicalArray(mwSize ndim, const mwSize* dims);
BOXDESCENT_HOST_API mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n);
BOXDESCENT_HOST_API mxArray* mxCreateCharArray(mwSize ndim, const mwSize* dims);
BOXDESCENT_HOST_API mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
BOXDESCENT_HOST_API mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
BOXDESCENT_HOST_API mxArray* mxCreateString(const char* text);
BOXDESCENT_HOST_API mxArray* mxCreateLogicalScalar(bool value);
BOXDESCENT_HOST_API mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames);
BOXDESCENT_HOST_API mxArray* mxDuplicateArray(const mxArray* array);
BOXDESCENT_HOST_API void mxDestroyArray(mxArray* array);

/* MEX services. mexErrMsgIdAndTxt does not return: it ends the current
 * mexFunction call and hands the identifier and message to the host. */
BOXDESCENT_HOST_API int mexPrintf(const char* format, ...);
BOXDESCENT_HOST_API void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((noreturn, format(printf, 2, 3)))
#endif
    ;

/* Shows the warning (the host may be told to keep it quiet, or to collect it),
 * and returns. */
BOXDESCENT_HOST_API void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* The gateway every module exports. */
BOXDESCENT_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
