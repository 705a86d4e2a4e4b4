// The alignment's steps, shared by its files: the heading read into elements, the elements
// tidied, and the trials that fit other elements where the first reading may be wrong.
#pragma once

#include <cstddef>
#include <vector>

#include "trackcheck/alignment/alignment.h"
#include "trackcheck/alignment/diagram.h"
#include "trackcheck/alignment/plan_fit.h"
#include "trackcheck/alignment/segmentation.h"

namespace alignment_steps {

constexpr double shortestElement = 10;  // metres
constexpr double noiseSpan = 10;        // samples over which the heading's noise is alike
constexpr std::size_t heldAround = 2;   // elements each side of a trial (or a seam) fitted with it

// What a piece of the heading diagram costs, from the heading's noise; `share` of it where a
// stretch is read again finer.
PieceCost headingCost(double noise, double step, double share = 1);
// Pieces of the heading diagram as elements laid from the route's samples.
std::vector<PlanElement> elementsOf(const std::vector<DiagramPiece>& pieces, const Diagram& d, std::size_t last);

bool tidy(std::vector<PlanElement>& elements, double shortestTransition = shortestElement);
bool straighten(std::vector<PlanElement>& elements, double noise);
double blurLength(const AlignmentOptions& how);

std::vector<double> alongOf(const PlanFit& fit);
double rootMeanSquare(const std::vector<double>& values);
PlanFit fitted(std::vector<PlanElement> elements, const Diagram& d, const std::vector<double>& along, const AlignmentOptions& how);
PlanEnds endsOf(const Diagram& d, const AlignmentOptions& how);
// Elements [from, to) of a fit, replaced and fitted again with their neighbours on their
// stretch of samples, the elements beyond held where they are.
struct StretchFit {
    std::size_t from = 0, to = 0;                // the elements it replaces
    std::size_t firstSample = 0, endSample = 0;  // and their samples
    bool whole = false;                          // the stretch was the whole fit
    PlanFit fit;
};
StretchFit refitLocally(const PlanFit& fit, std::size_t from, std::size_t to, const std::vector<PlanElement>& replacement,
                        const Diagram& d, const AlignmentOptions& how);
void splice(PlanFit& fit, StretchFit stretch);
// The fit with elements [from, to) so replaced.
PlanFit refitStretch(const PlanFit& fit, std::size_t from, std::size_t to, const std::vector<PlanElement>& replacement,
                     const Diagram& d, const AlignmentOptions& how);
// A long segment read a window of about `window` samples at a time, each window by `read` and
// all at once on threads, then each seam between two windows fitted again.
using PlanReader = PlanFit (*)(const Diagram& d, double noise, const AlignmentOptions& how);
// Where those windows meet: the first sample of each, and the end of the samples after the last.
std::vector<std::size_t> windowCuts(const Diagram& d, double noise, std::size_t window);
PlanFit readInWindows(const Diagram& d, double noise, const AlignmentOptions& how, std::size_t window, PlanReader read);
std::vector<PlanElement> withTransitions(const std::vector<PlanElement>& elements);
PlanFit followRoute(PlanFit fit, const Diagram& d, double noise, const AlignmentOptions& how);
PlanFit asTransitions(PlanFit fit, const Diagram& d, const AlignmentOptions& how);
PlanFit withArcsAtPeaks(PlanFit fit, const Diagram& d, const AlignmentOptions& how);
PlanFit polished(PlanFit fit, const Diagram& d, const AlignmentOptions& how);

}  // namespace alignment_steps
