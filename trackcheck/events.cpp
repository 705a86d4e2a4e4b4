// The events of real play: three detectors over a bounded window of distinct records (the
// way reversing, the height changing steeply, a short step between two steady moments with a
// vehicle's speed on one side). The ground already walked is followed in event_ground.cpp.
#include "trackcheck/events.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/motion.h"


namespace {

// A turn-round: on points a metre apart (horizontally), the points turnReach before and after
// one lie closer than turnChord: the way back runs over the way out.
constexpr std::size_t turnReach = 4;     // track points
constexpr double turnChord = 4;          // metres; a curve of 30 m radius keeps them 7.9 m apart
constexpr std::size_t trackPointsKept = 16;
constexpr double jumpStep = 1;    // metres: no tick's step, so the way before is not the way after
constexpr double trackPointLeast = 0.9 * trackPointSpacing;  // a thinned track's metre steps, a float short of one, all count
constexpr double jumpRatio = 8;   // times the step on each side, as the gap rule reads uneven steps
constexpr double evenWithin = 0.002, evenShare = 0.001;  // metres, and of the length: steps of one length

// A fall, a jump or a climb in place: over steepWindow records on each side the height changes
// by steepRise or more, at least steepGrade times the horizontal distance; a run of such records
// that changes the height by eventHeight or more is an event. Faster than fallSpeed it is a fall
// (down) or a jump (up); slower, a climb or descent in place: stairs, a ladder, a lift.
constexpr std::size_t steepWindow = 15;  // records, a quarter of a second at 60 ticks
constexpr double steepRise = 0.2;        // metres
constexpr double steepGrade = 0.5;       // 50 %, far steeper than any road or track
constexpr double eventHeight = 1.5;      // metres
constexpr double fallSpeed = 6;          // m/s, vertical
constexpr double levelBand = 0.05;       // metres: the height before and after, where the event starts and ends
constexpr double ticksPerSecond = 60;

// Getting into or out of a vehicle: a step of stepLeast to stepHorizontal metres (at most
// stepVertical up or down) between two still moments at most stepRecords apart, with no
// vehicle's speed within vehicleContext lines before it and one within as many after (in), or
// one before and, within twice as many after and before any vehicle's speed, walkLines of
// walking (out): a car that creeps forward in a queue and waits gets neither.
constexpr std::size_t stillReach = 10;      // records on each side, for a pause
constexpr std::size_t steadyReach = 16;     // records on each side, for a steady motion: more than a step's 30 ticks in all
constexpr double stillWithin = 0.12;        // metres: tick noise, not a step
constexpr double stepFit = 0.06;            // metres: where the step leaves the motion before and joins the one after
constexpr std::uint64_t stillRepeats = 5;   // or a record repeated this often
constexpr std::size_t stepRecords = 30 + 2 * steadyReach + 2;  // 1 to 30 ticks, and the steady test's reach
constexpr double stepLeast = 0.5, stepHorizontal = 3.5, stepVertical = 1.2;  // metres
constexpr double vehicleSpeed = 8;          // m/s, over speedLines lines: no one runs this fast
constexpr std::uint64_t speedLines = 30;
constexpr std::uint64_t vehicleContext = 900;  // lines: 15 seconds
constexpr double walkLeast = 0.5, walkMost = 4;  // m/s
constexpr std::uint64_t walkLines = 180;         // 3 seconds: longer than a car takes to pass through those speeds

double horizontal(const TrackPoint& a, const TrackPoint& b) { return planeLength(a.x - b.x, a.y - b.y); }


}  // namespace


struct EventStage::State {
    explicit State(const EventRule& rule) : rule(rule), ring(held), xs(held + windowMirrored), ys(xs.size()), zs(xs.size()), lines(xs.size()) {}

    const EventRule& rule;
    std::vector<Distinct> ring;
    // The records' coordinates and lines again, an array each, for the steady test's loop; the
    // first slots are repeated past the end, so that no window of it wraps round.
    static constexpr std::size_t windowMirrored = 2 * steadyReach;
    static_assert(2 * steadyReach + 1 <= MotionWindow::most, "the steady test's window fits");
    std::vector<double> xs, ys, zs;
    std::vector<std::uint64_t> lines;
    MotionWindow steadyTest;
    std::uint64_t added = 0, size = 0;  // records are numbered by `added` from 0
    bool finished = false;

    Distinct& at(std::uint64_t i) { return ring[static_cast<std::size_t>(i % held)]; }
    std::uint64_t oldest() const { return added - size; }
    bool holds(std::uint64_t i) const { return i >= oldest() && i < added; }

    // Turn-rounds
    struct TrackPointAt {
        double x, y;
        std::uint64_t index;
    };
    std::deque<TrackPointAt> track;  // the last trackPointsKept
    std::uint64_t trackCount = 0, lastTurn = 0;
    bool anyTurn = false;

    // Falls, jumps and climbs
    std::uint64_t steepEvaluated = 0;  // records evaluated so far
    bool runOpen = false;
    std::uint64_t runStart = 0, runLast = 0;
    double runSpeed = 0;

    // Vehicles
    std::uint64_t stillEvaluated = 0;
    bool anyStill = false, lastWasStill = false;
    std::uint64_t lastStill = 0;
    std::uint64_t speedFrom = 0;  // the latest record at least speedLines lines before the newest
    bool anyVehicle = false;
    std::uint64_t lastVehicleLine = 0, walkingSince = 0;
    bool inVehicleRun = false;
    std::uint64_t vehicleRunFrom = 0, earlierVehicleLine = 0;  // where the ride now measured began; the last line of the one before
    struct Step {
        std::uint64_t a, b;
        bool vehicleBefore;
        std::uint64_t deadline;
    };
    std::optional<Step> step;

    // The first record that a detector may still mark: the ones before it may go on. It changes
    // only as records are added, so it is worked out then, not each time the walk asks.
    std::uint64_t settledFrom = 0;
    std::uint64_t settled() const {
        std::uint64_t s = added;
        if (track.size() > turnReach) s = std::min(s, track[track.size() - 1 - turnReach].index);
        else if (!track.empty()) s = std::min(s, track.front().index);
        const std::uint64_t steepFrom = runOpen ? runStart : steepEvaluated;
        s = std::min(s, steepFrom > steepWindow ? steepFrom - steepWindow : 0);
        if (step) s = std::min(s, step->a);
        else if (anyStill && stillEvaluated - lastStill <= stepRecords) s = std::min(s, lastStill > steadyReach ? lastStill - steadyReach : 0);
        else s = std::min(s, stillEvaluated > steadyReach ? stillEvaluated - steadyReach : 0);
        return s;
    }

    void report(std::uint64_t i, EventKind kind, std::uint64_t toLine, double figure) {
        Distinct& d = at(i);
        d.mark.event = TrackEvent{kind, d.point.line, toLine, {0, d.point.x, d.point.y, d.point.z}, figure, 0};
    }

    void add() {
        const std::uint64_t newest = added - 1;
        followTrack(newest);
        while (steepEvaluated + steepWindow < added) evaluateSteep(steepEvaluated++);
        followSpeed(newest);
        while (stillEvaluated + steadyReach < added) evaluateStill(stillEvaluated++);
        if (step && at(newest).point.line > step->deadline) decideStep(After::nothing);
        settledFrom = settled();
    }

    void finish() {
        if (added > 0) followTrack(added - 1, true);
        finished = true;
        while (steepEvaluated < added) evaluateSteep(steepEvaluated++);
        closeRun();
        while (stillEvaluated < added) evaluateStill(stillEvaluated++);
        if (step) decideStep(After::nothing);
    }

    // --- turn-rounds, on points a metre apart, put along any longer step (a thinned track's), so a
    // track read back turns round where its recording did. A record is followed once the step after
    // it is known: a jump is a step longer than jumpStep and jumpRatio times the step on each side.
    void followTrack(std::uint64_t i, bool last = false) {
        if (!last && i == 0) return;
        const std::uint64_t r = last ? i : i - 1;
        const double step = at(r).step, after = last ? -1 : at(i).step;
        const bool jump = step > jumpStep && (unevenJump(r, step, after) || evenJump(r, step));
        const TrackPoint& p = at(r).point;
        if (jump || step < 0 || track.empty()) {
            if (jump) track.clear(), anyTurn = false;  // across a jump the way is not followed
            if (track.empty()) pushTrackPoint(p.x, p.y, r);
            return;
        }
        const TrackPoint& q = at(r - 1).point;
        const double length = horizontal(q, p);
        if (planeLength(p.x - track.back().x, p.y - track.back().y) < trackPointLeast) return;
        const double kept = static_cast<double>(trackPointsKept);
        for (double at = trackPointSpacing; at < length - trackPointSpacing / 2; at += trackPointSpacing) {
            if (at > kept && at < length - kept) at = std::floor(length - kept);  // only a long step's ends can turn
            pushTrackPoint(q.x + (p.x - q.x) * at / length, q.y + (p.y - q.y) * at / length, at < length / 2 ? r - 1 : r);
        }
        pushTrackPoint(p.x, p.y, r);
    }

    // The step before record r's step, and the one before that: -1 where there is none.
    double stepBefore(std::uint64_t r, std::uint64_t back) const {
        return r >= back && r - back >= oldest() ? ring[static_cast<std::size_t>((r - back) % held)].step : -1;
    }

    // Uneven steps (a recording's, --simplify's): a jump is far longer than the step on each side.
    bool unevenJump(std::uint64_t r, double step, double after) const {
        return step > jumpRatio * stepBefore(r, 1) && (after < 0 || step > jumpRatio * after);
    }

    // Steps of one length (--spacing's, --fit's): a jump is longer than that length, or follows a
    // segment's last, shorter step.
    bool evenJump(std::uint64_t r, double step) const {
        const double previous = stepBefore(r, 1), length = stepBefore(r, 2), check = stepBefore(r, 3);
        const double within = evenWithin + evenShare * length;
        if (length < jumpStep || !(std::fabs(length - check) <= within)) return false;
        return previous < length - within || (std::fabs(previous - length) <= within && step > length + within);
    }

    void pushTrackPoint(double x, double y, std::uint64_t index) {
        track.push_back({x, y, index});
        ++trackCount;
        if (track.size() > trackPointsKept) track.pop_front();
        const std::size_t n = track.size();
        if (n < 2 * turnReach + 3) return;
        // chord(j): the distance between the points turnReach before and after track[j]
        auto chord = [&](std::size_t j) {
            return planeLength(track[j - turnReach].x - track[j + turnReach].x, track[j - turnReach].y - track[j + turnReach].y);
        };
        const std::size_t j = n - 2 - turnReach;
        const double c = chord(j);
        if (!(c < turnChord && c <= chord(j - 1) && c < chord(j + 1))) return;
        const std::uint64_t number = trackCount - (n - j);
        if (anyTurn && number < lastTurn + turnReach) return;  // one turn, not its echo
        anyTurn = true, lastTurn = number;
        if (rule.detects(EventKind::turnRound)) markTurn(j, c);
    }

    // The turn itself: the record between track point j and the next farthest from the way in.
    void markTurn(std::size_t j, double chord) {
        const TrackPointAt& in = track[j - turnReach];
        std::uint64_t apex = track[j].index;
        double farthest = -1;
        for (std::uint64_t r = std::max(track[j].index, oldest()); r <= track[j + 1].index; ++r) {
            const double d = planeLength(at(r).point.x - in.x, at(r).point.y - in.y);
            if (d > farthest) farthest = d, apex = r;
        }
        if (!holds(apex) || at(apex).mark.between) return;
        at(apex).mark.endsSegment = at(apex).mark.turnRound = true;
        report(apex, EventKind::turnRound, at(apex).point.line, chord);
    }

    // --- falls, jumps, climbs
    void evaluateSteep(std::uint64_t i) {
        const bool steep = isSteep(i);
        if (steep) {
            if (!runOpen) runOpen = true, runStart = i, runSpeed = 0;
            runLast = i;
            const std::uint64_t from = i - steepWindow, to = std::min(i + steepWindow, added - 1);
            const double seconds = static_cast<double>(at(to).point.line - at(from).point.line) / ticksPerSecond;
            if (seconds > 0) runSpeed = std::max(runSpeed, std::fabs(at(to).point.z - at(from).point.z) / seconds);
        } else if (runOpen && (i > runLast + steepWindow || finished)) {
            closeRun();
        }
    }

    bool isSteep(std::uint64_t i) {
        if (i < steepWindow || !holds(i - steepWindow) || i + steepWindow >= added) return false;
        const TrackPoint &a = at(i - steepWindow).point, &b = at(i + steepWindow).point;
        const double rise = std::fabs(b.z - a.z);
        return rise >= steepRise && rise >= steepGrade * horizontal(a, b);
    }

    void closeRun() {
        if (!runOpen) return;
        runOpen = false;
        const std::uint64_t first = std::max(runStart - steepWindow, oldest());
        const std::uint64_t last = std::min(runLast + steepWindow, added - 1);
        if (first >= last) return;  // pushed out of a full window
        const double zBefore = at(first).point.z, zAfter = at(last).point.z;
        std::uint64_t a = first, b = last;
        while (a + 1 < last && std::fabs(at(a + 1).point.z - zBefore) <= levelBand) ++a;
        while (b > a + 1 && std::fabs(at(b - 1).point.z - zAfter) <= levelBand) --b;
        const double rise = at(b).point.z - at(a).point.z;
        if (!(std::fabs(rise) >= eventHeight)) return;
        const EventKind kind = runSpeed >= fallSpeed ? (rise < 0 ? EventKind::fall : EventKind::jump) : EventKind::climbInPlace;
        if (!rule.detects(kind)) return;
        at(a).mark.endsSegment = true;
        at(a).mark.turnRound = false;
        for (std::uint64_t r = a + 1; r < b; ++r) at(r).mark = EventMark{}, at(r).mark.between = true;
        report(a, kind, at(b).point.line, rise);
        // the way after it is a new way: a turn-round is looked for from there on
        track.clear();
        anyTurn = false;
    }

    // --- vehicles
    void followSpeed(std::uint64_t i) {
        const std::uint64_t line = at(i).point.line;
        if (speedFrom < oldest()) speedFrom = oldest();
        while (speedFrom + 1 < i && at(speedFrom + 1).point.line + speedLines <= line) ++speedFrom;
        const TrackPoint& from = at(speedFrom).point;
        const std::uint64_t lines = line - from.line;
        if (lines < speedLines || lines > 3 * speedLines) return;
        const double speed = horizontal(from, at(i).point) * ticksPerSecond / static_cast<double>(lines);
        if (speed >= vehicleSpeed) {
            if (!inVehicleRun) earlierVehicleLine = anyVehicle ? lastVehicleLine : 0, vehicleRunFrom = line, inVehicleRun = true;
            anyVehicle = true, lastVehicleLine = line, walkingSince = 0;
            if (step) decideStep(line <= at(step->b).point.line + vehicleContext ? After::vehicle : After::nothing);
            return;
        }
        inVehicleRun = false;
        if (speed >= walkLeast && speed < walkMost) {
            if (walkingSince == 0) walkingSince = line;
            if (step && line >= walkingSince + walkLines) decideStep(After::walk);
        } else {
            walkingSince = 0;
        }
    }

    // Still (the records around it within stillWithin of it, a moment's pause), or moving steadily
    // (walking on, or a car pulling away: the records around it on one even or evenly changing
    // motion, over more records than a step takes), so a step is told from them whether the
    // player paused for it or not.
    void evaluateStill(std::uint64_t i) {
        bool still = at(i).records >= stillRepeats || stillAround(i);
        const std::uint64_t from = std::max(i >= steadyReach ? i - steadyReach : 0, oldest()), to = std::min(i + steadyReach, added - 1);
        if (!still && from < i && i < to) {
            const std::size_t k = static_cast<std::size_t>(from % held), n = static_cast<std::size_t>(to - from + 1);
            still = steadyTest.allOn(&xs[k], &ys[k], &zs[k], &lines[k], n, static_cast<std::size_t>(i - from), stillWithin);
        }
        if (still && anyStill && !lastWasStill && i - lastStill <= stepRecords && holds(lastStill)) stepBetween(lastStill, i);
        if (still) anyStill = true, lastStill = i;
        lastWasStill = still;
    }

    bool stillAround(std::uint64_t i) {
        const TrackPoint& p = at(i).point;
        const std::uint64_t from = std::max(i >= stillReach ? i - stillReach : 0, oldest()), to = std::min(i + stillReach, added - 1);
        for (std::uint64_t j = from; j <= to; ++j)
            if (!nearIn3Axes(p.x, p.y, p.z, at(j).point, stillWithin)) return false;
        return true;
    }

    // The step between two steady moments a and b: from the last record on the motion before it to
    // the first on the motion after it, so that neither the walk before nor the ride after is in it.
    // (Carried on as even motion: a parabola carried on would swell the tick noise past the fit.)
    void stepBetween(std::uint64_t a, std::uint64_t b) {
        std::uint64_t first = a, last = b;
        const std::uint64_t end = std::min(b + steadyReach, added - 1);
        if (a >= oldest() + steadyReach)
            while (first + 1 < b && onLine(at(a - steadyReach).point, at(a).point, at(first + 1).point, stepFit)) ++first;
        if (end > b)
            while (last > first + 1 && onLine(at(b).point, at(end).point, at(last - 1).point, stepFit)) --last;
        const TrackPoint &p = at(first).point, &q = at(last).point;
        const double across = horizontal(p, q), up = q.z - p.z;
        if (across > stepHorizontal || std::fabs(up) > stepVertical || planeLength(across, up) < stepLeast) return;
        if (step) decideStep(After::nothing);
        // a ride that began only as the step ended (no pause after it) is found before the step is
        const bool rideAfter = inVehicleRun && vehicleRunFrom > p.line + speedLines;
        const std::uint64_t vehicleLine = rideAfter ? earlierVehicleLine : anyVehicle ? lastVehicleLine : 0;
        const bool before = vehicleLine > 0 && p.line <= vehicleLine + vehicleContext;
        step = Step{first, last, before, q.line + 2 * vehicleContext};
        walkingSince = 0;
    }

    enum class After { vehicle, walk, nothing };

    void decideStep(After after) {
        const Step s = *step;
        step.reset();
        const bool in = !s.vehicleBefore && after == After::vehicle, out = s.vehicleBefore && after == After::walk;
        if (!(in || out) || !holds(s.a)) return;
        const EventKind kind = in ? EventKind::vehicleIn : EventKind::vehicleOut;
        if (!rule.detects(kind)) return;
        for (std::uint64_t r = s.a; r <= s.b; ++r)
            if (at(r).mark.between || at(r).mark.endsSegment) return;  // inside another event
        const TrackPoint &p = at(s.a).point, &q = at(s.b).point;
        for (std::uint64_t r = s.a + 1; r <= s.b; ++r) at(r).mark.vehicleStep = true;
        at(s.b).mark.shift[0] = q.x - p.x, at(s.b).mark.shift[1] = q.y - p.y, at(s.b).mark.shift[2] = q.z - p.z;
        report(s.a, kind, q.line, horizontal(p, q));
    }
};

EventStage::EventStage(const EventRule& rule) : state_(new State(rule)) {}
EventStage::~EventStage() { delete state_; }

void EventStage::add(const TrackPoint& point, double step) {
    State& s = *state_;
    // field by field, in place: a measurable deal cheaper than clearing a whole mark with its event and copying it in
    Distinct& d = s.at(s.added);
    d.point = point, d.lastLine = point.line, d.records = 1, d.step = step;
    EventMark& mark = d.mark;
    mark.endsSegment = mark.between = mark.vehicleStep = mark.turnRound = false;
    mark.event.reset();
    mark.shift[0] = mark.shift[1] = mark.shift[2] = 0;
    const std::size_t k = static_cast<std::size_t>(s.added % held);
    for (std::size_t slot = k; slot < s.xs.size(); slot += held)
        s.xs[slot] = point.x, s.ys[slot] = point.y, s.zs[slot] = point.z, s.lines[slot] = point.line;
    ++s.added, ++s.size;
    s.add();
}

bool EventStage::empty() const { return state_->size == 0; }
Distinct& EventStage::newest() { return state_->at(state_->added - 1); }

bool EventStage::ready() const {
    const State& s = *state_;
    return s.size > 0 && (s.finished || s.size == held || s.oldest() < s.settledFrom);
}

const Distinct& EventStage::take() {
    State& s = *state_;
    const Distinct& d = s.at(s.oldest());
    --s.size;
    return d;
}

void EventStage::finish() { state_->finish(); }
