// trackcheck's segments: recordings made as a player makes them, each with the breaks it was
// made with, and every clean track written from them read back as the same segments.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "trackcheck/even_spacing.h"
#include "trackcheck/exports.h"
#include "trackcheck/report.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

// A recording made tick by tick, as the recorder writes it.
class Player {
public:
    Player(double ticksPerSecond, unsigned seed, double x = 1500, double y = -800)
        : rate_(ticksPerSecond), random_(seed), x_(x), y_(y) {}

    // Travels `metres` at `speed` m/s, turning at `curvature` (1/m), with Gaussian tick noise.
    Player& go(double speed, double metres, double curvature = 0, double noise = 0.002) {
        std::normal_distribution<double> wobble(0, noise > 0 ? noise : 1);  // drawn only where there is noise
        const double step = speed / rate_;
        for (double done = 0; done + step <= metres + 1e-9; done += step) {
            heading_ += curvature * step / 2;
            x_ += step * std::cos(heading_), y_ += step * std::sin(heading_), z_ += step * grade_;
            heading_ += curvature * step / 2;
            along_ += step;
            // a walker's sway across the way, as the walked sample has it
            const double sway = sway_ * (0.2 * std::sin(2 * M_PI * along_ / 9) + 0.08 * std::sin(2 * M_PI * along_ / 3.7));
            put(x_ - sway * std::sin(heading_) + (noise > 0 ? wobble(random_) : 0),
                y_ + sway * std::cos(heading_) + (noise > 0 ? wobble(random_) : 0), z_);
        }
        return *this;
    }
    // Stands `ticks` ticks, shifting up to `jitter` metres; with none, each tick repeats the last record.
    Player& stand(int ticks, double jitter) {
        std::uniform_real_distribution<double> shift(-jitter, jitter);
        for (int i = 0; i < ticks; ++i) put(x_ + shift(random_), y_ + shift(random_), z_);
        return *this;
    }
    // The key released while the character travels on: a break.
    Player& release(double metres) {
        x_ += metres * std::cos(heading_), y_ += metres * std::sin(heading_);
        breaks_.push_back(lines_ + 1);
        return *this;
    }
    Player& teleport(double dx, double dy) {
        x_ += dx, y_ += dy;
        breaks_.push_back(lines_ + 1);
        return *this;
    }
    // Into or out of a vehicle: `aside` metres sideways and `up` metres up over `ticks` ticks. No break.
    Player& board(double aside, double up, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            x_ -= aside / ticks * std::sin(heading_), y_ += aside / ticks * std::cos(heading_), z_ += up / ticks;
            put(x_, y_, z_);
        }
        return *this;
    }
    Player& swaying(double scale) {
        sway_ = scale;
        return *this;
    }
    Player& climb(double percent) {
        grade_ = percent / 100;
        return *this;
    }

    const std::string& text() const { return text_; }
    const std::vector<std::uint64_t>& breaks() const { return breaks_; }  // the line after each

private:
    void put(double x, double y, double z) {
        char line[maxRecordLength];
        text_.append(line, formatRecord(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), line));
        ++lines_;
    }

    double rate_;
    std::mt19937 random_;
    double x_, y_, z_ = 30, heading_ = 0.4, grade_ = 0, sway_ = 0, along_ = 0;
    std::string text_;
    std::uint64_t lines_ = 0;
    std::vector<std::uint64_t> breaks_;
};

struct Recording {
    const char* name;
    Player player;
};

// Walks and drives at 1.4 to 50 m/s, 30 and 60 ticks a second, each with the breaks it was made with.
std::vector<Recording> recordings() {
    std::vector<Recording> r;
    r.push_back({"a walk at 1.4 m/s, a 5 m release", Player(60, 1)});
    r.back().player.go(1.4, 150).release(5).go(1.4, 150, 1 / 200.0);
    r.push_back({"a walk at 30 ticks a second, a 15 m release", Player(30, 2)});
    r.back().player.go(1.4, 200, 1 / 100.0).release(15).go(1.4, 100);
    r.push_back({"a ride at 8 m/s, releases of 5 and 15 m", Player(60, 3)});
    r.back().player.go(8, 300).release(5).go(8, 300, 1 / 300.0).release(15).go(8, 200);
    r.push_back({"a drive at 20 m/s, a 50 m release", Player(60, 4)});
    r.back().player.go(20, 600, 1 / 500.0).release(50).go(20, 400);
    r.push_back({"standing with jitter, then 35 m/s, a 150 m release", Player(60, 5)});
    r.back().player.stand(45, 0.002).go(35, 1800, 1 / 2000.0).release(150).go(35, 1700);
    r.push_back({"a drive at 50 m/s, a 200 m release", Player(60, 6)});
    r.back().player.go(50, 1000).release(200).go(50, 1000, -1 / 1000.0);
    r.push_back({"25 m/s at 30 ticks a second, a 100 m release", Player(30, 7)});
    r.back().player.go(25, 800, 1 / 600.0).release(100).go(25, 800);
    r.push_back({"50 m/s at 30 ticks a second, a 2 km release", Player(30, 8)});
    r.back().player.go(50, 1500).release(2000).go(50, 1500, 1 / 1500.0);
    r.push_back({"50 m/s, a 5 m release (7 times the step)", Player(60, 19)});
    r.back().player.go(50, 800, 1 / 900.0).release(5).go(50, 700);
    r.push_back({"35 m/s at 30 ticks a second, a 5 m release (5.3 times the step)", Player(30, 20)});
    r.back().player.go(35, 700).release(5).go(35, 700, -1 / 700.0);
    r.push_back({"35 m/s at 30 ticks a second, releases of 50 and 200 m", Player(30, 9)});
    r.back().player.go(35, 800).release(50).go(35, 800, 1 / 800.0).release(200).go(35, 600);
    r.push_back({"a stop in the middle with jitter, then a 15 m release", Player(60, 10)});
    r.back().player.go(20, 500).stand(180, 0.003).go(20, 500, 1 / 400.0).release(15).go(20, 300);
    r.push_back({"a walk with repeats where the player stood still, a 15 m release", Player(60, 11)});
    r.back().player.go(1.4, 120).stand(300, 0).go(1.4, 100).release(15).go(1.4, 100).stand(60, 0).go(1.4, 50);
    r.push_back({"a walk, then a teleport 3 km away", Player(60, 12)});
    r.back().player.go(1.4, 150).teleport(2500, 1700).go(1.4, 150);
    r.push_back({"into a car at once, a drive, out of it over 30 ticks: no break", Player(60, 13)});
    r.back().player.go(1.4, 60).board(3, 1, 1).go(20, 600, 1 / 500.0).board(-3, -1, 30).go(1.4, 60);
    r.push_back({"a steady ride at 8 m/s, no noise, a climb, a 50 m release", Player(60, 14)});
    r.back().player.go(8, 300, 0, 0).climb(6).go(8, 200, 0, 0).climb(0).go(8, 62.8, 1 / 40.0, 0).release(50).go(8, 300, 0, 0);
    r.push_back({"the walked sample: a swaying walk with a climbing curve, a 15 m release", Player(60, 17)});
    r.back().player.swaying(1).go(1.4, 80, 0, 0.005).climb(2).go(1.4, 120, -1 / 120.0, 0.005).climb(0).release(15).go(1.4, 80, 0, 0.005);
    r.push_back({"the two-sessions sample: a walk with a rest and a 15 m release, then a drive 2 km away", Player(60, 18)});
    r.back().player.go(1.4, 200, 0, 0).stand(300, 0).go(1.4, 100, 0, 0).release(15).go(1.4, 140, 0, 0).teleport(1600, 2100).go(20, 1200, 1 / 800.0, 0);
    r.push_back({"a steady drive at 20 m/s, no noise, releases of 5 m and 2 km", Player(60, 15)});
    r.back().player.go(20, 500, 1 / 300.0, 0).release(5).go(20, 500, 0, 0).release(2000).go(20, 400, 0, 0);
    return r;
}

// The lines after the breaks a walk found.
std::vector<std::uint64_t> breaksFound(const TrackSummary& s) {
    std::vector<std::uint64_t> lines;
    for (const Gap& g : s.gaps) lines.push_back(g.toLine);
    return lines;
}

TEST(TrackSegments, EachRecordingHasExactlyTheBreaksItWasMadeWith) {
    for (const Recording& r : recordings()) {
        const TrackSummary s = walkText(r.player.text(), TrackOptions{});
        EXPECT_EQ(breaksFound(s), r.player.breaks()) << r.name << ": " << describeGapRule(GapRule{}, s.gapReading);
        EXPECT_EQ(s.gapReading.untold, 0u) << r.name;
    }
    // A release of a few ticks of travel cannot be told from the game stuttering: 5 m at 50 m/s and
    // 30 ticks a second is 3 ticks. It is read as track, and the gaps line says so and names --gap.
    Player stutter(30, 16);
    stutter.go(50, 600).release(5).go(50, 600);
    const TrackSummary s = walkText(stutter.text(), TrackOptions{});
    EXPECT_EQ(s.gapCount, 0u);
    EXPECT_NE(describeGapRule(GapRule{}, s.gapReading).find("no rule can tell whether 1 step is a break"), std::string::npos)
        << describeGapRule(GapRule{}, s.gapReading);
}

// A clean track, each segment's points, written in the recorder's format.
struct CleanTrack : PointWriter {
    std::vector<std::string> segments;
    std::vector<std::vector<OutPoint>> points;
    void begin(std::size_t) override {
        segments.emplace_back();
        points.emplace_back();
    }
    void point(const OutPoint& p) override {
        char line[maxRecordLength];
        const float x = static_cast<float>(p.x), y = static_cast<float>(p.y), z = static_cast<float>(p.z);
        segments.back().append(line, formatRecord(x, y, z, line));
        points.back().push_back({x, y, z, p.line, 0});
    }
    std::string whole() const {
        std::string text;
        for (const std::string& s : segments) text += s;
        return text;
    }
};

struct Thinning {
    const char* name;
    std::function<std::unique_ptr<PointFilter>()> filter;
    double spacing;  // every step checked, but each segment's last; 0 for none
    bool fit;
};

const Thinning thinnings[] = {
    {"--out alone", [] { return nullptr; }, 0, false},
    {"--spacing 0.5", [] { return spacingFilter(0.5); }, 0.5, false},
    {"--spacing 1", [] { return spacingFilter(1); }, 1, false},
    {"--spacing 5", [] { return spacingFilter(5); }, 5, false},
    {"--spacing 50", [] { return spacingFilter(50); }, 50, false},
    {"--spacing 100", [] { return spacingFilter(100); }, 100, false},
    {"--simplify 0.05", [] { return simplifyFilter(0.05); }, 0, false},
    {"--simplify 0.5", [] { return simplifyFilter(0.5); }, 0, false},
    {"--simplify 5", [] { return simplifyFilter(5); }, 0, false},
    {"--fit", nullptr, 1, true},
    {"--fit --spacing 50", nullptr, 50, true},
};

CleanTrack thinned(const std::string& text, const Thinning& t, TrackSummary* summary = nullptr) {
    std::vector<std::unique_ptr<PointFilter>> filters;
    if (t.filter)
        if (auto filter = t.filter()) filters.push_back(std::move(filter));
    TrackExporter exporter(std::move(filters));
    TrackOptions options;
    if (t.fit) {
        options.fit = FitOptions{};
        options.fit->spacing = t.spacing;
        exporter.writeFairTrack();
    }
    CleanTrack clean;
    exporter.add(&clean);
    const TrackSummary s = walkText(text, options, &exporter);
    if (summary) *summary = s;
    return clean;
}

double length3(const OutPoint& a, const OutPoint& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Every step the spacing within the tolerance, but each segment's last, shorter one, and up to
// `steps` steps into or out of a vehicle, where the fair track is put back where the ride was recorded; no point twice.
void expectEvenSteps(const CleanTrack& clean, double spacing, const std::string& what, std::size_t steps = 0) {
    std::size_t wrong = 0;
    for (std::size_t g = 0; g < clean.points.size(); ++g) {
        const auto& p = clean.points[g];
        for (std::size_t i = 1; i < p.size(); ++i) {
            const double step = length3(p[i - 1], p[i]), tolerance = stepTolerance(p[i].x, p[i].y, p[i].z);
            const bool even = std::fabs(step - spacing) <= tolerance;
            const bool lastShorter = i + 1 == p.size() && step < spacing && step > tolerance;
            if (!even && !lastShorter && std::fabs(step - spacing) < GapRule::longestTick && steps > 0) {
                --steps;
                continue;
            }
            if (!even && !lastShorter && wrong++ < 3)
                ADD_FAILURE() << what << ", segment " << g + 1 << ", step " << i << " of " << p.size() - 1 << ": " << step;
        }
    }
}

// Whether a track read back has the thinned track's segments, each as long as its own points.
bool sameSegments(const CleanTrack& clean, const TrackSummary& back) {
    if (back.segmentCount != clean.points.size() || back.segments.size() != clean.points.size()) return false;
    for (std::size_t i = 0; i < clean.points.size(); ++i) {
        double own = 0;
        for (std::size_t k = 1; k < clean.points[i].size(); ++k) own += length3(clean.points[i][k - 1], clean.points[i][k]);
        if (!(std::fabs(back.segments[i].recordedLength - own) <= 0.001 * own + 1e-6)) return false;
    }
    return true;
}

// What each thinning of a recording reads back as: its segments, their lengths, and its steps.
void expectReadBack(const char* name, const std::string& text) {
    const TrackSummary original = walkText(text, TrackOptions{});
    ASSERT_GE(original.segmentCount, 1u) << name;
    for (const Thinning& t : thinnings) {
        const std::string what = std::string(name) + ", " + t.name;
        const CleanTrack clean = thinned(text, t);
        const TrackSummary back = walkText(clean.whole(), TrackOptions{});
        EXPECT_EQ(back.badLines, 0u) << what;
        EXPECT_EQ(back.duplicates, 0u) << what;
        ASSERT_EQ(clean.segments.size(), original.segmentCount) << what;
        const std::string rule = describeGapRule(GapRule{}, back.gapReading);
        // Uneven steps may hide a break or make one (a noiseless walk simplified has chords of nearly
        // one length): then the gaps line must say that no rule can tell. Steps of one length never may.
        // A spaced track whose segments are two steps or fewer may not show its spacing: it must say so.
        const bool sparse = std::any_of(clean.points.begin(), clean.points.end(), [](const auto& p) { return p.size() <= 3; });
        if (back.segmentCount != original.segmentCount && (!t.spacing || sparse) && rule.find("no rule can tell") != std::string::npos) {
            EXPECT_NE(rule.find("--gap METRES"), std::string::npos) << what;
            if (t.spacing > 0 && !t.fit) expectEvenSteps(clean, t.spacing, what);
            continue;
        }
        ASSERT_EQ(back.segmentCount, original.segmentCount) << what << ": " << rule;
        for (std::size_t i = 0; i < clean.points.size(); ++i) {
            double own = 0;
            for (std::size_t k = 1; k < clean.points[i].size(); ++k) own += length3(clean.points[i][k - 1], clean.points[i][k]);
            EXPECT_NEAR(back.segments[i].recordedLength, own, 0.001 * own + 1e-6) << what << ", segment " << i + 1;
            const TrackSummary alone = walkText(clean.segments[i], TrackOptions{});  // --split: each file alone
            if (alone.segmentCount != 1 && !t.spacing) {  // a simplified straight alone has chords of nearly one length
                EXPECT_NE(describeGapRule(GapRule{}, alone.gapReading).find("no rule can tell"), std::string::npos) << what;
                continue;
            }
            EXPECT_EQ(alone.segmentCount, 1u) << what << ", --split file " << i + 1;
        }
        if (t.spacing > 0) {
            std::size_t vehicleSteps = 0;
            for (const TrackEvent& e : original.events) vehicleSteps += e.kind == EventKind::vehicleIn || e.kind == EventKind::vehicleOut;
            expectEvenSteps(clean, t.spacing, what, t.fit ? vehicleSteps : 0);
            EXPECT_NE(rule.find("steps of one length"), std::string::npos) << what << ": " << rule;
        }
        if (t.spacing > 0 && !t.fit) {
            EXPECT_TRUE(thinned(clean.whole(), t).whole() == clean.whole()) << what << ": the same spacing again changes nothing";
        }
    }
}

TEST(TrackReadBack, EachRecordingThroughEveryThinningReadsBackAsTheSameSegments) {
    for (const Recording& r : recordings()) expectReadBack(r.name, r.player.text());
}

// The cases of sparse and uneven tracks: the same segments, or, where no rule can tell, a gaps line that says so.
TEST(TrackReadBack, UnevenAndSparseTracksReadBackAsTheSameSegmentsOrSaySoOnTheGapsLine) {
    struct Case {
        const char* name;
        Player player;
        std::vector<Thinning> thinnings;
        const char* mayNotTell = "";  // the thinning that may say no rule can tell instead
    };
    const Thinning simplify05{"--simplify 0.5", [] { return simplifyFilter(0.5); }, 0, false};
    const Thinning simplify5{"--simplify 5", [] { return simplifyFilter(5); }, 0, false};
    const Thinning spacing100{"--spacing 100", [] { return spacingFilter(100); }, 100, false};
    const Thinning spacing50{"--spacing 50", [] { return spacingFilter(50); }, 50, false};
    const Thinning fit50{"--fit --spacing 50", nullptr, 50, true};
    std::vector<Case> cases;
    cases.push_back({"two straights of 150 m with a 50 m release", Player(60, 21), {simplify05, simplify5, spacing100, spacing50, fit50}});
    cases.back().player.go(8, 150).release(50).go(8, 150);
    cases.push_back({"80 walks of 20 m with 4 m releases", Player(60, 22), {simplify05, simplify5}});
    for (int i = 0; i < 80; ++i) {
        cases.back().player.go(1.4, 20, i % 2 ? 1 / 50.0 : -1 / 50.0);
        if (i < 79) cases.back().player.release(4);
    }
    cases.push_back({"gaps in a curve of R 100 m", Player(60, 23), {simplify05, simplify5, spacing50}});
    cases.back().player.go(8, 120, 1 / 100.0).release(15).go(8, 120, 1 / 100.0).release(30).go(8, 120, 1 / 100.0);
    // A straight's long chord after a curve's short ones looks like a break: it may say so.
    cases.push_back({"segments of one, two and three long steps", Player(60, 24), {simplify05, simplify5}, "--simplify 0.5"});
    cases.back().player.go(20, 300, 0, 0).release(40).go(20, 150, 0, 0).go(20, 150, 1 / 30.0, 0).release(40).go(20, 100, 0, 0)
        .go(20, 100, 1 / 25.0, 0).go(20, 100, 0, 0).release(40).go(20, 300, 0, 0);
    // Segments of a few spacings and less: the steps of one length are few among the remainders and gaps.
    cases.push_back({"short segments walked, one shorter than the spacing", Player(60, 25), {spacing50, fit50}});
    cases.back().player.go(1.4, 60).release(15).go(1.4, 20).release(40).go(1.4, 130).release(100).go(1.4, 45);
    cases.push_back({"short segments driven, one of 10 m", Player(60, 26), {spacing50, fit50}});
    cases.back().player.go(20, 200).release(15).go(20, 10).release(40).go(20, 55).release(100).go(20, 160);
    // A segment that ends on a whole step, then a break shorter than the spacing: it may say so.
    cases.push_back({"a segment of three whole steps, then a 20 m release", Player(60, 28), {spacing50}, "--spacing 50"});
    cases.back().player.go(8, 150.15, 0, 0).release(20).go(8, 160, 0, 0).release(30).go(8, 120, 0, 0);
    cases.push_back({"short segments driven fast, a 2 km release", Player(30, 27), {spacing50, fit50}});
    cases.back().player.go(50, 90).release(2000).go(50, 30).release(200).go(50, 140).release(50).go(50, 75);
    for (const Case& c : cases) {
        const TrackSummary original = walkText(c.player.text(), TrackOptions{});
        ASSERT_EQ(original.gapCount, c.player.breaks().size()) << c.name;
        for (const Thinning& t : c.thinnings) {
            const std::string what = std::string(c.name) + ", " + t.name;
            const CleanTrack clean = thinned(c.player.text(), t);
            const TrackSummary back = walkText(clean.whole(), TrackOptions{});
            const std::string rule = describeGapRule(GapRule{}, back.gapReading);
            const bool same = back.segmentCount == original.segmentCount && sameSegments(clean, back);
            if (!same && std::string(t.name) == c.mayNotTell) {
                EXPECT_NE(rule.find("no rule can tell"), std::string::npos) << what << ": " << back.segmentCount << " segments, " << rule;
                EXPECT_NE(rule.find("--gap METRES"), std::string::npos) << what;
            } else {
                EXPECT_TRUE(same) << what << ": " << back.segmentCount << " segments, " << rule;
            }
            if (t.spacing > 0) expectEvenSteps(clean, t.spacing, what);
            if (t.spacing > 0 && !t.fit && same)
                EXPECT_TRUE(thinned(clean.whole(), t).whole() == clean.whole()) << what << ": the same spacing again changes nothing";
        }
    }
}

// Tracks of two to five short segments (5 to 255 m, most under 100 m) at 1.4 to 50 m/s, thinned at
// coarse spacings: a file of a few steps, few of them whole, may not show its spacing. Each reads
// back as the same segments, or the gaps line says that no rule can tell and names --gap METRES;
// never a wrong read in silence. Read right, --spacing S again gives the same file.
TEST(TrackReadBack, ShortSegmentsAtCoarseSpacingsReadBackAsTheSameSegmentsOrSaySo) {
    const std::vector<Thinning> coarse{
        {"--spacing 5", [] { return spacingFilter(5); }, 5, false},
        {"--spacing 50", [] { return spacingFilter(50); }, 50, false},
        {"--spacing 100", [] { return spacingFilter(100); }, 100, false},
        {"--fit --spacing 50", nullptr, 50, true},
    };
    const double speeds[] = {1.4, 8, 20, 35, 50};
    std::vector<std::size_t> right(coarse.size());
    std::size_t tracks = 0;
    for (unsigned seed = 0; seed < 60; ++seed) {
        std::mt19937 random(1000 + seed);
        std::uniform_real_distribution<double> unit(0, 1);
        Player player(unit(random) < 0.5 ? 30 : 60, 5000 + seed);
        const int segments = 2 + static_cast<int>(unit(random) * 4);
        for (int i = 0; i < segments; ++i) {
            player.go(speeds[seed % 5], 5 + unit(random) * unit(random) * 250, (unit(random) - 0.5) / 50);
            if (i + 1 < segments) player.release(5 + unit(random) * unit(random) * 200);
        }
        const TrackSummary original = walkText(player.text(), TrackOptions{});
        if (breaksFound(original) != player.breaks()) {  // a release of a few ticks at speed: it must say so
            EXPECT_NE(describeGapRule(GapRule{}, original.gapReading).find("no rule can tell"), std::string::npos) << "seed " << seed;
            continue;
        }
        ++tracks;
        for (std::size_t t = 0; t < coarse.size(); ++t) {
            const std::string what = "seed " + std::to_string(seed) + ", " + coarse[t].name;
            const CleanTrack clean = thinned(player.text(), coarse[t]);
            ASSERT_EQ(clean.points.size(), original.segmentCount) << what;
            const TrackSummary back = walkText(clean.whole(), TrackOptions{});
            const std::string rule = describeGapRule(GapRule{}, back.gapReading);
            const bool again = coarse[t].fit || thinned(clean.whole(), coarse[t]).whole() == clean.whole();
            if (sameSegments(clean, back) && again) {
                ++right[t];
                continue;
            }
            EXPECT_NE(rule.find("no rule can tell"), std::string::npos) << what << ": " << back.segmentCount << " segments, " << rule;
            EXPECT_NE(rule.find("--gap METRES"), std::string::npos) << what;
        }
    }
    // Most read right: the tracks whose segments are a few spacings long show the spacing.
    const std::size_t least[] = {tracks * 9 / 10, tracks / 2, tracks / 10, tracks / 2};
    for (std::size_t t = 0; t < coarse.size(); ++t) EXPECT_GE(right[t], least[t]) << coarse[t].name;
}

}  // namespace
