// The route resampled by distance, and its heading by central differences, unwrapped.
#include "trackcheck/alignment/diagram.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/numeric.h"

Diagram resample(const std::vector<RoutePoint>& route) {
    Diagram d;
    if (route.empty()) return d;
    d.s0 = route.front().s;
    const double length = route.back().s - route.front().s;
    // A metre apart, or further on segments so long that the work would grow past its bound.
    const double step = std::max(1.0, std::ceil(length / static_cast<double>(samplesAtMost)));
    if (!std::isfinite(step)) return d;
    d.step = step;
    // Only hostile files have points this far apart: the route keeps one at least every metre,
    // a centre line over the widest --smooth one every tenth of its scale (10 m at 100 m).
    if (!(length / d.step <= 16 * static_cast<double>(route.size()) + 100)) return d;
    const auto n = static_cast<std::size_t>(std::floor(length / d.step)) + 1;
    d.xy.reserve(n), d.z.reserve(n), d.lines.reserve(n);
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = d.s0 + static_cast<double>(i) * d.step;
        while (j + 1 < route.size() && route[j + 1].s <= s) ++j;
        const RoutePoint& a = route[j];
        const RoutePoint& b = route[std::min(j + 1, route.size() - 1)];
        const double t = b.s > a.s ? std::clamp((s - a.s) / (b.s - a.s), 0.0, 1.0) : 0.0;
        d.xy.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        d.z.push_back(a.z + t * (b.z - a.z));
        d.lines.push_back(a.line);
    }
    d.heading.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i > 0 ? i - 1 : 0, b = std::min(n - 1, i + 1);
        d.heading[i] = std::atan2(d.xy[b].y - d.xy[a].y, d.xy[b].x - d.xy[a].x);
        if (i > 0) d.heading[i] = d.heading[i - 1] + wrapAngle(d.heading[i] - d.heading[i - 1]);
    }
    return d;
}

