// The fair track: the elements laid from the fitted start as the fit placed them, a point
// every --spacing metres of 3D chord, the heights on the grades and their vertical curves.
#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/model.h"
#include "trackcheck/numeric.h"

namespace alignment {

namespace {
constexpr double endStepAtLeast = 0.1;  // metres
}

Plan planOf(const Alignment& a) {
    Plan plan;
    plan.x0 = a.startX, plan.y0 = a.startY;
    RateModel& m = plan.heading;
    m.startValue = a.startHeading;
    m.bounds.push_back(a.elements.front().fromDistance);
    for (const Element& e : a.elements) {
        m.kinds.push_back(e.type == Element::straight ? Rate::zero : e.type == Element::arc ? Rate::constant : Rate::ramp);
        m.bounds.push_back(e.toDistance);
        m.fromRate.push_back(e.fromCurvature), m.toRate.push_back(e.toCurvature);
    }
    return plan;
}

RateModel heightsOf(const Alignment& a) {
    RateModel z;
    z.startValue = a.startZ;
    if (a.grades.empty()) {
        z.bounds = {a.elements.front().fromDistance, a.elements.back().toDistance};
        z.kinds = {Rate::constant}, z.fromRate = z.toRate = {0};
        return z;
    }
    z.bounds.push_back(a.grades.front().fromDistance);
    for (std::size_t k = 0; k < a.grades.size(); ++k) {
        const GradeSection& g = a.grades[k];
        const double grade = g.percent / 100;
        if (k > 0 && g.curveLength > 0) {
            z.bounds.back() = g.fromDistance - g.curveLength / 2;
            z.kinds.push_back(Rate::ramp), z.fromRate.push_back(a.grades[k - 1].percent / 100), z.toRate.push_back(grade);
            z.bounds.push_back(g.fromDistance + g.curveLength / 2);
        }
        const double end = k + 1 < a.grades.size() ? g.toDistance - a.grades[k + 1].curveLength / 2 : g.toDistance;
        z.kinds.push_back(Rate::constant), z.fromRate.push_back(grade), z.toRate.push_back(grade);
        z.bounds.push_back(end);
    }
    return z;
}

}  // namespace alignment

void fairTrack(const Alignment& alignment, const FitOptions& options, const std::function<std::uint64_t(double)>& lineAt,
               const std::function<void(double, double, double, std::uint64_t)>& visit) {
    using namespace alignment;
    if (alignment.elements.empty()) return;
    const Plan plan = planOf(alignment);
    const RateModel z = heightsOf(alignment);
    PlanWalker walker(plan);
    RateWalker height(z, nullptr);
    const double start = plan.heading.bounds.front(), end = plan.heading.bounds.back();
    auto at = [&](double s, double& x, double& y, double& h) {
        walker.advance(s), height.advance(std::clamp(s, z.bounds.front(), z.bounds.back()));
        x = walker.x(), y = walker.y(), h = height.value();
    };
    double ex, ey, eh;  // the end, to keep the last step from being too short
    {
        PlanWalker ahead(plan);
        RateWalker aheadHeight(z, nullptr);
        ahead.advance(end), aheadHeight.advance(z.bounds.back());
        ex = ahead.x(), ey = ahead.y(), eh = aheadHeight.value();
    }
    double px, py, pz;
    at(start, px, py, pz);
    visit(px, py, pz, lineAt(start));
    double q = start;
    for (;;) {
        // The next point at a chord of exactly --spacing: s a little past q + spacing, by Newton's steps.
        double next = q + options.spacing, x, y, h;
        if (next >= end) break;
        at(next, x, y, h);
        bool last = false;
        for (int k = 0; k < 4 && !last; ++k) {
            const double more = options.spacing - numeric::distance3(x, y, h, px, py, pz);
            if (!(more > 1e-7)) break;
            last = next + more >= end;
            if (!last) next += more, at(next, x, y, h);
        }
        if (last) break;
        // The last step, to the end, is shorter, but not so short that it reads as a repeat.
        if (numeric::distance3(x, y, h, ex, ey, eh) < std::min(endStepAtLeast, options.spacing / 2)) break;
        visit(x, y, h, lineAt(next));
        px = x, py = y, pz = h, q = next;
    }
    double x, y, h;
    at(end, x, y, h);
    if (numeric::distance3(x, y, h, px, py, pz) > 1e-6) visit(x, y, h, lineAt(end));
}
