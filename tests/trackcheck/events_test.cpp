// Known answers for the events of real play: scenarios walked with sway or driven, as the
// recorder would have written them (60 ticks a second, 32-bit floats, 1 cm of tick noise),
// each with the events it holds, the segments they leave and each segment's figures and fair track.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/support/test_folder.h"
#include "tests/trackcheck/command_usage.h"
#include "trackcheck/rules.h"
#include "trackcheck/events.h"
#include "trackcheck/exports.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

// A player on a straight way at heading 0.4, who walks (with sway), rides, stands, steps,
// falls or climbs; each tick a record, and the true position of each tick kept.
class Player {
public:
    // The seed fixes the random sequence, so a scenario comes out the same on each run with the
    // same standard library. The noise has a mean of zero and a standard deviation of 0.01 m, and
    // tick() adds it to x and y but not to z.
    explicit Player(unsigned seed) : random_(seed), noise_(0, 0.01) {}

    // The centre of the way at one tick: x and y include the sideways offset left by step() and
    // skip(), but neither sway nor noise. Lines count from 1, so truth_[i] belongs to line i + 1,
    // and code that looks up a line takes one off.
    struct Truth {
        double x, y, z;
        std::uint64_t line;
    };

    // `metres` along the way (back when negative) at `speed`, climbing `grade` percent.
    void walk(double metres, double speed, double grade = 0, bool sway = true) {
        // The grade counts in the direction of travel: z_ follows d, which stays positive going
        // back, so walking back at a positive grade climbs too. walked_ also grows both ways, so
        // the sway runs on after a turn and the way back does not retrace the records of the way
        // out.
        const double direction = metres < 0 ? -1 : 1, length = std::fabs(metres);
        for (double done = 0; done < length;) {
            // The last step is cut to what remains, so the distance comes out exact. At 1.3 m/s a
            // tick covers 0.0217 m, and 50 m take 2308 ticks, the last one shorter than the rest.
            const double d = std::min(speed / ticks, length - done);
            done += d;
            along_ += direction * d, z_ += d * grade / 100, walked_ += d;
            tick(sway);
        }
    }
    // From one speed to another, evenly, along the way.
    void accelerate(double from, double to, double seconds, double grade = 0) {
        // Tick i moves at the speed reached at its end, so the first tick already moves and the
        // last runs at `to`. From 0 to 20 m/s in 4 s gives 240 ticks and about 40.2 m. With
        // `seconds` at 0, n is 0 and no record is written, which lets a scenario begin at full
        // speed at once.
        const int n = static_cast<int>(seconds * ticks);
        for (int i = 1; i <= n; ++i) {
            const double d = (from + (to - from) * i / n) / ticks;
            along_ += d, z_ += d * grade / 100;
            tick(false);
        }
    }
    void stand(double seconds) {
        // Standing has no sway, so after a swaying walk the first tick puts the record back on the
        // centre line, a sideways shift of up to 0.3 m. Half a second gives 30 records that then
        // differ by noise alone.
        for (int i = 0; i < seconds * ticks; ++i) tick(false);
    }
    // Sideways (left positive) and up over a few ticks: getting into or out of a seat.
    void step(double side, double up, int steps) {
        // The offset stays in side_, so a ride after the step runs beside the walk until a step of
        // the opposite sign undoes it. With `steps` at 1 the whole move falls between two records:
        // 2 m across and 0.5 m down is a jump of about 2.06 m.
        for (int i = 0; i < steps; ++i) side_ += side / steps, z_ += up / steps, tick(false);
    }
    // Off an edge, still moving on at `speed`, down `height` metres under gravity.
    void fall(double height, double speed) {
        const double top = z_;
        // The height is worked out from the time since the edge, not added up tick by tick; 4.9 is
        // half of gravity's 9.8 m/s per second. A fall of 8 m takes 77 ticks and carries a walker
        // 1.67 m along at 1.3 m/s.
        for (double t = 1 / ticks; z_ > top - height; t += 1 / ticks) {
            along_ += speed / ticks;
            // max() stops the last tick at the bottom exactly, which also ends the loop, as z_ is
            // then no longer above top - height.
            z_ = std::max(top - 4.9 * t * t, top - height);
            tick(false);
        }
    }
    // Up (or down) `height` over `metres` along the way, at `speed` along the slope: stairs, a ladder.
    void climb(double height, double metres, double speed) {
        // hypot gives the length of the slope whatever the sign of `height`. Stairs of 2.4 m over
        // 4 m are 4.66 m long and take 280 ticks at 1 m/s. With `metres` at 0, as on a ladder,
        // along_ stays put and z_ alone changes.
        const double length = std::hypot(height, metres);
        for (double done = 0; done < length;) {
            const double d = std::min(speed / ticks, length - done);
            done += d;
            along_ += d * metres / length, z_ += d * height / length;
            tick(false);
        }
    }
    // The key released: no records while moving `metres` along the way, and `side` across it.
    void skip(double metres, double side = 0) { along_ += metres, side_ += side; }

    // The number of the last record written, which is also how many there are. Scenarios read it
    // between two motions to note where an event is due. skip() leaves it as it is, since it moves
    // the player without writing a record.
    std::uint64_t line() const { return line_; }
    double along() const { return along_; }
    const std::string& text() const { return text_; }
    const std::vector<Truth>& truth() const { return truth_; }

private:
    // Writes one record and its truth from the current position. The motions change along_, side_
    // and z_ first and then call this once per tick, so a change made after the call would show
    // one record late.
    void tick(bool sway) {
        const double s = walked_;
        // Two sine waves, 9 m and 3.7 m long, taken at the distance walked, swing the records by
        // at most 0.3 m to either side. Without sway the record sits at side_ itself.
        const double across = side_ + (sway ? 0.2 * std::sin(2 * M_PI * s / 9) + 0.1 * std::sin(2 * M_PI * s / 3.7 + 1) : 0);
        const double c = std::cos(heading), sn = std::sin(heading);
        // Turns along and across into x and y from a start at (250, -400): the way runs along (c,
        // sn), and its left is (-sn, c), which is why a positive side_ lies to the left.
        const double x = 250 + along_ * c - side_ * sn, y = -400 + along_ * sn + side_ * c;
        const double px = 250 + along_ * c - across * sn + noise_(random_), py = -400 + along_ * sn + across * c + noise_(random_);
        char line[maxRecordLength];
        // formatRecord fills `line` and returns the length to copy; both arguments are evaluated
        // before append() reads the buffer. The coordinates are narrowed to float first, so the
        // text carries the rounding of 32-bit values while the truth keeps doubles.
        text_.append(line, formatRecord(static_cast<float>(px), static_cast<float>(py), static_cast<float>(z_), line));
        ++line_;
        // Pushed after the count goes up, so that the truth carries the number of the record just
        // written.
        truth_.push_back({x, y, z_, line_});
    }

    static constexpr double ticks = 60, heading = 0.4;
    std::mt19937 random_;
    std::normal_distribution<double> noise_;
    // walked_ is the phase of the sway and is advanced by walk() alone, so rides made with
    // accelerate() do not shift it. z_ starts at 30 m, which keeps the fall of 20 m above zero.
    double along_ = 0, side_ = 0, z_ = 30, walked_ = 0;
    std::uint64_t line_ = 0;
    std::string text_;
    std::vector<Truth> truth_;
};

constexpr double walking = 1.3, driving = 20;

// What `figure` means goes with the kind: the scenarios expect a fall as a negative change of
// height, a climb as a positive one, and a restart or a step to a car as roughly the size of the
// jump in metres. figureWithin is the tolerance: a restart 3 m behind and 2.5 m beside is a jump
// of 3.9 m, and 3 within 1 accepts it.
struct ExpectedEvent {
    EventKind kind;
    std::uint64_t line;  // where it happened
    double figure, figureWithin;
};

// Segments are matched to the summary by position, so a scenario lists them in the order they are
// walked. Lengths are in metres and grades in percent, and a flag left out keeps the stricter
// check.
struct ExpectedSegment {
    double length;              // horizontal, along the way; 0: not checked (its end is found by leaving old ground)
    double climb, descent;      // steepest, percent; 0 for none
    bool walkedBack;
    bool shortWalk = false;     // about 20 m walked: its centre line's ends are held to 0.2 m, its curves not judged
    std::vector<double> grades{};  // its grade sections, percent; empty: its fair track's heights are checked instead
};

struct Scenario {
    const char* name;
    std::string text;
    std::vector<Player::Truth> truth;
    std::vector<ExpectedEvent> events;
    std::vector<ExpectedSegment> segments;
};

// Each scenario in turn, made as it is visited, so that only one is held at a time.
void forEachScenario(const std::function<void(const Scenario&)>& visit) {
    // The Scenario is a temporary that lives for the one call, with its own copies of the player's
    // text and truth, so a visitor that wants it later has to copy it.
    auto add = [&](const char* name, Player& p, std::vector<ExpectedEvent> events, std::vector<ExpectedSegment> segments) {
        visit({name, p.text(), p.truth(), std::move(events), std::move(segments)});
    };
    {
        Player p(1);
        p.walk(50, walking);
        const auto turn = p.line();
        p.stand(0.5);
        p.walk(-50, walking);
        add("a U-turn: 50 m out, 50 m back", p, {{EventKind::turnRound, turn, 0, 1.5}},
            {{50, 0, 0, false}, {50, 0, 0, true}});
    }
    {
        // The third trip goes forward again, but over ground already covered, so it is expected as
        // walked back just like the second.
        Player p(2);
        p.walk(80, walking);
        const auto first = p.line();
        p.walk(-80, walking);
        const auto second = p.line();
        p.walk(80, walking);
        add("a shuttle of three trips of 80 m", p,
            {{EventKind::turnRound, first, 0, 1.5}, {EventKind::turnRound, second, 0, 1.5}},
            {{80, 0, 0, false}, {80, 0, 0, true}, {80, 0, 0, true}});
    }
    {
        // Two turns give four segments, because the last 120 m are split into 20 m over known
        // ground and 100 m of new way. A part of 20 m holds little more than two of the sway's 9 m
        // waves, too few to average out well, hence its shortWalk limits.
        Player p(3);
        p.walk(100, walking);
        const auto first = p.line();
        p.walk(-20, walking);
        const auto second = p.line();
        p.walk(120, walking);
        // the way on first runs over the 20 m walked back, then leaves it for new ground where the walk turned
        add("a walk-back of 20 m", p, {{EventKind::turnRound, first, 0, 1.5}, {EventKind::turnRound, second, 0, 1.5}},
            {{100, 0, 0, false}, {20, 0, 0, true, true}, {20, 0, 0, true, true}, {100, 0, 0, false}});
    }
    {
        // The same route with no sway after the first turn, so the 20 m parts are held to the full
        // limits: within 0.10 m of the truth, and no curve.
        Player p(12);
        p.walk(100, walking);
        const auto first = p.line();
        p.walk(-20, walking, 0, false);
        const auto second = p.line();
        p.walk(120, walking, 0, false);
        // the way on leaves the ground walked back over where the walk first turned, not metres on
        add("a straight walk-back of 20 m, then on", p,
            {{EventKind::turnRound, first, 0, 1.5}, {EventKind::turnRound, second, 0, 1.5}},
            {{100, 0, 0, false}, {20, 0, 0, true}, {20, 0, 0, true}, {100, 0, 0, false}});
    }
    // The fall belongs to neither segment. The player moves on 1.67 m in the air from 8 m and
    // about 2.6 m from 20 m, more than the 0.5 m by which a segment of 100 m may be off.
    for (const double height : {8.0, 20.0}) {
        Player p(4);
        p.walk(100, walking);
        const auto edge = p.line();
        p.fall(height, walking);
        p.stand(0.5);
        p.walk(100, walking);
        add(height == 8 ? "a fall of 8 m off a bridge" : "a fall of 20 m", p, {{EventKind::fall, edge, -height, 0.1}},
            {{100, 0, 0, false}, {100, 0, 0, false}});
    }
    {
        // The stairs rise at 60 percent. Their 4 m of way count in neither segment, as each
        // stretch of 60 m is held to 0.3 m.
        Player p(5);
        p.walk(60, walking);
        const auto foot = p.line();
        p.climb(2.4, 4, 1);
        p.walk(60, walking);
        add("stairs of 2.4 m over 4 m", p, {{EventKind::climbInPlace, foot, 2.4, 0.1}}, {{60, 0, 0, false}, {60, 0, 0, false}});
    }
    {
        // A climb with no way forward: for about 400 ticks x and y change by noise alone. It is
        // due at the end of the first pause, so `foot` is read after stand() and not before.
        Player p(6);
        p.walk(60, walking);
        p.stand(0.5);
        const auto foot = p.line();
        p.climb(10, 0, 1.5);
        p.stand(0.5);
        p.walk(60, walking);
        add("a ladder of 10 m", p, {{EventKind::climbInPlace, foot, 10, 0.1}}, {{60, 0, 0, false}, {60, 0, 0, false}});
    }
    // The same ride with the step spread over a third of a second and then made between two
    // records. One segment is expected for the whole scenario, the ride with its 5 percent climb:
    // the 100 m walked to the car and away from it give none.
    for (const int stepTicks : {20, 1}) {
        Player p(7);
        p.walk(100, walking);
        p.stand(1);
        const auto in = p.line();
        p.step(2, -0.5, stepTicks);
        p.stand(1);
        // Speeding up covers 40.2 m and braking 39.8 m, so the ride is about 780 m long. Its
        // grades come in three stretches, level, 5 percent over 300 m (15 m up) and level again,
        // which is the {0, 5, 0} expected below.
        p.accelerate(0, driving, 4);
        p.walk(200, driving, 0, false);
        p.walk(300, driving, 5, false);
        p.walk(200, driving, 0, false);
        p.accelerate(driving, 0, 4);
        p.stand(1);
        const auto out = p.line();
        p.step(-2, 0.5, stepTicks);
        p.stand(1);
        p.walk(100, walking);
        add(stepTicks == 20 ? "a car stretch at 20 m/s, the step in and out over 20 ticks"
                            : "a car stretch at 20 m/s, the step in and out in one tick",
            p, {{EventKind::vehicleIn, in, 2, 0.1}, {EventKind::vehicleOut, out, 2, 0.1}}, {{0, 5, 0, false, false, {0, 5, 0}}});
    }
    // With speedingUp at 0, accelerate() writes nothing, and the first record after the step is
    // already a third of a metre further on.
    for (const auto& [stepTicks, speedingUp] : {std::pair{20, 4.0}, std::pair{1, 4.0}, std::pair{20, 0.0}}) {
        Player p(13);
        // the last metres to the door without sway: a step from a swaying walk carries the sway of
        // that moment (up to 0.3 m) into the ride, which no reading of the records can tell from the step
        p.walk(90, walking);
        p.walk(10, walking, 0, false);
        const auto in = p.line();
        p.step(2, -0.5, stepTicks);
        p.accelerate(0, driving, speedingUp);
        p.walk(500, driving, 0, false);
        add(speedingUp == 0  ? "a car got into without a pause, the step over 20 ticks, at once at 20 m/s"
            : stepTicks == 20 ? "a car got into without a pause, the step over 20 ticks"
                              : "a car got into without a pause, the step in one tick",
            p, {{EventKind::vehicleIn, in, 2, 0.1}}, {{0, 0, 0, false}});
    }
    {
        // Each pause is 24 ticks and the step is level, so the event has to be found from the move
        // sideways, without the drop in height of the other cars.
        Player p(14);
        p.walk(100, walking);
        p.stand(0.4);
        const auto in = p.line();
        p.step(1.8, 0, 20);
        p.stand(0.4);
        p.accelerate(0, driving, 4);
        p.walk(500, driving, 0, false);
        add("a car got into after a pause of 0.4 s on each side of the step", p, {{EventKind::vehicleIn, in, 1.8, 0.1}}, {{0, 0, 0, false}});
    }
    {
        // The second walk begins 5 m back, on ground already covered, yet it follows a restart and
        // not a turn, so it is not expected as walked back.
        Player p(8);
        p.walk(100, walking);
        const auto end = p.line();
        p.skip(-5);
        p.walk(100, walking);
        add("a restart 5 m behind", p, {{EventKind::restart, end, 5, 1}}, {{100, 0, 0, false}, {100, 0, 0, false}});
    }
    {
        // The jump measures hypot(3, 2.5), about 3.9 m, which puts it over the 3.5 m limit
        // although neither part of it is.
        Player p(10);
        p.walk(100, walking);
        const auto end = p.line();
        p.skip(-3, 2.5);  // a jump under 3.5 m may be a car's door, so this one is longer
        p.walk(100, walking);
        add("a restart 3 m behind and 2.5 m beside the last end", p, {{EventKind::restart, end, 3, 1}},
            {{100, 0, 0, false}, {100, 0, 0, false}});
    }
    {
        // No event does not mean one segment: the 5 m without records are over the gap rule's 3.5
        // m and still break the track in two.
        Player p(11);
        p.walk(100, walking);
        p.skip(5);
        p.walk(100, walking);
        add("the key released for 5 m straight on: no restart", p, {}, {{100, 0, 0, false}, {100, 0, 0, false}});
    }
    {
        // The way forward is split as in the walk-backs: a part over the 20 m reversed, marked as
        // walked back, then new ground. The three parts driven forward have a length of 0 here and
        // so go unchecked, while the reversed part is held to 0.1 m.
        Player p(9);
        p.walk(300, driving, 0, false);
        p.accelerate(driving, 0, 3);
        const auto stop = p.line();
        p.walk(-20, 3, 0, false);
        const auto back = p.line();
        p.accelerate(0, driving, 3);
        p.walk(300, driving, 0, false);
        add("a drive that backs up 20 m", p, {{EventKind::turnRound, stop, 0, 1.5}, {EventKind::turnRound, back, 0, 1.5}},
            {{0, 0, 0, false}, {20, 0, 0, true}, {0, 0, 0, true}, {0, 0, 0, false}});
    }
}

// The scenarios whose names start so.
std::vector<Scenario> scenariosNamed(const std::vector<std::string>& starts) {
    // Each match is copied, since the scenario ends with the visit. The result follows the order
    // of forEachScenario, not that of `starts`, and callers pick by index, so moving a scenario
    // there changes what they get.
    std::vector<Scenario> found;
    forEachScenario([&](const Scenario& c) {
        // rfind from position 0 can match at the beginning alone, which makes it a prefix test: "a
        // walk-back" does not pick "a straight walk-back". A scenario that fits two of the starts
        // would be added twice.
        for (const std::string& start : starts)
            if (std::string(c.name).rfind(start, 0) == 0) found.push_back(c);
    });
    return found;
}

// A listener that keeps each segment's fair track.
struct FairTracks : TrackListener {
    // One list per segment, in the order they start. segmentStart has to come before the first
    // fairPoint, because back() needs a list to add to.
    std::vector<std::vector<TrackPoint>> segments;
    void segmentStart(std::size_t) override { segments.emplace_back(); }
    void fairPoint(const TrackPoint& p) override { segments.back().push_back(p); }
};

// The distance from p to the true path of the lines from..to, and the true height there.
std::pair<double, double> offTruth(const std::vector<Player::Truth>& truth, std::uint64_t from, std::uint64_t to,
                                   const TrackPoint& p) {
    // Each leg joins the truth of line i, held at index i - 1, to that of the next line, so `from`
    // must be at least 1. Keeping to the given lines stops a U-turn's way back from being measured
    // against its way out. When the range holds no leg the distance stays infinite, which fails
    // the caller's limit.
    double best = INFINITY, z = 0;
    for (std::size_t i = from; i < to && i < truth.size(); ++i) {
        const auto &a = truth[i - 1], &b = truth[i];
        const double ux = b.x - a.x, uy = b.y - a.y, l2 = ux * ux + uy * uy;
        // The share of the leg at which the foot of p falls, held between its two ends. Two equal
        // points, as when standing, leave no length to divide by, so t is 0 and the first point
        // stands for the leg.
        const double t = l2 > 0 ? std::clamp(((p.x - a.x) * ux + (p.y - a.y) * uy) / l2, 0.0, 1.0) : 0.0;
        const double d = std::hypot(a.x + t * ux - p.x, a.y + t * uy - p.y);
        // The height is taken at the same foot as the distance, and on a tie the earlier leg is
        // kept.
        if (d < best) best = d, z = a.z + t * (b.z - a.z);
    }
    return {best, z};
}

TEST(TrackEvents, EachScenarioGivesItsEventsSegmentsFiguresAndFairTrack) {
    // An ASSERT returns from this lambda and not from the test, so a scenario that fails one ends
    // there and the next is still tried. The ASSERTs on sizes come before the loops that index
    // both lists by one count.
    forEachScenario([](const Scenario& c) {
        TrackOptions options;
        options.fit = FitOptions{};
        FairTracks fair;
        const TrackSummary s = walkText(c.text, options, &fair);
        std::string found;
        for (const TrackEvent& e : s.events) found += formatted("%s at %llu (%.2f); ", eventName(e.kind), static_cast<unsigned long long>(e.fromLine), e.figure);
        ASSERT_EQ(s.events.size(), c.events.size()) << c.name << ": " << found;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const TrackEvent& e = s.events[i];
            const ExpectedEvent& want = c.events[i];
            EXPECT_EQ(e.kind, want.kind) << c.name << ": " << found;
            // 60 lines are one second of play: 1.3 m at a walk, and enough to cover the
            // half-second pauses at a turn.
            EXPECT_NEAR(static_cast<double>(e.fromLine), static_cast<double>(want.line), 60) << c.name << ", event " << i + 1;
            EXPECT_NEAR(e.figure, want.figure, want.figureWithin) << c.name << ", event " << i + 1;
            ASSERT_GE(e.fromLine, 1u);
            const std::uint64_t began = e.kind == EventKind::restart ? e.toLine : e.fromLine;  // a restart is where the next segment begins
            // Takes one off to turn a line into an index, after min() has held a line past the end
            // to the last record. The check above that the line is at least 1 keeps the
            // subtraction from wrapping round.
            const Player::Truth& at = c.truth[std::min<std::size_t>(began, c.truth.size()) - 1];
            EXPECT_LT(std::hypot(e.at.x - at.x, e.at.y - at.y), 1.0) << c.name << ", event " << i + 1 << " where it happened";
        }
        ASSERT_EQ(s.segments.size(), c.segments.size()) << c.name << ": " << found;
        ASSERT_EQ(fair.segments.size(), c.segments.size()) << c.name;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            const SegmentSummary& g = s.segments[i];
            const ExpectedSegment& want = c.segments[i];
            const std::string what = std::string(c.name) + ", segment " + std::to_string(i + 1);
            if (want.length > 0) {
                // Half a percent is 0.5 m on 100 m and 0.1 m on the 20 m walked back.
                EXPECT_NEAR(g.horizontalLength, want.length, 0.005 * want.length) << what;
            }
            EXPECT_EQ(g.walkedBack.has_value(), want.walkedBack) << what;
            if (!want.shortWalk) {
                // The true way is straight in plan apart from the steps to a car, so a tighter
                // curve here is sway or noise taken for shape. The message is evaluated on failure
                // alone, and the check can fail only when there is a curve, so reading its radius
                // there is in order.
                EXPECT_TRUE(!g.tightestCurve || g.tightestCurve->radius > 1000) << what << ": R " << g.tightestCurve->radius;
                // A curvature of 1e-3 per metre is a radius of 1000 m, the same limit as above,
                // put to both ends of each element.
                for (const Element& e : g.alignment)
                    EXPECT_TRUE(std::fabs(e.fromCurvature) < 1e-3 && std::fabs(e.toCurvature) < 1e-3)
                        << what << ": an element curving at " << e.fromDistance << "-" << e.toDistance << " m";
            }
            if (!want.grades.empty()) {
                // sections of a few metres at a change of grade are the vertical curve's joints, not a false grade
                std::string sections;
                // Hides the outer `found`, the text of the events, until the end of this block.
                std::vector<double> found;
                for (const GradeSection& k : g.gradeSections) {
                    sections += formatted("%+.2f %% %.1f-%.1f m; ", k.percent, k.fromDistance, k.toDistance);
                    // The stretches looked for are about 200 to 300 m long, so a limit of 10 m
                    // drops the joints and none of them.
                    if (k.toDistance - k.fromDistance >= 10) found.push_back(k.percent);
                }
                ASSERT_EQ(found.size(), want.grades.size()) << what << ": " << sections;
                for (std::size_t k = 0; k < want.grades.size(); ++k)
                    EXPECT_NEAR(found[k], want.grades[k], 0.2) << what << ", grade section " << k + 1 << ": " << sections;
            }
            for (const auto& [grade, truth, name] : {std::tuple{g.steepestClimb, want.climb, "climb"},
                                                     std::tuple{g.steepestDescent, want.descent, "descent"}}) {
                if (truth == 0) {
                    // Where no grade is expected, none may be reported, or one that stays under
                    // 0.2 percent. As with the curve, the message reads the grade in the one case
                    // where it exists.
                    EXPECT_TRUE(!grade || std::fabs(grade->percent) < 0.2) << what << ": " << name << " " << grade->percent;
                } else {
                    ASSERT_TRUE(grade) << what << ": " << name;
                    EXPECT_NEAR(grade->percent, truth, 0.2) << what << ": " << name;
                }
            }
            double worst = 0, worstHeight = 0;
            std::uint64_t worstLine = 0;
            for (const TrackPoint& p : fair.segments[i]) {
                // Measured against the truth of the segment's own lines, so a fair point that
                // strays into a neighbouring part counts as off.
                const auto [off, z] = offTruth(c.truth, g.firstLine, g.lastLine, p);
                // The line is noted before `worst` is raised; the other way round the comparison
                // would find the two equal and the line would stay at 0.
                if (off > worst) worstLine = p.line;
                worst = std::max(worst, off);
                worstHeight = std::max(worstHeight, std::fabs(p.z - z));
            }
            // The sway reaches 0.3 m, so 0.10 m is met by a track that has smoothed it away and
            // not by one that follows the records.
            EXPECT_LT(worst, want.shortWalk ? 0.2 : 0.10) << what << ": the fair track off its true part at line " << worstLine << " of " << g.firstLine << "-" << g.lastLine;
            if (want.grades.empty()) {
                EXPECT_LT(worstHeight, 0.05) << what << ": the fair track's height";
            }
        }
    });
}

}  // namespace

namespace {

TEST(TrackEvents, TheWalksWithoutEventsHaveNone) {
    // standing about, stepping aside on foot, a steep climb walked, a fast drive: none is an event
    Player standing(21);
    standing.walk(40, walking);
    standing.stand(20);
    standing.step(1.5, 0, 20);
    standing.stand(2);
    standing.walk(40, walking, 12);
    standing.stand(2);
    standing.walk(40, walking, -12);
    Player driven(22);
    // At 50 m/s the records lie 0.83 m apart, still well under the 3.5 m that would break the
    // track.
    driven.accelerate(0, 50, 6);
    driven.walk(2000, 50, 3, false);
    driven.accelerate(50, 0, 6, -2);
    driven.stand(5);
    Player queue(23);  // a car that creeps a metre forward in a queue and waits
    queue.accelerate(0, driving, 4);
    queue.walk(300, driving, 0, false);
    queue.accelerate(driving, 0, 4);
    queue.stand(2);
    // 30 ticks up to 2 m/s and 30 down again cover 0.52 m and 0.48 m, the metre of the creep.
    queue.accelerate(0, 2, 0.5);
    queue.accelerate(2, 0, 0.5);
    queue.stand(20);
    queue.accelerate(0, driving, 4);
    queue.walk(300, driving, 0, false);
    for (const Player* p : {&standing, &driven, &queue}) {
        const TrackSummary s = walkText(p->text(), TrackOptions{});
        std::string found;
        for (const TrackEvent& e : s.events) found += formatted("%s at %llu; ", eventName(e.kind), static_cast<unsigned long long>(e.fromLine));
        EXPECT_EQ(s.eventCount, 0u) << found;
        // One segment for the whole recording also rules out a break that was made without naming
        // an event.
        EXPECT_EQ(s.segmentCount, 1u);
    }
}

using TrackEventsCommand = InFreshFolder;

TEST_F(TrackEventsCommand, TheFiveSamplesHaveNoEvents) {
    const std::string script = SHARED_SAMPLES "/make-samples.py";
    // Without the script the test is skipped and not failed; once it is found, python3 has to run
    // it successfully.
    if (!fileExists(script)) GTEST_SKIP() << "no " << script;
    ASSERT_EQ(std::system(("python3 '" + script + "' samples > /dev/null").c_str()), 0);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator("samples")) {
        if (entry.path().extension() != ".dat") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const TrackSummary s = walkText(text.str(), TrackOptions{});
        ++files;
        EXPECT_EQ(s.eventCount, 0u) << entry.path().filename() << ": " << (s.events.empty() ? "" : eventName(s.events[0].kind))
                                    << " at line " << (s.events.empty() ? 0 : s.events[0].fromLine);
    }
    // A folder with no .dat file would otherwise pass, as the loop would have checked nothing.
    EXPECT_EQ(files, 5u);
}

TEST(TrackEvents, CutLinesDroppedWalkBacksAndOverruledEventsAreLeftOut) {
    const std::vector<Scenario> five = scenariosNamed(
        {"a U-turn", "a shuttle", "a walk-back", "a straight walk-back", "a car stretch at 20 m/s, the step in and out in one tick"});
    // The references below index the list, so the count has to be right first. They follow the
    // order in which forEachScenario makes the scenarios, which here is also the order of the
    // names asked for.
    ASSERT_EQ(five.size(), 5u);
    const Scenario &uTurn = five[0], &shuttle = five[1], &walkBack = five[2], &straightBack = five[3], &car = five[4];
    struct Case {
        const char* name;
        // Refers into `five`, which must therefore stay unchanged while the cases are in use.
        const Scenario& scenario;
        std::vector<LineRange> cut;
        bool dropWalkedBack;
        unsigned ignored;
        std::size_t segments, events, gaps;
        std::vector<double> lengths;  // of the segments, horizontal; within 0.5 %
    };
    // `ignored` holds one bit per EventKind, set for a kind not to look for. The case with events
    // off uses (1u << eventKinds) - 1, which sets the bit of each kind below eventKinds.
    const unsigned vehicles = (1u << static_cast<unsigned>(EventKind::vehicleIn)) | (1u << static_cast<unsigned>(EventKind::vehicleOut));
    const Case cases[] = {
        {"the U-turn's way back cut", uTurn, {{uTurn.events[0].line + 1, 1u << 20}}, false, 0, 1, 0, 0, {50}},
        {"the U-turn's way out cut, in two ranges", uTurn, {{1, 1000}, {900, uTurn.events[0].line}}, false, 0, 1, 0, 0, {50}},
        {"the U-turn with its way back dropped", uTurn, {}, true, 0, 1, 1, 0, {50}},
        {"the shuttle with its walks back dropped", shuttle, {}, true, 0, 1, 2, 0, {80}},
        {"the walk-back with its walk back dropped", walkBack, {}, true, 0, 2, 2, 0, {100, 100}},
        {"the straight walk-back with its walk back dropped", straightBack, {}, true, 0, 2, 2, 0, {100, 100}},
        {"the U-turn with events off", uTurn, {}, false, (1u << eventKinds) - 1, 1, 0, 0, {}},
        {"the U-turn with --gap off still turns round", uTurn, {}, false, 0, 2, 1, 0, {50, 50}},
        // its one-tick steps, under the gap rule's 3.5 m, are then read as track
        {"the car with vehicles overruled: no event and no gap", car, {}, false, vehicles, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        TrackOptions options;
        options.cut = c.cut;
        options.events.dropWalkedBack = c.dropWalkedBack;
        options.events.ignored = c.ignored;
        // The gap rule is switched off by the words in the case's name, so renaming that case
        // would change what it tests.
        if (std::string(c.name).find("--gap off") != std::string::npos) options.gap = {false, INFINITY};
        const TrackSummary s = walkText(c.scenario.text, options);
        EXPECT_EQ(s.segmentCount, c.segments) << c.name;
        EXPECT_EQ(s.eventCount, c.events) << c.name;
        EXPECT_EQ(s.gapCount, c.gaps) << c.name;
        // The counts above are EXPECTs and do not stop the case, so the loop is bounded by the
        // segments really found as well.
        for (std::size_t i = 0; i < c.lengths.size() && i < s.segments.size(); ++i)
            if (c.lengths[i] > 0) {
                EXPECT_NEAR(s.segments[i].horizontalLength, c.lengths[i], 0.005 * c.lengths[i]) << c.name << ", segment " << i + 1;
            }
        std::uint64_t cut = 0;
        for (const LineRange& r : c.cut) cut += r.to >= c.scenario.truth.size() ? c.scenario.truth.size() - r.from + 1 : r.to - r.from + 1;
        if (c.cut.size() == 2) cut = c.cut[1].to;  // the two ranges overlap
        EXPECT_EQ(s.cutLines, cut) << c.name;
        EXPECT_EQ(s.droppedParts > 0, c.dropWalkedBack) << c.name;
    }
}

TEST_F(TrackEventsCommand, TheReportAndTheJsonListTheEventsAndTheWalkedBackPart) {
    const std::vector<Scenario> one = scenariosNamed({"a U-turn"});
    ASSERT_EQ(one.size(), 1u);
    const Scenario& uTurn = one[0];
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // trackcheck reads it.
    std::ofstream("walk.dat", std::ios::binary) << uTurn.text;
    ASSERT_EQ(std::system((std::string(TRACKCHECK) + " walk.dat --json walk.json --cut 3000-3100 --events restart,fall > out.txt 2>&1").c_str()), 0);
    std::stringstream report;
    report << std::ifstream("out.txt").rdbuf();
    const std::string text = report.str();
    EXPECT_NE(text.find("events: 1\n  turn-round, line "), std::string::npos) << text;
    EXPECT_NE(text.find("walked back over lines "), std::string::npos) << text;
    EXPECT_NE(text.find("cut (--cut): lines 3000-3100, 101 lines left out"), std::string::npos) << text;
    // The kinds were given as restart,fall and are reported the other way round, so the report
    // does not keep the order of the command line.
    EXPECT_NE(text.find("events not looked for (--events): fall, restart"), std::string::npos) << text;
    // A failed Python assert ends the script with a status other than 0, and the value after the
    // comma is printed to show what was found. The turn is due 50 m along, within a metre, and the
    // part walked back has to name the same toLine as the event.
    EXPECT_EQ(std::system("python3 -c \"import json; j = json.load(open('walk.json')); e = j['events']; "
                          "assert len(e) == 1 and e[0]['kind'] == 'turn-round' and e[0]['segment'] == 1, e; "
                          "assert set(e[0]['at']) == {'along', 'x', 'y', 'z'} and abs(e[0]['at']['along'] - 50) < 1, e; "
                          "assert j['segments'][1]['walkedBack']['toLine'] == e[0]['toLine'], j['segments'][1]; "
                          "assert j['cutLines'] == 101\""),
              0);
    // The drawing marks each event of each scenario, with its kind.
    forEachScenario([](const Scenario& c) {
        // The same file names are written again for each scenario, so a drawing is read before the
        // next one replaces it.
        std::ofstream("scenario.dat", std::ios::binary) << c.text;
        ASSERT_EQ(std::system((std::string(TRACKCHECK) + " scenario.dat --svg scenario.svg > out.txt 2>&1").c_str()), 0) << c.name;
        std::stringstream svg;
        svg << std::ifstream("scenario.svg").rdbuf();
        const std::string drawing = svg.str();
        // This dash pattern marks cut records, as the drawing with --cut further down confirms, so
        // it must be missing from these runs.
        EXPECT_EQ(drawing.find("stroke-dasharray=\"2 3\""), std::string::npos) << c.name << ": nothing was cut";
        std::size_t diamonds = 0;
        // The relative path of the diamond serves as its signature. Stepping `at` on by one after
        // a match makes the next search start beyond it, and npos ends the loop.
        for (std::size_t at = 0; (at = drawing.find("l6 6l-6 6l-6 -6z", at)) != std::string::npos; ++at) ++diamonds;
        EXPECT_EQ(diamonds, c.events.size()) << c.name;
        EXPECT_EQ(drawing.find("an event of play") != std::string::npos, !c.events.empty()) << c.name << ": the legend names the mark";
        EXPECT_EQ(drawing.find(">-0<"), std::string::npos) << c.name << ": a grid line at 0 is labelled 0";
        for (const ExpectedEvent& e : c.events) EXPECT_NE(drawing.find(std::string(">") + eventName(e.kind)), std::string::npos) << c.name;
    });
    ASSERT_EQ(std::system((std::string(TRACKCHECK) + " walk.dat --cut 3000-3100 --svg cut.svg > out.txt 2>&1").c_str()), 0);
    std::stringstream cut;
    cut << std::ifstream("cut.svg").rdbuf();
    EXPECT_NE(cut.str().find("stroke=\"#d0d0d0\" stroke-width=\"1\" stroke-dasharray=\"2 3\" d=\"M"), std::string::npos)
        << "the cut records drawn faintly";
    // system() returns the wait status, which holds the exit code in its second byte, so the shift
    // gives the code: 2 for arguments that trackcheck refuses.
    for (const char* wrong : {"--cut 20-10", "--cut x", "--cut 0-5", "--events sideways"})
        EXPECT_EQ(std::system((std::string(TRACKCHECK) + " walk.dat " + wrong + " > out.txt 2>&1").c_str()) >> 8, 2) << wrong;
}

TEST_F(TrackEventsCommand, CutNamesTheFileItsLinesAreInWhenThereAreSeveral) {
    // one walk of 200 m in two files of 100 m, that --join makes one again
    Player walk(31);
    walk.walk(200, walking);
    const std::string& text = walk.text();
    std::size_t half = 0;
    for (std::uint64_t line = 0; line < walk.line() / 2; ++line) half = text.find('\n', half) + 1;
    std::filesystem::create_directories("mon");
    std::filesystem::create_directories("tue");
    // Each half is written under two names: a.dat and b.dat differ in name, while the two c.dat
    // differ in folder alone, which makes the bare name ambiguous.
    for (const char* name : {"a.dat", "mon/c.dat"}) std::ofstream(name, std::ios::binary) << text.substr(0, half);
    for (const char* name : {"b.dat", "tue/c.dat"}) std::ofstream(name, std::ios::binary) << text.substr(half);
    struct Case {
        const char* name;
        const char* arguments;
        int status;
        const char* said;   // in the output
        long cutLines;      // in the JSON, when it is written
    };
    // A status of 2 goes with cutLines of -1, which here means that no JSON may be written. In the
    // case with both files named, 101 lines of b.dat and 11 of a.dat (1-10 and 20) make 112.
    const Case cases[] = {
        {"one file, no file named", "a.dat --cut 3000-3100", 0, "cut (--cut): lines 3000-3100, 101 lines left out", 101},
        {"one file, named", "a.dat --cut a.dat:3000-3100", 0, "cut (--cut): lines 3000-3100, 101 lines left out", 101},
        {"one file, another named", "a.dat --cut b.dat:3000-3100", 2, "--cut names b.dat, which is not a file given", -1},
        {"two files, the second named", "a.dat b.dat --join --out j.dat --cut b.dat:3000-3100", 0, "", 101},
        {"two files, both named", "a.dat b.dat --join --out j.dat --cut b.dat:3000-3100 --cut a.dat:1-10,20", 0, "lines 1-10, line 20", 112},
        {"two files, none named", "a.dat b.dat --join --out j.dat --cut 3000-3100", 2,
         "--cut 3000-3100 names no file, and lines are numbered in each file: name the file, as in --cut a.dat:3000-3100", -1},
        {"two files, a third named", "a.dat b.dat --join --out j.dat --cut c.dat:5", 2, "--cut names c.dat, which is not a file given", -1},
        {"a name in two folders, named by its folder", "mon/c.dat tue/c.dat --join --out j.dat --cut tue/c.dat:3000-3100", 0, "", 101},
        {"a name in two folders, named alone", "mon/c.dat tue/c.dat --join --out j.dat --cut c.dat:3000-3100", 2,
         "--cut names c.dat, which is more than one of the files given: name it with its folder", -1},
        {"no file before the colon", "a.dat --cut :3000-3100", 2, "--cut takes line numbers", -1},
    };
    for (const Case& c : cases) {
        // Removes the JSON of the case before, which would otherwise look as if this run had
        // written it.
        std::filesystem::remove("s.json");
        std::string output;
        EXPECT_EQ(runTrackcheck(std::string(c.arguments) + " --json s.json", &output), c.status) << c.name << ": " << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << c.name << ": " << output;
        EXPECT_EQ(fileExists("s.json"), c.cutLines >= 0) << c.name;
        if (c.cutLines < 0) continue;
        // sys.exit takes the comparison as its status: True, when the numbers differ, exits with
        // 1, and False with 0.
        const std::string check = "python3 -c \"import json, sys; j = json.load(open('s.json')); sys.exit(j['cutLines'] != " +
                                  std::to_string(c.cutLines) + ")\"";
        EXPECT_EQ(std::system(check.c_str()), 0) << c.name << ": the lines left out";
    }
    // the lines are cut in the file named only: the cut line is said once, under that file's name
    std::string output;
    ASSERT_EQ(runTrackcheck("a.dat b.dat --join --out j.dat --cut b.dat:3000-3100", &output), 0);
    const std::size_t second = output.find("b.dat:"), said = output.find("cut (--cut)");
    EXPECT_TRUE(second != std::string::npos && said > second && output.find("cut (--cut)", said + 1) == std::string::npos) << output;
}

// The points a thinning writes, as a recording of them reads.
struct ThinnedText : PointWriter {
    std::string text;
    // Segment breaks are not written into the text, so reading it back has to find them again from
    // the positions alone.
    void begin(std::size_t) override {}
    void point(const OutPoint& p) override {
        char line[maxRecordLength];
        text.append(line, formatRecord(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), line));
    }
};

std::string thinnedText(const std::string& text, std::unique_ptr<PointFilter> filter, double fitSpacing) {
    std::vector<std::unique_ptr<PointFilter>> filters;
    // Moved in one at a time, as a unique_ptr cannot be copied out of an initializer list. A null
    // filter adds nothing, and the points then go through unthinned.
    if (filter) filters.push_back(std::move(filter));
    TrackExporter exporter(std::move(filters));
    TrackOptions options;
    // A spacing above 0 selects the fair track: the walk has to be told to fit one and the
    // exporter to write it, so both are set together.
    if (fitSpacing > 0) {
        options.fit = FitOptions{};
        options.fit->spacing = fitSpacing;
        exporter.writeFairTrack();
    }
    ThinnedText thinned;
    // The exporter is given a pointer, so `thinned` has to outlive the walk that writes through
    // it.
    exporter.add(&thinned);
    walkText(text, options, &exporter);
    return thinned.text;
}

// A thinned track keeps the pieces of its recording, but not the ticks that events are found
// by: read back, it gives the same segments, each walked-back part marked again and each
// turn-round named again, and no event its recording did not have (a fall or a climb is then
// the break between two segments).
TEST(TrackEvents, AThinnedTrackReadBackGivesTheSameSegmentsAndNoFalseEvent) {
    struct Thinning {
        const char* name;
        // A function that makes a filter, not a filter, because thinnedText takes ownership of the
        // one it gets and each run needs a new one.
        std::function<std::unique_ptr<PointFilter>()> filter;
        double fit;
    };
    const Thinning thinnings[] = {{"--spacing 1", [] { return spacingFilter(1); }, 0},
                                  {"--spacing 5", [] { return spacingFilter(5); }, 0},
                                  {"--simplify 0.05", [] { return simplifyFilter(0.05); }, 0},
                                  {"--simplify 0.5", [] { return simplifyFilter(0.5); }, 0},
                                  {"--fit", [] { return nullptr; }, 1}};
    // not read back yet (see the README): a leg that --simplify thins to one step reads as a jump,
    // a leg of 20 m at 5 m is too short to turn on, the gap rule's own limits, and a restart
    // behind a fair track that reaches its last record (the jump back read as a turn-round)
    const std::vector<std::pair<std::string, std::string>> notYet = {
        {"a shuttle", "--simplify 0.05"}, {"a shuttle", "--simplify 0.5"}, {"a shuttle", "--fit"},
        {"a walk-back", "--fit"}, {"a straight walk-back", "--spacing 5"}, {"a straight walk-back", "--simplify 0.05"},
        {"a drive that backs up", "--simplify 0.05"}, {"a drive that backs up", "--simplify 0.5"}, {"a restart 5 m", "--spacing 5"},
        {"a restart 5 m", "--fit"}};
    // Counts the pairs really read back, so that a change to the names or the lists cannot quietly
    // leave the test with less to do.
    std::size_t read = 0;
    forEachScenario([&](const Scenario& c) {
        const std::string name = c.name;
        // Scenarios with a car or a released key are left out by words in their names, so a new
        // name that contains "car" would be left out too.
        if (name.find("car") != std::string::npos || name.find("key released") != std::string::npos) return;
        const TrackSummary original = walkText(c.text, TrackOptions{});
        for (const Thinning& t : thinnings) {
            if (std::any_of(notYet.begin(), notYet.end(), [&](const auto& n) { return name.rfind(n.first, 0) == 0 && n.second == t.name; }))
                continue;
            ++read;
            const TrackSummary back = walkText(thinnedText(c.text, t.filter(), t.fit), TrackOptions{});
            const std::string what = name + ", " + t.name;
            std::string events;
            for (const TrackEvent& e : back.events) events += formatted("%s at %llu; ", eventName(e.kind), static_cast<unsigned long long>(e.fromLine));
            ASSERT_EQ(back.segmentCount, original.segmentCount) << what << ": " << events;
            for (std::size_t i = 0; i < original.segments.size(); ++i) {
                const SegmentSummary &g = back.segments[i], &o = original.segments[i];
                // One percent and 0.1 m more, so 1.1 m on 100 m and 0.3 m on 20 m: thinning may
                // drop the last records before a turn or a break.
                EXPECT_NEAR(g.horizontalLength, o.horizontalLength, 0.01 * o.horizontalLength + 0.1) << what << ", segment " << i + 1;
                EXPECT_EQ(g.walkedBack.has_value(), o.walkedBack.has_value()) << what << ", segment " << i + 1;
            }
            auto count = [](const TrackSummary& s, EventKind kind) {
                return std::count_if(s.events.begin(), s.events.end(), [&](const TrackEvent& e) { return e.kind == kind; });
            };
            // Turn-rounds have to match in number. For the other kinds the loop below asks just
            // that the recording had one, so a fall may be lost in thinning but not made up.
            EXPECT_EQ(count(back, EventKind::turnRound), count(original, EventKind::turnRound)) << what << ": " << events;
            for (const TrackEvent& e : back.events) EXPECT_GT(count(original, e.kind), 0) << what << ": a false " << eventName(e.kind);
        }
    });
    // Eleven scenarios with neither a car nor a released key, times five thinnings, less the ten
    // pairs listed as not yet read back.
    EXPECT_EQ(read, 45u);
}

// The peak memory of one run of trackcheck, in kilobytes, for that child alone.
long peakOf(const std::string& arguments) { return commandUsage(std::string(TRACKCHECK) + " " + arguments).ru_maxrss; }

TEST_F(TrackEventsCommand, EventsOnEveryFewRecordsKeepTheMemoryBounded) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory hides the program's own";
    char line[maxRecordLength];
    // All the records share one buffer, which is fine because each is copied into a string of its
    // own before the next is formatted.
    auto record = [&](double x, double y, double z) {
        return std::string(line, formatRecord(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), line));
    };
    struct Hostile {
        const char* name;
        std::function<std::string(int)> record;  // the i-th of a million
        // A lower bound set somewhat under the turns or steps in the data: legs of 40 records in a
        // million make about 25000 turns, against 20000 asked for. A bound of 0 leaves the number
        // open and tests the memory alone.
        std::uint64_t leastEvents;
    };
    const Hostile files[] = {
        {"a shuttle of 10 m legs", [&](int i) { return record(std::abs(i % 80 - 40) * 0.25, 0, 5); }, 20000},
        {"2 m up and down every 100 records", [&](int i) { return record(i * 0.02, 0, i / 100 % 2 ? 7 : 5); }, 9000},
        {"2 m up and down every 40 records: one long climb, never closed", [&](int i) { return record(i * 0.02, 0, i / 40 % 2 ? 7 : 5); }, 0},
        {"standing still, the tick noise only", [&](int i) { return record(i % 7 * 0.003, i % 5 * 0.003, 5); }, 0},
    };
    for (const Hostile& h : files) {
        {
            // The inner block closes the file, so that it is fully written before trackcheck is
            // started on it.
            std::ofstream out("hostile.dat", std::ios::binary);
            for (int i = 0; i < 1000000; ++i) out << h.record(i);
        }
        // ru_maxrss is in kilobytes on Linux, so the limit is 64 MB, with the JSON, the drawing
        // and the report all written in the same run.
        EXPECT_LT(peakOf("hostile.dat --json h.json --svg h.svg --report h.txt"), 64 * 1024) << h.name;
        // counted a block at a time, so that the test itself stays small
        const std::string kind = "{\"kind\":";
        std::ifstream json("h.json", std::ios::binary);
        std::string block, carried;
        std::size_t events = 0;
        // The last read comes up short and sets the stream's fail state, so gcount() is asked as
        // well, or the end of the file would be missed.
        for (std::vector<char> buffer(1 << 16); json.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || json.gcount() > 0;) {
            block = carried + std::string(buffer.data(), static_cast<std::size_t>(json.gcount()));
            for (std::size_t at = 0; (at = block.find(kind, at)) != std::string::npos; ++at) ++events;
            // Carries over the last 7 characters, one fewer than the 8 of the marker: a marker
            // split between two blocks is found whole in the next, and one already counted cannot
            // be counted twice.
            carried = block.substr(block.size() - std::min(block.size(), kind.size() - 1));
        }
        EXPECT_GE(events, h.leastEvents) << h.name << ": the JSON lists every event";
    }
}

}  // namespace
