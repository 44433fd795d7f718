// libFuzzer target: arbitrary bytes as the replay tool's input MAT-file, under
// AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer. Reading
// must either refuse the file with a reason or give the eleven arguments in
// the classes the tool promises; it never crashes, leaks or reads outside a
// buffer, and an uncompressed version 5 file never yields more elements than
// it has bytes.
//
// Version 7.3 files (HDF5) are left out: the HDF5 library's own parser
// overflows its buffers on crafted files (this target found one within a
// minute), which no caller can mend. The tool runs its work in a child
// process, so that such a crash is reported as a damaged file instead.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/scratch_file.h"
#include "platform/mex_host.h"
#include "tools/mat_arguments.h"
#include "tools/mat_layout.h"

namespace {

using boxdescent::fuzz::violated;

const std::string& scratch_path() { return boxdescent::fuzz::scratch_path("mat-fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const boxdescent::host::mat_file_layout layout =
        boxdescent::host::read_mat_layout(reinterpret_cast<const unsigned char*>(data), size);
    if (!layout.is_v5 && layout.problem.empty()) return 0;  // version 7.3: HDF5
    FILE* f = std::fopen(scratch_path().c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        violated("cannot write the scratch file");

    const long long live = mxHostLiveArrays();
    {
        std::vector<boxdescent::host::array_ptr> arguments;
        std::string why;
        const bool ok = boxdescent::host::read_call_arguments(scratch_path(), arguments, why);
        if (!ok && why.empty()) violated("a refusal without a reason");
        if (ok) {
            if (arguments.size() != 11) violated("success without the eleven arguments");
            std::size_t elements = 0;
            for (std::size_t k = 0; k < arguments.size(); ++k) {
                const mxArray* a = arguments[k].get();
                const bool array_argument = k == 0 || (k >= 2 && k <= 5);
                if (array_argument && (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a))) {
                    violated("an array argument that is not real double", std::to_string(k));
                }
                if (!array_argument && !(mxIsNumeric(a) || mxIsLogical(a))) violated("a non-numeric argument");
                if (k >= 6 && mxGetNumberOfElements(a) == 0) violated("an empty scalar argument");
                elements += mxGetNumberOfElements(a);
            }
            bool compressed = false;
            for (const auto& v : layout.variables) compressed = compressed || v.compressed;
            if (!compressed && elements > size) violated("more elements than the file has bytes");
        }
    }
    if (mxHostLiveArrays() != live) violated("reading left an array behind");
    return 0;
}
