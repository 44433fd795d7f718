// The field's two text formats for kernel classifiers, read and written by
// our command-line tools:
//
// - data: one sample per line, "label index:value index:value ...", indices
//   1-based and increasing, absent features zero;
// - models: a header of "key value..." lines, "SV", then one line per
//   support vector: its nr_class - 1 coefficients, then its features as in
//   the data format.
//
// Every error names the file, the line and the column (1-based) where it
// was found, as "FILE:LINE:COLUMN: what".
#ifndef BOXDESCENT_SVM_LIBSVM_FORMAT_H
#define BOXDESCENT_SVM_LIBSVM_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/kernel_columns.h"

namespace boxdescent::svm {

class format_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Samples in compressed rows: sample s has the features index[p], value[p]
// for start[s] <= p < start[s + 1], indices 1-based and increasing. Values
// stored as written, zeros included.
struct sparse_rows {
    std::vector<std::size_t> start{0};
    std::vector<std::int32_t> index;
    std::vector<double> value;
    std::int32_t max_index = 0;

    std::int32_t rows() const { return static_cast<std::int32_t>(start.size() - 1); }
};

struct libsvm_data {
    std::vector<double> labels;
    sparse_rows x;
};

// Reads a data file. Throws format_error for a malformed line (blank lines
// and comments included: the format has neither), a value or label that is
// not a finite number, an index that is not a whole number in [1, 2^31 - 1]
// or does not increase, and for a file that cannot be read. A missing final
// newline and CRLF line ends are accepted. An empty file gives no samples.
// precomputed: rows of a precomputed kernel, "label 0:serial 1:K(x, x_1)
// 2:K(x, x_2) ...", each starting with index 0 (any value; training checks
// the serial numbers).
// threads: how many parse the text; the samples and any error are the same
// for every count.
libsvm_data read_libsvm_data(const std::string& path, bool precomputed = false, int threads = 1);

namespace libsvm_detail {
// What a read did, for the tests that check the threaded path is taken.
struct read_counts {
    std::int64_t chunks = 0;  // pieces of text parsed on their own
    int most_threads = 0;     // the largest team that parsed them (0: none ran in parallel)
};
// read_libsvm_data with the chunk each thread parses forced to about
// chunk_bytes (0: each span of text read at once divided among the threads),
// adding to *counts when it is not null.
libsvm_data read_counted(const std::string& path, bool precomputed, int threads, std::size_t chunk_bytes,
                         read_counts* counts);
}  // namespace libsvm_detail

// The 1-based column at which the entry-th index:value pair (counted from
// 0, after the label) of line `line` of the file starts; for an entry past
// the line's last, the column just after its end. 0 when the file cannot be
// read again. For the places of faults found after reading.
std::size_t column_of_entry(const std::string& path, std::int64_t line, std::size_t entry);

// Writes samples in the data format (as write_svm_model writes, below):
// each label, then its stored index:value pairs, numbers that read back to
// the same bits. Throws std::runtime_error naming the file and the reason.
void write_libsvm_data(const libsvm_data& data, const std::string& path);

// svm-train's types, in the order of its -s flag.
enum class svm_type { c_svc, nu_svc, one_class, epsilon_svr, nu_svr };

inline constexpr svm_type svm_types[] = {svm_type::c_svc, svm_type::nu_svc, svm_type::one_class,
                                         svm_type::epsilon_svr, svm_type::nu_svr};

// "c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr": the model format's names.
const char* svm_type_name(svm_type t);

// The type of one of those names into type; false (type untouched) for any other.
bool svm_type_named(const char* name, svm_type& type);

// A trained classifier as the model format stores it.
struct svm_model {
    kernel_function kernel;    // unused when precomputed
    bool precomputed = false;  // the data carry the kernel; each sv row is 0:serial
    // Regression (epsilon-SVR, nu-SVR) and one-class: one function
    // sum coef_s k(x_s, x) - rho; no labels, and nr_sv is {total_sv, 0} (the
    // format stores neither). A one-class model labels a point +1 where its
    // value is positive, else -1.
    svm_type type = svm_type::c_svc;
    std::vector<int> labels;          // nr_class of them, in the order of the pairs
    std::vector<std::int32_t> nr_sv;  // support vectors per class; they are stored grouped by class
    std::vector<double> rho;          // one offset per pair (0, 1), (0, 2), ..., (1, 2), ...
    sparse_rows sv;                   // the support vectors
    std::vector<double> coef;         // (nr_class - 1) per support vector, row by row
    // Probability models (-b 1), empty without: per pair Platt's sigmoid
    // 1 / (1 + exp(probA f + probB)); for regression probA alone, the scale
    // of the Laplace distribution of the residuals.
    std::vector<double> probA, probB;

    bool regression() const { return type == svm_type::epsilon_svr || type == svm_type::nu_svr; }
    // One function of the samples, not pairs of classes: regression and one-class.
    bool single() const { return regression() || type == svm_type::one_class; }
    std::int32_t nr_class() const { return single() ? 2 : static_cast<std::int32_t>(labels.size()); }
    std::int32_t total_sv() const { return sv.rows(); }
};

// Writes the model to path with write_file (output.h): a failed or
// interrupted run leaves the old file whole and no temporary file. Numbers
// are written so that they read back to the same bits. Throws
// std::runtime_error naming the file and the reason.
void write_svm_model(const svm_model& model, const std::string& path);

// Writes text to path the same way.
void write_text_file(const std::string& path, const std::string& text);

// Reads a model of any of svm-train's types (ours or svm-train's) with a linear,
// polynomial, RBF, sigmoid or precomputed kernel. Throws format_error.
svm_model read_svm_model(const std::string& path);

}  // namespace boxdescent::svm

#endif
