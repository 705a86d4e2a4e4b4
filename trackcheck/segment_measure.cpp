// The measure of one segment: how its route is chosen, measured, aligned and laid as a fair track.
#include "trackcheck/segment_measure.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <system_error>
#include <thread>

#include "trackcheck/distance.h"
#include "trackcheck/even_spacing.h"
#include "trackcheck/handoff.h"
#include "trackcheck/large_vector.h"

namespace {

constexpr double routeStep = 1;              // metres between the points kept for the alignment
constexpr double thinnedStep = 0.75;         // metres: a median step this long is no tick-by-tick recording
constexpr double fairLaidStep = 0.25;       // metres: laid this finely, its chords stray 0.3 mm from an arc of R 30 m
constexpr double stepsPerScale = 1;         // a thinned track with fewer steps per scale is measured on its points
constexpr std::size_t stepsJudged = 1024;    // the first steps of a segment, for that median
constexpr std::size_t pendingAtMost = 1 << 16;  // records held while a segment's kind is not yet known
// Threads only for segments long enough to repay starting them (tens of microseconds each):
constexpr double figuresBesideFrom = 20000;        // metres recorded, for the centre line's figures
constexpr double fairPointsBesideFrom = 1 << 16;   // points laid, for the fair track's laying and measure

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

namespace {

struct RouteBatch {
    std::vector<std::pair<TrackPoint, double>> points;  // each with its run from the one before
    void clear() { points.clear(); }
};

}  // namespace

// A long centre line's figures (and its points to the listener) worked out on a thread of their
// own while its alignment is read, which owes them nothing; a short one's, or where no thread
// can be had, at once.
class SegmentMeasure::FiguresBeside {
public:
    FiguresBeside(SegmentMeasure& measure, bool threaded) : measure_(measure) {
        if (!threaded) return;
        try {
            thread_ = std::thread([this] { work(); });
        } catch (const std::system_error&) {
        }
    }
    ~FiguresBeside() {
        if (!thread_.joinable()) return;
        handOff_.stop();  // the alignment failed: the figures are of no use
        thread_.join();
    }
    void add(const TrackPoint& p) {
        const double run = measure_.toRoute(p);
        if (!thread_.joinable()) return measure_.toFigures(p, run);
        batch_.points.push_back({p, run});
        if (batch_.points.size() == batchPoints && !handOff_.hand(batch_)) batch_.clear();  // failed: thrown at the end
    }
    // All added: the figures close once worked out.
    void close() {
        if (!thread_.joinable()) return measure_.geometry_.finish();
        if (!batch_.points.empty()) handOff_.hand(batch_);
        handOff_.close();
    }
    // Waits for them, and throws on what failed there.
    void join() {
        if (!thread_.joinable()) return;
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void work() {
        try {
            RouteBatch batch;
            while (handOff_.take(batch)) {
                for (const auto& [p, run] : batch.points) measure_.toFigures(p, run);
                handOff_.giveBack(batch);
            }
            measure_.geometry_.finish();
        } catch (...) {
            failure_ = std::current_exception();
            handOff_.stop();
        }
    }

    static constexpr std::size_t batchPoints = 4096;
    SegmentMeasure& measure_;
    RouteBatch batch_;
    HandOff<RouteBatch> handOff_;
    std::thread thread_;
    std::exception_ptr failure_;
};

void SegmentMeasure::finish() {
    if (state_ == State::deciding) {
        const bool shortSegment = segment_.recordedLength < 2 * options_.smooth.scale;
        segment_.route = !shortSegment && thinned() ? RouteSource::thinned : RouteSource::tooShort;
        measurePending();
    }
    std::optional<FiguresBeside> figures;
    if (state_ == State::smoothing) {
        figures.emplace(*this, segment_.recordedLength >= figuresBesideFrom);
        centre_->finish([&](const TrackPoint& p) { figures->add(p); });
        figures->close();
    } else {
        geometry_.finish();
    }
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
    if (figures) figures->join();  // before the fair track goes to the listener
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

void SegmentMeasure::measure(const TrackPoint& p) { toFigures(p, toRoute(p)); }

double SegmentMeasure::toRoute(const TrackPoint& p) {
    double run = 0;
    if (haveRoute_) {
        run = distance2(last_.x, last_.y, p.x, p.y);
        segment_.length += distance3(last_, p);
        segment_.horizontalLength += run;
    }
    // The route for the alignment, a point at least every routeStep metres (a centre line over a
    // wide --smooth lays its points up to a tenth of the scale apart: the diagram reads between them).
    if (route_.empty() || segment_.horizontalLength - route_.back().s >= routeStep) {
        roomForOneMore(route_);
        route_.push_back({segment_.horizontalLength, p.x, p.y, p.z, p.line});
    }
    haveRoute_ = true;
    last_ = p;
    return run;
}

void SegmentMeasure::toFigures(const TrackPoint& p, double run) {
    geometry_.add(p, run);
    if (listener_) listener_->routePoint(p);
}


namespace {

// A point of the fair track as laid, kept as the floats that every output writes.
struct FairPoint {
    float x, y, z;
    std::uint32_t line;
};

struct FairBatch {
    std::vector<FairPoint> points;
    void clear() { points.clear(); }
};

constexpr std::size_t fairBatchPoints = 4096;

// Each record's distance (3D) to the nearest piece of the fair track as written, found by a
// cursor that moves along with the records as the points come. Only the points that cursor
// may still reach are held.
class RecordsToTrack {
public:
    RecordsToTrack(const std::vector<KeptRecord>& records, const TrackPoint& origin, double laidStep)
        : records_(records), origin_(origin), laidStep_(laidStep), histogram_(bins + 1, 0) {}

    void add(const std::vector<FairPoint>& points) {
        held_.insert(held_.end(), points.begin(), points.end());
        laid_ += points.size();
        measureRecords(false);
    }

    // The largest and typical distances and the worst record, into report.
    void finish(FitReport& report) {
        measureRecords(true);
        report.largestOffset = largest_.largestOffset, report.largestAtX = largest_.largestAtX;
        report.largestAtY = largest_.largestAtY, report.largestAtZ = largest_.largestAtZ;
        report.largestAtLine = largest_.largestAtLine;
        report.largestAtDistance = worstPiece_ < laid_ ? static_cast<float>(laidStep_ * static_cast<double>(worstPiece_)) : 0;
        std::uint64_t seen = 0;
        for (std::size_t b = 0; b <= bins; ++b)
            if ((seen += histogram_[b]) * 2 >= records_.size()) {
                // the middle of its millimetre, but no more than the largest (records on the track itself)
                report.typicalOffset = std::min((static_cast<double>(b) + 0.5) / 1000, report.largestOffset);
                break;
            }
    }

private:
    static constexpr std::size_t bins = 10000;          // the typical distance from a histogram of millimetres
    static constexpr std::size_t droppedAtOnce = 1024;  // points behind the cursor, let go together

    // Piece i runs from point i to the next, the last point alone at the end: known once the
    // point after it is laid, or the track is all laid.
    bool known(std::size_t i, bool allLaid) const { return i + 1 < laid_ || (allLaid && i < laid_); }

    double distanceTo(std::size_t i, double px, double py, double pz) const {
        const FairPoint& a = held_[i - first_];
        const FairPoint& b = held_[std::min(i + 1, laid_ - 1) - first_];
        const double ax = a.x, ay = a.y, az = a.z, ux = double{b.x} - ax, uy = double{b.y} - ay, uz = double{b.z} - az;
        const double l2 = ux * ux + uy * uy + uz * uz;
        const double t = l2 > 0 ? std::clamp(((px - ax) * ux + (py - ay) * uy + (pz - az) * uz) / l2, 0.0, 1.0) : 0.0;
        return distance3({ax + t * ux, ay + t * uy, az + t * uz, 0}, {px, py, pz, 0});
    }

    // Measures the records as far as the pieces laid reach; a record whose nearest piece may lie
    // beyond them waits, its search where it stopped.
    void measureRecords(bool allLaid) {
        for (; next_ < records_.size(); ++next_) {
            const KeptRecord& r = records_[next_];
            const double px = origin_.x + r.x, py = origin_.y + r.y, pz = origin_.z + r.z;
            if (!searching_) {
                if (!known(cursor_, allLaid)) break;
                best_ = distanceTo(cursor_, px, py, pz);
                ahead_ = cursor_ + 1, misses_ = 0, searching_ = true;
            }
            // The nearest piece is at the cursor or a little ahead: look ahead while it gets nearer.
            for (; ahead_ <= cursor_ + 40 && misses_ < 3 && known(ahead_, allLaid); ++ahead_) {
                const double d = distanceTo(ahead_, px, py, pz);
                if (d < best_) best_ = d, cursor_ = ahead_, misses_ = 0;
                else ++misses_;
            }
            if (!allLaid && ahead_ <= cursor_ + 40 && misses_ < 3) break;
            searching_ = false;
            if (best_ > largest_.largestOffset) {
                largest_.largestOffset = best_, largest_.largestAtX = px, largest_.largestAtY = py, largest_.largestAtZ = pz;
                largest_.largestAtLine = origin_.line + r.line, worstPiece_ = cursor_;
            }
            const double millimetres = best_ * 1000;  // infinite on a hostile file
            ++histogram_[millimetres < static_cast<double>(bins) ? static_cast<std::size_t>(millimetres) : bins];
        }
        const std::size_t needed = next_ < records_.size() ? cursor_ : laid_;
        if (needed - first_ >= droppedAtOnce) {
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(needed - first_));
            first_ = needed;
        }
    }

    const std::vector<KeptRecord>& records_;
    const TrackPoint origin_;
    const double laidStep_;
    FitReport largest_;
    std::vector<std::uint32_t> histogram_;
    std::vector<FairPoint> held_;  // the points from first_ on
    std::size_t first_ = 0, laid_ = 0;
    std::size_t next_ = 0, cursor_ = 0, worstPiece_ = 0;  // the record measured next, its search's piece
    bool searching_ = false;
    double best_ = 0;
    std::size_t ahead_ = 0, misses_ = 0;
};

}  // namespace

// The fair track as laid finely, in one pass as its points come, on three threads where it is
// long and they can be had: the laying on one, its chords handed to the listener on this one (the walk's), and
// the records measured against it on the third, the points going on in batches from each to the
// next. Whatever fails on any of them stops the others and is thrown on here.
class SegmentMeasure::FairTrackPass {
public:
    // lay(visit) lays the track, each point to visit.
    using Visit = std::function<void(double, double, double, std::uint64_t)>;
    FairTrackPass(const SegmentMeasure& measure, double laidStep)
        : listener_(measure.listener_), spacing_(measure.options_.fit->spacing),
          laidApart_(2 * std::max(spacing_, fairLaidStep)), even_(spacing_), toTrack_(measure.records_, measure.origin_, laidStep) {}
    void run(const std::function<void(const Visit&)>& lay, bool threaded, FitReport& report) {
        // However this thread leaves (a listener failed, say), the others are stopped and waited for.
        struct Join {
            FairTrackPass& pass;
            ~Join() {
                pass.laid_.stop(), pass.measured_.stop();
                if (pass.layer_.joinable()) pass.layer_.join();
                if (pass.measurer_.joinable()) pass.measurer_.join();
            }
        } join{*this};
        try {
            // The measurer gives its batches back to the layer: it starts only beside one.
            if (threaded) {
                layer_ = std::thread([this, &lay] { layBatches(lay); });
                measurer_ = std::thread([this] { measureBatches(); });
            }
        } catch (const std::system_error&) {
            // no thread to be had: what has none runs here
        }
        if (!layer_.joinable()) {
            FairBatch batch;
            lay([&](double x, double y, double z, std::uint64_t line) {
                batch.points.push_back(fairPoint(x, y, z, line));
                if (batch.points.size() == fairBatchPoints) handOnBatch(batch);
            });
            handOnBatch(batch);
        } else {
            FairBatch batch;
            while (laid_.take(batch)) handOnBatch(batch);
            layer_.join();
        }
        if (measurer_.joinable()) {
            measured_.close();
            measurer_.join();
        }
        if (failure_) std::rethrow_exception(failure_);
        toTrack_.finish(report);
        if (listener_) even_.finish(emit());
    }

private:
    struct ToListener {
        TrackListener* listener;
        void operator()(const TrackPoint& p) const { listener->fairPoint(p); }
    };
    ToListener emit() const { return {listener_}; }
    struct Stopped {};  // another thread failed: this one ends

    static FairPoint fairPoint(double x, double y, double z, std::uint64_t line) {
        return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX))};
    }

    void fail() {
        {
            const std::lock_guard<std::mutex> lock(failing_);
            if (!failure_) failure_ = std::current_exception();
        }
        laid_.stop(), measured_.stop();
    }

    // On the layer's thread.
    void layBatches(const std::function<void(const Visit&)>& lay) {
        try {
            FairBatch batch;
            lay([&](double x, double y, double z, std::uint64_t line) {
                batch.points.push_back(fairPoint(x, y, z, line));
                if (batch.points.size() == fairBatchPoints && !laid_.hand(batch)) throw Stopped{};
            });
            if (!batch.points.empty()) laid_.hand(batch);
        } catch (const Stopped&) {
        } catch (...) {
            fail();
        }
        laid_.close();
    }

    // On this thread: the batch's points to the listener, then the batch on to be measured.
    void handOnBatch(FairBatch& batch) {
        if (listener_)
            for (const FairPoint& p : batch.points) handOn(p);
        if (!measurer_.joinable()) {
            toTrack_.add(batch.points);
            batch.clear();
        } else if (!measured_.hand(batch)) {
            batch.clear();  // the measure failed: its reason is thrown at the end
        }
    }

    // On the measurer's thread; its batches go back to the layer.
    void measureBatches() {
        try {
            FairBatch batch;
            while (measured_.take(batch)) {
                toTrack_.add(batch.points);
                laid_.giveBack(batch);
            }
        } catch (...) {
            fail();
        }
    }

    // Each point the spacing from the one before in a straight line (3D) but the segment's last,
    // shorter step: the chords of the track as laid.
    void handOn(const FairPoint& f) {
        const TrackPoint p{asFloat(f.x), asFloat(f.y), asFloat(f.z), f.line};  // as written, wherever the compiler keeps f
        // Laid further apart than asked only where the records are beyond any track: no points between.
        if (handedOn_ > 0 && !(distance3(last_, p) <= laidApart_)) {
            even_.finish(emit());
            even_ = EvenSpacing<TrackPoint>(spacing_);
        }
        even_.add(p, emit());
        last_ = p;
        ++handedOn_;
    }

    TrackListener* listener_;
    const double spacing_, laidApart_;
    EvenSpacing<TrackPoint> even_;
    TrackPoint last_{};  // the point handed on before
    std::size_t handedOn_ = 0;
    RecordsToTrack toTrack_;
    HandOff<FairBatch> laid_, measured_;  // from the layer to here, from here to the measurer
    std::thread layer_, measurer_;
    std::mutex failing_;
    std::exception_ptr failure_;
};

void SegmentMeasure::layFairTrack(Alignment alignment) {
    FitReport report;
    FitOptions fine = *options_.fit;
    fine.spacing = std::min(fine.spacing, fairLaidStep);
    FairTrackPass pass(*this, fine.spacing);
    pass.run([&](const FairTrackPass::Visit& visit) { fairTrack(alignment, route_, fine, report, visit); },
             segment_.horizontalLength / fine.spacing >= fairPointsBesideFrom, report);
    segment_.alignment = alignment.elements;  // as widened
    segment_.fit = report;
    records_.clear();
    records_.shrink_to_fit();
}
