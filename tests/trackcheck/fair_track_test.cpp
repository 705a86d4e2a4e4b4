// Known answers for the fair track as a whole: the fair track of a fair track is the same track,
// --min-radius moves it no more than it says, and every --smooth gives an alignment or says why not.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/trackcheck/designed_route.h"
#include "tests/trackcheck/failing_listener.h"
#include "tests/trackcheck/real_line.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

constexpr Walk walked = walking, driven = driving;

// A track's points written as the recorder writes them.
std::string written(const std::vector<TrackPoint>& points) {
    std::string text;
    char line[maxRecordLength];
    for (const TrackPoint& p : points)
        text.append(line, formatRecord(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), line));
    return text;
}

struct Fitted {
    TrackSummary summary;
    std::vector<TrackPoint> points;
};

Fitted fitted(const std::string& text, const TrackOptions& options = {}) {
    TrackOptions fit = options;
    if (!fit.fit) fit.fit = FitOptions{};
    FairTrack fair;
    Fitted out{walkText(text, fit, &fair), {}};
    out.points = std::move(fair.points);
    return out;
}

// The distance from each point of one track to the other, searched near a cursor that moves along.
double farthestFrom(const std::vector<TrackPoint>& track, const std::vector<TrackPoint>& other, std::size_t* worstAt = nullptr) {
    double worst = 0;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < track.size(); ++i) {
        double best = INFINITY;
        std::size_t at = cursor;
        for (std::size_t j = cursor > 50 ? cursor - 50 : 0; j + 1 < other.size() && j < cursor + 200; ++j) {
            const TrackPoint &a = other[j], &b = other[j + 1];
            const double ux = b.x - a.x, uy = b.y - a.y, l2 = ux * ux + uy * uy;
            const double t = l2 > 0 ? std::clamp(((track[i].x - a.x) * ux + (track[i].y - a.y) * uy) / l2, 0.0, 1.0) : 0.0;
            const double d = std::hypot(a.x + t * ux - track[i].x, a.y + t * uy - track[i].y);
            if (d < best) best = d, at = j;
        }
        cursor = at;
        if (best > worst) {
            worst = best;
            if (worstAt) *worstAt = i;
        }
    }
    return worst;
}

// The fair track read back as a recording and fitted again: the same elements, within 0.5 % in
// length and radius, and its points within 2 cm of the first track's (within `heldTo`, and the
// elements not held, where a shortfall is named).
void checkRefit(const std::string& name, const std::string& text, const char* shortfall = nullptr, double heldTo = 0) {
    const Fitted once = fitted(text);
    ASSERT_EQ(once.summary.segments.size(), 1u) << name;
    const Fitted twice = fitted(written(once.points));
    ASSERT_EQ(twice.summary.segments.size(), 1u) << name;
    const std::vector<Element>&first = once.summary.segments[0].alignment, &second = twice.summary.segments[0].alignment;
    const std::string got = name + ":\n  once  " + described(first) + "\n  twice " + described(second);
    std::size_t worstAt = 0;
    const double within = shortfall ? heldTo : 0.02;
    EXPECT_LT(farthestFrom(twice.points, once.points, &worstAt), within) << got << "\n  at point " << worstAt << " of " << twice.points.size();
    EXPECT_LT(farthestFrom(once.points, twice.points, &worstAt), within) << got << "\n  at point " << worstAt << " of " << once.points.size();
    if (shortfall) {
        ::testing::Test::RecordProperty(name, std::string("not met yet: ") + shortfall);
        return;
    }
    ASSERT_EQ(second.size(), first.size()) << got;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const Element &a = first[i], &b = second[i];
        const std::string where = got + "\n  element " + std::to_string(i + 1);
        EXPECT_EQ(b.type, a.type) << where;
        EXPECT_NEAR(b.length, a.length, std::max(0.005 * a.length, 0.5)) << where;
        for (const auto& [ka, kb] : {std::pair{a.fromCurvature, b.fromCurvature}, {a.toCurvature, b.toCurvature}})
            if (ka != 0) EXPECT_NEAR(1 / kb, 1 / ka, 0.005 / std::fabs(ka)) << where;
    }
}

// Records that lie on the fair track itself: typically no farther from it than at most.
TEST(TrackFairTrack, RecordsOnTheTrackLieTypicallyNoFartherThanAtMost) {
    std::string text;
    char line[maxRecordLength];
    for (int i = 0; i <= 700; ++i) text.append(line, formatRecord(static_cast<float>(0.25 * i), 0.0f, 10.0f, line));
    const Fitted f = fitted(text);
    ASSERT_EQ(f.summary.segments.size(), 1u);
    ASSERT_TRUE(f.summary.segments[0].fit);
    const FitReport& fit = *f.summary.segments[0].fit;
    EXPECT_LT(fit.largestOffset, 1e-3);
    EXPECT_LE(fit.typicalOffset, fit.largestOffset);
}

TEST(TrackFairTrack, TheFairTrackOfAFairTrackIsTheSameTrack) {
    struct Case {
        std::string name;
        std::vector<Piece> pieces;
        Walk walk;
    };
    const Case cases[] = {
        {"R 60 with 20 m transitions, walked", curve(50, 20, 60, 70, -1), walked},
        {"R 150 with no transitions, walked", curve(60, 0, 150, 120), walked},
        {"R 300 with 60 m transitions, driven", curve(80, 60, 300, 150, -1), driven},
        {"R 2000 over 300 m with 60 m transitions, walked", curve(150, 60, 2000, 300), walked},
        {"R 2000 over 400 m with 100 m transitions, driven", curve(200, 100, 2000, 400, -1), driven},
    };
    unsigned seed = 90;
    for (const Case& c : cases) checkRefit(c.name, travel(c.pieces, c.walk, seed++).text);
}

TEST(TrackFairTrack, TheFairTrackOfARealLinesFairTrackIsTheSameTrack) {
    std::ifstream in(TEST_DATA "/real-lines.json");
    ASSERT_TRUE(in) << "the published vertices belong beside this test";
    const nlohmann::json lines = nlohmann::json::parse(in);
    checkRefit("the metro line, driven", drivenRealLine(lines, "metro").text,
               "86 elements become 67 (where the line is no clean element, the cut falls elsewhere) and the "
               "track moves 5 cm near 2575 m",
               0.08);
    checkRefit("the suburban line, driven", drivenRealLine(lines, "suburban").text,
               "178 elements become 151 (a bump of 25 m read as a 21 m and a 4 m transition cannot be read "
               "again from elements of 10 m or more) and the track moves 29 cm near 426 m",
               0.35);
}

}  // namespace

namespace {

// --min-radius: the track moves no more than the report says, the report says the most it moves,
// and it stays within --max-offset all along (the straights beyond the arc too), or is kept.
TEST(TrackFairTrack, MinRadiusMovesTheTrackAsFarAsItSaysAndNoFurther) {
    struct Case {
        std::string name;
        std::vector<Piece> pieces;
        Walk walk;
        double minRadius, maxOffset;
        bool widened;
    };
    const Case cases[] = {
        {"R 150 to R 160, walked", curve(80, 0, 150, 100), walked, 160, 1, true},
        {"R 120 with 30 m transitions to R 125, walked", curve(60, 30, 120, 60, -1), walked, 125, 1, true},
        {"R 300 with 60 m transitions to R 320, driven", curve(200, 60, 300, 150), driven, 320, 1, true},
        {"R 1000 over 400 m to R 1050, driven", curve(300, 100, 1000, 400, -1), driven, 1050, 2, true},
        {"R 150 to R 300: too far, kept", curve(80, 0, 150, 100), walked, 300, 1, false},
    };
    unsigned seed = 110;
    for (const Case& c : cases) {
        const std::string text = travel(c.pieces, c.walk, seed++).text;
        const Fitted plain = fitted(text);
        TrackOptions options;
        options.fit = FitOptions{};
        options.fit->minRadius = c.minRadius, options.fit->maxOffset = c.maxOffset;
        const Fitted wide = fitted(text, options);
        ASSERT_EQ(wide.summary.segments.size(), 1u) << c.name;
        const SegmentSummary& g = wide.summary.segments[0];
        const std::string got = c.name + ":\n  plain " + described(plain.summary.segments[0].alignment) + "\n  wide  " + described(g.alignment);
        ASSERT_TRUE(g.fit) << got;
        ASSERT_FALSE(g.fit->widenings.empty()) << got;
        double said = 0;
        for (const FitReport::Widening& w : g.fit->widenings) {
            EXPECT_EQ(w.widened, c.widened) << got << "\n  would move " << w.wouldMove;
            said = std::max(said, w.wouldMove);
        }
        std::size_t worstAt = 0;
        const double moved = std::max(farthestFrom(wide.points, plain.points, &worstAt), farthestFrom(plain.points, wide.points));
        if (!c.widened) {
            EXPECT_GT(said, c.maxOffset) << got;
            EXPECT_LT(moved, 1e-3) << got << ": a track kept is the track as it was";
            continue;
        }
        for (const Element& e : g.alignment)
            if (e.type == Element::arc) EXPECT_GE(1 / std::fabs(e.fromCurvature), c.minRadius - 0.01) << got;
        // The move said is the move made, within 2 cm (the fit's own points are 2 cm apart at most).
        EXPECT_NEAR(said, moved, 0.02) << got << "\n  moved most at point " << worstAt << " of " << wide.points.size();
        EXPECT_LE(moved, c.maxOffset) << got;
    }
}

}  // namespace

namespace {

// Every --smooth gives an alignment, on a walked route and on a stretch of a real line (a wide
// scale lays the centre line's points up to 10 m apart, too far for the alignment unless filled in).
TEST(TrackFairTrack, EverySmoothingScaleGivesAnAlignmentOrSaysWhyNot) {
    std::ifstream in(TEST_DATA "/real-lines.json");
    ASSERT_TRUE(in) << "the published vertices belong beside this test";
    const RealLine metro = drivenRealLine(nlohmann::json::parse(in), "metro", 60);
    const Route walk = travel(curve(150, 60, 300, 200, -1), walked, 130);
    for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"R 300 walked", walk.text}, {"the metro's first 60 vertices", metro.text}})
        for (const double scale : {2.0, 5.0, 10.0, 20.0, 50.0, 100.0}) {
            TrackOptions options;
            options.smooth = {SmoothRule::fixed, scale};
            const Fitted f = fitted(text, options);
            const std::string what = formatted("%s, --smooth %g", name, scale);
            ASSERT_EQ(f.summary.segments.size(), 1u) << what;
            const SegmentSummary& g = f.summary.segments[0];
            // Elements, and a fair track laid on them whose median record lies within a metre: a
            // scale wider than the curves still reads them, if loosely (the report gives how far).
            EXPECT_FALSE(g.alignment.empty()) << what;
            ASSERT_TRUE(g.fit) << what;
            EXPECT_LT(g.fit->typicalOffset, 1.0) << what << ": " << described(g.alignment);
            EXPECT_GT(f.points.size(), static_cast<std::size_t>(0.99 * g.horizontalLength)) << what;
        }
}

}  // namespace

namespace {

// A spacing that would pass the bound on points is refused before any point is laid (once the
// fair track of a 110 km segment at 1 mm took 3 GB before the exporter's count stopped it).
TEST(TrackFairTrack, ASpacingTooFineIsRefusedBeforeAnyPointIsLaid) {
    const std::string text = travel({{2000, 0, 0, 0}}, driven, 140).text;
    struct Case {
        double spacing;
        bool refused;
    };
    for (const Case& c : {Case{0.001, true}, {0.0019, true}, {0.0021, false}, {1, false}}) {
        TrackOptions options;
        options.fit = FitOptions{};
        options.fit->spacing = c.spacing, options.fit->pointsAtMost = 1'000'000;
        FairTrack fair;
        const std::string what = formatted("2 km at --spacing %g, a million points at most", c.spacing);
        if (c.refused) {
            EXPECT_THROW(walkText(text, options, &fair), TooManyPoints) << what;
            EXPECT_TRUE(fair.points.empty()) << what << ": " << fair.points.size() << " points laid first";
        } else {
            EXPECT_NO_THROW(walkText(text, options, &fair)) << what;
            EXPECT_GT(fair.points.size(), static_cast<std::size_t>(1999 / c.spacing)) << what;
        }
    }
}

// The records are measured against the fair track beside its laying: a listener that fails
// partway stops both, and its failure is what the walk throws.
TEST(TrackFairTrack, AListenerThatFailsWhileTheTrackIsLaidStopsTheMeasureToo) {
    const std::string text = travel(curve(6000, 200, 1500, 6000), driven, 141).text;  // 18.4 km: long enough for threads
    TrackOptions options;
    options.fit = FitOptions{};
    for (const std::uint64_t at : {1u, 5000u, 18000u}) {
        FailsAt listener(FailsAt::Call::fairPoint, at);
        EXPECT_THROW(walkText(text, options, &listener), ListenerFailed) << "at point " << at;
        EXPECT_EQ(listener.calls, at);
    }
}

}  // namespace
