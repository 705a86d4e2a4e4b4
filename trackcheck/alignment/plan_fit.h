// The plan's elements fitted to the route's positions by least squares: each element placed by
// its own start, heading, length and curvatures, held together where they meet.
#pragma once

#include <cstddef>
#include <vector>

#include "trackcheck/alignment/alignment.h"

struct PlanSample {
    double x, y;
};

// One element as laid: where it starts, its heading there (radians), its length (metres) and
// its curvature at each end (1/m, positive to the left), changing linearly between them.
struct PlanElement {
    Element::Type type;
    double x, y, heading, length, fromCurvature, toCurvature;
    bool held = false;  // an arc whose curvature the fit keeps as it is

    double curvatureAt(double t) const {
        return length > 0 ? fromCurvature + (toCurvature - fromCurvature) * t / length : fromCurvature;
    }
    double headingAt(double t) const {
        return heading + fromCurvature * t + (toCurvature - fromCurvature) * t * t / (2 * length);
    }
};

// A point along an element with what the least-squares needs: its heading and the rates of
// change of the point with the element's curvatures and length.
struct Along {
    double x, y, heading;
    double cosHeading, sinHeading;
    double dFrom[2], dTo[2], dLength[2];
};

// Walks an element from its start, forward to each place asked in turn, by three-point
// Gauss-Legendre a metre at a time.
class ElementWalk {
public:
    explicit ElementWalk(const PlanElement& e);
    const Along& to(double t);

private:
    const PlanElement& e_;
    Along at_;
    double t_ = 0;
    double cosStart_, sinStart_;  // of the heading at the start: straights and arcs need no more
    double halfOverLength_, riseOverTwoLength_;  // 1 / 2l and (to - from) / 2l, for a transition's nodes
};

inline void pointAlong(const PlanElement& e, double t, double& x, double& y) {
    ElementWalk walk(e);
    const Along& a = walk.to(t);
    x = a.x, y = a.y;
}

struct PlanFit {
    std::vector<PlanElement> elements;
    std::vector<std::size_t> elementOf;  // each sample's element
    std::vector<double> along;           // each sample's place along its element
    std::vector<double> offset;          // each sample's distance from the elements, the pull-in undone
};

// Fits the elements (their types kept) to the samples, starting from `initial`. `pullIn` is how
// far the samples lie inside an arc of curvature k, as a multiple of k: the centre line's blur.
// `along` gives each sample's first guess of its place, in metres from the first element's start.
// The first element starts across from `start`, the last ends across from `end`.
struct PlanEnds {
    PlanSample start, end;
    // Or held: the first element starts at this pose, or the last ends at it, where the elements
    // fitted are a stretch between neighbours kept as they are.
    bool startHeld = false, endHeld = false;
    double startHeading = 0, endHeading = 0;
    // And where a held neighbour is a transition, or the end element is one, the curvature there.
    bool startTied = false, endTied = false;
    double startCurvature = 0, endCurvature = 0;
};
PlanFit fitPlan(std::vector<PlanElement> initial, const std::vector<PlanSample>& samples,
                const std::vector<double>& along, double pullIn, const PlanEnds& ends);
