// Known answers for the heights: designed grades joined by vertical curves of known length,
// walked with sway and driven, read back as grade sections, and the fair track's heights on them.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/trackcheck/designed_route.h"
#include "trackcheck/alignment/profile.h"
#include "trackcheck/centre_line.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

// A grade held between two points where grades meet (or the route's ends).
struct Leg {
    double length, percent;
};

struct HeightCase {
    std::string name;
    std::vector<Leg> legs;
    std::vector<double> curves;  // the vertical curve's length at each meeting of two legs, centred on it
    Walk walk;
    double curvature = 0;  // of the route in plan, all along
    const char* shortfall = nullptr;  // what is not met yet: then only the grades and where they meet are held
};

// The pieces of route: each leg's grade, and a parabola (grade changing linearly) across each meeting.
std::vector<Piece> piecesOf(const HeightCase& c) {
    std::vector<Piece> pieces;
    for (std::size_t k = 0; k < c.legs.size(); ++k) {
        const double before = k > 0 ? c.curves[k - 1] / 2 : 0, after = k + 1 < c.legs.size() ? c.curves[k] / 2 : 0;
        pieces.push_back({c.legs[k].length - before - after, c.curvature, c.curvature, c.legs[k].percent});
        if (after > 0) pieces.push_back({2 * after, c.curvature, c.curvature, c.legs[k].percent, c.legs[k + 1].percent});
    }
    return pieces;
}

std::vector<HeightCase> heightCases() {
    constexpr Walk walked = walking, driven = driving;
    return {
        {"level into +1.5 % over a 100 m curve, walked", {{200, 0}, {250, 1.5}}, {100}, walked},
        {"+1.5 % into -2.5 % with no curve, walked", {{200, 1.5}, {200, -2.5}}, {0}, walked},
        {"-2.5 % into +3.5 % over a 400 m curve, driven", {{700, -2.5}, {800, 3.5}}, {400}, driven},
        {"a 200 m walk: level into +3.5 % over a 60 m curve", {{100, 0}, {100, 3.5}}, {60}, walked},
        {"driven at 50 m/s: +1.5 % into -2.5 % over a 100 m curve, then level with none",
         {{1000, 1.5}, {1000, -2.5}, {1000, 0}}, {100, 0}, Walk{50, 0, 0.01}},
        {"level, +3.5 %, level over 100 m curves on an R 1000 arc, walked", {{600, 0}, {500, 3.5}, {600, 0}}, {100, 100}, walked,
         1 / 1000.0},
        {"a 10 km drive: level, +1.5 %, -2.5 %, +3.5 %, level, over curves of 0, 100, 400 and 100 m",
         {{2000, 0}, {2000, 1.5}, {2000, -2.5}, {2000, 3.5}, {2000, 0}}, {0, 100, 400, 100}, driven},
    };
}

std::string described(const std::vector<GradeSection>& sections) {
    std::string out;
    for (const GradeSection& g : sections)
        out += formatted("%+.2f %% %.1f-%.1f (curve %.0f); ", g.percent, g.fromDistance, g.toDistance, g.curveAfter);
    return out;
}

TEST(TrackHeights, EachDesignedProfileGivesItsGradesVerticalCurvesAndAFairTrackOnIt) {
    unsigned seed = 70;
    for (const HeightCase& c : heightCases()) {
        const Route route = travel(piecesOf(c), c.walk, seed++);
        FairTrack fair;
        const TrackSummary s = walkedWithFit(route.text, fair);
        ASSERT_EQ(s.segments.size(), 1u) << c.name;
        const std::vector<GradeSection>& found = s.segments[0].gradeSections;
        const std::string got = c.name + ": " + described(found);
        ASSERT_EQ(found.size(), c.legs.size()) << got;
        double meeting = 0;
        for (std::size_t k = 0; k < found.size(); ++k) {
            const std::string where = got + " section " + std::to_string(k + 1);
            EXPECT_NEAR(found[k].percent, c.legs[k].percent, 0.1) << where;
            meeting += c.legs[k].length;
            if (k + 1 == found.size()) break;
            // Where the grades meet, within 3 m; the curve's length within 5 % or 5 m (the fit's
            // steps are half a metre, and a curve shorter than the centre line's blur, 12 m at the
            // default scale, is measured through it).
            EXPECT_NEAR(found[k].toDistance, meeting, 3) << where;
            if (!c.shortfall) EXPECT_NEAR(found[k].curveAfter, c.curves[k], std::max(5.0, 0.05 * c.curves[k])) << where;
        }
        if (c.shortfall) {
            ::testing::Test::RecordProperty(c.name, std::string("not met yet: ") + c.shortfall);
            continue;
        }
        // The fair track's heights on the route's, all along: no chain of grades drifting from the first height.
        ASSERT_GT(fair.points.size(), 100u) << c.name;
        std::size_t cursor = 0, worstAt = 0;
        double worst = 0;
        for (std::size_t i = 0; i < fair.points.size(); ++i) {
            offPath(route, fair.points[i].x, fair.points[i].y, cursor);
            const double off = std::fabs(fair.points[i].z - route.pathZ[cursor]);
            if (off > worst) worst = off, worstAt = i;
        }
        EXPECT_LT(worst, 0.05) << got << " fair point " << worstAt << " of " << fair.points.size();
    }
}

// The profile on its own, from exact heights a metre apart and from the same heights blurred as
// the default centre line blurs them: each change of grade, its curve and its heights.
TEST(TrackHeights, AProfileMeasuresEachVerticalCurveWithTheCentreLinesBlurTakenOff) {
    struct Case {
        double curve, before, after;  // metres; percent
    };
    const Case cases[] = {{0, 1.5, -2.5}, {100, 0, 1.5}, {400, -2.5, 3.5}, {30, 0, 3.5}, {60, 3.5, 0}};
    const double pullIn = CentreLine::pullIn(10), spread = std::sqrt(2 * pullIn);
    for (const Case& c : cases)
        for (const bool blurred : {false, true}) {
            // Level-ish grades meeting 600 m along a 1200 m stretch, the curve centred there.
            const double meet = 600, g0 = c.before / 100, g1 = c.after / 100;
            auto height = [&](double s) {
                const double into = s - (meet - c.curve / 2);
                if (into <= 0) return 30 + g0 * (s - meet);
                if (into >= c.curve) return 30 + g1 * (s - meet);
                return 30 + g0 * (s - meet) + (g1 - g0) * into * into / (2 * c.curve);
            };
            std::vector<double> heights;
            for (int i = 0; i <= 1200; ++i) {
                if (!blurred) {
                    heights.push_back(height(i));
                    continue;
                }
                double sum = 0, weights = 0;
                for (int j = -40; j <= 40; ++j) {
                    const double u = j / 4.0, w = std::exp(-u * u / (2 * spread * spread));
                    sum += w * height(std::clamp(i + u, 0.0, 1200.0)), weights += w;
                }
                heights.push_back(sum / weights);
            }
            const Profile p = fitProfile(heights, 0, 1, blurred ? pullIn : 0);
            const std::string what = formatted("%+.1f %% into %+.1f %% over %.0f m%s", c.before, c.after, c.curve, blurred ? ", blurred" : "");
            ASSERT_EQ(p.s.size(), 3u) << what;
            EXPECT_NEAR(p.s[1], meet, 1) << what;
            EXPECT_NEAR(p.curve[1], c.curve, std::max(2.0, 0.02 * c.curve)) << what;
            EXPECT_NEAR(p.grade(0), g0, 1e-4) << what;
            EXPECT_NEAR(p.grade(1), g1, 1e-4) << what;
            std::size_t cursor = 0;
            double worst = 0;
            for (int i = 20; i <= 1180; ++i) worst = std::max(worst, std::fabs(p.at(i, cursor) - height(i)));
            EXPECT_LT(worst, 0.01) << what;
        }
}

}  // namespace
