// The profile: pieces of grade and of vertical curve from the heights, then the points where the
// grades meet, their heights by least squares and each curve's length measured.
#include "trackcheck/alignment/profile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "trackcheck/alignment/numeric.h"
#include "trackcheck/alignment/segmentation.h"

namespace {

constexpr double noiseFloor = 0.005;  // metres: heights are never read finer than this
constexpr double sameGrade = 0.0003;  // grades nearer than 0.03 points are one
constexpr double shortestGrade = 10;  // metres between two points where grades meet
constexpr double triedMergeWithin = 40;  // metres of grade between two curves, at most, for them to be tried as one
constexpr std::size_t judgedAtMost = 64;  // heights judged about a point: a grade is a line, and these fix it
constexpr double piecesPerNoise = 400;  // a piece must explain this many squared noise levels

}  // namespace

double Profile::at(double q, std::size_t& cursor) const {
    if (s.size() < 2) return z.empty() ? 0 : z[0];
    if (cursor + 1 >= s.size() || s[cursor] > q) cursor = 0;
    while (cursor + 2 < s.size() && s[cursor + 1] <= q) ++cursor;
    const std::size_t k = cursor;
    for (std::size_t j : {k, k + 1}) {
        if (j == 0 || j + 1 >= s.size()) continue;
        const double half = curve[j] / 2;
        if (half > 0 && std::fabs(q - s[j]) < half) {
            const double before = grade(j - 1), after = grade(j), into = q - s[j] + half;
            return z[j] + before * (q - s[j]) + (after - before) * into * into / (4 * half);
        }
    }
    return z[k] + grade(k) * (q - s[k]);
}

std::vector<GradeSection> Profile::sections() const {
    std::vector<GradeSection> out;
    for (std::size_t k = 0; k + 1 < s.size(); ++k) {
        const double percent = 100 * grade(k);
        out.push_back({s[k], s[k + 1], std::fabs(percent) < 0.005 ? 0.0 : percent, k + 2 < s.size() ? curve[k + 1] : 0.0});
    }
    return out;
}

namespace {

// The heights at the points by least squares, their places and curves as they are.
void solveHeights(Profile& p, const std::vector<double>& heights, double s0, double spacing) {
    const std::size_t m = p.s.size();
    BandedNormalEquations normal(m, 2);
    std::size_t cursor = 0;
    Profile unit = p;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double q = s0 + static_cast<double>(i) * spacing;
        // The height is linear in the points' heights: each weight by setting one point to 1.
        std::fill(unit.z.begin(), unit.z.end(), 0.0);
        std::size_t c = cursor;
        unit.at(q, c);
        cursor = c;
        std::size_t index[4];
        double derivative[4];
        std::size_t count = 0;
        const std::size_t from = cursor > 0 ? cursor - 1 : 0, to = std::min(m - 1, cursor + 2);
        for (std::size_t j = from; j <= to; ++j) {
            unit.z[j] = 1;
            std::size_t cj = cursor;
            const double w = unit.at(q, cj);
            unit.z[j] = 0;
            if (w != 0) index[count] = j, derivative[count++] = w;
        }
        normal.add(index, derivative, count, heights[i]);
    }
    for (std::size_t j = 0; j < m; ++j) normal.addDiagonal(j, 1e-9);
    const std::vector<double> z = normal.solve();
    if (!z.empty()) p.z = z;
}

// The heights judged over [from, to]: the first and last sample and the stride between, so that
// long stretches are judged on every few heights and the work per point stays bounded.
struct Judged {
    std::size_t first, last, stride;
};

Judged judgedIn(std::size_t count, double s0, double spacing, double from, double to) {
    const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil((from - s0) / spacing)));
    const auto last = std::min(count, static_cast<std::size_t>(std::max(0.0, std::floor((to - s0) / spacing))) + 1);
    return {first, last, std::max<std::size_t>(1, (last - std::min(first, last)) / judgedAtMost)};
}

double squaredError(const Profile& p, const std::vector<double>& heights, double s0, double spacing, double from, double to,
                    std::size_t cursor) {
    const Judged judged = judgedIn(heights.size(), s0, spacing, from, to);
    double sum = 0;
    for (std::size_t i = judged.first; i < judged.last; i += judged.stride) {
        const double e = p.at(s0 + static_cast<double>(i) * spacing, cursor) - heights[i];
        sum += e * e;
    }
    return sum;
}

// The squared error over [s[k-1], s[k+1]] with the heights of points k-1, k and k+1 the best
// for the places and curves as they are (the heights further out held), and those heights. A
// place is judged with the heights that suit it: held at the old ones, a point cannot slide
// along a grade. The heights are linear in those three: each weight found by setting one to 1.
double localError(Profile& p, const std::vector<double>& heights, double s0, double spacing, std::size_t k, double (&best)[3]) {
    const Judged judged = judgedIn(heights.size(), s0, spacing, p.s[k - 1], p.s[k + 1]);
    const double kept[3] = {p.z[k - 1], p.z[k], p.z[k + 1]};
    double normal[9] = {}, rhs[3] = {}, squares = 0;
    for (std::size_t i = judged.first; i < judged.last; i += judged.stride) {
        const double q = s0 + static_cast<double>(i) * spacing;
        for (int a = 0; a < 3; ++a) p.z[k - 1 + a] = 0;
        std::size_t cursor = k - 1;
        const double held = p.at(q, cursor);
        double w[3];
        for (int a = 0; a < 3; ++a) {
            p.z[k - 1 + a] = 1;
            cursor = k - 1;
            w[a] = p.at(q, cursor) - held;
            p.z[k - 1 + a] = 0;
        }
        const double value = heights[i] - held;
        squares += value * value;
        for (int a = 0; a < 3; ++a) {
            rhs[a] += w[a] * value;
            for (int b = 0; b < 3; ++b) normal[3 * a + b] += w[a] * w[b];
        }
    }
    for (int a = 0; a < 3; ++a) p.z[k - 1 + a] = kept[a], best[a] = kept[a];
    const double a[9] = {normal[0], normal[1], normal[2], normal[3], normal[4], normal[5], normal[6], normal[7], normal[8]};
    const double b[3] = {rhs[0], rhs[1], rhs[2]};
    for (int d = 0; d < 3; ++d) normal[4 * d] += 1e-9;
    if (solveDense(normal, rhs, 3)) std::copy(rhs, rhs + 3, best);
    // The sum of (w.z - value)^2, as z'Az - 2 z'b + the values' squares.
    double sum = squares;
    for (int r = 0; r < 3; ++r) {
        sum -= 2 * best[r] * b[r];
        for (int c = 0; c < 3; ++c) sum += best[r] * a[3 * r + c] * best[c];
    }
    return std::max(0.0, sum);
}

// Inner point k's place and curve moved to where the heights about it are best met, its heights
// and its neighbours' found again with each move; the squared error about it then.
double refinePoint(Profile& p, const std::vector<double>& heights, double s0, double spacing, std::size_t k) {
    const double from = p.s[k - 1], to = p.s[k + 1];
    double z[3];
    auto errorWith = [&](double place, double curve, double (&solved)[3]) {
        const double keptPlace = p.s[k], keptCurve = p.curve[k];
        p.s[k] = place, p.curve[k] = curve;
        const double e = localError(p, heights, s0, spacing, k, solved);
        p.s[k] = keptPlace, p.curve[k] = keptCurve;
        return e;
    };
    auto roomAt = [&](double place) {
        return 2 * std::max(0.0, std::min(place - from - p.curve[k - 1] / 2, to - place - p.curve[k + 1] / 2));
    };
    p.curve[k] = std::min(p.curve[k], roomAt(p.s[k]));
    double best = errorWith(p.s[k], p.curve[k], z);
    std::copy(z, z + 3, p.z.begin() + static_cast<std::ptrdiff_t>(k - 1));
    for (double step = 4; step >= 0.25; step /= 2) {
        bool moved = true;
        while (moved) {
            moved = false;
            for (const auto& [ds, dc] : {std::pair{step, 0.0}, {-step, 0.0}, {0.0, 2 * step}, {0.0, -2 * step}}) {
                const double place = p.s[k] + ds;
                if (!(place > from + spacing && place < to - spacing)) continue;
                const double curve = std::clamp(p.curve[k] + dc, 0.0, roomAt(place));
                const double e = errorWith(place, curve, z);
                if (e < best - 1e-12) {
                    best = e, p.s[k] = place, p.curve[k] = curve, moved = true;
                    std::copy(z, z + 3, p.z.begin() + static_cast<std::ptrdiff_t>(k - 1));
                }
            }
        }
    }
    return best;
}

void refine(Profile& p, const std::vector<double>& heights, double s0, double spacing) {
    for (std::size_t k = 1; k + 1 < p.s.size(); ++k) refinePoint(p, heights, s0, spacing, k);
}

void erasePoint(Profile& p, std::size_t k) {
    p.s.erase(p.s.begin() + static_cast<std::ptrdiff_t>(k));
    p.z.erase(p.z.begin() + static_cast<std::ptrdiff_t>(k));
    p.curve.erase(p.curve.begin() + static_cast<std::ptrdiff_t>(k));
}

// Two points that one vertical curve meets as well, but for what a piece costs, are one: a short
// curve read as two changes of grade comes back as the one it is. True when any were.
bool mergeNeighbours(Profile& p, const std::vector<double>& heights, double s0, double spacing, double perPiece) {
    bool merged = false;
    for (std::size_t k = 1; k + 2 < p.s.size();) {
        // Only points whose curves come near each other are tried: a grade between them is short.
        if (p.s[k + 1] - p.curve[k + 1] / 2 - (p.s[k] + p.curve[k] / 2) > triedMergeWithin) {
            ++k;
            continue;
        }
        const double apart = squaredError(p, heights, s0, spacing, p.s[k - 1], p.s[k + 2], k - 1);
        // One point where the grades either side would meet, its curve spanning both.
        Profile one = p;
        const double before = p.grade(k - 1), after = p.grade(k + 1);
        const double span = p.s[k + 1] + p.curve[k + 1] / 2 - (p.s[k] - p.curve[k] / 2);
        double place = (p.z[k + 1] - p.z[k - 1] + before * p.s[k - 1] - after * p.s[k + 1]) / (before - after);
        if (!(place > p.s[k] - span / 2 && place < p.s[k + 1] + span / 2)) place = (p.s[k] + p.s[k + 1]) / 2;
        one.s[k] = place, one.z[k] = p.z[k - 1] + before * (place - p.s[k - 1]), one.curve[k] = span;
        erasePoint(one, k + 1);
        if (refinePoint(one, heights, s0, spacing, k) <= apart + perPiece) {
            p = std::move(one);
            merged = true;
        } else {
            ++k;
        }
    }
    return merged;
}

}  // namespace

namespace {

// The noise of the heights, from second differences a few metres apart (robust to the grades).
double heightNoise(const std::vector<double>& heights) { return secondDifferenceNoise(heights, 5, 2, noiseFloor); }

// The points where grades meet, from the pieces: one at the middle of each vertical curve,
// one where two grades meet without one, and the ends.
Profile firstPoints(const std::vector<DiagramPiece>& pieces, double s0, double spacing, double end) {
    Profile p;
    p.s.push_back(s0), p.curve.push_back(0);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const DiagramPiece& piece = pieces[k];
        const double from = s0 + static_cast<double>(piece.from) * spacing, to = s0 + static_cast<double>(piece.to) * spacing;
        if (piece.degree == 2 && k > 0 && k + 1 < pieces.size()) {
            p.s.push_back((from + to) / 2), p.curve.push_back(to - from);
        } else if (k > 0 && pieces[k - 1].degree == 1 && piece.degree == 1) {
            p.s.push_back(from), p.curve.push_back(0);
        }
    }
    p.s.push_back(end), p.curve.push_back(0);
    return p;
}

// Two points closer than a grade can be long are one, its curve spanning both; points where
// the grade hardly changes go. True when any went.
bool removeNeedless(Profile& p) {
    bool removed = false;
    for (std::size_t k = 1; k + 2 < p.s.size();) {
        if (p.s[k + 1] - p.s[k] < shortestGrade) {
            p.curve[k] = std::min(p.s[k + 1] - p.s[k] + (p.curve[k] + p.curve[k + 1]) / 2, 2 * shortestGrade);
            p.s[k] = (p.s[k] + p.s[k + 1]) / 2;
            erasePoint(p, k + 1);
            removed = true;
        } else {
            ++k;
        }
    }
    for (std::size_t k = 1; k + 1 < p.s.size();) {
        if (std::fabs(p.grade(k) - p.grade(k - 1)) < sameGrade) {
            erasePoint(p, k);
            removed = true;
        } else {
            ++k;
        }
    }
    return removed;
}

}  // namespace

Profile fitProfile(const std::vector<double>& heights, double s0, double spacing, double pullIn) {
    const std::size_t n = heights.size();
    if (n == 0) return {};
    const double noise = heightNoise(heights);
    PieceCost cost;
    cost.lowestDegree = 1, cost.highestDegree = 2;
    cost.perPiece = piecesPerNoise * noise * noise;
    cost.perDegree = 0.5;
    cost.shortest = std::max<std::size_t>(2, static_cast<std::size_t>(10 / spacing));
    Profile p = firstPoints(segmentDiagram(heights, cost), s0, spacing, s0 + static_cast<double>(n - 1) * spacing);
    p.z.assign(p.s.size(), heights[0]);
    for (int round = 0; round < 4; ++round) {
        solveHeights(p, heights, s0, spacing);
        refine(p, heights, s0, spacing);
        solveHeights(p, heights, s0, spacing);
        const bool merged = mergeNeighbours(p, heights, s0, spacing, cost.perPiece);
        if (!removeNeedless(p) && !merged && round > 0) break;
    }
    // A blur of spread b (2 pullIn, in square metres) widens a parabola's own spread of L^2 / 12
    // to L^2 / 12 + b: the curve as designed is what is left once b is taken off.
    for (double& curve : p.curve) curve = std::sqrt(std::max(0.0, curve * curve - 24 * pullIn));
    return p;
}
