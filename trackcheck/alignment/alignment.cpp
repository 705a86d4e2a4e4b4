// The alignment: the heading diagram cut into pieces, the pieces as elements fitted to the
// positions, split again wherever they cannot follow; the heights as a profile.
#include "trackcheck/alignment/alignment.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>

#include "trackcheck/alignment/diagram.h"
#include "trackcheck/alignment/numeric.h"
#include "trackcheck/alignment/plan_fit.h"
#include "trackcheck/alignment/profile.h"
#include "trackcheck/alignment/segmentation.h"
#include "trackcheck/alignment/steps.h"

using namespace alignment_steps;

namespace {

constexpr double headingFloor = 1e-4;  // radians: the heading is never read finer than this (a fair track read again is this clean)
constexpr double piecesPerNoise = 60;     // a piece must explain this many squared noise levels, times noiseSpan
constexpr double straightCurvature = 1e-7;  // 1/m: gentler than this is straight (else the sag decides)
constexpr std::size_t triedAtMost = 20000;  // samples: a longer segment is read a window at a time
constexpr double mendedWithin = 1;  // metres: a window's first reading this near its samples (as a root mean square) is tried

}  // namespace

// The heading's noise, from second differences ten samples apart: robust to arcs and transitions.
static double headingNoise(const std::vector<double>& heading) { return secondDifferenceNoise(heading, 10, 3, headingFloor); }

PieceCost alignment_steps::headingCost(double noise, double step, double share) {
    PieceCost cost;
    cost.lowestDegree = 0, cost.highestDegree = 2;
    cost.perPiece = share * piecesPerNoise * noiseSpan * noise * noise;
    cost.perDegree = 0.7;
    cost.shortest = std::max<std::size_t>(2, static_cast<std::size_t>(shortestElement / step));
    return cost;
}

// Pieces of the heading diagram as elements laid from the route's samples.
std::vector<PlanElement> alignment_steps::elementsOf(const std::vector<DiagramPiece>& pieces, const Diagram& d, std::size_t last) {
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

namespace {

// The elements of a diagram of at most triedAtMost samples as the heading's pieces read them, fitted.
PlanFit readFirst(const Diagram& d, double noise, const AlignmentOptions& options) {
    std::vector<double> along(d.size());
    for (std::size_t j = 0; j < along.size(); ++j) along[j] = static_cast<double>(j) * d.step;
    return fitted(firstElements(d, noise, options), d, along, options);
}

// The trials of other elements where a first reading may be wrong.
PlanFit tried(PlanFit fit, const Diagram& d, double noise, const AlignmentOptions& options) {
    // Transitions the heading could not show: tried at each jump, kept where the fit keeps them.
    const bool anyCurve = std::any_of(fit.elements.begin(), fit.elements.end(), [](const PlanElement& e) { return e.type != Element::straight; });
    if (anyCurve) {
        PlanFit tried = fitted(withTransitions(fit.elements), d, alongOf(fit), options);
        if (rootMeanSquare(tried.offset) <= rootMeanSquare(fit.offset)) fit = std::move(tried);
    }
    fit = asTransitions(std::move(fit), d, options);
    fit = followRoute(std::move(fit), d, noise, options);
    fit = asTransitions(std::move(fit), d, options);  // what the stretches cut again read in steps
    return withArcsAtPeaks(std::move(fit), d, options);
}

PlanFit readPlan(const Diagram& d, double noise, const AlignmentOptions& options) {
    return tried(readFirst(d, noise, options), d, noise, options);
}

// A window of a long segment: tried only where its first reading lies near its samples. The
// trials mend an element read wrong; a reading metres off all along is of records no elements
// can follow (a drive wandering at random, say), which they cannot mend and where they cost most.
// Then each curve is polished: a window's fits of many elements stop early.
PlanFit readWindow(const Diagram& d, double noise, const AlignmentOptions& options) {
    PlanFit fit = readFirst(d, noise, options);
    if (!(rootMeanSquare(fit.offset) <= mendedWithin)) return fit;
    return polished(tried(std::move(fit), d, noise, options), d, options);
}

}  // namespace

Alignment findAlignment(const std::vector<RoutePoint>& route, const AlignmentOptions& options) {
    Alignment alignment;
    const Diagram d = resample(route);
    const std::size_t n = d.size();
    // Too short for two elements, or not sampled at all (a hostile file's lengths past any number).
    if (n < std::max<std::size_t>(4, static_cast<std::size_t>(2 * shortestElement / d.step))) return alignment;

    // The heights owe nothing to the plan: on a long segment they are read on a thread of their own meanwhile.
    auto heights = [&] { return fitProfile(d.z, d.s0, d.step, options.pullIn); };
    std::future<Profile> heightsRead;
    if (n > triedAtMost) {
        try {
            heightsRead = std::async(std::launch::async, heights);
        } catch (const std::system_error&) {
            // no thread to be had: read after the plan
        }
    }

    const double noise = headingNoise(d.heading);
    // A long segment is read a window at a time, the windows at once: one fit of it all converges
    // slowly and badly, and the trials are kept to their window.
    const PlanFit fit = n <= triedAtMost ? readPlan(d, noise, options) : readInWindows(d, noise, options, triedAtMost, readWindow);
    alignment.elements = reported(fit, d, route);

    Profile profile = heightsRead.valid() ? heightsRead.get() : heights();
    if (!profile.s.empty()) profile.s.back() = std::max(profile.s.back(), route.back().s);
    alignment.grades = profile.sections();
    for (std::size_t k = 0; k < profile.s.size(); ++k) alignment.profile.push_back({profile.s[k], profile.z[k], profile.curve[k]});
    alignment.readWith = options;
    return alignment;
}
