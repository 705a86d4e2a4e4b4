// Known answers on designed routes, walked with sway and tick noise or driven, as the
// recorder would have written them: the figures must be the route's, not the walk's.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "trackcheck/track.h"

namespace {

// A piece of route: its length, its curvature at each end (1/m, left positive; it changes
// linearly between them), and its grade in percent.
struct Piece {
    double length, fromCurvature, toCurvature, grade;
};

struct Walk {
    double speed;       // m/s, at 60 ticks a second
    double swayScale;   // 1: sinusoids of 0.2 m at 9 m and 0.1 m at 3.7 m across the way
    double tickNoise;   // m, Gaussian in x and in y
};

constexpr Walk walking{1.3, 1, 0.01}, slowWalk{1.2, 1, 0.01}, driving{20, 0, 0.01};

struct Route {
    std::string text;
    double length = 0;  // 3D, of the route itself
};

Route travel(const std::vector<Piece>& pieces, const Walk& walk, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, walk.tickNoise);
    Route route;
    double x = 250, y = -400, z = 30, heading = 0.4, s = 0;
    const double step = walk.speed / 60, fine = std::min(step, 0.01);
    double nextRecord = 0;
    char line[maxRecordLength];
    auto record = [&] {
        const double sway = walk.swayScale * (0.2 * std::sin(2 * M_PI * s / 9) + 0.1 * std::sin(2 * M_PI * s / 3.7 + 1));
        const double px = x - sway * std::sin(heading) + noise(random), py = y + sway * std::cos(heading) + noise(random);
        route.text.append(line, formatRecord(static_cast<float>(px), static_cast<float>(py), static_cast<float>(z), line));
    };
    record();
    for (const Piece& piece : pieces)
        for (double along = 0; along < piece.length - 1e-9;) {
            const double d = std::min(fine, piece.length - along);
            const double k = piece.fromCurvature + (piece.toCurvature - piece.fromCurvature) * (along + d / 2) / piece.length;
            heading += k * d / 2;
            x += d * std::cos(heading), y += d * std::sin(heading), z += d * piece.grade / 100;
            heading += k * d / 2;
            route.length += d * std::sqrt(1 + piece.grade * piece.grade / 1e4);
            s += d, along += d;
            if (s >= nextRecord + step - 1e-9) {
                nextRecord += step;
                record();
            }
        }
    return route;
}

struct RouteCase {
    const char* name;
    std::vector<Piece> pieces;
    Walk walk;
    double tightestRadius;  // 0: no curve tighter than 1000 m
    double climb, descent;  // percent; 0 for none
};

const std::vector<RouteCase> routeCases = {
    {"a straight walked with sway", {{200, 0, 0, 0}}, walking, 0, 0, 0},
    {"straight, transition, arc of 120 m, transition, straight, climbing 2 % through the curve",
     {{80, 0, 0, 0}, {30, 0, -1 / 120.0, 2}, {60, -1 / 120.0, -1 / 120.0, 2}, {30, -1 / 120.0, 0, 2}, {80, 0, 0, 0}},
     walking, 120, 2, 0},
    {"an S-curve of 60 m left and 90 m right, climbing 3 % and descending 2.5 %",
     {{30, 0, 0, 0}, {70, 1 / 60.0, 1 / 60.0, 3}, {70, -1 / 90.0, -1 / 90.0, -2.5}, {30, 0, 0, 0}}, slowWalk, 60, 3, -2.5},
    {"an arc of 40 m walked", {{40, 0, 0, 0}, {80, 1 / 40.0, 1 / 40.0, 0}, {40, 0, 0, 0}}, walking, 40, 0, 0},
    {"two arcs of 150 m and 80 m in a row", {{40, 0, 0, 1}, {80, -1 / 150.0, -1 / 150.0, 1}, {80, -1 / 80.0, -1 / 80.0, 1}, {40, 0, 0, 1}},
     walking, 80, 1, 0},
    {"a wide arc of 300 m driven", {{100, 0, 0, 0}, {400, 1 / 300.0, 1 / 300.0, -1.5}, {100, 0, 0, 0}}, driving, 300, 0, -1.5},
};

TEST(TrackRoute, WalkedAndDrivenRoutesGiveTheRoutesFigures) {
    unsigned seed = 1;
    for (const RouteCase& c : routeCases) {
        const Route route = travel(c.pieces, c.walk, seed++);
        const TrackSummary s = walkText(route.text, TrackOptions{});
        ASSERT_EQ(s.segments.size(), 1u) << c.name;
        const SegmentSummary& g = s.segments[0];
        EXPECT_EQ(g.route, RouteSource::centreLine) << c.name;
        EXPECT_NEAR(g.length, route.length, 0.005 * route.length) << c.name << " (as recorded " << g.recordedLength << ")";
        if (c.tightestRadius == 0) {
            EXPECT_TRUE(!g.tightestCurve || g.tightestCurve->radius > 1000) << c.name << ": " << g.tightestCurve->radius << " at line " << g.tightestCurve->line << " of " << g.lastLine;
        } else {
            ASSERT_TRUE(g.tightestCurve) << c.name;
            EXPECT_NEAR(g.tightestCurve->radius, c.tightestRadius, 0.05 * c.tightestRadius) << c.name;
        }
        for (const auto& [grade, truth, what] : {std::tuple{g.steepestClimb, c.climb, "climb"},
                                                 std::tuple{g.steepestDescent, c.descent, "descent"}}) {
            if (truth == 0) {
                EXPECT_TRUE(!grade || std::fabs(grade->percent) < 0.2) << c.name << ": " << what;
            } else {
                ASSERT_TRUE(grade) << c.name << ": " << what;
                EXPECT_NEAR(grade->percent, truth, 0.2) << c.name << ": " << what;
            }
        }
    }
}

TEST(TrackRoute, TheRecordsThemselvesAreMeasuredWithSmoothingOff) {
    // The same walk measured on its records: the sway makes it longer and its curves tighter,
    // which is what the centre line is there to take out.
    const Route route = travel(routeCases[1].pieces, walking, 7);
    TrackOptions off;
    off.smooth.mode = SmoothRule::off;
    const TrackSummary s = walkText(route.text, off);
    ASSERT_EQ(s.segments.size(), 1u);
    EXPECT_EQ(s.segments[0].route, RouteSource::records);
    EXPECT_EQ(s.segments[0].length, s.segments[0].recordedLength);
    EXPECT_GT(s.segments[0].length, 1.03 * route.length);
    ASSERT_TRUE(s.segments[0].tightestCurve);
    EXPECT_LT(s.segments[0].tightestCurve->radius, 100);
}

TEST(TrackRoute, ShortSegmentsAndThinnedTracksAreMeasuredOnTheirPoints) {
    char line[maxRecordLength];
    auto record = [&](double x, double y) {
        return std::string(line, formatRecord(static_cast<float>(x), static_cast<float>(y), 5.0f, line));
    };
    struct Case {
        const char* name;
        std::string text;
        SmoothRule rule;
        RouteSource expected;
    };
    std::string shortWalk, thinned;
    for (int i = 0; i < 600; ++i) shortWalk += record(i * 0.025, 0.2 * std::sin(i * 0.025));  // 15 m
    for (int i = 0; i < 300; ++i) thinned += record(i * 1.0, 0.3 * std::sin(i * 0.7));         // a point a metre
    const Case cases[] = {
        {"15 m walked, under twice the scale", shortWalk, {}, RouteSource::tooShort},
        {"a point every metre, as --spacing 1 writes", thinned, {}, RouteSource::thinned},
        {"the same with the scale given", thinned, {SmoothRule::fixed, 10}, RouteSource::centreLine},
        {"15 m walked with a scale of 5 m", shortWalk, {SmoothRule::fixed, 5}, RouteSource::centreLine},
    };
    for (const Case& c : cases) {
        TrackOptions options;
        options.smooth = c.rule;
        const TrackSummary s = walkText(c.text, options);
        ASSERT_EQ(s.segments.size(), 1u) << c.name;
        EXPECT_EQ(s.segments[0].route, c.expected) << c.name;
        if (c.expected != RouteSource::centreLine) {
            EXPECT_EQ(s.segments[0].length, s.segments[0].recordedLength) << c.name;
        }
    }
}

}  // namespace
