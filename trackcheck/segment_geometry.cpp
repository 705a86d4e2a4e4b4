// The sliding windows of grade and curve radius along one segment, and the stretches beyond
// the limits they find.
#include "trackcheck/segment_geometry.h"

#include <algorithm>
#include <cmath>

#include "trackcheck/distance.h"

namespace {

constexpr double straightRadius = 10000; // metres: past this a 3-point circle is float noise
constexpr double samplesPerWindow = 20;
constexpr std::size_t samplesPerStepAtMost = 8;  // a long step adds no more, whatever its length
// Samples are no closer than the longer window over this many times samplesPerWindow, so
// that windows of hostile lengths (1 mm and 10,000 km) still hold a bounded number of them.
constexpr double windowRatioAtMost = 64;
constexpr double longestMeasuredStep = 1e9;  // metres: grade and curves start again past a step this long
constexpr double levelGrade = 0.005;         // percent: the float rounding of a level track, not a slope

}  // namespace

SegmentGeometry::SegmentGeometry(const TrackOptions& options, TrackSummary& summary, SegmentSummary& segment)
    : options_(options), summary_(summary), segment_(segment),
      step_(std::max(std::min(options.gradeWindow, options.curveWindow),
                     std::max(options.gradeWindow, options.curveWindow) / windowRatioAtMost) /
            samplesPerWindow),
      reach_(std::max(options.gradeWindow, options.curveWindow / 2)) {}

void SegmentGeometry::add(const TrackPoint& p, double run) {
    if (!started_) {
        started_ = true;
        push({lastS_, p.x, p.y, p.z, p.line});
        nextS_ = lastS_ + step_;
        last_ = p;
        return;
    }
    if (!(run <= longestMeasuredStep)) {
        // Too long to sample: measure up to here, then start afresh after it.
        closeRun();
        samples_.clear(), head_ = 0;
        first_ = centre_ = behind_ = ahead_ = far_ = 0;
        started_ = false;
        lastS_ += std::isfinite(run) ? run : 0;
        add(p, 0);
        return;
    }
    const double endS = lastS_ + run;
    if (nextS_ <= endS) {
        const double count = std::floor((endS - nextS_) / step_) + 1;
        std::size_t samples = static_cast<std::size_t>(std::min<double>(count, samplesPerStepAtMost));
        const double spacing = count > samplesPerStepAtMost ? (endS - nextS_) / (samplesPerStepAtMost - 1) : step_;
        for (std::size_t k = 0; k < samples; ++k) {
            const double s = nextS_ + static_cast<double>(k) * spacing;
            const double t = run > 0 ? (s - lastS_) / run : 1;
            if (t >= 1)
                push({s, p.x, p.y, p.z, p.line});
            else
                push({s, last_.x + t * (p.x - last_.x), last_.y + t * (p.y - last_.y), last_.z + t * (p.z - last_.z),
                      last_.line});
        }
        nextS_ = count > samplesPerStepAtMost ? endS + step_ : nextS_ + static_cast<double>(samples) * step_;
    }
    last_ = p;
    lastS_ = endS;
    evaluateReady();
}

void SegmentGeometry::finish() {
    if (!started_) return;
    if (at(end() - 1).s < lastS_) push({lastS_, last_.x, last_.y, last_.z, last_.line});
    closeRun();
}

void SegmentGeometry::dropFirst() {
    ++head_;
    if (head_ >= 1024 && 2 * head_ >= samples_.size()) {  // the rest moved down: at most as many as let go
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void SegmentGeometry::push(const Sample& sample) {
    samples_.push_back(sample);
    if (sample.s >= options_.gradeWindow) segment_.gradeTooShort = false;
    if (sample.s >= options_.curveWindow) segment_.curveTooShort = false;
}

Sample SegmentGeometry::locate(std::uint64_t& cursor, double q) {
    if (cursor < first_) cursor = first_;
    while (cursor + 1 < end() && at(cursor + 1).s <= q) ++cursor;
    const Sample& a = at(cursor);
    if (cursor + 1 == end() || q <= a.s) return a;
    const Sample& b = at(cursor + 1);
    const double t = (q - a.s) / (b.s - a.s);
    return {q, a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.line};
}

void SegmentGeometry::evaluateReady() {
    while (centre_ < end() && at(end() - 1).s >= at(centre_).s + reach_) evaluate(true, true);
}

void SegmentGeometry::closeRun() {
    while (centre_ < end()) {
        const double s = at(centre_).s;
        evaluate(s + options_.gradeWindow <= lastS_, s + options_.curveWindow / 2 <= lastS_);
    }
    endStretch(steep_);
    endStretch(tight_);
}

void SegmentGeometry::evaluate(bool grade, bool curve) {
    const Sample c = at(centre_);
    if (grade) measureGrade(c);
    if (curve && c.s >= options_.curveWindow / 2)
        measureCurve(c);
    else if (curve)
        lapseStretch(tight_, c.s);
    ++centre_;
    // Keep one sample at or before the point half a curve window behind the next centre.
    if (centre_ < end()) {
        const double keepFrom = at(centre_).s - options_.curveWindow / 2;
        while (end() - first_ > 2 && first_ + 1 < centre_ && at(first_ + 1).s <= keepFrom) {
            dropFirst();
            ++first_;
        }
    }
}

void SegmentGeometry::measureGrade(const Sample& c) {
    const Sample far = locate(far_, c.s + options_.gradeWindow);
    const double percent = 100 * (far.z - c.z) / options_.gradeWindow;
    if (!std::isfinite(percent)) return;
    const Grade grade{percent, c.line, far.line, place(c)};
    if (percent > levelGrade && (!segment_.steepestClimb || percent > segment_.steepestClimb->percent)) segment_.steepestClimb = grade;
    if (percent < -levelGrade && (!segment_.steepestDescent || percent < segment_.steepestDescent->percent))
        segment_.steepestDescent = grade;
    if (options_.maxGrade) {
        if (std::fabs(percent) > *options_.maxGrade)
            extendStretch(steep_, c, far, percent, std::fabs(percent) > std::fabs(steep_.worst));
        else
            lapseStretch(steep_, c.s);
    }
}

void SegmentGeometry::measureCurve(const Sample& b) {
    const Sample a = locate(behind_, b.s - options_.curveWindow / 2);
    const Sample c = locate(ahead_, b.s + options_.curveWindow / 2);
    const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    const double radius = distance2(a.x, a.y, b.x, b.y) * distance2(b.x, b.y, c.x, c.y) *
                          distance2(a.x, a.y, c.x, c.y) / (2 * std::fabs(cross));
    if (!(radius <= straightRadius)) {
        lapseStretch(tight_, b.s);
        return;
    }
    if (!segment_.tightestCurve || radius < segment_.tightestCurve->radius) segment_.tightestCurve = Curve{radius, b.line, place(b)};
    if (options_.minRadius && radius < *options_.minRadius)
        extendStretch(tight_, b, b, radius, radius < tight_.worst);
    else
        lapseStretch(tight_, b.s);
}

// first and last: the samples the value was measured between.
void SegmentGeometry::extendStretch(OpenStretch& open, const Sample& first, const Sample& last, double value, bool worse) {
    // a climb and a descent are two stretches, however near
    const bool turned = open.open && std::signbit(value) != std::signbit(open.worst);
    if (turned || (open.open && !open.beyond && first.s - open.stretch.toAlong > open.joinWithin)) endStretch(open);
    open.beyond = true;
    if (!open.open) {
        open.open = true;
        open.stretch = {segment_.index, first.line, last.line, value, place(first), last.s, place(first)};
        open.worst = value;
        return;
    }
    open.stretch.lastLine = std::max(open.stretch.lastLine, last.line);
    open.stretch.toAlong = std::max(open.stretch.toAlong, last.s);
    if (worse) {
        open.worst = open.stretch.worst = value;
        open.stretch.worstAt = place(first);
    }
}

void SegmentGeometry::endStretch(OpenStretch& open) {
    if (!open.open) return;
    open.open = open.beyond = false;
    ++open.count;
    if (open.kept.size() < stretchesKept) open.kept.push_back(open.stretch);
}

void SegmentGeometry::lapseStretch(OpenStretch& open, double s) {
    open.beyond = false;
    if (open.open && s - open.stretch.toAlong > open.joinWithin) endStretch(open);
}
