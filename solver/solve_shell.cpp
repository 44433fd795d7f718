/*
 * Keeps a solve loop's limits and its reporting on one steady clock that starts at construction.
 * The loop asks between its steps whether to go on, which leads to the time and interrupt test
 * here, and calls close once at the end. The options are held by reference, so they must outlive
 * the shell.
 */
#include "solver/solve_shell.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace boxdescent {

// The negated tests also catch NaN, which goes to lb. With crossed bounds the upper one is applied
// last and wins.
bool clip_into_box(std::int32_t n, const double* lb, const double* ub, double* a) {
    bool clipped = false;
    for (std::int32_t i = 0; i < n; ++i) {
        double v = a[i];
        if (!(v >= lb[i])) v = lb[i];
        if (!(v <= ub[i])) v = ub[i];
        if (v != a[i] || std::isnan(a[i])) clipped = true;
        a[i] = v;
    }
    return clipped;
}

solve_shell::solve_shell(const qp_options& options, std::int32_t n, std::int64_t steps_per_variable)
    : o_(options),
      max_iter_(options.max_iter >= 0 ? options.max_iter
                                      : std::max<std::int64_t>(10000000, steps_per_variable * std::int64_t{n})),
      start_(std::chrono::steady_clock::now()),
      last_print_(start_),
      last_poll_(start_) {}

std::optional<qp_status> solve_shell::time_is_up(std::chrono::steady_clock::time_point now) {
    // A negative max_seconds means no time limit.
    if (o_.max_seconds >= 0 && std::chrono::duration<double>(now - start_).count() > o_.max_seconds)
        return qp_status::max_seconds;
    if (o_.interrupted != nullptr && std::chrono::duration<double>(now - last_poll_).count() >= 0.1) {
        // Set before the callback runs, so the next 0.1 s counts from this poll.
        last_poll_ = now;
        if (o_.interrupted()) return qp_status::interrupted;
    }
    return std::nullopt;
}

void solve_shell::print(std::int64_t iter, const progress_figures& f, bool final_line) const {
    o_.print("%s%10lld  violation %.6e  objective %.12e  active %d  cache hits %.1f%%\n", final_line ? "final " : "iter ",
             static_cast<long long>(iter), f.violation, f.objective, f.active, f.cache_hit_percent);
}

// Needs result.status and result.max_violation set beforehand: the first selects the infinite
// figures, the second replaces the violation in last on the final line.
void solve_shell::close(qp_result& result, std::int64_t iter, const progress_figures& last) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    result.iterations = iter;
    if (result.status == qp_status::unbounded) {
        result.objective = -infinity;
        result.max_violation = infinity;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (o_.display != qp_display::off) {
        progress_figures f = last;
        f.violation = result.max_violation;
        print(iter, f, true);
    }
}

}  // namespace boxdescent
