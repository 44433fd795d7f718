// The bundled host's MEX library: printing, warnings, errors that end the current call,
// and the host-side entry that calls a module's mexFunction.
#define BOXDESCENT_HOST_API BOXDESCENT_MEX_EXPORT
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/mex_host.h"

#if defined(__MINGW32__)
// The C99 formatter, so that infinities and NaNs print as on every other host.
#define boxdescent_vsnprintf __mingw_vsnprintf
#else
#define boxdescent_vsnprintf std::vsnprintf
#endif

namespace {

// Points to the jump buffer of the innermost mexHostCall running on this thread, and is null
// outside one. Like the texts and sinks below it is per thread, so an error on one thread cannot
// jump into another's stack.
thread_local std::jmp_buf* error_jump = nullptr;
thread_local std::string error_id;
thread_local std::string error_message;
thread_local mex_print_sink print_sink = nullptr;
thread_local void* print_context = nullptr;
thread_local mex_warning_sink warning_sink = nullptr;
thread_local void* warning_context = nullptr;

// Measures and formats in one pass: vsnprintf returns the full length even when the text is cut.
// Up to 511 characters come from the stack buffer; 512 or more need the second pass, since the
// ending zero takes a place too.
std::string format_text(const char* format, va_list args) {
    char small[512];
    va_list again;
    // The first pass uses up args, so the second needs its own copy, taken beforehand.
    va_copy(again, args);
    const int length = boxdescent_vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (length < 0) {
        text = "(unformattable text)";
    } else if (static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        // One place more than the text for the ending zero vsnprintf writes, trimmed off
        // afterwards.
        text.resize(static_cast<std::size_t>(length) + 1);
        boxdescent_vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

}  // namespace

extern "C" {

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    if (print_sink != nullptr) {
        print_sink(print_context, text.c_str());
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return static_cast<int>(text.size());
}

// Does not return: the texts go into thread-local strings, which outlast the abandoned frames, and
// control resumes in mexHostCall. The jump runs no destructors in the frames it skips, so a module
// must own nothing that needs one when it raises an error.
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    va_list args;
    va_start(args, format);
    error_message = format_text(format, args);
    va_end(args);
    error_id = identifier != nullptr ? identifier : "";
    if (error_jump == nullptr) {
        std::fprintf(stderr, "mexErrMsgIdAndTxt outside a mexFunction call: %s: %s\n", error_id.c_str(),
                     error_message.c_str());
        std::abort();
    }
    std::longjmp(*error_jump, 1);
}

void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = format_text(format, args);
    va_end(args);
    if (warning_sink != nullptr) {
        warning_sink(warning_context, identifier != nullptr ? identifier : "", message.c_str());
    } else {
        std::fflush(stdout);  // after what the module printed before it
        std::fprintf(stderr, "Warning: %s\n", message.c_str());
        std::fflush(stderr);
    }
}

// Returns 0 when fn returns and 1 when it raised an error. Calls may nest: the outer buffer is put
// back on both paths, so a later error in the outer module lands in the outer call.
int mexHostCall(mex_function_fn fn, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    std::jmp_buf here;
    std::jmp_buf* const outer_jump = error_jump;
    error_id.clear();
    error_message.clear();
    error_jump = &here;
    // Gives 0 when first reached and 1 when mexErrMsgIdAndTxt jumps back here. outer_jump is set
    // before this point and never changed, so it can still be read after the jump.
    if (setjmp(here) != 0) {
        error_jump = outer_jump;
        return 1;
    }
    fn(nlhs, plhs, nrhs, prhs);
    error_jump = outer_jump;
    return 0;
}

// The pointers belong to this thread's strings and hold until its next mexHostCall or error
// changes them.
const char* mexHostErrorId(void) { return error_id.c_str(); }
const char* mexHostErrorMessage(void) { return error_message.c_str(); }

void mexHostSetPrintSink(mex_print_sink sink, void* context) {
    print_sink = sink;
    print_context = context;
}

void mexHostSetWarningSink(mex_warning_sink sink, void* context) {
    warning_sink = sink;
    warning_context = context;
}

}  // extern "C"
