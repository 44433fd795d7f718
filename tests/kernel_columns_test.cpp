// Kernel columns and strict_exp: accuracy against long double, and the same
// bits on every path, thread count, batch and choice of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel_columns.h"
#include "kernel/kernel_columns_internal.h"
#include "kernel/strict_log.h"
#include "tests/support/cpu_flags.h"

namespace boxdescent {
namespace {

using columns_detail::path;

// Compares doubles by their 64 bits: +0 and -0 differ, and a NaN equals itself when sign and
// payload match, neither of which == would give. memcpy is the defined way to read the
// representation.
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::vector<std::uint64_t> bits(const std::vector<double>& v) {
    std::vector<std::uint64_t> out;
    for (double d : v) out.push_back(bits(d));
    return out;
}

// |got - ref| in units of the last place of the double nearest ref
// (subnormal spacing below the normal range).
double ulp_error(double got, long double ref) {
    if (std::isinf(got) && static_cast<long double>(got) == ref) return 0.0;
    // A reference beyond the largest double is met by infinity alone; 1e9 is a failure larger than
    // any bound used in these tests.
    if (ref > static_cast<long double>(std::numeric_limits<double>::max())) return std::isinf(got) ? 0.0 : 1e9;
    int e = 0;
    // frexp writes ref as m * 2^e with m in [0.5, 1), so neighbouring doubles there are 2^(e - 53)
    // apart: for ref = 1, e is 1 and the unit is 2^-52.
    std::frexp(static_cast<long double>(ref), &e);
    long double ulp = std::ldexp(1.0L, e - 53);
    // Below the normal range doubles stop getting denser: 2^-1074 is the smallest step.
    if (ulp < std::ldexp(1.0L, -1074)) ulp = std::ldexp(1.0L, -1074);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - ref) / ulp);
}

// ---- strict_exp -----------------------------------------------------------

TEST(StrictExp, WithinOneUlpOverEveryRange) {
    struct range {
        const char* name;
        double lo, hi;
    };
    // ln 2 / 2 is about 0.34657, so the third range needs no multiple of ln 2 taken out. Below
    // about -708.396 results are subnormal, -745.13 is just above the point where they round to
    // zero, and 709.78 is just below overflow.
    const range ranges[] = {
        {"whole finite range", -745.13, 709.78}, {"RBF kernels", -50.0, 0.0},
        {"no range reduction", -0.3465, 0.3465}, {"subnormal results", -745.13, -708.4},
        {"near overflow", 700.0, 709.78},
    };
    std::mt19937_64 gen(20240611);
    std::cout << "strict_exp against expl, max error in ulps (libm's exp alongside):\n";
    for (const range& r : ranges) {
        std::uniform_real_distribution<double> u(r.lo, r.hi);
        double worst = 0.0, worst_x = 0.0, libm_worst = 0.0;
        for (int i = 0; i < 400000; ++i) {
            const double x = u(gen);
            const long double ref = std::exp(static_cast<long double>(x));
            const double e = ulp_error(strict_exp(x), ref);
            if (e > worst) worst = e, worst_x = x;
            libm_worst = std::max(libm_worst, ulp_error(std::exp(x), ref));
        }
        std::cout << "  " << std::left << std::setw(20) << r.name << " [" << r.lo << ", " << r.hi << "]: " << worst
                  << " (libm " << libm_worst << ")\n";
        EXPECT_LE(worst, 1.0) << r.name << ", at x = " << std::setprecision(17) << worst_x;
    }
}

TEST(StrictExp, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double max_arg = 709.782712893384;  // exp is DBL_MAX here, rounded
    struct special {
        double x, expected;
    };
    // The thresholds are pinned from both sides: one double past max_arg overflows, and
    // -745.1332191019411 still rounds to the smallest subnormal while the entry after it gives
    // zero. 1e-17 is below half the spacing of doubles on either side of 1, so exp of it rounds to
    // exactly 1.
    const special cases[] = {
        {0.0, 1.0},
        {-0.0, 1.0},
        {inf, inf},
        {-inf, 0.0},
        {1e300, inf},
        {-1e300, 0.0},
        {710.0, inf},
        {std::nextafter(max_arg, inf), inf},
        {-745.1332191019411, std::numeric_limits<double>::denorm_min()},
        {-745.1332191019412, 0.0},
        {-746.0, 0.0},
        {5e-324, 1.0},
        {-5e-324, 1.0},
        {1e-17, 1.0},
        {-1e-17, 1.0},
    };
    for (const special& c : cases) {
        EXPECT_EQ(bits(strict_exp(c.x)), bits(c.expected)) << std::setprecision(17) << "x = " << c.x;
    }
    // NaN is tested by kind, since a bit comparison would fix its payload as well.
    EXPECT_TRUE(std::isnan(strict_exp(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isfinite(strict_exp(max_arg)));
    EXPECT_LE(ulp_error(strict_exp(max_arg), std::exp(static_cast<long double>(max_arg))), 1.0);
    // Subnormal results: within an ulp of the subnormal spacing.
    for (double x = -745.0; x < -708.4; x += 0.37) {
        EXPECT_LE(ulp_error(strict_exp(x), std::exp(static_cast<long double>(x))), 1.0) << x;
    }
}

// The probability fit's logarithms against long double: log within two ulps,
// log1p (log's error scaled once more) within four; and the special values.
TEST(StrictLog, WithinAFewUlpsOverEveryRange) {
    struct range {
        double lo, hi;  // log10 of the arguments
    };
    std::mt19937_64 gen(20261224);
    // The exponents are uniform, so small and large magnitudes get equal shares. The first range
    // reaches subnormal arguments near 1e-320, the third covers about 0.71 to 1.41, where log is
    // close to zero and relative error is hardest to hold, and the last has x so small that
    // log1p(x) is nearly x.
    for (const range r : {range{-320.0, 308.0}, range{-1.0, 1.0}, range{-0.15, 0.15}, range{-17.0, -5.0}}) {
        std::uniform_real_distribution<double> u(r.lo, r.hi);
        double worst = 0.0, worst_x = 0.0, worst1p = 0.0, worst1p_x = 0.0;
        for (int i = 0; i < 200000; ++i) {
            const double x = std::pow(10.0, u(gen));
            const double e = ulp_error(strict_log(x), std::log(static_cast<long double>(x)));
            // At x = 1 the reference is 0, for which an error in last places means nothing; the
            // exact zero is checked after the loop.
            if (x != 1.0 && e > worst) worst = e, worst_x = x;
            const double e1 = ulp_error(strict_log1p(x), std::log1p(static_cast<long double>(x)));
            if (e1 > worst1p) worst1p = e1, worst1p_x = x;
        }
        EXPECT_LE(worst, 2.0) << "log at x = " << std::setprecision(17) << worst_x;
        EXPECT_LE(worst1p, 4.0) << "log1p at x = " << std::setprecision(17) << worst1p_x;
    }
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(bits(strict_log(1.0)), bits(0.0));
    EXPECT_EQ(strict_log(0.0), -inf);
    EXPECT_EQ(strict_log(inf), inf);
    EXPECT_TRUE(std::isnan(strict_log(-1.0)));
    EXPECT_EQ(bits(strict_log1p(0.0)), bits(0.0));
    // Here x^2 / 2 is far below the spacing of doubles at x, so the result has to be x itself.
    EXPECT_EQ(strict_log1p(1e-300), 1e-300);
    EXPECT_EQ(strict_log1p(inf), inf);
}

// Random finite values over the whole range, special values, and values on
// the edges of the clamps and of the range reduction.
std::vector<double> awkward_arguments(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> wide(-760.0, 720.0), rbf(-50.0, 0.0);
    const double inf = std::numeric_limits<double>::infinity();
    // Sixteen fixed values come first, so asking for fewer than that still returns all of them.
    std::vector<double> v = {0.0,
                             -0.0,
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::nan("7"),
                             709.782712893384,
                             709.7827128933841,
                             -745.1332191019411,
                             -745.1332191019412,
                             710.0,
                             -746.0,
                             5e-324,
                             -5e-324,
                             0.34657359027997264,
                             -0.34657359027997264};
    while (v.size() < n) {
        const std::uint64_t r = gen();
        switch (r % 4) {
            case 0: v.push_back(wide(gen)); break;
            case 1: v.push_back(rbf(gen)); break;
            case 2: {
                double d;
                // Raw bits also give NaNs with odd payloads, infinities and subnormals, which the
                // two ranges above would hardly hit.
                std::uint64_t b = gen();
                std::memcpy(&d, &b, sizeof d);  // any bit pattern
                v.push_back(d);
                break;
            }
            // Multiples of ln 2 / 2 from -512 ln 2 to 512 ln 2: a remainder of 1025 gives 1 * 0.5
            // * ln 2 = 0.3466. At the odd ones x / ln 2 lies halfway between integers, where a
            // vector path that rounds the other way would pick a different reduction.
            default: v.push_back(std::ldexp(static_cast<double>(gen() % 2049) - 1024.0, -1) * 0.6931471805599453);
        }
    }
    return v;
}

// Every path this build has and this CPU runs, the scalar one first.
std::vector<path> runnable_paths() {
    std::vector<path> paths;
    for (path p : {path::scalar, path::avx2, path::avx512}) {
        if (columns_detail::available(p)) paths.push_back(p);
    }
    return paths;
}

TEST(StrictExp, VectorPathsGiveTheScalarBits) {
    // Without AVX2 the comparison would be scalar against scalar and pass without testing a vector
    // path.
    if (!columns_detail::available(path::avx2)) GTEST_SKIP() << "no AVX2 on this CPU";
    const std::vector<double> in = awkward_arguments(200003, 99);  // not a multiple of 8: the tail too
    std::vector<double> scalar(in.size()), vector(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) scalar[i] = strict_exp(in[i]);
    for (path p : runnable_paths()) {
        // Calls the path by name, whatever the CPU would choose by itself. The bits must agree for
        // NaN as well, sign and payload included.
        columns_detail::exp_n_on(p, in.data(), vector.data(), static_cast<std::int64_t>(in.size()));
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(bits(vector[i]), bits(scalar[i]))
                << std::setprecision(17) << "path " << static_cast<int>(p) << ", exp(" << in[i] << ")";
        }
    }
    // In place, and through the public entry point.
    std::vector<double> inplace = in;
    // Input and output are the same buffer, so an element may not be overwritten before it, and
    // the others in its group, have been read.
    strict_exp_n(inplace.data(), inplace.data(), static_cast<std::int64_t>(inplace.size()));
    EXPECT_EQ(bits(inplace), bits(scalar));
}

TEST(StrictTanh, AccuracyAndSpecialValues) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> wide(-25.0, 25.0), small(-0.5, 0.5);
    double worst = 0.0;
    for (int i = 0; i < 200000; ++i) {
        // A third of the arguments from -25 to 25, a third from -0.5 to 0.5, and a third scaled
        // down by 2^-2 to 2^-59, where tanh(a) is nearly a and a formula that subtracts numbers
        // near 1 would lose the digits.
        const double a = i % 3 == 0 ? wide(gen) : i % 3 == 1 ? small(gen) : std::ldexp(small(gen), -(i % 60));
        worst = std::max(worst, ulp_error(columns_detail::strict_tanh(a), std::tanh(static_cast<long double>(a))));
    }
    std::cout << "strict_tanh against tanhl: max " << worst << " ulp\n";
    EXPECT_LE(worst, 3.0);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(bits(columns_detail::strict_tanh(0.0)), bits(0.0));
    EXPECT_EQ(bits(columns_detail::strict_tanh(-0.0)), bits(-0.0));
    EXPECT_EQ(columns_detail::strict_tanh(inf), 1.0);
    EXPECT_EQ(columns_detail::strict_tanh(-inf), -1.0);
    // An intermediate such as 2a overflows at 1e308; the result must still be the limit 1.
    EXPECT_EQ(columns_detail::strict_tanh(1e308), 1.0);
    EXPECT_EQ(columns_detail::strict_tanh(-800.0), -1.0);
    EXPECT_EQ(columns_detail::strict_tanh(5e-324), 5e-324);
    EXPECT_TRUE(std::isnan(columns_detail::strict_tanh(std::numeric_limits<double>::quiet_NaN())));
}

// ---- kernel columns -------------------------------------------------------

// Samples as both a dense matrix and its compressed-column copy.
struct samples {
    std::int64_t dims;
    std::int32_t n;
    // Column-major: sample j occupies dims values from j * dims on.
    std::vector<double> dense;
    // Sample j's stored elements are row[start[j]] to row[start[j + 1] - 1], with their numbers in
    // values; start therefore has n + 1 entries.
    std::vector<std::size_t> start, row;
    std::vector<double> values;

    samples(std::int64_t d, std::int32_t count, double density, std::uint64_t seed) : dims(d), n(count) {
        std::mt19937_64 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0), coin(0.0, 1.0);
        // Elements the coin leaves out stay zero here and are absent from the compressed copy, so
        // both forms describe the same samples.
        dense.assign(static_cast<std::size_t>(d * count), 0.0);
        start.push_back(0);
        for (std::int32_t j = 0; j < count; ++j) {
            for (std::int64_t i = 0; i < d; ++i) {
                // coin is below 1, so a density of 1.0 stores every element.
                if (coin(gen) < density) {
                    // Samples 3, 10, 17 and so on are scaled by 40, which spreads the squared
                    // norms that distances are formed from.
                    const double v = u(gen) * (j % 7 == 3 ? 40.0 : 1.0);  // a few long samples
                    dense[static_cast<std::size_t>(j * d + i)] = v;
                    row.push_back(static_cast<std::size_t>(i));
                    values.push_back(v);
                }
            }
            start.push_back(row.size());
        }
    }
    // Both forms borrow the vectors of this object, which has to outlive them; the null pointers
    // tell the two apart.
    sample_matrix as_dense() const { return sample_matrix{dims, n, dense.data(), nullptr, nullptr, nullptr}; }
    sample_matrix as_sparse() const { return sample_matrix{dims, n, nullptr, start.data(), row.data(), values.data()}; }
    // The dense copy serves as reference data for the sparse runs as well.
    const double* x(std::int32_t j) const { return dense.data() + j * dims; }
};

// Columns of the given rows (all when empty) as one flat vector, column after column.
std::vector<double> columns(path p, const sample_matrix& X, const kernel_function& f,
                            const std::vector<std::int32_t>& which, const std::vector<std::int32_t>& rows, int threads,
                            std::int32_t batch, const double* labels = nullptr) {
    // Norms are formed on the same path as the columns, so a path whose norms differed would show
    // too.
    const std::vector<double> sq = columns_detail::squared_norms(p, X);
    const std::int32_t nrows = rows.empty() ? X.samples : static_cast<std::int32_t>(rows.size());
    std::vector<double> out(which.size() * static_cast<std::size_t>(nrows));
    // Twenty queries with a batch of 8 become calls of 8, 8 and 4; the grouping must not show in
    // the result.
    for (std::size_t first = 0; first < which.size(); first += static_cast<std::size_t>(batch)) {
        const std::int32_t count = static_cast<std::int32_t>(std::min<std::size_t>(batch, which.size() - first));
        std::vector<double*> cols;
        // Column c of this batch starts at (first + c) * nrows, so element r of query q ends up at
        // q * nrows + r.
        for (std::int32_t c = 0; c < count; ++c) cols.push_back(out.data() + (first + c) * nrows);
        // A null row list stands for all samples in order. Labels, when given, are indexed by
        // sample number, not by position in rows.
        columns_detail::compute_on(p, X, f, sq.data(), which.data() + first, count,
                                   rows.empty() ? nullptr : rows.data(), nrows, cols.data(), threads, nullptr, nullptr,
                                   labels);
    }
    return out;
}

// In order: kind, gamma, coef0, degree; only the polynomial uses the degree. Degree 0 makes the
// kernel the constant 1, and degree 7 with a negative coef0 brings in negative bases. The labels
// test picks entries 1 and 3, an RBF and a polynomial, by position.
const kernel_function kernels[] = {
    {kernel_kind::linear, 1.0, 0.0, 3},       {kernel_kind::rbf, 0.05, 0.0, 3},
    {kernel_kind::rbf, 3.0, 0.0, 3},          {kernel_kind::polynomial, 0.5, 1.0, 3},
    {kernel_kind::polynomial, 0.25, -0.5, 7}, {kernel_kind::polynomial, 1.0, 1.0, 0},
    {kernel_kind::sigmoid, 0.1, -0.3, 3},     {kernel_kind::sigmoid, 0.002, 0.01, 3},
};

std::string name(const kernel_function& f) {
    // Indexed by the kernel_kind value, so the order has to follow the enum.
    const char* kinds[] = {"linear", "rbf", "polynomial", "sigmoid"};
    std::ostringstream s;
    s << kinds[static_cast<int>(f.kind)] << " gamma " << f.gamma << " coef0 " << f.coef0 << " degree " << f.degree;
    return s.str();
}

// k and a bound on its error from the products' magnitudes, in long double.
struct reference {
    long double value, bound;
};

reference reference_value(const kernel_function& f, const double* x, const double* z, std::int64_t dims) {
    // Epsilon is 2^-52, twice the largest relative error of one rounded operation, which leaves
    // slack in the bounds below.
    const long double eps = std::numeric_limits<double>::epsilon();
    long double dot = 0, mag = 0, d2 = 0, sq = 0;
    for (std::int64_t i = 0; i < dims; ++i) {
        dot += static_cast<long double>(x[i]) * z[i];
        // The rounding error of a sum follows the size of its terms, not of the result: the dot
        // product may cancel to near zero while mag stays large.
        mag += std::fabs(static_cast<long double>(x[i]) * z[i]);
        const long double d = static_cast<long double>(x[i]) - z[i];
        d2 += d * d;
        sq += static_cast<long double>(x[i]) * x[i] + static_cast<long double>(z[i]) * z[i];
    }
    // Sums of at most dims terms (four running sums dense, one sparse).
    const long double dot_err = (static_cast<long double>(dims) + 4) * eps * mag;
    switch (f.kind) {
        case kernel_kind::linear: return {dot, dot_err + eps * std::fabs(dot)};
        case kernel_kind::rbf: {
            const long double k = std::exp(-f.gamma * d2);
            // The distance is formed from the two squared norms and the dot product, so its error
            // grows with sq, even for samples that nearly coincide. An error e in gamma * d2
            // changes exp by a factor of about 1 + e, hence k times the sum; the smallest
            // subnormal covers results that underflow.
            const long double d2_err = (static_cast<long double>(dims) + 4) * eps * sq * 3;
            return {k, k * (f.gamma * d2_err + 4 * eps) + std::numeric_limits<double>::denorm_min()};
        }
        case kernel_kind::polynomial: {
            const long double base = f.gamma * dot + f.coef0;
            const long double base_mag = f.gamma * mag + std::fabs(f.coef0);
            const long double base_err = f.gamma * dot_err + 2 * eps * base_mag;
            const long double k = std::pow(base, f.degree);
            // d(b^n) = n b^(n-1) db, and 2 log2(n) + 1 roundings of the powering.
            const long double derr = f.degree * std::pow(base_mag, f.degree - 1) * base_err;
            return {k, derr + (2 * std::log2(f.degree + 1.0L) + 1) * eps * std::pow(base_mag, f.degree)};
        }
        case kernel_kind::sigmoid: {
            const long double a = f.gamma * dot + f.coef0;
            const long double a_err = f.gamma * dot_err + 2 * eps * (f.gamma * mag + std::fabs(f.coef0));
            // tanh has a slope of at most 1, so the argument's error passes through without
            // growing; 4 eps covers tanh itself, which is held to 3 ulps above.
            return {std::tanh(a), a_err + 4 * eps * std::fabs(std::tanh(a))};
        }
    }
    return {0, 0};
}

struct shapes {
    std::int64_t dims;
    std::int32_t n;
    double density;
};

// Tails of every length, a dims chunk crossed (1030), blocks of rows of every
// fill; 71 samples (and the 47 of their subset) end on a group of 11 rows,
// whose last tile is one row short of the widest tiles' 6.
const shapes shape_table[] = {{37, 150, 1.0},  {600, 70, 1.0}, {3, 131, 1.0}, {1, 9, 1.0},     {45, 200, 0.3},
                              {514, 66, 0.05}, {23, 61, 1.0},  {9, 63, 1.0},  {1030, 40, 1.0}, {17, 71, 1.0}};

std::vector<std::int32_t> all_indices(std::int32_t n) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(KernelColumns, CloseToLongDoubleForEveryKind) {
    for (const shapes& s : shape_table) {
        const samples data(s.dims, s.n, s.density, 11 + s.dims);
        for (const bool sparse : {false, true}) {
            const sample_matrix X = sparse ? data.as_sparse() : data.as_dense();
            for (const kernel_function& f : kernels) {
                const kernel_columns k(X, f);
                ASSERT_EQ(k.samples(), s.n);
                // First, last, middle and one early sample; the remainder keeps that last index
                // inside a small set.
                const std::vector<std::int32_t> which = {0, s.n - 1, s.n / 2, 3 % s.n};
                std::vector<std::vector<double>> cols(which.size(), std::vector<double>(static_cast<std::size_t>(s.n)));
                std::vector<double*> out;
                for (auto& c : cols) out.push_back(c.data());
                // Goes through the public object with three threads; four queries are above the
                // two that would stream the rows one at a time.
                k.compute(which.data(), static_cast<std::int32_t>(which.size()), nullptr, s.n, out.data(), 3);
                for (std::size_t c = 0; c < which.size(); ++c) {
                    for (std::int32_t r = 0; r < s.n; ++r) {
                        const reference ref = reference_value(f, data.x(r), data.x(which[c]), s.dims);
                        ASSERT_LE(std::fabs(cols[c][r] - ref.value), ref.bound)
                            << name(f) << (sparse ? ", sparse" : ", dense") << ", dims " << s.dims << ", element (" << r
                            << ", " << which[c] << "): " << std::setprecision(17) << cols[c][r] << " vs "
                            << static_cast<double>(ref.value);
                    }
                }
                // The diagonal as compute gives it.
                for (std::size_t c = 0; c < which.size(); ++c) {
                    // The bits are compared, not a tolerance: callers can take a diagonal element
                    // from self or from compute without a difference.
                    ASSERT_EQ(bits(k.self(which[c])), bits(cols[c][which[c]])) << name(f);
                }
            }
        }
    }
}

TEST(KernelColumns, SameBitsForEveryThreadCountBatchRowsAndPath) {
    const std::vector<path> paths = runnable_paths();
    for (const shapes& s : shape_table) {
        const samples data(s.dims, s.n, s.density, 5 + s.dims);
        std::mt19937 gen(static_cast<unsigned>(s.dims));
        std::vector<std::int32_t> which = all_indices(s.n);
        std::shuffle(which.begin(), which.end(), gen);
        // At most 19 distinct queries, then the first once more: 20 in all, or 10 for the table's
        // 9 samples.
        which.resize(std::min<std::size_t>(which.size(), 19));
        which.push_back(which.front());  // a repeated query
        // Rows in a scrambled order, with repeats, fewer than all.
        std::vector<std::int32_t> rows;
        // For 71 samples this draws 142 / 3 = 47 rows, with repeats possible since each is drawn
        // on its own.
        for (std::int32_t i = 0; i < s.n * 2 / 3; ++i) rows.push_back(static_cast<std::int32_t>(gen() % s.n));
        for (const bool sparse : {false, true}) {
            const sample_matrix X = sparse ? data.as_sparse() : data.as_dense();
            for (const kernel_function& f : kernels) {
                const std::string what =
                    name(f) + (sparse ? ", sparse" : ", dense") + ", dims " + std::to_string(s.dims);
                // The reference is the simplest run: scalar code, one thread, one query a call,
                // all rows. The loops below change one or more of these and must not change a bit.
                const std::vector<double> expected = columns(path::scalar, X, f, which, {}, 1, 1);
                for (path p : paths) {
                    for (int threads : {1, 2, 7}) {
                        // One and two columns stream the rows; the wider tiles
                        // take queries in pairs, an odd group padded.
                        for (std::int32_t batch : {1, 2, 3, 8, 13, static_cast<std::int32_t>(which.size())}) {
                            ASSERT_EQ(bits(columns(p, X, f, which, {}, threads, batch)), bits(expected))
                                << what << ", path " << static_cast<int>(p) << ", threads " << threads << ", batch "
                                << batch;
                        }
                    }
                    const std::vector<double> subset = columns(p, X, f, which, rows, 7, 8);
                    for (std::size_t c = 0; c < which.size(); ++c) {
                        for (std::size_t r = 0; r < rows.size(); ++r) {
                            // Row r of the subset is sample rows[r], so it is compared with that
                            // element of the full column. A result that depended on its neighbours
                            // in a tile or block would fail here.
                            ASSERT_EQ(bits(subset[c * rows.size() + r]),
                                      bits(expected[c * static_cast<std::size_t>(s.n) + rows[r]]))
                                << what << ", row " << rows[r] << " of column " << which[c];
                        }
                    }
                }
                // Dense columns are symmetric bit for bit: K(i, j) == K(j, i).
                if (!sparse) {
                    // The full n x n matrix: column c starts at c * n, so the two indices compared
                    // below are mirror images across the diagonal.
                    const std::vector<double> all = columns(path::scalar, X, f, all_indices(s.n), {}, 1, 16);
                    for (std::size_t c = 0; c < which.size(); ++c) {
                        for (std::int32_t r = 0; r < s.n; ++r) {
                            ASSERT_EQ(bits(all[which[c] * static_cast<std::size_t>(s.n) + r]),
                                      bits(all[static_cast<std::size_t>(r) * s.n + which[c]]))
                                << what << ", (" << r << ", " << which[c] << ")";
                        }
                    }
                }
            }
        }
    }
}

// Samples of one chunk of dimensions take tiles that finish the dot
// products in their registers: every body of lanes from 1 to 10 lane steps
// and every tail length, against the scalar path's streamed columns (its
// running sums finished by finish_dot). 29 samples end on a group of 5 rows
// (a short tile on either tile height); batches of 3 to 17 leave every
// query group width, paired or not, odd or even.
TEST(KernelColumns, TilesFinishingInRegistersGiveTheStreamedBits) {
    const std::vector<path> paths = runnable_paths();
    const std::vector<std::int32_t> which = {28, 0, 13, 5, 27, 1, 14, 9, 3, 22, 17, 8, 2, 26, 11, 19, 6};
    for (std::int64_t dims = 4; dims <= 40; ++dims) {
        const samples data(dims, 29, 1.0, 70 + dims);
        const sample_matrix X = data.as_dense();
        for (const kernel_function& f : {kernels[0], kernels[2], kernels[3]}) {
            const std::vector<double> expected = columns(path::scalar, X, f, which, {}, 1, 1);
            for (path p : paths) {
                for (std::int32_t batch : {3, 4, 7, 8, 9, 16, 17}) {
                    ASSERT_EQ(bits(columns(p, X, f, which, {}, batch % 2 + 1, batch)), bits(expected))
                        << name(f) << ", dims " << dims << ", path " << static_cast<int>(p) << ", batch " << batch;
                }
            }
        }
    }
}

// With labels, each block's thread forms (label_row * label_column) * k:
// the bits of that product formed afterwards from the unlabelled columns,
// on every path (streamed, tiled, few dimensions, sparse), thread count,
// batch and row order. Labels of both signs and one not +-1, so that a
// block left unlabelled shows.
TEST(KernelColumns, LabelsFormedInThePassGiveTheProductsBits) {
    const std::vector<path> paths = runnable_paths();
    for (const shapes& s : shape_table) {
        const samples data(s.dims, s.n, s.density, 29 + s.dims);
        std::vector<double> y(static_cast<std::size_t>(s.n));
        // Samples 3, 10, 17 and so on get 0.75, other multiples of 3 get -1 and the rest 1. For
        // two labels of 0.75, (0.75 * 0.75) * k rounds once, while (0.75 * k) * 0.75 can round
        // twice, so the grouping matters.
        for (std::int32_t i = 0; i < s.n; ++i) y[i] = i % 7 == 3 ? 0.75 : (i % 3 == 0 ? -1.0 : 1.0);
        // Nine queries, so the batch of 9 takes them in one call; for 9 samples index 3 comes
        // twice.
        const std::vector<std::int32_t> which = {s.n - 1, 0, s.n / 2, 3 % s.n, s.n / 3, 1 % s.n, s.n - 2, 5 % s.n, 2};
        std::vector<std::int32_t> rows;
        for (std::int32_t i = s.n - 1; i >= 0; i -= 2) rows.push_back(i);
        for (const bool sparse : {false, true}) {
            const sample_matrix X = sparse ? data.as_sparse() : data.as_dense();
            for (const kernel_function& f : {kernels[1], kernels[3]}) {
                for (const std::vector<std::int32_t>& r : {std::vector<std::int32_t>{}, rows}) {
                    const std::size_t nrows = r.empty() ? static_cast<std::size_t>(s.n) : r.size();
                    std::vector<double> expected = columns(path::scalar, X, f, which, r, 1, 1);
                    for (std::size_t c = 0; c < which.size(); ++c) {
                        for (std::size_t k = 0; k < nrows; ++k) {
                            double& e = expected[c * nrows + k];
                            // y is looked up by sample number, so a position in the row list has
                            // to be translated first.
                            e = (y[r.empty() ? k : static_cast<std::size_t>(r[k])] * y[which[c]]) * e;
                        }
                    }
                    for (path p : paths) {
                        // Pairs of threads and queries a call: the first two have one or two
                        // queries and stream the rows, while the other two use tiles.
                        for (const auto& [threads, batch] :
                             {std::pair{1, 1}, std::pair{3, 2}, std::pair{7, 9}, std::pair{2, 4}}) {
                            ASSERT_EQ(bits(columns(p, X, f, which, r, threads, batch, y.data())), bits(expected))
                                << name(f) << (sparse ? ", sparse" : ", dense") << ", dims " << s.dims << ", path "
                                << static_cast<int>(p) << ", threads " << threads << ", batch " << batch
                                << (r.empty() ? "" : ", rows");
                        }
                    }
                }
            }
        }
    }
}

// Samples of fewer than four dimensions take a pass of their own for RBF
// (dot product, distance and exponent formed together); each element must
// still be the general formula's: the plain dot product from +0, then the
// kernel's function of it.
TEST(KernelColumns, FewDimensionsGiveTheGeneralFormulasBits) {
    const std::vector<path> paths = runnable_paths();
    for (const std::int64_t dims : {1, 2, 3}) {
        const samples data(dims, 157, 1.0, 40 + dims);
        const sample_matrix X = data.as_dense();
        const std::vector<std::int32_t> which = {0, 156, 77, 3, 77};
        std::vector<std::int32_t> rows;
        for (std::int32_t i = 150; i >= 0; i -= 2) rows.push_back(i);
        for (const double gamma : {0.05, 0.5, 3.0}) {
            const kernel_function f{kernel_kind::rbf, gamma, 0.0, 3};
            for (path p : paths) {
                const std::vector<double> sq = columns_detail::squared_norms(p, X);
                for (int threads : {1, 3}) {
                    const std::vector<double> got = columns(p, X, f, which, rows, threads, 2);
                    for (std::size_t c = 0; c < which.size(); ++c) {
                        for (std::size_t r = 0; r < rows.size(); ++r) {
                            const double* x = data.x(rows[r]);
                            const double* z = data.x(which[c]);
                            double dot = 0.0;
                            // Written as separate product and sum starting from +0, in coordinate
                            // order: the vector pass has to round at the same points, so a fused
                            // multiply-add in it could show.
                            for (std::int64_t i = 0; i < dims; ++i) dot = dot + x[i] * z[i];
                            // Norms are passed for the row first and the query second; sq is
                            // indexed by sample and not by position in rows.
                            const double want = columns_detail::kernel_value(f, dot, sq[rows[r]], sq[which[c]]);
                            ASSERT_EQ(bits(got[c * rows.size() + r]), bits(want))
                                << "dims " << dims << ", gamma " << gamma << ", path " << static_cast<int>(p)
                                << ", threads " << threads << ", row " << rows[r] << " of column " << which[c];
                        }
                    }
                }
            }
        }
    }
}

// Rows laid out coordinate by coordinate (a solver's active rows) give the
// bits that compute gives on the same rows, times the labels' product formed
// as a labelled Hessian forms it, (y_row * y_column) * k: labels other than
// +-1 show a change of that grouping. Block ends (every 240 rows) and the
// masked last lanes are crossed at 1,001 rows.
TEST(KernelColumns, LaidOutRowsGiveComputesBits) {
    const std::vector<path> paths = runnable_paths();
    for (const std::int64_t dims : {1, 2, 3}) {
        const samples data(dims, 1001, 1.0, 60 + dims);
        const sample_matrix X = data.as_dense();
        std::vector<double> labels(1001);
        std::mt19937_64 gen(dims);
        std::uniform_real_distribution<double> u(0.3, 1.7);
        for (double& y : labels) y = (gen() % 2 ? 1.0 : -1.0) * u(gen);
        // 1001 rows are four blocks of 240 and 41 more; 41 leaves one row over after lanes of 8 or
        // 4.
        const std::vector<std::int32_t> which = {0, 1000, 499, 7};
        std::vector<std::int32_t> some;
        // 997 down to 1 in steps of 3: 333 rows, one full block and 93 more.
        for (std::int32_t i = 997; i >= 0; i -= 3) some.push_back(i);
        for (const std::vector<std::int32_t>& rows : {std::vector<std::int32_t>{}, some}) {
            const std::int32_t nrows = rows.empty() ? X.samples : static_cast<std::int32_t>(rows.size());
            for (const double* y : {static_cast<const double*>(nullptr), static_cast<const double*>(labels.data())}) {
                const kernel_function f{kernel_kind::rbf, 0.7, 0.0, 3};
                for (path p : paths) {
                    const std::vector<double> sq = columns_detail::squared_norms(p, X);
                    // Labels are given when the rows are laid out, which is why the compute call
                    // below takes none; a null y leaves the kernel values plain.
                    const auto L =
                        columns_detail::lay_out(X, f, sq.data(), rows.empty() ? nullptr : rows.data(), nrows, y);
                    // L is dereferenced below, so an empty result has to end the test here.
                    ASSERT_TRUE(L);
                    const std::vector<double> plain = columns(p, X, f, which, rows, 1, 1);
                    for (int threads : {1, 3}) {
                        // An RBF value is not negative, so in the unlabelled runs an element left
                        // unwritten keeps -1 and fails.
                        std::vector<double> got(which.size() * nrows, -1.0);
                        std::vector<double*> out;
                        for (std::size_t c = 0; c < which.size(); ++c) out.push_back(got.data() + c * nrows);
                        columns_detail::compute_laid_out_on(p, X, f, sq.data(), *L, which.data(),
                                                            static_cast<std::int32_t>(which.size()), out.data(),
                                                            threads);
                        for (std::size_t c = 0; c < which.size(); ++c) {
                            for (std::int32_t r = 0; r < nrows; ++r) {
                                const std::int32_t i = rows.empty() ? r : rows[r];
                                double want = plain[c * nrows + r];
                                if (y != nullptr) want = (y[i] * y[which[c]]) * want;
                                ASSERT_EQ(bits(got[c * nrows + r]), bits(want))
                                    << "dims " << dims << ", path " << static_cast<int>(p) << ", threads " << threads
                                    << (y ? ", labels" : "") << ", row " << i << " of column " << which[c];
                            }
                        }
                    }
                }
            }
        }
    }
    // Nothing to lay out for other kernels, other dimensions or sparse samples.
    const samples four(4, 10, 1.0, 1), plane(2, 10, 1.0, 1);
    const std::vector<double> sq4 = columns_detail::squared_norms(path::scalar, four.as_dense());
    const std::vector<double> sq2 = columns_detail::squared_norms(path::scalar, plane.as_dense());
    const kernel_function rbf{kernel_kind::rbf, 0.7, 0.0, 3}, linear{kernel_kind::linear, 1.0, 0.0, 3};
    // lay_out returns nothing here, and each call breaks one condition: four dimensions, a linear
    // kernel, sparse samples. Callers have to test the result before using it.
    EXPECT_FALSE(columns_detail::lay_out(four.as_dense(), rbf, sq4.data(), nullptr, 10, nullptr));
    EXPECT_FALSE(columns_detail::lay_out(plane.as_dense(), linear, sq2.data(), nullptr, 10, nullptr));
    EXPECT_FALSE(columns_detail::lay_out(plane.as_sparse(), rbf, sq2.data(), nullptr, 10, nullptr));
}

TEST(KernelColumns, PublicObjectRunsTheFastestPath) {
    const samples data(61, 90, 1.0, 3);
    const kernel_function f{kernel_kind::rbf, 0.1, 0.0, 3};
    const kernel_columns k(data.as_dense(), f);
    const std::vector<std::int32_t> which = {4, 17, 89};
    std::vector<double> got(which.size() * 90);
    std::vector<double*> out = {got.data(), got.data() + 90, got.data() + 180};
    k.compute(which.data(), 3, nullptr, 90, out.data(), 2);
    // The object is not told a path; its bits are compared with the fastest one run singly. As the
    // paths agree in their bits, this shows the right values, not which path ran.
    EXPECT_EQ(bits(got), bits(columns(columns_detail::fastest(), data.as_dense(), f, which, {}, 1, 1)));
}

TEST(KernelColumns, EmptyRequestsAndEmptySamples) {
    const samples data(5, 4, 1.0, 1);
    const kernel_columns k(data.as_dense(), kernel_function{});
    double sentinel = 42.0;
    double* out[] = {&sentinel};
    const std::int32_t which[] = {1};
    // No queries, then no rows: both calls get a valid output pointer and must leave its target
    // unwritten.
    k.compute(which, 0, nullptr, 4, out, 4);
    k.compute(which, 1, nullptr, 0, out, 4);
    EXPECT_EQ(sentinel, 42.0);
    // No dimensions: every dot product is 0, so RBF is 1 and linear 0.
    const sample_matrix none{0, 3, data.dense.data(), nullptr, nullptr, nullptr};
    for (const kernel_kind kind : {kernel_kind::linear, kernel_kind::rbf}) {
        const kernel_columns z(none, kernel_function{kind, 1.0, 0.0, 3});
        std::vector<double> col(3, 42.0);
        double* o[] = {col.data()};
        z.compute(which, 1, nullptr, 3, o, 1);
        for (double v : col) EXPECT_EQ(v, kind == kernel_kind::rbf ? 1.0 : 0.0);
    }
}

// The path checks above cover what the probe reports. Where the operating
// system says this CPU has AVX2 or AVX-512, the columns must run that vector
// code, or it would go untested (and unused) with every test still green.
TEST(KernelColumns, VectorPathsRunWhereTheCpuHasThem) {
    bool readable = false, readable512 = false;
    const bool os_says_avx2 = boxdescent::testing::os_reports_avx2(&readable);
    // AVX-512 is asked about only when AVX2 is reported, so expected below cannot name AVX-512
    // without AVX2.
    const bool os_says_avx512 = os_says_avx2 && boxdescent::testing::os_reports_flag("avx512f", &readable512);
    if (!readable) GTEST_SKIP() << "no flags line in /proc/cpuinfo to compare with";
    const samples data(8, 8, 1.0, 2);
    const std::vector<double> sq = columns_detail::squared_norms(path::scalar, data.as_dense());
    const std::int32_t which[] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<double> cols(64);
    double* out[8];
    // Eight rows a column. The values are not checked: what this test looks at is compute_on's
    // return value, the path it took.
    for (int c = 0; c < 8; ++c) out[c] = cols.data() + 8 * c;
    // A batch of eight takes the widest tiles; one column streams rows
    // through the four-lane tile on either vector path.
    const path wide = columns_detail::compute_on(columns_detail::fastest(), data.as_dense(), kernel_function{},
                                                 sq.data(), which, 8, nullptr, 8, out, 1);
    const path single = columns_detail::compute_on(columns_detail::fastest(), data.as_dense(), kernel_function{},
                                                   sq.data(), which, 1, nullptr, 8, out, 1);
    // RBF on two dimensions: a lane per row on the AVX-512 path.
    const samples plane(2, 20, 1.0, 3);
    const std::vector<double> sq2 = columns_detail::squared_norms(path::scalar, plane.as_dense());
    const path few = columns_detail::compute_on(columns_detail::fastest(), plane.as_dense(), kernel_function{},
                                                sq2.data(), which, 2, nullptr, 20, out, 1);
    // The same on rows laid out for it.
    const auto L = columns_detail::lay_out(plane.as_dense(), kernel_function{}, sq2.data(), nullptr, 20, nullptr);
    const path laid_out = columns_detail::compute_laid_out_on(columns_detail::fastest(), plane.as_dense(),
                                                              kernel_function{}, sq2.data(), *L, which, 2, out, 1);
#if defined(__x86_64__) || defined(_M_X64)
    // AVX-512 wins over AVX2 when both are reported, and scalar is what remains.
    const path expected = os_says_avx512 ? path::avx512 : os_says_avx2 ? path::avx2 : path::scalar;
    // Checked in both directions: a path available without the system reporting it is an error
    // too.
    EXPECT_EQ(columns_detail::available(path::avx2), os_says_avx2);
    EXPECT_EQ(columns_detail::available(path::avx512), os_says_avx512);
    EXPECT_EQ(wide, expected);
    // One query stays on four lanes, so AVX2 is the answer even on a CPU with AVX-512.
    EXPECT_EQ(single, os_says_avx2 ? path::avx2 : path::scalar);
    EXPECT_EQ(few, expected);
    EXPECT_EQ(laid_out, expected);
    EXPECT_EQ(columns_detail::exp_path(columns_detail::fastest()), expected);
#else
    EXPECT_EQ(wide, path::scalar);
    EXPECT_EQ(single, path::scalar);
    EXPECT_EQ(few, path::scalar);
    EXPECT_EQ(laid_out, path::scalar);
#endif
}

// One or two columns read the samples one at a time with a prefetch ahead
// (a pass bound by reading X); a batch takes tiles of several samples that
// fetch the next group's while they work, and that finish the dot products
// in their registers when the samples are one chunk of dimensions long (16
// dimensions: 4 lane steps, where sums kept in memory cost as much as the
// products), forming the RBF values there on the AVX-512 path (the kernel
// here is RBF), or keep running sums across chunks when longer. The columns
// would be right and slow if any of these stopped, so each path this CPU
// runs must report them.
TEST(KernelColumns, FewColumnsStreamTheSamplesAndBatchesFetchTheNextGroup) {
    for (const std::int64_t dims : {16, 40, 1030}) {
        const samples data(dims, 30, 1.0, 4);
        const std::vector<double> sq = columns_detail::squared_norms(path::scalar, data.as_dense());
        const std::int32_t which[] = {0, 1, 2, 3, 4, 5, 6, 7};
        std::vector<double> cols(8 * 30);
        double* out[8];
        for (int c = 0; c < 8; ++c) out[c] = cols.data() + 30 * c;
        for (const path p : {path::scalar, path::avx2, path::avx512}) {
            if (!columns_detail::available(p)) continue;
            const bool vector = p != path::scalar;
            for (const std::int32_t count : {1, 2, 3, 8}) {
                SCOPED_TRACE(::testing::Message()
                             << "dims " << dims << ", path " << static_cast<int>(p) << ", " << count << " columns");
                columns_detail::pass_taken t;
                columns_detail::compute_on(p, data.as_dense(), kernel_function{}, sq.data(), which, count, nullptr, 30,
                                           out, 1, nullptr, &t);
                if (count <= 2) {
                    EXPECT_EQ(t.rows_per_tile, 1);
                    EXPECT_EQ(t.fetched_ahead > 0, vector);
                    EXPECT_FALSE(t.next_group_fetched);
                    EXPECT_FALSE(t.finished_in_tiles);
                    EXPECT_FALSE(t.rbf_in_tiles);
                } else {
                    EXPECT_GT(t.rows_per_tile, 1);
                    EXPECT_EQ(t.fetched_ahead, 0);
                    EXPECT_EQ(t.next_group_fetched, vector);
                    EXPECT_EQ(t.finished_in_tiles, dims < 1024);
                    EXPECT_EQ(t.rbf_in_tiles, dims < 1024 && p == path::avx512);
                }
            }
        }
    }
}

}  // namespace
}  // namespace boxdescent
