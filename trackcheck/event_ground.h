// What the walk keeps to act on the events: the ground it has passed, for walk-backs and
// restarts, and the steps into and out of vehicles, taken out of a segment's figures and put back.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "trackcheck/track.h"

// The length of (dx, dy): coordinates are floats, so their squares cannot overflow, and this
// is several times faster than std::hypot, which guards against that.
inline double planeLength(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// The ground and the turn-rounds are followed on points this far apart, horizontally.
constexpr double trackPointSpacing = 1;  // metres

// The ground the walk has passed, a point every metre, in legs between breaks: where a
// walked-back part runs, and whether a segment after a gap starts on ground already recorded.
class RecordedGround {
public:
    void newLeg(bool walkingBack);
    void add(const TrackPoint& p);
    // In a leg walking back: false once it has left the leg before it (then it walks back no more).
    bool stillOnLegBefore() const { return onBefore_; }
    // The lines of the leg before that this one has run back over.
    std::pair<std::uint64_t, std::uint64_t> walkedBackLines() const { return {backFrom_, backTo_}; }
    // How far behind the leg before's end p lies along it, when p is on it; none when not.
    std::optional<double> behindLastEnd(const TrackPoint& p) const;

    static constexpr std::size_t pointsKept = 1024;  // of the leg before: its last kilometre or so

private:
    struct Point {
        double x, y, along;
        std::uint64_t line;
    };
    void follow(const TrackPoint& p);
    bool pastLegBeforeStart(const TrackPoint& p) const;
    static constexpr std::size_t legStartReach = 8;  // points: the way the leg before began, over its first metres
    static constexpr double pastStart = 0.05;        // metres past its start: more than tick noise and sway's slant
    std::deque<Point> before_, current_;  // each at most pointsKept, the oldest dropped
    bool walkingBack_ = false, onBefore_ = false;
    std::size_t cursor_ = 0, misses_ = 0;
    std::uint64_t backFrom_ = 0, backTo_ = 0, lastLine_ = 0, beforeLastLine_ = 0;
    TrackPoint last_{};
    double along_ = 0, lastZ_ = 0;  // along this leg; the height where the leg before ended
};

// Hands a segment's route and fair track on where they were recorded: after a vehicle's step
// the walk measures them with the step taken out, so each point gets back the steps before its line.
class StepsPutBack : public TrackListener {
public:
    struct Shift {
        std::uint64_t fromLine;
        double x, y, z;                 // all the steps so far
        double seamX = 0, seamY = 0;    // where the step was, as measured
        double aheadX = 0, aheadY = 0;  // and the way on from it, once known
        bool ahead = false;
    };
    explicit StepsPutBack(TrackListener* to) : to_(to) {}
    void start() { shifts_.clear(), route_ = fair_ = 0; }
    // False when the segment has its fill of steps: this one is then only left out.
    bool add(const Shift& shift);
    // The way on from the last step, from a point measured after it.
    void seeAhead(const TrackPoint& p);
    TrackPoint putBack(TrackPoint p, std::size_t& cursor) const;
    template <typename Figure>
    void putBack(std::optional<Figure>& figure, std::uint64_t line) const {
        if (!figure) return;
        std::size_t cursor = 0;
        const TrackPoint p = putBack({figure->at.x, figure->at.y, figure->at.z, line}, cursor);
        figure->at.x = p.x, figure->at.y = p.y, figure->at.z = p.z;
    }
    bool empty() const { return shifts_.empty(); }
    void routePoint(const TrackPoint& p) override { to_->routePoint(putBack(p, route_)); }
    void fairPoint(const TrackPoint& p) override { to_->fairPoint(putBack(p, fair_)); }

    static constexpr double seamReach = 5;           // metres
    static constexpr std::size_t shiftsAtMost = 64;  // steps in one segment

private:
    TrackListener* to_;
    std::vector<Shift> shifts_;  // cumulative, by line
    std::size_t route_ = 0, fair_ = 0;
};
