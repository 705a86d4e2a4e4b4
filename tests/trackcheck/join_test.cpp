// Known answers for --join: a designed route walked with sway (or driven) in sessions, the
// key released for a while, restarted behind the last end, walked the other way, or
// recorded into two files; the joined track must be the route, read back as one segment.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorder/coordinate_format.h"
#include "tests/support/test_folder.h"
#include "tests/trackcheck/command_usage.h"
#include "trackcheck/join.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

// A piece of route: its length, its curvature at each end (1/m, left positive), its grade in percent.
struct Piece {
    double length, fromCurvature, toCurvature, grade;
};

struct Pose {
    double s, x, y, z, heading;
};

// The route every centimetre.
struct DesignedRoute {
    std::vector<Pose> poses;
    double length3d = 0;
    explicit DesignedRoute(const std::vector<Piece>& pieces) {
        double x = 120, y = -80, z = 30, heading = 0.7, s = 0;
        poses.push_back({0, x, y, z, heading});
        for (const Piece& p : pieces) {
            const int steps = static_cast<int>(std::lround(p.length * 100));
            for (int i = 0; i < steps; ++i) {
                const double k = p.fromCurvature + (p.toCurvature - p.fromCurvature) * (i + 0.5) / steps;
                heading += k * 0.005;
                x += 0.01 * std::cos(heading), y += 0.01 * std::sin(heading), z += 0.01 * p.grade / 100;
                heading += k * 0.005;
                s += 0.01;
                length3d += 0.01 * std::sqrt(1 + p.grade * p.grade / 1e4);
                poses.push_back({s, x, y, z, heading});
            }
        }
    }
    double length() const { return poses.back().s; }
    const Pose& at(double s) const {
        return poses[static_cast<std::size_t>(std::clamp(std::lround(s * 100), 0L, static_cast<long>(poses.size() - 1)))];
    }
    // The nearest point of the route to (x, y), searched 80 m about `near`: how far the point lies from it, and its s.
    std::pair<double, double> nearest(double x, double y, double near) const {
        double best = INFINITY, bestS = 0;
        const std::size_t from = static_cast<std::size_t>(std::max(0.0, (near - 80) * 100));
        const std::size_t to = std::min(poses.size(), static_cast<std::size_t>((near + 80) * 100));
        for (std::size_t i = from; i < to; i += 5) {
            const double d = std::hypot(poses[i].x - x, poses[i].y - y);
            if (d < best) best = d, bestS = poses[i].s;
        }
        // then every centimetre about the best
        const std::size_t centre = static_cast<std::size_t>(bestS * 100);
        for (std::size_t i = centre > 5 ? centre - 5 : 0; i < std::min(poses.size(), centre + 6); ++i) {
            const double d = std::hypot(poses[i].x - x, poses[i].y - y);
            if (d < best) best = d, bestS = poses[i].s;
        }
        // sideways from it, so that a point a hair past either end of the route counts as on it
        const Pose& p = at(bestS);
        return {std::fabs(-(x - p.x) * std::sin(p.heading) + (y - p.y) * std::cos(p.heading)), bestS};
    }
};

struct Walk {
    double speed;  // m/s, at 60 ticks a second
    double sway;   // 1: sinusoids of 0.2 m at 9 m and 0.1 m at 3.7 m across the way
};
constexpr Walk walking{1.4, 1}, driving{25, 0};

// A session: the key held from `from` to `to` metres along the route (to < from: walked back).
struct Session {
    double from, to;
};

std::string record(const DesignedRoute& route, const std::vector<Session>& sessions, const Walk& walk, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 0.01);
    std::string text;
    char line[maxRecordLength];
    for (const Session& session : sessions) {
        const double direction = session.to > session.from ? 1 : -1, step = walk.speed / 60;
        for (double s = session.from; direction * (session.to - s) >= -1e-9; s += direction * step) {
            const Pose& p = route.at(s);
            const double sway = walk.sway * (0.2 * std::sin(2 * M_PI * s / 9) + 0.1 * std::sin(2 * M_PI * s / 3.7 + 1));
            const double x = p.x - sway * std::sin(p.heading) + noise(random), y = p.y + sway * std::cos(p.heading) + noise(random);
            text.append(line, formatRecord(static_cast<float>(x), static_cast<float>(y), static_cast<float>(p.z), line));
        }
    }
    return text;
}

// The joined track as it reaches the writers.
struct Joined : TrackListener {
    std::vector<TrackPoint> points;
    std::size_t segments = 0;
    void segmentStart(std::size_t) override { ++segments; }
    void point(const TrackPoint& p) override { points.push_back(p); }
    void fairPoint(const TrackPoint& p) override { points.push_back(p); }
    std::string text() const {
        std::string out;
        char line[maxRecordLength];
        for (const TrackPoint& p : points)
            out.append(line, formatRecord(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), line));
        return out;
    }
};

// Straight, transition, arc of 150 m, transition, straight, climbing 1.5 % through the curve.
const std::vector<Piece> designed = {{150, 0, 0, 0}, {60, 0, 1 / 150.0, 1.5}, {150, 1 / 150.0, 1 / 150.0, 1.5},
                                     {60, 1 / 150.0, 0, 1.5}, {150, 0, 0, 0}};
constexpr double inStraight = 70, inTransition = 175, inArc = 280;

struct JoinCase {
    std::string name;
    std::vector<std::vector<Session>> files;  // each file's sessions
    Walk walk;
    std::vector<std::pair<double, double>> gaps;  // along the route, where the connections are
    bool fit;
    const std::vector<Piece>* pieces = &designed;
    double tightest = 150;  // the route's tightest radius
};

// The range players meet: an arc of 40 m walked, and an arc of 5 km driven fast.
const std::vector<Piece> tight = {{60, 0, 0, 0}, {100, 1 / 40.0, 1 / 40.0, 0}, {60, 0, 0, 0}};
const std::vector<Piece> wide = {{200, 0, 0, 0}, {1600, -1 / 5000.0, -1 / 5000.0, -0.5}, {200, 0, 0, 0}};
constexpr Walk fastDrive{40, 0};  // at 50 m/s a drive reads as a thinned track, whose gaps are judged otherwise

std::vector<JoinCase> joinCases() {
    std::vector<JoinCase> cases;
    const double end = 570;
    const std::pair<const char*, double> places[] = {{"on a straight", inStraight}, {"in a transition", inTransition},
                                                     {"in an arc", inArc}};
    for (const auto& [where, at] : places)
        for (const double release : {5.0, 20.0, 50.0}) {
            cases.push_back({formatted("walked, released for %g m %s", release, where), {{{0, at}, {at + release, end}}},
                             walking, {{at, at + release}}, true});
            cases.push_back({formatted("driven, released for %g m %s", release, where), {{{0, at}, {at + release, end}}},
                             driving, {{at, at + release}}, true});
        }
    cases.push_back({"walked, restarted 5 m behind the last end", {{{0, 300}, {295, end}}}, walking, {}, true});
    cases.push_back({"walked, the second session the other way", {{{0, 250}, {end, 270}}}, walking, {{250, 270}}, true});
    cases.push_back({"walked, three sessions, the last the other way", {{{0, 150}, {170, 350}, {end, 360}}}, walking,
                     {{150, 170}, {350, 360}}, true});
    cases.push_back({"walked into two files", {{{0, 200}}, {{220, end}}}, walking, {{200, 220}}, true});
    cases.push_back({"driven, the records joined (no --fit)", {{{0, 200}, {230, end}}}, driving, {{200, 230}}, false});
    // (the records joined: the fair track alone strays further at these sessions' ends, 0.3 m in
    // the arc of 40 m and 1 m at the end of 1 km of the arc of 5 km)
    cases.push_back({"walked, released for 20 m in an arc of 40 m", {{{0, 100}, {120, 220}}}, walking, {{100, 120}}, false, &tight, 40});
    cases.push_back({"driven at 40 m/s, released for 50 m in an arc of 5 km", {{{0, 1000}, {1050, 2000}}}, fastDrive,
                     {{1000, 1050}}, false, &wide, 5000});
    return cases;
}

TEST(Join, SessionsOfADesignedRouteJoinIntoTheRoute) {
    unsigned seed = 40;
    for (const JoinCase& c : joinCases()) {
        const DesignedRoute route(*c.pieces);
        TrackOptions options;
        if (c.fit) options.fit = FitOptions{};
        JoinPlan plan;
        plan.spacing = c.fit ? 1 : 0;
        TrackJoiner joiner(plan, c.fit);
        for (const auto& sessions : c.files) walkText(record(route, sessions, c.walk, seed++), options, &joiner);
        Joined joined;
        ASSERT_TRUE(joiner.finish(joined)) << c.name << ": " << joiner.error();
        EXPECT_EQ(joined.segments, 1u) << c.name;
        // (a drive's 5 m release is no gap: its steps are 0.4 m)
        EXPECT_LE(joiner.result().joins.size(), std::max<std::size_t>(c.gaps.size(), 1)) << c.name;
        EXPECT_GE(joiner.result().joins.size(), c.walk.speed < 5 || c.gaps.empty() || c.gaps[0].second - c.gaps[0].first > 5 ? 1u : 0u)
            << c.name;

        if (c.gaps.empty()) {  // the restart: its first 5 m lie on ground already recorded
            ASSERT_EQ(joiner.result().joins.size(), 1u) << c.name;
            EXPECT_NEAR(joiner.result().joins[0].trimmed, 5, 0.5) << c.name;
            EXPECT_NE(describeJoins(joiner.result()).find("their ends "), std::string::npos)
                << c.name << ": an overlap is no gap: " << describeJoins(joiner.result());
            EXPECT_EQ(joiner.result().joins[0].length, 0) << c.name << ": no connection";
        }
        // Read back: one segment, the route's length, and no curve tighter than the route's.
        const TrackSummary back = walkText(joined.text(), TrackOptions{});
        ASSERT_EQ(back.segments.size(), 1u) << c.name;
        EXPECT_NEAR(back.segments[0].length, route.length3d, 0.005 * route.length3d) << c.name;
        if (c.tightest < 1000) {
            ASSERT_TRUE(back.segments[0].tightestCurve) << c.name;
            EXPECT_GT(back.segments[0].tightestCurve->radius, 0.93 * c.tightest) << c.name << ": a bend where none was recorded";
        } else {
            EXPECT_TRUE(!back.segments[0].tightestCurve || back.segments[0].tightestCurve->radius > 1000) << c.name;
        }

        if (!c.fit) continue;
        // The fair track on the route: within 10 cm outside the gaps, 25 cm inside them (a
        // short gap's connection takes up 30 m, its ends cut back).
        double worstOutside = 0, worstInside = 0, near = 0, worstS = 0;
        for (const TrackPoint& p : joined.points) {
            const std::pair<double, double> found = route.nearest(p.x, p.y, near);
            const double off = found.first, s = found.second;
            near = s;
            const bool inside = std::any_of(c.gaps.begin(), c.gaps.end(), [&](const auto& g) {
                const double cut = std::max(0.0, (30 - (g.second - g.first)) / 2) + 1;
                return s > g.first - cut && s < g.second + cut;
            });
            if (!inside && off > worstOutside) worstS = s;
            double& worst = inside ? worstInside : worstOutside;
            worst = std::max(worst, off);
        }
        EXPECT_LT(worstOutside, 0.10) << c.name << ", " << worstS << " m along the route";
        EXPECT_LT(worstInside, 0.25) << c.name;
    }
}

TEST(Join, TheOrderGivenTurnsRoundAndLeavesOut) {
    // Three sessions recorded out of order: 300-570 first, then 0-140 walked back, then 150-290.
    const DesignedRoute route(designed);
    const std::string text = record(route, {{300, 570}, {140, 0}, {150, 290}}, driving, 3);
    TrackOptions options;
    options.fit = FitOptions{};
    JoinPlan plan;
    plan.spacing = 1;
    ASSERT_TRUE(readJoinOrder("2r,3,1", plan));
    TrackJoiner joiner(plan, true);
    walkText(text, options, &joiner);
    Joined joined;
    ASSERT_TRUE(joiner.finish(joined)) << joiner.error();
    const TrackSummary back = walkText(joined.text(), TrackOptions{});
    ASSERT_EQ(back.segments.size(), 1u);
    EXPECT_NEAR(back.segments[0].length, route.length3d, 0.005 * route.length3d);
    ASSERT_EQ(joiner.result().joins.size(), 2u);
    EXPECT_EQ(joiner.result().firstSegment, 2u);
    EXPECT_TRUE(joiner.result().firstReversed);
    EXPECT_EQ(joiner.result().joins[0].toSegment, 3u);
    EXPECT_NEAR(joiner.result().joins[0].gap, 10, 0.5);
    EXPECT_NEAR(joiner.result().joins[0].length, 30, 0.5) << "a short gap's ends are cut back to a connection of 30 m";

    // Leaving the middle session out: the report says so, and the track joins across the hole.
    ASSERT_TRUE(readJoinOrder("2R,1", plan));
    TrackJoiner without(plan, true);
    walkText(text, options, &without);
    Joined shorter;
    ASSERT_TRUE(without.finish(shorter)) << without.error();
    ASSERT_EQ(without.result().leftOut, std::vector<std::size_t>{3});
    EXPECT_NE(describeJoins(without.result()).find("left out of the joined track (not in --join): segment 3"), std::string::npos)
        << describeJoins(without.result());
    EXPECT_NEAR(without.result().joins[0].length, 160, 1.6) << describeJoins(without.result());
    EXPECT_GT(without.result().joins[0].tightestRadius, 0.9 * 150) << describeJoins(without.result());
}

TEST(Join, ListsThatAreNotAnOrderAreRefused) {
    JoinPlan plan;
    for (const char* bad : {"", "0", "1,,2", "1,x", "r", "1 2", "-1", "1,2rr"}) EXPECT_FALSE(readJoinOrder(bad, plan)) << bad;
    ASSERT_TRUE(readJoinOrder("1,3,2r", plan));
    ASSERT_EQ(plan.order.size(), 3u);
    EXPECT_EQ(plan.order[2].segment, 2u);
    EXPECT_TRUE(plan.order[2].reversed);
    EXPECT_FALSE(plan.order[1].reversed);

    const DesignedRoute route(designed);
    const std::string text = record(route, {{0, 200}, {230, 570}}, driving, 5);
    struct Case {
        const char* list;
        const char* says;
    };
    for (const Case& c : {Case{"1,3", "names segment 3, but there are 2 segments"}, Case{"1,1", "names segment 1 twice"},
                          Case{"1,2r", "point away"}}) {
        ASSERT_TRUE(readJoinOrder(c.list, plan));
        TrackJoiner joiner(plan, false);
        walkText(text, TrackOptions{}, &joiner);
        Joined joined;
        EXPECT_FALSE(joiner.finish(joined)) << c.list;
        EXPECT_NE(joiner.error().find(c.says), std::string::npos) << c.list << ": " << joiner.error();
        EXPECT_TRUE(joined.points.empty()) << c.list << ": nothing reaches the writers";
    }
}

TEST(Join, AStrayRecordBetweenSessionsIsJoinedOnTheWay) {
    // A tap of the key 10 m on from the first session's end (a few records), then the rest of
    // the route from 230 m.
    const DesignedRoute route(designed);
    const std::string stray = record(route, {{210, 211}}, driving, 0);
    const std::string text = record(route, {{0, 200}}, walking, 6) + stray + record(route, {{230, 570}}, walking, 7);
    TrackOptions options;
    options.fit = FitOptions{};
    JoinPlan plan;
    plan.spacing = 1;
    TrackJoiner joiner(plan, true);
    const TrackSummary s = walkText(text, options, &joiner);
    ASSERT_EQ(s.segments.size(), 3u);
    Joined joined;
    ASSERT_TRUE(joiner.finish(joined)) << joiner.error();
    const TrackSummary back = walkText(joined.text(), TrackOptions{});
    ASSERT_EQ(back.segments.size(), 1u);
    EXPECT_NEAR(back.segments[0].length, route.length3d, 0.005 * route.length3d);
}

TEST(Join, MoreSegmentsThanItKeepsAreRefused) {
    std::string text;
    char line[maxRecordLength];
    for (std::size_t i = 0; i <= joinSegmentsAtMost; ++i)
        text.append(line, formatRecord(static_cast<float>(5 * i), 0, 0, line));
    TrackOptions options;
    options.gap = {false, 2};
    TrackJoiner joiner(JoinPlan{}, false);
    const TrackSummary s = walkText(text, options, &joiner);
    ASSERT_EQ(s.segmentCount, joinSegmentsAtMost + 1);
    Joined joined;
    EXPECT_FALSE(joiner.finish(joined));
    EXPECT_NE(joiner.error().find("--join takes at most 10000 segments"), std::string::npos) << joiner.error();
    EXPECT_TRUE(joined.points.empty());
}

TEST(Join, AGapInATightArcIsRefusedWithinMinRadius) {
    // An arc of 60 m, released for 30 m in it, joined within --min-radius 100.
    const DesignedRoute route({{80, 0, 0, 0}, {150, 1 / 60.0, 1 / 60.0, 0}, {80, 0, 0, 0}});
    for (const Walk& walk : {walking, driving}) {
        const std::string text = record(route, {{0, 150}, {180, 310}}, walk, 9);
        TrackOptions options;
        options.fit = FitOptions{};
        JoinPlan plan;
        plan.minRadius = 100;
        TrackJoiner joiner(plan, true);
        walkText(text, options, &joiner);
        Joined joined;
        ASSERT_FALSE(joiner.finish(joined));
        EXPECT_TRUE(joined.points.empty());
        const std::string& error = joiner.error();
        EXPECT_NE(error.find("segment 1 to segment 2 across the 29."), std::string::npos) << error;
        EXPECT_NE(error.find("tighter than --min-radius 100 m"), std::string::npos) << error;
        // and within the route's own radius it joins
        plan.minRadius = 55;
        TrackJoiner within(plan, true);
        walkText(text, options, &within);
        Joined ok;
        EXPECT_TRUE(within.finish(ok)) << within.error();
    }
}

// The command as a player runs it: three sessions in three files, the last walked back.
using JoinCommand = InFreshFolder;

int trackcheck(const std::string& arguments, std::string& output) { return runTrackcheck(arguments, &output); }

TEST_F(JoinCommand, ThreeSessionsInThreeFilesJoinIntoOneTrackInEveryOutput) {
    const DesignedRoute route(designed);
    writeFile("monday.dat", record(route, {{0, 200}}, walking, 21));
    writeFile("tuesday.dat", record(route, {{215, 380}}, walking, 22));
    writeFile("wednesday.dat", record(route, {{570, 400}}, walking, 23));
    std::string output;
    ASSERT_EQ(trackcheck("monday.dat tuesday.dat wednesday.dat --join --fit --out joined.dat --csv joined.csv "
                         "--json joined.json --svg joined.svg",
                         output),
              0)
        << output;
    for (const char* says : {"segment 3: lines 1-", "joined into one track (--join), from segment 1:",
                             "join 1: segment 1 to segment 2, a gap of 15.", "join 2: segment 2 to segment 3 (turned round), a gap of 20.",
                             "in 1 segment (fitted, spacing 1, joined) written to joined.dat"})
        EXPECT_NE(output.find(says), std::string::npos) << says << "\n" << output;
    std::string back;
    EXPECT_EQ(trackcheck("joined.dat --gap auto", back), 0) << back;
    EXPECT_NE(back.find("segments: 1, total length 56"), std::string::npos) << back;
    EXPECT_EQ(readFile("joined.csv").find("\n2,"), std::string::npos) << "every point in segment 1";
    const auto json = nlohmann::json::parse(readFile("joined.json"));
    ASSERT_EQ(json["joins"].size(), 2u);
    for (const char* key : {"fromSegment", "toSegment", "reversed", "gap", "trimmed", "length", "tightestRadius", "grade"})
        EXPECT_TRUE(json["joins"][1].contains(key)) << key;
    EXPECT_EQ(json["joins"][1]["toSegment"], 3);
    EXPECT_EQ(json["joins"][1]["reversed"], true);
    EXPECT_EQ(json["files"], nlohmann::json::array({"monday.dat", "tuesday.dat", "wednesday.dat"}));
    EXPECT_EQ(json["segments"].size(), 3u);
    EXPECT_EQ(json["segments"][2]["index"], 3) << "numbered across the files";
    EXPECT_NE(readFile("joined.svg").find("class=\"connection\""), std::string::npos);
}

TEST_F(JoinCommand, EveryThinningOfAJoinedTrackReadsBackAsOneSegment) {
    const DesignedRoute route(designed);
    writeFile("sessions.dat", record(route, {{0, 200}, {215, 380}, {570, 400}}, walking, 24));
    struct Case {
        const char* options;
        const char* written;
    };
    for (const Case& c : {Case{"--out o.dat", "o.dat"}, Case{"--out o.dat --spacing 2", "o.dat"},
                          Case{"--out o.dat --simplify 0.05", "o.dat"}, Case{"--out o.dat --split", "o-1.dat"},
                          Case{"--out o.dat --fit --spacing 5", "o.dat"}}) {
        std::string output;
        ASSERT_EQ(trackcheck(std::string("sessions.dat --join ") + c.options, output), 0) << c.options << ": " << output;
        EXPECT_NE(output.find("in 1 segment"), std::string::npos) << c.options << ": " << output;
        EXPECT_FALSE(fileExists("o-2.dat")) << c.options;
        std::string back;
        EXPECT_EQ(trackcheck(std::string(c.written) + " --gap auto", back), 0) << c.options << ": " << back;
        const std::size_t at = back.find("segments: 1, total length ");
        ASSERT_NE(at, std::string::npos) << c.options << ": " << back;
        const double length = std::strtod(back.c_str() + at + 26, nullptr);
        EXPECT_NEAR(length, route.length3d, 0.005 * route.length3d) << c.options;
        std::remove(c.written);
    }
}

TEST_F(JoinCommand, AJoinThatCannotBeMadeWritesNothing) {
    const DesignedRoute route({{80, 0, 0, 0}, {150, 1 / 60.0, 1 / 60.0, 0}, {80, 0, 0, 0}});
    writeFile("arc.dat", record(route, {{0, 150}, {180, 310}}, walking, 31));
    writeFile("old.dat", "kept\n");
    std::string output;
    EXPECT_EQ(trackcheck("arc.dat --join --fit --min-radius 100 --out old.dat --json j.json --svg j.svg", output), 2) << output;
    EXPECT_NE(output.find("cannot join segment 1 to segment 2 across the 29."), std::string::npos) << output;
    EXPECT_NE(output.find("tighter than --min-radius 100 m: that radius needs a gap of about"), std::string::npos) << output;
    EXPECT_EQ(readFile("old.dat"), "kept\n");
    EXPECT_FALSE(fileExists("j.json"));
    EXPECT_FALSE(fileExists("j.svg"));

    struct Case {
        const char* arguments;
        const char* says;
    };
    writeFile("other.dat", record(route, {{200, 300}}, driving, 32));
    for (const Case& c : {Case{"arc.dat other.dat --out o.dat", "several files are read together only with --join"},
                          Case{"arc.dat --join x --out o.dat", "--join takes nothing or a list of segment numbers"},
                          Case{"--join arc.dat other.dat --out o.dat", "give the files before --join"},
                          Case{"arc.dat --join", "--join makes one track of the points"},
                          Case{"arc.dat --join 1,5 --out o.dat", "--join names segment 5, but there are 2 segments"}}) {
        EXPECT_EQ(trackcheck(c.arguments, output), 2) << c.arguments << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.arguments << ": " << output;
        EXPECT_FALSE(fileExists("o.dat")) << c.arguments;
    }
}

}  // namespace

TEST(Join, APartWalkedBackIsLeftOutUnlessTheListNamesIt) {
    // Out 200 m, a turn-round, 60 m back over the same ground, round again and on to 400 m: the
    // walk marks the part back as walked back, and the file order leaves it out.
    const DesignedRoute route(designed);
    const std::string text = record(route, {{0, 200}, {200, 140}, {140, 400}}, walking, 12);
    const TrackSummary walked = walkText(text, TrackOptions{});
    std::size_t back = 0;
    for (const SegmentSummary& s : walked.segments) back += s.walkedBack ? 1 : 0;
    ASSERT_GE(back, 1u) << "the walk marks the part walked back";
    JoinPlan plan;
    TrackJoiner joiner(plan, false);
    walkText(text, TrackOptions{}, &joiner);
    Joined joined;
    ASSERT_TRUE(joiner.finish(joined)) << joiner.error();
    EXPECT_EQ(joiner.result().walkedBack.size(), back);
    EXPECT_NE(describeJoins(joiner.result()).find("left out of the joined track (walked back"), std::string::npos)
        << describeJoins(joiner.result());
    const TrackSummary read = walkText(joined.text(), TrackOptions{});
    ASSERT_EQ(read.segments.size(), 1u);
    EXPECT_NEAR(read.segments[0].horizontalLength, 400, 8) << "the route once, not the 60 m back and forth";

    // Named in a list, every segment is joined, the walked-back ones too.
    std::string all;
    for (std::size_t i = 1; i <= walked.segments.size(); ++i) all += (i > 1 ? "," : "") + std::to_string(i);
    ASSERT_TRUE(readJoinOrder(all, plan));
    TrackJoiner listed(plan, false);
    walkText(text, TrackOptions{}, &listed);
    Joined everything;
    listed.finish(everything);
    EXPECT_TRUE(listed.result().walkedBack.empty());
    EXPECT_TRUE(listed.result().leftOut.empty());
}

TEST_F(JoinCommand, AConnectionSteeperOrTighterThanTheChecksNeedsAttention) {
    // The second session 10 m on and 8 m lower, as after a fall off a bridge: the join is made,
    // and the closing word names its steep connection instead of "nothing needs your attention".
    const DesignedRoute route(designed);
    writeFile("deck.dat", record(route, {{0, 140}}, walking, 31));
    std::string bank = record(route, {{150, 300}}, walking, 32);
    std::string lowered;
    for (std::size_t at = 0; at < bank.size();) {
        const std::size_t end = bank.find('\n', at);
        double x, y, z;
        std::sscanf(bank.c_str() + at, "%lf %lf %lf", &x, &y, &z);
        char line[maxRecordLength];
        lowered.append(line, formatRecord(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z - 8), line));
        at = end + 1;
    }
    writeFile("bank.dat", lowered);
    std::string output;
    ASSERT_EQ(trackcheck("deck.dat bank.dat --join --out o.dat", output), 0) << output;
    EXPECT_NE(output.find("needs your attention:"), std::string::npos) << output;
    EXPECT_NE(output.find("join 1: its connection is "), std::string::npos) << output;
    EXPECT_EQ(output.find("so the track is"), std::string::npos) << "the joined track is one segment: " << output;
    // Turned off, the grade is not checked, and a level join needs nothing.
    ASSERT_EQ(trackcheck("deck.dat bank.dat --join --out o.dat --max-grade off", output), 0) << output;
    EXPECT_EQ(output.find("join 1: its connection is "), std::string::npos) << output;
}
