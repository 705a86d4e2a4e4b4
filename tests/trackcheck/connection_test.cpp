// Known answers for the join's connection: the ends fitted from points, the gap bridged on
// designed routes (the connection must lie on the route it replaces), and every refusal.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trackcheck/connection.h"

namespace {

// A piece of route: its length and its curvature at each end (1/m, left positive).
struct Piece {
    // Curvature runs linearly from one end to the other: equal values make a straight or an arc,
    // unequal ones a transition.
    double length, fromCurvature, toCurvature;
};

// One sample of a route: metres along it, position, heading in radians and signed curvature. The
// route is flat; heights and grades are added in endAt.
struct Pose {
    double s, x, y, heading, curvature;
};

// The route every centimetre, from the origin heading 0.3 rad.
std::vector<Pose> route(const std::vector<Piece>& pieces) {
    std::vector<Pose> out;
    double x = 0, y = 0, heading = 0.3, s = 0;
    out.push_back({0, x, y, heading, pieces.front().fromCurvature});
    for (const Piece& p : pieces)
        for (int i = 0; i < static_cast<int>(std::lround(p.length * 100)); ++i) {
            // The curvature at the middle of the step is also its mean over the step, since it
            // changes linearly. The heading so gains the whole angle: 200 m from straight to R 120
            // m turn it 200 / 240 = 0.833 rad.
            const double k = p.fromCurvature + (p.toCurvature - p.fromCurvature) * (i + 0.5) / (p.length * 100);
            // Half the turn comes before the move and half after, so each centimetre is laid along
            // the chord of its arc. Turning all of it on one side would make the samples drift off
            // the curve.
            heading += k * 0.005;
            x += 0.01 * std::cos(heading), y += 0.01 * std::sin(heading);
            heading += k * 0.005;
            s += 0.01;
            // The curvature kept is the one at the step's end (i + 1), where x, y and heading now
            // are, not the midpoint value used to turn.
            out.push_back({s, x, y, heading, p.fromCurvature + (p.toCurvature - p.fromCurvature) * (i + 1) / (p.length * 100)});
        }
    return out;
}

// Sample n lies n centimetres along, so 150 m is index 15000; rounding absorbs the error of s *
// 100. There is no bounds check: s must lie between 0 and the route's length.
const Pose& at(const std::vector<Pose>& r, double s) { return r[static_cast<std::size_t>(std::lround(s * 100))]; }

// The grade is a fraction here, 0.02 for 2 %, while steepestGrade() answers in percent.
TrackEnd endAt(const Pose& p, double z = 0, double grade = 0) { return {p.x, p.y, z, p.heading, p.curvature, grade}; }

// Measures to the nearest sample, not to the line between samples. With samples 1 cm apart, a
// point on the route can read up to about 5 mm, well inside the 0.02 m the test allows.
double offRoute(const std::vector<Pose>& r, double x, double y) {
    double best = INFINITY;
    for (const Pose& p : r) best = std::min(best, std::hypot(p.x - x, p.y - y));
    return best;
}

struct RouteCase {
    const char* name;
    std::vector<Piece> pieces;
};

// Each route is 200 m long, as the tests read samples up to 150 m along; a shorter one would be
// indexed past its end.
const std::vector<RouteCase> routes = {
    {"a straight", {{200, 0, 0}}},
    {"an arc of 40 m", {{200, 1 / 40.0, 1 / 40.0}}},
    {"an arc of 300 m right", {{200, -1 / 300.0, -1 / 300.0}}},
    {"a transition from straight to R 120 m", {{200, 0, 1 / 120.0}}},
    {"straight, transition, arc of 150 m", {{70, 0, 0}, {60, 0, -1 / 150.0}, {70, -1 / 150.0, -1 / 150.0}}},
    {"an arc of 5 km", {{200, 1 / 5000.0, 1 / 5000.0}}},
};

TEST(JoinEnds, AnEndsHeadingAndCurvatureAreFittedFromItsPoints) {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 0.01);
    for (const RouteCase& c : routes)
        for (const double sigma : {0.0, 0.01}) {
            const std::vector<Pose> r = route(c.pieces);
            std::vector<EndPoint> points;
            // 101 points, the last at 150 m, where the truth is read: the fit is judged at the end
            // of its points, not in their middle.
            for (double s = 100; s <= 150 + 1e-9; s += 0.5) {
                const Pose& p = at(r, s);
                points.push_back({p.x + sigma * noise(random), p.y + sigma * noise(random), 2 + 0.01 * s});
            }
            const TrackEnd end = fitEnd(points);
            const Pose& truth = at(r, 150);
            const std::string what = std::string(c.name) + (sigma > 0 ? ", 1 cm noise" : "");
            // The route's heading keeps growing past pi (on the 40 m arc it is 0.3 + 150 / 40 =
            // 4.05 rad at 150 m), so the difference is taken modulo a whole turn.
            EXPECT_NEAR(std::remainder(end.heading - truth.heading, 2 * M_PI), 0, sigma > 0 ? 0.003 : 0.001) << what;
            EXPECT_NEAR(end.curvature, truth.curvature, (sigma > 0 ? 0.0012 : 0.0002) + 0.05 * std::fabs(truth.curvature))
                << what;
            EXPECT_NEAR(end.grade, 0.01, 1e-6) << what;
            const TrackEnd round = turnedRound(end);
            // A half turn may come out as +pi or -pi, hence the absolute value.
            EXPECT_NEAR(std::fabs(std::remainder(round.heading - end.heading, 2 * M_PI)), M_PI, 1e-12) << what;
            EXPECT_EQ(round.curvature, -end.curvature) << what;
        }
}

TEST(JoinConnection, AGapIsBridgedOnTheRouteItCutsOut) {
    for (const RouteCase& c : routes)
        for (const double gap : {5.0, 20.0, 50.0}) {
            const std::vector<Pose> r = route(c.pieces);
            const double from = 100, to = 100 + gap;
            // The heights differ by exactly the end grade times the gap, 10 to 10.1 m over 5 m, so
            // one even slope fits both ends.
            const ConnectionAttempt attempt = connect(endAt(at(r, from), 10, 0.02), endAt(at(r, to), 10 + 0.02 * gap, 0.02),
                                                      std::nullopt, std::nullopt);
            const std::string what = std::string(c.name) + ", a gap of " + std::to_string(gap) + " m";
            // Must be ASSERT: the next line dereferences the connection, which is empty after a
            // refusal.
            ASSERT_TRUE(attempt.connection) << what << ": " << attempt.refusal;
            const Connection& k = *attempt.connection;
            EXPECT_NEAR(k.length, gap, 0.001 * gap) << what;
            double worst = 0, lastX = k.from.x, lastY = k.from.y, longest = 0, along = 0;
            std::size_t count = 0;
            // The ends are not among the points expected here, so lastX and lastY start at k.from
            // and the step to k.to is measured after the call. The height is checked against the
            // distance summed so far.
            connectionPoints(k, 0.5, [&](double x, double y, double z) {
                worst = std::max(worst, offRoute(r, x, y));
                longest = std::max(longest, std::hypot(x - lastX, y - lastY));
                along += std::hypot(x - lastX, y - lastY);
                lastX = x, lastY = y, ++count;
                EXPECT_NEAR(z, 10 + 0.02 * along, 0.001) << what;
            });
            longest = std::max(longest, std::hypot(k.to.x - lastX, k.to.y - lastY));
            EXPECT_LT(worst, 0.02) << what;
            EXPECT_LE(longest, 0.5) << what;
            // The points between the ends make one step more than their count. For 5 m at 0.5 m
            // that means 9 or 10 points; the tenth is allowed because a length a hair over 5 m
            // needs an eleventh step.
            EXPECT_GE(count + 1.0, gap / 0.5) << what;
            EXPECT_LE(count + 0.0, gap / 0.5) << what;
            EXPECT_NEAR(k.steepestGrade(), 2, 1e-3) << what;
            // The tightest radius within the gap alone, infinite on a straight. On the route with
            // the 150 m arc, a 5 m gap ends 35 m into the 60 m transition, at R 257 m; the 50 m
            // gap reaches the arc itself.
            double tightest = INFINITY;
            for (const Pose& p : r)
                if (p.s >= from && p.s <= to && p.curvature != 0) tightest = std::min(tightest, 1 / std::fabs(p.curvature));
            // On a straight, a trace of curvature left by rounding is accepted if its radius is
            // over 1000 km; a relative tolerance on infinity would mean nothing.
            if (std::isinf(tightest)) {
                EXPECT_TRUE(std::isinf(k.tightestRadius()) || k.tightestRadius() > 1e6) << what;
            } else {
                EXPECT_NEAR(k.tightestRadius(), tightest, 0.02 * tightest) << what;
            }
        }
}

TEST(JoinConnection, EndsThatDoNotLineUpGetTransitionsBetweenThem) {
    // A straight end and an arc's end, offset: the connection meets each in heading and
    // curvature, so its first and last steps turn as the ends do.
    const TrackEnd from{0, 0, 0, 0, 0, 0}, to{40, 3, 0, 0.2, 1 / 200.0, 0};
    const ConnectionAttempt attempt = connect(from, to, std::nullopt, std::nullopt);
    ASSERT_TRUE(attempt.connection) << attempt.refusal;
    const Connection& k = *attempt.connection;
    // Exact equality: the ends' curvatures have to be carried into the connection unchanged, not
    // approximated.
    EXPECT_EQ(k.curvature[0], 0);
    EXPECT_EQ(k.curvature[3], 1 / 200.0);
    std::vector<std::pair<double, double>> points{{from.x, from.y}};
    // Steps of 0.1 m keep the chord close to the heading at the end: at R 200 m they differ by
    // about 0.1 / 400 = 0.00025 rad, inside the 0.001 allowed.
    connectionPoints(k, 0.1, [&](double x, double y, double) { points.push_back({x, y}); });
    points.push_back({to.x, to.y});
    const auto& [ax, ay] = points[0];
    const auto& [bx, by] = points[1];
    EXPECT_NEAR(std::atan2(by - ay, bx - ax), from.heading, 0.001);
    const auto& [cx, cy] = points[points.size() - 2];
    const auto& [dx, dy] = points.back();
    EXPECT_NEAR(std::atan2(dy - cy, dx - cx), to.heading, 0.001);
    EXPECT_GT(k.tightestRadius(), floorRadius);
}

TEST(JoinConnection, EndsThatCannotBeJoinedAreRefusedWithWhatItWouldTake) {
    struct Case {
        const char* name;
        TrackEnd from, to;
        // An empty limit is one the user did not set; `says` is a part of the refusal, so its
        // other wording may change.
        std::optional<double> minRadius, maxGrade;
        const char* says;
    };
    // The last two cases are used again after the loop by index, as cases[4] and cases[5], so a
    // case inserted before them would shift what is tested there.
    const Case cases[] = {
        {"the next begins behind the end", {0, 0, 0, 0, 0, 0}, {-10, 1, 0, 0, 0, 0}, {}, {}, "point away"},
        {"the next faces back", {0, 0, 0, 0, 0, 0}, {20, 0, 0, M_PI, 0, 0}, {}, {}, "point away"},
        {"a right angle in 5 m", {0, 0, 0, 0, 0, 0}, {4, 4, 0, M_PI / 2, 0, 0}, {}, {}, "R 20 m"},
        {"a sideways step of 10 m in 12 m", {0, 0, 0, 0, 0, 0}, {12, 10, 0, 0, 0, 0}, {}, {}, "about"},
        {"R 100 m within --min-radius 150", {0, 0, 0, 0, 0.01, 0}, {20 * std::sin(0.2) / 0.2 * std::cos(0.1), 20 * std::sin(0.2) / 0.2 * std::sin(0.1), 0, 0.2, 0.01, 0},
         150, {}, "--min-radius 150"},
        {"5 m up in 20 m within --max-grade 4", {0, 0, 0, 0, 0, 0}, {20, 0, 5, 0, 0, 0}, {}, 4, "--max-grade 4"},
    };
    for (const Case& c : cases) {
        const ConnectionAttempt attempt = connect(c.from, c.to, c.minRadius, c.maxGrade);
        EXPECT_FALSE(attempt.connection) << c.name;
        EXPECT_NE(attempt.refusal.find(c.says), std::string::npos) << c.name << ": " << attempt.refusal;
    }
    // and the same ends within what is asked
    EXPECT_TRUE(connect(cases[4].from, cases[4].to, 90, {}).connection);
    // 5 m up in 20 m averages 25 %, past the 4 refused above but under 40.
    EXPECT_TRUE(connect(cases[5].from, cases[5].to, {}, 40).connection);
}

}  // namespace
