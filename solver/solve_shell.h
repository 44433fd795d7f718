// What the whole-problem solvers share around their loops: the start
// clipped into the box, the limits on steps and seconds, the host's
// interrupt, the progress lines and the closing figures of the result.
#ifndef BOXDESCENT_SOLVE_SHELL_H
#define BOXDESCENT_SOLVE_SHELL_H

#include <chrono>
#include <cstdint>
#include <optional>

#include "solver/box_qp.h"

namespace boxdescent {

// a clipped into [lb, ub] (a NaN to lb), n doubles each; whether a value
// changed.
bool clip_into_box(std::int32_t n, const double* lb, const double* ub, double* a);

// What a progress line shows.
struct progress_figures {
    double violation = 0;
    double objective = 0;
    std::int32_t active = 0;
    double cache_hit_percent = 0;
};

class solve_shell {
public:
    // The clock starts here. The step limit is options.max_iter, or where
    // that is negative, max(10^7, steps_per_variable n).
    solve_shell(const qp_options& options, std::int32_t n, std::int64_t steps_per_variable);

    std::int64_t max_iter() const { return max_iter_; }

    // Between steps: the step limit, the wall clock, the interrupt (polled
    // about every 0.1 s) and, with display iter, a progress line about once
    // a second from figures() (called only then). A status when the solve
    // must end there.
    template <typename Figures>
    std::optional<qp_status> between_steps(std::int64_t iter, Figures&& figures) {
        if (iter >= max_iter_) return qp_status::max_iter;
        const auto now = std::chrono::steady_clock::now();
        if (const std::optional<qp_status> why = time_is_up(now)) return why;
        if (o_.display == qp_display::iter && std::chrono::duration<double>(now - last_print_).count() >= 1.0) {
            last_print_ = now;
            print(iter, figures(), false);
        }
        return std::nullopt;
    }

    // Within a long pass: the wall clock and the interrupt only.
    std::optional<qp_status> time_is_up() { return time_is_up(std::chrono::steady_clock::now()); }

    // The result's closing figures: iterations and seconds; an unbounded
    // solve's objective -Inf and violation Inf; the final line when there
    // is a display.
    void close(qp_result& result, std::int64_t iter, const progress_figures& last);

private:
    std::optional<qp_status> time_is_up(std::chrono::steady_clock::time_point now);
    void print(std::int64_t iter, const progress_figures& f, bool final_line) const;

    const qp_options& o_;
    std::int64_t max_iter_;
    std::chrono::steady_clock::time_point start_, last_print_, last_poll_;
};

}  // namespace boxdescent

#endif
