// The heading diagram: the route resampled every metre of its length, with the heading of
// the chord across each sample. On it a straight is flat, an arc a sloping line and a
// transition a parabola; it is the integral of the curvature, so far less noisy.
#include <algorithm>
#include <cmath>

#include "trackcheck/alignment/model.h"
#include "trackcheck/numeric.h"

namespace alignment {

namespace {
constexpr std::size_t chordHalf = 3;  // samples either side of the chord that gives a sample's heading
}

Diagram makeDiagram(const std::vector<RoutePoint>& route) {
    Diagram d;
    if (route.empty()) return d;
    const double length = route.back().s - route.front().s;
    if (!(length / sampleStep <= 4 * static_cast<double>(route.size()) + 100)) return d;
    const auto n = static_cast<std::size_t>(std::floor(length / sampleStep)) + 1;
    d.s.reserve(n + 1), d.x.reserve(n + 1), d.y.reserve(n + 1), d.z.reserve(n + 1), d.lines.reserve(n + 1);
    std::size_t j = 0;
    auto sample = [&](double s) {
        while (j + 1 < route.size() && route[j + 1].s <= s) ++j;
        const RoutePoint& a = route[j];
        const RoutePoint& b = route[std::min(j + 1, route.size() - 1)];
        const double t = b.s > a.s ? std::clamp((s - a.s) / (b.s - a.s), 0.0, 1.0) : 0.0;
        d.s.push_back(s);
        d.x.push_back(a.x + t * (b.x - a.x));
        d.y.push_back(a.y + t * (b.y - a.y));
        d.z.push_back(a.z + t * (b.z - a.z));
        d.lines.push_back(a.line);
    };
    for (std::size_t i = 0; i < n; ++i) sample(route.front().s + static_cast<double>(i) * sampleStep);
    // The route's own end, unless it is a sample already.
    if (route.back().s - d.s.back() > 1e-6) sample(route.back().s);
    const std::size_t m = d.size();
    d.heading.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
        // Centred on the sample, shorter at the ends.
        const std::size_t h = std::max<std::size_t>(1, std::min({chordHalf, i, m - 1 - i}));
        const std::size_t a = i >= h ? i - h : 0, b = std::min(i + h, m - 1);
        d.heading[i] = std::atan2(d.y[b] - d.y[a], d.x[b] - d.x[a]);
        if (i > 0) d.heading[i] = d.heading[i - 1] + std::remainder(d.heading[i] - d.heading[i - 1], 2 * numeric::pi);
    }
    return d;
}

double noiseOf(const std::vector<double>& values, std::size_t lag) {
    std::vector<double> errors;
    for (std::size_t i = lag; i + lag < values.size(); i += 1)
        errors.push_back(std::fabs(values[i] - (values[i - lag] + values[i + lag]) / 2));
    if (errors.empty()) return 0;
    const auto middle = errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2);
    std::nth_element(errors.begin(), middle, errors.end());
    return *middle / 0.6745 / std::sqrt(1.5);
}

}  // namespace alignment
