// The route resampled a metre apart, with its heading: the diagram the alignment is read from.
#pragma once

#include <cstdint>
#include <vector>

#include "trackcheck/alignment/alignment.h"
#include "trackcheck/alignment/plan_fit.h"

constexpr std::size_t samplesAtMost = std::size_t{1} << 17;  // samples of a segment's diagram

struct Diagram {
    std::vector<PlanSample> xy;
    std::vector<double> z, heading;  // heading unwrapped, radians
    std::vector<std::uint64_t> lines;
    double s0 = 0;
    double step = 1;  // metres between samples
    std::size_t size() const { return xy.size(); }
};

// Empty where the route's points are too far apart to sample (only on hostile files).
Diagram resample(const std::vector<RoutePoint>& route);
