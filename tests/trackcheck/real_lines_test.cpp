// Two real rail lines, as their operators publish them, driven at 20 m/s: the fair track lies on
// the line, ends where it ends and is as long.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorder/coordinate_format.h"
#include "tests/trackcheck/designed_route.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

using Point = std::pair<double, double>;

// A centripetal Catmull-Rom curve through the vertices, points about `step` apart: how the
// recordings of these lines are made.
std::vector<Point> catmullRom(const std::vector<Point>& vertices, double step) {
    std::vector<Point> p{vertices.front()};
    p.insert(p.end(), vertices.begin(), vertices.end());
    p.push_back(vertices.back());
    std::vector<Point> out;
    auto dist = [](const Point& a, const Point& b) { return std::hypot(a.first - b.first, a.second - b.second); };
    for (std::size_t i = 1; i + 2 < p.size(); ++i) {
        const Point p0 = p[i - 1], p1 = p[i], p2 = p[i + 1], p3 = p[i + 2];
        double t[4] = {0, 0, 0, 0};
        t[1] = t[0] + std::sqrt(std::max(dist(p0, p1), 1e-9));
        t[2] = t[1] + std::sqrt(std::max(dist(p1, p2), 1e-9));
        t[3] = t[2] + std::sqrt(std::max(dist(p2, p3), 1e-9));
        const int n = std::max(1, static_cast<int>(dist(p1, p2) / step));
        for (int j = 0; j < n; ++j) {
            const double u = t[1] + (t[2] - t[1]) * j / n;
            auto lerp = [&](const Point& a, const Point& b, double ta, double tb) {
                return Point{((tb - u) * a.first + (u - ta) * b.first) / (tb - ta), ((tb - u) * a.second + (u - ta) * b.second) / (tb - ta)};
            };
            const Point a1 = lerp(p0, p1, t[0], t[1]), a2 = lerp(p1, p2, t[1], t[2]), a3 = lerp(p2, p3, t[2], t[3]);
            out.push_back(lerp(lerp(a1, a2, t[0], t[2]), lerp(a2, a3, t[1], t[3]), t[1], t[2]));
        }
    }
    out.push_back(vertices.back());
    return out;
}

double length(const std::vector<Point>& path) {
    double sum = 0;
    for (std::size_t i = 1; i < path.size(); ++i) sum += std::hypot(path[i].first - path[i - 1].first, path[i].second - path[i - 1].second);
    return sum;
}

// The distance from a point to the path, searched near a cursor that moves along.
double offPath(const std::vector<Point>& path, double x, double y, std::size_t& cursor) {
    double best = INFINITY;
    std::size_t at = cursor;
    for (std::size_t i = cursor > 2000 ? cursor - 2000 : 0; i + 1 < path.size() && i < cursor + 2000; ++i) {
        const double ux = path[i + 1].first - path[i].first, uy = path[i + 1].second - path[i].second, l2 = ux * ux + uy * uy;
        const double t = l2 > 0 ? std::clamp(((x - path[i].first) * ux + (y - path[i].second) * uy) / l2, 0.0, 1.0) : 0.0;
        const double d = std::hypot(path[i].first + t * ux - x, path[i].second + t * uy - y);
        if (d < best) best = d, at = i;
    }
    cursor = at;
    return best;
}

TEST(TrackRealLines, EachFairTrackLiesOnTheLineEndsWhereItEndsAndIsAsLong) {
    std::ifstream in(TEST_DATA "/real-lines.json");
    ASSERT_TRUE(in) << "the published vertices belong beside this test";
    const nlohmann::json lines = nlohmann::json::parse(in);
    for (const char* name : {"suburban", "metro"}) {
        std::vector<Point> vertices;
        for (const auto& v : lines.at(name).at("vertices")) vertices.push_back({v.at(0).get<double>() + 1500, v.at(1).get<double>() - 800});
        const std::vector<Point> line = catmullRom(vertices, 0.05);
        // Driven at 20 m/s, 60 ticks a second, as the recorder writes it.
        std::string text;
        char record[maxRecordLength];
        double travelled = 0, nextTick = 0;
        std::vector<Point> records;
        for (std::size_t i = 1; i < line.size(); ++i) {
            const double d = std::hypot(line[i].first - line[i - 1].first, line[i].second - line[i - 1].second);
            while (nextTick <= travelled + d) {
                const double u = d > 0 ? (nextTick - travelled) / d : 0;
                const double x = line[i - 1].first + u * (line[i].first - line[i - 1].first), y = line[i - 1].second + u * (line[i].second - line[i - 1].second);
                text.append(record, formatRecord(static_cast<float>(x), static_cast<float>(y), 10.0f, record));
                records.push_back({x, y});
                nextTick += 20.0 / 60;
            }
            travelled += d;
        }
        TrackOptions options;
        options.fit = FitOptions{};
        FairTrack fair;
        const TrackSummary s = walkText(text, options, &fair);
        ASSERT_EQ(s.segments.size(), 1u) << name;
        const SegmentSummary& g = s.segments[0];
        ASSERT_TRUE(g.fit) << name;
        // The report's measure: every record within a metre of the track as written.
        EXPECT_LT(g.fit->largestOffset, 1.0) << name << ", at line " << g.fit->largestAtLine;
        EXPECT_LT(g.fit->typicalOffset, 0.35) << name;
        ASSERT_GT(fair.points.size(), 1000u) << name;
        std::vector<Point> track;
        for (const TrackPoint& p : fair.points) track.push_back({p.x, p.y});
        // On the line itself, ending where it ends, as long.
        std::size_t cursor = 0;
        double worst = 0;
        for (const Point& p : track) worst = std::max(worst, offPath(line, p.first, p.second, cursor));
        EXPECT_LT(worst, 1.0) << name;
        EXPECT_LT(std::hypot(track.front().first - records.front().first, track.front().second - records.front().second), 1.0) << name;
        EXPECT_LT(std::hypot(track.back().first - records.back().first, track.back().second - records.back().second), 1.0) << name;
        EXPECT_NEAR(length(track), g.horizontalLength, 0.002 * g.horizontalLength) << name;
        EXPECT_NEAR(length(track), length(line), 0.002 * length(line)) << name;
    }
}

}  // namespace
