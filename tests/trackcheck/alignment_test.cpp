// Known answers for the alignment and the fair track on designed routes of every scale: arcs
// from R 30 to R 5000, transitions of 0 to 200 m, segments from 400 m to 10 km, walked with
// sway and driven.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/trackcheck/designed_route.h"
#include "trackcheck/alignment/diagram.h"
#include "trackcheck/alignment/plan_fit.h"
#include "trackcheck/alignment/steps.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

constexpr Walk walked = walking, driven = driving;

struct PlanCase {
    std::string name;
    std::vector<Piece> pieces;
    Walk walk;
};

std::vector<PlanCase> planCases() {
    std::vector<PlanCase> cases = {
        {"a hairpin of R 30, walked", curve(40, 0, 30, M_PI * 30), walked},
        {"R 60 with 20 m transitions, walked", curve(50, 20, 60, 70, -1), walked},
        {"R 150 with no transitions, walked", curve(60, 0, 150, 120), walked},
        {"R 300 with 60 m transitions, walked", curve(80, 60, 300, 150, -1), walked},
        {"R 2000 over 300 m with 60 m transitions, walked", curve(150, 60, 2000, 300), walked},
        {"R 600 with 200 m transitions, driven", curve(200, 200, 600, 250, -1), driven},
        {"R 1500 with 150 m transitions, driven", curve(200, 150, 1500, 300), driven},
        {"R 5000 over 300 m with 100 m transitions, driven", curve(300, 100, 5000, 300, -1), driven},
        {"a 120 m transition into R 400, driven", curve(100, 120, 400, 100), driven},
        {"a reverse curve, R 150 left into R 200 right through a transition, walked",
         {{60, 0, 0, 0}, {30, 0, 1 / 150.0, 0}, {60, 1 / 150.0, 1 / 150.0, 0}, {50, 1 / 150.0, -1 / 200.0, 0},
          {60, -1 / 200.0, -1 / 200.0, 0}, {30, -1 / 200.0, 0, 0}, {60, 0, 0, 0}},
         walked},
        {"a reverse curve with a straight between, driven",
         {{100, 0, 0, 0}, {60, 0, 1 / 300.0, 0}, {100, 1 / 300.0, 1 / 300.0, 0}, {60, 1 / 300.0, 0, 0}, {80, 0, 0, 0},
          {60, 0, -1 / 250.0, 0}, {100, -1 / 250.0, -1 / 250.0, 0}, {60, -1 / 250.0, 0, 0}, {100, 0, 0, 0}},
         driven},
        {"a compound curve, R 500 straight into R 200, driven",
         {{100, 0, 0, 0}, {150, 1 / 500.0, 1 / 500.0, 0}, {120, 1 / 200.0, 1 / 200.0, 0}, {100, 0, 0, 0}}, driven},
        {"R 1000 on a 2 km segment, walked", curve(700, 100, 1000, 400, -1), walked},
    };
    // A 10 km drive: curves of R 800 to R 3000 between long straights.
    std::vector<Piece> drive;
    const double radii[] = {800, -1200, 3000, -900, 1500};
    for (const double r : radii) {
        const double k = 1 / r;
        for (const Piece& p : std::vector<Piece>{{900, 0, 0, 0}, {120, 0, k, 0}, {500, k, k, 0}, {120, k, 0, 0}}) drive.push_back(p);
    }
    drive.push_back({800, 0, 0, 0});
    cases.push_back({"a 10 km drive with five curves", drive, driven});
    // The 10 km drive's curves driven `count` times over, then 3 km of straight.
    auto laps = [&drive](int count) {
        std::vector<Piece> pieces;
        for (int lap = 0; lap < count; ++lap) pieces.insert(pieces.end(), drive.begin(), drive.end() - 1);
        pieces.push_back({3000, 0, 0, 0});
        return pieces;
    };
    // Past 20 km a segment is fitted a window at a time: no element may end where a window does.
    cases.push_back({"a 33 km drive, fifteen curves", laps(3), driven});
    // Past 40 km each window is tried only where its first reading lies near it: a designed line is.
    cases.push_back({"a 52 km drive, thirty curves", laps(6), driven});
    // Windows of 40 km (the route read every 2 m): a window that began inside a curve read its
    // part of the curve alone.
    cases.push_back({"a 200 km drive, 120 curves", laps(24), driven});
    // Windows of a single curve each, their seams as close as seams come: each is fitted again.
    std::vector<Piece> sparse{{9000, 0, 0, 0}};
    for (int curve = 0; curve < 5; ++curve) {
        const double k = (curve % 2 ? -1 : 1) / 1500.0;
        for (const Piece& p : std::vector<Piece>{{120, 0, k, 0}, {500, k, k, 0}, {120, k, 0, 0}, {18000, 0, 0, 0}}) sparse.push_back(p);
    }
    cases.push_back({"a 94 km line of five curves 19 km apart", sparse, driven});
    return cases;
}

void checkPlan(const PlanCase& c, unsigned seed) {
    {
        const Route route = travel(c.pieces, c.walk, seed);
        FairTrack fair;
        const TrackSummary s = walkedWithFit(route.text, fair);
        ASSERT_EQ(s.segments.size(), 1u) << c.name;
        const std::vector<Element>& found = s.segments[0].alignment;
        const std::string got = described(found);
        ASSERT_EQ(found.size(), c.pieces.size()) << c.name << ": " << got;
        double from = 0, tightest = INFINITY, horizontal = 0;
        for (const Piece& p : c.pieces) horizontal += p.length;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Piece& piece = c.pieces[i];
            const Element& e = found[i];
            const std::string where = c.name + ", element " + std::to_string(i + 1) + ": " + got;
            EXPECT_EQ(e.type, typeOf(piece)) << where;
            EXPECT_GE(e.toDistance - e.fromDistance, 10) << where;
            if (i + 1 < found.size()) {
                EXPECT_NEAR(e.toDistance, from + piece.length, 5) << where;
            }
            if (e.type == Element::arc && typeOf(piece) == Element::arc) {
                EXPECT_NEAR(1 / e.fromCurvature, 1 / piece.fromCurvature, 0.02 / std::fabs(piece.fromCurvature)) << where;
                tightest = std::min(tightest, 1 / std::fabs(e.fromCurvature));
            }
            if (e.type == Element::transition && typeOf(piece) == Element::transition) {
                EXPECT_NEAR(e.toDistance - e.fromDistance, piece.length, std::max(5.0, 0.1 * piece.length)) << where;
                EXPECT_EQ(e.fromCurvature > 0, piece.fromCurvature > 0) << where;
                EXPECT_EQ(e.toCurvature > 0, piece.toCurvature > 0) << where;
            }
            from += piece.length;
        }
        // The fair track: on the route, its ends at the route's, as long, turning no faster than its tightest arc.
        const double within = c.walk.swayScale > 0 ? 0.10 : 0.05;
        ASSERT_GT(fair.points.size(), 100u) << c.name;
        std::size_t cursor = 0;
        double worst = 0, length = 0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < fair.points.size(); ++i) {
            const double off = offPath(route, fair.points[i].x, fair.points[i].y, cursor);
            if (off > worst) worst = off, worstAt = i;
            if (i > 0) length += std::hypot(fair.points[i].x - fair.points[i - 1].x, fair.points[i].y - fair.points[i - 1].y);
        }
        EXPECT_LT(worst, within) << c.name << ", fair point " << worstAt << " of " << fair.points.size();

        EXPECT_NEAR(length, horizontal, 0.001 * horizontal) << c.name;
        const auto [startX, startY] = route.path.front();
        const auto [endX, endY] = route.lastRecorded;  // a tick's travel may lie beyond it, unrecorded
        EXPECT_LT(std::hypot(fair.points.front().x - startX, fair.points.front().y - startY), 0.2) << c.name << ": start";
        EXPECT_LT(std::hypot(fair.points.back().x - endX, fair.points.back().y - endY), 0.2) << c.name << ": end";
        for (std::size_t i = 2; i < fair.points.size(); ++i) {
            const TrackPoint &a = fair.points[i - 2], &b = fair.points[i - 1], &p = fair.points[i];
            const double turn = std::fabs(std::remainder(std::atan2(p.y - b.y, p.x - b.x) - std::atan2(b.y - a.y, b.x - a.x), 2 * M_PI));
            const double spacing = std::hypot(p.x - b.x, p.y - b.y);
            // and the turn a 32-bit float's rounding at these coordinates adds over one spacing: each
            // of the three points off by half a step in x and in y, the middle one counting twice
            const double step = std::ldexp(1.0f, std::ilogb(std::max(std::fabs(p.x), std::fabs(p.y))) - 23);
            const double rounding = 2 * std::sqrt(2.0) * step / spacing;
            if (std::isfinite(tightest)) {
                EXPECT_LE(turn, spacing / tightest + 0.002 + rounding) << c.name << ", fair point " << i;
            }
        }
    }
}

TEST(TrackAlignmentScales, EachDesignedRouteGivesItsElementsAndAFairTrackOnIt) {
    unsigned seed = 40;
    for (const PlanCase& c : planCases()) checkPlan(c, seed++);
}

// Elements all too short to stand (a stretch of a route that is no track) leave one element, not none.
TEST(TrackAlignmentTidy, ElementsAllTooShortLeaveOneNotNone) {
    std::vector<PlanElement> elements = {{Element::transition, 5, 6, 0.3, 4, 0, 0.02}, {Element::arc, 9, 7, 0.4, 3, 0.02, 0.02},
                                         {Element::straight, 12, 8, 0.4, 2, 0, 0}};
    alignment_steps::tidy(elements);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_DOUBLE_EQ(elements[0].length, 9);
    EXPECT_DOUBLE_EQ(elements[0].x, 5);
}

// An element walked to its end, in one stride or a metre at a time, lies where its curvature
// integrated finely puts it (Simpson's rule on 200,000 steps), its heading's cosine and sine with it.
TEST(TrackAlignmentWalk, AnElementWalkedLiesWhereItsCurvatureIntegratedPutsIt) {
    struct Case {
        const char* name;
        PlanElement e;
    };
    const Case cases[] = {
        {"a transition into R 30 over 60 m", {Element::transition, 10, -5, 0.3, 60, 0, 1 / 30.0}},
        {"a reverse transition, R 300 left to R 200 right over 150 m", {Element::transition, 0, 0, -2, 150, 1 / 300.0, -1 / 200.0}},
        {"a transition into R 5000 over 400 m", {Element::transition, 1e5, 2e5, 1, 400, 0, 1 / 5000.0}},
        {"a transition out of R 8 over 40 m (turns past the series' reach)", {Element::transition, 0, 0, 0, 40, 1 / 8.0, 0}},
        {"an arc of R 120 over 300 m", {Element::arc, 3, 4, 0.5, 300, 1 / 120.0, 1 / 120.0}},
        {"an arc of R 20,000 over 2 km", {Element::arc, 0, 0, -1, 2000, -1 / 20000.0, -1 / 20000.0}},
    };
    for (const Case& c : cases) {
        const PlanElement& e = c.e;
        const int steps = 200000;
        const double h = e.length / steps;
        double x = e.x, y = e.y;
        for (int i = 0; i < steps; ++i) {
            const double u = i * h, a = e.headingAt(u), m = e.headingAt(u + h / 2), b = e.headingAt(u + h);
            x += h / 6 * (std::cos(a) + 4 * std::cos(m) + std::cos(b)), y += h / 6 * (std::sin(a) + 4 * std::sin(m) + std::sin(b));
        }
        ElementWalk stride(e);
        const Along& at = stride.to(e.length);
        EXPECT_NEAR(at.x, x, 1e-7) << c.name;
        EXPECT_NEAR(at.y, y, 1e-7) << c.name;
        EXPECT_NEAR(at.cosHeading, std::cos(e.headingAt(e.length)), 1e-11) << c.name;
        EXPECT_NEAR(at.sinHeading, std::sin(e.headingAt(e.length)), 1e-11) << c.name;
        ElementWalk metres(e);
        for (double t = 1; t < e.length; t += 1) metres.to(t);
        const Along& end = metres.to(e.length);
        EXPECT_NEAR(end.x, x, 1e-7) << c.name << ", a metre at a time";
        EXPECT_NEAR(end.y, y, 1e-7) << c.name << ", a metre at a time";
        EXPECT_NEAR(end.sinHeading, std::sin(e.headingAt(e.length)), 1e-11) << c.name << ", a metre at a time";
    }
}

// A fit's trial may make a wild element (this one came from a refit of a thinned recording: 12 km
// long, its curvature reaching -5.8e6 /m): walking it takes the work of its length, not of its
// curvature, which hung the read for hours when the step shrank with the curvature.
TEST(TrackAlignmentWalk, AWildTrialElementIsWalkedInWorkOfItsLength) {
    const PlanElement wild{Element::transition, 1805.4, -353.5, -27.37, 11960.87, 51.29, -5844148.09};
    const auto start = std::chrono::steady_clock::now();
    double x = 0, y = 0;
    for (int i = 0; i < 10; ++i) pointAlong(wild, wild.length, x, y);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5) << "ten walks of 12 km take a few milliseconds at a metre a step";
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

// Nor does a fit lay an element longer than twice its samples' path, however wild its start.
TEST(TrackAlignmentWalk, AFitKeepsEachElementWithinTwiceItsSamplesPath) {
    std::vector<PlanSample> samples;
    std::vector<double> along;
    for (int i = 0; i <= 200; ++i) samples.push_back({static_cast<double>(i), 0}), along.push_back(i);
    const std::vector<PlanElement> wild{{Element::transition, 0, 0, 0, 1e9, 0, 1e-6}};
    const auto start = std::chrono::steady_clock::now();
    const PlanFit fit = fitPlan(wild, samples, along, 0, PlanEnds{samples.front(), samples.back()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(fit.elements.size(), 1u);
    EXPECT_LE(fit.elements[0].length, 2 * 200 + 100);
    EXPECT_LT(seconds, 5);
}

// A window whose reading fails (out of memory, say) fails the whole reading with its reason,
// whichever thread read it, rather than ending the program.
TEST(TrackAlignmentWindows, AWindowThatFailsFailsTheReadingNotTheProgram) {
    std::vector<RoutePoint> route;
    for (int i = 0; i <= 60000; ++i) route.push_back({static_cast<double>(i), static_cast<double>(i), 0, 0, static_cast<std::uint64_t>(i + 1)});
    const Diagram d = resample(route);
    const alignment_steps::PlanReader failing = [](const Diagram&, double, const AlignmentOptions&) -> PlanFit {
        throw std::runtime_error("no room for this window");
    };
    EXPECT_THROW(alignment_steps::readInWindows(d, 1e-3, AlignmentOptions{}, 20000, failing), std::runtime_error);
}

// A noise-free heading diagram a metre a sample, of pieces given as (samples, turn a sample).
Diagram diagramOf(const std::vector<std::pair<std::size_t, double>>& pieces) {
    Diagram d;
    double heading = 0, x = 0, y = 0;
    for (const auto& [samples, turn] : pieces)
        for (std::size_t i = 0; i < samples; ++i) {
            d.xy.push_back({x, y}), d.z.push_back(0), d.heading.push_back(heading), d.lines.push_back(d.xy.size());
            x += std::cos(heading), y += std::sin(heading), heading += turn;
        }
    return d;
}

// Windows of 20,000 samples meet in the middle of the straight nearest each 20,000th, wherever
// that middle lies, or where the only straight is too near the end, where two pieces meet: never
// inside a curve where a straight will do, and never a cut left out.
TEST(TrackAlignmentWindows, WindowsMeetInTheMiddleOfTheNearestStraight) {
    constexpr double a = 1 / 2000.0;
    struct Case {
        std::string name;
        std::vector<std::pair<std::size_t, double>> pieces;
        std::vector<std::pair<std::size_t, std::size_t>> cutsWithin;  // each cut's samples, first and last
    };
    const Case cases[] = {
        {"a straight whose middle is the aim", {{18000, 0}, {1000, a}, {2000, 0}, {20000, -a}}, {{0, 0}, {20000, 20000}, {41000, 41000}}},
        {"a straight whose middle is a sample past it",
         {{18001, 0}, {1000, a}, {2000, 0}, {19999, -a}},
         {{0, 0}, {20001, 20001}, {41000, 41000}}},
        {"a straight either side of the aim, the nearer taken",
         {{18000, 0}, {1000, a}, {1000, 0}, {1500, a}, {4000, 0}, {20000, -a}},
         {{0, 0}, {19500, 19500}, {45500, 45500}}},
        {"the only straight too near the end: where two pieces meet",
         {{20000, 0}, {500, a}, {18500, -a}, {5000, a}, {1000, 0}, {9000, a}},
         {{0, 0}, {15020, 19980}, {39000, 39000}, {54000, 54000}}},
    };
    for (const Case& c : cases) {
        const std::vector<std::size_t> cuts = alignment_steps::windowCuts(diagramOf(c.pieces), 1e-4, 20000);
        ASSERT_EQ(cuts.size(), c.cutsWithin.size()) << c.name;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_GE(cuts[i], c.cutsWithin[i].first) << c.name << ", cut " << i;
            EXPECT_LE(cuts[i], c.cutsWithin[i].second) << c.name << ", cut " << i;
        }
    }
}

// Each curve of a window fitted again where the fit of its stretch makes that stretch's
// elements fewer, the held ones before the curve among them: the next curve is looked for
// among the elements there are.
TEST(TrackAlignmentWindows, ACurveFittedAgainIntoFewerElementsLeavesAWholeFit) {
    const Diagram d = diagramOf({{400, 0}});
    std::vector<PlanElement> elements;
    double s = 0;
    for (int i = 0; i < 7; ++i) {
        const bool arc = i % 2 == 1;
        const double k = arc ? 6.4e-5 : 0, length = i == 6 ? 100 : 50;  // arcs that stray 2 cm from their chord
        PlanElement e{arc ? Element::arc : Element::straight, s, 0, 0, length, k, k};
        e.held = arc;
        elements.push_back(e);
        s += length;
    }
    std::vector<double> along(d.size());
    for (std::size_t j = 0; j < along.size(); ++j) along[j] = static_cast<double>(j);
    const PlanFit fit = fitPlan(elements, d.xy, along, 0, PlanEnds{d.xy.front(), d.xy.back()});
    ASSERT_EQ(fit.elements.size(), 7u);
    const PlanFit polished = alignment_steps::polished(fit, d, AlignmentOptions{});
    ASSERT_FALSE(polished.elements.empty());
    ASSERT_EQ(polished.elementOf.size(), d.size());
    for (const std::size_t e : polished.elementOf) EXPECT_LT(e, polished.elements.size());
    double worst = 0;
    for (const double offset : polished.offset) worst = std::max(worst, std::fabs(offset));
    EXPECT_LT(worst, 0.03);
}

// One segment of 3,000 km (a record every 3 m, gently winding and climbing): it still gets its
// alignment, read a window at a time, end to end with no element missing between windows, and its grades.
TEST(TrackLongSegments, AThreeThousandKmSegmentGetsItsAlignment) {
    std::string text;
    char line[maxRecordLength];
    double x = 0, y = 0, heading = 0;
    constexpr int records = 1000000;
    constexpr double step = 3, wave = 40000;  // metres: curves of about R 21 km, left and right
    for (int i = 0; i < records; ++i) {
        heading = 0.3 * std::sin(2 * M_PI * i * step / wave);
        x += step * std::cos(heading), y += step * std::sin(heading);
        text.append(line, formatRecord(static_cast<float>(x - 1.5e6), static_cast<float>(y), static_cast<float>(20 + 0.002 * i * step), line));
    }
    const TrackSummary s = walkText(text, TrackOptions{});
    ASSERT_EQ(s.segments.size(), 1u);
    const SegmentSummary& g = s.segments[0];
    EXPECT_NEAR(g.horizontalLength, 3e6, 3e3);
    ASSERT_GE(g.alignment.size(), 100u) << "a curve every 20 km";
    EXPECT_NEAR(g.alignment.back().toDistance - g.alignment.front().fromDistance, g.horizontalLength, 100);
    for (std::size_t i = 0; i + 1 < g.alignment.size(); ++i) EXPECT_NEAR(g.alignment[i].toDistance, g.alignment[i + 1].fromDistance, 1e-6);
    ASSERT_FALSE(g.gradeSections.empty());
    for (const GradeSection& grade : g.gradeSections) EXPECT_NEAR(grade.percent, 0.2, 0.05);
}

}  // namespace
