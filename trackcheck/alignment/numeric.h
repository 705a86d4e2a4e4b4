// Small numerical helpers shared by the alignment, the centre line and the outputs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

constexpr double pi = 3.14159265358979323846;

// An angle brought into (-pi, pi].
inline double wrapAngle(double a) { return std::remainder(a, 2 * pi); }

// The noise of values a sample apart, from their second differences `lag` samples apart, every
// `stride`-th: the median, as a standard deviation, robust to what the values really do (a
// grade, an arc); never below `floor`.
inline double secondDifferenceNoise(const std::vector<double>& values, std::size_t lag, std::size_t stride, double floor) {
    const std::size_t n = values.size();
    std::vector<double> second;
    for (std::size_t i = lag; i + lag < n; i += stride) second.push_back(std::fabs(values[i + lag] - 2 * values[i] + values[i - lag]));
    if (second.empty()) return floor;
    std::nth_element(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(second.size() / 2), second.end());
    return std::max(floor, 1.4826 * second[second.size() / 2] / std::sqrt(6.0));
}

// Solves the n x n system a x = b in place (b becomes x), by Gaussian elimination with partial
// pivoting; a is row-major. False where the system is singular.
inline bool solveDense(double* a, double* b, int n) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(a[row * n + col]) > std::fabs(a[pivot * n + col])) pivot = row;
        if (!(std::fabs(a[pivot * n + col]) > 1e-300)) return false;
        if (pivot != col) {
            for (int q = 0; q < n; ++q) std::swap(a[col * n + q], a[pivot * n + q]);
            std::swap(b[col], b[pivot]);
        }
        for (int row = col + 1; row < n; ++row) {
            const double f = a[row * n + col] / a[col * n + col];
            for (int q = col; q < n; ++q) a[row * n + q] -= f * a[col * n + q];
            b[row] -= f * b[col];
        }
    }
    for (int p = n - 1; p >= 0; --p) {
        double v = b[p];
        for (int q = p + 1; q < n; ++q) v -= a[p * n + q] * b[q];
        b[p] = v / a[p * n + p];
    }
    return true;
}

// The normal equations of a least-squares problem whose unknowns each meet only their near
// neighbours: symmetric, `band` entries either side of the diagonal, solved by a banded
// Cholesky factorisation in time linear in the unknowns.
class BandedNormalEquations {
public:
    BandedNormalEquations(std::size_t unknowns, std::size_t band)
        : n_(unknowns), band_(band), lower_(unknowns * (band + 1), 0.0), rhs_(unknowns, 0.0) {}

    // Adds one residual r ~ sum(derivative[k] * x[index[k]]) - value, squared and weighted.
    void add(const std::size_t* index, const double* derivative, std::size_t count, double value, double weight = 1) {
        for (std::size_t a = 0; a < count; ++a) {
            rhs_[index[a]] += weight * derivative[a] * value;
            for (std::size_t b = 0; b < count; ++b)
                if (index[b] <= index[a]) {
                    if (index[a] - index[b] > band_) std::abort();
                    at(index[a], index[b]) += weight * derivative[a] * derivative[b];
                }
        }
    }
    void addDiagonal(std::size_t i, double value) { at(i, i) += value; }
    double diagonal(std::size_t i) const { return lower_[i * (band_ + 1) + band_]; }

    // The solution, or empty where the system is not positive definite.
    std::vector<double> solve() {
        for (std::size_t j = 0; j < n_; ++j) {
            const std::size_t from = j > band_ ? j - band_ : 0;
            double d = at(j, j);
            for (std::size_t k = from; k < j; ++k) d -= at(j, k) * at(j, k);
            if (!(d > 0)) return {};
            const double root = std::sqrt(d);
            at(j, j) = root;
            for (std::size_t i = j + 1; i < std::min(n_, j + band_ + 1); ++i) {
                double v = at(i, j);
                for (std::size_t k = (i > band_ ? i - band_ : 0); k < j; ++k) v -= at(i, k) * at(j, k);
                at(i, j) = v / root;
            }
        }
        std::vector<double> x = rhs_;
        for (std::size_t i = 0; i < n_; ++i) {
            for (std::size_t k = (i > band_ ? i - band_ : 0); k < i; ++k) x[i] -= at(i, k) * x[k];
            x[i] /= at(i, i);
        }
        for (std::size_t i = n_; i-- > 0;) {
            for (std::size_t k = i + 1; k < std::min(n_, i + band_ + 1); ++k) x[i] -= at(k, i) * x[k];
            x[i] /= at(i, i);
        }
        return x;
    }

private:
    // Row i, column j <= i, at most band_ below the diagonal.
    double& at(std::size_t i, std::size_t j) { return lower_[i * (band_ + 1) + band_ - (i - j)]; }
    double at(std::size_t i, std::size_t j) const { return lower_[i * (band_ + 1) + band_ - (i - j)]; }
    std::size_t n_, band_;
    std::vector<double> lower_, rhs_;
};
