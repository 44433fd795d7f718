// The whole-problem solver's results compared bit for bit across settings
// that must not change them (threads, cache sizes, pools): the point and
// every field of the result that the solve itself decides.
#ifndef BOXDESCENT_TESTS_SUPPORT_QP_BITS_H
#define BOXDESCENT_TESTS_SUPPORT_QP_BITS_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "solver/box_qp.h"

namespace boxdescent::solver_checks {

inline bool same_double_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// The first result checked is the reference for the rest. The work done
// (kernel evaluations, cache hits, seconds) is left out: it is what the
// settings change.
struct same_bits_as_first {
    std::vector<double> a;
    qp_result r;
    void check(const std::vector<double>& a_now, const qp_result& r_now) {
        if (a.empty()) {
            a = a_now;
            r = r_now;
            return;
        }
        ASSERT_EQ(a_now.size(), a.size());
        EXPECT_EQ(0, std::memcmp(a_now.data(), a.data(), a.size() * sizeof(double)));
        EXPECT_EQ(r_now.status, r.status);
        EXPECT_EQ(r_now.iterations, r.iterations);
        EXPECT_EQ(r_now.clipped_start, r.clipped_start);
        EXPECT_TRUE(same_double_bits(r_now.objective, r.objective));
        EXPECT_TRUE(same_double_bits(r_now.max_violation, r.max_violation));
        EXPECT_TRUE(same_double_bits(r_now.rho, r.rho));
        EXPECT_TRUE(same_double_bits(r_now.rho_pos, r.rho_pos));
        EXPECT_TRUE(same_double_bits(r_now.rho_neg, r.rho_neg));
    }
};

}  // namespace boxdescent::solver_checks

#endif
