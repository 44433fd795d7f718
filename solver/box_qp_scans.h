// The whole-problem solver's passes over its active variables, each one
// loop that the vector unit runs four positions at a time. Every element is
// computed with the same operations in the same order on every path, and a
// scan's choice is the first position (lowest index) of its largest value,
// so the results do not depend on the path or on how the range is split.
#ifndef BOXDESCENT_BOX_QP_SCANS_H
#define BOXDESCENT_BOX_QP_SCANS_H

#include <cstdint>

namespace boxdescent::scans {

struct best {
    double value;  // > 0 when index >= 0
    std::int32_t index;
};

// The arrays of the active variables, compact.
struct active_arrays {
    const double* a;
    double* g;
    const double* lb;
    const double* ub;
    const double* diag;
};

// g[r] = (g[r] + d0 * c0[r]) + d1 * c1[r] for r in [begin, end) (c1 may be
// null: then only the first term), and the largest violation of the
// optimality conditions over the range afterwards.
best update_and_find_violator(const active_arrays& v, const double* c0, double d0, const double* c1, double d1,
                              std::int32_t begin, std::int32_t end);

// The largest gain, -delta_obj, of one clamped Newton step at position r
// with gradient g[r] + t * column[r], over [begin, end) without skip.
best find_partner(const active_arrays& v, const double* column, double t, std::int32_t skip, std::int32_t begin,
                  std::int32_t end);

// Whether the vector paths run on this CPU; and a switch to force the
// scalar one, for tests.
bool vector_path_available();
void force_scalar(bool scalar);

}  // namespace boxdescent::scans

#endif
