// The diagram's pieces by pruned dynamic programming over sums kept for each open candidate.
#include "trackcheck/alignment/segmentation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "trackcheck/alignment/numeric.h"

namespace {

// The running sums of the samples since a piece's first, in local units so that they stay exact.
struct OpenPiece {
    std::size_t from;
    double base;           // the value at `from`, taken off every value
    double u[5] = {};      // sum of t^k, t = samples since from / unit
    double uv[3] = {};     // sum of t^k (v - base)
    double vv = 0;

    void add(std::size_t index, double value) {
        const double t = static_cast<double>(index - from) / unit, w = value - base;
        double power = 1;
        for (int k = 0; k < 5; ++k) {
            u[k] += power;
            if (k < 3) uv[k] += power * w;
            power *= t;
        }
        vv += w * w;
    }
    // The squared error of the best polynomial of each degree up to 2, from one Cholesky
    // factorisation of the moments (its leading parts are the lower degrees' own).
    void errors(double span, double* out) const {
        const double scale = std::max(span / unit, 1e-9), s1 = 1 / scale, s2 = s1 * s1;
        const double m00 = u[0], m01 = u[1] * s1, m02 = u[2] * s2, m11 = u[2] * s2, m12 = u[3] * s1 * s2, m22 = u[4] * s2 * s2;
        const double b0 = uv[0], b1 = uv[1] * s1, b2 = uv[2] * s2;
        constexpr double infinite = std::numeric_limits<double>::infinity();
        out[0] = out[1] = out[2] = infinite;
        if (!(m00 > 0)) return;
        const double l00 = std::sqrt(m00), y0 = b0 / l00;
        out[0] = std::max(0.0, vv - y0 * y0);
        const double l10 = m01 / l00, d11 = m11 - l10 * l10;
        if (!(d11 > 1e-12 * m11)) return;
        const double l11 = std::sqrt(d11), y1 = (b1 - l10 * y0) / l11;
        out[1] = std::max(0.0, out[0] - y1 * y1);
        const double l20 = m02 / l00, l21 = (m12 - l20 * l10) / l11, d22 = m22 - l20 * l20 - l21 * l21;
        if (!(d22 > 1e-12 * m22)) return;
        const double y2 = (b2 - l20 * y0 - l21 * y1) / std::sqrt(d22);
        out[2] = std::max(0.0, out[1] - y2 * y2);
    }
    // The squared error of the best polynomial of `degree`; its coefficients in samples if asked.
    double error(int degree, double span, double* coefficients = nullptr) const {
        const int m = degree + 1;
        // Scaled to t / span so that the small system is well conditioned over any length.
        const double scale = std::max(span / unit, 1e-9);
        double a[9], b[3], power[5] = {1, 1 / scale, 1 / (scale * scale), 0, 0};
        power[3] = power[2] / scale, power[4] = power[3] / scale;
        for (int r = 0; r < m; ++r) {
            b[r] = uv[r] * power[r];
            for (int c = 0; c < m; ++c) a[r * m + c] = u[r + c] * power[r + c];
        }
        const double b0[3] = {b[0], b[1], b[2]};
        if (!solveDense(a, b, m)) return std::numeric_limits<double>::infinity();
        double fitted = 0;
        for (int r = 0; r < m; ++r) fitted += b[r] * b0[r];
        if (coefficients) {
            double perSample = 1;
            for (int r = 0; r < 3; ++r) {
                coefficients[r] = r < m ? b[r] * power[r] * perSample : 0;
                perSample /= unit;
            }
            coefficients[0] += base;
        }
        return std::max(0.0, vv - fitted);
    }
    static constexpr double unit = 64;
};

// Past the bound the starts that cost most now go, the `keep` cheapest kept in their order.
void keepCheapest(std::vector<OpenPiece>& open, const std::vector<double>& costNow, std::size_t keep) {
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t k = 0; k < open.size(); ++k) ranked.push_back({costNow[k], k});
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end());
    std::vector<bool> kept(open.size(), false);
    for (std::size_t k = 0; k < keep; ++k) kept[ranked[k].second] = true;
    std::size_t at = 0;
    for (std::size_t k = 0; k < open.size(); ++k)
        if (kept[k]) open[at++] = open[k];
    open.resize(at);
}

}  // namespace

double fitPiece(const std::vector<double>& values, std::size_t from, std::size_t to, int degree, double* coefficients) {
    OpenPiece piece{from, values[from]};
    for (std::size_t i = from; i < to; ++i) piece.add(i, values[i]);
    return piece.error(degree, static_cast<double>(to - from), coefficients);
}

namespace {

// The pieces back from the end, each the last piece of the best cost before its end; one piece
// of what there is where there are fewer samples than the shortest piece.
std::vector<DiagramPiece> piecesOf(const std::vector<double>& values, const std::vector<std::size_t>& start,
                                   const std::vector<signed char>& degreeOf, bool reached, int lowestDegree) {
    const std::size_t n = values.size();
    std::vector<DiagramPiece> pieces;
    if (!reached) {
        DiagramPiece only{0, n, 0, {}};
        only.degree = std::min<int>(lowestDegree, static_cast<int>(n) - 1);
        fitPiece(values, 0, n, std::max(0, only.degree), only.coefficients);
        pieces.push_back(only);
        return pieces;
    }
    for (std::size_t t = n; t > 0; t = start[t]) {
        DiagramPiece piece{start[t], t, degreeOf[t], {}};
        fitPiece(values, piece.from, piece.to, piece.degree, piece.coefficients);
        pieces.push_back(piece);
    }
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

}  // namespace

std::vector<DiagramPiece> segmentDiagram(const std::vector<double>& values, const PieceCost& cost) {
    const std::size_t n = values.size();
    std::vector<DiagramPiece> pieces;
    if (n == 0) return pieces;
    const std::size_t shortest = std::max<std::size_t>(1, std::min(cost.shortest, n));
    constexpr double infinite = std::numeric_limits<double>::infinity();
    // best[t]: the least cost of the values before t; from[t], degree[t]: its last piece.
    std::vector<double> best(n + 1, infinite);
    std::vector<std::size_t> start(n + 1, 0);
    std::vector<signed char> degreeOf(n + 1, 0);
    best[0] = 0;
    std::vector<OpenPiece> open;
    constexpr std::size_t openAtMost = 64;  // a bound on the work a step, whatever the values
    auto pieceCost = [&](const OpenPiece& p, std::size_t t, int& degree) {
        double lowest = infinite, error[3];
        p.errors(static_cast<double>(t - p.from), error);
        for (int d = cost.lowestDegree; d <= cost.highestDegree; ++d) {
            if (t - p.from < static_cast<std::size_t>(d + 1)) break;
            const double c = error[d] + cost.perPiece * (1 + cost.perDegree * (d - cost.lowestDegree));
            if (c < lowest) lowest = c, degree = d;
        }
        return lowest;
    };
    for (std::size_t t = 1; t <= n; ++t) {
        if (t - 1 < n && best[t - 1] < infinite) open.push_back(OpenPiece{t - 1, values[t - 1]});
        for (OpenPiece& p : open) p.add(t - 1, values[t - 1]);
        if (t < shortest && t != n) continue;
        std::vector<double> reach(open.size(), infinite);
        for (std::size_t k = 0; k < open.size(); ++k) {
            const OpenPiece& p = open[k];
            if (t - p.from < shortest && !(p.from == 0 && t == n)) continue;
            int degree = cost.lowestDegree;
            reach[k] = best[p.from] + pieceCost(p, t, degree);
            if (reach[k] < best[t]) best[t] = reach[k], start[t] = p.from, degreeOf[t] = static_cast<signed char>(degree);
        }
        // A start that costs a piece more than the best already hardly ever wins later (it could
        // only by the surcharge of a higher degree): pruned, so that the work stays linear.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < open.size(); ++k) {
            const bool tooLong = t - open[k].from >= cost.longest;
            const bool beaten = reach[k] < infinite && reach[k] >= best[t] + cost.perPiece;
            if (!tooLong && !beaten) open[kept++] = open[k];
        }
        open.resize(kept);
        if (open.size() > openAtMost) {
            std::vector<double> now(open.size());
            for (std::size_t k = 0; k < open.size(); ++k) {
                int degree = cost.lowestDegree;
                now[k] = best[open[k].from] + pieceCost(open[k], t, degree);
            }
            keepCheapest(open, now, openAtMost / 2);
        }
    }
    return piecesOf(values, start, degreeOf, best[n] < infinite, cost.lowestDegree);
}
