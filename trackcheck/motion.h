// Whether a record lies on the motion through others, even or evenly changing: where a player
// stands or moves steadily, and so where a step into or out of a vehicle begins and ends.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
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
// with the same figures: two records a step where the processor can, and the weights kept while the
// records' lines keep their spacing, as they do record after record.
class MotionWindow {
public:
    static constexpr std::size_t most = 33;

    // The window's n records (3 to most), coordinates and lines each in an array of their own.
    bool allOn(const double* x, const double* y, const double* z, const std::uint64_t* line, std::size_t n, std::size_t middle,
               double within) {
        weigh(line, n, middle);
        const double ax = x[0], ay = y[0], az = z[0], bx = x[middle], by = y[middle], bz = z[middle];
        const double cx = x[n - 1], cy = y[n - 1], cz = z[n - 1];
        std::size_t k = 0;
        bool on = true;
#ifdef __SSE2__
        // two records a step, in the very operations of the loop below
        const __m128d sign = _mm_set1_pd(-0.0), limit = _mm_set1_pd(within);
        const __m128d vax = _mm_set1_pd(ax), vay = _mm_set1_pd(ay), vaz = _mm_set1_pd(az), vbx = _mm_set1_pd(bx), vby = _mm_set1_pd(by);
        const __m128d vbz = _mm_set1_pd(bz), vcx = _mm_set1_pd(cx), vcy = _mm_set1_pd(cy), vcz = _mm_set1_pd(cz);
        __m128d near = _mm_castsi128_pd(_mm_set1_epi32(-1));
        for (; k + 2 <= n; k += 2) {
            const __m128d wa = _mm_loadu_pd(wa_ + k), wb = _mm_loadu_pd(wb_ + k), wc = _mm_loadu_pd(wc_ + k);
            auto axis = [&](__m128d a, __m128d b, __m128d c, const double* q) {
                const __m128d p = _mm_add_pd(_mm_add_pd(_mm_mul_pd(wa, a), _mm_mul_pd(wb, b)), _mm_mul_pd(wc, c));
                return _mm_cmplt_pd(_mm_andnot_pd(sign, _mm_sub_pd(p, _mm_loadu_pd(q + k))), limit);
            };
            near = _mm_and_pd(near, _mm_and_pd(axis(vax, vbx, vcx, x), _mm_and_pd(axis(vay, vby, vcy, y), axis(vaz, vbz, vcz, z))));
        }
        on = _mm_movemask_pd(near) == 3;
#endif
        for (; k < n && on; ++k) {
            const double px = wa_[k] * ax + wb_[k] * bx + wc_[k] * cx, py = wa_[k] * ay + wb_[k] * by + wc_[k] * cy;
            const double pz = wa_[k] * az + wb_[k] * bz + wc_[k] * cz;
            on = std::fabs(px - x[k]) < within && std::fabs(py - y[k]) < within && std::fabs(pz - z[k]) < within;
        }
        return on;
    }

private:
    // The weights depend on the lines only through their differences, which doubles hold exactly
    // below 2^52, so the same spacing gives the very same weights.
    void weigh(const std::uint64_t* line, std::size_t n, std::size_t middle) {
        bool same = n == n_ && middle == middle_ && line[n - 1] < exactLines;
        for (std::size_t k = 1; k < n && same; ++k) same = line[k] - line[0] == offsets_[k];
        if (same) return;
        n_ = line[n - 1] < exactLines ? n : 0, middle_ = middle;
        const double ta = static_cast<double>(line[0]), tb = static_cast<double>(line[middle]), tc = static_cast<double>(line[n - 1]);
        for (std::size_t k = 0; k < n; ++k) {
            const MotionWeights w = motionWeights(ta, tb, tc, static_cast<double>(line[k]));
            offsets_[k] = line[k] - line[0], wa_[k] = w.a, wb_[k] = w.b, wc_[k] = w.c;
        }
    }

    static constexpr std::uint64_t exactLines = std::uint64_t{1} << 52;
    std::size_t n_ = 0, middle_ = 0;
    std::uint64_t offsets_[most] = {};
    double wa_[most] = {}, wb_[most] = {}, wc_[most] = {};
};
