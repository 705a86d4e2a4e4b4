// The elements tidied: ones too short to be more than a corner's rounding given to their
// neighbours, alike neighbours made one, lone transitions split, near-straight curves straightened.
#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/steps.h"

namespace alignment_steps {

namespace {

constexpr double sameCurvature = 0.02;    // arcs within 2 % of one curvature are one
constexpr double sameRate = 0.15;         // transitions whose curvature changes at rates within 15 % are one
constexpr double straightSag = 0.03;      // metres: a curve that strays less from its chord is straight

}  // namespace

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
                              elements.size() > 1 && !(out.empty() && k + 1 == elements.size());  // one is always kept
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

bool tidy(std::vector<PlanElement>& elements, double shortestTransition) {
    const bool merged = mergeShortAndAlike(elements, shortestTransition);
    return splitLoneTransitions(elements) || merged;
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

}  // namespace alignment_steps
