// Known answers on designed routes, walked with sway and tick noise or driven, as the
// recorder would have written them: the figures must be the route's, not the walk's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorder/coordinate_format.h"
#include "trackcheck/exports.h"
#include "trackcheck/json_report.h"
#include "trackcheck/report.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"
#include "tests/trackcheck/designed_route.h"

namespace {

// A route and the figures its walk must give. `name` goes into the failure messages; the numbers
// are those of the design, so changing a piece means changing them too.
struct RouteCase {
    const char* name;
    std::vector<Piece> pieces;
    Walk walk;
    double tightestRadius;  // 0: no curve tighter than 1000 m
    // A descent keeps its minus sign, as the measured percent does: 2.5 % down is -2.5 in both.
    double climb, descent;  // percent; 0 for none
};

// A piece is its length, the curvature at its start and at its end, and its grade in percent.
// Curvature is 1 / radius, positive to the left: {60, -1 / 120.0, -1 / 120.0, 2} is 60 m of a
// right-hand arc of 120 m, climbing 2 %. Unequal curvatures make a transition.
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

// Each case draws its noise from its place in the table, the first from seed 1. A case put in the
// middle gives those after it other noise, so new ones are best added at the end.
TEST(TrackRoute, WalkedAndDrivenRoutesGiveTheRoutesFigures) {
    unsigned seed = 1;
    for (const RouteCase& c : routeCases) {
        const Route route = travel(c.pieces, c.walk, seed++);
        const TrackSummary s = walkText(route.text, TrackOptions{});
        ASSERT_EQ(s.segments.size(), 1u) << c.name;
        const SegmentSummary& g = s.segments[0];
        // The figures below mean something only if they were taken on the centre line: measured on
        // the records, the sway would lengthen the route and tighten its curves.
        EXPECT_EQ(g.route, RouteSource::centreLine) << c.name;
        // Half a percent either way: for the straight of 200 m, a metre.
        EXPECT_NEAR(g.length, route.length, 0.005 * route.length) << c.name << " (as recorded " << g.recordedLength << ")";
        if (c.tightestRadius == 0) {
            // A straight may still show a very wide curve left over from the sway, so none at all
            // and one over 1000 m both pass. The message reads the curve only when the expectation
            // fails, and then there is one.
            EXPECT_TRUE(!g.tightestCurve || g.tightestCurve->radius > 1000) << c.name << ": " << g.tightestCurve->radius << " at line " << g.tightestCurve->line << " of " << g.lastLine;
        } else {
            ASSERT_TRUE(g.tightestCurve) << c.name;
            // Five percent of the radius: the arc of 120 m may come out between 114 and 126 m.
            EXPECT_NEAR(g.tightestCurve->radius, c.tightestRadius, 0.05 * c.tightestRadius) << c.name;
        }
        // Climb and descent go through the same checks, the truth carrying the sign.
        for (const auto& [grade, truth, what] : {std::tuple{g.steepestClimb, c.climb, "climb"},
                                                 std::tuple{g.steepestDescent, c.descent, "descent"}}) {
            if (truth == 0) {
                // On a level route noise may leave a slight grade, but no more than 0.2 %.
                EXPECT_TRUE(!grade || std::fabs(grade->percent) < 0.2) << c.name << ": " << what;
            } else {
                ASSERT_TRUE(grade) << c.name << ": " << what;
                // The tolerance is in points of grade, not a share of it: 3 % may read 2.8 to 3.2,
                // and -2.5 % may read -2.7 to -2.3.
                EXPECT_NEAR(grade->percent, truth, 0.2) << c.name << ": " << what;
            }
        }
    }
}

// A route whose elements must be found again one for one. The number of pieces is the number of
// elements expected, so an arc must not be written as two pieces of the same curvature.
struct AlignmentCase {
    const char* name;
    std::vector<Piece> pieces;  // each is one element: a straight, a transition or an arc
};

// The last route goes from 200 m to 100 m with no transition between, so that jump in curvature
// has to be found as a border between two arcs and not as an element of its own.
const std::vector<AlignmentCase> alignmentCases = {
    {"straight, transition, arc, transition, straight",
     {{60, 0, 0, 0}, {40, 0, -1 / 150.0, 2}, {80, -1 / 150.0, -1 / 150.0, 2}, {40, -1 / 150.0, 0, 2}, {60, 0, 0, 0}}},
    {"an S-curve: 100 m left, then 120 m right, a transition between",
     {{40, 0, 0, 0}, {30, 0, 1 / 100.0, 0}, {60, 1 / 100.0, 1 / 100.0, 0}, {40, 1 / 100.0, -1 / 120.0, 0},
      {60, -1 / 120.0, -1 / 120.0, 0}, {30, -1 / 120.0, 0, 0}, {40, 0, 0, 0}}},
    {"two arcs in a row, 200 m then 100 m",
     {{40, 0, 0, 0}, {30, 0, -1 / 200.0, 0}, {70, -1 / 200.0, -1 / 200.0, 0}, {70, -1 / 100.0, -1 / 100.0, 0},
      {40, -1 / 100.0, 0, 0}, {40, 0, 0, 0}}},
};

TEST(TrackAlignment, WalkedRoutesGiveTheirElementsAndAFairTrackOnTheRoute) {
    // Indexed by the element's type, so the order must be that of the enumerators.
    static const char* const names[] = {"straight", "transition", "arc"};
    unsigned seed = 11;
    for (const AlignmentCase& c : alignmentCases) {
        const Route route = travel(c.pieces, walking, seed++);
        FairTrack fair;
        const TrackSummary s = walkedWithFit(route.text, fair);
        ASSERT_EQ(s.segments.size(), 1u) << c.name;
        const std::vector<Element>& found = s.segments[0].alignment;
        // All the elements found, spelled out for the failure messages: a wrong count alone would
        // not tell which element was split or lost.
        std::string got;
        for (const Element& e : found) got += std::string(names[e.type]) + formatted("(%.5f..%.5f) ", e.fromCurvature, e.toCurvature);
        // Must stop the test: the loop below pairs found[i] with c.pieces[i], and with unequal
        // counts would compare the wrong ones or read past the end.
        ASSERT_EQ(found.size(), c.pieces.size()) << c.name << ": " << got;
        // `from` is where the current piece starts by the design, and `tightest` the smallest arc
        // radius found so far, infinite until there is one.
        double from = 0, tightest = INFINITY;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Piece& piece = c.pieces[i];
            const Element& e = found[i];
            EXPECT_EQ(e.type, typeOf(piece)) << c.name << ", element " << i + 1 << ": " << got;
            // Only the borders between elements are held to 3 m; where the first starts and the
            // last ends is not compared. In the first case the borders lie at 60, 100, 180 and 220
            // m.
            if (i > 0) {
                EXPECT_NEAR(e.fromDistance, from, 3) << c.name << ", start of element " << i + 1;
            }
            if (i + 1 < found.size()) {
                EXPECT_NEAR(e.toDistance, from + piece.length, 3) << c.name << ", end of element " << i + 1;
            }
            if (e.type == Element::arc) {
                // The radii are compared with their signs, so an arc to the wrong side fails: 150
                // m left against 150 m right differ by 300 m, where 3 % allows 4.5 m.
                EXPECT_NEAR(1 / e.fromCurvature, 1 / piece.fromCurvature, 0.03 / std::fabs(piece.fromCurvature))
                    << c.name << ", radius of element " << i + 1;
                // Taken from the arc as found, not as designed, since the fair track is held below
                // to its own alignment.
                tightest = std::min(tightest, 1 / std::fabs(e.fromCurvature));
            }
            if (e.type == Element::transition) {
                // A transition of 40 m may come out 32 to 48 m long.
                EXPECT_NEAR(e.toDistance - e.fromDistance, piece.length, 0.2 * piece.length) << c.name << ", element " << i + 1;
            }
            // Adds the designed length, not the one found, so an error in one element does not
            // move the borders expected after it.
            from += piece.length;
        }
        // The fair track: on the route within 10 cm, its ends included, and turning no faster than its tightest arc.
        ASSERT_GT(fair.points.size(), 100u) << c.name;
        // Carried from point to point, so the fair points are asked for in their order along the
        // route.
        std::size_t cursor = 0;
        double worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < fair.points.size(); ++i) {
            const double off = offPath(route, fair.points[i].x, fair.points[i].y, cursor);
            if (off > worst) worst = off, worstAt = i;
        }
        EXPECT_LT(worst, 0.10) << c.name << ", fair point " << worstAt << " of " << fair.points.size();
        // Three points give two headings, so the first turn is at the third point.
        for (std::size_t i = 2; i < fair.points.size(); ++i) {
            const TrackPoint &a = fair.points[i - 2], &b = fair.points[i - 1], &p = fair.points[i];
            // The remainder brings the difference of headings into -pi to pi. Without it a track
            // heading about west would seem to spin round: from 3.1 to -3.1 is -6.2 by subtraction
            // but a turn of only 0.083.
            const double turn = std::fabs(std::remainder(std::atan2(p.y - b.y, p.x - b.x) - std::atan2(b.y - a.y, b.x - a.x), 2 * M_PI));
            const double spacing = std::hypot(p.x - b.x, p.y - b.y);
            // An arc of radius R turns by spacing / R over one step: at 150 m and a step of 1 m,
            // 0.0067 rad, with 0.002 on top as slack. With no arc found the first term would be 0.
            EXPECT_LE(turn, spacing / tightest + 0.002) << c.name << ", fair point " << i;
        }
        ASSERT_TRUE(s.segments[0].fit) << c.name;
        EXPECT_LT(s.segments[0].fit->typicalOffset, 0.25) << c.name << ": the records sway about it";
    }
}

// The report's "records lie at most X m from it ... typically Y": every record's distance (3D) to
// the fair track as written, against the distance to its nearest piece searched over all of them.
TEST(TrackAlignment, TheFarthestRecordFromTheFairTrackIsTheOneTheReportNames) {
    // A route and the spacing its fair track is written at.
    struct OffsetCase {
        const char* name;
        std::vector<Piece> pieces;
        Walk walk;
        // Both go into the tolerance, so the radius must be that of the tightest piece. A point
        // every 5 m on 300 m gives 0.001 + 25 / 2400, about 1.1 cm; every metre on 40 m gives
        // 0.001 + 1 / 320, about 4 mm.
        double spacing, tightestRadius;
    };
    const OffsetCase cases[] = {
        {"an arc of 40 m walked, a point every quarter metre", {{40, 0, 0, 0}, {80, 1 / 40.0, 1 / 40.0, 2}, {40, 0, 0, 0}}, walking, 0.25, 40},
        {"the same, a point a metre", {{40, 0, 0, 0}, {80, 1 / 40.0, 1 / 40.0, 2}, {40, 0, 0, 0}}, walking, 1, 40},
        {"an S-curve of 300 m driven, a point every 5 m",
         {{100, 0, 0, 0}, {60, 0, 1 / 300.0, 0}, {200, 1 / 300.0, 1 / 300.0, -1}, {200, -1 / 500.0, -1 / 500.0, 1}, {100, 0, 0, 0}},
         driving, 5, 300},
    };
    unsigned seed = 31;
    for (const OffsetCase& c : cases) {
        const Route route = travel(c.pieces, c.walk, seed++);
        TrackOptions options;
        // The fit has to be there before its spacing can be set.
        options.fit = FitOptions{};
        options.fit->spacing = c.spacing;
        FairTrack fair;
        const TrackSummary s = walkText(route.text, options, &fair);
        ASSERT_EQ(s.segments.size(), 1u) << c.name;
        ASSERT_TRUE(s.segments[0].fit) << c.name;
        ASSERT_GT(fair.points.size(), 10u) << c.name;
        const FitReport& report = *s.segments[0].fit;
        // The distance from a record to the nearest chord of the written track, trying them all.
        // It is slow, but it cannot settle on a nearby piece when a farther one along the track is
        // closer, which makes it a fair judge of the report.
        auto offTrack = [&](double x, double y, double z) {
            double best = INFINITY;
            for (std::size_t i = 0; i + 1 < fair.points.size(); ++i) {
                const TrackPoint &a = fair.points[i], &b = fair.points[i + 1];
                const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, l2 = ux * ux + uy * uy + uz * uz;
                // Where the record's foot falls on the chord, 0 at a and 1 at b, held to the
                // chord's ends. For a chord from (0, 0, 0) to (1, 0, 0) and a record at (1.5, 0.2,
                // 0), 1.5 becomes 1 and the distance is 0.54. Two equal points give 0, the
                // distance to a.
                const double t = l2 > 0 ? std::clamp(((x - a.x) * ux + (y - a.y) * uy + (z - a.z) * uz) / l2, 0.0, 1.0) : 0.0;
                best = std::min(best, std::hypot(a.x + t * ux - x, a.y + t * uy - y, a.z + t * uz - z));
            }
            return best;
        };
        // The report measures on the track as laid, every quarter metre: its chords a spacing long stray by s^2 / 8R.
        const double tolerance = 0.001 + c.spacing * c.spacing / (8 * c.tightestRadius);
        std::vector<double> offsets;
        // -1 stands until the reported line is met. If the report names a line that is not there,
        // it stays so and fails the check against the worst.
        double worst = 0, atReported = -1;
        std::size_t line = 0;
        // Walks the recording line by line. It needs a newline after the last record too: without
        // one, npos + 1 would be 0 and the reading would start over.
        for (std::size_t from = 0; from < route.text.size(); ++line) {
            const std::size_t end = route.text.find('\n', from);
            double x = 0, y = 0, z = 0;
            // Reads the three coordinates and leaves the fourth field alone.
            ASSERT_EQ(std::sscanf(route.text.c_str() + from, "%lf %lf %lf", &x, &y, &z), 3);
            from = end + 1;
            offsets.push_back(offTrack(x, y, z));
            worst = std::max(worst, offsets.back());
            // `line` counts from 0 here, the report's lines from 1.
            if (line + 1 == report.largestAtLine) {
                atReported = offsets.back();
                EXPECT_NEAR(report.largestAtX, x, 1e-3) << c.name;
                EXPECT_NEAR(report.largestAtY, y, 1e-3) << c.name;
                EXPECT_NEAR(report.largestAtZ, z, 1e-3) << c.name;
            }
        }
        EXPECT_NEAR(report.largestOffset, worst, tolerance) << c.name;
        // Compares the distance and not the line number, because two records almost equally far
        // off may change places within the tolerance.
        EXPECT_GE(atReported, worst - tolerance) << c.name << ": line " << report.largestAtLine << " is not the farthest record";
        // The middle one by size; of an even number, the upper of the two in the middle. This
        // reorders the offsets, so they no longer match the lines from here on.
        std::nth_element(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2), offsets.end());
        // Half a millimetre is added for the report's rounding.
        EXPECT_NEAR(report.typicalOffset, offsets[offsets.size() / 2], 0.0005 + tolerance) << c.name << ": the median, to the millimetre";
    }
}

// A straight route, so only the heights change along it: each change of grade must start a new
// section.
TEST(TrackAlignment, HeightsComeAsGradeSections) {
    const Route route = travel({{60, 0, 0, 0}, {150, 0, 0, 3}, {100, 0, 0, -1.5}, {60, 0, 0, 0}}, walking, 5);
    const TrackSummary s = walkText(route.text, TrackOptions{});
    ASSERT_EQ(s.segments.size(), 1u);
    const auto& grades = s.segments[0].gradeSections;
    ASSERT_EQ(grades.size(), 4u);
    // The ends are the piece lengths added up: 60, 60 + 150, 210 + 100. The last section ends with
    // the route and is not checked, so there is one end fewer than there are grades.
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
    // Equal to the last bit, since both are then the length over the records.
    EXPECT_EQ(s.segments[0].length, s.segments[0].recordedLength);
    // The pieces add up to 280 m, so the records must measure more than about 288 m.
    EXPECT_GT(s.segments[0].length, 1.03 * route.length);
    ASSERT_TRUE(s.segments[0].tightestCurve);
    // The design has no curve under 120 m; one tighter than 100 m comes from the sway.
    EXPECT_LT(s.segments[0].tightestCurve->radius, 100);
}

// Which points a segment is measured on depends on its length and its steps against the smoothing
// scale. The same walks are tried with the default rule and with a scale given.
TEST(TrackRoute, ShortSegmentsAndThinnedTracksAreMeasuredOnTheirPoints) {
    char line[maxRecordLength];
    auto record = [&](double x, double y) {
        // formatRecord fills `line` while the arguments are worked out, before the string copies
        // from it, so the bytes and the length belong to the same record.
        return std::string(line, formatRecord(static_cast<float>(x), static_cast<float>(y), 5.0f, line));
    };
    struct Case {
        const char* name;
        std::string text;
        SmoothRule rule;
        RouteSource expected;
    };
    std::string shortWalk, everyMetre, sparse;
    // 600 records 2.5 cm apart, close as a walk leaves them but too few metres for the default
    // scale.
    for (int i = 0; i < 600; ++i) shortWalk += record(i * 0.025, 0.2 * std::sin(i * 0.025));  // 15 m
    for (int i = 0; i < 300; ++i) everyMetre += record(i * 1.0, 0.3 * std::sin(i * 0.7));
    // The same sway as above, but in steps of 12 m, over nearly 1.2 km: long enough, so only the
    // steps can rule it out.
    for (int i = 0; i < 100; ++i) sparse += record(i * 12.0, 0.3 * std::sin(i * 0.7));
    // An empty rule is the default. The two given scales turn the answer round on the same text:
    // with 5 m the walk of 15 m is three scales long, and with 10 m the sparse track is smoothed
    // in spite of its steps.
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
        // Without a centre line the segment's length is simply that of its points.
        if (c.expected != RouteSource::centreLine) {
            EXPECT_EQ(s.segments[0].length, s.segments[0].recordedLength) << c.name;
        }
    }
}

// A clean track as --out writes it, segment by segment.
struct CleanTrack : PointWriter {
    std::vector<std::string> segments;
    // Opens the text that the points after it go to; a point before the first begin would have no
    // text to join.
    void begin(std::size_t) override { segments.emplace_back(); }
    // Narrowed to float before formatting, because the recorder's format takes floats.
    void point(const OutPoint& p) override {
        char line[maxRecordLength];
        segments.back().append(line, formatRecord(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), line));
    }
};

// What must come out the same when a clean track is read again: how many segments, steep stretches
// and tight stretches.
struct Flags {
    std::size_t segments, steep, tight;
};

Flags flags(const TrackSummary& s) { return {s.segments.size(), s.steepStretches.size(), s.tightStretches.size()}; }

// Each recording is exported with each thinning, then read back whole and segment by segment with
// the same options. The export must not add or lose a segment or a flag, nor change a length by
// more than the recording's tolerance.
TEST(TrackReadBack, EveryCleanTrackReadsBackAsTheSameSegments) {
    struct Recording {
        const char* name;
        std::string text;
        // Chosen so that each recording has something to flag: 4 % against a climb of 6 %, 1.5 %
        // against one of 2 %, 1000 m against an arc of 400 m.
        std::optional<double> maxGrade, minRadius;
        double lengthTolerance;  // relative
    };
    const Route rail = travel({{300, 0, 0, 0}, {200, 0, 0, 6}, {M_PI / 2 * 40, 1 / 40.0, 1 / 40.0, 0}, {300, 0, 0, 0}},
                              {8, 0, 0.002}, 7);
    const Route walked = travel({{80, 0, 0, 0}, {30, 0, -1 / 120.0, 2}, {60, -1 / 120.0, -1 / 120.0, 2},
                                 {30, -1 / 120.0, 0, 2}, {80, 0, 0, 0}}, walking, 8);
    // a walk, the key released for 15 m straight ahead, the walk again, then a drive 2 km away
    const Route walk = travel({{150, 0, 0, 1}}, {1.4, 0, 0.002}, 9);
    // The second walk has to lie on the line of the first, so this must be the heading that travel
    // starts with; 165 m along it from (250, -400) is about (402, -336).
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
        // A maker of filters and not a filter: the exporter takes the filter over, so each
        // recording needs a new one.
        std::function<std::unique_ptr<PointFilter>()> filter;
    };
    // The first gives a null filter, which is left out below, so every point of the clean track is
    // written.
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
            // Joined with nothing between, so the breaks have to be found again from the points
            // alone.
            for (const std::string& segment : clean.segments) whole += segment;
            const TrackSummary back = walkText(whole, options);
            const std::string what = std::string(r.name) + ", " + t.name;
            EXPECT_EQ(back.badLines, 0u) << what;
            EXPECT_EQ(back.duplicates, 0u) << what;
            const Flags a = flags(original), b = flags(back);
            // Uneven steps may hide a break or make one: then the gaps line must say that no rule can tell.
            const std::string rule = describeGapRule(options.gap, back.gapReading);
            // Skipped only when the count differs and the gaps line admits it; with equal counts
            // everything is still checked. The phrase is looked for in the report's own words, so
            // rewording it there makes this test fail.
            if (b.segments != a.segments && rule.find("no rule can tell") != std::string::npos) continue;
            EXPECT_EQ(b.segments, a.segments) << what << ": " << rule;
            EXPECT_EQ(b.steep, a.steep) << what;
            EXPECT_EQ(b.tight, a.tight) << what;
            // Unequal counts were only noted above and the test went on, so the loop must stay
            // within the shorter list.
            for (std::size_t i = 0; i < std::min(a.segments, b.segments); ++i) {
                const double length = original.segments[i].length;
                EXPECT_NEAR(back.segments[i].length, length, r.lengthTolerance * length) << what << ", segment " << i + 1;
            }
            ASSERT_EQ(clean.segments.size(), original.segments.size()) << what;
            for (std::size_t i = 0; i < clean.segments.size(); ++i) {  // --split: each file alone
                const TrackSummary alone = walkText(clean.segments[i], options);
                // One segment alone has fewer steps to judge a gap by than the whole, so the same
                // allowance is made for it separately.
                if (alone.segments.size() != 1 && describeGapRule(options.gap, alone.gapReading).find("no rule can tell") != std::string::npos)
                    continue;
                ASSERT_EQ(alone.segments.size(), 1u) << what << ", --split file " << i + 1;
                const double length = original.segments[i].length;
                EXPECT_NEAR(alone.segments[0].length, length, r.lengthTolerance * length) << what << ", --split file " << i + 1;
            }
        }
    }
}

// Within metres of the route's path, the nearest of its points.
double nearestOnPath(const Route& route, double x, double y) {
    // Measured to the path's points and not to the lines between them, so the result can be a
    // little too large but never too small.
    double best = INFINITY;
    for (const auto& [px, py] : route.path) best = std::min(best, std::hypot(px - x, py - y));
    return best;
}

TEST(TrackPlaces, EachFigureGivesItsDistanceAlongAndItsPointOnTheRoute) {
    // 300 m level, a 6 % climb of 200 m, an arc of 40 m turning 90 degrees, 100 m level; then, 50 m on, 200 m more
    const Route rail = travel({{300, 0, 0, 0}, {200, 0, 0, 6}, {M_PI / 2 * 40, 1 / 40.0, 1 / 40.0, 0}, {100, 0, 0, 0}},
                              {8, 0, 0.002}, 12);
    // Starts at (250, -300), which is where the gap must be said to end.
    const Route after = travel({{200, 0, 0, 0}}, {8, 0, 0.002}, 13, 250, -300);
    TrackOptions options;
    // Limits that the 6 % climb and the 40 m arc both break, so that each gives one stretch.
    options.maxGrade = 4, options.minRadius = 100;
    const TrackSummary s = walkText(rail.text + after.text, options);
    ASSERT_EQ(s.segments.size(), 2u);
    const SegmentSummary& g = s.segments[0];
    // The arc begins after 300 m level and 200 m of climb, and a quarter turn at 40 m is 62.8 m
    // long.
    const double arcFrom = 500, arcTo = 500 + M_PI / 2 * 40;

    ASSERT_TRUE(g.steepestClimb && g.tightestCurve);
    // With a metre of slack, the start may lie from 299 to 481 m: a window starting later would
    // run off the top of the climb.
    EXPECT_GE(g.steepestClimb->at.along, 300 - 1);
    EXPECT_LE(g.steepestClimb->at.along, 500 - 20 + 1) << "the window starts on the climb";
    EXPECT_LT(nearestOnPath(rail, g.steepestClimb->at.x, g.steepestClimb->at.y), 0.2);
    // The route starts at a height of 30 m and rises from 300 m on, so a place at 400 m must be at
    // 36 m.
    EXPECT_NEAR(g.steepestClimb->at.z, 30 + 0.06 * (g.steepestClimb->at.along - 300), 0.2);
    EXPECT_GT(g.tightestCurve->at.along, arcFrom);
    EXPECT_LT(g.tightestCurve->at.along, arcTo);
    EXPECT_LT(nearestOnPath(rail, g.tightestCurve->at.x, g.tightestCurve->at.y), 0.2);

    ASSERT_EQ(s.steepStretches.size(), 1u);
    const Stretch& steep = s.steepStretches[0];
    // the first 20 m window over 4 % starts 20/3 m before the climb; the last ends as far past it
    EXPECT_NEAR(steep.from.along, 300 - 20.0 / 3, 1.5);
    // A window of 20 m with x metres on the climb rises 6x / 20 %, which reaches 4 % at x = 13.3.
    // The other 6.7 m may lie on the level, so the stretch runs from about 293.3 to 506.7 m.
    EXPECT_NEAR(steep.toAlong, 500 + 20.0 / 3, 1.5);
    EXPECT_LT(nearestOnPath(rail, steep.from.x, steep.from.y), 0.2);
    ASSERT_EQ(s.tightStretches.size(), 1u);
    EXPECT_NEAR(s.tightStretches[0].from.along, arcFrom, 12);
    EXPECT_NEAR(s.tightStretches[0].toAlong, arcTo, 12);
    // The stretch may begin up to 12 m early, but its worst point must be past the start of the
    // arc.
    EXPECT_GT(s.tightStretches[0].worstAt.along, arcFrom);

    ASSERT_EQ(s.gaps.size(), 1u);
    // Distances along are horizontal, and the gap starts exactly where the first segment ends. The
    // length along the slope would be about 0.36 m more over the climb.
    EXPECT_NEAR(s.gaps[0].from.along, g.horizontalLength, 1e-9);
    EXPECT_NEAR(s.gaps[0].to.x, 250, 0.01);
    EXPECT_NEAR(s.gaps[0].to.y, -300, 0.01);
    EXPECT_NEAR(std::hypot(s.gaps[0].from.x - rail.path.back().first, s.gaps[0].from.y - rail.path.back().second), 0, 0.2);

    // and the JSON summary carries the same places
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    JsonSummaryWriter json(out, "rail.dat");
    // The walk is run again with the writer listening; finish then needs the summary of that walk
    // and the options it ran with.
    const TrackSummary again = walkText(rail.text + after.text, options, &json);
    ASSERT_TRUE(json.finish(again, options)) << json.error();
    // The stream's text and size are sure to be up to date only once it is flushed or closed, so
    // this comes before the parse.
    std::fclose(out);
    const auto j = nlohmann::json::parse(std::string(text, size));
    // The buffer is the caller's to free, and the parse has already worked on a copy.
    std::free(text);
    // Equal to within a few last bits, so the JSON has to carry the numbers in full and the second
    // walk has to agree with the first.
    EXPECT_DOUBLE_EQ(j["segments"][0]["steepestClimb"]["at"]["along"], g.steepestClimb->at.along);
    EXPECT_DOUBLE_EQ(j["segments"][0]["tightestCurve"]["at"]["x"], g.tightestCurve->at.x);
    EXPECT_DOUBLE_EQ(j["steepStretches"][0]["from"]["y"], steep.from.y);
    EXPECT_DOUBLE_EQ(j["steepStretches"][0]["toAlong"], steep.toAlong);
    EXPECT_DOUBLE_EQ(j["tightStretches"][0]["worstAt"]["along"], s.tightStretches[0].worstAt.along);
    EXPECT_DOUBLE_EQ(j["gaps"][0]["from"]["along"], s.gaps[0].from.along);
    EXPECT_DOUBLE_EQ(j["gaps"][0]["to"]["z"], s.gaps[0].to.z);
}

// Guards against false alarms: sway, tick noise and tight curves must not be taken for something
// that happened to the traveller.
TEST(TrackRoute, TheDesignedRoutesHoldNoEvents) {
    // walked and driven, through arcs down to 40 m and S-curves: none is a turn-round, a fall or a vehicle
    unsigned seed = 31;
    for (const RouteCase& c : routeCases) {
        const TrackSummary s = walkText(travel(c.pieces, c.walk, seed++).text, TrackOptions{});
        EXPECT_EQ(s.eventCount, 0u) << c.name;
    }
    // The seeds run on from the loop above, so these routes get noise of their own.
    for (const AlignmentCase& c : alignmentCases) {
        const TrackSummary s = walkText(travel(c.pieces, walking, seed++).text, TrackOptions{});
        EXPECT_EQ(s.eventCount, 0u) << c.name;
    }
}

}  // namespace
