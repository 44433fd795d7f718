/*
 * Runs the passes over the active variables between solver steps: adding one or two scaled columns
 * to the gradient while looking for the worst violator or the extremes of -y g, and scoring
 * partners for a variable already chosen. The functions outside the unnamed namespaces pick a
 * width through use_lanes, and the vector loops hand the positions left over to the scalar
 * version. Results must not depend on the width, so the lanes repeat the scalar arithmetic and
 * equal values go to the lowest position. Ranges are half open with absolute positions, and index
 * -1 means that nothing was found. The update passes write v.g, so a range must go through one
 * once per change of the point, whereas the partner scans only read it.
 */
#include "solver/box_qp_scans.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "solver/coordinate_descent_internal.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
// Elsewhere the macro stays undefined, which #if reads as 0, so only the scalar passes are built
// and lanes_available returns 1.
#define BOXDESCENT_SCANS_AVX2 1
// GCC 12's AVX-512 intrinsics warn about an undefined register they read on
// purpose (its bug 105593).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
// The target attribute lets one function use these instructions while the rest of the file is
// built for the baseline CPU. A function marked this way may run only after the CPU check in
// lanes_available, or it stops on an illegal instruction.
#define BOXDESCENT_TARGET_AVX2 __attribute__((target("avx2")))
#define BOXDESCENT_TARGET_AVX512 __attribute__((target("avx2,avx512f")))
#endif

namespace boxdescent::scans {

#if BOXDESCENT_SCANS_AVX2
namespace {
// -1 until the first probe, then 1 or 0; threads that race store the same.
std::atomic<int> avx512_probe{-1};
}  // namespace

bool cpu_has_avx512() {
    int known = avx512_probe.load(std::memory_order_relaxed);
    if (known < 0) {
        // Required if this can run before static constructors have run; repeating it does no harm.
        __builtin_cpu_init();
        // libgcc's answer includes that the OS saves the zmm and mask registers.
        known = __builtin_cpu_supports("avx512f") ? 1 : 0;
        // Relaxed order is enough because the integer is the whole message: no other memory is
        // published through it.
        avx512_probe.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}
#else
bool cpu_has_avx512() { return false; }
#endif

namespace {

// Upper limit on the width, read anew by use_lanes so that a change reaches later scans. The
// useful values are 1, 4 and 8, the widths the dispatchers compare with; 8 restricts nothing.
std::atomic<int> lanes_cap{8};

// The gain of one clamped Newton step, -delta_obj.
inline double gain(double diag, double g, double lo, double hi) { return -newton_step(diag, g, lo, hi).delta; }

// The scalar passes, written once: the gradient update g[r] = (g[r] + d0
// c0[r]) + d1 c1[r], each new value then handed to visit(r, g); and the
// tentative gradient g[r] + t column[r] of a partner scan handed to
// gain(r, g), the largest gain taken. Each kind's rule is its visit or gain.
template <typename Visit>
inline void update_each(const active_arrays& v, const double* c0, double d0, const double* c1, double d1,
                        std::int32_t begin, std::int32_t end, Visit&& visit) {
    for (std::int32_t r = begin; r < end; ++r) {
        double g = v.g[r] + d0 * c0[r];
        // A null c1 means that a single column changed, and d1 is then ignored. The sum is built
        // from left to right; adding d0 c0 and d1 c1 together first could round differently and
        // change the bits.
        if (c1) g = g + d1 * c1[r];
        v.g[r] = g;
        // The visitor gets the value just stored, so updating and searching share one trip through
        // memory.
        visit(r, g);
    }
}

template <typename Gain>
inline best partner_each(const active_arrays& v, const double* column, double t, std::int32_t begin,
                         std::int32_t end, Gain&& gain_at) {
    best b{0.0, -1};
    // The shifted gradient is a temporary and v.g stays as it was, so a scan can be repeated or
    // split into ranges freely. With g = -1, t = 0.5 and a column entry of 2, the gain is judged
    // at g = 0.
    for (std::int32_t r = begin; r < end; ++r) take(b, gain_at(r, v.g[r] + t * column[r]), r);
    return b;
}

// Also finishes the tails of the vector updates. Since r is an absolute position, a tail's result
// can be compared with the vector part's without shifting its index.
best update_scalar(const active_arrays& v, const double* c0, double d0, const double* c1, double d1, std::int32_t begin,
                   std::int32_t end) {
    best b{0.0, -1};
    update_each(v, c0, d0, c1, d1, begin, end,
                [&](std::int32_t r, double g) { take(b, violation(v.a[r], g, v.lb[r], v.ub[r]), r); });
    return b;
}

best partner_scalar(const active_arrays& v, const double* column, double t, std::int32_t begin, std::int32_t end) {
    return partner_each(v, column, t, begin, end, [&](std::int32_t r, double g) {
        // The bounds are passed as room for the step, not as positions: a = 0.25 in [0, 1] gives a
        // step range of [-0.25, 0.75].
        return gain(v.diag[r], g, v.lb[r] - v.a[r], v.ub[r] - v.a[r]);
    });
}

best update_l1_scalar(const active_arrays& v, const double* w, const double* c0, double d0, const double* c1,
                      double d1, std::int32_t begin, std::int32_t end) {
    best b{0.0, -1};
    update_each(v, c0, d0, c1, d1, begin, end,
                [&](std::int32_t r, double g) { take(b, violation_l1(v.a[r], g, w[r], v.lb[r], v.ub[r]), r); });
    return b;
}

best partner_l1_scalar(const active_arrays& v, const double* w, const double* column, double t, std::int32_t begin,
                       std::int32_t end) {
    return partner_each(v, column, t, begin, end, [&](std::int32_t r, double g) {
        // delta is the change of the objective including the w |a| term, so its negative is the
        // gain that is maximised.
        return -l1_step(v.diag[r], g, w[r], v.a[r], v.lb[r] - v.a[r], v.ub[r] - v.a[r]).delta;
    });
}

#if BOXDESCENT_SCANS_AVX2
// Four lanes, each the scalar loop over every fourth position: a lane keeps
// the first position of its largest value; lanes then merge by value, ties
// to the lower position, which is the scalar loop's left-to-right rule.
struct lanes {
    __m256d value;
    // Kept as 64-bit integers so that an index lane is as wide as a value lane and one comparison
    // mask can select both. It stays -1 until the lane meets a value above its start of 0.
    __m256i index;
};

BOXDESCENT_TARGET_AVX2 inline void take4(lanes& l, __m256d v, __m256i idx) {
    // Strictly greater keeps the earlier position on a tie, and the ordered comparison is false
    // for NaN, so a NaN never replaces a value.
    const __m256d better = _mm256_cmp_pd(v, l.value, _CMP_GT_OQ);
    l.value = _mm256_blendv_pd(l.value, v, better);
    // The casts only relabel the bits: AVX2's variable blend for 64-bit lanes is the one for
    // doubles, and it copies the index unchanged.
    l.index = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(l.index), _mm256_castsi256_pd(idx), better));
}

BOXDESCENT_TARGET_AVX2 inline best merge(const lanes& l) {
    alignas(32) double value[4];
    alignas(32) long long index[4];
    _mm256_store_pd(value, l.value);
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), l.index);
    best b{0.0, -1};
    for (int k = 0; k < 4; ++k) {
        if (index[k] < 0) continue;
        // Lanes do not finish in position order, so equal values need the index test. With values
        // 3, 5, 5, 1 at positions 8, 13, 6, 3, lane 1 first puts 13 in b and lane 2 then replaces
        // it by 6, which a left-to-right loop would have kept.
        if (value[k] > b.value || (value[k] == b.value && index[k] < b.index)) {
            b = {value[k], static_cast<std::int32_t>(index[k])};
        }
    }
    return b;
}

BOXDESCENT_TARGET_AVX2 inline __m256d violation4(__m256d a, __m256d g, __m256d lb, __m256d ub) {
    const __m256d zero = _mm256_setzero_pd();
    // down marks a negative gradient with room below ub, where raising a lowers the objective; up
    // is the mirror case at lb. With a = lb = 0, ub = 1, a gradient of -2 gives a violation of 2,
    // while +2 gives 0 because a cannot fall further.
    const __m256d down = _mm256_and_pd(_mm256_cmp_pd(g, zero, _CMP_LT_OQ), _mm256_cmp_pd(a, ub, _CMP_LT_OQ));
    const __m256d up = _mm256_and_pd(_mm256_cmp_pd(g, zero, _CMP_GT_OQ), _mm256_cmp_pd(a, lb, _CMP_GT_OQ));
    // Flipping the sign bit negates exactly, zeros included; subtracting from zero would turn +0
    // into +0 instead of -0.
    const __m256d neg = _mm256_xor_pd(g, _mm256_set1_pd(-0.0));
    // The two cases exclude each other, so at most one term is not +0.
    return _mm256_or_pd(_mm256_and_pd(down, neg), _mm256_and_pd(up, g));
}

BOXDESCENT_TARGET_AVX2 best partner_avx2(const active_arrays& v, const double* column, double t, std::int32_t begin,
                                         std::int32_t end) {
    lanes l{_mm256_setzero_pd(), _mm256_set1_epi64x(-1)};
    const __m256d vt = _mm256_set1_pd(t), point_five = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256i idx = _mm256_setr_epi64x(begin, begin + 1, begin + 2, begin + 3);
    const __m256i four = _mm256_set1_epi64x(4);
    std::int32_t r = begin;
    for (; r + 4 <= end; r += 4) {
        const __m256d a = _mm256_loadu_pd(v.a + r);
        const __m256d g = _mm256_add_pd(_mm256_loadu_pd(v.g + r), _mm256_mul_pd(vt, _mm256_loadu_pd(column + r)));
        // Half the diagonal serves twice: doubled as the divisor of the Newton step, and as the
        // factor of the squared step in delta.
        const __m256d half = _mm256_mul_pd(_mm256_loadu_pd(v.diag + r), point_five);
        const __m256d lo = _mm256_sub_pd(_mm256_loadu_pd(v.lb + r), a);
        const __m256d hi = _mm256_sub_pd(_mm256_loadu_pd(v.ub + r), a);
        // The step is -g / diag, then clamped to [lo, hi]. With diag = 2, g = -3 and a = 0.25 in
        // [0, 1], it is 1.5, cut to hi = 0.75; delta is 0.5625 * 1 - 2.25 = -1.6875, a gain of
        // 1.6875.
        __m256d step = _mm256_xor_pd(_mm256_div_pd(g, _mm256_mul_pd(half, two)), sign);
        // The operand order matters for NaN: 0 / 0 from a zero diagonal and zero gradient fails
        // the comparison, so the bound is taken instead of the NaN.
        step = _mm256_blendv_pd(lo, step, _mm256_cmp_pd(step, lo, _CMP_GT_OQ));
        step = _mm256_blendv_pd(hi, step, _mm256_cmp_pd(hi, step, _CMP_GT_OQ));
        const __m256d delta = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(step, step), half), _mm256_mul_pd(step, g));
        take4(l, _mm256_xor_pd(delta, sign), idx);
        idx = _mm256_add_epi64(idx, four);
    }
    best b = merge(l);
    const best tail = partner_scalar(v, column, t, r, end);
    // At most three positions remain, all above those of the vector loop, so a tie must leave b
    // alone.
    if (tail.value > b.value) b = tail;
    return b;
}
// violation_l1 and l1_step, four lanes at a time, with the scalar
// functions' operations in their order. A group of four with a diagonal
// element that is not positive is done by the scalar function, lane by lane.
BOXDESCENT_TARGET_AVX2 inline __m256d violation_l1_4(__m256d a, __m256d g, __m256d w, __m256d lb, __m256d ub) {
    const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
    // The slope of w |a| is +w to the right of zero and -w to the left, so g + w and g - w are the
    // only two slopes that can occur.
    const __m256d gpw = _mm256_add_pd(g, w), gmw = _mm256_sub_pd(g, w);
    // slope_up: a >= 0 ? g + w : g - w; slope_down: a <= 0 ? w - g : -(g + w)
    const __m256d su = _mm256_blendv_pd(gmw, gpw, _mm256_cmp_pd(a, zero, _CMP_GE_OQ));
    // At a = 0 both selections hold, so each direction uses the slope of its own side of the kink.
    // With g = 0.5 and w = 1 the slopes are 1.5 upwards and 0.5 downwards: neither move descends
    // and the violation is 0. With g = 3 the downward slope is -2, a violation of 2.
    const __m256d sd = _mm256_blendv_pd(_mm256_xor_pd(gpw, sign), _mm256_sub_pd(w, g), _mm256_cmp_pd(a, zero, _CMP_LE_OQ));
    const __m256d up = _mm256_xor_pd(su, sign), down = _mm256_xor_pd(sd, sign);
    __m256d v = zero;
    // Starting from zero and replacing only by something strictly larger yields the maximum of 0
    // and the descents that the bounds permit.
    v = _mm256_blendv_pd(v, up, _mm256_and_pd(_mm256_cmp_pd(a, ub, _CMP_LT_OQ), _mm256_cmp_pd(up, v, _CMP_GT_OQ)));
    v = _mm256_blendv_pd(v, down, _mm256_and_pd(_mm256_cmp_pd(a, lb, _CMP_GT_OQ), _mm256_cmp_pd(down, v, _CMP_GT_OQ)));
    return v;
}

// The gradient update and the worst violator; with_w: violation_l1 in place of violation.
template <bool with_w>
BOXDESCENT_TARGET_AVX2 best update_avx2(const active_arrays& v, const double* w, const double* c0, double d0,
                                        const double* c1, double d1, std::int32_t begin, std::int32_t end) {
    lanes l{_mm256_setzero_pd(), _mm256_set1_epi64x(-1)};
    const __m256d vd0 = _mm256_set1_pd(d0), vd1 = _mm256_set1_pd(d1);
    __m256i idx = _mm256_setr_epi64x(begin, begin + 1, begin + 2, begin + 3);
    const __m256i four = _mm256_set1_epi64x(4);
    std::int32_t r = begin;
    for (; r + 4 <= end; r += 4) {
        // Multiply and add have to round separately, as in the scalar expression; a fused
        // multiply-add rounds once and could give other bits. The loads are unaligned because
        // begin may be any position.
        __m256d g = _mm256_add_pd(_mm256_loadu_pd(v.g + r), _mm256_mul_pd(vd0, _mm256_loadu_pd(c0 + r)));
        if (c1) g = _mm256_add_pd(g, _mm256_mul_pd(vd1, _mm256_loadu_pd(c1 + r)));
        _mm256_storeu_pd(v.g + r, g);
        const __m256d a = _mm256_loadu_pd(v.a + r), lb = _mm256_loadu_pd(v.lb + r), ub = _mm256_loadu_pd(v.ub + r);
        if constexpr (with_w)
            take4(l, violation_l1_4(a, g, _mm256_loadu_pd(w + r), lb, ub), idx);
        else
            take4(l, violation4(a, g, lb, ub), idx);
        idx = _mm256_add_epi64(idx, four);
    }
    best b = merge(l);
    // The tail must start at r, not begin: the positions before r already hold the new gradient,
    // and a second pass would add the columns twice. It has to run whatever the vector part found,
    // since it also updates the last gradient entries.
    const best tail = with_w ? update_l1_scalar(v, w, c0, d0, c1, d1, r, end) : update_scalar(v, c0, d0, c1, d1, r, end);
    if (tail.value > b.value) b = tail;
    return b;
}

// Eight lanes, each the scalar loop over every eighth position, merged as
// the four above.
BOXDESCENT_TARGET_AVX512 inline best merge8(__m512d value, __m512i index) {
    // The aligned stores below fault on an address that is not a multiple of 64.
    alignas(64) double v[8];
    alignas(64) long long i[8];
    _mm512_store_pd(v, value);
    _mm512_store_si512(i, index);
    best b{0.0, -1};
    for (int k = 0; k < 8; ++k) {
        if (i[k] < 0) continue;
        // A lane with an index holds a value above 0, so the first such lane always replaces the
        // starting 0; the tie test matters only from the second one on.
        if (v[k] > b.value || (v[k] == b.value && i[k] < b.index)) b = {v[k], static_cast<std::int32_t>(i[k])};
    }
    return b;
}

// Writes the violations to *v. The sign is flipped through the integer form because the xor for
// 512-bit doubles belongs to AVX-512DQ, while the target enables only the foundation set.
BOXDESCENT_TARGET_AVX512 inline __mmask8 violation8(__m512d a, __m512d g, __m512d lb, __m512d ub, __m512d* v) {
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 down = _mm512_cmp_pd_mask(g, zero, _CMP_LT_OQ) & _mm512_cmp_pd_mask(a, ub, _CMP_LT_OQ);
    const __mmask8 up = _mm512_cmp_pd_mask(g, zero, _CMP_GT_OQ) & _mm512_cmp_pd_mask(a, lb, _CMP_GT_OQ);
    // -g where it may fall, g where it may rise, +0 elsewhere, as violation().
    *v = _mm512_mask_mov_pd(_mm512_maskz_mov_pd(up, g), down,
                            _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(g),
                                                                 _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL)))));
    return down | up;
}

// g_r += d0 c0_r (+ d1 c1_r) for r .. r + 7, stored and returned: the
// scalar update's operations in their order on each lane.
BOXDESCENT_TARGET_AVX512 inline __m512d updated_gradient8(const active_arrays& v, const double* c0, __m512d vd0,
                                                         const double* c1, __m512d vd1, std::int32_t r) {
    // Shared by update_avx512 and update_extremes_avx512, so both leave the same gradient behind.
    // The caller must have checked that all eight positions lie inside its range, as they are
    // written back.
    __m512d g = _mm512_add_pd(_mm512_loadu_pd(v.g + r), _mm512_mul_pd(vd0, _mm512_loadu_pd(c0 + r)));
    if (c1) g = _mm512_add_pd(g, _mm512_mul_pd(vd1, _mm512_loadu_pd(c1 + r)));
    _mm512_storeu_pd(v.g + r, g);
    return g;
}

BOXDESCENT_TARGET_AVX512 best update_avx512(const active_arrays& v, const double* c0, double d0, const double* c1,
                                            double d1, std::int32_t begin, std::int32_t end) {
    __m512d value = _mm512_setzero_pd();
    __m512i index = _mm512_set1_epi64(-1);
    const __m512d vd0 = _mm512_set1_pd(d0), vd1 = _mm512_set1_pd(d1);
    // Each lane carries its own absolute position, begin to begin + 7 at first, and moves on by
    // eight per block along with r.
    __m512i idx = _mm512_add_epi64(_mm512_set1_epi64(begin), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    const __m512i eight = _mm512_set1_epi64(8);
    std::int32_t r = begin;
    for (; r + 8 <= end; r += 8) {
        const __m512d g = updated_gradient8(v, c0, vd0, c1, vd1, r);
        __m512d viol;
        violation8(_mm512_loadu_pd(v.a + r), g, _mm512_loadu_pd(v.lb + r), _mm512_loadu_pd(v.ub + r), &viol);
        const __mmask8 better = _mm512_cmp_pd_mask(viol, value, _CMP_GT_OQ);
        value = _mm512_mask_mov_pd(value, better, viol);
        index = _mm512_mask_mov_epi64(index, better, idx);
        idx = _mm512_add_epi64(idx, eight);
    }
    best b = merge8(value, index);
    // Up to seven positions remain, and their gradient has not been updated yet; this call does
    // that as well as the search.
    const best tail = update_scalar(v, c0, d0, c1, d1, r, end);
    if (tail.value > b.value) b = tail;
    return b;
}

BOXDESCENT_TARGET_AVX2 best partner_l1_avx2(const active_arrays& v, const double* w, const double* column, double t,
                                            std::int32_t begin, std::int32_t end) {
    lanes l{_mm256_setzero_pd(), _mm256_set1_epi64x(-1)};
    const __m256d vt = _mm256_set1_pd(t), point_five = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0);
    const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
    __m256i idx = _mm256_setr_epi64x(begin, begin + 1, begin + 2, begin + 3);
    const __m256i four = _mm256_set1_epi64x(4);
    std::int32_t r = begin;
    for (; r + 4 <= end; r += 4) {
        const __m256d diag = _mm256_loadu_pd(v.diag + r);
        const __m256d a = _mm256_loadu_pd(v.a + r);
        const __m256d g = _mm256_add_pd(_mm256_loadu_pd(v.g + r), _mm256_mul_pd(vt, _mm256_loadu_pd(column + r)));
        __m256d delta;
        // The vector formula below divides by the diagonal, so a single element that is zero,
        // negative or NaN sends the whole group to l1_step. The four mask bits equal 0xF only when
        // all four are positive.
        if (_mm256_movemask_pd(_mm256_cmp_pd(diag, zero, _CMP_GT_OQ)) != 0xF) {
            alignas(32) double gs[4], d[4];
            // The scalar function receives the shifted gradient already computed here, so nothing
            // is rounded a second time in another way.
            _mm256_store_pd(gs, g);
            for (int k = 0; k < 4; ++k)
                d[k] = l1_step(v.diag[r + k], gs[k], w[r + k], v.a[r + k], v.lb[r + k] - v.a[r + k],
                               v.ub[r + k] - v.a[r + k])
                           .delta;
            delta = _mm256_load_pd(d);
        } else {
            const __m256d wv = _mm256_loadu_pd(w + r);
            const __m256d half = _mm256_mul_pd(diag, point_five);
            const __m256d den = _mm256_mul_pd(half, two);
            const __m256d lo = _mm256_sub_pd(_mm256_loadu_pd(v.lb + r), a);
            const __m256d hi = _mm256_sub_pd(_mm256_loadu_pd(v.ub + r), a);
            // up is the minimiser if the variable ends above zero, down if it ends below; if
            // neither lands on its own side, the step goes exactly to zero. With a = 0.5, g = 1, w
            // = 0.25 and diag = 2, up = -0.625 reaches -0.125 and down = -0.375 reaches 0.125, so
            // the step is -0.5.
            const __m256d up = _mm256_xor_pd(_mm256_div_pd(_mm256_add_pd(g, wv), den), sign);
            const __m256d down = _mm256_xor_pd(_mm256_div_pd(_mm256_sub_pd(g, wv), den), sign);
            // a + up > 0 ? up : (a + down < 0 ? down : -a)
            __m256d step = _mm256_blendv_pd(_mm256_xor_pd(a, sign), down,
                                            _mm256_cmp_pd(_mm256_add_pd(a, down), zero, _CMP_LT_OQ));
            // Blended last so that it overrides the other two, as the first case of the
            // conditional does.
            step = _mm256_blendv_pd(step, up, _mm256_cmp_pd(_mm256_add_pd(a, up), zero, _CMP_GT_OQ));
            // Clamping after the choice is still exact: with a positive diagonal and w >= 0 the
            // objective is convex in the step, so the nearest point of [lo, hi] is the minimiser
            // within the box.
            step = _mm256_blendv_pd(lo, step, _mm256_cmp_pd(step, lo, _CMP_GT_OQ));
            step = _mm256_blendv_pd(hi, step, _mm256_cmp_pd(hi, step, _CMP_GT_OQ));
            const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
            // The change of w |a|, with absolute values taken by clearing the sign bit. In the
            // example above it is 0.25 * (0 - 0.5) = -0.125; with 0.25 and -0.5 from the quadratic
            // part, delta is -0.375 if the bounds allow the step.
            const __m256d kink = _mm256_mul_pd(
                wv, _mm256_sub_pd(_mm256_and_pd(_mm256_add_pd(a, step), abs_mask), _mm256_and_pd(a, abs_mask)));
            delta = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(step, step), half), _mm256_mul_pd(step, g)), kink);
        }
        take4(l, _mm256_xor_pd(delta, sign), idx);
        idx = _mm256_add_epi64(idx, four);
    }
    best b = merge(l);
    const best tail = partner_l1_scalar(v, w, column, t, r, end);
    if (tail.value > b.value) b = tail;
    return b;
}

BOXDESCENT_TARGET_AVX512 best partner_avx512(const active_arrays& v, const double* column, double t,
                                             std::int32_t begin, std::int32_t end) {
    __m512d value = _mm512_setzero_pd();
    __m512i index = _mm512_set1_epi64(-1);
    const __m512d vt = _mm512_set1_pd(t), point_five = _mm512_set1_pd(0.5), two = _mm512_set1_pd(2.0);
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
    __m512i idx = _mm512_add_epi64(_mm512_set1_epi64(begin), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    const __m512i eight = _mm512_set1_epi64(8);
    std::int32_t r = begin;
    for (; r + 8 <= end; r += 8) {
        const __m512d a = _mm512_loadu_pd(v.a + r);
        const __m512d g = _mm512_add_pd(_mm512_loadu_pd(v.g + r), _mm512_mul_pd(vt, _mm512_loadu_pd(column + r)));
        const __m512d half = _mm512_mul_pd(_mm512_loadu_pd(v.diag + r), point_five);
        const __m512d lo = _mm512_sub_pd(_mm512_loadu_pd(v.lb + r), a);
        const __m512d hi = _mm512_sub_pd(_mm512_loadu_pd(v.ub + r), a);
        // Same step, clamp and gain as partner_avx2, so a change to one must be made in the other
        // and in the scalar rule, or the result would depend on the CPU.
        __m512d step = _mm512_castsi512_pd(
            _mm512_xor_si512(_mm512_castpd_si512(_mm512_div_pd(g, _mm512_mul_pd(half, two))), sign));
        step = _mm512_mask_mov_pd(lo, _mm512_cmp_pd_mask(step, lo, _CMP_GT_OQ), step);
        step = _mm512_mask_mov_pd(hi, _mm512_cmp_pd_mask(hi, step, _CMP_GT_OQ), step);
        const __m512d delta = _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(step, step), half), _mm512_mul_pd(step, g));
        const __m512d gain = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(delta), sign));
        const __mmask8 better = _mm512_cmp_pd_mask(gain, value, _CMP_GT_OQ);
        value = _mm512_mask_mov_pd(value, better, gain);
        index = _mm512_mask_mov_epi64(index, better, idx);
        idx = _mm512_add_epi64(idx, eight);
    }
    best b = merge8(value, index);
    const best tail = partner_scalar(v, column, t, r, end);
    if (tail.value > b.value) b = tail;
    return b;
}
#endif

#if BOXDESCENT_SCANS_AVX2
BOXDESCENT_TARGET_AVX512 void add_scaled_avx512(double* y, double d, const double* x, std::int32_t n) {
    const __m512d vd = _mm512_set1_pd(d);
    std::int32_t k = 0;
    for (; k + 8 <= n; k += 8)
        _mm512_storeu_pd(y + k, _mm512_add_pd(_mm512_loadu_pd(y + k), _mm512_mul_pd(vd, _mm512_loadu_pd(x + k))));
    // Takes the remaining n mod 8 elements, or all of them when n is below 8.
    for (; k < n; ++k) y[k] = y[k] + d * x[k];
}
#endif

int lanes_available() {
#if BOXDESCENT_SCANS_AVX2
    // Eight lanes need both checks: the AVX-512 functions are compiled with AVX2 enabled too, and
    // at this width the l1 scans still run the AVX2 code.
    if (kernel_available(kernel::avx2) && cpu_has_avx512()) return 8;
    return kernel_available(kernel::avx2) ? 4 : 1;
#else
    return 1;
#endif
}

// Taking the minimum means a high cap can never switch on instructions that the CPU lacks.
int use_lanes() { return std::min(lanes_available(), lanes_cap.load(std::memory_order_relaxed)); }

// Of two results of consecutive ranges, the first one's wins ties.
inline best later(best first, best second) { return second.value > first.value ? second : first; }

}  // namespace

best update_and_find_violator(const active_arrays& v, const double* c0, double d0, const double* c1, double d1,
                              std::int32_t begin, std::int32_t end) {
#if BOXDESCENT_SCANS_AVX2
    const int lanes = use_lanes();
    if (lanes == 8) return update_avx512(v, c0, d0, c1, d1, begin, end);
    // The null w is never read, because with_w = false compiles out the uses of it.
    if (lanes == 4) return update_avx2<false>(v, nullptr, c0, d0, c1, d1, begin, end);
#endif
    return update_scalar(v, c0, d0, c1, d1, begin, end);
}

// A scan of [begin, end) without position skip: the ranges on either side.
template <typename Range>
best without(std::int32_t skip, std::int32_t begin, std::int32_t end, Range&& range) {
    // An empty side reports nothing found and never reaches the scan.
    auto part = [&](std::int32_t b, std::int32_t e) { return b >= e ? best{0.0, -1} : range(b, e); };
    // A skip outside the range, such as -1, leaves it whole. Otherwise skip = 5 in [0, 10) scans
    // [0, 5) and [6, 10), and later prefers the first on a tie, as one pass would.
    if (skip < begin || skip >= end) return part(begin, end);
    return later(part(begin, skip), part(skip + 1, end));
}

best find_partner(const active_arrays& v, const double* column, double t, std::int32_t skip, std::int32_t begin,
                  std::int32_t end) {
    return without(skip, begin, end, [&](std::int32_t b, std::int32_t e) {
#if BOXDESCENT_SCANS_AVX2
        const int lanes = use_lanes();
        if (lanes == 8) return partner_avx512(v, column, t, b, e);
        if (lanes == 4) return partner_avx2(v, column, t, b, e);
#endif
        return partner_scalar(v, column, t, b, e);
    });
}

best update_l1_and_find_violator(const active_arrays& v, const double* w, const double* c0, double d0,
                                 const double* c1, double d1, std::int32_t begin, std::int32_t end) {
#if BOXDESCENT_SCANS_AVX2
    // There is no eight-lane version of the l1 scans, so a width of 8 takes the AVX2 code as well;
    // hence >= 4 here rather than the equality tests above.
    if (use_lanes() >= 4) return update_avx2<true>(v, w, c0, d0, c1, d1, begin, end);
#endif
    return update_l1_scalar(v, w, c0, d0, c1, d1, begin, end);
}

best find_partner_l1(const active_arrays& v, const double* w, const double* column, double t, std::int32_t skip,
                     std::int32_t begin, std::int32_t end) {
    return without(skip, begin, end, [&](std::int32_t b, std::int32_t e) {
#if BOXDESCENT_SCANS_AVX2
        if (use_lanes() >= 4) return partner_l1_avx2(v, w, column, t, b, e);
#endif
        return partner_l1_scalar(v, w, column, t, b, e);
    });
}

namespace {

inline void take_extremes(group_extremes& e, double a, double g, double y, double lb, double ub, bool per_label,
                          std::int32_t r) {
    // s is the descent rate along y. The largest s among variables that may rise and the smallest
    // among those that may fall form the gap that measures optimality. A variable strictly inside
    // its bounds competes for both, and strict comparisons keep the first position.
    const double s = -(y * g);
    extremes& x = e.group[group_of(y, per_label)];
    if (may_rise(a, y, lb, ub) && s > x.up) x.up = s, x.up_index = r;
    if (may_fall(a, y, lb, ub) && s < x.low) x.low = s, x.low_index = r;
}

}  // namespace

namespace {

group_extremes update_extremes_scalar(const active_arrays& v, const double* y, bool per_label, const double* c0,
                                      double d0, const double* c1, double d1, std::int32_t begin, std::int32_t end) {
    group_extremes e;
    // The extremes are taken from the new gradient, which the callback receives after it has been
    // stored.
    update_each(v, c0, d0, c1, d1, begin, end, [&](std::int32_t r, double g) {
        take_extremes(e, v.a[r], g, y[r], v.lb[r], v.ub[r], per_label, r);
    });
    return e;
}

#if BOXDESCENT_SCANS_AVX2
// Of eight lanes' extremes (index -1: none), the one a single pass takes:
// the largest (up) or smallest (low), ties to the lowest position.
BOXDESCENT_TARGET_AVX512 inline void merge8_extreme(__m512d value, __m512i index, bool up, double& into,
                                                    std::int32_t& into_index) {
    alignas(64) double v[8];
    alignas(64) long long i[8];
    _mm512_store_pd(v, value);
    _mm512_store_si512(i, index);
    for (int k = 0; k < 8; ++k) {
        if (i[k] < 0) continue;
        const bool better = up ? v[k] > into : v[k] < into;
        // Strictly better wins, and an equal value wins only from a lower position, since lane
        // order is not position order.
        if (better || (v[k] == into && i[k] < into_index)) into = v[k], into_index = static_cast<std::int32_t>(i[k]);
    }
}

// update_extremes_scalar on eight positions at a time, each lane the scalar
// loop's operations in their order, its extremes the first it meets.
BOXDESCENT_TARGET_AVX512 group_extremes update_extremes_avx512(const active_arrays& v, const double* y, bool per_label,
                                                               const double* c0, double d0, const double* c1, double d1,
                                                               std::int32_t begin, std::int32_t end) {
    const __m512d zero = _mm512_setzero_pd(), vd0 = _mm512_set1_pd(d0), vd1 = _mm512_set1_pd(d1);
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
    __m512d up[2], low[2];
    __m512i up_index[2], low_index[2];
    // Infinite starts let the first finite s win in its lane. Without per_label the second group
    // receives nothing, so its indexes stay -1 and the merge leaves that group untouched.
    for (int k = 0; k < 2; ++k) {
        up[k] = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
        low[k] = _mm512_set1_pd(std::numeric_limits<double>::infinity());
        up_index[k] = low_index[k] = _mm512_set1_epi64(-1);
    }
    __m512i idx = _mm512_add_epi64(_mm512_set1_epi64(begin), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    const __m512i eight = _mm512_set1_epi64(8);
    std::int32_t r = begin;
    for (; r + 8 <= end; r += 8) {
        const __m512d g = updated_gradient8(v, c0, vd0, c1, vd1, r);
        const __m512d yr = _mm512_loadu_pd(y + r), a = _mm512_loadu_pd(v.a + r);
        const __m512d s = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(_mm512_mul_pd(yr, g)), sign));
        const __mmask8 positive = _mm512_cmp_pd_mask(yr, zero, _CMP_GT_OQ);
        const __mmask8 below_ub = _mm512_cmp_pd_mask(a, _mm512_loadu_pd(v.ub + r), _CMP_LT_OQ);
        const __mmask8 above_lb = _mm512_cmp_pd_mask(a, _mm512_loadu_pd(v.lb + r), _CMP_GT_OQ);
        // Rising along y raises a when y = +1, which needs room below ub, and lowers it when y =
        // -1, which needs room above lb. Falling is the reverse.
        const __mmask8 rises = (positive & below_ub) | (~positive & above_lb);
        const __mmask8 falls = (positive & above_lb) | (~positive & below_ub);
        const __mmask8 second = per_label ? _mm512_cmp_pd_mask(yr, zero, _CMP_LT_OQ) : 0;
        for (int k = 0; k < 2; ++k) {
            // The complement is computed as an int, so the cast cuts it back to eight lanes.
            // Without per_label, second is 0 and the first group takes all of them.
            const __mmask8 in = k == 0 ? static_cast<__mmask8>(~second) : second;
            const __mmask8 higher = in & rises & _mm512_cmp_pd_mask(s, up[k], _CMP_GT_OQ);
            up[k] = _mm512_mask_mov_pd(up[k], higher, s);
            up_index[k] = _mm512_mask_mov_epi64(up_index[k], higher, idx);
            const __mmask8 lower = in & falls & _mm512_cmp_pd_mask(s, low[k], _CMP_LT_OQ);
            low[k] = _mm512_mask_mov_pd(low[k], lower, s);
            low_index[k] = _mm512_mask_mov_epi64(low_index[k], lower, idx);
        }
        idx = _mm512_add_epi64(idx, eight);
    }
    group_extremes e;
    for (int k = 0; k < 2; ++k) {
        merge8_extreme(up[k], up_index[k], true, e.group[k].up, e.group[k].up_index);
        merge8_extreme(low[k], low_index[k], false, e.group[k].low, e.group[k].low_index);
    }
    // As in partner_eq_avx512: the scalar code after it must not meet dirty
    // upper halves.
    _mm256_zeroupper();
    // The tail also updates the gradient of its positions, so it cannot be left out even when the
    // vector part has found both extremes.
    merge_extremes(e, update_extremes_scalar(v, y, per_label, c0, d0, c1, d1, r, end));
    return e;
}
#endif

}  // namespace

group_extremes update_and_find_extremes(const active_arrays& v, const double* y, bool per_label, const double* c0,
                                        double d0, const double* c1, double d1, std::int32_t begin, std::int32_t end) {
#if BOXDESCENT_SCANS_AVX2
    // Only the full width has a vector version; at four lanes the scalar pass runs.
    if (use_lanes() == 8) return update_extremes_avx512(v, y, per_label, c0, d0, c1, d1, begin, end);
#endif
    return update_extremes_scalar(v, y, per_label, c0, d0, c1, d1, begin, end);
}

group_extremes find_extremes(const active_arrays& v, const double* y, bool per_label, std::int32_t begin,
                             std::int32_t end) {
    group_extremes e;
    // Uses the gradient as it stands, for a caller with no column to add.
    for (std::int32_t r = begin; r < end; ++r) take_extremes(e, v.a[r], v.g[r], y[r], v.lb[r], v.ub[r], per_label, r);
    return e;
}

namespace {

best partner_eq_scalar(const active_arrays& v, const double* y, bool per_label, const first_members& f,
                       std::int32_t begin, std::int32_t end) {
    best b{0.0, -1};
    for (std::int32_t r = begin; r < end; ++r) {
        const int k = group_of(y[r], per_label);
        // The test on first must come before the column is read, because a group without a first
        // member has a null column.
        if (f.first[k] < 0 || !may_fall(v.a[r], y[r], v.lb[r], v.ub[r])) continue;
        const double gap = f.up[k] - (-(y[r] * v.g[r]));
        // Written as a negation so that a NaN gap is skipped too. If f.up is the first member's
        // own -y g, its gap with itself is 0, so no skip position is needed here.
        if (!(gap > 0.0)) continue;
        const double curvature = pair_curvature(f.diag_first[k], v.diag[r], f.column[k][r], f.y_first[k], y[r]);
        // An unclipped pair step lowers the objective by half this quotient, and the constant half
        // does not affect the ranking. With up = 3, s = 1, both diagonals 1, equal labels and a
        // column entry of 0.5, the gap is 2, the curvature 1 + 1 - 2 * 0.5 = 1 and the score 4. A
        // curvature that is not positive is replaced by a tiny one, which avoids dividing by zero.
        take(b, (gap * gap) / (curvature > 0.0 ? curvature : tiny_curvature), r);
    }
    return b;
}

#if BOXDESCENT_SCANS_AVX2
// partner_eq_scalar on eight positions at a time, each lane its operations
// in its order: a lane's group picks its first member's values, a group
// without one (whose column is null) leaves its lanes out.
BOXDESCENT_TARGET_AVX512 best partner_eq_avx512(const active_arrays& v, const double* y, bool per_label,
                                                const first_members& f, std::int32_t begin, std::int32_t end) {
    __m512d value = _mm512_setzero_pd();
    __m512i index = _mm512_set1_epi64(-1);
    const __m512d zero = _mm512_setzero_pd(), two = _mm512_set1_pd(2.0), tiny = _mm512_set1_pd(tiny_curvature);
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
    const __m512d up0 = _mm512_set1_pd(f.up[0]), up1 = _mm512_set1_pd(f.up[1]);
    const __m512d diag0 = _mm512_set1_pd(f.diag_first[0]), diag1 = _mm512_set1_pd(f.diag_first[1]);
    const __m512d y0 = _mm512_set1_pd(f.y_first[0]), y1 = _mm512_set1_pd(f.y_first[1]);
    // Without per_label the second group is empty, whatever f.first[1] holds.
    const bool has0 = f.first[0] >= 0, has1 = per_label && f.first[1] >= 0;
    __m512i idx = _mm512_add_epi64(_mm512_set1_epi64(begin), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    const __m512i eight = _mm512_set1_epi64(8);
    std::int32_t r = begin;
    for (; r + 8 <= end; r += 8) {
        const __m512d yr = _mm512_loadu_pd(y + r), a = _mm512_loadu_pd(v.a + r);
        // group_of: 1 where per_label and y < 0.
        const __mmask8 second = per_label ? _mm512_cmp_pd_mask(yr, zero, _CMP_LT_OQ) : 0;
        const __mmask8 rises = _mm512_cmp_pd_mask(yr, zero, _CMP_GT_OQ);
        const __mmask8 falls = (rises & _mm512_cmp_pd_mask(a, _mm512_loadu_pd(v.lb + r), _CMP_GT_OQ)) |
                               (~rises & _mm512_cmp_pd_mask(a, _mm512_loadu_pd(v.ub + r), _CMP_LT_OQ));
        const __mmask8 grouped = (has0 ? static_cast<__mmask8>(~second) : 0) | (has1 ? second : 0);
        const __mmask8 open = falls & grouped;
        // Skips the column loads and the division when no lane can qualify. The positions must
        // still advance, or later blocks would report indexes eight too low.
        if (open == 0) {
            idx = _mm512_add_epi64(idx, eight);
            continue;
        }
        const __m512d s = _mm512_castsi512_pd(
            _mm512_xor_si512(_mm512_castpd_si512(_mm512_mul_pd(yr, _mm512_loadu_pd(v.g + r))), sign));
        const __m512d gap = _mm512_sub_pd(_mm512_mask_mov_pd(up0, second, up1), s);
        // A missing group's column is null and must not be loaded. The zeros put in its place
        // reach only lanes that grouped has already excluded.
        const __m512d col0 = has0 ? _mm512_loadu_pd(f.column[0] + r) : zero;
        const __m512d col = has1 ? _mm512_mask_mov_pd(col0, second, _mm512_loadu_pd(f.column[1] + r)) : col0;
        const __m512d curvature = _mm512_sub_pd(
            _mm512_add_pd(_mm512_mask_mov_pd(diag0, second, diag1), _mm512_loadu_pd(v.diag + r)),
            _mm512_mul_pd(two, _mm512_mul_pd(_mm512_mul_pd(_mm512_mask_mov_pd(y0, second, y1), yr), col)));
        const __m512d c = _mm512_mask_mov_pd(tiny, _mm512_cmp_pd_mask(curvature, zero, _CMP_GT_OQ), curvature);
        const __m512d gain = _mm512_div_pd(_mm512_mul_pd(gap, gap), c);
        const __mmask8 better =
            open & _mm512_cmp_pd_mask(gap, zero, _CMP_GT_OQ) & _mm512_cmp_pd_mask(gain, value, _CMP_GT_OQ);
        value = _mm512_mask_mov_pd(value, better, gain);
        index = _mm512_mask_mov_epi64(index, better, idx);
        idx = _mm512_add_epi64(idx, eight);
    }
    best b = merge8(value, index);
    // GCC leaves the upper halves dirty here (no vzeroupper of its own
    // before the call), and the scalar code after it then ran at half speed.
    _mm256_zeroupper();
    const best tail = partner_eq_scalar(v, y, per_label, f, r, end);
    if (tail.value > b.value) b = tail;
    return b;
}
#endif

}  // namespace

best find_partner_eq(const active_arrays& v, const double* y, bool per_label, const first_members& f,
                     std::int32_t begin, std::int32_t end) {
#if BOXDESCENT_SCANS_AVX2
    if (use_lanes() == 8) return partner_eq_avx512(v, y, per_label, f, begin, end);
#endif
    return partner_eq_scalar(v, y, per_label, f, begin, end);
}

void add_scaled(double* y, double d, const double* x, std::int32_t n) {
#if BOXDESCENT_SCANS_AVX2
    // Both branches compute y + d x element by element, so the choice affects speed only.
    if (use_lanes() == 8) return add_scaled_avx512(y, d, x, n);
#endif
    for (std::int32_t k = 0; k < n; ++k) y[k] = y[k] + d * x[k];
}

// Reports the width in effect, after the cap and the CPU check, not the cap that was set.
int lanes_in_use() { return use_lanes(); }
// Applies to the whole process. A scan that has already chosen its path finishes on it, and since
// the paths agree in their results, a change during a solve affects only speed.
void limit_lanes(int lanes) { lanes_cap.store(lanes, std::memory_order_relaxed); }

}  // namespace boxdescent::scans
