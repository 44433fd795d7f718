// Runs one whole-problem entry (boxdescent_solve, boxdescent_svm_predict,
// boxdescent_svm_train or boxdescent_svm_file, told apart by the module's file name) on a fixed
// table of calls and prints a transcript of every outcome: status, error
// identifier and message, printed text, and every result down to the bits
// of its doubles. Built for every platform, so that two builds of an entry
// can be compared byte for byte. A clock reading (info.seconds) is the one value left out.
//
//   entry-runner MODULE
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tests/support/call_harness.h"
#include "tests/support/transcript.h"

namespace {

using namespace boxdescent::testing;
using boxdescent::host::array_ptr;

// Prints the class, the size and then the contents, calling itself for struct fields, so a struct
// inside a struct comes out whole. A 3 by 4 sparse matrix starts "sparse double 3x4". Only struct,
// char, logical and double arrays have contents printed; another class shows its name and size
// alone.
void print_array(const mxArray* a) {
    std::printf("%s%s", mxIsSparse(a) ? "sparse " : "", mxGetClassName(a));
    for (mwSize d = 0; d < mxGetNumberOfDimensions(a); ++d) {
        std::printf("%s%llu", d == 0 ? " " : "x", static_cast<unsigned long long>(mxGetDimensions(a)[d]));
    }
    if (mxIsStruct(a)) {
        // A struct array is walked element by element, then field by field in stored order, so a
        // change in the order of the fields shows in the transcript too. The element number is
        // printed from 1, as in MATLAB.
        for (mwIndex k = 0; k < mxGetNumberOfElements(a); ++k) {
            for (int f = 0; f < mxGetNumberOfFields(a); ++f) {
                const char* name = mxGetFieldNameByNumber(a, f);
                std::printf("\n  (%llu).%s ", static_cast<unsigned long long>(k + 1), name);
                const mxArray* v = mxGetField(a, k, name);
                if (v == nullptr) {
                    // A field without a value is told apart from a field that holds an empty
                    // array, which would print as a class with a 0x0 size.
                    std::fputs("unset", stdout);
                } else if (std::strcmp(name, "seconds") != 0) {
                    // A field called "seconds" keeps its name in the transcript but not its value,
                    // at whatever depth it is found. The field's presence is thus still compared
                    // between builds, while its clock reading is not.
                    print_array(v);
                }
            }
        }
    } else if (mxIsChar(a)) {
        // A string's storage, which gcc cannot take for null as it does a vector's data().
        std::string text(mxGetNumberOfElements(a) + 1, '\0');
        // mxGetString writes a terminating zero after the characters and needs room for it, hence
        // the one element more than the array has.
        mxGetString(a, &text[0], text.size());
        std::printf(" '%s'", text.c_str());
    } else if (mxIsLogical(a)) {
        const auto* v = static_cast<const unsigned char*>(mxGetData(a));
        for (std::size_t k = 0; k < mxGetNumberOfElements(a); ++k) std::printf(" %u", v[k]);
    } else if (mxIsDouble(a)) {
        // The last entry of the column starts is the count of stored elements. Reading m times n
        // values from a sparse array would run past its storage. Only the stored values are
        // printed, without their row indices.
        const std::size_t stored = mxIsSparse(a) ? mxGetJc(a)[mxGetN(a)] : mxGetNumberOfElements(a);
        const double* v = mxGetPr(a);
        for (std::size_t k = 0; k < stored; ++k) {
            std::uint64_t b;
            // The bits are copied out rather than printed as a decimal, so that a difference in
            // the last place shows, and -0.0 differs from 0.0. The value 1.0 prints as
            // 3ff0000000000000. memcpy is the way to read them without breaking the aliasing
            // rules.
            std::memcpy(&b, v + k, sizeof b);
            std::printf(" %016" PRIx64, b);
        }
    }
}

// A message that holds a clock reading is left out (shown as "-"), and so
// are the seconds of printed summary lines ("..., 0.01 s"): on a loaded host
// the same solve takes a hundredth longer.
void report(const std::string& name, const call_outcome& out, bool timed_message = false) {
    // One case is a block of labelled lines in fixed order. Message and printed text go through
    // print_escaped, and the result lines carry the arrays. A failed call is reported like one
    // that succeeds, so refusals are compared between builds as well.
    std::printf("case %s\nstatus %d\nid %s\nmessage ", name.c_str(), out.status, out.id.c_str());
    print_escaped(timed_message ? "-" : out.message);
    std::fputs("\nprinted ", stdout);
    // Matches a decimal number followed by the lone unit s: "0.01 s" becomes "- s". The word
    // boundary leaves text such as "0.5 steps" untouched. The expression is static because
    // building a regex is costly and this runs for every case. It is applied to the printed text
    // only, never to the message.
    static const std::regex clock(R"([0-9]+\.[0-9]+ s\b)");
    print_escaped(std::regex_replace(out.printed, clock, "- s"));
    std::fputs("\nresult", stdout);
    // A call that returned nothing leaves the bare word "result". The line for the second result
    // is missing altogether when there is none.
    if (out.result) {
        std::fputs(" ", stdout);
        print_array(out.result.get());
    }
    if (out.second) {
        std::fputs("\nsecond ", stdout);
        print_array(out.second.get());
    }
    std::fputs("\n", stdout);
}

// A call with two results asked for (unless nlhs says otherwise), reported.
void run(const boxdescent::host::mex_module& module, const std::string& name, const std::vector<array_ptr>& args,
         int nlhs = 2) {
    // The module is handed borrowed pointers. The arrays stay owned by args, which must outlive
    // the call, and the caller may use the same args for another run.
    std::vector<const mxArray*> prhs;
    for (const array_ptr& a : args) prhs.push_back(a.get());
    report(name, call_module(module, prhs, nlhs));
}

array_ptr text(const char* s) { return array_ptr(mxCreateString(s)); }
// A 0x0 matrix, which stands for an argument that is not given when later ones follow it, such as
// the start vector ahead of the options.
array_ptr empty() { return doubles(0, 0, {}); }

// A field and its value, and an argument, as brace-enclosed lists hold them
// (their elements are const; the arrays are moved out all the same).
struct named {
    const char* name;
    mutable array_ptr value;
};
struct argument {
    // Left implicit on purpose of use: it lets a braced list of array_ptr values convert to the
    // arguments that list() takes.
    argument(array_ptr a) : value(std::move(a)) {}
    mutable array_ptr value;
};

// Gathers move-only arrays into a vector, which an initializer list alone cannot fill because it
// hands out const elements to copy. The entries of args are null afterwards, so callers pass
// copy(...) for an array they need again.
std::vector<array_ptr> list(std::initializer_list<argument> args) {
    std::vector<array_ptr> out;
    for (const argument& a : args) out.push_back(std::move(a.value));
    return out;
}

// A struct of one element with the fields given (a null value leaves one unset).
array_ptr record(const named* begin, const named* end) {
    // The names are collected first because the struct is created with its full set of fields.
    // They keep the order given, which is also the order in which print_array would show them.
    std::vector<const char*> names;
    for (const named* f = begin; f != end; ++f) names.push_back(f->name);
    array_ptr s(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
    for (const named* f = begin; f != end; ++f) {
        // The struct takes ownership of the value, so it is released from its array_ptr here.
        // Keeping it in both would free it twice.
        if (f->value) mxSetField(s.get(), 0, f->name, f->value.release());
    }
    return s;
}
array_ptr record(std::initializer_list<named> fields) { return record(fields.begin(), fields.end()); }

// A copy of a struct with one field replaced (or added).
array_ptr with_field(const array_ptr& s, const char* name, array_ptr value) {
    // The source struct is left as it was: the fields that stay are duplicated, and the new struct
    // owns the copies. The names are pointers into s, so s must live until record() has built the
    // result. In nested calls the inner temporary does, as it lasts to the end of the full
    // expression.
    std::vector<named> fields;
    bool found = false;
    for (int f = 0; f < mxGetNumberOfFields(s.get()); ++f) {
        const char* n = mxGetFieldNameByNumber(s.get(), f);
        const bool replaced = std::strcmp(n, name) == 0;
        found = found || replaced;
        // A replaced field keeps its position. The value is moved at most once, since field names
        // within a struct are unique, and is then null.
        fields.push_back({n, replaced ? std::move(value) : array_ptr(mxDuplicateArray(mxGetField(s.get(), 0, n)))});
    }
    // A name that was not found goes last. The refused calls use this to add fields that the
    // module does not know, such as "sigma".
    if (!found) fields.push_back({name, std::move(value)});
    return record(fields.data(), fields.data() + fields.size());
}

array_ptr copy(const array_ptr& a) { return array_ptr(mxDuplicateArray(a.get())); }

// The compressed-column form of a full double matrix (its zeros not stored).
array_ptr sparse_of(const array_ptr& full) {
    // Two passes: the first counts the nonzeros to size the storage, the second fills it. For the
    // matrix [0 2; 3 0], stored by columns as 0 3 2 0, this gives jc = 0 1 2, ir = 1 0 and pr = 3
    // 2. NaN compares unequal to zero and is stored, while -0.0 is dropped.
    const std::size_t m = mxGetM(full.get()), n = mxGetN(full.get());
    const double* v = mxGetPr(full.get());
    std::size_t nnz = 0;
    for (std::size_t k = 0; k < m * n; ++k) nnz += v[k] != 0.0;
    array_ptr s(mxCreateSparse(m, n, nnz, mxREAL));
    mwIndex* jc = mxGetJc(s.get());
    mwIndex* ir = mxGetIr(s.get());
    double* pr = mxGetPr(s.get());
    std::size_t p = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // A column's start is noted before its entries are added, so an empty column has the same
        // start as the next one. Rows are visited from the top, which leaves the row indices
        // ascending within a column, as the format demands.
        jc[j] = p;
        for (std::size_t i = 0; i < m; ++i) {
            if (v[i + j * m] != 0.0) {
                ir[p] = i;
                pr[p++] = v[i + j * m];
            }
        }
    }
    // The column starts have n + 1 entries. This last one is the total count, which print_array
    // reads back as the number of stored values.
    jc[n] = p;
    return s;
}

// Samples as columns (dims x n), some entries zero so that the sparse form differs.
array_ptr samples(problem_generator& gen, std::size_t dims, std::size_t n) {
    std::vector<double> v(dims * n);
    // The second draw is made only when the first is not zero, so how far the generator advances
    // depends on the values it gives. A change here shifts the inputs of the cases that follow in
    // the same table.
    for (double& x : v) x = gen.below(4) == 0 ? 0.0 : gen.unit() * 2.0 - 1.0;
    return doubles(dims, n, v);
}

array_ptr labels(problem_generator& gen, std::size_t n) {
    std::vector<double> y(n);
    for (double& v : y) v = gen.below(2) ? 1.0 : -1.0;
    return column(y);
}

// Q = B'B + I of n variables, diagonally dominant enough to be positive definite.
array_ptr dense_q(problem_generator& gen, std::size_t n, bool banded) {
    // Entries are drawn for the lower triangle and mirrored, which makes the matrix exactly
    // symmetric. Off the diagonal an entry is a draw less 0.5; on it, 1 plus a draw times n, so
    // the diagonal grows with the size.
    std::vector<double> q(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            // In the banded form an entry more than two places from the diagonal stays zero and
            // takes no draw. A row has at most five nonzeros, whatever n is, which gives sparse_of
            // something to leave out. For n of 1 or 2 nothing is skipped.
            if (banded && i - j > 2) continue;
            const double v = i == j ? 1.0 + gen.unit() * static_cast<double>(n) : gen.unit() - 0.5;
            q[i + j * n] = q[j + i * n] = v;
        }
    }
    return doubles(n, n, q);
}

std::vector<double> uniform(problem_generator& gen, std::size_t n, double low, double high) {
    std::vector<double> v(n);
    for (double& x : v) x = low + (high - low) * gen.unit();
    return v;
}

array_ptr options(std::initializer_list<named> fields) { return record(fields); }

// One generator with a fixed seed feeds the table from top to bottom, so the order of the cases is
// part of their input. A case put in the middle that draws numbers changes the problems after it,
// and transcripts from before and after such a change no longer compare.
void solve_table(const boxdescent::host::mex_module& m) {
    problem_generator gen(2026);
    // Dense and sparse Q, with and without a start, finite and infinite bounds.
    for (std::size_t n : {1, 2, 7, 40, 200}) {
        for (bool banded : {false, true}) {
            const array_ptr Q = dense_q(gen, n, banded);
            const array_ptr c = column(uniform(gen, n, -2.0, 2.0));
            // Lower bounds are scaled to lie from -1 to 0 and upper ones from 0 to 1, so that zero
            // is inside the box and no pair of bounds is crossed.
            const array_ptr lb = column(uniform(gen, n, -1.0, 0.0));
            std::vector<double> upper = uniform(gen, n, 0.0, 1.0);
            // The second variable has no upper limit, so finite and infinite bounds meet in one
            // problem. With a single variable there is no second one, and the write would be out
            // of range.
            if (n > 1) upper[1] = std::numeric_limits<double>::infinity();
            const array_ptr ub = column(upper);
            const array_ptr a0 = column(uniform(gen, n, -2.0, 2.0));  // partly outside the box
            const std::string size = std::to_string(n) + (banded ? " banded" : "");
            run(m, "dense " + size, list({copy(Q), copy(c), copy(lb), copy(ub)}));
            run(m, "dense " + size + ", a0, eps 1e-9, final line",
                list({copy(Q), copy(c), copy(lb), copy(ub), copy(a0),
                      options({{"eps", scalar(1e-9)}, {"display", text("final")}})}));
            run(m, "sparse " + size, list({sparse_of(Q), copy(c), copy(lb), copy(ub), copy(a0)}));
            // The empty third argument takes the place of the lower bounds and the empty fifth
            // that of the start, which keeps the options in sixth place.
            run(m, "sparse " + size + ", unbounded below, no shrinking",
                list({sparse_of(Q), copy(c), empty(), copy(ub), empty(), options({{"shrinking", scalar(0)}})}));
        }
    }
    // Kernel Hessians as an SVM's dual: labels, each kernel, dense and sparse
    // samples, a small cache, several working sets and thread counts.
    struct kernel_case {
        const char* kernel;
        std::size_t dims, n;
    };
    // The sizes sit on both sides of the small cache used below. In single precision a full 90 by
    // 90 kernel is about 32 kB and would fit in 0.05 MB, while 300 by 300 is 360 kB and 1500 by
    // 1500 is 9 MB, so columns have to be dropped and computed again.
    for (const kernel_case& k : {kernel_case{"rbf", 5, 300}, kernel_case{"linear", 3, 250}, kernel_case{"poly", 4, 120},
                                 kernel_case{"sigmoid", 6, 90}, kernel_case{"rbf", 2, 1500}}) {
        const array_ptr X = samples(gen, k.dims, k.n);
        const array_ptr y = labels(gen, k.n);
        const array_ptr c = column(std::vector<double>(k.n, -1.0));
        const array_ptr lb = column(std::vector<double>(k.n, 0.0));
        const array_ptr ub = column(std::vector<double>(k.n, 1.0));
        // Builds a new kernel struct per call, because list() takes over what it is given. The
        // samples come as a parameter so that the same labels and kernel settings serve the dense
        // and the sparse form.
        auto kernel = [&](array_ptr samples_array) {
            return record({{"X", std::move(samples_array)},
                           {"y", copy(y)},
                           {"kernel", text(k.kernel)},
                           {"gamma", scalar(0.5)},
                           {"degree", scalar(2)},
                           {"coef0", scalar(0.25)}});
        };
        const std::string name = std::string(k.kernel) + " " + std::to_string(k.dims) + "x" + std::to_string(k.n);
        // Each thread count is a case of its own in the transcript. The runner does not compare
        // them with one another; it only records them for comparison between builds.
        for (int threads : {1, 3, 8}) {
            run(m, name + ", threads " + std::to_string(threads),
                list({kernel(copy(X)), copy(c), copy(lb), copy(ub), empty(),
                      options({{"threads", scalar(threads)}, {"cache_mb", scalar(0.05)}, {"display", text("final")}})}));
        }
        run(m, name + ", sparse samples, working set 8, threads 4",
            list({kernel(sparse_of(X)), copy(c), copy(lb), copy(ub), empty(),
                  options({{"threads", scalar(4)}, {"working_set", scalar(8)}})}));
        // With the equality of the offset (Aeq = y', beq = 0), and as the nu
        // form's two sums of nu n / 2 each (Aeq the labels' indicator rows).
        std::vector<double> row(k.n), rows(2 * k.n);
        // rows is a 2 by n matrix stored by columns, so sample i owns the entries 2i and 2i + 1,
        // exactly one of which is 1. Labels 1, -1 give 1 0 0 1: the first row marks the positive
        // samples, the second the others.
        for (std::size_t i = 0; i < k.n; ++i) {
            row[i] = mxGetPr(y.get())[i];
            rows[2 * i] = row[i] > 0 ? 1.0 : 0.0;
            rows[2 * i + 1] = row[i] > 0 ? 0.0 : 1.0;
        }
        for (int threads : {1, 3}) {
            run(m, name + ", the offset's equality, threads " + std::to_string(threads),
                list({kernel(copy(X)), copy(c), copy(lb), copy(ub), empty(),
                      options({{"threads", scalar(threads)}, {"cache_mb", scalar(0.05)},
                               {"Aeq", doubles(1, k.n, row)}, {"beq", scalar(0)}})}));
        }
        // With nu = 0.2 and 300 samples each sum is 30. As a variable is at most 1, both classes
        // need at least 30 samples for the problem to have a solution.
        const double sum = 0.2 * static_cast<double>(k.n) / 2;
        run(m, name + ", two sums",
            list({kernel(copy(X)), column(std::vector<double>(k.n, 0.0)), copy(lb), copy(ub), empty(),
                  options({{"threads", scalar(3)}, {"Aeq", doubles(2, k.n, rows)}, {"beq", column({sum, sum})}})}));
        run(m, name + ", diagonal shift, no labels",
            list({record({{"X", copy(X)}, {"kernel", text(k.kernel)}, {"diag", scalar(0.5)}}), copy(c), copy(lb),
                  copy(ub)}));
    }
    // Enough samples that the scans over the variables are cut among threads too.
    {
        // The iteration limit below keeps this case short at its size. Labels are drawn anew for
        // either thread count, so the two runs share their samples but solve different problems,
        // and their results are not meant to match.
        const std::size_t n = 40000;
        const array_ptr X = samples(gen, 2, n);
        for (int threads : {1, 6}) {
            run(m, "linear 2x40000, 30 iterations, threads " + std::to_string(threads),
                list({record({{"X", copy(X)}, {"y", labels(gen, n)}, {"kernel", text("linear")}}),
                      column(std::vector<double>(n, -1.0)), column(std::vector<double>(n, 0.0)),
                      column(std::vector<double>(n, 1.0)), empty(),
                      options({{"threads", scalar(threads)}, {"max_iter", scalar(30)}})}));
        }
    }

    // Calls that break the contract, each with its identifier.
    const array_ptr Q = dense_q(gen, 3, false);
    const array_ptr v3 = column({0.5, -1.0, 2.0});
    const array_ptr lb = column({-1.0, -1.0, -1.0});
    const array_ptr ub = column({1.0, 1.0, 1.0});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The arguments are made by a function, not stored, because a vector filled from a braced list
    // copies its elements and arrays held by array_ptr can only be moved. It also means that a
    // case's arrays exist only while that case runs.
    struct bad_case {
        const char* name;
        std::function<std::vector<array_ptr>()> args;
        int nlhs;
    };
    const array_ptr good_kernel = record({{"X", doubles(2, 3, {1, 2, 3, 4, 5, 6})}});
    // Mostly one thing is wrong per call, the rest being the valid 3-variable problem above. With
    // bounds of -1 and 1 the sum of three variables is at most 3, so a beq of 3.5 cannot be met.
    // The lambdas capture by reference and must be called while these locals live.
    std::vector<bad_case> bad = {
        {"three arguments", [&] { return list({copy(Q), copy(v3), copy(lb)}); }, 1},
        {"three results", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub)}); }, 3},
        {"Q single", [&] { return list({array_ptr(mxCreateNumericMatrix(3, 3, mxSINGLE_CLASS, mxREAL)), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"Q not square", [&] { return list({doubles(3, 2, {}), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"Q NaN", [&] { return list({doubles(3, 3, {nan}), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"c too short", [&] { return list({copy(Q), column({1.0}), copy(lb), copy(ub)}); }, 1},
        {"c Inf", [&] { return list({copy(Q), column({1.0, std::numeric_limits<double>::infinity(), 0.0}), copy(lb), copy(ub)}); }, 1},
        {"lb NaN", [&] { return list({copy(Q), copy(v3), column({0.0, nan, 0.0}), copy(ub)}); }, 1},
        {"lb above ub", [&] { return list({copy(Q), copy(v3), column({0.0, 2.0, 0.0}), copy(ub)}); }, 1},
        {"opts unknown field", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"tolerance", scalar(1)}})}); }, 1},
        {"opts threads 0", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"threads", scalar(0)}})}); }, 1},
        {"opts eps char", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"eps", text("small")}})}); }, 1},
        {"opts display loud", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"display", text("loud")}})}); }, 1},
        {"opts not a struct", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), scalar(1)}); }, 1},
        {"kernel without X", [&] { return list({record({{"kernel", text("rbf")}}), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"kernel unknown", [&] { return list({with_field(good_kernel, "kernel", text("cubic")), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"kernel gamma Inf", [&] { return list({with_field(good_kernel, "gamma", scalar(std::numeric_limits<double>::infinity())), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"kernel degree 2.5", [&] { return list({with_field(good_kernel, "degree", scalar(2.5)), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"kernel y too short", [&] { return list({with_field(good_kernel, "y", column({1.0})), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"kernel field unknown", [&] { return list({with_field(good_kernel, "sigma", scalar(1)), copy(v3), copy(lb), copy(ub)}); }, 1},
        {"Aeq without beq", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"Aeq", doubles(1, 3, {1, -1, 1})}})}); }, 1},
        {"Aeq of 2", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"Aeq", doubles(1, 3, {1, 2, 1})}, {"beq", scalar(0)}})}); }, 1},
        {"Aeq too short", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"Aeq", doubles(1, 2, {1, 1})}, {"beq", scalar(0)}})}); }, 1},
        {"Aeq two rows, one beq", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"Aeq", doubles(2, 3, {1, 0, 0, 1, 1, 0})}, {"beq", scalar(0)}})}); }, 1},
        {"beq beyond the box", [&] { return list({copy(Q), copy(v3), copy(lb), copy(ub), empty(), options({{"Aeq", doubles(1, 3, {1, 1, 1})}, {"beq", scalar(3.5)}})}); }, 1},
        {"kernel X complex", [&] { return list({record({{"X", array_ptr(mxCreateDoubleMatrix(2, 3, mxCOMPLEX))}}), copy(v3), copy(lb), copy(ub)}); }, 1},
    };
    for (const bad_case& b : bad) run(m, b.name, b.args(), b.nlhs);
    {
        // The arguments are made before the failure is switched on; otherwise the runner's own
        // array creation would be the one to fail.
        std::vector<array_ptr> args = list({copy(Q), copy(v3), copy(lb), copy(ub)});
        mxHostFailArrayCreationAfter(0);  // the result cannot be made
        run(m, "no memory for the result", args);
        // Switches the failure off again. Left on, it would hit the arrays that the next case
        // creates.
        mxHostFailArrayCreationAfter(-1);
    }
    {
        // A Ctrl-C during a solve far longer than the 0.1 s between polls
        // (the message says how many steps and seconds: left out).
        const std::size_t n = 20000;
        // Tight tolerance, wide bounds and a tiny cache make the solve long enough to reach a
        // poll. Samples and labels both draw from gen inside braces, where C++ fixes the order
        // from left to right, so different compilers build the same problem.
        std::vector<array_ptr> args = list({record({{"X", samples(gen, 2, n)}, {"y", labels(gen, n)}}),
                                            column(std::vector<double>(n, -1.0)), column(std::vector<double>(n, 0.0)),
                                            column(std::vector<double>(n, 1000.0)), empty(),
                                            options({{"eps", scalar(1e-12)}, {"cache_mb", scalar(0.01)}})});
        std::vector<const mxArray*> prhs;
        for (const array_ptr& a : args) prhs.push_back(a.get());
        // The interrupt is already pending when the call starts, which needs no second thread and
        // no timing. It is cleared straight after the call so that it cannot stop a later one.
        utHostSetInterruptPending(true);
        const call_outcome out = call_module(m, prhs, 2);
        utHostSetInterruptPending(false);
        report("interrupted", out, true);
    }
}

// A model of three classes whose sv_coef are made up: prediction only sums.
array_ptr model(problem_generator& gen, const char* kernel, std::size_t dims, double scale = 1) {
    // The support vectors are split 4, 3 and 2 among the classes: 9 in all, or 400 + 300 + 200 =
    // 900 for a scale of 100. The coefficients have two columns, one less than the number of
    // classes.
    const std::size_t total = static_cast<std::size_t>(9 * scale);
    // Two fields draw from gen within this braced list. Their order is fixed by the language
    // there, unlike that of function arguments, and the transcripts depend on it.
    return record({{"labels", column({3, 1, 2})},
                   {"nr_sv", column({4 * scale, 3 * scale, 2 * scale})},
                   {"SVs", doubles(total, dims, uniform(gen, total * dims, -1.0, 1.0))},
                   {"sv_coef", doubles(total, 2, uniform(gen, total * 2, -1.0, 1.0))},
                   {"kernel", text(kernel)},
                   {"gamma", scalar(0.7)},
                   {"degree", scalar(3)},
                   {"coef0", scalar(0.5)}});
}

// Test samples as rows (n x dims).
array_ptr rows(problem_generator& gen, std::size_t n, std::size_t dims) {
    std::vector<double> v(n * dims);
    for (double& x : v) x = gen.below(3) == 0 ? 0.0 : gen.unit() * 2.0 - 1.0;
    return doubles(n, dims, v);
}

// Has its own seed, so changes to another table leave these inputs alone. Models and samples are
// built once per setting and copied into the calls, which gives the thread counts and the sparse
// forms the same numbers to work on.
void predict_table(const boxdescent::host::mex_module& m) {
    problem_generator gen(2027);
    for (const char* kernel : {"rbf", "linear", "poly", "sigmoid"}) {
        for (std::size_t dims : {1, 3, 12}) {
            const array_ptr M = model(gen, kernel, dims);
            const array_ptr X = rows(gen, 700, dims);
            const std::string name = std::string(kernel) + " " + std::to_string(dims);
            for (int threads : {1, 4}) {
                run(m, name + ", threads " + std::to_string(threads), list({copy(M), copy(X), scalar(threads)}));
            }
            run(m, name + ", sparse X", list({copy(M), sparse_of(X)}));
            // sparse_of wants an array_ptr, while the field still belongs to M. It is therefore
            // duplicated first; wrapping the field itself would free it while the model holds it.
            run(m, name + ", sparse SVs, threads 3", list({with_field(M, "SVs", sparse_of(array_ptr(mxDuplicateArray(mxGetField(M.get(), 0, "SVs"))))), copy(X), scalar(3)}));
        }
    }
    // Enough support vectors that their kernel rows are cut among threads.
    for (const char* kernel : {"rbf", "linear"}) {
        const array_ptr M = model(gen, kernel, 6, 100);
        const array_ptr X = rows(gen, 300, 6);
        for (int threads : {1, 5}) {
            run(m, std::string(kernel) + ", 900 support vectors, threads " + std::to_string(threads),
                list({copy(M), copy(X), scalar(threads)}));
        }
        run(m, std::string(kernel) + ", 900 support vectors, sparse X, threads 5",
            list({copy(M), sparse_of(X), scalar(5)}));
    }
    // This model of 9 support vectors with 3 features is the base of the remaining cases. A test
    // matrix with no rows still has to have its 3 columns.
    const array_ptr M = model(gen, "rbf", 3);
    run(m, "no samples", list({copy(M), doubles(0, 3, {})}));
    // Offsets, probabilities (flags as boxdescent-predict's), regression, a precomputed kernel.
    {
        // Three classes make 3 * 2 / 2 = 3 pairs, so rho, probA and probB have three entries each.
        const array_ptr P = with_field(with_field(with_field(M, "rho", column({0.25, -0.5, 0.125})), "probA",
                                                  column({-1.5, -2.0, -0.75})),
                                       "probB", column({0.1, -0.2, 0.05}));
        const array_ptr X = rows(gen, 200, 3);
        run(m, "offsets", list({copy(P), copy(X)}));
        run(m, "probabilities, threads 3", list({copy(P), copy(X), text("-b 1 -j 3")}));
        run(m, "probabilities of a model without", list({copy(M), copy(X), text("-b 1")}), 1);
        run(m, "flags refused", list({copy(P), copy(X), text("-b 2")}), 1);
        // Turns the classifier into a model with a single decision function: no labels, one count
        // of 9 support vectors, one column of coefficients and one offset. probA and probB still
        // have the three entries from P, so the cases below replace them before use.
        const array_ptr R = with_field(with_field(with_field(with_field(with_field(P, "svm_type", text("epsilon_svr")),
                                                                        "labels", empty()),
                                                             "nr_sv", scalar(9)),
                                                  "sv_coef", doubles(9, 1, uniform(gen, 9, -1.0, 1.0))),
                                       "rho", scalar(-3));
        run(m, "regression", list({with_field(with_field(R, "probA", empty()), "probB", empty()), copy(X)}));
        run(m, "regression, Laplace scale", list({with_field(with_field(R, "probA", scalar(0.7)), "probB", empty()), copy(X), text("-b 1")}));
        run(m, "nu-SVR", list({with_field(with_field(with_field(R, "svm_type", text("nu_svr")), "probA", empty()), "probB", empty()), copy(X)}));
        run(m, "one-class", list({with_field(with_field(with_field(R, "svm_type", text("one_class")), "probA", empty()), "probB", empty()), copy(X)}), 2);
        // For a precomputed kernel the support vectors are serial numbers that select columns of
        // X. The largest is 15, so 15 columns are just enough and the 14 of the second case are
        // refused.
        const array_ptr K = with_field(with_field(M, "kernel", text("precomputed")), "SVs",
                                       column({3, 1, 4, 15, 9, 2, 6, 5, 7}));
        run(m, "precomputed", list({copy(K), rows(gen, 50, 15)}));
        run(m, "precomputed, too few columns", list({copy(K), rows(gen, 5, 14)}), 1);
    }
    struct bad_case {
        const char* name;
        std::function<std::vector<array_ptr>()> args;
        int nlhs;
    };
    const array_ptr X = rows(gen, 4, 3);
    // The counts are chosen so that a cruder check would miss them: 4 + 5 and 4.5 + 2.5 + 2 both
    // add up to the 9 support vectors, yet the first has too few classes and the second has
    // fractions.
    std::vector<bad_case> bad = {
        {"one argument", [&] { return list({copy(M)}); }, 1},
        {"three results", [&] { return list({copy(M), copy(X)}); }, 3},
        {"model not a struct", [&] { return list({scalar(1), copy(X)}); }, 1},
        {"model without SVs", [&] { return list({record({{"labels", column({1, 2})}}), copy(X)}); }, 1},
        {"kernel unknown", [&] { return list({with_field(M, "kernel", text("cubic")), copy(X)}); }, 1},
        {"gamma NaN", [&] { return list({with_field(M, "gamma", scalar(std::numeric_limits<double>::quiet_NaN())), copy(X)}); }, 1},
        {"degree -1", [&] { return list({with_field(M, "degree", scalar(-1)), copy(X)}); }, 1},
        {"one label", [&] { return list({with_field(M, "labels", column({1})), copy(X)}); }, 1},
        {"nr_sv short", [&] { return list({with_field(M, "nr_sv", column({4, 5})), copy(X)}); }, 1},
        {"nr_sv fraction", [&] { return list({with_field(M, "nr_sv", column({4.5, 2.5, 2})), copy(X)}); }, 1},
        {"SVs rows", [&] { return list({with_field(M, "SVs", doubles(8, 3, {})), copy(X)}); }, 1},
        {"sv_coef columns", [&] { return list({with_field(M, "sv_coef", doubles(9, 1, {})), copy(X)}); }, 1},
        {"X single", [&] { return list({copy(M), array_ptr(mxCreateNumericMatrix(4, 3, mxSINGLE_CLASS, mxREAL))}); }, 1},
        {"X columns", [&] { return list({copy(M), doubles(4, 2, {1})}); }, 1},
        {"X Inf", [&] { return list({copy(M), doubles(4, 3, {std::numeric_limits<double>::infinity()})}); }, 1},
        {"threads 0", [&] { return list({copy(M), copy(X), scalar(0)}); }, 1},
    };
    for (const bad_case& b : bad) run(m, b.name, b.args(), b.nlhs);
    {
        std::vector<array_ptr> args = list({copy(M), copy(X)});
        mxHostFailArrayCreationAfter(0);
        run(m, "no memory for the labels", args);
        mxHostFailArrayCreationAfter(-1);
    }
}

// Labels from the samples' first feature: classes that a kernel can tell apart.
array_ptr labels_of(const array_ptr& X, int classes) {
    // Samples are rows here, so the first n stored values are the first feature.
    const std::size_t n = mxGetM(X.get());
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = mxGetPr(X.get())[i];
        // With four classes the labels are -2, 1, 4 and 7, neither consecutive nor starting at 1.
        // A feature of 0 gives floor(1.9999) = 1 and the label 1. Dividing by slightly more than 2
        // keeps a feature of exactly 1 in the top class: floor(3.9998) = 3, label 7. With two
        // classes a zero counts as negative.
        y[i] = classes == 2 ? (v > 0 ? 1 : -1) : std::floor((v + 1) * classes / 2.0001) * 3 - 2;
    }
    return column(y);
}

// The calls share one set of 240 samples with three kinds of target: two classes, four classes and
// a number. The arguments are copied per call because list() consumes them.
void train_table(const boxdescent::host::mex_module& m) {
    problem_generator gen(2031);
    const array_ptr X = rows(gen, 240, 5);
    const array_ptr y2 = labels_of(X, 2), y4 = labels_of(X, 4);
    std::vector<double> targets(240);
    // The target is linear in the first two features. The second one starts at 240, as the matrix
    // is stored by columns.
    for (std::size_t i = 0; i < 240; ++i) targets[i] = 10 + 3 * mxGetPr(X.get())[i] + mxGetPr(X.get())[240 + i];
    const array_ptr t = column(targets);
    for (const char* kernel : {"rbf", "linear", "poly", "sigmoid"}) {
        run(m, std::string(kernel) + ", two classes",
            list({copy(X), copy(y2), record({{"kernel", text(kernel)}, {"C", scalar(2)}})}), 1);
    }
    for (int threads : {1, 3}) {
        // Stored by columns, the weights matrix has the rows (1, 3) and (-2, 0.5): label 1 is
        // weighted by 3 and label -2 by 0.5. Both labels occur among those that labels_of makes.
        run(m, "four classes, weights, threads " + std::to_string(threads),
            list({copy(X), copy(y4),
                  record({{"weights", doubles(2, 2, {1, -2, 3, 0.5})}, {"threads", scalar(threads)}})}),
            1);
    }
    run(m, "four classes, sparse X", list({sparse_of(X), copy(y4), record({{"gamma", scalar(0.5)}})}), 1);
    run(m, "flags: regression", list({copy(X), copy(t), text("-q -s 3 -c 10 -p 0.1")}), 1);
    run(m, "flags: cross-validation", list({copy(X), copy(y2), text("-q -v 4")}), 1);
    // Probability models: the sigmoid fit and the Laplace scale must not go
    // through the C runtime's exp and log, whose last bits differ by host.
    run(m, "flags: probabilities, two classes", list({copy(X), copy(y2), text("-q -b 1")}), 1);
    run(m, "flags: probabilities, four classes", list({copy(X), copy(y4), text("-q -b 1 -j 3")}), 1);
    run(m, "flags: probabilities, regression", list({copy(X), copy(t), text("-q -s 3 -b 1")}), 1);
    // svm-train's other types, the offset-free forms, and what is refused.
    run(m, "flags: nu-SVC, four classes", list({copy(X), copy(y4), text("-q -s 1 -n 0.3 -j 3")}), 1);
    run(m, "flags: nu-SVC probabilities", list({copy(X), copy(y2), text("-q -s 1 -b 1")}), 1);
    run(m, "flags: one-class", list({copy(X), copy(y2), text("-q -s 2 -n 0.2")}), 1);
    run(m, "flags: nu-SVR", list({copy(X), copy(t), text("-q -s 4 -c 10 -n 0.4")}), 1);
    run(m, "flags: nu-SVR probabilities", list({copy(X), copy(t), text("-q -s 4 -b 1")}), 1);
    run(m, "flags: no offset, two classes", list({copy(X), copy(y2), text("-q -o 0")}), 1);
    run(m, "flags: no offset, regression", list({copy(X), copy(t), text("-q -s 3 -o 0 -c 10")}), 1);
    run(m, "flags: no offset, linear", list({copy(X), copy(y4), text("-q -t 0 -o 0")}), 1);
    run(m, "flags: refused", list({copy(X), copy(y2), text("-s 5")}), 1);
    // A pair of classes can meet nu only if nu times half their samples is no more than the
    // smaller class. At 0.99 they would have to be almost equal: classes of 80 and 40 would need
    // 59.4 from the one with 40. The zeros among the features all go to label 1, which makes that
    // class large.
    run(m, "flags: nu infeasible", list({copy(X), copy(y4), text("-q -s 1 -n 0.99")}), 1);
    run(m, "flags: not a flag", list({copy(X), copy(y2), text("-c 1 heart")}), 1);
    run(m, "one class", list({copy(X), column(std::vector<double>(240, 1.0))}), 1);
    run(m, "unknown field", list({copy(X), copy(y2), record({{"cost", scalar(1)}})}), 1);
    {
        // A precomputed kernel, X X' + I (linear, made definite), as K and as [serial, K].
        const std::size_t n = 240, d = 5;
        // SK is K with one column more in front, which holds the serial numbers 1 to n.
        std::vector<double> K(n * n), SK(n * (n + 1));
        const double* x = mxGetPr(X.get());
        for (std::size_t i = 0; i < n; ++i) {
            SK[i] = static_cast<double>(i + 1);
            for (std::size_t j = 0; j < n; ++j) {
                double v = 0;
                for (std::size_t f = 0; f < d; ++f) v += x[i + f * n] * x[j + f * n];
                // Both matrices take the same computed value, so the two forms hold the same
                // kernel to the bit. The column index is one higher in SK because of the serial
                // numbers.
                K[i + j * n] = SK[i + (j + 1) * n] = v + (i == j ? 1.0 : 0.0);
            }
        }
        run(m, "precomputed, four classes", list({doubles(n, n, K), copy(y4), record({{"kernel", text("precomputed")}})}), 1);
        run(m, "flags: precomputed [serial, K], regression", list({doubles(n, n + 1, SK), copy(t), text("-q -t 4 -s 3")}), 1);
        // The samples are 240 by 5, which is neither n by n nor n by n + 1.
        run(m, "precomputed, not square", list({copy(X), copy(y2), text("-t 4")}), 1);
    }
    {
        // Ctrl-C pending when the training starts: no model, no leak.
        std::vector<array_ptr> args = list({copy(X), copy(y4)});
        std::vector<const mxArray*> prhs;
        for (const array_ptr& a : args) prhs.push_back(a.get());
        // Set after the arguments are ready and cleared before the report. An array that the
        // stopped training left behind would be found by the count at the end of main.
        utHostSetInterruptPending(true);
        const call_outcome out = call_module(m, prhs, 1);
        utHostSetInterruptPending(false);
        report("interrupted", out);
    }
    {
        std::vector<array_ptr> args = list({copy(X), copy(y4)});
        // At 0 the first array the module creates fails; at 5 the failure comes after five have
        // succeeded, when part of the model exists and has to be released. The same args serve
        // both passes, as a call only borrows them.
        for (int after : {0, 5}) {
            mxHostFailArrayCreationAfter(after);
            run(m, "no memory for the model, after " + std::to_string(after), args, 1);
            mxHostFailArrayCreationAfter(-1);
        }
    }
}

// A file's bytes, as the transcript shows them.
void show_file(const char* name) {
    // Read in binary mode, so that Windows does not translate line ends and hide a difference
    // between platforms. A file that cannot be opened shows as empty.
    std::string bytes;
    if (FILE* f = std::fopen(name, "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    std::printf("file %s\n", name);
    print_escaped(bytes);
    std::fputs("\n", stdout);
}

// Takes the length from the string, not from a terminator, because some contents hold zero bytes.
// Binary mode keeps the bytes as given. Nothing is written if the file cannot be opened.
void write_bytes(const char* name, const std::string& bytes) {
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The order matters: a file is written, shown and then read back by the next call, and the same
// name is used again by the following form. Both the text of the file and what the module reads
// from it are thus in the transcript.
void file_table(const boxdescent::host::mex_module& m) {
    problem_generator gen(2033);
    // Names relative to the folder the runner is started in, the same text on every host.
    const char* data = "entry-runner-data.txt";
    const char* model_file = "entry-runner.model";
    const array_ptr X = rows(gen, 30, 4);
    std::vector<double> wide(30 * 6, 0.0);  // X and two empty columns at the end
    // Both matrices are stored by columns, so copying the 120 values of the 30 by 4 matrix to the
    // front fills the first four columns, and the last 60 values stay zero.
    std::copy(mxGetPr(X.get()), mxGetPr(X.get()) + 30 * 4, wide.begin());
    const array_ptr y = column(uniform(gen, 30, -5.0, 5.0));
    for (bool sparse : {false, true}) {
        const std::string form = sparse ? "sparse" : "dense";
        run(m, "write, " + form, list({text("write"), text(data), copy(y), sparse ? sparse_of(doubles(30, 6, wide)) : doubles(30, 6, wide)}), 0);
        show_file(data);
        run(m, "read, " + form, list({text("read"), text(data)}));
    }
    run(m, "write, precomputed", list({text("write"), text(data), copy(y), copy(X), text("precomputed")}), 0);
    run(m, "read, precomputed", list({text("read"), text(data), text("precomputed")}));
    // A model as saved needs more than prediction does: the type is added here, with one offset
    // and one pair of probability parameters for each of the three pairs of classes.
    const array_ptr M = with_field(with_field(with_field(with_field(model(gen, "poly", 3), "svm_type", text("c_svc")), "rho",
                                                         column({0.25, -0.5, 0.125})),
                                              "probA", column({-1.5, -2.0, -0.75})),
                                   "probB", column({0.1, -0.2, 0.05}));
    run(m, "save", list({text("save"), text(model_file), copy(M)}), 0);
    show_file(model_file);
    run(m, "load", list({text("load"), text(model_file)}), 1);
    struct hostile_case {
        const char* name;
        const char* command;
        std::string bytes;
    };
    // Contents with zero bytes are given with their length, 7 and 8, because a string made from
    // the bare literal would end at the first zero.
    const hostile_case hostile[] = {
        {"indices decrease", "read", "1 1:2 3:4\n-1 2:1 1:3\n"},
        {"label not a number", "read", "x 1:2\n"},
        {"a NUL byte", "read", std::string("1 1:2\0\n", 7)},
        {"gzip", "read", std::string("\x1f\x8b\x08\0\0\0\0\0", 8)},
        {"model without SV", "load", "svm_type c_svc\nkernel_type rbf\ngamma 1\nnr_class 2\ntotal_sv 1\nrho 0\nlabel 1 2\nnr_sv 1 0\nSV\n"},
        {"model of another type", "load", "svm_type one_class\n"},
    };
    for (const hostile_case& h : hostile) {
        write_bytes(data, h.bytes);
        // Loading gives one result, the model, while reading is asked for two. The first letter of
        // the command tells them apart.
        run(m, std::string("hostile: ") + h.name, list({text(h.command), text(data)}), h.command[0] == 'l' ? 1 : 2);
    }
    // Neither file is there when the refused calls below begin, so none of them can succeed by
    // finding what an earlier case left. It also leaves the folder as it was found.
    std::remove(data);
    std::remove(model_file);
    struct bad_case {
        const char* name;
        std::function<std::vector<array_ptr>()> args;
        int nlhs;
    };
    // Writing and saving are called with no results asked for, as in the cases that succeed, so
    // that the number of results is not what is refused.
    std::vector<bad_case> bad = {
        {"no file", [&] { return list({text("read")}); }, 1},
        {"unknown command", [&] { return list({text("open"), text(data)}); }, 1},
        {"write, y too short", [&] { return list({text("write"), text(data), column({1.0}), copy(X)}); }, 0},
        {"write, X NaN", [&] { return list({text("write"), text(data), copy(y), doubles(30, 1, {std::numeric_limits<double>::quiet_NaN()})}); }, 0},
        {"save, not a model", [&] { return list({text("save"), text(model_file), record({{"kernel", text("rbf")}})}); }, 0},
        {"save, rho short", [&] { return list({text("save"), text(model_file), with_field(M, "rho", column({1.0}))}); }, 0},
        {"read, three outputs", [&] { return list({text("read"), text(data)}); }, 3},
    };
    for (const bad_case& b : bad) run(m, b.name, b.args(), b.nlhs);
}

}  // namespace

// Picks the table by the module's name and then checks what is left behind. The exit status is 2
// when no table could be run, 1 when the module or an array stays behind and 0 otherwise. A
// refused or failed call does not change it, as it is only part of the transcript.
int main(int argc, char** argv) {
    {
        // The module is closed at the end of this block. The checks after it depend on that: the
        // module cannot leave the process while it is held here.
        const std::unique_ptr<boxdescent::host::mex_module> opened = transcript_module(argc, argv, "entry-runner");
        if (!opened) return 2;
        const boxdescent::host::mex_module& module = *opened;
        if (module.name() == "boxdescent_solve") {
            solve_table(module);
        } else if (module.name() == "boxdescent_svm_predict") {
            predict_table(module);
        } else if (module.name() == "boxdescent_svm_train") {
            train_table(module);
        } else if (module.name() == "boxdescent_svm_file") {
            file_table(module);
        } else {
            std::fprintf(stderr, "entry-runner: no table of calls for %s\n", module.name().c_str());
            return 2;
        }
    }
#if defined(_WIN32)
    // Closed, as MATLAB's clear closes it: once its idle threads have left
    // (after a second without work), the module must be gone from the
    // process, or a rebuilt file could not replace it.
    const std::string file = std::string(argv[1]).substr(std::string(argv[1]).find_last_of("/\\") + 1);
    // Looks ten times a second and gives up after 10 seconds, well beyond the one second that idle
    // threads wait. GetModuleHandleA does not add a reference, so asking does not itself keep the
    // module loaded.
    for (int waited = 0; GetModuleHandleA(file.c_str()) != nullptr; waited += 100) {
        if (waited > 10000) {
            std::fprintf(stderr, "entry-runner: %s still loaded 10 s after it was closed\n", file.c_str());
            return 1;
        }
        Sleep(100);
    }
#endif
    // By now the tables have returned and their arrays are freed, so a count above zero is an
    // array that some call did not release. This covers the calls that ended in an error, an
    // interrupt or a failed allocation.
    const long long live = mxHostLiveArrays();
    if (live != 0) {
        std::fprintf(stderr, "entry-runner: %lld arrays left alive\n", live);
        return 1;
    }
    return 0;
}
