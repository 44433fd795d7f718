/*
 * Turns a list of arguments into training options, stopping at the first one that is not a flag. A
 * flag's value is checked as it is read, while rules that join several flags wait until the end,
 * since flags may come in any order. A refusal is returned as text; by then the output may already
 * hold the earlier flags, but the caller's index is unchanged. Class weights accumulate when
 * repeated.
 */
#include "svm/train_flags.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/kernel_gamma.h"
#include "kernel/kernel_names.h"

namespace boxdescent::svm {
namespace {

// Accepts the text only if it is one finite number from its start to its last character: an empty
// string, "3x", "nan" and an overflowing "1e999" all fail. v is written even on failure, so
// callers must look at the result first.
bool parse_number(const char* text, double& v) {
    char* end = nullptr;
    v = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(v);
}

}  // namespace

std::string parse_train_flags(const std::vector<std::string>& args, std::size_t& next, train_flags& out) {
    train_options& o = out.options;
    std::size_t arg = 0;
    // A lone "-" is too short to be a flag and ends the loop like any other plain argument.
    for (; arg < args.size() && args[arg].size() > 1 && args[arg][0] == '-'; ++arg) {
        const std::string& flag = args[arg];
        if (flag == "-q") {
            out.quiet = true;
            continue;
        }
        // A bare "-w" is not caught here and ends as an unknown option, because w is missing from
        // the list of letters below.
        if (flag.size() > 2 && flag[1] == 'w') {
            // -w<label> weight, as svm-train spells it.
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so a stale error
            // would refuse a good label.
            errno = 0;
            const long label = std::strtol(flag.c_str() + 2, &end, 10);
            // The range test matters where long is wider than int: without it the cast below could
            // change the label.
            if (*end != '\0' || errno != 0 || label < INT_MIN || label > INT_MAX)
                return "option " + flag + ": -w needs a whole class label, as in -w1 or -w-1";
            double w = 0;
            if (arg + 1 >= args.size() || !parse_number(args[arg + 1].c_str(), w))
                return "option " + flag + " needs a number";
            if (w < 0) return "option " + flag + ": a class weight must not be negative";
            o.weights.emplace_back(static_cast<int>(label), w);
            // Steps over the weight; the loop's own increment then steps over the flag.
            ++arg;
            continue;
        }
        if (flag.size() != 2 || std::strchr("stgdrcpemhnjovb", flag[1]) == nullptr) return "unknown option " + flag;
        if (arg + 1 >= args.size()) return "option " + flag + " needs a value";
        double v = 0;
        // The next argument is taken as the value whatever it starts with, so "-r -1" reads -1 as
        // a number and not as a flag.
        if (!parse_number(args[++arg].c_str(), v)) return "option " + flag + " needs a number, not '" + args[arg] + "'";
        const bool whole = v == std::floor(v);
        switch (flag[1]) {
            case 's':
                // Whole and in range before the cast, which relies on svm_type's values following
                // this numbering.
                if (!whole || v < 0 || v > 4)
                    return "-s must be 0 (C-SVC), 1 (nu-SVC), 2 (one-class), 3 (epsilon-SVR) or 4 (nu-SVR)";
                o.type = static_cast<svm_type>(static_cast<int>(v));
                break;
            case 'b':
                if (v != 0 && v != 1) return "-b must be 0 or 1";
                o.probability = v == 1;
                break;
            case 't':
                if (!whole || v < 0 || v >= kernel_count) return "-t must be 0, 1, 2, 3 or 4";
                out.precomputed = v == precomputed_kernel;
                // The kernel kind is left as it was, since precomputed is carried by its own
                // field; a later -t with another kernel clears that field again.
                if (out.precomputed) break;
                o.kernel.kind = kernel_namings[static_cast<int>(v)].kind;
                break;
            case 'g':
                // As in svm-train, 0 stands for the default; a negative gamma is refused.
                if (!gamma_allowed(v)) {
                    char why[160];
                    std::snprintf(why, sizeof why, negative_gamma_message, v);
                    return why;
                }
                o.kernel.gamma = v;
                // "-g 0" counts as not given, the same as leaving the flag out.
                out.gamma_given = v != 0;
                break;
            case 'd':
                if (!whole || v < 0 || v > 1000) return "-d must be a whole number in [0, 1000]";
                o.kernel.degree = static_cast<std::int32_t>(v);
                break;
            case 'r': o.kernel.coef0 = v; break;
            case 'p':
                if (v < 0) return "-p must not be negative";
                o.p = v;
                break;
            case 'c':
                if (!(v > 0)) return "-c must be positive";
                o.C = v;
                break;
            case 'e':
                if (!(v > 0)) return "-e must be positive";
                o.eps = v;
                break;
            case 'm':
                if (!(v > 0 && v <= 1e9)) return "-m must be a positive number of megabytes";
                o.cache_mb = v;
                break;
            case 'h':
                if (v != 0 && v != 1) return "-h must be 0 or 1";
                o.shrinking = v == 1;
                break;
            case 'n':
                // Checked below, for the types that use it (svm-train accepts any nu for the others).
                o.nu = v;
                break;
            case 'j':
                if (!threads_allowed(v)) return threads_rule();
                o.threads = static_cast<int>(v);
                break;
            case 'o':
                if (v != 0 && v != 1) return "-o must be 0 or 1";
                o.offset = v == 1;
                break;
            case 'v':
                // The upper limit keeps the value within a 32-bit integer for the cast below.
                if (!whole || v < 2 || v > 1e9) return "-v needs a whole number of folds, at least 2";
                out.folds = static_cast<std::int32_t>(v);
                break;
        }
    }
    // These checks need the final type: "-n 2" is accepted with -s 0 but refused with -s 1,
    // whichever flag comes first.
    const bool nu_type = o.type == svm_type::nu_svc || o.type == svm_type::one_class || o.type == svm_type::nu_svr;
    if (nu_type && !(o.nu > 0 && o.nu <= 1)) return "-n (nu) must be in (0, 1]";
    if (!o.offset && o.type != svm_type::c_svc && o.type != svm_type::epsilon_svr)
        return "-o 0 (no offset) is for -s 0 and -s 3 only: the nu types and one-class need their offset";
    // As svm-train 3.24, which has none for this type.
    if (o.probability && o.type == svm_type::one_class) return "one-class SVM probability output not supported yet";
    // Set on success only, to the first argument left over.
    next = arg;
    return std::string();
}

// Infinity equals its own floor but fails the upper limit, and a NaN fails the first comparison.
bool threads_allowed(double v) { return v == std::floor(v) && v >= 1 && v <= qp_max_threads; }

// The string is static, so the returned pointer stays valid after the call and the caller must not
// free it.
const char* threads_rule() {
    static const std::string rule = "-j must be a whole number in [1, " + std::to_string(qp_max_threads) + "]";
    return rule.c_str();
}

}  // namespace boxdescent::svm
