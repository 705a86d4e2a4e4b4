// Small numerical helpers that the centre line, the alignment and the exports share.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace numeric {

constexpr double pi = 3.14159265358979323846;

inline double distance2(double ax, double ay, double bx, double by) {
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}

inline double distance3(double ax, double ay, double az, double bx, double by, double bz) {
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by) + (az - bz) * (az - bz));
}

// Solves a x = b for the n x n matrix a (row-major) by Gaussian elimination with partial
// pivoting; a and b are overwritten, b holds x. False when a is singular.
inline bool solveLinear(double* a, double* b, std::size_t n) {
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row)
            if (std::fabs(a[row * n + col]) > std::fabs(a[pivot * n + col])) pivot = row;
        if (!(std::fabs(a[pivot * n + col]) > 0)) return false;
        if (pivot != col) {
            for (std::size_t k = 0; k < n; ++k) std::swap(a[col * n + k], a[pivot * n + k]);
            std::swap(b[col], b[pivot]);
        }
        const double top = a[col * n + col];
        for (std::size_t row = col + 1; row < n; ++row) {
            const double factor = a[row * n + col] / top;
            if (factor == 0) continue;
            for (std::size_t k = col; k < n; ++k) a[row * n + k] -= factor * a[col * n + k];
            b[row] -= factor * b[col];
        }
    }
    for (std::size_t col = n; col-- > 0;) {
        double value = b[col];
        for (std::size_t k = col + 1; k < n; ++k) value -= a[col * n + k] * b[k];
        b[col] = value / a[col * n + col];
    }
    return true;
}

inline bool solveLinear(std::vector<double>& a, std::vector<double>& b, std::size_t n) {
    return solveLinear(a.data(), b.data(), n);
}

// One moving average of `width` (odd) values; the first and last width/2 are left as they were.
inline void movingAverage(std::vector<double>& values, std::vector<double>& scratch, std::size_t width) {
    const std::size_t half = width / 2, n = values.size();
    scratch = values;
    if (n < width) return;
    double sum = 0;
    for (std::size_t i = 0; i < width; ++i) sum += scratch[i];
    for (std::size_t i = half;; ++i) {
        values[i] = sum / static_cast<double>(width);
        if (i + half + 1 >= n) break;
        sum += scratch[i + half + 1] - scratch[i - half];
    }
}

}  // namespace numeric
