// The measure of one segment: how its route is chosen, measured, aligned and laid as a fair track.
#include "trackcheck/segment_measure.h"

#include <algorithm>
#include <cstdint>

#include "trackcheck/distance.h"
#include "trackcheck/even_spacing.h"
#include "trackcheck/large_vector.h"

namespace {

constexpr double routeStep = 1;              // metres between the points kept for the alignment
constexpr double filledStep = 3;             // metres: a coarser centre line is filled in this finely for it
constexpr double thinnedStep = 0.75;         // metres: a median step this long is no tick-by-tick recording
constexpr double fairLaidStep = 0.25;       // metres: laid this finely, its chords stray 0.3 mm from an arc of R 30 m
constexpr double stepsPerScale = 1;         // a thinned track with fewer steps per scale is measured on its points
constexpr std::size_t stepsJudged = 1024;    // the first steps of a segment, for that median
constexpr std::size_t pendingAtMost = 1 << 16;  // records held while a segment's kind is not yet known

}  // namespace

SegmentMeasure::SegmentMeasure(const TrackOptions& options, TrackSummary& summary, SegmentSummary& segment, TrackListener* listener)
    : options_(options), segment_(segment), listener_(listener), geometry_(options, summary, segment) {
    if (options.smooth.mode == SmoothRule::off) {
        state_ = State::onRecords;
        segment_.route = RouteSource::records;
    } else {
        centre_ = std::make_unique<CentreLine>(options.smooth.scale);
    }
}

void SegmentMeasure::add(const TrackPoint& p, double step) {
    if (!anyRecord_) firstRecord_ = p, anyRecord_ = true;
    lastRecord_ = p;
    if (options_.fit) {
        if (records_.empty()) origin_ = p;
        roomForOneMore(records_);
        records_.push_back({static_cast<float>(p.x - origin_.x), static_cast<float>(p.y - origin_.y),
                            static_cast<float>(p.z - origin_.z), static_cast<std::uint32_t>(p.line - origin_.line)});
    }
    switch (state_) {
    case State::onRecords: return measure(p);
    case State::smoothing: return centre_->add(p);
    case State::deciding: break;
    }
    pending_.push_back(p);
    centre_->add(p);
    if (pending_.size() > 1 && steps_.size() < stepsJudged) steps_.push_back(step);
    if (segment_.recordedLength >= 2 * options_.smooth.scale || pending_.size() >= pendingAtMost) {
        if (thinned()) {
            segment_.route = RouteSource::thinned;
            measurePending();
        } else {
            state_ = State::smoothing;
            segment_.route = RouteSource::centreLine;
            pending_.clear();
            pending_.shrink_to_fit();
        }
    }
}

void SegmentMeasure::finish() {
    if (state_ == State::deciding) {
        const bool shortSegment = segment_.recordedLength < 2 * options_.smooth.scale;
        segment_.route = !shortSegment && thinned() ? RouteSource::thinned : RouteSource::tooShort;
        measurePending();
    } else if (state_ == State::smoothing) {
        centre_->finish([&](const TrackPoint& p) { measure(p); });
    }
    geometry_.finish();
    if (haveRoute_ && (route_.empty() || route_.back().s < segment_.horizontalLength))
        route_.push_back({segment_.horizontalLength, last_.x, last_.y, last_.z, last_.line});
    AlignmentOptions how;
    if (segment_.route == RouteSource::centreLine) {
        how.pullIn = CentreLine::pullIn(options_.smooth.scale);
        how.ends = true;
        how.endTrim = options_.smooth.scale;
        how.startX = firstRecord_.x, how.startY = firstRecord_.y, how.endX = lastRecord_.x, how.endY = lastRecord_.y;
    }
    const Alignment alignment = options_.alignment || options_.fit ? findAlignment(route_, how) : Alignment{};
    segment_.alignment = alignment.elements;
    segment_.gradeSections = alignment.grades;
    if (options_.fit) layFairTrack(alignment);
    // The route ends a little inside the records (the centre line's last point carries the
    // line nearest it): the elements cover the segment's records from its first line to its last.
    if (!segment_.alignment.empty()) {
        segment_.alignment.front().fromLine = segment_.firstLine;
        segment_.alignment.back().toLine = segment_.lastLine;
    }
    route_.clear();
    route_.shrink_to_fit();
}

bool SegmentMeasure::thinned() {
    if (options_.smooth.mode != SmoothRule::automatic || steps_.empty()) return false;
    const auto middle = steps_.begin() + static_cast<std::ptrdiff_t>(steps_.size() / 2);
    std::nth_element(steps_.begin(), middle, steps_.end());
    // steps this long are no sway to smooth away: a centre line would only cut the corners
    return *middle >= std::max(thinnedStep, options_.smooth.scale / stepsPerScale);
}

void SegmentMeasure::measurePending() {
    state_ = State::onRecords;
    centre_.reset();
    for (const TrackPoint& p : pending_) measure(p);
    pending_.clear();
    pending_.shrink_to_fit();
}

void SegmentMeasure::measure(const TrackPoint& p) {
    double run = 0;
    if (haveRoute_) {
        run = distance2(last_.x, last_.y, p.x, p.y);
        segment_.length += distance3(last_, p);
        segment_.horizontalLength += run;
    }
    // The route for the alignment, a point at least every routeStep metres; a centre line over a
    // wide --smooth lays its points a tenth of the scale apart, and is filled in between them.
    if (haveRoute_ && run > filledStep && segment_.route == RouteSource::centreLine) {
        const double from = segment_.horizontalLength - run;
        for (double s = route_.back().s + filledStep; s < segment_.horizontalLength - routeStep; s += filledStep) {
            const double t = (s - from) / run;
            roomForOneMore(route_);
            route_.push_back({s, last_.x + t * (p.x - last_.x), last_.y + t * (p.y - last_.y), last_.z + t * (p.z - last_.z), last_.line});
        }
    }
    if (route_.empty() || segment_.horizontalLength - route_.back().s >= routeStep) {
        roomForOneMore(route_);
        route_.push_back({segment_.horizontalLength, p.x, p.y, p.z, p.line});
    }
    haveRoute_ = true;
    last_ = p;
    geometry_.add(p, run);
    if (listener_) listener_->routePoint(p);
}

void SegmentMeasure::layFairTrack(Alignment alignment) {
    // Kept as the floats that every output writes, 16 bytes a point.
    struct FairPoint {
        float x, y, z;
        std::uint32_t line;
    };
    std::vector<FairPoint> fair;
    FitReport report;
    FitOptions fine = *options_.fit;
    fine.spacing = std::min(fine.spacing, fairLaidStep);
    std::vector<float> fairAlong;  // each point's distance along the route, for the report's worst place
    fairTrack(alignment, route_, fine, report, [&](double x, double y, double z, std::uint64_t line) {
        fair.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX))});
        fairAlong.push_back(static_cast<float>(fine.spacing * static_cast<double>(fairAlong.size())));
    });
    // Each record's distance (3D) to the nearest piece of the fair track as written, found by a
    // cursor that moves along with the records; the typical one from a histogram of millimetres.
    constexpr std::size_t bins = 10000;
    std::vector<std::uint32_t> histogram(bins + 1, 0);
    std::size_t cursor = 0, worstPiece = 0;
    for (const auto& r : records_) {
        const double px = origin_.x + r.x, py = origin_.y + r.y, pz = origin_.z + r.z;
        auto distanceTo = [&](std::size_t i) {
            const FairPoint& a = fair[i];
            const FairPoint& b = fair[std::min(i + 1, fair.size() - 1)];
            const double ax = a.x, ay = a.y, az = a.z, ux = double{b.x} - ax, uy = double{b.y} - ay, uz = double{b.z} - az;
            const double l2 = ux * ux + uy * uy + uz * uz;
            const double t = l2 > 0 ? std::clamp(((px - ax) * ux + (py - ay) * uy + (pz - az) * uz) / l2, 0.0, 1.0) : 0.0;
            return distance3({ax + t * ux, ay + t * uy, az + t * uz, 0}, {px, py, pz, 0});
        };
        if (fair.empty()) break;
        // The nearest piece is at the cursor or a little ahead: look ahead while it gets nearer.
        double best = distanceTo(cursor);
        for (std::size_t i = cursor + 1, misses = 0; i < fair.size() && i <= cursor + 40 && misses < 3; ++i) {
            const double d = distanceTo(i);
            if (d < best) best = d, cursor = i, misses = 0;
            else ++misses;
        }
        if (best > report.largestOffset) {
            report.largestOffset = best, report.largestAtX = px, report.largestAtY = py, report.largestAtZ = pz;
            report.largestAtLine = origin_.line + r.line, worstPiece = cursor;
        }
        const double millimetres = best * 1000;  // infinite on a hostile file
        ++histogram[millimetres < static_cast<double>(bins) ? static_cast<std::size_t>(millimetres) : bins];
    }
    report.largestAtDistance = worstPiece < fairAlong.size() ? fairAlong[worstPiece] : 0;
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b <= bins; ++b)
        if ((seen += histogram[b]) * 2 >= records_.size()) {
            report.typicalOffset = (static_cast<double>(b) + 0.5) / 1000;
            break;
        }
    segment_.alignment = alignment.elements;  // as widened
    segment_.fit = report;
    if (listener_) emitFairTrack(fair);
    records_.clear();
    records_.shrink_to_fit();
}

template <typename Point>
void SegmentMeasure::emitFairTrack(const std::vector<Point>& fair) {
    const double spacing = options_.fit->spacing, laidApart = 2 * std::max(spacing, fairLaidStep);
    EvenSpacing<TrackPoint> even(spacing);
    auto emit = [&](const TrackPoint& p) { listener_->fairPoint(p); };
    for (std::size_t i = 0; i < fair.size(); ++i) {
        const TrackPoint p{fair[i].x, fair[i].y, fair[i].z, fair[i].line};
        // Laid further apart than asked only where the records are beyond any track: no points between.
        if (i > 0 && !(distance3({fair[i - 1].x, fair[i - 1].y, fair[i - 1].z, 0}, p) <= laidApart)) {
            even.finish(emit);
            even = EvenSpacing<TrackPoint>(spacing);
        }
        even.add(p, emit);
    }
    even.finish(emit);
}
