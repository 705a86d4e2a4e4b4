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
#include "trackcheck/lines.h"
#include "trackcheck/track.h"

namespace {

constexpr double minimumGap = GapRule::minimum;
constexpr double gapToMedian = GapRule::ratio;
constexpr std::size_t stepsAround = GapRule::stepsAround;
constexpr std::size_t stepsToTellThinned = 64;  // the file's first steps, to tell a thinned track from a recording
constexpr double unsteadyStep = 4;              // a step this many times the median is no tick's
constexpr double straightRadius = 10000; // metres: past this a 3-point circle is float noise
constexpr double samplesPerWindow = 20;
constexpr std::size_t samplesPerStepAtMost = 8;  // a long step adds no more, whatever its length
constexpr double longestMeasuredStep = 1e9;  // metres: grade and curves start again past a step this long
constexpr double routeStep = 1;              // metres between the points kept for the alignment
constexpr double levelGrade = 0.005;         // percent: the float rounding of a level track, not a slope
constexpr double thinnedStep = 0.75;         // metres: a median step this long is no tick-by-tick recording
constexpr double fairEndStep = 0.04;        // metres: a fair track's first and last step, as short as a walker's tick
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
          step_(std::min(options.gradeWindow, options.curveWindow) / samplesPerWindow),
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
        endStretch(steep_, summary_.steepStretches, summary_.steepStretchCount);
        endStretch(tight_, summary_.tightStretches, summary_.tightStretchCount);
    }

    void evaluate(bool grade, bool curve) {
        const Sample c = at(centre_);
        if (grade) measureGrade(c);
        if (curve && c.s >= options_.curveWindow / 2)
            measureCurve(c);
        else if (curve)
            endStretch(tight_, summary_.tightStretches, summary_.tightStretchCount);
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
                endStretch(steep_, summary_.steepStretches, summary_.steepStretchCount);
        }
    }

    void measureCurve(const Sample& b) {
        const Sample a = locate(behind_, b.s - options_.curveWindow / 2);
        const Sample c = locate(ahead_, b.s + options_.curveWindow / 2);
        const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        const double radius = distance2(a.x, a.y, b.x, b.y) * distance2(b.x, b.y, c.x, c.y) *
                              distance2(a.x, a.y, c.x, c.y) / (2 * std::fabs(cross));
        if (!(radius <= straightRadius)) {
            endStretch(tight_, summary_.tightStretches, summary_.tightStretchCount);
            return;
        }
        if (!segment_.tightestCurve || radius < segment_.tightestCurve->radius) segment_.tightestCurve = Curve{radius, b.line, place(b)};
        if (options_.minRadius && radius < *options_.minRadius)
            extendStretch(tight_, b, b, radius, radius < tight_.worst);
        else
            endStretch(tight_, summary_.tightStretches, summary_.tightStretchCount);
    }

    struct OpenStretch {
        bool open = false;
        Stretch stretch{};
        double worst = 0;
    };

    static Place place(const Sample& sample) { return {sample.s, sample.x, sample.y, sample.z}; }

    // first and last: the samples the value was measured between.
    void extendStretch(OpenStretch& open, const Sample& first, const Sample& last, double value, bool worse) {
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

    void endStretch(OpenStretch& open, std::vector<Stretch>& kept, std::uint64_t& count) {
        if (!open.open) return;
        open.open = false;
        ++count;
        if (kept.size() < stretchesKept) kept.push_back(open.stretch);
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
    OpenStretch steep_, tight_;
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
        if (options_.fit) {
            if (records_.empty()) origin_ = p;
            records_.push_back({static_cast<float>(p.x - origin_.x), static_cast<float>(p.y - origin_.y),
                                static_cast<float>(p.z - origin_.z), static_cast<std::uint32_t>(std::min<std::uint64_t>(p.line, UINT32_MAX))});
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
            blurVariance_ = centre_->blurVariance();
            centre_->finish([&](const TrackPoint& p) { measure(p); });
        }
        geometry_.finish();
        if (haveRoute_ && (route_.empty() || route_.back().s < segment_.horizontalLength))
            route_.push_back({segment_.horizontalLength, last_.x, last_.y, last_.z, last_.line});
        FitReport report;
        const Alignment alignment = findAlignment(route_, blurVariance_, options_.fit ? &*options_.fit : nullptr, &report);
        segment_.alignment = alignment.elements;
        segment_.gradeSections = alignment.grades;
        if (options_.fit) layFairTrack(alignment, report);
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
    void layFairTrack(const Alignment& alignment, FitReport& report) {
        // Kept as the floats that every output writes, 16 bytes a point.
        struct FairPoint {
            float x, y, z;
            std::uint32_t line;
        };
        std::vector<FairPoint> fair;
        auto keep = [&](double x, double y, double z, std::uint64_t line) {
            fair.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX))});
        };
        if (alignment.elements.empty()) {
            for (const RoutePoint& p : route_) keep(p.x, p.y, p.z, p.line);
        } else {
            std::size_t cursor = 0;
            fairTrack(alignment, *options_.fit, [&](double s) {
                while (cursor + 1 < route_.size() && route_[cursor + 1].s <= s) ++cursor;
                return route_.empty() ? 0 : route_[cursor].line;
            }, keep);
        }
        // Each record's 3D distance to the nearest piece of the fair track as written, found by
        // a cursor that moves along with the records; the typical one from a histogram of millimetres.
        constexpr std::size_t bins = 10000;
        std::vector<std::uint32_t> histogram(bins + 1, 0);
        std::vector<double> along(fair.size(), 0);
        for (std::size_t i = 1; i < fair.size(); ++i)
            along[i] = along[i - 1] + distance2(fair[i - 1].x, fair[i - 1].y, fair[i].x, fair[i].y);
        std::size_t cursor = 0;
        for (const auto& r : records_) {
            const double px = origin_.x + r.x, py = origin_.y + r.y, pz = origin_.z + r.z;
            double foot = 0;
            auto distanceTo = [&](std::size_t i, double& t) {
                const FairPoint& a = fair[i];
                const FairPoint& b = fair[std::min(i + 1, fair.size() - 1)];
                const double ax = a.x, ay = a.y, az = a.z, ux = double{b.x} - ax, uy = double{b.y} - ay, uz = double{b.z} - az;
                const double l2 = ux * ux + uy * uy + uz * uz;
                t = l2 > 0 ? std::clamp(((px - ax) * ux + (py - ay) * uy + (pz - az) * uz) / l2, 0.0, 1.0) : 0.0;
                const double dx = ax + t * ux - px, dy = ay + t * uy - py, dz = az + t * uz - pz;
                return std::sqrt(dx * dx + dy * dy + dz * dz);
            };
            if (fair.empty()) break;
            // The nearest piece is at the cursor or a little ahead: look ahead while it gets nearer.
            double t = 0, best = distanceTo(cursor, t);
            foot = t;
            for (std::size_t i = cursor + 1, misses = 0; i < fair.size() && i <= cursor + 40 && misses < 3; ++i) {
                const double d = distanceTo(i, t);
                if (d < best) best = d, cursor = i, misses = 0, foot = t;
                else ++misses;
            }
            if (best > report.largestOffset || report.worst.line == 0) {
                report.largestOffset = best;
                const std::size_t next = std::min(cursor + 1, fair.size() - 1);
                report.worst = {r.line, along[cursor] + foot * (along[next] - along[cursor]), px, py, pz};
            }
            const double millimetres = best * 1000;  // infinite on a hostile file
            ++histogram[millimetres < static_cast<double>(bins) ? static_cast<std::size_t>(millimetres) : bins];
        }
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

    // The fair track's points, with a short step at each end like a recording's first and last
    // tick, so that the track read back still shows its breaks.
    template <typename Point>
    void emitFairTrack(const std::vector<Point>& fair) {
        auto toward = [](const Point& a, const Point& b) {
            const double dx = double{b.x} - a.x, dy = double{b.y} - a.y, dz = double{b.z} - a.z;
            const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double t = length > 2 * fairEndStep ? fairEndStep / length : 0;
            return TrackPoint{a.x + t * dx, a.y + t * dy, a.z + t * dz, a.line};
        };
        const std::size_t n = fair.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + 1 == n && n > 2) listener_->fairPoint(toward(fair[i], fair[i - 1]));
            listener_->fairPoint({fair[i].x, fair[i].y, fair[i].z, fair[i].line});
            if (i == 0 && n > 2) listener_->fairPoint(toward(fair[0], fair[1]));
        }
    }

    struct Compact {
        float x, y, z;  // from origin_
        std::uint32_t line;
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
    double blurVariance_ = 0;  // of the centre line the route is, 0 on the records
    TrackPoint last_{}, origin_{};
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

// A distinct record with the repeats that followed it.
struct Distinct {
    TrackPoint point;
    std::uint64_t lastLine;  // of its last repeat
    std::uint64_t records;
    double step;             // 3D distance from the distinct record before; -1 for the first
};

class TrackWalker : public LineSink {
public:
    TrackWalker(const TrackOptions& options, TrackSummary& summary, TrackListener* listener)
        : options_(options), summary_(summary), listener_(listener) {}

    void line(const RawLine& line) override {
        summary_.lines = line.number;
        TrackPoint point{0, 0, 0, line.number};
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
        if (!kindKnown_) tellKind();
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
            Distinct& owner = queue_.empty() ? lastDecided_ : queue_.back();
            owner.lastLine = p.line;
            ++owner.records;
            if (queue_.empty()) {  // its segment is already known
                ++segment_.records;
                segment_.lastLine = p.line;
            }
            return;
        }
        const double step = haveLast_ ? distance3(last_, p) : -1;
        last_ = p;
        haveLast_ = true;
        queue_.push_back({p, p.line, 1, step});
        if (!kindKnown_) {
            if (options_.gap.automatic && queue_.size() <= stepsToTellThinned) return;
            tellKind();
        }
        const std::size_t delay = options_.gap.automatic ? stepsAround : 0;
        while (queue_.size() > delay) decideFront();
    }

    // A thinned track (trackcheck's --spacing or --simplify, or any sparse track) is told from
    // a recording by its first steps: long, or many far longer than the rest.
    void tellKind() {
        kindKnown_ = true;
        std::vector<double> steps;
        queue_.forEach([&](const Distinct& d) {
            if (d.step >= 0) steps.push_back(d.step);
        });
        if (steps.empty()) return;
        const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
        std::nth_element(steps.begin(), middle, steps.end());
        const double median = *middle;
        // a recording's steps change with its speed, a little at a time, and jump only at its few breaks
        const auto longSteps = std::count_if(steps.begin(), steps.end(), [&](double step) { return step > unsteadyStep * median; });
        summary_.thinnedTrack = median >= thinnedStep || static_cast<std::size_t>(longSteps) * 8 >= steps.size();
    }

    bool isGap(double step) {
        if (!options_.gap.automatic) return step > options_.gap.metres;
        if (!(step > minimumGap)) return false;
        if (summary_.thinnedTrack) return isThinnedGap(step);
        std::array<double, 2 * stepsAround> around;
        std::size_t count = 0;
        before_.forEach([&](double before) { around[count++] = before; });
        for (std::size_t i = 1; i < queue_.size() && i <= stepsAround; ++i) around[count++] = queue_[i].step;
        if (count == 0) return true;
        const auto middle = around.begin() + static_cast<std::ptrdiff_t>(count / 2);
        std::nth_element(around.begin(), middle, around.begin() + static_cast<std::ptrdiff_t>(count));
        double median = *middle;
        if (count % 2 == 0) median = (median + *std::max_element(around.begin(), middle)) / 2;
        return step > gapToMedian * median;
    }

    // A thinned track keeps each segment's first and last step as recorded: a break is a
    // long step with such a short step next to it on either side (or a file's end).
    bool isThinnedGap(double step) {
        const double shortStep = std::min(GapRule::recordedStep, step / gapToMedian);
        bool before = before_.size() == 0, after = queue_.size() < 2;
        for (std::size_t i = 0; i < GapRule::thinnedStepsAround && i < before_.size(); ++i)
            before = before || before_[before_.size() - 1 - i] < shortStep;
        for (std::size_t i = 1; i < queue_.size() && i <= GapRule::thinnedStepsAround; ++i)
            after = after || queue_[i].step < shortStep;
        return before && after;
    }

    void decideFront() {
        Distinct d = queue_.front();
        const bool first = d.step < 0;
        const bool gap = !first && isGap(d.step);
        if (!first) {
            if (before_.size() == stepsAround) before_.pop_front();
            before_.push_back(d.step);
            noteJump({lastDecided_.lastLine, d.point.line, d.step});
        }
        double step = 0;
        if (first || gap) {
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
        } else {
            step = d.step;
            segment_.recordedLength += step;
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
        measure_->add(d.point, step);
        lastDecided_ = d;
        queue_.pop_front();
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
        measure_ = std::make_unique<SegmentMeasure>(options_, summary_, segment_, listener_);
        inSegment_ = true;
        if (listener_) listener_->segmentStart(segment_.index);
    }

    void closeSegment() {
        if (!inSegment_) return;
        measure_->finish();
        measure_.reset();
        summary_.totalLength += segment_.length;
        summary_.totalRecordedLength += segment_.recordedLength;
        summary_.totalHorizontalLength += segment_.horizontalLength;
        ++summary_.segmentCount;
        if (summary_.segments.size() < segmentsKept) summary_.segments.push_back(segment_);
        inSegment_ = false;
        if (listener_) listener_->segmentEnd(segment_);
    }

    const TrackOptions& options_;
    TrackSummary& summary_;
    TrackListener* listener_;
    Ring<Distinct, 128> queue_;  // distinct records whose step is not yet judged (65 at the file's start, then 11)
    Ring<double, 16> before_;   // the judged steps just before them (at most 10)
    Distinct lastDecided_{};
    TrackPoint last_{};
    bool haveLast_ = false, inSegment_ = false, kindKnown_ = false;
    SegmentSummary segment_;
    std::unique_ptr<SegmentMeasure> measure_;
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
