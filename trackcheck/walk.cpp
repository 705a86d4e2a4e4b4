// One streaming walk through a recording: each line checked, duplicates counted, the
// records split into segments at the breaks, and grade and curves measured per segment.
// Memory stays bounded by the windows, not by the records.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "trackcheck/distance.h"
#include "trackcheck/even_spacing.h"
#include "trackcheck/events.h"
#include "trackcheck/lines.h"
#include "trackcheck/records.h"
#include "trackcheck/ring.h"
#include "trackcheck/segment_measure.h"
#include "trackcheck/track.h"

namespace {

constexpr std::size_t stepsAround = GapRule::stepsAround;
constexpr std::size_t windowSteps = 2 * stepsAround + 1;
constexpr int recheckEvery = 8;  // steps between looks for one length where the steps had none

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
