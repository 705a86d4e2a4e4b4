// One streaming walk through a recording: each line checked, duplicates counted, the
// records split into segments at the breaks, and grade and curves measured per segment.
// Memory stays bounded by the windows, not by the records.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "trackcheck/centre_line.h"
#include "trackcheck/even_spacing.h"
#include "trackcheck/events.h"
#include "trackcheck/lines.h"
#include "trackcheck/track.h"

namespace {

constexpr std::size_t stepsAround = GapRule::stepsAround;
constexpr std::size_t windowSteps = 2 * stepsAround + 1;
constexpr int recheckEvery = 8;  // steps between looks for one length where the steps had none
constexpr double straightRadius = 10000; // metres: past this a 3-point circle is float noise
constexpr double samplesPerWindow = 20;
constexpr std::size_t samplesPerStepAtMost = 8;  // a long step adds no more, whatever its length
// Samples are no closer than the longer window over this many times samplesPerWindow, so
// that windows of hostile lengths (1 mm and 10,000 km) still hold a bounded number of them.
constexpr double windowRatioAtMost = 64;
constexpr double longestMeasuredStep = 1e9;  // metres: grade and curves start again past a step this long
constexpr double routeStep = 1;              // metres between the points kept for the alignment
constexpr double levelGrade = 0.005;         // percent: the float rounding of a level track, not a slope
constexpr double thinnedStep = 0.75;         // metres: a median step this long is no tick-by-tick recording
constexpr double fairLaidStep = 0.25;       // metres: laid this finely, its chords stray 0.3 mm from an arc of R 30 m
constexpr double stepsPerScale = 1;         // a thinned track with fewer steps per scale is measured on its points
constexpr std::size_t stepsJudged = 1024;    // the first steps of a segment, for that median
constexpr std::size_t pendingAtMost = 1 << 16;  // records held while a segment's kind is not yet known

double distance3(const TrackPoint& a, const TrackPoint& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double distance2(double ax, double ay, double bx, double by) {
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}

struct Sample {
    double s, x, y, z;  // s: horizontal distance along the segment
    std::uint64_t line;
};

// Grade and curve radius along one segment, from points resampled every few centimetres
// of horizontal distance, so that the windows hold a bounded number of samples.
class SegmentGeometry {
public:
    SegmentGeometry(const TrackOptions& options, TrackSummary& summary, SegmentSummary& segment)
        : options_(options), summary_(summary), segment_(segment),
          step_(std::max(std::min(options.gradeWindow, options.curveWindow),
                         std::max(options.gradeWindow, options.curveWindow) / windowRatioAtMost) /
                samplesPerWindow),
          reach_(std::max(options.gradeWindow, options.curveWindow / 2)) {}

    // p, `run` metres (horizontally) after the point before it in the segment.
    void add(const TrackPoint& p, double run) {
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
            samples_.clear();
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

    void finish() {
        if (!started_) return;
        if (samples_.back().s < lastS_) push({lastS_, last_.x, last_.y, last_.z, last_.line});
        closeRun();
    }

private:
    Sample& at(std::uint64_t index) { return samples_[static_cast<std::size_t>(index - first_)]; }
    std::uint64_t end() const { return first_ + samples_.size(); }

    void push(const Sample& sample) {
        samples_.push_back(sample);
        if (sample.s >= options_.gradeWindow) segment_.gradeTooShort = false;
        if (sample.s >= options_.curveWindow) segment_.curveTooShort = false;
    }

    // The point at horizontal distance q, from the cursor's sample on (cursors only move forward).
    Sample locate(std::uint64_t& cursor, double q) {
        if (cursor < first_) cursor = first_;
        while (cursor + 1 < end() && at(cursor + 1).s <= q) ++cursor;
        const Sample& a = at(cursor);
        if (cursor + 1 == end() || q <= a.s) return a;
        const Sample& b = at(cursor + 1);
        const double t = (q - a.s) / (b.s - a.s);
        return {q, a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.line};
    }

    void evaluateReady() {
        while (centre_ < end() && at(end() - 1).s >= at(centre_).s + reach_) evaluate(true, true);
    }

    void closeRun() {
        while (centre_ < end()) {
            const double s = at(centre_).s;
            evaluate(s + options_.gradeWindow <= lastS_, s + options_.curveWindow / 2 <= lastS_);
        }
        endStretch(steep_);
        endStretch(tight_);
    }

    void evaluate(bool grade, bool curve) {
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
            while (samples_.size() > 2 && first_ + 1 < centre_ && samples_[1].s <= keepFrom) {
                samples_.pop_front();
                ++first_;
            }
        }
    }

    void measureGrade(const Sample& c) {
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

    void measureCurve(const Sample& b) {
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

    // A stretch stays open past a dip back within the threshold, and two runs beyond it less
    // than a window apart (the window its figure is measured over) are one: a curve at its
    // limit is one stretch, not a flicker of many.
    struct OpenStretch {
        OpenStretch(double joinWithin, std::vector<Stretch>& kept, std::uint64_t& count)
            : joinWithin(joinWithin), kept(kept), count(count) {}
        double joinWithin;  // metres
        std::vector<Stretch>& kept;
        std::uint64_t& count;
        bool open = false, beyond = false;
        Stretch stretch{};
        double worst = 0;
    };

    static Place place(const Sample& sample) { return {sample.s, sample.x, sample.y, sample.z}; }

    // first and last: the samples the value was measured between.
    void extendStretch(OpenStretch& open, const Sample& first, const Sample& last, double value, bool worse) {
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

    void endStretch(OpenStretch& open) {
        if (!open.open) return;
        open.open = open.beyond = false;
        ++open.count;
        if (open.kept.size() < stretchesKept) open.kept.push_back(open.stretch);
    }

    // Back within the threshold at s: the stretch ends once s is past joining another.
    void lapseStretch(OpenStretch& open, double s) {
        open.beyond = false;
        if (open.open && s - open.stretch.toAlong > open.joinWithin) endStretch(open);
    }

    const TrackOptions& options_;
    TrackSummary& summary_;
    SegmentSummary& segment_;
    const double step_, reach_;
    std::deque<Sample> samples_;
    std::uint64_t first_ = 0;  // index of samples_[0] since the segment began
    std::uint64_t centre_ = 0, behind_ = 0, ahead_ = 0, far_ = 0;
    bool started_ = false;
    double nextS_ = 0, lastS_ = 0;
    TrackPoint last_{};
    OpenStretch steep_{options_.gradeWindow, summary_.steepStretches, summary_.steepStretchCount};
    OpenStretch tight_{options_.curveWindow, summary_.tightStretches, summary_.tightStretchCount};
};

// Measures one segment on its route. Once its records have run twice the smoothing scale it
// knows whether they are a recording, measured on their centre line, or a thinned track,
// measured on its points; until then it holds them, at most pendingAtMost of them.
class SegmentMeasure {
public:
    SegmentMeasure(const TrackOptions& options, TrackSummary& summary, SegmentSummary& segment, TrackListener* listener)
        : options_(options), segment_(segment), listener_(listener), geometry_(options, summary, segment) {
        if (options.smooth.mode == SmoothRule::off) {
            state_ = State::onRecords;
            segment_.route = RouteSource::records;
        } else {
            centre_ = std::make_unique<CentreLine>(options.smooth.scale);
        }
    }

    // A distinct record, `step` metres (3D) after the one before it in the segment.
    void add(const TrackPoint& p, double step) {
        if (!anyRecord_) firstRecord_ = p, anyRecord_ = true;
        lastRecord_ = p;
        if (options_.fit) {
            if (records_.empty()) origin_ = p;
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

    void finish() {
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
        const Alignment alignment = findAlignment(route_, how);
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

private:
    bool thinned() {
        if (options_.smooth.mode != SmoothRule::automatic || steps_.empty()) return false;
        const auto middle = steps_.begin() + static_cast<std::ptrdiff_t>(steps_.size() / 2);
        std::nth_element(steps_.begin(), middle, steps_.end());
        // steps this long are no sway to smooth away: a centre line would only cut the corners
        return *middle >= std::max(thinnedStep, options_.smooth.scale / stepsPerScale);
    }

    void measurePending() {
        state_ = State::onRecords;
        centre_.reset();
        for (const TrackPoint& p : pending_) measure(p);
        pending_.clear();
        pending_.shrink_to_fit();
    }

    void measure(const TrackPoint& p) {
        double run = 0;
        if (haveRoute_) {
            run = distance2(last_.x, last_.y, p.x, p.y);
            segment_.length += distance3(last_, p);
            segment_.horizontalLength += run;
        }
        // The route for the alignment, a point at least every routeStep metres.
        if (route_.empty() || segment_.horizontalLength - route_.back().s >= routeStep)
            route_.push_back({segment_.horizontalLength, p.x, p.y, p.z, p.line});
        haveRoute_ = true;
        last_ = p;
        geometry_.add(p, run);
        if (listener_) listener_->routePoint(p);
    }

    // The fair track on the elements, handed to the listener, and how far the records lie from it.
    void layFairTrack(Alignment alignment) {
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
        // Each record's distance (3D) to the nearest piece of the fair track as written, found by
        // a cursor that moves along with the records; the typical one from a histogram of millimetres.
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

    // The fair track's points, each the spacing from the one before in a straight line (3D) but
    // the segment's last, shorter step: the fair track is laid finer, and this takes its chords.
    template <typename Point>
    void emitFairTrack(const std::vector<Point>& fair) {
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

    struct Compact {
        float x, y, z;       // from origin_
        std::uint32_t line;  // after origin_'s
    };
    enum class State { deciding, onRecords, smoothing };
    const TrackOptions& options_;
    SegmentSummary& segment_;
    TrackListener* listener_;
    SegmentGeometry geometry_;
    State state_ = State::deciding;
    std::unique_ptr<CentreLine> centre_;
    std::vector<TrackPoint> pending_;
    std::vector<double> steps_;
    bool haveRoute_ = false;
    TrackPoint last_{}, origin_{}, firstRecord_{}, lastRecord_{};
    bool anyRecord_ = false;
    std::vector<RoutePoint> route_;
    std::vector<Compact> records_;  // with a fair track only
};

// A queue of at most N values, without the heap. N is a power of two, so that the
// index wraps with a mask.
template <typename T, std::size_t N>
class Ring {
    static_assert((N & (N - 1)) == 0, "a power of two");

public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return items_[(first_ + i) & (N - 1)]; }
    T& front() { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    void push_back(const T& item) {
        items_[(first_ + size_) & (N - 1)] = item;
        ++size_;
    }
    void pop_front() {
        first_ = (first_ + 1) & (N - 1);
        --size_;
    }
    template <typename Visit>
    void forEach(Visit visit) {
        for (std::size_t i = 0; i < size_; ++i) visit((*this)[i]);
    }

private:
    std::array<T, N> items_{};
    std::size_t first_ = 0, size_ = 0;
};

class TrackWalker : public LineSink {
public:
    TrackWalker(const TrackOptions& options, TrackSummary& summary, TrackListener* listener)
        : options_(options), summary_(summary), listener_(listener), events_(options.events), putBack_(listener),
          cut_(mergedRanges(options.cut)) {}

    void line(const RawLine& line) override {
        summary_.lines = line.number;
        TrackPoint point{0, 0, 0, line.number};
        if (isCut(line.number)) {
            ++summary_.cutLines;
            if (listener_ && parseRecord(line.text, point)) listener_->cutRecord(point);
            return;
        }
        if (line.encodingHint == nullptr && line.terminated && !line.extraCr && line.length == line.text.size() &&
            parseRecord(line.text, point))
            return record(point);
        std::string problem;
        if (line.encodingHint != nullptr)
            problem = line.encodingHint;
        else if (!line.text.empty() && line.text.find_first_not_of('\0') == std::string_view::npos)
            problem = std::to_string(line.length) + " NUL bytes, probably left by a crash or a copy cut short (the "
                      "records after them are read)";
        else if (!line.terminated)
            problem = "last line is cut off (no line break): the game probably closed while it was being written";
        else if (line.length > line.text.size())
            problem = "line is " + std::to_string(line.length) + " bytes long, longer than any record";
        else if ((problem = checkLine(line.text, point)).empty() && line.extraCr)
            problem = "an extra CR before the line break: the file had ended in a lone CR when this record "
                      "was added (the record itself is left out)";
        if (!problem.empty()) {
            ++summary_.badLines;
            if (listener_) listener_->badLine(line.number, problem);
            return;
        }
        record(point);
    }

    void finish() {
        finishing_ = true;
        events_.finish();
        while (!events_.empty()) judge(events_.take());
        while (!queue_.empty()) decideFront();
        closeSegment();
    }

private:
    void record(const TrackPoint& p) {
        if (summary_.records == 0) {
            summary_.minX = summary_.maxX = p.x;
            summary_.minY = summary_.maxY = p.y;
            summary_.minZ = summary_.maxZ = p.z;
        }
        ++summary_.records;
        summary_.minX = std::min(summary_.minX, p.x), summary_.maxX = std::max(summary_.maxX, p.x);
        summary_.minY = std::min(summary_.minY, p.y), summary_.maxY = std::max(summary_.maxY, p.y);
        summary_.minZ = std::min(summary_.minZ, p.z), summary_.maxZ = std::max(summary_.maxZ, p.z);
        if (haveLast_ && p.x == last_.x && p.y == last_.y && p.z == last_.z) {
            ++summary_.duplicates;
            Distinct& owner = !events_.empty() ? events_.newest() : queue_.empty() ? lastDecided_ : queue_.back();
            owner.lastLine = p.line;
            ++owner.records;
            if (events_.empty() && queue_.empty() && inSegment_) {  // its segment is already known
                ++segment_.records;
                segment_.lastLine = p.line;
            }
            return;
        }
        const double step = haveLast_ ? distance3(last_, p) : -1;
        last_ = p;
        haveLast_ = true;
        events_.add({p, p.line, 1, step});
        while (events_.ready()) judge(events_.take());
    }

    // A record the event stage has passed on, to the gap rule's queue.
    void judge(const Distinct& d) {
        queue_.push_back(d);
        const std::size_t delay = options_.gap.automatic ? stepsAround : 0;
        while (queue_.size() > delay) decideFront();
    }

    // Each step is judged by the steps around it, stepsAround on each side at most: where nearly
    // all have one length, by that length; elsewhere as a recording's, by the step on each side.
    bool isGap(const Distinct& d) {
        const double step = d.step;
        if (!options_.gap.automatic) return step > options_.gap.metres;
        GapReading& reading = summary_.gapReading;
        const double before = before_.empty() ? -1 : before_.back();
        const double after = queue_.size() > 1 ? queue_[1].step : -1;
        const double tolerance = stepTolerance(d.point.x, d.point.y, d.point.z);
        // The common case at once: a step as long as the one on each side is no break by either rule.
        if (!afterLast_ && before >= 0 && after >= 0 && std::fabs(step - before) <= tolerance &&
            std::fabs(step - after) <= tolerance) {
            ++(lastOnOneLength_ ? reading.oneLengthSteps : reading.otherSteps);
            if (step > GapRule::longestTick && !lastOnOneLength_) ++reading.longSteps;
            return false;
        }
        const double length = oneLength(tolerance);
        lastOnOneLength_ = length > 0;
        if (length > 0) return isGapOnOneLength(step, before, after, length, tolerance);
        afterLast_ = false;
        return isGapInOtherSteps(step, before, after);
    }

    // The length nearly all the steps around the judged one share, or 0. Where the steps had
    // none, it is looked for again only every few steps, so that a recording costs little.
    double oneLength(double tolerance) {
        std::array<double, windowSteps> steps;
        std::size_t n = 0;
        before_.forEach([&](double before) { steps[n++] = before; });
        for (std::size_t i = 0; i < queue_.size() && i <= stepsAround; ++i) steps[n++] = queue_[i].step;
        auto sharedBy = [&](double length) {
            if (!(length >= GapRule::shortestSpacing)) return false;
            std::size_t same = 0;
            bool ticks = false;
            for (std::size_t i = 0; i < n; ++i) {
                const double off = std::fabs(steps[i] - length);
                if (off <= tolerance) ++same;
                else if (off <= 3 * tolerance) return false;  // a recording's steps vary; a spacing's do not
                ticks = ticks || steps[i] < GapRule::longestTick;
            }
            // Long steps with a tick's among them are what --simplify keeps: nearly all must share the length.
            const double share = length >= GapRule::longestTick && !ticks ? GapRule::longOneLengthShare : GapRule::oneLengthShare;
            return same >= 2 && static_cast<double>(same) >= share * static_cast<double>(n);
        };
        if (length_ > 0 && sharedBy(length_)) return length_;
        if (length_ > 0) recheckIn_ = 0;  // the steps had one length just now: look again at once
        length_ = 0;
        if (recheckIn_ > 0) {
            --recheckIn_;
            return 0;
        }
        recheckIn_ = recheckEvery - 1;
        // Most steps of one length put the median among them; long ones may be fewer, and are few.
        std::array<double, windowSteps> sorted = steps;
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
        auto refined = [&](double near) {  // the middle of the steps close to it
            std::size_t from = 0, to = 0;
            while (from < n && sorted[from] < near - 2 * tolerance) ++from;
            to = from;
            while (to < n && sorted[to] <= near + 2 * tolerance) ++to;
            return to > from ? sorted[(from + to) / 2] : near;
        };
        const double median = refined(sorted[n / 2]);
        if (sharedBy(median)) return length_ = median;
        for (std::size_t i = n; i-- > 0 && sorted[i] >= GapRule::longestTick;)
            if (i > 0 && sorted[i] - sorted[i - 1] <= tolerance && sharedBy(refined(sorted[i]))) return length_ = refined(sorted[i]);
        return 0;
    }

    // Steps of one length, as --spacing and --fit write: each is that length but a segment's
    // last, which is shorter and followed by the break.
    bool isGapOnOneLength(double step, double before, double after, double length, double tolerance) {
        GapReading& reading = summary_.gapReading;
        ++reading.oneLengthSteps;
        if (reading.oneLength == 0) reading.oneLength = length;
        if (afterLast_) {
            afterLast_ = false;
            return true;
        }
        if (step > length + tolerance) {
            // Longer, after a whole step: a break if a recording's would be one (a steady ride's are).
            if (step > GapRule::minimum && step > GapRule::ratio * length) return true;
            ++reading.untold;
            return false;
        }
        if (step >= length - tolerance) return false;
        // Shorter, with the length after it: a short step within a track, or a break after a
        // segment that ended on a whole step. No rule can tell; it is read as track. So too with
        // nearly the length after it (uneven chords of --simplify), unless whole steps came before.
        const double off = after >= 0 ? std::fabs(after - length) : INFINITY;
        const bool wholeBefore = before >= 0 && std::fabs(before - length) <= tolerance;
        // Nor can it tell a segment's last step from a file's last point alone after a break.
        const bool fileEndsAfter = finishing_ && queue_.size() == 2;
        if (off <= tolerance || (off <= length / 100 && !wholeBefore) || fileEndsAfter) {
            ++reading.untold;
            return false;
        }
        afterLast_ = true;
        return false;
    }

    // A recording's steps follow its speed, a tick at a time: a break is far longer than the step
    // on each side. An uneven thinned track keeps each segment's first and last step as recorded,
    // so among its long steps a break comes two steps or more into a segment; one sooner is track.
    bool isGapInOtherSteps(double step, double before, double after) {
        GapReading& reading = summary_.gapReading;
        ++reading.otherSteps;
        const bool longest = step > GapRule::minimum && (before < 0 || step > GapRule::ratio * before) &&
                             (after < 0 || step > GapRule::ratio * after);
        if (longest && (stepsInSegment_ >= 2 || !longStepsAround())) {
            if (unevenAround()) ++reading.untold;  // a long step beside short ones may be one too
            return true;
        }
        if (longest) ++reading.untold;
        if (step > GapRule::longestTick) ++reading.longSteps;
        return false;
    }

    // Whether other steps around are longer than any tick: a thinned track's, not a recording's.
    bool longStepsAround() {
        bool found = false;
        before_.forEach([&](double before) { found = found || before > GapRule::longestTick; });
        for (std::size_t i = 1; i < queue_.size() && i <= stepsAround; ++i) found = found || queue_[i].step > GapRule::longestTick;
        return found;
    }

    // Whether other steps around are longer than any tick without being far longer than the steps
    // beside them: the long steps of a thinned track, which a break cannot surely be told from.
    bool unevenAround() {
        std::array<double, windowSteps + 2> steps;
        std::size_t n = 0, judged = 0;
        steps[n++] = -1;
        before_.forEach([&](double before) { steps[n++] = before; });
        judged = n;
        for (std::size_t i = 0; i < queue_.size() && i <= stepsAround; ++i) steps[n++] = queue_[i].step;
        steps[n++] = -1;
        for (std::size_t i = 1; i + 1 < n; ++i)
            if (i != judged && steps[i] > GapRule::longestTick &&
                !(steps[i] > GapRule::ratio * steps[i - 1] && steps[i] > GapRule::ratio * steps[i + 1]))
                return true;
        return false;
    }

    void decideFront() {
        Distinct d = queue_.front();
        const bool first = d.step < 0;
        const bool gap = !first && !d.mark.vehicleStep && isGap(d);  // a vehicle's step is never a gap
        if (!first) {
            if (before_.size() == stepsAround) before_.pop_front();
            before_.push_back(d.step);
            noteJump({lastDecided_.lastLine, d.point.line, d.step});
        }
        if (!first && !gap && leftOutByEvent(d)) return passBy(d);
        double step = 0;
        if (first || gap || !inSegment_) {
            closeSegment();
            if (gap) {
                const Gap found{lastDecided_.lastLine, d.point.line, d.step,
                                {segment_.horizontalLength, lastDecided_.point.x, lastDecided_.point.y, lastDecided_.point.z},
                                {0, d.point.x, d.point.y, d.point.z}};
                ++summary_.gapCount;
                if (summary_.gaps.size() < gapsKept) summary_.gaps.push_back(found);
                if (listener_) listener_->gap(found);
            }
            openSegment(d.point.line);
            if (gap) startLegAfterGap(d);
        } else {
            step = d.step;
            segment_.recordedLength += step;
            ++stepsInSegment_;
        }
        if (segment_.records == 0) {
            segment_.minX = segment_.maxX = d.point.x;
            segment_.minY = segment_.maxY = d.point.y;
        }
        segment_.minX = std::min(segment_.minX, d.point.x), segment_.maxX = std::max(segment_.maxX, d.point.x);
        segment_.minY = std::min(segment_.minY, d.point.y), segment_.maxY = std::max(segment_.maxY, d.point.y);
        segment_.records += d.records;
        segment_.lastLine = d.lastLine;
        if (listener_) listener_->point(d.point);
        measureRecord(d, step);
        lastDecided_ = d;
        queue_.pop_front();
        followEvents(d);
    }

    // --- events: what the event stage marked, and the ground walked back over

    // A record in a fall or a climb, or in a walked-back part being dropped: in no segment.
    bool leftOutByEvent(const Distinct& d) {
        if (d.mark.between) return closeSegment(), true;
        if (!dropping_) return false;
        ground_.add(d.point);
        if (ground_.stillOnLegBefore()) return true;
        dropping_ = walkingBack_ = false;  // off the ground walked before: a segment again
        ground_.newLeg(false);
        return false;
    }

    void passBy(const Distinct& d) {
        if (dropping_) summary_.droppedRecords += d.records;
        if (d.mark.event) emitEvent(*d.mark.event);
        if (d.mark.endsSegment && d.mark.turnRound) ground_.newLeg(true);
        lastDecided_ = d;
        queue_.pop_front();
    }

    void startLegAfterGap(const Distinct& d) {
        dropping_ = walkingBack_ = false;
        ground_.newLeg(false);
        if (!options_.events.detects(EventKind::restart)) return;
        if (const auto behind = ground_.behindLastEnd(d.point))
            emitEvent({EventKind::restart, lastDecided_.lastLine, d.point.line, {0, d.point.x, d.point.y, d.point.z}, *behind,
                       segment_.index});
    }

    // The record into the figures, with the vehicle steps before it in the segment taken out.
    void measureRecord(const Distinct& d, double step) {
        if (d.mark.vehicleStep) {
            const double* s = d.mark.shift;
            if ((s[0] != 0 || s[1] != 0 || s[2] != 0) &&
                putBack_.add({d.point.line, shift_[0] + s[0], shift_[1] + s[1], shift_[2] + s[2], d.point.x - shift_[0] - s[0],
                              d.point.y - shift_[1] - s[1]}))
                shift_[0] += s[0], shift_[1] += s[1], shift_[2] += s[2];
            return;
        }
        const TrackPoint p{d.point.x - shift_[0], d.point.y - shift_[1], d.point.z - shift_[2], d.point.line};
        if (haveMeasured_) recordedAlong_ += distance2(p.x, p.y, lastMeasured_.x, lastMeasured_.y);
        lastMeasured_ = p, haveMeasured_ = true;
        putBack_.seeAhead(p);
        measure_->add(p, step);
    }

    void followEvents(const Distinct& d) {
        ground_.add(d.point);
        if (walkingBack_ && !ground_.stillOnLegBefore()) {  // the walk back ends where it leaves the ground walked before
            closeSegment();
            walkingBack_ = false;
            ground_.newLeg(false);
        }
        if (d.mark.event) {
            TrackEvent e = *d.mark.event;
            e.segment = segment_.index;
            e.at.along = recordedAlong_;
            if (pendingEvents_.size() < pendingEventsAtMost && inSegment_) pendingEvents_.push_back(e);
            else emitEvent(e);
        }
        if (d.mark.endsSegment) {
            closeSegment();
            walkingBack_ = d.mark.turnRound;
            dropping_ = walkingBack_ && options_.events.dropWalkedBack;
            if (dropping_) ++summary_.droppedParts;
            ground_.newLeg(walkingBack_);
        }
    }

    void emitEvent(const TrackEvent& e) {
        ++summary_.eventCount;
        if (summary_.events.size() < eventsKept) summary_.events.push_back(e);
        if (listener_) listener_->event(e);
    }

    static std::vector<LineRange> mergedRanges(std::vector<LineRange> ranges) {
        std::sort(ranges.begin(), ranges.end(), [](const LineRange& a, const LineRange& b) { return a.from < b.from; });
        std::vector<LineRange> merged;
        for (const LineRange& r : ranges)
            if (!merged.empty() && r.from <= merged.back().to + 1) merged.back().to = std::max(merged.back().to, r.to);
            else merged.push_back(r);
        return merged;
    }

    // Lines come in order, so the ranges are passed with a cursor.
    bool isCut(std::uint64_t line) {
        while (nextCut_ < cut_.size() && cut_[nextCut_].to < line) ++nextCut_;
        return nextCut_ < cut_.size() && cut_[nextCut_].from <= line;
    }

    void noteJump(const Gap& jump) {
        auto& jumps = summary_.largestJumps;
        if (jumps.size() == 5 && !(jump.distance > jumps.back().distance)) return;
        auto at = std::find_if(jumps.begin(), jumps.end(), [&](const Gap& j) { return j.distance < jump.distance; });
        if (jumps.size() < 5 || at != jumps.end()) {
            jumps.insert(at, jump);
            if (jumps.size() > 5) jumps.pop_back();
        }
    }

    void openSegment(std::uint64_t line) {
        segment_ = SegmentSummary{};
        segment_.index = summary_.segmentCount + 1;
        segment_.firstLine = line;
        stepsInSegment_ = 0;
        measure_ = std::make_unique<SegmentMeasure>(options_, summary_, segment_, listener_ ? &putBack_ : nullptr);
        shift_[0] = shift_[1] = shift_[2] = 0;
        putBack_.start();
        recordedAlong_ = 0, haveMeasured_ = false;
        inSegment_ = true;
        if (listener_) listener_->segmentStart(segment_.index);
    }

    void closeSegment() {
        if (!inSegment_) return;
        measure_->finish();
        measure_.reset();
        if (!putBack_.empty()) {
            putBack_.putBack(segment_.steepestClimb, segment_.steepestClimb ? segment_.steepestClimb->fromLine : 0);
            putBack_.putBack(segment_.steepestDescent, segment_.steepestDescent ? segment_.steepestDescent->fromLine : 0);
            putBack_.putBack(segment_.tightestCurve, segment_.tightestCurve ? segment_.tightestCurve->line : 0);
        }
        if (walkingBack_) segment_.walkedBack = ground_.walkedBackLines();
        summary_.totalLength += segment_.length;
        summary_.totalRecordedLength += segment_.recordedLength;
        summary_.totalHorizontalLength += segment_.horizontalLength;
        ++summary_.segmentCount;
        if (summary_.segments.size() < segmentsKept) summary_.segments.push_back(segment_);
        inSegment_ = false;
        if (listener_) listener_->segmentEnd(segment_);
        // The events in it, their distance along the records scaled to the route's
        const double scale = recordedAlong_ > 0 ? segment_.horizontalLength / recordedAlong_ : 0;
        for (TrackEvent& e : pendingEvents_) {
            e.at.along *= scale;
            emitEvent(e);
        }
        pendingEvents_.clear();
    }

    const TrackOptions& options_;
    TrackSummary& summary_;
    TrackListener* listener_;
    Ring<Distinct, 32> queue_;  // distinct records whose step is not yet judged (at most stepsAround + 1)
    Ring<double, 16> before_;  // the judged steps just before them (at most stepsAround)
    Distinct lastDecided_{};
    TrackPoint last_{};
    bool haveLast_ = false, inSegment_ = false, finishing_ = false;
    bool afterLast_ = false;         // the step before was a segment's last, shorter one: a break follows
    bool lastOnOneLength_ = false;   // the last step judged in full was judged by one length
    double length_ = 0;              // the one length of the steps around, while they have one
    int recheckIn_ = 0;
    std::uint64_t stepsInSegment_ = 0;
    SegmentSummary segment_;
    std::unique_ptr<SegmentMeasure> measure_;
    // events
    EventStage events_;
    RecordedGround ground_;
    StepsPutBack putBack_;
    double shift_[3] = {0, 0, 0};  // the vehicle steps so far in the segment, taken out of its route
    bool walkingBack_ = false, dropping_ = false, haveMeasured_ = false;
    double recordedAlong_ = 0;  // horizontally along the records measured
    TrackPoint lastMeasured_{};
    static constexpr std::size_t pendingEventsAtMost = 64;  // in one segment, to say how far along; later ones go at once
    std::vector<TrackEvent> pendingEvents_;
    std::vector<LineRange> cut_;
    std::size_t nextCut_ = 0;
};

}  // namespace

bool walkTrack(std::FILE* file, std::uint64_t byteLimit, const TrackOptions& options, TrackSummary& summary,
               TrackListener* listener) {
    summary = TrackSummary{};
    TrackWalker walker(options, summary, listener);
    LineSplitter splitter(walker);
    std::vector<char> buffer(1 << 20);
    while (summary.bytesRead < byteLimit && !splitter.stopped()) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), byteLimit - summary.bytesRead));
        const std::size_t got = std::fread(buffer.data(), 1, want, file);
        summary.bytesRead += got;
        splitter.feed(buffer.data(), got);
        if (got < want) {
            if (std::ferror(file)) return false;
            break;
        }
    }
    splitter.finish();
    walker.finish();
    return true;
}

TrackSummary walkText(std::string_view text, const TrackOptions& options, TrackListener* listener) {
    TrackSummary summary;
    TrackWalker walker(options, summary, listener);
    LineSplitter splitter(walker);
    splitter.feed(text.data(), text.size());
    splitter.finish();
    walker.finish();
    summary.bytesRead = text.size();
    return summary;
}
