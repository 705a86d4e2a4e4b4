// Two real rail lines, as their operators publish them, driven at 20 m/s: the fair track lies on
// the line, ends where it ends and is as long.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/trackcheck/designed_route.h"
#include "tests/trackcheck/real_line.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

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
        const RealLine driven = drivenRealLine(lines, name);
        const std::vector<Point>& line = driven.line;
        const std::vector<Point>& records = driven.records;
        const std::string& text = driven.text;
        FairTrack fair;
        const TrackSummary s = walkedWithFit(text, fair);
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
