// What trackcheck's parts promise, each as a table of cases or a property over many inputs:
// the centre line, the reader, Douglas-Peucker, the spacing filter, text and the options.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/support/test_folder.h"
#include "tests/trackcheck/command_usage.h"
#include "trackcheck/centre_line.h"
#include "trackcheck/douglas_peucker.h"
#include "trackcheck/even_spacing.h"
#include "trackcheck/exports.h"
#include "trackcheck/records.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

std::string record(double x, double y, double z) {
    char line[maxRecordLength];
    return std::string(line, formatRecord(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), line));
}

// The centre line of points fed straight in.
std::vector<TrackPoint> centreLineOf(const std::vector<TrackPoint>& points, double scale) {
    CentreLine centre(scale);
    for (const TrackPoint& p : points) centre.add(p);
    std::vector<TrackPoint> out;
    centre.finish([&](const TrackPoint& p) { out.push_back(p); });
    return out;
}

// --- The centre line ---------------------------------------------------------------------------

// A walk along x that jumps sideways by `step` at x = 100 and walks on: the centre line either
// keeps to each side of the step or runs a ramp across it.
TEST(CentreLinePromise, AStepLongerThanTwiceTheScaleIsNotSmoothedAcross) {
    struct Case {
        double scale, step;
        bool smoothedAcross;
    };
    const Case cases[] = {
        {10, 12, true},  {10, 14, true},  {10, 19.5, true}, {10, 20.5, false}, {10, 30, false},
        {7, 13.5, true}, {7, 14.5, false}, {7, 20, false},  {5, 9.5, true},    {5, 14, false}, {5, 20, false},
    };
    for (const Case& c : cases) {
        std::vector<TrackPoint> walk;
        std::uint64_t line = 1;
        for (double x = 0; x < 100; x += 0.05) walk.push_back({x, 0, 5, line++});
        for (double x = 100; x < 200; x += 0.05) walk.push_back({x, c.step, 5, line++});
        double worst = 0;  // the furthest any centre point lies from its own side of the step
        for (const TrackPoint& p : centreLineOf(walk, c.scale)) worst = std::max(worst, std::min(std::fabs(p.y), std::fabs(p.y - c.step)));
        const std::string what = "a " + std::to_string(c.step) + " m step at a scale of " + std::to_string(c.scale) + " m";
        if (c.smoothedAcross) {
            EXPECT_GT(worst, 1) << what << " is smoothed across";
        } else {
            EXPECT_LT(worst, 1e-6) << what << " is not smoothed across";
        }
    }
}

// Past its bound on cells the centre line merges them in pairs: a longer segment gives a
// coarser line, still in order and on the route. 60 km at a scale of 1 m is 600,000 cells of
// 10 cm, a record in each.
TEST(CentreLinePromise, ASegmentPastTheBoundOnCellsStaysInOrderAndOnTheRoute) {
    std::vector<TrackPoint> drive;
    for (std::uint64_t i = 0; i <= 600000; ++i) {
        const double x = 0.1 * static_cast<double>(i);
        drive.push_back({x, 50 * std::sin(x / 400), 30, i + 1});
    }
    const std::vector<TrackPoint> centre = centreLineOf(drive, 1);
    ASSERT_GT(centre.size(), 60000u);
    EXPECT_LT(centre.size(), 600000u) << "coarser than a cell of a tenth of the scale";
    EXPECT_NEAR(centre.front().x, 0, 1e-3);
    EXPECT_NEAR(centre.back().x, 60000, 1e-3);
    for (std::size_t i = 1; i < centre.size(); ++i) {
        ASSERT_GT(centre[i].x, centre[i - 1].x) << "point " << i;
        ASSERT_GE(centre[i].line, centre[i - 1].line) << "point " << i;
        ASSERT_NEAR(centre[i].y, 50 * std::sin(centre[i].x / 400), 0.01) << "point " << i << " at x " << centre[i].x;
    }
}

// A route the player walked: sway of 0.2 m at 9 m and 0.1 m at 3.7 m across the way, tick
// noise, at a speed; `curvature(s)` gives the route's turn at each distance along it.
struct Walked {
    std::vector<TrackPoint> records;
    std::vector<std::pair<double, double>> path;  // the route itself, every 5 cm
};

template <typename Curvature>
Walked walked(double length, double speed, double noise, unsigned seed, Curvature curvature, double phase = 0) {
    std::mt19937 random(seed);
    std::normal_distribution<double> tick(0, noise);
    Walked out;
    double x = 300, y = -200, heading = 0.7, nextRecord = 0, nextPath = 0;
    const double step = speed / 60, fine = std::min(step, 0.01);
    std::uint64_t line = 1;
    for (double s = 0; s <= length; s += fine) {
        if (s >= nextRecord) {
            const double sway = 0.2 * std::sin(2 * M_PI * s / 9 + phase) + 0.1 * std::sin(2 * M_PI * s / 3.7 + 1 + 2 * phase);
            out.records.push_back({x - sway * std::sin(heading) + tick(random), y + sway * std::cos(heading) + tick(random), 20, line++});
            nextRecord += step;
        }
        if (s >= nextPath) out.path.push_back({x, y}), nextPath += 0.05;
        const double k = curvature(s + fine / 2);
        heading += k * fine / 2;
        x += fine * std::cos(heading), y += fine * std::sin(heading);
        heading += k * fine / 2;
    }
    return out;
}

double offPath(const Walked& w, const TrackPoint& p) {
    double best = INFINITY;
    for (std::size_t i = 0; i + 1 < w.path.size(); ++i) {
        const auto [ax, ay] = w.path[i];
        const auto [bx, by] = w.path[i + 1];
        const double ux = bx - ax, uy = by - ay, l2 = ux * ux + uy * uy;
        const double t = std::clamp(((p.x - ax) * ux + (p.y - ay) * uy) / l2, 0.0, 1.0);
        best = std::min(best, std::hypot(ax + t * ux - p.x, ay + t * uy - p.y));
    }
    return best;
}

// The ends are continued past the last record with the residuals mirrored, so that smoothing
// neither pulls an end in nor straightens a curve that runs up to it.
TEST(CentreLinePromise, NearEachEndTheCentreLineStaysOnTheRoute) {
    struct Case {
        const char* name;
        double radius;  // 0: straight
        double bound;   // metres, the root mean square within a scale of either end
    };
    const Case cases[] = {
        {"a straight", 0, 0.033},
        {"an arc of 500 m", 500, 0.035},
        {"an arc of 150 m", 150, 0.052},
        {"an arc of 60 m", 60, 0.097},
    };
    for (const Case& c : cases) {
        const double k = c.radius > 0 ? 1 / c.radius : 0;
        double sum = 0, worst = 0;
        std::size_t count = 0;
        for (unsigned walk = 0; walk < 12; ++walk) {
            const Walked w = walked(60, 1.4, 0.01, 40 + walk, [&](double) { return k; }, walk * 0.7);
            const std::vector<TrackPoint> centre = centreLineOf(w.records, 10);
            ASSERT_GT(centre.size(), 20u) << c.name;
            double travelled = 0;
            std::vector<double> along{0};
            for (std::size_t i = 1; i < centre.size(); ++i)
                along.push_back(travelled += std::hypot(centre[i].x - centre[i - 1].x, centre[i].y - centre[i - 1].y));
            for (std::size_t i = 1; i + 1 < centre.size(); ++i)
                if (along[i] < 10 || along[i] > travelled - 10) {
                    const double d = offPath(w, centre[i]);
                    sum += d * d, ++count, worst = std::max(worst, d);
                }
        }
        EXPECT_LT(std::sqrt(sum / count), c.bound) << c.name;
    }
}

// A property over straight walks and drives of every length users meet: each point of the
// route measured lies within a few centimetres of the path walked.
TEST(CentreLinePromise, EveryRoutePointOfAStraightWalkLiesNearThePath) {
    struct Case {
        double length, speed;
    };
    const Case cases[] = {{30, 1.4}, {100, 1.4}, {400, 1.4}, {100, 8}, {1500, 20}, {10000, 50}};
    unsigned seed = 20;
    for (const Case& c : cases) {
        const Walked w = walked(c.length, c.speed, 0.01, seed++, [](double) { return 0.0; });
        struct Route : TrackListener {
            std::vector<TrackPoint> points;
            void routePoint(const TrackPoint& p) override { points.push_back(p); }
        } route;
        std::string text;
        for (const TrackPoint& p : w.records) text += record(p.x, p.y, p.z);
        const TrackSummary s = walkText(text, TrackOptions{}, &route);
        ASSERT_EQ(s.segments.size(), 1u);
        ASSERT_EQ(s.segments[0].route, RouteSource::centreLine);
        const auto [ax, ay] = w.path.front();
        const auto [bx, by] = w.path.back();
        const double ux = (bx - ax) / std::hypot(bx - ax, by - ay), uy = (by - ay) / std::hypot(bx - ax, by - ay);
        // Within a scale of the ends the route keeps to the records' own place, sway and all.
        double middle = 0, ends = 0;
        for (const TrackPoint& p : route.points) {
            const double along = (p.x - ax) * ux + (p.y - ay) * uy, off = std::fabs((p.x - ax) * uy - (p.y - ay) * ux);
            double& worst = along < 10 || along > c.length - 10 ? ends : middle;
            worst = std::max(worst, off);
        }
        const std::string what = std::to_string(c.length) + " m at " + std::to_string(c.speed) + " m/s";
        EXPECT_LT(middle, 0.02) << what;
        EXPECT_LT(ends, 0.15) << what << ", near the ends";
    }
}

// --- The reader --------------------------------------------------------------------------------

TEST(ReaderPromise, EveryNonFiniteSpellingIsNamedNonFiniteInItsField) {
    const char* const spellings[] = {"inf", "-inf", "+inf", "infinity", "-infinity", "+infinity", "nan", "-nan", "+nan"};
    const char* const fields[] = {"first field (x)", "second field (y)", "third field (z)"};
    for (const char* spelling : spellings)
        for (int field = 0; field < 3; ++field) {
            std::string values[3] = {"1.000000", "2.000000", "3.000000"};
            values[field] = spelling;
            const std::string line = values[0] + " " + values[1] + " " + values[2] + " 0";
            TrackPoint point{};
            EXPECT_EQ(checkLine(line, point), std::string(fields[field]) + " is " + spelling +
                                                  ": the game gave a non-finite coordinate, which no track can use")
                << line;
        }
}

struct Bad : TrackListener {
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    void badLine(std::uint64_t line, const std::string& problem) override { lines.push_back({line, problem}); }
};

TEST(ReaderPromise, ARunOfNulBytesIsCountedWholeHoweverLong) {
    for (std::size_t count : {1u, 4095u, 4096u, 4097u, 5000u, 70000u, 1u << 20}) {
        Bad bad;
        const TrackSummary s = walkText(std::string(count, '\0') + "\r\n" + record(1, 2, 3) + record(4, 5, 6), TrackOptions{}, &bad);
        EXPECT_EQ(s.records, 2u) << count;
        ASSERT_EQ(bad.lines.size(), 1u) << count;
        EXPECT_EQ(bad.lines[0].second.rfind(std::to_string(count) + " NUL bytes, probably left by a crash", 0), 0u)
            << count << ": " << bad.lines[0].second;
    }
}

// A UTF-16 file is named as such, with a byte-order mark or without one, in either byte
// order; nothing in it is read as a record.
TEST(ReaderPromise, UTF16TextIsNamedWithOrWithoutAByteOrderMark) {
    const std::string records = "1 2 3 0\r\n4 5 6 0\r\n7 8 9 0\r\n";
    auto wide = [&](bool bigEndian) {
        std::string out;
        for (char c : records) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"little-endian with its mark", "\xFF\xFE" + wide(false)},
        {"big-endian with its mark", "\xFE\xFF" + wide(true)},
        {"little-endian without a mark", wide(false)},
        {"big-endian without a mark", wide(true)},
    };
    for (const Case& c : cases) {
        Bad bad;
        const TrackSummary s = walkText(c.text, TrackOptions{}, &bad);
        EXPECT_EQ(s.records, 0u) << c.name;
        ASSERT_EQ(bad.lines.size(), 1u) << c.name;
        EXPECT_EQ(bad.lines[0].second.rfind("the file is UTF-16 text", 0), 0u) << c.name << ": " << bad.lines[0].second;
    }
}

// The automatic gap rule judges a recording's step against the step on each side: a break is
// longer than 3.5 m (a car's door moves less) and 5 times both. Steps alternating 0.1 and
// 0.05 m are judged by the longer beside it, whichever side that is.
TEST(ReaderPromise, ABreakIsFarLongerThanTheStepOnEachSide) {
    struct Case {
        const char* name;
        double shortStep, longStep, jump;
        std::size_t segments;
    };
    const Case cases[] = {
        {"4 m past steps of 0.1 and 0.05 m: a break", 0.05, 0.1, 4, 2},
        {"3.4 m past the same: none (under the 3.5 m floor)", 0.05, 0.1, 3.4, 1},
        {"3.9 m past steps of 0.75 and 0.8 m: none (not 5 times the longer)", 0.75, 0.8, 3.9, 1},
        {"4.1 m past the same: a break", 0.75, 0.8, 4.1, 2},
    };
    for (const Case& c : cases) {
        std::string text;
        double x = 0;
        for (int i = 0; i < 200; ++i) text += record(x += i % 2 ? c.longStep : c.shortStep, 0, 0);
        text += record(x += c.jump, 0, 0);
        for (int i = 0; i < 200; ++i) text += record(x += i % 2 ? c.shortStep : c.longStep, 0, 0);
        EXPECT_EQ(walkText(text, TrackOptions{}).segments.size(), c.segments) << c.name;
    }
}

// --- Douglas-Peucker -------------------------------------------------------------------------

struct Point3 {
    double x, y, z;
};

double offLine(const Point3& p, const Point3& a, const Point3& b) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, l2 = ux * ux + uy * uy + uz * uz;
    const double t = l2 > 0 ? std::clamp(((p.x - a.x) * ux + (p.y - a.y) * uy + (p.z - a.z) * uz) / l2, 0.0, 1.0) : 0.0;
    return std::sqrt(std::pow(a.x + t * ux - p.x, 2) + std::pow(a.y + t * uy - p.y, 2) + std::pow(a.z + t * uz - p.z, 2));
}

std::vector<bool> simplified(const std::vector<Point3>& points, double tolerance) {
    return douglasPeucker(points.size(), tolerance, [&](std::size_t from, std::size_t to) {
        std::pair<std::size_t, double> worst{from + 1, -1};
        for (std::size_t i = from + 1; i < to; ++i) {
            const double d = offLine(points[i], points[from], points[to]);
            if (d > worst.second) worst = {i, d};
        }
        return worst;
    });
}

TEST(DouglasPeuckerPromise, APointBeyondTheToleranceIsKeptHoweverShortItsSpan) {
    struct Case {
        const char* name;
        std::vector<Point3> points;
        double tolerance;
        std::vector<bool> kept;
    };
    const Case cases[] = {
        {"a 5 m spike between two points", {{0, 0, 0}, {1, 5, 0}, {2, 0, 0}}, 0.1, {true, true, true}},
        {"a 5 cm bump between two points", {{0, 0, 0}, {1, 0.05, 0}, {2, 0, 0}}, 0.1, {true, false, true}},
        {"a spike in height", {{0, 0, 0}, {1, 0, 0.2}, {2, 0, 0}}, 0.1, {true, true, true}},
        {"a spike at the last span", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}}, 0.1, {true, false, true, true, true}},
        {"two points", {{0, 0, 0}, {1, 9, 0}}, 0.1, {true, true}},
        {"one point", {{0, 0, 0}}, 0.1, {true}},
        {"no point", {}, 0.1, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(simplified(c.points, c.tolerance), c.kept) << c.name;

    // and the same through --simplify, on a recording
    std::vector<std::unique_ptr<PointFilter>> filters;
    filters.push_back(simplifyFilter(0.1));
    TrackExporter exporter(std::move(filters));
    struct Kept : PointWriter {
        std::vector<std::uint64_t> lines;
        void point(const OutPoint& p) override { lines.push_back(p.line); }
    } kept;
    exporter.add(&kept);
    TrackOptions options;
    options.gap = {false, INFINITY};
    walkText(record(0, 0, 0) + record(1, 5, 0) + record(2, 0, 0), options, &exporter);
    EXPECT_EQ(kept.lines, (std::vector<std::uint64_t>{1, 2, 3}));
}

// A property: whatever the points, each one dropped lies within the tolerance of the line
// between the kept points either side of it; also past the longest span scanned at once.
TEST(DouglasPeuckerPromise, EveryPointDroppedLiesWithinTheToleranceOfTheSimplifiedTrack) {
    std::mt19937 random(31);
    std::normal_distribution<double> wobble(0, 1);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t n = trial < 30 ? 3 + trial : 2000 + 97 * trial;
        const double scale = std::pow(10.0, trial % 4 - 2);  // wobbles of 1 cm to 10 m
        std::vector<Point3> points;
        double x = 0, y = 0, z = 0;
        for (std::size_t i = 0; i < n; ++i) points.push_back({x += 1 + scale * wobble(random), y += scale * wobble(random), z += scale * wobble(random) / 4});
        for (double tolerance : {0.01, 0.1, 1.0}) {
            const std::vector<bool> keep = simplified(points, tolerance);
            ASSERT_TRUE(keep.front() && keep.back());
            std::size_t from = 0;
            for (std::size_t to = 1; to < n; ++to) {
                if (!keep[to]) continue;
                for (std::size_t i = from + 1; i < to; ++i)
                    ASSERT_LE(offLine(points[i], points[from], points[to]), tolerance)
                        << "trial " << trial << ", tolerance " << tolerance << ", point " << i << " of " << n;
                from = to;
            }
        }
    }
}

// --- The spacing filter ------------------------------------------------------------------------

// A property: each point --spacing places lies on the recorded track, in order, a spacing
// from the point placed before it.
TEST(SpacingPromise, EverySpacedPointLiesOnTheRecordedTrackASpacingFromTheLast) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> turn(-1.2, 1.2), length(0.3, 2.5);
    std::vector<Point3> track;
    std::string text;
    double x = 0, y = 0, heading = 0;
    for (int i = 0; i < 400; ++i) {
        track.push_back({x, y, 0});
        text += record(x, y, 0);
        heading += turn(random);
        const double step = length(random);
        x = static_cast<float>(x + step * std::cos(heading)), y = static_cast<float>(y + step * std::sin(heading));
    }
    for (double spacing : {0.5, 1.0, 3.0}) {
        std::vector<std::unique_ptr<PointFilter>> filters;
        filters.push_back(spacingFilter(spacing));
        TrackExporter exporter(std::move(filters));
        struct Out : PointWriter {
            std::vector<OutPoint> points;
            void point(const OutPoint& p) override { points.push_back(p); }
        } out;
        exporter.add(&out);
        TrackOptions options;
        options.gap = {false, INFINITY};
        options.events.ignored = (1u << eventKinds) - 1;  // a zig-zag this sharp turns round now and then: one segment here
        walkText(text, options, &exporter);
        ASSERT_GT(out.points.size(), 100u);
        std::size_t step = 0;  // the step (records step, step + 1) the last point lay on
        for (std::size_t i = 0; i < out.points.size(); ++i) {
            const Point3 p{out.points[i].x, out.points[i].y, out.points[i].z};
            std::size_t on = step;
            while (on + 1 < track.size() && offLine(p, track[on], track[on + 1]) > 1e-4) ++on;
            ASSERT_LT(on + 1, track.size()) << "spacing " << spacing << ": point " << i << " lies on no step from step " << step;
            step = on;
        }
        // Spaced from the first record on, every step but the last, shorter one.
        std::size_t spaced = 0;
        for (std::size_t i = 1; i + 1 < out.points.size(); ++i) {
            const OutPoint &p = out.points[i], &last = out.points[i - 1];
            // written as floats: within a millimetre, or two float steps at these coordinates
            EXPECT_NEAR(std::hypot(p.x - last.x, p.y - last.y), spacing, stepTolerance(p.x, p.y, p.z)) << "spacing " << spacing << ", point " << i;
            ++spaced;
        }
        EXPECT_GT(spaced, 50u);
    }
}

// Spacing a spaced line again, as read back from the floats written, places every point where it
// was: a point of the line kept as it is must be judged as the float it is written as, or one at
// the edge of the tolerance is kept once and moved the second time. Lines of doubles (a fair
// track's) and of the recorder's floats, near the origin and 8 km out, where floats are coarser.
TEST(SpacingPromise, SpacingASpacedLineAgainChangesNothing) {
    struct Point {
        double x, y, z;
    };
    auto spaced = [](const std::vector<Point>& line, double spacing) {
        std::vector<Point> out;
        EvenSpacing<Point> even(spacing);
        auto keep = [&](const Point& p) { out.push_back(p); };
        for (const Point& p : line) even.add(p, keep);
        even.finish(keep);
        return out;
    };
    auto readBack = [](const std::vector<Point>& line) {  // written as the recorder's lines, read as the walk reads them
        std::vector<Point> back;
        for (const Point& p : line) {
            char text[maxRecordLength + 1] = {};
            formatRecord(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), text);
            char* end = text;
            const double x = std::strtod(end, &end), y = std::strtod(end, &end), z = std::strtod(end, &end);
            back.push_back({x, y, z});
        }
        return back;
    };
    struct Case {
        const char* name;
        double x, y;
        bool floats;
    };
    const Case cases[] = {{"doubles near the origin", 1500, -800, false},
                          {"floats near the origin", 1500, -800, true},
                          {"doubles 8 km out", 7900, 6100, false}};
    for (const Case& c : cases) {
        std::mt19937 random(11);
        std::uniform_real_distribution<double> turn(-0.05, 0.05), length(0.05, 0.6);
        std::vector<Point> line;
        double x = c.x, y = c.y, heading = 0.3;
        for (int i = 0; i < 40000; ++i) {
            line.push_back({x, y, 30});
            heading += turn(random);
            const double step = length(random);
            x += step * std::cos(heading), y += step * std::sin(heading);
        }
        if (c.floats) line = readBack(line);
        for (double spacing : {0.5, 1.0, 5.0}) {
            const std::vector<Point> once = readBack(spaced(line, spacing)), twice = readBack(spaced(once, spacing));
            ASSERT_EQ(twice.size(), once.size()) << c.name << ", spacing " << spacing;
            std::size_t moved = 0;
            for (std::size_t i = 0; i < once.size(); ++i) moved += once[i].x != twice[i].x || once[i].y != twice[i].y;
            EXPECT_EQ(moved, 0u) << c.name << ", spacing " << spacing << ": points moved by spacing again";
        }
    }
}

// --- Text ------------------------------------------------------------------------------------

// What goes into the JSON and the drawing is UTF-8: every character of UTF-8 text stays as it
// is, and each byte of anything else becomes U+FFFD.
TEST(TextPromise, ValidUtf8KeepsEveryCharacterAndReplacesEachBadByte) {
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string text, kept;
    };
    const Case cases[] = {
        {"ASCII", "Strecke 7.dat", "Strecke 7.dat"},
        {"two bytes: U+0080 and U+00FC", "\xC2\x80 S\xC3\xBC" "d", "\xC2\x80 S\xC3\xBC" "d"},
        {"three bytes: U+0800, U+20AC, U+4E2D, U+D7FF, U+E000, U+FFFF",
         "\xE0\xA0\x80\xE2\x82\xAC\xE4\xB8\xAD\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
         "\xE0\xA0\x80\xE2\x82\xAC\xE4\xB8\xAD\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {"four bytes: U+10000, U+1F682, U+10FFFF", "\xF0\x90\x80\x80\xF0\x9F\x9A\x82\xF4\x8F\xBF\xBF",
         "\xF0\x90\x80\x80\xF0\x9F\x9A\x82\xF4\x8F\xBF\xBF"},
        {"a Latin-1 byte", "S\xFC" "d", "S" + bad + "d"},
        {"a lone continuation byte", "a\x80" "b", "a" + bad + "b"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", bad + bad + bad + bad + bad},
        {"the surrogates U+D800 and U+DFFF", "\xED\xA0\x80\xED\xBF\xBF", bad + bad + bad + bad + bad + bad},
        {"past U+10FFFF", "\xF4\x90\x80\x80", bad + bad + bad + bad},
        {"cut short at the end", "x\xE2\x82", "x" + bad + bad},
    };
    for (const Case& c : cases) EXPECT_EQ(validUtf8(c.text), c.kept) << c.name;
}

// --- The options ------------------------------------------------------------------------------

using OptionPromise = InFreshFolder;

int trackcheck(const std::string& arguments, std::string& output) { return runTrackcheck(arguments, &output); }

TEST_F(OptionPromise, SmoothTakesAutoOffOrAFiniteNumberOfMetresFrom1To10000) {
    writeFile("walk.dat", record(0, 0, 0) + record(1, 0, 0));
    struct Case {
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {"auto", true},  {"off", true},    {"1", true},      {"10", true},   {"10000", true},  {"9999.5", true},
        {"0.99", false}, {"10000.5", false}, {"10001", false}, {"1e5", false}, {"inf", false}, {"infinity", false},
        {"-inf", false}, {"nan", false},   {"-5", false},    {"", false},    {"10m", true},      {"10%", false},
    };
    for (const Case& c : cases) {
        std::string output;
        const int status = trackcheck(std::string("walk.dat --smooth '") + c.value + "'", output);
        if (c.taken) {
            EXPECT_EQ(status, 0) << "--smooth " << c.value << ": " << output;
        } else {
            EXPECT_EQ(status, 2) << "--smooth " << c.value << ": " << output;
            EXPECT_NE(output.find("--smooth"), std::string::npos) << "--smooth " << c.value << ": " << output;
        }
    }
}

}  // namespace
