// The optimal segmentation of a diagram into pieces of polynomials (constant, linear,
// quadratic): the number of pieces is what the data supports, not a tolerance. Dynamic
// programming over candidate breaks with PELT's pruning, each candidate keeping the sums
// of its piece so far, so that the work is linear in the samples.
#include <cmath>
#include <limits>
#include <vector>

#include "trackcheck/alignment/model.h"
#include "trackcheck/numeric.h"

namespace alignment {

namespace {

constexpr double unit = 100;  // samples: the sums are kept in this unit, for their conditioning

// The sums of a piece from its first sample: u^p, u^p v and v^2, with u and v from there.
struct Sums {
    double s[5] = {}, t[3] = {}, vv = 0;
    void add(double u, double v) {
        const double u2 = u * u;
        s[0] += 1, s[1] += u, s[2] += u2, s[3] += u2 * u, s[4] += u2 * u2;
        t[0] += v, t[1] += u * v, t[2] += u2 * v;
        vv += v * v;
    }
    // The squared error of the least-squares polynomial of this degree.
    double error(int degree) const {
        const std::size_t size = static_cast<std::size_t>(degree) + 1;
        if (s[0] < static_cast<double>(size)) return 0;
        double a[9], b[3];
        for (std::size_t r = 0; r < size; ++r) {
            b[r] = t[r];
            for (std::size_t c = 0; c < size; ++c) a[r * size + c] = s[r + c];
        }
        if (!numeric::solveLinear(a, b, size)) return vv;
        double explained = 0;
        for (std::size_t r = 0; r < size; ++r) explained += b[r] * t[r];
        return std::max(0.0, vv - explained);
    }
};

struct Candidate {
    std::size_t sample, index;  // where it breaks, and which break it is
    double first;               // the value there
    Sums sums;
};

}  // namespace

std::vector<Piece> segmentPieces(const std::vector<double>& values, double noise, int minDegree, std::size_t stride,
                                 std::size_t shortest, std::size_t longest, double penalty) {
    const std::size_t n = values.size();
    if (n < 2) return {};
    const double weight = 1 / (noise * noise);
    auto costOf = [&](const Sums& sums, int& degree) {
        double best = std::numeric_limits<double>::infinity();
        for (int d = minDegree; d <= 2; ++d) {
            const double cost = sums.error(d) * weight + penalty * (d + 1);
            if (cost < best) best = cost, degree = d;
        }
        return best;
    };
    std::vector<std::size_t> breaks;  // the candidate breaks' samples
    for (std::size_t i = 0; i < n - 1; i += stride) breaks.push_back(i);
    breaks.push_back(n - 1);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> best(breaks.size(), inf);
    std::vector<std::size_t> from(breaks.size(), 0);
    std::vector<int> degreeOf(breaks.size(), minDegree);
    best[0] = 0;
    std::vector<Candidate> live{{0, 0, values[0], {}}};
    std::vector<double> costs;
    const std::size_t liveAtMost = std::max<std::size_t>(2, longest / stride);
    std::size_t next = 1;
    for (std::size_t i = 0; i < n; ++i) {
        for (Candidate& c : live) c.sums.add(static_cast<double>(i - c.sample) / unit, values[i] - c.first);
        if (i != breaks[next]) continue;
        const std::size_t t = next++;
        costs.assign(live.size(), inf);
        for (std::size_t k = 0; k < live.size(); ++k) {
            const Candidate& c = live[k];
            if (i - c.sample < shortest && !(c.sample == 0 && t + 1 == breaks.size())) continue;
            int degree = minDegree;
            costs[k] = costOf(c.sums, degree);
            const double total = best[c.index] + costs[k] + penalty;
            if (total < best[t]) best[t] = total, from[t] = c.index, degreeOf[t] = degree;
        }
        // PELT: a break that cannot beat this one, whatever follows, is dropped.
        std::size_t kept = 0;
        const std::size_t oldest = live.size() > liveAtMost ? live.size() - liveAtMost : 0;  // a piece is at most `longest`
        for (std::size_t k = oldest; k < live.size(); ++k)
            if (std::isinf(costs[k]) || !(best[live[k].index] + costs[k] > best[t] + 3 * penalty)) live[kept++] = live[k];
        live.resize(kept);
        if (std::isfinite(best[t]) && t + 1 < breaks.size()) {
            live.push_back({i, t, values[i], {}});
            live.back().sums.add(0, 0);
        }
        if (next == breaks.size()) break;
    }
    std::vector<Piece> pieces;
    std::size_t t = breaks.size() - 1;
    if (!std::isfinite(best[t])) {  // shorter than a piece: one piece
        Sums sums;
        for (std::size_t i = 0; i < n; ++i) sums.add(static_cast<double>(i) / unit, values[i] - values[0]);
        int degree = minDegree;
        costOf(sums, degree);
        return {{0, n - 1, degree}};
    }
    while (t > 0) {
        pieces.push_back({breaks[from[t]], breaks[t], degreeOf[t]});
        t = from[t];
    }
    return {pieces.rbegin(), pieces.rend()};
}

}  // namespace alignment
