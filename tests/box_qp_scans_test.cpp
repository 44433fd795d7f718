// The whole-problem solver's scans of a step and its gradient updates: every
// lane width this CPU runs gives the scalar loop's bits and choice, and the
// widest one runs where the CPU has it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "solver/box_qp_scans.h"
#include "tests/support/cpu_flags.h"

namespace boxdescent::scans {
namespace {

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Positions at either bound and inside, gradients drawn from a few values
// and from a range, zero and positive curvature.
struct state {
    std::vector<double> a, g, lb, ub, diag, c0, c1;
    explicit state(std::int32_t m) {
        std::mt19937_64 gen(m);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const double few[] = {-0.5, 0.25, 0.5, -0.25, 0.0, 1e-300};
        for (std::int32_t r = 0; r < m; ++r) {
            const double lo = r % 11 == 5 ? -std::numeric_limits<double>::infinity() : 0.0;
            const double hi = r % 13 == 6 ? std::numeric_limits<double>::infinity() : 1.0;
            lb.push_back(lo);
            ub.push_back(hi);
            const int where = static_cast<int>(gen() % 3);
            a.push_back(where == 0 && std::isfinite(lo) ? lo : where == 1 && std::isfinite(hi) ? hi : 0.5 * (u(gen) + 1));
            g.push_back(gen() % 2 ? few[gen() % 6] : u(gen));
            diag.push_back(r % 17 == 3 ? 0.0 : gen() % 2 ? 1.0 : 0.5 + u(gen) * u(gen));
            c0.push_back(gen() % 4 == 0 ? 0.0 : u(gen));
            c1.push_back(u(gen));
        }
        // The largest violation and gain, tied at positions in one lane and
        // in others (and at a skipped one), whatever the step: the lowest
        // position must win.
        for (std::int32_t r : {10, 14, 18, 26, 100, 101, 500, 509, 517}) {
            if (r >= m) continue;
            a[r] = lb[r] = 0.0;
            ub[r] = 1.0;
            g[r] = -1000.0;
            diag[r] = 1.0;
            c0[r] = c1[r] = 0.0;
        }
    }
    active_arrays view() { return {a.data(), g.data(), lb.data(), ub.data(), diag.data()}; }
};

std::vector<int> lane_widths() {
    std::vector<int> widths;
    for (int w : {1, 4, 8}) {
        limit_lanes(w);
        if (lanes_in_use() == w) widths.push_back(w);
    }
    limit_lanes(8);
    return widths;
}

TEST(BoxQpScans, EveryLaneWidthGivesTheScalarChoiceAndBits) {
    struct range {
        std::int32_t begin, end, skip;
    };
    const std::int32_t m = 1003;  // no multiple of 8: the tails too
    for (const range rg : {range{0, m, 0}, range{3, m - 2, 500}, range{8, 15, 9}, range{0, m, m - 1}}) {
        for (const double t : {0.0, 0.3, -2.0}) {
            std::vector<std::uint64_t> first_g;
            best first_update{0.0, -1}, first_partner{0.0, -1}, first_single{0.0, -1};
            for (int w : lane_widths()) {
                SCOPED_TRACE(::testing::Message() << w << " lanes, range " << rg.begin << "-" << rg.end << ", t " << t);
                limit_lanes(w);
                state s(m);
                const active_arrays v = s.view();
                const best p = find_partner(v, s.c0.data(), t, rg.skip, rg.begin, rg.end);
                const best u = update_and_find_violator(v, s.c0.data(), t, s.c1.data(), 0.7, rg.begin, rg.end);
                const best one = update_and_find_violator(v, s.c1.data(), -t, nullptr, 0.0, rg.begin, rg.end);
                add_scaled(s.g.data() + rg.begin, t - 0.1, s.c1.data() + rg.begin, rg.end - rg.begin);
                limit_lanes(8);
                std::vector<std::uint64_t> g;
                for (double x : s.g) g.push_back(bits(x));
                if (first_g.empty()) {
                    first_g = g;
                    first_update = u, first_partner = p, first_single = one;
                    EXPECT_GE(p.index, 0);
                    EXPECT_GE(u.index, 0);
                    continue;
                }
                EXPECT_EQ(g, first_g);
                for (const auto& [got, want] : {std::pair{p, first_partner}, std::pair{u, first_update},
                                                std::pair{one, first_single}}) {
                    EXPECT_EQ(got.index, want.index);
                    EXPECT_EQ(bits(got.value), bits(want.value));
                }
            }
        }
    }
}

// The equality solver's second partner: every lane width gives the scalar
// choice and bits, with labels of both signs (and a zero), one group or two,
// either group without a first member (its column then null), partners tied
// (the lowest position must win) and ranges whose tails are not whole lanes.
TEST(BoxQpScans, EqualityPartnerGivesTheScalarChoiceOnEveryLaneWidth) {
    const std::int32_t m = 1003;
    state s(m);
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> y(m), col0(m), col1(m);
    for (std::int32_t r = 0; r < m; ++r) {
        y[r] = r % 97 == 4 ? 0.0 : gen() % 2 ? 1.0 : -1.0;
        col0[r] = u(gen);
        col1[r] = r % 29 == 7 ? 1e6 : u(gen);  // curvature below zero: tiny_curvature
    }
    for (std::int32_t r : {100, 101, 509, 517}) col0[r] = col1[r] = 0.0, s.diag[r] = 1.0, s.g[r] = 0.5, y[r] = 1.0;
    const active_arrays v = s.view();
    struct range {
        std::int32_t begin, end;
    };
    for (const bool per_label : {false, true}) {
        for (const int members : {3, 1, 2}) {  // bit k: group k has a first member
            first_members f;
            for (int k = 0; k < 2; ++k) {
                if (!(members >> k & 1)) continue;
                f.first[k] = 3 + k;
                f.up[k] = k == 0 ? 0.7 : 0.2;
                f.column[k] = k == 0 ? col0.data() : col1.data();
                f.diag_first[k] = 1.0;
                f.y_first[k] = k == 0 ? 1.0 : -1.0;
            }
            for (const range rg : {range{0, m}, range{3, m - 2}, range{8, 15}, range{500, 520}}) {
                SCOPED_TRACE(::testing::Message() << "per label " << per_label << ", members " << members << ", range "
                                                  << rg.begin << "-" << rg.end);
                limit_lanes(1);
                const best want = find_partner_eq(v, y.data(), per_label, f, rg.begin, rg.end);
                for (int w : lane_widths()) {
                    limit_lanes(w);
                    const best got = find_partner_eq(v, y.data(), per_label, f, rg.begin, rg.end);
                    limit_lanes(8);
                    EXPECT_EQ(got.index, want.index) << w << " lanes";
                    EXPECT_EQ(bits(got.value), bits(want.value)) << w << " lanes";
                }
                if (rg.end - rg.begin > 100 && members == 3) {
                    EXPECT_GE(want.index, 0);
                }
            }
        }
    }
}

// The equality solver's gradient update and the groups' extremes after it:
// every lane width gives the scalar bits and positions, extremes tied
// (the first position must win), one label group or two, one column or two.
TEST(BoxQpScans, EqualityExtremesGiveTheScalarChoiceOnEveryLaneWidth) {
    const std::int32_t m = 1003;
    std::vector<double> y(m);
    for (std::int32_t r = 0; r < m; ++r) y[r] = r % 97 == 4 ? 0.0 : r % 3 == 0 ? -1.0 : 1.0;
    struct range {
        std::int32_t begin, end;
    };
    for (const bool per_label : {false, true}) {
        for (const bool two_columns : {false, true}) {
            for (const range rg : {range{0, m}, range{3, m - 2}, range{8, 15}, range{500, 520}}) {
                SCOPED_TRACE(::testing::Message() << "per label " << per_label << ", two columns " << two_columns
                                                  << ", range " << rg.begin << "-" << rg.end);
                std::vector<std::uint64_t> first_g;
                group_extremes first{};
                for (int w : lane_widths()) {
                    limit_lanes(w);
                    state s(m);
                    const group_extremes e =
                        update_and_find_extremes(s.view(), y.data(), per_label, s.c0.data(), 0.3,
                                                 two_columns ? s.c1.data() : nullptr, -0.7, rg.begin, rg.end);
                    limit_lanes(8);
                    std::vector<std::uint64_t> g;
                    for (double x : s.g) g.push_back(bits(x));
                    if (first_g.empty()) {
                        first_g = g, first = e;
                        EXPECT_GE(e.group[0].up_index, 0);
                        continue;
                    }
                    EXPECT_EQ(g, first_g) << w << " lanes";
                    for (int k = 0; k < 2; ++k) {
                        EXPECT_EQ(e.group[k].up_index, first.group[k].up_index) << w << " lanes, group " << k;
                        EXPECT_EQ(e.group[k].low_index, first.group[k].low_index) << w << " lanes, group " << k;
                        EXPECT_EQ(bits(e.group[k].up), bits(first.group[k].up)) << w << " lanes, group " << k;
                        EXPECT_EQ(bits(e.group[k].low), bits(first.group[k].low)) << w << " lanes, group " << k;
                    }
                }
            }
        }
    }
}

// Where the operating system says the CPU has AVX-512 or AVX2, the scans
// must run on those lanes, or the code would go untested and unused.
TEST(BoxQpScans, TheWidestLanesRunWhereTheCpuHasThem) {
    bool readable = false, readable512 = false;
    const bool avx2 = boxdescent::testing::os_reports_avx2(&readable);
    const bool avx512 = avx2 && boxdescent::testing::os_reports_flag("avx512f", &readable512);
    if (!readable) GTEST_SKIP() << "no flags line in /proc/cpuinfo to compare with";
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_EQ(lanes_in_use(), avx512 ? 8 : avx2 ? 4 : 1);
#else
    EXPECT_EQ(lanes_in_use(), 1);
#endif
}

}  // namespace
}  // namespace boxdescent::scans
