// The fair track: points laid along the elements as fitted, heights on the profile; and arcs
// widened to --min-radius by fitting the elements again with those arcs held.
#include <algorithm>
#include <cmath>
#include <string>

#include "trackcheck/alignment/alignment.h"
#include "trackcheck/alignment/diagram.h"
#include "trackcheck/alignment/plan_fit.h"
#include "trackcheck/alignment/profile.h"

namespace {

PlanElement planOf(const Element& e) {
    return {e.type, e.x, e.y, e.heading, e.length, e.fromCurvature, e.toCurvature};
}

std::vector<PlanElement> planOf(const std::vector<Element>& elements) {
    std::vector<PlanElement> plan;
    for (const Element& e : elements) plan.push_back(planOf(e));
    return plan;
}

std::vector<double> guessedAlong(const Diagram& d) {
    std::vector<double> along(d.size());
    for (std::size_t j = 0; j < along.size(); ++j) along[j] = static_cast<double>(j) * d.step;
    return along;
}

// Arcs tighter than --min-radius held at it, the rest fitted again about them; kept where the
// track moves no more than --max-offset anywhere.
void widen(Alignment& alignment, const std::vector<RoutePoint>& route, const FitOptions& options, FitReport& report) {
    std::vector<PlanElement> plan = planOf(alignment.elements);
    for (std::size_t k = 0; k < plan.size(); ++k) {
        PlanElement& e = plan[k];
        const double radius = 1 / std::fabs(e.fromCurvature);
        if (e.type != Element::arc || !(radius < *options.minRadius)) continue;
        report.widenings.push_back({k, radius, 0, false});
        const double curvature = (e.fromCurvature > 0 ? 1 : -1) / *options.minRadius;
        e.fromCurvature = e.toCurvature = curvature;
        e.held = true;
        if (k > 0 && plan[k - 1].type == Element::transition) plan[k - 1].toCurvature = curvature;
        if (k + 1 < plan.size() && plan[k + 1].type == Element::transition) plan[k + 1].fromCurvature = curvature;
    }
    if (report.widenings.empty()) return;
    const Diagram d = resample(route);
    if (d.size() == 0) return;
    const std::vector<double> along = guessedAlong(d);
    const AlignmentOptions& how = alignment.readWith;
    const PlanEnds ends = how.ends ? PlanEnds{{how.startX, how.startY}, {how.endX, how.endY}} : PlanEnds{d.xy.front(), d.xy.back()};
    const PlanFit before = fitPlan(planOf(alignment.elements), d.xy, along, alignment.readWith.pullIn, ends);
    const PlanFit after = fitPlan(plan, d.xy, along, alignment.readWith.pullIn, ends);
    // How far the track moved: the change in each sample's offset from it.
    double moved = 0;
    for (std::size_t j = 0; j < d.size(); ++j) moved = std::max(moved, std::fabs(after.offset[j] - before.offset[j]));
    const bool widened = moved <= options.maxOffset;
    for (FitReport::Widening& w : report.widenings) w.wouldMove = moved, w.widened = widened;
    if (!widened) return;
    for (std::size_t k = 0; k < alignment.elements.size() && k < after.elements.size(); ++k) {
        Element& e = alignment.elements[k];
        const PlanElement& p = after.elements[k];
        e.x = p.x, e.y = p.y, e.heading = p.heading, e.length = p.length;
        e.fromCurvature = p.fromCurvature, e.toCurvature = p.toCurvature;
    }
}

}  // namespace

TooManyPoints::TooManyPoints(std::uint64_t bound)
    : std::runtime_error("the clean track would have more than " + std::to_string(bound) +
                         " points; nothing was written: choose a wider --spacing") {}

void fairTrack(Alignment& alignment, const std::vector<RoutePoint>& route, const FitOptions& options, FitReport& report,
               const std::function<void(double, double, double, std::uint64_t)>& visit) {
    if (route.empty()) return;
    if (alignment.elements.empty()) {
        for (const RoutePoint& p : route) visit(p.x, p.y, p.z, p.line);
        return;
    }
    if (options.minRadius) widen(alignment, route, options, report);
    // Counted before any point is laid: a spacing too fine for the segment costs no work.
    double length = 0;
    for (const Element& e : alignment.elements) length += e.length;
    if (!(length / options.spacing + 2 <= static_cast<double>(options.pointsAtMost))) throw TooManyPoints(options.pointsAtMost);
    Profile profile;
    for (const ProfilePoint& p : alignment.profile) profile.s.push_back(p.s), profile.z.push_back(p.z), profile.curve.push_back(p.curve);
    std::size_t heightCursor = 0, lineCursor = 0;
    auto emit = [&](double x, double y, double distance) {
        while (lineCursor + 1 < route.size() && route[lineCursor + 1].s <= distance) ++lineCursor;
        visit(x, y, profile.at(distance, heightCursor), route[lineCursor].line);
    };
    // Every `spacing` metres along the elements as laid; each element's length maps onto the
    // stretch of the route it covers, for the heights and the lines.
    double next = 0, start = 0;
    for (std::size_t k = 0; k < alignment.elements.size(); ++k) {
        const Element& e = alignment.elements[k];
        const PlanElement p = planOf(e);
        ElementWalk walk(p);
        const double span = e.toDistance - e.fromDistance;
        const bool last = k + 1 == alignment.elements.size();
        for (; next < start + p.length - 1e-9 || (last && next <= start + p.length + 1e-9); next += options.spacing) {
            const double t = std::min(next - start, p.length);
            const Along& a = walk.to(t);
            emit(a.x, a.y, e.fromDistance + span * t / p.length);
        }
        start += p.length;
        if (last && next - options.spacing < start - 1e-6) {
            const Along& a = walk.to(p.length);
            emit(a.x, a.y, e.toDistance);
        }
    }
}
