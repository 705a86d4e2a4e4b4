// Whether a record lies on the motion through others, even or evenly changing: where a player
// stands or moves steadily, and so where a step into or out of a vehicle begins and ends.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
// AVX where the compiler can target it for one function and the processor is asked at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLMOOR_MOTION_AVX 1
#include <immintrin.h>
#else
#define QUILLMOOR_MOTION_AVX 0
#endif

#include "trackcheck/track.h"

// Whether q is within `within` of (x, y, z) along each axis.
inline bool nearIn3Axes(double x, double y, double z, const TrackPoint& q, double within) {
    return std::fabs(x - q.x) < within && std::fabs(y - q.y) < within && std::fabs(z - q.z) < within;
}

// The weights of a, b and c (at lines ta, tb, tc) in the parabola through them, at line t.
struct MotionWeights {
    double a, b, c;
};
inline MotionWeights motionWeights(double ta, double tb, double tc, double t) {
    return {(t - tb) * (t - tc) / ((ta - tb) * (ta - tc)), (t - ta) * (t - tc) / ((tb - ta) * (tb - tc)),
            (t - ta) * (t - tb) / ((tc - ta) * (tc - tb))};
}

// Whether q lies within `within` of the motion through a, b and c, even in speed or changing
// evenly (a parabola in the line number), carried on beyond them if need be.
inline bool onMotion(const TrackPoint& a, const TrackPoint& b, const TrackPoint& c, const TrackPoint& q, double within) {
    const MotionWeights w = motionWeights(static_cast<double>(a.line), static_cast<double>(b.line), static_cast<double>(c.line),
                                          static_cast<double>(q.line));
    return nearIn3Axes(w.a * a.x + w.b * b.x + w.c * c.x, w.a * a.y + w.b * b.y + w.c * c.y, w.a * a.z + w.b * b.z + w.c * c.z, q, within);
}

// Whether q lies within `within` of the even motion through a and c, carried on.
inline bool onLine(const TrackPoint& a, const TrackPoint& c, const TrackPoint& q, double within) {
    const double t = (static_cast<double>(q.line) - static_cast<double>(a.line)) / static_cast<double>(c.line - a.line);
    return nearIn3Axes(a.x + t * (c.x - a.x), a.y + t * (c.y - a.y), a.z + t * (c.z - a.z), q, within);
}

// onMotion for every record of a window at once, through its first, its middle-th and its last,
// with the same figures: two or four records a step where the processor can, and the weights kept while the
// records' lines keep their spacing, as they do record after record.
class MotionWindow {
public:
    static constexpr std::size_t most = 33;

    // With fourRecordsAStep, four a step where the processor has the registers for it (AVX).
    explicit MotionWindow(bool fourRecordsAStep = true) : four_(fourRecordsAStep && processorHasAvx()) {}
    bool fourRecordsAStep() const { return four_; }

    // The window's n records (3 to most), coordinates and lines (rising) each in an array of their own.
    bool allOn(const double* x, const double* y, const double* z, const std::uint64_t* line, std::size_t n, std::size_t middle,
               double within) {
        weigh(line, n, middle);
        std::size_t k = 0;
        bool on = true;
#if QUILLMOOR_MOTION_AVX
        if (four_) on = fourAStep(x, y, z, n, middle, within, k);
#endif
#ifdef __SSE2__
        if (on) on = twoAStep(x, y, z, n, middle, within, k);
#endif
        const double ax = x[0], ay = y[0], az = z[0], bx = x[middle], by = y[middle], bz = z[middle];
        const double cx = x[n - 1], cy = y[n - 1], cz = z[n - 1];
        for (; k < n && on; ++k) {
            const double px = wa_[k] * ax + wb_[k] * bx + wc_[k] * cx, py = wa_[k] * ay + wb_[k] * by + wc_[k] * cy;
            const double pz = wa_[k] * az + wb_[k] * bz + wc_[k] * cz;
            on = std::fabs(px - x[k]) < within && std::fabs(py - y[k]) < within && std::fabs(pz - z[k]) < within;
        }
        return on;
    }

private:
#ifdef __SSE2__
    // Two records a step from k, in the very operations of the loop above; k is left at the first not done.
    bool twoAStep(const double* x, const double* y, const double* z, std::size_t n, std::size_t middle, double within, std::size_t& k) const {
        const __m128d sign = _mm_set1_pd(-0.0), limit = _mm_set1_pd(within);
        const __m128d a[3] = {_mm_set1_pd(x[0]), _mm_set1_pd(y[0]), _mm_set1_pd(z[0])};
        const __m128d b[3] = {_mm_set1_pd(x[middle]), _mm_set1_pd(y[middle]), _mm_set1_pd(z[middle])};
        const __m128d c[3] = {_mm_set1_pd(x[n - 1]), _mm_set1_pd(y[n - 1]), _mm_set1_pd(z[n - 1])};
        const double* q[3] = {x, y, z};
        __m128d near = _mm_castsi128_pd(_mm_set1_epi32(-1));
        for (; k + 2 <= n; k += 2) {
            const __m128d wa = _mm_loadu_pd(wa_ + k), wb = _mm_loadu_pd(wb_ + k), wc = _mm_loadu_pd(wc_ + k);
            for (int axis = 0; axis < 3; ++axis) {
                const __m128d p = _mm_add_pd(_mm_add_pd(_mm_mul_pd(wa, a[axis]), _mm_mul_pd(wb, b[axis])), _mm_mul_pd(wc, c[axis]));
                near = _mm_and_pd(near, _mm_cmplt_pd(_mm_andnot_pd(sign, _mm_sub_pd(p, _mm_loadu_pd(q[axis] + k))), limit));
            }
        }
        return _mm_movemask_pd(near) == 3;
    }
#endif
#if QUILLMOOR_MOTION_AVX
    // Four records a step (AVX, without FMA: the same roundings as the loop above).
    __attribute__((target("avx"))) bool fourAStep(const double* x, const double* y, const double* z, std::size_t n, std::size_t middle,
                                                  double within, std::size_t& k) const {
        const __m256d sign = _mm256_set1_pd(-0.0), limit = _mm256_set1_pd(within);
        const __m256d a[3] = {_mm256_set1_pd(x[0]), _mm256_set1_pd(y[0]), _mm256_set1_pd(z[0])};
        const __m256d b[3] = {_mm256_set1_pd(x[middle]), _mm256_set1_pd(y[middle]), _mm256_set1_pd(z[middle])};
        const __m256d c[3] = {_mm256_set1_pd(x[n - 1]), _mm256_set1_pd(y[n - 1]), _mm256_set1_pd(z[n - 1])};
        const double* q[3] = {x, y, z};
        __m256d near = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
        for (; k + 4 <= n; k += 4) {
            const __m256d wa = _mm256_loadu_pd(wa_ + k), wb = _mm256_loadu_pd(wb_ + k), wc = _mm256_loadu_pd(wc_ + k);
            for (int axis = 0; axis < 3; ++axis) {
                const __m256d p = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wa, a[axis]), _mm256_mul_pd(wb, b[axis])), _mm256_mul_pd(wc, c[axis]));
                near = _mm256_and_pd(near, _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(p, _mm256_loadu_pd(q[axis] + k))), limit, _CMP_LT_OQ));
            }
        }
        return _mm256_movemask_pd(near) == 15;
    }
    static bool processorHasAvx() { return __builtin_cpu_supports("avx"); }
#else
    static bool processorHasAvx() { return false; }
#endif

    // The weights depend on the lines only through their differences, which doubles hold exactly
    // below 2^52, so the same spacing gives the very same weights.
    void weigh(const std::uint64_t* line, std::size_t n, std::size_t middle) {
        if (n == n_ && middle == middle_ && line[n - 1] < exactLines) {
            // lines only rise, so n of them spanning n - 1 follow each other, as a recording's do
            if (consecutive_ && line[n - 1] - line[0] == n - 1) return;
            std::uint64_t differ = 0;  // all compared, without a branch, so that the loop is vectorised
            for (std::size_t k = 0; k < n; ++k) differ |= (line[k] - line[0]) ^ offsets_[k];
            if (differ == 0) return;
        }
        n_ = line[n - 1] < exactLines ? n : 0, middle_ = middle;
        const double ta = static_cast<double>(line[0]), tb = static_cast<double>(line[middle]), tc = static_cast<double>(line[n - 1]);
        for (std::size_t k = 0; k < n; ++k) {
            const MotionWeights w = motionWeights(ta, tb, tc, static_cast<double>(line[k]));
            offsets_[k] = line[k] - line[0], wa_[k] = w.a, wb_[k] = w.b, wc_[k] = w.c;
        }
        consecutive_ = offsets_[n - 1] == n - 1;
    }

    static constexpr std::uint64_t exactLines = std::uint64_t{1} << 52;
    bool four_, consecutive_ = false;
    std::size_t n_ = 0, middle_ = 0;
    std::uint64_t offsets_[most] = {};
    double wa_[most] = {}, wb_[most] = {}, wc_[most] = {};
};
