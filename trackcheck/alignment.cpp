// The alignment from the curvature diagram, and the fair track laid on it.
#include "trackcheck/alignment.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/douglas_peucker.h"

namespace {

constexpr double sampleStep = 1;           // metres between the diagram's samples
constexpr std::size_t chordHalf = 10;      // samples either side of the circle through three points
constexpr double curvatureTolerance = 0.0008;  // 1/m: how far the diagram may stray from its elements
constexpr double straightCurvature = 1 / 2500.0;  // 1/m: gentler than this is straight while fitting
constexpr double nearlyStraight = 1 / 1500.0;     // 1/m: and a transition this gentle at both ends, once fitted
constexpr double shortestElement = 6;      // metres: a shorter one is the rounding of a corner
constexpr std::size_t refineReach = 4;     // samples a breakpoint may move while it is refined
constexpr double heightTolerance = 0.05;   // metres: how far the heights may stray from their grades
constexpr double shortestGrade = 10;       // metres
constexpr double sameGrade = 0.15;         // percent
constexpr double pi = 3.14159265358979323846;

// The route resampled every sampleStep metres of s.
struct Diagram {
    std::vector<double> x, y, z, kappa;
    std::vector<std::uint64_t> lines;
    double length = 0;
    std::size_t size() const { return x.size(); }
};

// Empty where the route's points are too far apart for a sample a metre (only on hostile
// files: the route keeps a point at least every metre), so that the work stays bounded.
Diagram resample(const std::vector<RoutePoint>& route) {
    Diagram d;
    if (route.empty()) return d;
    d.length = route.back().s - route.front().s;
    if (!(d.length / sampleStep <= 4 * static_cast<double>(route.size()) + 100)) return d;
    const auto n = static_cast<std::size_t>(std::floor(d.length / sampleStep)) + 1;
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = route.front().s + static_cast<double>(i) * sampleStep;
        while (j + 1 < route.size() && route[j + 1].s <= s) ++j;
        const RoutePoint& a = route[j];
        const RoutePoint& b = route[std::min(j + 1, route.size() - 1)];
        const double t = b.s > a.s ? std::clamp((s - a.s) / (b.s - a.s), 0.0, 1.0) : 0.0;
        d.x.push_back(a.x + t * (b.x - a.x));
        d.y.push_back(a.y + t * (b.y - a.y));
        d.z.push_back(a.z + t * (b.z - a.z));
        d.lines.push_back(a.line);
    }
    // The signed curvature of the circle through the samples chordHalf either side.
    d.kappa.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t h = std::min({chordHalf, i, n - 1 - i});
        if (h < 2) continue;
        const double ax = d.x[i - h], ay = d.y[i - h], bx = d.x[i], by = d.y[i], cx = d.x[i + h], cy = d.y[i + h];
        const double cross = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        const double ab = std::hypot(bx - ax, by - ay), bc = std::hypot(cx - bx, cy - by), ac = std::hypot(cx - ax, cy - ay);
        const double product = ab * bc * ac;
        d.kappa[i] = product > 0 ? 2 * cross / product : 0;
    }
    // The ends, where the circle cannot be centred, take the nearest curvature there is.
    const std::size_t first = std::min<std::size_t>(2, n - 1), last = n >= 3 ? n - 3 : 0;
    for (std::size_t i = 0; i < first && i < n; ++i) d.kappa[i] = d.kappa[first];
    for (std::size_t i = last + 1; i < n; ++i) d.kappa[i] = d.kappa[last];
    return d;
}

// Douglas-Peucker on a function of the sample index: the knots where values stray most.
std::vector<std::size_t> knotsOf(const std::vector<double>& values, double tolerance) {
    const std::vector<bool> keep = douglasPeucker(values.size(), tolerance, [&](std::size_t from, std::size_t to) {
        std::pair<std::size_t, double> worst{from, -1};
        for (std::size_t i = from + 1; i < to; ++i) {
            const double t = static_cast<double>(i - from) / static_cast<double>(to - from);
            const double off = std::fabs(values[i] - (values[from] + t * (values[to] - values[from])));
            if (off > worst.second) worst = {i, off};
        }
        return worst;
    });
    std::vector<std::size_t> knots;
    for (std::size_t i = 0; i < keep.size(); ++i)
        if (keep[i]) knots.push_back(i);
    return knots;
}

// A continuous piecewise-linear fit through the knots. unknownOf[k] names knot k's value
// (knots that share one are equal), or -1 for a value held at 0. The unknowns increase
// along the knots, so the normal equations are tridiagonal.
std::vector<double> fitKnots(const std::vector<double>& values, const std::vector<std::size_t>& knots,
                             const std::vector<int>& unknownOf, double* squaredError = nullptr) {
    const int m = unknownOf.empty() ? 0 : *std::max_element(unknownOf.begin(), unknownOf.end()) + 1;
    std::vector<double> diagonal(static_cast<std::size_t>(m), 1e-12), upper(static_cast<std::size_t>(m), 0), rhs(static_cast<std::size_t>(m), 0);
    for (std::size_t k = 0; k + 1 < knots.size(); ++k) {
        const int p = unknownOf[k], q = unknownOf[k + 1];
        const double span = static_cast<double>(knots[k + 1] - knots[k]);
        for (std::size_t i = knots[k]; i < knots[k + 1] || (k + 2 == knots.size() && i == knots[k + 1]); ++i) {
            const double t = static_cast<double>(i - knots[k]) / span, w0 = 1 - t, w1 = t, v = values[i];
            if (p >= 0) diagonal[p] += w0 * w0, rhs[p] += w0 * v;
            if (q >= 0) diagonal[q] += w1 * w1, rhs[q] += w1 * v;
            if (p >= 0 && q >= 0) {
                if (p == q) diagonal[p] += 2 * w0 * w1;
                else upper[p] += w0 * w1;
            }
        }
    }
    // Thomas's algorithm on the symmetric tridiagonal system.
    std::vector<double> solution(static_cast<std::size_t>(m));
    for (int j = 1; j < m; ++j) {
        const double factor = upper[j - 1] / diagonal[j - 1];
        diagonal[j] -= factor * upper[j - 1];
        rhs[j] -= factor * rhs[j - 1];
    }
    for (int j = m - 1; j >= 0; --j)
        solution[j] = (rhs[j] - (j + 1 < m ? upper[j] * solution[j + 1] : 0)) / diagonal[j];
    std::vector<double> at(knots.size());
    for (std::size_t k = 0; k < knots.size(); ++k) at[k] = unknownOf[k] >= 0 ? solution[unknownOf[k]] : 0;
    if (squaredError) {
        double sum = 0;
        for (std::size_t k = 0; k + 1 < knots.size(); ++k)
            for (std::size_t i = knots[k]; i <= knots[k + 1]; ++i) {
                const double t = static_cast<double>(i - knots[k]) / static_cast<double>(knots[k + 1] - knots[k]);
                const double e = values[i] - (at[k] + t * (at[k + 1] - at[k]));
                sum += e * e;
            }
        *squaredError = sum;
    }
    return at;
}

Element::Type classify(double from, double to) {
    if (std::fabs(from) < straightCurvature && std::fabs(to) < straightCurvature) return Element::straight;
    const double larger = std::max(std::fabs(from), std::fabs(to));
    if (from * to > 0 && std::fabs(to - from) < std::max(curvatureTolerance, 0.2 * larger)) return Element::arc;
    return Element::transition;
}

// Knots and the unknown each stands for, given each piece's type.
std::vector<int> unknownsFor(const std::vector<Element::Type>& types) {
    std::vector<int> unknownOf(types.size() + 1, 0);
    int next = 0;
    for (std::size_t k = 0; k <= types.size(); ++k) {
        const bool straightBefore = k > 0 && types[k - 1] == Element::straight;
        const bool straightAfter = k < types.size() && types[k] == Element::straight;
        if (straightBefore || straightAfter) {
            unknownOf[k] = -1;
        } else if (k > 0 && types[k - 1] == Element::arc && unknownOf[k - 1] >= 0) {
            unknownOf[k] = unknownOf[k - 1];
        } else {
            unknownOf[k] = next++;
        }
    }
    return unknownOf;
}

// One pass that merges neighbours of one type (arcs only of about one curvature; transitions
// where one is no longer than the diagram's blur, or both change at one rate), and one that gives each
// element too short to be more than the rounding of a corner to its neighbours. True when
// anything changed. Each pass builds new lists, so the work is linear in the elements.
bool tidy(std::vector<std::size_t>& knots, std::vector<Element::Type>& types, const std::vector<double>& at) {
    std::vector<std::size_t> mergedKnots{knots[0]};
    std::vector<Element::Type> mergedTypes;
    std::vector<double> mergedAt{at[0]};
    for (std::size_t k = 0; k < types.size(); ++k) {
        bool merge = !mergedTypes.empty() && mergedTypes.back() == types[k];
        if (merge && types[k] == Element::arc) merge = classify(mergedAt[mergedAt.size() - 2], at[k + 1]) == Element::arc;
        if (merge && types[k] == Element::transition) {
            // Two transitions are one where either is no longer than the blur, or they change at one rate.
            const double lengthA = static_cast<double>(mergedKnots.back() - mergedKnots[mergedKnots.size() - 2]);
            const double lengthB = static_cast<double>(knots[k + 1] - knots[k]);
            const double slopeA = (mergedAt.back() - mergedAt[mergedAt.size() - 2]) / lengthA, slopeB = (at[k + 1] - at[k]) / lengthB;
            const double blurLength = 2 * static_cast<double>(chordHalf);
            merge = std::min(lengthA, lengthB) <= blurLength ||
                    (slopeA * slopeB > 0 && std::fabs(slopeA - slopeB) < 0.35 * std::max(std::fabs(slopeA), std::fabs(slopeB)));
        }
        if (merge) {
            mergedKnots.back() = knots[k + 1];
            mergedAt.back() = at[k + 1];
            continue;
        }
        mergedTypes.push_back(types[k]);
        mergedKnots.push_back(knots[k + 1]);
        mergedAt.push_back(at[k + 1]);
    }
    std::vector<std::size_t> keptKnots{mergedKnots[0]};
    std::vector<Element::Type> keptTypes;
    for (std::size_t k = 0; k < mergedTypes.size(); ++k) {
        const bool tooShort = static_cast<double>(mergedKnots[k + 1] - mergedKnots[k]) * sampleStep < shortestElement;
        if (tooShort && mergedTypes.size() > 1) {
            if (k + 1 == mergedTypes.size() && !keptTypes.empty()) keptKnots.back() = mergedKnots[k + 1];
            else if (k > 0 && !keptTypes.empty()) keptKnots.back() = (mergedKnots[k] + mergedKnots[k + 1]) / 2;
            if (!(k + 1 == mergedTypes.size() && keptTypes.empty())) continue;  // the first one's start stays
        }
        keptTypes.push_back(mergedTypes[k]);
        keptKnots.push_back(mergedKnots[k + 1]);
    }
    const bool changed = keptTypes.size() != types.size();
    knots = std::move(keptKnots);
    types = std::move(keptTypes);
    return changed;
}

// Each breakpoint moved a few samples either way to where the fit of the two pieces beside
// it is best, so that the work grows with the segment's length, not its square.
void refine(const std::vector<double>& values, std::vector<std::size_t>& knots, const std::vector<Element::Type>& types,
            std::size_t reach = refineReach, int passes = 2) {
    for (int pass = 0; pass < passes; ++pass)
    for (std::size_t k = 1; k + 1 < knots.size(); ++k) {
        const std::size_t from = knots[k - 1], to = knots[k + 1];
        const std::vector<int> unknownOf = unknownsFor({types[k - 1], types[k]});
        // The least-squares error of the two pieces with their middle knot at `candidate`: the
        // three knot values (tied as their types say) from 3x3 normal equations, no more.
        auto errorAt = [&](std::size_t candidate) {
            // Sums over the samples in terms of the three knots, then tied onto the unknowns.
            double s00 = 0, s01 = 0, s11 = 0, s12 = 0, s22 = 0, r0k = 0, r1k = 0, r2k = 0, vv = 0;
            for (std::size_t i = from; i <= candidate; ++i) {
                const double t = candidate > from ? static_cast<double>(i - from) / static_cast<double>(candidate - from) : 0;
                const double w0 = 1 - t, w1 = t, v = values[i];
                s00 += w0 * w0, s01 += w0 * w1, s11 += w1 * w1, r0k += w0 * v, r1k += w1 * v, vv += v * v;
            }
            for (std::size_t i = candidate + 1; i <= to; ++i) {
                const double t = static_cast<double>(i - candidate) / static_cast<double>(to - candidate);
                const double w1 = 1 - t, w2 = t, v = values[i];
                s11 += w1 * w1, s12 += w1 * w2, s22 += w2 * w2, r1k += w1 * v, r2k += w2 * v, vv += v * v;
            }
            const double S[3][3] = {{s00, s01, 0}, {s01, s11, s12}, {0, s12, s22}}, R[3] = {r0k, r1k, r2k};
            double m[3][3] = {}, r[3] = {};
            for (int j = 0; j < 3; ++j) {
                if (unknownOf[j] < 0) continue;
                r[unknownOf[j]] += R[j];
                for (int l = 0; l < 3; ++l)
                    if (unknownOf[l] >= 0) m[unknownOf[j]][unknownOf[l]] += S[j][l];
            }
            // Solve by Gaussian elimination on the unknowns in use.
            const int size = 1 + std::max({unknownOf[0], unknownOf[1], unknownOf[2]});
            const double r0[3] = {r[0], r[1], r[2]};
            double c[3] = {0, 0, 0};
            for (int p = 0; p < size; ++p) m[p][p] += 1e-12;
            for (int col = 0; col < size; ++col)
                for (int row = col + 1; row < size; ++row) {
                    const double f = m[row][col] / m[col][col];
                    for (int q = col; q < size; ++q) m[row][q] -= f * m[col][q];
                    r[row] -= f * r[col];
                }
            for (int p = size - 1; p >= 0; --p) {
                double value = r[p];
                for (int q = p + 1; q < size; ++q) value -= m[p][q] * c[q];
                c[p] = value / m[p][p];
            }
            double fitted = 0;  // the error vv - 2 c.r + c.M.c is vv - c.r at the solution
            for (int p = 0; p < size; ++p) fitted += c[p] * r0[p];
            return vv - fitted;
        };
        // Coarse steps over the whole reach, then single samples around the best of them.
        std::size_t best = knots[k];
        double bestError = errorAt(best);
        for (const std::size_t step : {std::max<std::size_t>(1, reach / 3), std::size_t{1}}) {
            const std::size_t centre = best, span = step == 1 ? std::max<std::size_t>(1, reach / 3) : reach;
            for (std::size_t candidate = std::max(from + 1, centre > span ? centre - span : 0);
                 candidate <= std::min(to - 1, centre + span); candidate += step) {
                const double error = errorAt(candidate);
                if (error < bestError) bestError = error, best = candidate;
            }
        }
        knots[k] = best;
    }
}

// The diagram is the true curvature blurred twice: by the circle through the points chordHalf
// either side (a triangle of that half-width) and by the centre line's three moving averages.
// Where a transition is short beside that blur, the fit of straight pieces to the diagram
// reads it longer than it is, and a step as a transition of some 20 m. So each transition
// shorter than transitionChecked is taken again: the curvature of its neighbours, joined by a
// transition of each trial length about the same middle, is blurred as the diagram was, and
// the length whose blur matches the diagram best is kept; one that comes out under
// shortestTransition was a step.
constexpr double centreLineBoxWidth = 7;   // metres: the centre line's moving averages at the default scale
constexpr double shortestTransition = 10;  // metres
constexpr double transitionChecked = 50;   // metres

std::vector<double> blurKernel() {
    const auto h = static_cast<std::ptrdiff_t>(chordHalf);
    std::vector<double> kernel;
    for (std::ptrdiff_t j = -h + 1; j < h; ++j) kernel.push_back(static_cast<double>(h - std::abs(j)));
    const auto box = static_cast<std::size_t>(centreLineBoxWidth / sampleStep);
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> wider(kernel.size() + box - 1, 0);
        for (std::size_t i = 0; i < kernel.size(); ++i)
            for (std::size_t j = 0; j < box; ++j) wider[i + j] += kernel[i];
        kernel = std::move(wider);
    }
    double sum = 0;
    for (double w : kernel) sum += w;
    for (double& w : kernel) w /= sum;
    return kernel;
}

double modelAt(const Element& e, double s) {
    const double span = e.toDistance - e.fromDistance;
    const double t = span > 0 ? (s - e.fromDistance) / span : 0;
    return e.fromCurvature + t * (e.toCurvature - e.fromCurvature);
}

void sharpen(std::vector<Element>& elements, const Diagram& d, double s0) {
    static const std::vector<double> kernel = blurKernel();
    const auto reach = static_cast<std::ptrdiff_t>(kernel.size() / 2);
    const auto n = static_cast<std::ptrdiff_t>(d.size());
    for (std::size_t k = 1; k + 1 < elements.size(); ++k) {
        Element& e = elements[k];
        const double length = e.toDistance - e.fromDistance;
        if (e.type != Element::transition || length >= transitionChecked) continue;
        const double middle = (e.fromDistance + e.toDistance) / 2;
        const Element &before = elements[k - 1], &after = elements[k + 1];
        const auto first = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(chordHalf),
                                                    static_cast<std::ptrdiff_t>((middle - 40 - s0) / sampleStep));
        const auto last = std::min<std::ptrdiff_t>(n - 1 - static_cast<std::ptrdiff_t>(chordHalf),
                                                   static_cast<std::ptrdiff_t>((middle + 40 - s0) / sampleStep));
        std::vector<double> values;
        auto errorFor = [&](double trial) {
            const double from = middle - trial / 2, to = middle + trial / 2;
            const double kFrom = modelAt(before, from), kTo = modelAt(after, to);
            values.clear();
            for (std::ptrdiff_t i = first - reach; i <= last + reach; ++i) {
                const double q = s0 + static_cast<double>(i) * sampleStep;
                values.push_back(q <= from ? modelAt(before, q) : q >= to ? modelAt(after, q) : kFrom + (kTo - kFrom) * (q - from) / (to - from));
            }
            double error = 0;
            for (std::ptrdiff_t i = first; i <= last; ++i) {
                double blurred = 0;
                const double* at = values.data() + (i - first);
                for (std::size_t j = 0; j < kernel.size(); ++j) blurred += kernel[j] * at[j];
                const double e2 = blurred - d.kappa[static_cast<std::size_t>(i)];
                error += e2 * e2;
            }
            return error;
        };
        // Every 4 m first, then each metre about the best of those.
        double best = length, bestError = errorFor(length);
        for (double trial = 0; trial <= length + 10; trial += 4) {
            const double error = errorFor(trial);
            if (error < bestError) bestError = error, best = trial;
        }
        const double coarse = best;
        for (double trial = std::max(0.0, coarse - 3); trial <= coarse + 3; trial += 1) {
            const double error = errorFor(trial);
            if (error < bestError) bestError = error, best = trial;
        }
        e.fromDistance = middle - best / 2, e.toDistance = middle + best / 2;
        elements[k - 1].toDistance = e.fromDistance;
        elements[k + 1].fromDistance = e.toDistance;
    }
    // Transitions too short to be told from a step are steps: the neighbours meet in their middle.
    for (std::size_t k = 1; k + 1 < elements.size();) {
        if (elements[k].type == Element::transition && elements[k].toDistance - elements[k].fromDistance < shortestTransition) {
            const double middle = (elements[k].fromDistance + elements[k].toDistance) / 2;
            elements[k - 1].toDistance = middle;
            elements[k + 1].fromDistance = middle;
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
    auto sampleAt = [&](double s) {
        return static_cast<std::size_t>(std::clamp((s - s0) / sampleStep, 0.0, static_cast<double>(d.size() - 1)));
    };
    for (Element& e : elements) {
        e.fromLine = d.lines[sampleAt(e.fromDistance)];
        e.toLine = d.lines[sampleAt(e.toDistance)];
        const std::size_t mid = sampleAt((e.fromDistance + e.toDistance) / 2);
        e.midX = d.x[mid], e.midY = d.y[mid];
    }
}

}  // namespace

Alignment findAlignment(const std::vector<RoutePoint>& route) {
    Alignment alignment;
    const Diagram d = resample(route);
    const std::size_t n = d.size();
    if (n < 2 * chordHalf + 2) return alignment;

    // Elements from the curvature diagram, where the circle can be centred: the first and last
    // chordHalf samples only copy their neighbours' curvature.
    const std::vector<double> interior(d.kappa.begin() + static_cast<std::ptrdiff_t>(chordHalf),
                                       d.kappa.end() - static_cast<std::ptrdiff_t>(chordHalf));
    std::vector<std::size_t> knots = knotsOf(interior, curvatureTolerance);
    std::vector<int> free(knots.size());
    for (std::size_t k = 0; k < knots.size(); ++k) free[k] = static_cast<int>(k);
    std::vector<double> at = fitKnots(interior, knots, free);
    std::vector<Element::Type> types;
    for (std::size_t k = 0; k + 1 < knots.size(); ++k) types.push_back(classify(at[k], at[k + 1]));
    for (int pass = 0; pass < 6 && tidy(knots, types, at); ++pass) at = fitKnots(interior, knots, unknownsFor(types));
    refine(interior, knots, types);
    at = fitKnots(interior, knots, unknownsFor(types));
    bool straightened = false;
    for (std::size_t k = 0; k < types.size(); ++k)
        if (types[k] == Element::transition && std::fabs(at[k]) < nearlyStraight && std::fabs(at[k + 1]) < nearlyStraight)
            types[k] = Element::straight, straightened = true;
    if (straightened) {
        tidy(knots, types, at);
        at = fitKnots(interior, knots, unknownsFor(types));
    }
    for (std::size_t& knot : knots) knot += chordHalf;
    knots.front() = 0, knots.back() = n - 1;
    for (std::size_t k = 0; k + 1 < knots.size(); ++k) {
        const auto mid = (knots[k] + knots[k + 1]) / 2;
        Element e{types[k], route.front().s + static_cast<double>(knots[k]) * sampleStep,
                  route.front().s + static_cast<double>(knots[k + 1]) * sampleStep, d.lines[knots[k]], d.lines[knots[k + 1]],
                  at[k], at[k + 1], d.x[mid], d.y[mid]};
        if (k + 2 == knots.size()) e.toDistance = route.back().s, e.toLine = route.back().line;
        alignment.elements.push_back(e);
    }
    sharpen(alignment.elements, d, route.front().s);

    // Grade sections from the heights.
    std::vector<std::size_t> heightKnots = knotsOf(d.z, heightTolerance);
    std::vector<int> heightFree(heightKnots.size());
    for (std::size_t k = 0; k < heightKnots.size(); ++k) heightFree[k] = static_cast<int>(k);
    std::vector<double> z = fitKnots(d.z, heightKnots, heightFree);
    // Knots between two grades of about one slope, or beside a section too short to be a
    // grade of its own, go; a pass at a time, each linear in the knots.
    for (int pass = 0; pass < 6 && heightKnots.size() > 2; ++pass) {
        std::vector<std::size_t> kept{heightKnots[0]};
        std::vector<double> keptZ{z[0]};
        for (std::size_t k = 1; k + 1 < heightKnots.size(); ++k) {
            const double before = (z[k] - keptZ.back()) / static_cast<double>(heightKnots[k] - kept.back());
            const double after = (z[k + 1] - z[k]) / static_cast<double>(heightKnots[k + 1] - heightKnots[k]);
            const bool shortPiece = static_cast<double>(heightKnots[k] - kept.back()) * sampleStep < shortestGrade ||
                                    static_cast<double>(heightKnots[k + 1] - heightKnots[k]) * sampleStep < shortestGrade;
            if (std::fabs(before - after) * 100 / sampleStep < sameGrade || shortPiece) continue;
            kept.push_back(heightKnots[k]);
            keptZ.push_back(z[k]);
        }
        kept.push_back(heightKnots.back());
        if (kept.size() == heightKnots.size()) break;
        heightKnots = std::move(kept);
        heightFree.resize(heightKnots.size());
        z = fitKnots(d.z, heightKnots, heightFree);
    }
    refine(d.z, heightKnots, std::vector<Element::Type>(heightKnots.size() - 1, Element::transition), 3 * refineReach, 1);
    z = fitKnots(d.z, heightKnots, heightFree);
    for (std::size_t k = 0; k + 1 < heightKnots.size(); ++k) {
        const double from = route.front().s + static_cast<double>(heightKnots[k]) * sampleStep;
        const double to = k + 2 == heightKnots.size() ? route.back().s : route.front().s + static_cast<double>(heightKnots[k + 1]) * sampleStep;
        const double percent = 100 * (z[k + 1] - z[k]) / (static_cast<double>(heightKnots[k + 1] - heightKnots[k]) * sampleStep);
        alignment.grades.push_back({from, to, std::fabs(percent) < 0.005 ? 0.0 : percent});
    }
    return alignment;
}

double verticalCurveLength(double fromPercent, double toPercent) {
    return std::max(20.0, 10 * std::fabs(toPercent - fromPercent));  // 10 m for each percent of change, at least 20 m
}

namespace {

// The elements' curvature at s, and the heights on the grade sections with their curves.
double curvatureAt(const std::vector<Element>& elements, std::size_t& cursor, double s) {
    while (cursor + 1 < elements.size() && elements[cursor].toDistance <= s) ++cursor;
    const Element& e = elements[cursor];
    const double span = e.toDistance - e.fromDistance;
    const double t = span > 0 ? std::clamp((s - e.fromDistance) / span, 0.0, 1.0) : 0.0;
    return e.fromCurvature + t * (e.toCurvature - e.fromCurvature);
}

// The heights on the grade sections: straight grades between the knots, and at each inner
// knot a parabola that leaves the grade before it and meets the grade after it.
struct Profile {
    std::vector<double> s, z, grade;  // the knots, the height there, and the grade after each

    double halfCurve(std::size_t j) const {
        if (j == 0 || j + 1 >= s.size()) return 0;
        return std::min({verticalCurveLength(100 * grade[j - 1], 100 * grade[j]), s[j] - s[j - 1], s[j + 1] - s[j]}) / 2;
    }
    double at(double q) const {
        std::size_t k = 0;
        while (k + 2 < s.size() && s[k + 1] <= q) ++k;
        for (std::size_t j : {k, k + 1}) {
            const double half = halfCurve(j);
            if (half > 0 && std::fabs(q - s[j]) < half) {
                const double into = q - s[j] + half;
                return z[j] + grade[j - 1] * (q - s[j]) + (grade[j] - grade[j - 1]) * into * into / (4 * half);
            }
        }
        return z[k] + grade[k] * (q - s[k]);
    }
};

}  // namespace

void fairTrack(Alignment& alignment, std::vector<RoutePoint>& route, const FitOptions& options, FitReport& report,
               const std::function<void(double, double, double, std::uint64_t)>& visit) {
    if (route.empty()) return;
    if (alignment.elements.empty()) {
        for (const RoutePoint& p : route) visit(p.x, p.y, p.z, p.line);
        return;
    }
    const Diagram d = resample(route);
    if (d.size() < 2) {
        for (const RoutePoint& p : route) visit(p.x, p.y, p.z, p.line);
        return;
    }
    const double s0 = route.front().s, end = route.back().s;
    route.clear();  // the samples stand for it from here on
    route.shrink_to_fit();

    // Arcs tighter than --min-radius, widened where that keeps the track within --max-offset.
    const std::vector<Element> fitted = alignment.elements;
    if (options.minRadius) {
        for (std::size_t k = 0; k < alignment.elements.size(); ++k) {
            Element& e = alignment.elements[k];
            const double radius = 1 / std::fabs(e.fromCurvature);
            if (e.type != Element::arc || !(radius < *options.minRadius)) continue;
            const double turn = std::fabs(e.fromCurvature) * (e.toDistance - e.fromDistance);
            const double move = (*options.minRadius - radius) * (1 / std::cos(std::min(turn, 3.0) / 2) - 1);
            const bool widen = move <= options.maxOffset;
            report.widenings.push_back({k, radius, move, widen});
            if (!widen) continue;
            // The arc keeps its turn: longer at the wider radius, at the expense of its neighbours.
            const double grow = (*options.minRadius * turn - (e.toDistance - e.fromDistance)) / 2;
            const double sign = e.fromCurvature > 0 ? 1 : -1;
            e.fromCurvature = e.toCurvature = sign / *options.minRadius;
            e.fromDistance -= grow, e.toDistance += grow;
            if (k > 0) alignment.elements[k - 1].toDistance = e.fromDistance;
            if (k + 1 < alignment.elements.size()) alignment.elements[k + 1].fromDistance = e.toDistance;
        }
    }

    Profile profile;
    for (const GradeSection& g : alignment.grades) {
        profile.s.push_back(g.fromDistance);
        profile.grade.push_back(g.percent / 100);
    }
    profile.s.push_back(end);
    profile.grade.push_back(profile.grade.empty() ? 0 : profile.grade.back());
    profile.z.push_back(d.z.front());
    for (std::size_t k = 1; k < profile.s.size(); ++k)
        profile.z.push_back(profile.z[k - 1] + profile.grade[k - 1] * (profile.s[k] - profile.s[k - 1]));

    // The elements' shape, integrated from the origin a sample at a time, is placed where it
    // best matches the route over its first stretch (a rotation and a shift by least squares).
    // What slow drift the small errors of the fitted curvature leave over a long segment is
    // then taken out: the sideways offset from the route, averaged over driftWindow metres,
    // is added back, which bends the track by no more than that offset over that distance.
    constexpr double subStep = 0.25, placedOver = 500, driftWindow = 60;
    const std::size_t n = d.size();
    auto integrate = [&](const std::vector<Element>& elements, std::vector<double>& mx, std::vector<double>& my,
                         std::vector<double>& mh) {
        mx.resize(n), my.resize(n), mh.resize(n);
        double x = 0, y = 0, heading = 0, q = s0;
        std::size_t cursor = 0;
        const int subSteps = static_cast<int>(std::round(sampleStep / subStep));
        for (std::size_t i = 0; i < n; ++i) {
            mx[i] = x, my[i] = y, mh[i] = heading;
            for (int sub = 0; sub < subSteps && i + 1 < n; ++sub) {
                const double curvature = curvatureAt(elements, cursor, q);
                heading += curvature * subStep / 2;
                x += subStep * std::cos(heading), y += subStep * std::sin(heading);
                heading += curvature * subStep / 2;
                q += subStep;
            }
        }
    };
    // The shape as fitted places the track and measures its drift; the shape as laid (arcs
    // widened) is what is written.
    std::vector<double> mx, my, mh;
    integrate(fitted, mx, my, mh);
    const std::size_t placing = std::min(n, static_cast<std::size_t>(placedOver / sampleStep) + 1);
    double mcx = 0, mcy = 0, ccx = 0, ccy = 0;
    for (std::size_t i = 0; i < placing; ++i) mcx += mx[i], mcy += my[i], ccx += d.x[i], ccy += d.y[i];
    mcx /= static_cast<double>(placing), mcy /= static_cast<double>(placing);
    ccx /= static_cast<double>(placing), ccy /= static_cast<double>(placing);
    double dot = 0, cross = 0;
    for (std::size_t i = 0; i < placing; ++i) {
        const double ax = mx[i] - mcx, ay = my[i] - mcy, bx = d.x[i] - ccx, by = d.y[i] - ccy;
        dot += ax * bx + ay * by, cross += ax * by - ay * bx;
    }
    const double turn = std::atan2(cross, dot), cosTurn = std::cos(turn), sinTurn = std::sin(turn);
    std::vector<double> offset(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = mx[i] - mcx, y = my[i] - mcy;
        mx[i] = ccx + cosTurn * x - sinTurn * y, my[i] = ccy + sinTurn * x + cosTurn * y, mh[i] += turn;
        offset[i] = (d.x[i] - mx[i]) * -std::sin(mh[i]) + (d.y[i] - my[i]) * std::cos(mh[i]);
    }
    // Three moving averages over the drift window, the ends held at their nearest value.
    const std::size_t half = static_cast<std::size_t>(driftWindow / sampleStep / 6);
    for (int pass = 0; pass < 3 && n > 2 * half + 1; ++pass) {
        std::vector<double> smoothed(n);
        double sum = 0;
        auto value = [&](std::ptrdiff_t i) { return offset[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n) - 1))]; };
        for (std::ptrdiff_t i = -static_cast<std::ptrdiff_t>(half); i <= static_cast<std::ptrdiff_t>(half); ++i) sum += value(i);
        for (std::size_t i = 0; i < n; ++i) {
            smoothed[i] = sum / static_cast<double>(2 * half + 1);
            sum += value(static_cast<std::ptrdiff_t>(i + half + 1)) - value(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(half));
        }
        offset = std::move(smoothed);
    }
    if (n <= 2 * half + 1) {
        double mean = 0;
        for (double o : offset) mean += o;
        std::fill(offset.begin(), offset.end(), mean / static_cast<double>(n));
    }

    // The widened shape, placed as the fitted one was, the same drift taken out. Where it strays
    // further from the route than --max-offset after all, no arc is widened.
    const bool widened = std::any_of(report.widenings.begin(), report.widenings.end(), [](const FitReport::Widening& w) { return w.widened; });
    if (widened) {
        std::vector<double> wx, wy, wh;
        integrate(alignment.elements, wx, wy, wh);
        double worst = 0;
        std::size_t nearest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = wx[i] - mcx, y = wy[i] - mcy;
            wx[i] = ccx + cosTurn * x - sinTurn * y, wy[i] = ccy + sinTurn * x + cosTurn * y, wh[i] += turn;
            const double px = wx[i] - offset[i] * std::sin(wh[i]), py = wy[i] + offset[i] * std::cos(wh[i]);
            while (nearest + 1 < n && std::hypot(d.x[nearest + 1] - px, d.y[nearest + 1] - py) <= std::hypot(d.x[nearest] - px, d.y[nearest] - py))
                ++nearest;
            worst = std::max(worst, std::hypot(d.x[nearest] - px, d.y[nearest] - py));
        }
        if (worst <= options.maxOffset + sampleStep / 2) {
            mx = std::move(wx), my = std::move(wy), mh = std::move(wh);
        } else {
            alignment.elements = fitted;
            for (FitReport::Widening& w : report.widenings) w.widened = false, w.wouldMove = std::max(w.wouldMove, worst);
        }
    }

    // The points, every --spacing metres, between the samples.
    auto pointAt = [&](double q, double& x, double& y) {
        // Past the last sample (the route ends less than a sample after it) the last piece goes on.
        const double k = std::clamp((q - s0) / sampleStep, 0.0, (end - s0) / sampleStep);
        const auto i = std::min(static_cast<std::size_t>(k), n - 2);
        const double t = k - static_cast<double>(i);
        // Along the arc between the samples, from sample i with its heading.
        double heading = mh[i], px = mx[i], py = my[i];
        const double curvature = std::remainder(mh[i + 1] - mh[i], 2 * pi) / sampleStep;
        const double run = t * sampleStep;
        heading += curvature * run / 2;
        px += run * std::cos(heading), py += run * std::sin(heading);
        const double o = offset[i] + t * (offset[i + 1] - offset[i]);
        const double normal = mh[i] + curvature * run;
        x = px - o * std::sin(normal), y = py + o * std::cos(normal);
        return d.lines[i];
    };
    const auto count = static_cast<std::size_t>(std::floor((end - s0) / options.spacing + 1e-9));
    for (std::size_t j = 0; j <= count; ++j) {
        const double q = s0 + static_cast<double>(j) * options.spacing;
        double x, y;
        const std::uint64_t line = pointAt(q, x, y);
        visit(x, y, profile.at(q), line);
    }
    if (s0 + static_cast<double>(count) * options.spacing < end - 1e-6) {
        double x, y;
        const std::uint64_t line = pointAt(end, x, y);
        visit(x, y, profile.at(end), line);
    }
}
