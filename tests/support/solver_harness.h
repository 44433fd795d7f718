// Shared by the solver's tests and drivers: a problem as plain vectors, a
// print sink that captures the progress lines, and bit-level comparison.
#ifndef BOXDESCENT_TESTS_SUPPORT_SOLVER_HARNESS_H
#define BOXDESCENT_TESTS_SUPPORT_SOLVER_HARNESS_H

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "solver/coordinate_descent_internal.h"

namespace boxdescent::testing {

struct problem {
    std::vector<double> Q;
    std::int32_t block_size = 0;
    std::vector<double> lb, ub, grad, alpha;
    std::int32_t first_index = 1;
    std::int32_t block_offset = 1;
    std::int32_t max_iter = 2;
    std::int32_t quiet = 0;
    double tol = 0.0;
};

struct run_result {
    std::vector<double> alpha, grad;
    std::vector<std::string> lines;
};

// One sink per thread, so that concurrent runs keep their lines apart.
inline thread_local std::vector<std::string>* captured_lines = nullptr;

// Whole lines, however long: %.20f of a value near 1e300 runs to over 300
// characters.
inline int capture_print(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    if (captured_lines != nullptr) captured_lines->push_back(std::move(text));
    return length;
}

// The worked example: Q rows (2, 1, 2), (1, 3, 0), (2, 0, 4); positions 0 and
// 1 map to indices 0 and 2. With tol 0.25 the run ends after sweep 3.
inline problem worked_example() {
    problem p;
    p.Q = {2, 1, 2, 1, 3, 0, 2, 0, 4};
    p.block_size = 2;
    p.first_index = 1;
    p.block_offset = 2;
    p.grad = {-4, 1};
    p.alpha = {0, 0};
    p.lb = {0, -1};
    p.ub = {0.5, 1};
    p.max_iter = 6;
    p.tol = 0.25;
    return p;
}

// What the worked example gives: three lines, alpha (0.5, -0.5), grad (-4, 0).
inline const std::vector<std::string>& worked_example_lines() {
    static const std::vector<std::string> lines = {"Iter 1: 0 delta_obj -1.75000000000000000000\n",
                                                   "Iter 2: 1 delta_obj -0.50000000000000000000\n",
                                                   "Iter 3: 0 delta_obj 0.00000000000000000000\n"};
    return lines;
}
inline std::string worked_example_text() {
    std::string text;
    for (const std::string& l : worked_example_lines()) text += l;
    return text;
}
inline const std::vector<double> worked_example_alpha = {0.5, -0.5};
inline const std::vector<double> worked_example_grad = {-4, 0};

// Every way of running the sweeps: the baseline as written, and each shipped
// kernel without a workspace, with one (its diagonal cache, and verified
// columns where rows lie a page apart), and with verified columns at every
// q_dim, so that small problems reach that path too.
enum class solver { baseline, scalar, scalar_cached, scalar_columns, avx2, avx2_cached, avx2_columns, shipped };

// How each solver runs. entry: the function called; kernel and columns_from
// apply to coordinate_descent_on only.
struct solver_kind {
    enum entry_point { sweeps_as_written, shipped_call, on_options };
    solver id;
    const char* name;
    entry_point entry;
    kernel k;
    bool workspace;
    std::int64_t columns_from;  // q_dim from which verified columns are read
};

inline constexpr solver_kind solver_kinds[] = {
    {solver::baseline, "baseline", solver_kind::sweeps_as_written, kernel::scalar, false, column_min_q_dim},
    {solver::scalar, "scalar", solver_kind::on_options, kernel::scalar, false, column_min_q_dim},
    {solver::scalar_cached, "scalar_cached", solver_kind::on_options, kernel::scalar, true, column_min_q_dim},
    {solver::scalar_columns, "scalar_columns", solver_kind::on_options, kernel::scalar, true, 0},
    {solver::avx2, "avx2", solver_kind::on_options, kernel::avx2, false, column_min_q_dim},
    {solver::avx2_cached, "avx2_cached", solver_kind::on_options, kernel::avx2, true, column_min_q_dim},
    {solver::avx2_columns, "avx2_columns", solver_kind::on_options, kernel::avx2, true, 0},
    {solver::shipped, "shipped", solver_kind::shipped_call, kernel::scalar, true, column_min_q_dim},
};

inline const solver_kind& kind_of(solver s) {
    for (const solver_kind& k : solver_kinds) {
        if (k.id == s) return k;
    }
    std::abort();  // every solver has its row
}

inline const char* solver_name(solver s) { return kind_of(s).name; }

// The solvers this build and CPU can run.
inline std::vector<solver> available_solvers() {
    std::vector<solver> out;
    for (const solver_kind& k : solver_kinds) {
        if (k.entry != solver_kind::on_options || kernel_available(k.k)) out.push_back(k.id);
    }
    return out;
}

// p's call on the given Q (p.Q itself unless the matrix lives elsewhere).
// With stats, the shipped call runs as coordinate_descent_on with the
// shipped options, which is what coordinate_descent does, counted.
inline run_result run_on(const double* Q, const problem& p, solver s, run_stats* stats = nullptr) {
    const solver_kind& kind = kind_of(s);
    run_result r{p.alpha, p.grad, {}};
    std::vector<double> workspace(workspace_doubles(p.block_size));
    double* const scratch = kind.workspace ? workspace.data() : nullptr;
    captured_lines = &r.lines;
    if (kind.entry == solver_kind::sweeps_as_written) {
        coordinate_descent_baseline(Q, p.block_size, p.lb.data(), p.ub.data(), r.grad.data(), r.alpha.data(),
                                    p.first_index, p.block_offset, p.max_iter, p.quiet, p.tol, &capture_print);
    } else if (kind.entry == solver_kind::shipped_call && stats == nullptr) {
        coordinate_descent(Q, p.block_size, p.lb.data(), p.ub.data(), r.grad.data(), r.alpha.data(), p.first_index,
                           p.block_offset, p.max_iter, p.quiet, p.tol, &capture_print, scratch);
    } else {
        kernel_options options = shipped_options(p.block_size);
        if (kind.entry == solver_kind::on_options) {
            options.k = kind.k;
            options.column_min_q_dim = kind.columns_from;
        }
        coordinate_descent_on(options, Q, p.block_size, p.lb.data(), p.ub.data(), r.grad.data(), r.alpha.data(),
                              p.first_index, p.block_offset, p.max_iter, p.quiet, p.tol, &capture_print, scratch,
                              stats);
    }
    captured_lines = nullptr;
    return r;
}

inline run_result run(const problem& p, solver s = solver::shipped, run_stats* stats = nullptr) {
    return run_on(p.Q.data(), p, s, stats);
}

// Bit patterns, so that -0 differs from +0 and every finite value and
// infinity must match exactly. NaNs are folded to one pattern: IEEE 754 leaves
// open which operand's NaN an operation returns, and compilers commute
// additions freely, so a NaN's sign and payload differ between builds of the
// very same expressions. No result other than a NaN's own bits depends on them
// (the solver only compares NaNs, and negates or clamps them away).
inline std::vector<std::uint64_t> bits(const std::vector<double>& values) {
    std::vector<std::uint64_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) {
            out[i] = 0x7ff8000000000000ull;
        } else {
            std::memcpy(&out[i], &values[i], sizeof(double));
        }
    }
    return out;
}

inline std::string line(int iter, int index, const char* delta) {
    return "Iter " + std::to_string(iter) + ": " + std::to_string(index) + " delta_obj " + delta + "\n";
}

// Deterministic generator of awkward problems: full-mantissa values of mixed
// magnitude, exact small integers that tie, signed zeros, subnormals,
// infinities and NaNs, crossed and equal bounds.
class problem_generator {
public:
    explicit problem_generator(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    double awkward(bool allow_special) {
        const std::uint32_t kind = below(allow_special ? 20 : 14);
        switch (kind) {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return static_cast<double>(static_cast<int>(below(7)) - 3);
            case 3: return 0x1.0p-1073 * static_cast<double>(below(64) + 1);  // subnormal
            case 14: return 1.0 / 0.0;
            case 15: return -1.0 / 0.0;
            case 16: return std::numeric_limits<double>::quiet_NaN();
            default: {
                const double magnitude = std::ldexp(unit() + 0.5, static_cast<int>(below(41)) - 20);
                return below(2) ? magnitude : -magnitude;
            }
        }
    }

    // A problem whose block sits inside a q_dim x q_dim Q, with position 0
    // placed anywhere (sometimes aliasing a later position).
    problem make(std::int32_t block_size, bool allow_special) {  // block_size >= 1
        problem p;
        p.block_size = block_size;
        const std::int32_t extra = static_cast<std::int32_t>(below(4));
        p.block_offset = extra + (block_size >= 2 ? 0 : 1);  // q_dim >= 1
        const std::int32_t q_dim = (block_size - 1) + p.block_offset;
        p.first_index = 1 + static_cast<std::int32_t>(below(static_cast<std::uint32_t>(q_dim)));
        p.Q.resize(static_cast<std::size_t>(q_dim) * static_cast<std::size_t>(q_dim));
        for (std::int32_t c = 0; c < q_dim; ++c) {
            for (std::int32_t r = 0; r <= c; ++r) {
                const double v = r == c ? std::fabs(awkward(allow_special)) * (below(8) ? 1.0 : -1.0)
                                        : awkward(allow_special) * 0.25;
                p.Q[static_cast<std::size_t>(r) + static_cast<std::size_t>(q_dim) * c] = v;
                // Mostly symmetric; sometimes not, so that row orientation matters.
                p.Q[static_cast<std::size_t>(c) + static_cast<std::size_t>(q_dim) * r] =
                    below(6) ? v : awkward(allow_special);
            }
        }
        for (std::int32_t j = 0; j < block_size; ++j) {
            double a = awkward(allow_special);
            double b = awkward(allow_special);
            if (below(5) != 0 && b < a) std::swap(a, b);  // mostly ordered boxes
            if (below(10) == 0) b = a;                    // some equal bounds
            p.lb.push_back(a);
            p.ub.push_back(b);
            p.grad.push_back(awkward(allow_special));
            p.alpha.push_back(below(3) ? (a + b) * 0.5 : awkward(allow_special));
        }
        p.max_iter = 2 + static_cast<std::int32_t>(below(3 * static_cast<std::uint32_t>(block_size) + 4));
        p.tol = below(4) ? 0.0 : unit() * 1e-3;
        return p;
    }

private:
    std::uint64_t state_;
};

// The position the sweeps as written choose most often (the lowest of
// equals): its row is the one a call reads from its column the most.
inline std::int32_t most_chosen(const run_result& r) {
    std::vector<std::int64_t> counts;
    for (const std::string& l : r.lines) {
        const long position = std::strtol(l.c_str() + l.find(": ") + 2, nullptr, 10);
        if (position < 0) continue;
        if (counts.size() <= static_cast<std::size_t>(position)) counts.resize(static_cast<std::size_t>(position) + 1);
        ++counts[static_cast<std::size_t>(position)];
    }
    std::int32_t best = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] > counts[static_cast<std::size_t>(best)]) best = static_cast<std::int32_t>(k);
    }
    return best;
}

// Large Q with a small block at its end, as a decomposition solver passes
// them: rows from a page apart on, where verified columns are read and the
// vector kernel prefetches. symmetric: the block's rows equal their columns
// bit for bit; one_bit: one element of the most chosen row differs from its
// mirror in the last bit; mixed: so do the rows of positions 1 and 2, 5 and
// 6, ..., while the others match.
enum class mirror { symmetric, one_bit, mixed };

struct large_block_case {
    std::int32_t q_dim, n;
    mirror m;
};

inline const char* mirror_name(mirror m) {
    static const char* const names[] = {"symmetric", "one bit", "mixed"};
    return names[static_cast<int>(m)];
}

// q_dim one row short of the column path's threshold and at it; 511, one
// row short of the page, where prefetching starts; 512; 1000 and 2048.
// Blocks of 5 (the scalar kernel) and 40 positions (the vector kernel).
inline std::vector<large_block_case> large_block_cases() {
    std::vector<large_block_case> out;
    for (std::int32_t q_dim : {static_cast<std::int32_t>(column_min_q_dim - 1),
                               static_cast<std::int32_t>(column_min_q_dim), 511, 512, 1000, 2048}) {
        for (std::int32_t n : {5, 40}) {
            for (mirror m : {mirror::symmetric, mirror::one_bit, mirror::mixed}) out.push_back({q_dim, n, m});
        }
    }
    return out;
}

// Positions 1 to n - 1 at the last rows of Q, position 0 at row 1; only the
// block's rows and columns are filled, the rest of Q is zero. The block is a
// label-signed Cauchy kernel y_r y_c / (1 + (x_r - x_c)^2), built from exact
// operations only, so that every platform builds the same bits. Box [0, 1],
// 5n sweeps, no early stop: positions are chosen again and again.
inline problem large_block(const large_block_case& c) {
    problem_generator gen(static_cast<std::uint64_t>(c.q_dim) * 64 + static_cast<std::uint64_t>(c.n));
    problem p;
    p.block_size = c.n;
    p.block_offset = c.q_dim - c.n + 1;
    p.first_index = 1;
    p.Q.assign(static_cast<std::size_t>(c.q_dim) * static_cast<std::size_t>(c.q_dim), 0.0);
    std::vector<double> x(static_cast<std::size_t>(c.n)), y(static_cast<std::size_t>(c.n));
    for (std::int32_t k = 0; k < c.n; ++k) {
        x[k] = gen.unit() * 4.0;
        y[k] = gen.below(2) ? 1.0 : -1.0;
    }
    const std::int64_t q_dim = c.q_dim;
    auto index = [&](std::int32_t k) { return k == 0 ? std::int64_t{0} : std::int64_t{p.block_offset} + k - 1; };
    auto at = [&](std::int32_t row, std::int32_t column) -> double& {
        return p.Q[static_cast<std::size_t>(index(row) + q_dim * index(column))];
    };
    for (std::int32_t a = 0; a < c.n; ++a) {
        for (std::int32_t b = 0; b < c.n; ++b) {
            const double d = x[a] - x[b];
            at(a, b) = y[a] * y[b] / (1.0 + d * d);
        }
    }
    p.lb.assign(c.n, 0.0);
    p.ub.assign(c.n, 1.0);
    p.grad.assign(c.n, -1.0);
    p.alpha.assign(c.n, 0.0);
    p.max_iter = 5 * c.n;
    p.tol = -1.0;
    if (c.m == mirror::one_bit) {
        const std::int32_t b = most_chosen(run(p, solver::baseline));
        double& q = at(b, b == c.n - 1 ? c.n - 2 : b + 1);
        q = std::nextafter(q, 2.0);
    } else if (c.m == mirror::mixed) {
        for (std::int32_t k = 1; k + 1 < c.n; k += 4) {
            double& q = at(k, k + 1);
            q = std::nextafter(q, 2.0);
        }
    }
    return p;
}

}  // namespace boxdescent::testing

#endif
