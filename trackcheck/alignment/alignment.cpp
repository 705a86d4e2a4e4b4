// The alignment: the heading diagram cut into pieces, the pieces as elements fitted to the
// positions, split again wherever they cannot follow; the heights as a profile.
#include "trackcheck/alignment/alignment.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/diagram.h"
#include "trackcheck/alignment/numeric.h"
#include "trackcheck/alignment/plan_fit.h"
#include "trackcheck/alignment/profile.h"
#include "trackcheck/alignment/segmentation.h"

namespace {

constexpr double shortestElement = 10;    // metres
constexpr double headingFloor = 3e-4;     // radians: the heading is never read finer than this
constexpr double noiseSpan = 10;          // samples over which the heading's noise is alike
constexpr double piecesPerNoise = 60;     // a piece must explain this many squared noise levels, times noiseSpan
constexpr double straightCurvature = 1e-7;  // 1/m: gentler than this is straight (else the sag decides)
constexpr double sameCurvature = 0.02;
constexpr double sameRate = 0.15;         // transitions whose curvature changes at rates within 15 % are one
constexpr double insertedTransition = 20; // metres: tried where the curvature jumps
constexpr std::size_t triedOneByOne = 6;  // arcs tried as transitions one at a time, at most
constexpr std::size_t triedAtMost = 20000;  // samples: a longer segment is fitted without trials of single elements
constexpr std::size_t transitionsTriedAtMost = 100000;  // and one longer still without transitions tried at its jumps    // arcs within 2 % of one curvature are one
constexpr double offsetCeiling = 0.3;     // metres: and at most this, however rough the route
constexpr double offsetFloor = 0.05;      // metres: where the elements lie farther from the route, they are cut again
constexpr int splitsAtMost = 40;
constexpr double straightSag = 0.03;      // metres: a curve that strays less from its chord is straight

// The heading's noise, from second differences ten samples apart: robust to arcs and transitions.
double headingNoise(const std::vector<double>& heading) { return secondDifferenceNoise(heading, 10, 3, headingFloor); }

PieceCost headingCost(double noise, double step, double share = 1) {
    PieceCost cost;
    cost.lowestDegree = 0, cost.highestDegree = 2;
    cost.perPiece = share * piecesPerNoise * noiseSpan * noise * noise;
    cost.perDegree = 0.7;
    cost.shortest = std::max<std::size_t>(2, static_cast<std::size_t>(shortestElement / step));
    return cost;
}

// Pieces of the heading diagram as elements laid from the route's samples.
std::vector<PlanElement> elementsOf(const std::vector<DiagramPiece>& pieces, const Diagram& d, std::size_t last) {
    std::vector<PlanElement> elements;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const DiagramPiece& p = pieces[k];
        const std::size_t to = k + 1 == pieces.size() ? last : p.to;
        const double length = std::max(d.step, static_cast<double>(to - p.from) * d.step);
        const double from = p.coefficients[1] / d.step;
        const double toK = (p.coefficients[1] + 2 * p.coefficients[2] * static_cast<double>(p.to - p.from)) / d.step;
        PlanElement e{Element::straight, d.xy[p.from].x, d.xy[p.from].y, p.coefficients[0], length, 0, 0};
        if (p.degree == 1 && std::fabs(from) >= straightCurvature) e.type = Element::arc, e.fromCurvature = e.toCurvature = from;
        if (p.degree == 2 && std::max(std::fabs(from), std::fabs(toK)) >= straightCurvature)
            e.type = Element::transition, e.fromCurvature = from, e.toCurvature = toK;
        elements.push_back(e);
    }
    return elements;
}

// Types in an order the fit can hold: straights merged, a transition between two straights
// made two that meet at the curve's sharpest, elements too short to be more than a corner's
// rounding given to their neighbours, arcs of one curvature made one.
// Whether `e` is one element with the one before it: straights, arcs of about one radius,
// transitions of about one rate. If so, `before` becomes both.
bool mergeInto(PlanElement& before, const PlanElement& e) {
    const bool straights = before.type == Element::straight && e.type == Element::straight;
    const bool arcs = before.type == Element::arc && e.type == Element::arc &&
                      std::fabs(before.fromCurvature - e.fromCurvature) <=
                          sameCurvature * std::max(std::fabs(before.fromCurvature), std::fabs(e.fromCurvature));
    const double rateBefore = (before.toCurvature - before.fromCurvature) / before.length;
    const double rate = (e.toCurvature - e.fromCurvature) / e.length;
    const bool transitions = before.type == Element::transition && e.type == Element::transition && rate * rateBefore > 0 &&
                             std::fabs(rate - rateBefore) <= sameRate * std::max(std::fabs(rate), std::fabs(rateBefore));
    if (transitions) {
        before.length += e.length;
        before.toCurvature = e.toCurvature;
        return true;
    }
    if (!straights && !arcs) return false;
    const double total = before.length + e.length;
    if (arcs) before.fromCurvature = before.toCurvature = (before.fromCurvature * before.length + e.fromCurvature * e.length) / total;
    before.length = total;
    return true;
}

// Elements too short to be more than a corner's rounding given to their neighbours, and
// neighbours that are one element made one.
bool mergeShortAndAlike(std::vector<PlanElement>& elements, double shortestTransition) {
    bool changed = false;
    std::vector<PlanElement> out;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        PlanElement e = elements[k];
        const bool tooShort = (e.length < shortestElement || (e.type == Element::transition && e.length < shortestTransition)) &&
                              elements.size() > 1;
        if (tooShort) {
            changed = true;
            if (!out.empty()) out.back().length += e.length / 2;
            if (k + 1 < elements.size()) {
                elements[k + 1].length += out.empty() ? e.length : e.length / 2;
                if (out.empty()) elements[k + 1].x = e.x, elements[k + 1].y = e.y, elements[k + 1].heading = e.heading;
            } else if (!out.empty()) {
                out.back().length += e.length / 2;
            }
            continue;
        }
        if (!out.empty() && mergeInto(out.back(), e)) {
            changed = true;
            continue;
        }
        out.push_back(e);
    }
    elements = std::move(out);
    return changed;
}

// A transition with a straight either side cannot turn: two transitions meeting at its middle.
bool splitLoneTransitions(std::vector<PlanElement>& elements) {
    bool changed = false;
    std::vector<PlanElement> split;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        const PlanElement& e = elements[k];
        const bool between = e.type == Element::transition && k > 0 && k + 1 < elements.size() &&
                             elements[k - 1].type == Element::straight && elements[k + 1].type == Element::straight;
        if (!between) {
            split.push_back(e);
            continue;
        }
        const double peak = (e.fromCurvature + e.toCurvature) / 2;
        const double sharpest = std::fabs(peak) > std::fabs(e.fromCurvature) ? peak : e.fromCurvature * 2;
        PlanElement first = e, second = e;
        first.length = second.length = e.length / 2;
        first.fromCurvature = 0, first.toCurvature = sharpest;
        second.fromCurvature = sharpest, second.toCurvature = 0;
        pointAlong(e, e.length / 2, second.x, second.y);
        second.heading = e.headingAt(e.length / 2);
        split.push_back(first), split.push_back(second);
        changed = true;
    }
    elements = std::move(split);
    return changed;
}

bool tidy(std::vector<PlanElement>& elements, double shortestTransition = shortestElement) {
    const bool merged = mergeShortAndAlike(elements, shortestTransition);
    return splitLoneTransitions(elements) || merged;
}

// Each sample's place along the elements, by the samples' own distance.
std::vector<double> alongOf(const PlanFit& fit) {
    std::vector<double> starts{0};
    for (const PlanElement& e : fit.elements) starts.push_back(starts.back() + e.length);
    std::vector<double> along(fit.along.size());
    for (std::size_t j = 0; j < along.size(); ++j) along[j] = starts[std::min(fit.elementOf[j], fit.elements.size() - 1)] + fit.along[j];
    return along;
}

PlanEnds endsOf(const Diagram& d, const AlignmentOptions& how) {
    if (how.ends) return {{how.startX, how.startY}, {how.endX, how.endY}};
    return {d.xy.front(), d.xy.back()};
}

double rootMeanSquare(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v * v;
    return values.empty() ? 0 : std::sqrt(sum / static_cast<double>(values.size()));
}

// Curves that stray from a straight line by less than the route's own noise are straights:
// their turn is not what the records can tell.
bool straighten(std::vector<PlanElement>& elements, double noise) {
    const double tolerance = std::clamp(3 * noise, straightSag, 3 * straightSag);
    bool changed = false;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        PlanElement& e = elements[k];
        if (e.type == Element::straight) continue;
        const double sag = std::max(std::fabs(e.fromCurvature), std::fabs(e.toCurvature)) * e.length * e.length / 8;
        if (sag < tolerance) e.type = Element::straight, e.fromCurvature = e.toCurvature = 0, changed = true;
    }
    return changed;
}

// The shortest transition a centre line can tell from a jump in curvature: its smoothing draws a
// jump out over about this length (the width of a box of the same spread).
double blurLength(const AlignmentOptions& how) { return std::max(shortestElement, std::sqrt(24 * how.pullIn)); }

// A transition tried at every jump in curvature, taken from the elements either side.
std::vector<PlanElement> withTransitions(const std::vector<PlanElement>& elements) {
    std::vector<PlanElement> out;
    const double half = insertedTransition / 2;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        PlanElement e = elements[k];
        if (!out.empty()) {
            const PlanElement& before = out.back();
            const bool jump = before.type != Element::transition && e.type != Element::transition &&
                              std::fabs(before.toCurvature - e.fromCurvature) > 1e-6 && before.length > 3 * half && e.length > 3 * half;
            if (jump) {
                out.back().length -= half;
                PlanElement t{Element::transition, 0, 0, 0, insertedTransition, before.toCurvature, e.fromCurvature};
                ElementWalk into(out.back());
                const Along& a = into.to(out.back().length);
                t.x = a.x, t.y = a.y, t.heading = a.heading;
                ElementWalk on(e);
                const Along& b = on.to(half);
                e.x = b.x, e.y = b.y, e.heading = b.heading, e.length -= half;
                out.push_back(t);
            }
        }
        out.push_back(e);
    }
    return out;
}

PlanFit fitted(std::vector<PlanElement> elements, const Diagram& d, const std::vector<double>& along, const AlignmentOptions& how) {
    PlanFit fit = fitPlan(std::move(elements), d.xy, along, how.pullIn, endsOf(d, how));
    // Tidy what the fit made short or alike, and fit again.
    for (int round = 0; round < 2; ++round) {
        std::vector<PlanElement> tidied = fit.elements;
        const bool straightened = straighten(tidied, rootMeanSquare(fit.offset));
        if (!tidy(tidied, blurLength(how)) && !straightened) break;
        const std::vector<double> placed = alongOf(fit);
        fit = fitPlan(std::move(tidied), d.xy, placed, how.pullIn, endsOf(d, how));
    }
    return fit;
}

// Where the elements stray from the route, the stretch about the worst is cut into pieces
// again, finer, and the whole fitted again.
// Each run of elements marked `cut` read again from its samples with the cost `share` of a
// piece; the rest kept, each sample's first guess of its place moved by what the runs before
// it changed.
std::vector<PlanElement> recut(const PlanFit& fit, const std::vector<bool>& cut, const Diagram& d, double noise, double share,
                               std::vector<double>& along) {
    const std::size_t n = d.size(), m = fit.elements.size();
    std::vector<std::size_t> firstSample(m + 1, n);
    for (std::size_t j = n; j-- > 0;) firstSample[fit.elementOf[j]] = j;
    for (std::size_t k = m; k-- > 0;) firstSample[k] = std::min(firstSample[k], firstSample[k + 1]);
    std::vector<PlanElement> elements;
    along.assign(n, 0);
    double start = 0;
    for (std::size_t k = 0; k < m;) {
        if (!cut[k]) {
            for (std::size_t j = firstSample[k]; j < firstSample[k + 1]; ++j) along[j] = start + fit.along[j];
            start += fit.elements[k].length;
            elements.push_back(fit.elements[k++]);
            continue;
        }
        std::size_t end = k;
        while (end < m && cut[end]) ++end;
        const std::size_t from = firstSample[k], to = std::max(from + 1, firstSample[end]);
        const std::vector<double> stretch(d.heading.begin() + static_cast<std::ptrdiff_t>(from),
                                          d.heading.begin() + static_cast<std::ptrdiff_t>(std::min(to, n)));
        std::vector<DiagramPiece> pieces = segmentDiagram(stretch, headingCost(noise, d.step, share));
        for (DiagramPiece& p : pieces) p.from += from, p.to += from;
        std::vector<PlanElement> replaced = elementsOf(pieces, d, std::min(to, n - 1));
        for (std::size_t j = from; j < std::min(to, n); ++j) along[j] = start + static_cast<double>(j - from) * d.step;
        for (const PlanElement& p : replaced) start += p.length;
        elements.insert(elements.end(), replaced.begin(), replaced.end());
        k = end;
    }
    tidy(elements);
    return elements;
}

// The largest offset inside the unsure ends.
double worstOffset(const PlanFit& fit, std::size_t trim) {
    double worst = 0;
    for (std::size_t j = trim; j + trim < fit.offset.size(); ++j) worst = std::max(worst, std::fabs(fit.offset[j]));
    return worst;
}

PlanFit followRoute(PlanFit fit, const Diagram& d, double noise, const AlignmentOptions& how) {
    const std::size_t n = d.size();
    // The centre line's own ends are unsure: offsets are judged inside them.
    const std::size_t trim = std::min(static_cast<std::size_t>(how.endTrim / d.step), n / 4);
    // The route's own wander across the track, from its heading's noise over the span it is alike.
    const double tolerance = std::clamp(4 * noise * noiseSpan * d.step, offsetFloor, offsetCeiling);
    double share = 1;
    int refused = 0;
    for (int round = 0; round < splitsAtMost && !fit.elements.empty(); ++round) {
        const std::size_t m = fit.elements.size();
        std::vector<bool> cut(m, false);
        for (std::size_t j = trim; j + trim < n; ++j) {
            if (!(std::fabs(fit.offset[j]) > tolerance)) continue;
            const std::size_t e = fit.elementOf[j];
            for (std::size_t k = e > 0 ? e - 1 : 0; k <= std::min(m - 1, e + 1); ++k) cut[k] = true;
        }
        const double worst = worstOffset(fit, trim);
        if (!(worst > tolerance)) break;
        share /= 2;
        std::vector<double> along;
        std::vector<PlanElement> elements = recut(fit, cut, d, noise, share, along);
        // Kept only where it follows the route better than before.
        PlanFit again = fitted(std::move(elements), d, along, how);
        if (!(worstOffset(again, trim) < 0.9 * worst)) {
            if (++refused == 6) break;
            continue;
        }
        fit = std::move(again);
    }
    return fit;
}

// An arc (or a straight) whose curvature lies between its neighbours' is most often a
// transition read in steps: each tried as one (all at once where there are many), kept where the
// fit is as good.
PlanFit asTransitions(PlanFit fit, const Diagram& d, const AlignmentOptions& how) {
    auto between = [](const std::vector<PlanElement>& elements, std::size_t k) {
        const PlanElement& e = elements[k];
        const double before = elements[k - 1].toCurvature, after = elements[k + 1].fromCurvature;
        return e.type != Element::transition && (e.fromCurvature - before) * (after - e.fromCurvature) > 0;
    };
    auto tryAs = [&](const std::vector<std::size_t>& which) {
        std::vector<PlanElement> tried = fit.elements;
        for (std::size_t k : which) {
            PlanElement& e = tried[k];
            e.type = Element::transition, e.fromCurvature = tried[k - 1].toCurvature, e.toCurvature = tried[k + 1].fromCurvature;
        }
        PlanFit again = fitted(std::move(tried), d, alongOf(fit), how);
        if (rootMeanSquare(again.offset) <= 1.15 * rootMeanSquare(fit.offset)) fit = std::move(again);
    };
    std::vector<std::size_t> candidates;
    for (std::size_t k = 1; k + 1 < fit.elements.size(); ++k)
        if (between(fit.elements, k)) candidates.push_back(k);
    if (candidates.size() > triedOneByOne) return tryAs(candidates), fit;
    // One at a time from the last, so that the places of those before stay as they are.
    for (std::size_t c = candidates.size(); c-- > 0;)
        if (candidates[c] + 1 < fit.elements.size() && between(fit.elements, candidates[c])) tryAs({candidates[c]});
    return fit;
}

// Two transitions that meet at the curve's sharpest are most often an arc between them that the
// heading could not show: an arc tried at each such peak, a third of the pair long, kept where
// it brings the fit closer by more than its own curvature is worth.
PlanFit withArcsAtPeaks(PlanFit fit, const Diagram& d, const AlignmentOptions& how) {
    auto atPeak = [&](std::size_t k) {
        const PlanElement &in = fit.elements[k - 1], &out = fit.elements[k];
        const double peak = in.toCurvature;
        return in.type == Element::transition && out.type == Element::transition && std::fabs(peak) > std::fabs(in.fromCurvature) &&
               std::fabs(peak) > std::fabs(out.toCurvature);
    };
    std::size_t peaks = 0;
    for (std::size_t k = 1; k < fit.elements.size(); ++k) peaks += atPeak(k);
    if (peaks > triedOneByOne) return fit;  // each costs a fit: a route of many such reads them as they are
    for (std::size_t k = fit.elements.size(); k-- > 1;) {
        if (k >= fit.elements.size() || !atPeak(k)) continue;
        const PlanElement &in = fit.elements[k - 1], &out = fit.elements[k];
        const double peak = in.toCurvature;
        std::vector<PlanElement> tried(fit.elements.begin(), fit.elements.begin() + static_cast<std::ptrdiff_t>(k));
        const double arcLength = (in.length + out.length) / 3;
        tried.back().length = in.length - arcLength / 2;
        PlanElement arc{Element::arc, 0, 0, 0, arcLength, peak, peak};
        ElementWalk along(in);
        const Along& a = along.to(tried.back().length);
        arc.x = a.x, arc.y = a.y, arc.heading = a.heading;
        tried.push_back(arc);
        PlanElement after = out;
        ElementWalk on(out);
        const Along& b = on.to(arcLength / 2);
        after.x = b.x, after.y = b.y, after.heading = b.heading, after.length = out.length - arcLength / 2;
        tried.push_back(after);
        tried.insert(tried.end(), fit.elements.begin() + static_cast<std::ptrdiff_t>(k + 1), fit.elements.end());
        PlanFit again = fitted(std::move(tried), d, alongOf(fit), how);
        if (rootMeanSquare(again.offset) < 0.9 * rootMeanSquare(fit.offset)) fit = std::move(again);
    }
    return fit;
}

}  // namespace

namespace {

// The first elements: the pieces of the heading where it can be trusted, the first and last
// reaching the ends.
std::vector<PlanElement> firstElements(const Diagram& d, double noise, const AlignmentOptions& options) {
    const std::size_t n = d.size();
    const auto trim = static_cast<std::size_t>(options.endTrim / d.step);
    const bool trimmed = trim > 0 && n > 4 * trim + 2 * static_cast<std::size_t>(shortestElement / d.step);
    const std::vector<double> trusted(d.heading.begin() + static_cast<std::ptrdiff_t>(trimmed ? trim : 0),
                                      d.heading.end() - static_cast<std::ptrdiff_t>(trimmed ? trim : 0));
    std::vector<DiagramPiece> pieces = segmentDiagram(trusted, headingCost(noise, d.step));
    if (trimmed) {
        for (DiagramPiece& p : pieces) p.from += trim, p.to += trim;
        pieces.front().from = 0;  // laid from the start with the heading and curvature of its trusted part
        pieces.back().to = n;
    }
    std::vector<PlanElement> elements = elementsOf(pieces, d, n - 1);
    tidy(elements);
    return elements;
}

// The elements as the report gives them: distances along the route, from the samples each covers.
std::vector<Element> reported(const PlanFit& fit, const Diagram& d, const std::vector<RoutePoint>& route) {
    std::vector<Element> elements;
    const double end = route.back().s;
    const std::size_t n = d.size();
    std::size_t j = 0;
    for (std::size_t e = 0; e < fit.elements.size(); ++e) {
        const PlanElement& p = fit.elements[e];
        while (j < n && fit.elementOf[j] < e) ++j;
        const std::size_t first = std::min(j, n - 1);
        const double from = e == 0 ? d.s0 : std::clamp(d.s0 + static_cast<double>(first) * d.step - fit.along[first], d.s0, end);
        Element out{p.type, from, end, d.lines[first], route.back().line, p.fromCurvature, p.toCurvature, 0, 0, p.x, p.y, p.heading, p.length};
        if (!elements.empty()) elements.back().toDistance = from, elements.back().toLine = d.lines[first];
        pointAlong(p, p.length / 2, out.midX, out.midY);
        out.length = p.length;
        elements.push_back(out);
    }
    return elements;
}

}  // namespace

Alignment findAlignment(const std::vector<RoutePoint>& route, const AlignmentOptions& options) {
    Alignment alignment;
    const Diagram d = resample(route);
    const std::size_t n = d.size();
    // Too short for two elements, or not sampled at all (a hostile file's lengths past any number).
    if (n < std::max<std::size_t>(4, static_cast<std::size_t>(2 * shortestElement / d.step))) return alignment;

    const double noise = headingNoise(d.heading);
    std::vector<double> along(n);
    for (std::size_t j = 0; j < n; ++j) along[j] = static_cast<double>(j) * d.step;
    PlanFit fit = fitted(firstElements(d, noise, options), d, along, options);
    // Transitions the heading could not show: tried at each jump, kept where the fit keeps them.
    const bool anyCurve = std::any_of(fit.elements.begin(), fit.elements.end(), [](const PlanElement& e) { return e.type != Element::straight; });
    if (anyCurve && n <= transitionsTriedAtMost) {
        PlanFit tried = fitted(withTransitions(fit.elements), d, alongOf(fit), options);
        if (rootMeanSquare(tried.offset) <= rootMeanSquare(fit.offset)) fit = std::move(tried);
    }
    // The trials of single elements cost a fit each: on long segments the work is kept linear.
    if (n <= triedAtMost) {
        fit = asTransitions(std::move(fit), d, options);
        fit = followRoute(std::move(fit), d, noise, options);
        fit = asTransitions(std::move(fit), d, options);  // what the stretches cut again read in steps
        fit = withArcsAtPeaks(std::move(fit), d, options);
    }
    alignment.elements = reported(fit, d, route);

    Profile profile = fitProfile(d.z, d.s0, d.step);
    if (!profile.s.empty()) profile.s.back() = std::max(profile.s.back(), route.back().s);
    alignment.grades = profile.sections();
    for (std::size_t k = 0; k < profile.s.size(); ++k) alignment.profile.push_back({profile.s[k], profile.z[k], profile.curve[k]});
    alignment.readWith = options;
    return alignment;
}
