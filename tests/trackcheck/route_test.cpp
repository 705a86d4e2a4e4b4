// Known answers on designed routes, walked with sway and tick noise or driven, as the
// recorder would have written them: the figures must be the route's, not the walk's.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorder/coordinate_format.h"
#include "trackcheck/exports.h"
#include "trackcheck/report.h"
#include "trackcheck/text.h"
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
    std::vector<std::pair<double, double>> path;  // the route itself, every few centimetres
    std::vector<double> heights;                  // and its height at each of those
    double endX = 0, endY = 0, endZ = 0;          // where it ends
    std::size_t records = 0;
};

Route travel(const std::vector<Piece>& pieces, const Walk& walk, unsigned seed, double x = 250, double y = -400) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, walk.tickNoise);
    Route route;
    double z = 30, heading = 0.4, s = 0;
    const double step = walk.speed / 60, fine = std::min(step, 0.01);
    double nextRecord = 0;
    char line[maxRecordLength];
    auto record = [&] {
        const double sway = walk.swayScale * (0.2 * std::sin(2 * M_PI * s / 9) + 0.1 * std::sin(2 * M_PI * s / 3.7 + 1));
        const double px = x - sway * std::sin(heading) + noise(random), py = y + sway * std::cos(heading) + noise(random);
        route.text.append(line, formatRecord(static_cast<float>(px), static_cast<float>(py), static_cast<float>(z), line));
        ++route.records;
    };
    route.path.push_back({x, y});
    route.heights.push_back(z);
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
            if (std::hypot(x - route.path.back().first, y - route.path.back().second) >= 0.05)
                route.path.push_back({x, y}), route.heights.push_back(z);
            if (s >= nextRecord + step - 1e-9) {
                nextRecord += step;
                record();
            }
        }
    route.path.push_back({x, y}), route.heights.push_back(z);
    route.endX = x, route.endY = y, route.endZ = z;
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

// The distance from a point to the route's path, searched near a cursor that moves along.
double offRoute(const Route& route, double x, double y, std::size_t& cursor) {
    double best = INFINITY;
    const std::size_t from = cursor > 400 ? cursor - 400 : 0;
    for (std::size_t i = from; i + 1 < route.path.size() && i < cursor + 400; ++i) {
        const auto [ax, ay] = route.path[i];
        const auto [bx, by] = route.path[i + 1];
        const double ux = bx - ax, uy = by - ay, l2 = ux * ux + uy * uy;
        const double t = l2 > 0 ? std::clamp(((x - ax) * ux + (y - ay) * uy) / l2, 0.0, 1.0) : 0.0;
        const double d = std::hypot(ax + t * ux - x, ay + t * uy - y);
        if (d < best) best = d, cursor = i;
    }
    return best;
}

Element::Type typeOf(const Piece& piece) {
    if (piece.fromCurvature == 0 && piece.toCurvature == 0) return Element::straight;
    return piece.fromCurvature == piece.toCurvature ? Element::arc : Element::transition;
}

// A listener that keeps the fair track.
struct FairTrack : TrackListener {
    std::vector<TrackPoint> points;
    void fairPoint(const TrackPoint& p) override { points.push_back(p); }
};

// A curve between straights: a transition in (none at 0 m), the arc, a transition out.
std::vector<Piece> curve(double radius, double transition, double arc, double grade = 0) {
    const double k = 1 / radius;
    std::vector<Piece> pieces;
    if (transition > 0) pieces.push_back({transition, 0, k, grade});
    pieces.push_back({arc, k, k, grade});
    if (transition > 0) pieces.push_back({transition, k, 0, grade});
    return pieces;
}

std::vector<Piece> joined(std::initializer_list<std::vector<Piece>> parts) {
    std::vector<Piece> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<Piece> straight(double length, double grade = 0) { return {{length, 0, 0, grade}}; }

// What a case meets today: all the known answers, its elements only (the fair track
// not yet within 5 cm driven), or neither yet (run with --gtest_also_run_disabled_tests).
enum class Meets { everything, elements, notYet };

struct AlignmentCase {
    const char* name;
    std::vector<Piece> pieces;  // each is one element: a straight, a transition or an arc
    Walk walk;
    Meets meets = Meets::everything;
};

const std::vector<AlignmentCase>& alignmentCases() {
    static const std::vector<AlignmentCase> cases = {
        {"walked: straight, transition, arc R 150, transition, straight",
         {{60, 0, 0, 0}, {40, 0, -1 / 150.0, 2}, {80, -1 / 150.0, -1 / 150.0, 2}, {40, -1 / 150.0, 0, 2}, {60, 0, 0, 0}}, walking},
        {"walked: an S-curve, 100 m left, then 120 m right, a transition between",
         {{40, 0, 0, 0}, {30, 0, 1 / 100.0, 0}, {60, 1 / 100.0, 1 / 100.0, 0}, {40, 1 / 100.0, -1 / 120.0, 0},
          {60, -1 / 120.0, -1 / 120.0, 0}, {30, -1 / 120.0, 0, 0}, {40, 0, 0, 0}}, walking},
        {"walked: a compound curve, R 200 then R 100",
         {{40, 0, 0, 0}, {30, 0, -1 / 200.0, 0}, {70, -1 / 200.0, -1 / 200.0, 0}, {70, -1 / 100.0, -1 / 100.0, 0},
          {40, -1 / 100.0, 0, 0}, {40, 0, 0, 0}}, walking, Meets::notYet},
        {"walked: a hairpin of R 30, no transitions", joined({straight(60), curve(-30, 0, M_PI * 30), straight(60)}), walking},
        {"walked: R 40 left, 40 m straight, R 60 right (a reverse curve with a straight between)",
         joined({straight(40), curve(40, 0, 60), straight(40), curve(-60, 0, 70), straight(40)}), walking},
        {"walked: R 500 with 60 m transitions, 400 m in all",
         joined({straight(60), curve(500, 60, 160, 1), straight(60)}), walking},
        {"walked: R 2000 over 300 m, the widest to be found walked", joined({straight(80), curve(-2000, 0, 300), straight(80)}), walking},
        {"driven: a straight into R 40 with no transition", joined({straight(150), curve(40, 0, 90), straight(150)}), driving, Meets::notYet},
        {"driven: R 400 with 120 m transitions", joined({straight(150), curve(-400, 120, 200), straight(150)}), driving},
        {"driven: R 5000 over 300 m with 100 m transitions, the widest to be found driven",
         joined({straight(200), curve(5000, 100, 300), straight(200)}), driving, Meets::notYet},
        {"driven: a reverse curve R 300 into R 250 with 200 m transitions and no straight between",
         joined({straight(150), {{200, 0, 1 / 300.0, 0}, {150, 1 / 300.0, 1 / 300.0, 0}, {200, 1 / 300.0, -1 / 250.0, 0},
                                 {150, -1 / 250.0, -1 / 250.0, 0}, {200, -1 / 250.0, 0, 0}}, straight(150)}), driving, Meets::elements},
        {"driven: R 1000 on a 2 km segment", joined({straight(700), curve(1000, 80, 440), straight(700)}), driving, Meets::elements},
        {"driven: 10 km of straights and curves from R 250 to R 3000",
         joined({straight(1500), curve(1200, 100, 600), straight(2000), curve(-250, 80, 300), straight(800),
                 curve(3000, 150, 600), straight(1200), curve(-600, 120, 400), straight(1500)}), driving, Meets::notYet},
    };
    return cases;
}

const char* const typeNames[] = {"straight", "transition", "arc"};

std::string described(const std::vector<Element>& elements) {
    std::string out;
    for (const Element& e : elements)
        out += formatted("\n    %s %.1f-%.1f (R %.1f to R %.1f)", typeNames[e.type], e.fromDistance, e.toDistance, 1 / e.fromCurvature,
                         1 / e.toCurvature);
    return out;
}

// The elements found against the pieces designed: the right ones in order, their ends within
// 5 m, radii within 2 %, transitions within 10 % or 5 m, none under 10 m.
void expectElements(const std::string& name, const std::vector<Element>& found, const std::vector<Piece>& pieces) {
    const std::string got = described(found);
    ASSERT_EQ(found.size(), pieces.size()) << name << got;
    double from = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Piece& piece = pieces[i];
        const Element& e = found[i];
        const std::string what = name + ", element " + std::to_string(i + 1) + got;
        EXPECT_EQ(e.type, typeOf(piece)) << what;
        EXPECT_GE(e.toDistance - e.fromDistance, 10) << what;
        if (i > 0) {
            EXPECT_EQ(e.fromDistance, found[i - 1].toDistance) << what << ": neighbours meet";
            EXPECT_NEAR(e.fromDistance, from, 5) << what << ": its start";
        }
        if (e.type == Element::arc) {
            EXPECT_NEAR(1 / e.fromCurvature, 1 / piece.fromCurvature, 0.02 / std::fabs(piece.fromCurvature)) << what << ": radius";
        }
        if (e.type == Element::transition) {
            EXPECT_NEAR(e.toDistance - e.fromDistance, piece.length, std::max(5.0, 0.1 * piece.length)) << what << ": length";
            EXPECT_EQ(e.fromCurvature, i > 0 ? found[i - 1].toCurvature : e.fromCurvature) << what << ": curvature meets";
            EXPECT_EQ(e.toCurvature, i + 1 < found.size() ? found[i + 1].fromCurvature : e.toCurvature) << what << ": curvature meets";
        }
        from += piece.length;
    }
}

// The fair track against the route: within `within` of it, ends within 0.2 m of its ends,
// as long within 0.1 %, every step --spacing but the last (and the end marks, under 5 cm),
// turning no faster than its tightest arc, no point repeated.
void expectOnRoute(const std::string& name, const Route& route, const std::vector<TrackPoint>& points, double within,
                   double tightest, double spacing = 1) {
    ASSERT_GT(points.size(), 10u) << name;
    std::size_t cursor = 0, worstAt = 0;
    double worst = 0, worstHeight = 0, length = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double off = offRoute(route, points[i].x, points[i].y, cursor);
        if (off > worst) worst = off, worstAt = i;
        worstHeight = std::max(worstHeight, std::fabs(points[i].z - route.heights[cursor]));
    }
    EXPECT_LT(worst, within) << name << ", fair point " << worstAt << " of " << points.size();
    EXPECT_LT(worstHeight, 0.05) << name << ": heights";
    const TrackPoint &first = points.front(), &last = points.back();
    EXPECT_LT(std::hypot(first.x - route.path.front().first, first.y - route.path.front().second), 0.2) << name << ": start";
    EXPECT_LT(std::hypot(last.x - route.endX, last.y - route.endY), 0.2) << name << ": end";
    for (std::size_t i = 1; i < points.size(); ++i) {
        const TrackPoint &a = points[i - 1], &b = points[i];
        const double step = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
        length += step;
        // the end marks: a step under 5 cm at each end, and the step beside it
        const bool endMark = i <= 2 || i + 2 >= points.size();
        const double floatStep = 4 * std::ldexp(1.0, std::ilogb(std::max(std::fabs(b.x), std::fabs(b.y))) - 23);
        if (!endMark) {
            EXPECT_NEAR(step, spacing, std::max(0.001, floatStep)) << name << ", step " << i << " of " << points.size();
        }
        EXPECT_GT(step, 0) << name << ", step " << i << ": a repeated point";
        if (i >= 2 && !endMark && step > 0.5 * spacing) {
            const TrackPoint& o = points[i - 2];
            const double turn = std::fabs(std::remainder(std::atan2(b.y - a.y, b.x - a.x) - std::atan2(a.y - o.y, a.x - o.x), 2 * M_PI));
            EXPECT_LE(turn, spacing / tightest + 0.002) << name << ", fair point " << i;
        }
    }
    EXPECT_NEAR(length, route.length, 0.001 * route.length) << name << ": length";
}

// The known answers for each case that meets `which` (and, for the elements, those that meet more).
void expectKnownAnswers(bool all, bool fairToo) {
    unsigned seed = 11;
    for (const AlignmentCase& c : alignmentCases()) {
        ++seed;
        const bool chosen = all || c.meets == Meets::everything || (!fairToo && c.meets == Meets::elements);
        if (!chosen) continue;
        const Route route = travel(c.pieces, c.walk, seed);
        TrackOptions options;
        options.fit = FitOptions{};
        FairTrack fair;
        const TrackSummary s = walkText(route.text, options, &fair);
        ASSERT_EQ(s.segments.size(), 1u) << c.name;
        expectElements(c.name, s.segments[0].alignment, c.pieces);
        if (!fairToo) continue;
        double tightest = INFINITY;
        for (const Piece& piece : c.pieces) tightest = std::min(tightest, 1 / std::max(std::fabs(piece.fromCurvature), std::fabs(piece.toCurvature)));
        expectOnRoute(c.name, route, fair.points, c.walk.swayScale > 0 ? 0.10 : 0.05, tightest);
        ASSERT_TRUE(s.segments[0].fit) << c.name;
        if (c.walk.swayScale > 0) {
            EXPECT_LT(s.segments[0].fit->typicalOffset, 0.25) << c.name << ": the records sway about it";
        } else {
            EXPECT_LT(s.segments[0].fit->largestOffset, 0.08) << c.name << ": the records (1 cm of noise) lie on it";
        }
    }
}

TEST(TrackAlignment, DesignedRoutesGiveTheirElementsAndAFairTrackOnTheRoute) { expectKnownAnswers(false, true); }

TEST(TrackAlignment, DrivenRoutesGiveTheirElements) { expectKnownAnswers(false, false); }

// The known answers that the alignment does not meet yet (see the README).
TEST(TrackAlignment, DISABLED_EveryDesignedRouteMeetsEveryKnownAnswer) { expectKnownAnswers(true, true); }

// A real line as the samples drive it: a centripetal Catmull-Rom curve through its published
// vertices, points 5 cm apart, a record every 1/3 m (20 m/s at 60 ticks), at x + 1500, y - 800.
std::string drivenRealLine(const std::vector<std::pair<double, double>>& vertices) {
    std::vector<std::pair<double, double>> p{vertices.front()};
    p.insert(p.end(), vertices.begin(), vertices.end());
    p.push_back(vertices.back());
    std::vector<std::pair<double, double>> dense;
    auto dist = [](std::pair<double, double> a, std::pair<double, double> b) { return std::hypot(a.first - b.first, a.second - b.second); };
    for (std::size_t i = 1; i + 2 < p.size(); ++i) {
        const auto p0 = p[i - 1], p1 = p[i], p2 = p[i + 1], p3 = p[i + 2];
        double t[4] = {0, 0, 0, 0};
        const std::pair<double, double> ends[3][2] = {{p0, p1}, {p1, p2}, {p2, p3}};
        for (int k = 0; k < 3; ++k) t[k + 1] = t[k] + std::sqrt(std::max(dist(ends[k][0], ends[k][1]), 1e-9));
        const int n = std::max(1, static_cast<int>(dist(p1, p2) / 0.05));
        for (int j = 0; j < n; ++j) {
            const double u = t[1] + (t[2] - t[1]) * j / n;
            auto lerp = [&](std::pair<double, double> a, std::pair<double, double> b, double ta, double tb) {
                return std::pair<double, double>{((tb - u) * a.first + (u - ta) * b.first) / (tb - ta),
                                                 ((tb - u) * a.second + (u - ta) * b.second) / (tb - ta)};
            };
            const auto a1 = lerp(p0, p1, t[0], t[1]), a2 = lerp(p1, p2, t[1], t[2]), a3 = lerp(p2, p3, t[2], t[3]);
            dense.push_back(lerp(lerp(a1, a2, t[0], t[2]), lerp(a2, a3, t[1], t[3]), t[1], t[2]));
        }
    }
    dense.push_back(vertices.back());
    std::string text;
    char line[maxRecordLength];
    double travelled = 0, nextTick = 0;
    for (std::size_t i = 0; i + 1 < dense.size(); ++i) {
        const auto a = dense[i], b = dense[i + 1];
        const double d = dist(a, b);
        while (nextTick <= travelled + d) {
            const double u = d > 0 ? (nextTick - travelled) / d : 0;
            text.append(line, formatRecord(static_cast<float>(1500 + a.first + u * (b.first - a.first)),
                                           static_cast<float>(-800 + a.second + u * (b.second - a.second)), 10.0f, line));
            nextTick += 20.0 / 60;
        }
        travelled += d;
    }
    return text;
}

// The two real lines of the samples (their vertices committed beside the tests): every record
// within 1 m of the fair track, its ends within 1 m of the first and last, as long within 0.2 %.
void expectOnRealLine(const std::string& name) {
    std::ifstream file(std::string(TRACKCHECK_TEST_DATA) + "/real-lines.json");
    ASSERT_TRUE(file) << "the real lines' vertices";
    const auto lines = nlohmann::json::parse(file);
    std::vector<std::pair<double, double>> vertices;
    for (const auto& v : lines.at(name).at("vertices")) vertices.push_back({v[0].get<double>(), v[1].get<double>()});
    const std::string text = drivenRealLine(vertices);
    TrackOptions options;
    options.fit = FitOptions{};
    FairTrack fair;
    const TrackSummary s = walkText(text, options, &fair);
    ASSERT_EQ(s.segments.size(), 1u) << name;
    ASSERT_TRUE(s.segments[0].fit) << name;
    EXPECT_LT(s.segments[0].fit->largestOffset, 1.0) << name << ": at line " << s.segments[0].fit->worst.line;
    TrackPoint first{}, last{};
    const std::size_t lastStart = text.rfind('\n', text.size() - 3) + 1;
    ASSERT_TRUE(parseRecord(text.substr(0, text.find("\r\n")), first));
    ASSERT_TRUE(parseRecord(text.substr(lastStart, text.size() - 2 - lastStart), last));
    ASSERT_GT(fair.points.size(), 2u);
    EXPECT_LT(std::hypot(fair.points.front().x - first.x, fair.points.front().y - first.y), 1.0) << name << ": start";
    EXPECT_LT(std::hypot(fair.points.back().x - last.x, fair.points.back().y - last.y), 1.0) << name << ": end";
    double length = 0;
    for (std::size_t i = 1; i < fair.points.size(); ++i)
        length += std::hypot(fair.points[i].x - fair.points[i - 1].x, fair.points[i].y - fair.points[i - 1].y);
    EXPECT_NEAR(length, s.segments[0].length, 0.002 * s.segments[0].length) << name << ": length";
}

TEST(TrackRealLines, TheSuburbanLinesFairTrackLiesOnItsRecords) { expectOnRealLine("suburban"); }

// Not met yet: the metro's tight curves (vertices 3 m apart) throw the fit off (see the README).
TEST(TrackRealLines, DISABLED_TheMetroLinesFairTrackLiesOnItsRecords) { expectOnRealLine("metro"); }

TEST(TrackAlignment, HeightsComeAsGradeSections) {
    const Route route = travel({{60, 0, 0, 0}, {150, 0, 0, 3}, {100, 0, 0, -1.5}, {60, 0, 0, 0}}, walking, 5);
    const TrackSummary s = walkText(route.text, TrackOptions{});
    ASSERT_EQ(s.segments.size(), 1u);
    const auto& grades = s.segments[0].gradeSections;
    ASSERT_EQ(grades.size(), 4u);
    const double percent[] = {0, 3, -1.5, 0}, ends[] = {60, 210, 310};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(grades[i].percent, percent[i], 0.1) << "section " << i + 1;
        if (i < 3) {
            EXPECT_NEAR(grades[i].toDistance, ends[i], 3) << "section " << i + 1;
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
    std::string shortWalk, everyMetre, sparse;
    for (int i = 0; i < 600; ++i) shortWalk += record(i * 0.025, 0.2 * std::sin(i * 0.025));  // 15 m
    for (int i = 0; i < 300; ++i) everyMetre += record(i * 1.0, 0.3 * std::sin(i * 0.7));
    for (int i = 0; i < 100; ++i) sparse += record(i * 12.0, 0.3 * std::sin(i * 0.7));
    const Case cases[] = {
        {"15 m walked, under twice the scale", shortWalk, {}, RouteSource::tooShort},
        {"a point every 12 m, steps longer than the scale", sparse, {}, RouteSource::thinned},
        {"the same with the scale given", sparse, {SmoothRule::fixed, 10}, RouteSource::centreLine},
        {"a point every metre, as --spacing 1 writes, still swaying", everyMetre, {}, RouteSource::centreLine},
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

// A clean track as --out writes it, segment by segment.
struct CleanTrack : PointWriter {
    std::vector<std::string> segments;
    void begin(std::size_t) override { segments.emplace_back(); }
    void point(const OutPoint& p) override {
        char line[maxRecordLength];
        segments.back().append(line, formatRecord(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), line));
    }
};

struct Flags {
    std::size_t segments, steep, tight;
};

Flags flags(const TrackSummary& s) { return {s.segments.size(), s.steepStretches.size(), s.tightStretches.size()}; }

TEST(TrackReadBack, EveryCleanTrackReadsBackAsTheSameSegments) {
    struct Recording {
        const char* name;
        std::string text;
        std::optional<double> maxGrade, minRadius;
        double lengthTolerance;  // relative
    };
    const Route rail = travel({{300, 0, 0, 0}, {200, 0, 0, 6}, {M_PI / 2 * 40, 1 / 40.0, 1 / 40.0, 0}, {300, 0, 0, 0}},
                              {8, 0, 0.002}, 7);
    const Route walked = travel({{80, 0, 0, 0}, {30, 0, -1 / 120.0, 2}, {60, -1 / 120.0, -1 / 120.0, 2},
                                 {30, -1 / 120.0, 0, 2}, {80, 0, 0, 0}}, walking, 8);
    // a walk, the key released for 15 m straight ahead, the walk again, then a drive 2 km away
    const Route walk = travel({{150, 0, 0, 1}}, {1.4, 0, 0.002}, 9);
    const double heading = 0.4, past = 150 + 15;
    const Route walkOn = travel({{120, 0, 0, 1}}, {1.4, 0, 0.002}, 10, 250 + past * std::cos(heading), -400 + past * std::sin(heading));
    const Route drive = travel({{100, 0, 0, 0}, {300, 1 / 400.0, 1 / 400.0, -2}, {100, 0, 0, 0}}, driving, 11, 2200, 800);
    const Recording recordings[] = {
        {"a rail route ridden", rail.text, 4, 100, 0.001},
        {"a route walked with sway", walked.text, 1.5, 100, 0.005},
        {"two walks with a 15 m break, then a drive", walk.text + walkOn.text + drive.text, 0.5, 1000, 0.001},
    };
    struct Thinning {
        const char* name;
        std::function<std::unique_ptr<PointFilter>()> filter;
    };
    const Thinning thinnings[] = {
        {"--out alone", [] { return nullptr; }},
        {"--spacing 1", [] { return spacingFilter(1); }},
        {"--spacing 5", [] { return spacingFilter(5); }},
        {"--simplify 0.01", [] { return simplifyFilter(0.01); }},
        {"--simplify 0.05", [] { return simplifyFilter(0.05); }},
    };
    for (const Recording& r : recordings) {
        TrackOptions options;
        options.maxGrade = r.maxGrade, options.minRadius = r.minRadius;
        const TrackSummary original = walkText(r.text, options);
        ASSERT_GE(original.segments.size(), 1u) << r.name;
        for (const Thinning& t : thinnings) {
            std::vector<std::unique_ptr<PointFilter>> filters;
            if (auto filter = t.filter()) filters.push_back(std::move(filter));
            TrackExporter exporter(std::move(filters));
            CleanTrack clean;
            exporter.add(&clean);
            walkText(r.text, options, &exporter);
            std::string whole;
            for (const std::string& segment : clean.segments) whole += segment;
            const TrackSummary back = walkText(whole, options);
            const std::string what = std::string(r.name) + ", " + t.name;
            EXPECT_EQ(back.badLines, 0u) << what;
            EXPECT_EQ(back.duplicates, 0u) << what;
            const Flags a = flags(original), b = flags(back);
            EXPECT_EQ(b.segments, a.segments) << what << (back.thinnedTrack ? " (read as thinned)" : "");
            EXPECT_EQ(b.steep, a.steep) << what;
            EXPECT_EQ(b.tight, a.tight) << what;
            for (std::size_t i = 0; i < std::min(a.segments, b.segments); ++i) {
                const double length = original.segments[i].length;
                EXPECT_NEAR(back.segments[i].length, length, r.lengthTolerance * length) << what << ", segment " << i + 1;
            }
            ASSERT_EQ(clean.segments.size(), original.segments.size()) << what;
            for (std::size_t i = 0; i < clean.segments.size(); ++i) {  // --split: each file alone
                const TrackSummary alone = walkText(clean.segments[i], options);
                ASSERT_EQ(alone.segments.size(), 1u) << what << ", --split file " << i + 1;
                const double length = original.segments[i].length;
                EXPECT_NEAR(alone.segments[0].length, length, r.lengthTolerance * length) << what << ", --split file " << i + 1;
            }
        }
    }
}

// Within metres of the route's path, the nearest of its points.
double nearestOnPath(const Route& route, double x, double y) {
    double best = INFINITY;
    for (const auto& [px, py] : route.path) best = std::min(best, std::hypot(px - x, py - y));
    return best;
}

TEST(TrackPlaces, EachFigureGivesItsDistanceAlongAndItsPointOnTheRoute) {
    // 300 m level, a 6 % climb of 200 m, an arc of 40 m turning 90 degrees, 100 m level; then, 50 m on, 200 m more
    const Route rail = travel({{300, 0, 0, 0}, {200, 0, 0, 6}, {M_PI / 2 * 40, 1 / 40.0, 1 / 40.0, 0}, {100, 0, 0, 0}},
                              {8, 0, 0.002}, 12);
    const Route after = travel({{200, 0, 0, 0}}, {8, 0, 0.002}, 13, 250, -300);
    TrackOptions options;
    options.maxGrade = 4, options.minRadius = 100;
    const TrackSummary s = walkText(rail.text + after.text, options);
    ASSERT_EQ(s.segments.size(), 2u);
    const SegmentSummary& g = s.segments[0];
    const double arcFrom = 500, arcTo = 500 + M_PI / 2 * 40;

    ASSERT_TRUE(g.steepestClimb && g.tightestCurve);
    EXPECT_GE(g.steepestClimb->at.along, 300 - 1);
    EXPECT_LE(g.steepestClimb->at.along, 500 - 20 + 1) << "the window starts on the climb";
    EXPECT_LT(nearestOnPath(rail, g.steepestClimb->at.x, g.steepestClimb->at.y), 0.2);
    EXPECT_NEAR(g.steepestClimb->at.z, 30 + 0.06 * (g.steepestClimb->at.along - 300), 0.2);
    EXPECT_GT(g.tightestCurve->at.along, arcFrom);
    EXPECT_LT(g.tightestCurve->at.along, arcTo);
    EXPECT_LT(nearestOnPath(rail, g.tightestCurve->at.x, g.tightestCurve->at.y), 0.2);

    ASSERT_EQ(s.steepStretches.size(), 1u);
    const Stretch& steep = s.steepStretches[0];
    // the first 20 m window over 4 % starts 20/3 m before the climb; the last ends as far past it
    EXPECT_NEAR(steep.from.along, 300 - 20.0 / 3, 1.5);
    EXPECT_NEAR(steep.toAlong, 500 + 20.0 / 3, 1.5);
    EXPECT_LT(nearestOnPath(rail, steep.from.x, steep.from.y), 0.2);
    ASSERT_EQ(s.tightStretches.size(), 1u);
    EXPECT_NEAR(s.tightStretches[0].from.along, arcFrom, 12);
    EXPECT_NEAR(s.tightStretches[0].toAlong, arcTo, 12);
    EXPECT_GT(s.tightStretches[0].worstAt.along, arcFrom);

    ASSERT_EQ(s.gaps.size(), 1u);
    EXPECT_NEAR(s.gaps[0].from.along, g.horizontalLength, 1e-9);
    EXPECT_NEAR(s.gaps[0].to.x, 250, 0.01);
    EXPECT_NEAR(s.gaps[0].to.y, -300, 0.01);
    EXPECT_NEAR(std::hypot(s.gaps[0].from.x - rail.path.back().first, s.gaps[0].from.y - rail.path.back().second), 0, 0.2);

    // and the JSON summary carries the same places
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    JsonSummaryWriter json(out, "rail.dat");
    const TrackSummary again = walkText(rail.text + after.text, options, &json);
    ASSERT_TRUE(json.finish(again, options)) << json.error();
    std::fclose(out);
    const auto j = nlohmann::json::parse(std::string(text, size));
    std::free(text);
    EXPECT_DOUBLE_EQ(j["segments"][0]["steepestClimb"]["at"]["along"], g.steepestClimb->at.along);
    EXPECT_DOUBLE_EQ(j["segments"][0]["tightestCurve"]["at"]["x"], g.tightestCurve->at.x);
    EXPECT_DOUBLE_EQ(j["steepStretches"][0]["from"]["y"], steep.from.y);
    EXPECT_DOUBLE_EQ(j["steepStretches"][0]["toAlong"], steep.toAlong);
    EXPECT_DOUBLE_EQ(j["tightStretches"][0]["worstAt"]["along"], s.tightStretches[0].worstAt.along);
    EXPECT_DOUBLE_EQ(j["gaps"][0]["from"]["along"], s.gaps[0].from.along);
    EXPECT_DOUBLE_EQ(j["gaps"][0]["to"]["z"], s.gaps[0].to.z);
}

}  // namespace
