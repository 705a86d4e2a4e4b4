// The ground the walk has passed, a point every metre, to tell where a walk back runs and whether
// a segment after a gap starts on ground already recorded; and a vehicle's steps put back.
#include "trackcheck/event_ground.h"

#include <algorithm>
#include <limits>

namespace {

// The walked-back part follows the leg before within onGroundWithin; a restart starts within
// restartWithin of it (and of its end's height), no more than restartAhead past its end along its
// last restartReach, and at least restartLeast from that end.
constexpr double onGroundWithin = 1.5;
constexpr std::size_t groundSearch = 8;
constexpr double restartWithin = 3, restartAhead = 0.5, restartReach = 5, restartLeast = 1;

}  // namespace

void RecordedGround::newLeg(bool walkingBack) {
    // the leg's last record too, where the points a metre apart stopped short of it
    if (!current_.empty() && current_.back().line != lastLine_)
        current_.push_back({last_.x, last_.y, current_.back().along + planeLength(last_.x - current_.back().x, last_.y - current_.back().y),
                            last_.line});
    if (!current_.empty()) before_ = std::move(current_), beforeLastLine_ = lastLine_, lastZ_ = last_.z;
    current_.clear();
    along_ = 0;
    walkingBack_ = walkingBack;
    onBefore_ = walkingBack && !before_.empty();
    misses_ = 0;
    if (onBefore_) {
        cursor_ = before_.size() - 1;
        backFrom_ = before_.back().line;
        backTo_ = beforeLastLine_;
    }
}

void RecordedGround::add(const TrackPoint& p) {
    lastLine_ = p.line;
    last_ = p;
    if (walkingBack_ && onBefore_ && pastLegBeforeStart(p)) onBefore_ = false;
    if (!current_.empty()) {
        const double step = planeLength(p.x - current_.back().x, p.y - current_.back().y);
        if (step < trackPointSpacing) return;
        along_ += step;
    }
    current_.push_back({p.x, p.y, along_, p.line});
    if (current_.size() > pointsKept) current_.pop_front();
    if (walkingBack_ && onBefore_) follow(p);
}

void RecordedGround::follow(const TrackPoint& p) {
    const std::size_t from = cursor_ > groundSearch ? cursor_ - groundSearch : 0;
    const std::size_t to = std::min(cursor_ + groundSearch, before_.size() - 1);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = from; i <= to; ++i) {
        const double d = planeLength(before_[i].x - p.x, before_[i].y - p.y);
        if (d < best) best = d, cursor_ = i;
    }
    if (best <= onGroundWithin) {
        misses_ = 0;
        backFrom_ = std::min(backFrom_, before_[cursor_].line);
    } else if (++misses_ >= 2) {
        onBefore_ = false;
    }
}

// Walked back to where the leg before began, and on past it: the ground walked before ends there,
// so the walk back ends at that record rather than metres on, when it is found to be off that ground.
bool RecordedGround::pastLegBeforeStart(const TrackPoint& p) const {
    if (cursor_ > 1 || before_.size() < 2) return false;
    const Point &start = before_.front(), &on = before_[std::min(legStartReach, before_.size() - 1)];
    const double dx = on.x - start.x, dy = on.y - start.y, length = planeLength(dx, dy);
    return length > 0 && ((p.x - start.x) * dx + (p.y - start.y) * dy) / length < -pastStart;
}

std::optional<double> RecordedGround::behindLastEnd(const TrackPoint& p) const {
    if (before_.empty()) return std::nullopt;
    double best = std::numeric_limits<double>::infinity();
    std::size_t nearest = 0;
    for (std::size_t i = 0; i < before_.size(); ++i) {
        const double d = planeLength(before_[i].x - p.x, before_[i].y - p.y);
        if (d < best) best = d, nearest = i;
    }
    // the way the leg before was going at its end, to tell a start behind or beside it from one ahead
    const Point& end = before_.back();
    std::size_t from = before_.size() - 1;
    while (from > 0 && end.along - before_[from].along < restartReach) --from;
    const double dx = end.x - before_[from].x, dy = end.y - before_[from].y, length = planeLength(dx, dy);
    const double ahead = length > 0 ? ((p.x - end.x) * dx + (p.y - end.y) * dy) / length : 0;
    if (!(best <= restartWithin) || ahead > restartAhead) return std::nullopt;
    // at the end itself the walk goes on (a thinned track marks a segment's end so); above or below it, it climbed
    if (planeLength(p.x - end.x, p.y - end.y) < restartLeast || !(std::fabs(p.z - lastZ_) <= restartWithin)) return std::nullopt;
    return end.along - before_[nearest].along;
}

bool StepsPutBack::add(const Shift& shift) {
    if (shifts_.size() >= shiftsAtMost) return false;
    return shifts_.push_back(shift), true;
}

void StepsPutBack::seeAhead(const TrackPoint& p) {
    if (shifts_.empty() || shifts_.back().ahead) return;
    Shift& last = shifts_.back();
    const double dx = p.x - last.seamX, dy = p.y - last.seamY, length = planeLength(dx, dy);
    if (length >= trackPointSpacing) last.aheadX = dx / length, last.aheadY = dy / length, last.ahead = true;
}

// A route point's line is that of a record up to a metre before it, so just past a step
// (where the player sat still) it is told by which side of the step it lies.
TrackPoint StepsPutBack::putBack(TrackPoint p, std::size_t& cursor) const {
    while (cursor < shifts_.size() && shifts_[cursor].fromLine <= p.line) ++cursor;
    std::size_t applied = cursor;
    if (cursor < shifts_.size()) {
        const Shift& next = shifts_[cursor];
        const double dx = p.x - next.seamX, dy = p.y - next.seamY;
        if (next.ahead && dx * next.aheadX + dy * next.aheadY > 0 && planeLength(dx, dy) < seamReach) ++applied;
    }
    if (applied > 0) p.x += shifts_[applied - 1].x, p.y += shifts_[applied - 1].y, p.z += shifts_[applied - 1].z;
    return p;
}
