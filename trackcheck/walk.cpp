// One streaming walk through a recording: each line checked, duplicates counted, the
// records split into segments at the breaks, and grade and curves measured per segment.
// Memory stays bounded by the windows, not by the records.
#include "trackcheck/line_reader.h"
#include "trackcheck/walk.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "trackcheck/distance.h"
#include "trackcheck/events.h"
#include "trackcheck/gap_judge.h"
#include "trackcheck/handoff.h"
#include "trackcheck/lines.h"
#include "trackcheck/records.h"
#include "trackcheck/ring.h"
#include "trackcheck/segment_measure.h"
#include "trackcheck/track.h"

namespace {

constexpr std::size_t stepsAround = GapJudge::stepsAround;

// What the front of the walk hands to its back, in file order: the distinct records the event
// stage has passed on, the repeats of a record that has already left it, and the lines that
// are no records, for the listener.
struct WalkItem {
    enum class Kind : unsigned char { record, repeat, badLine, cutRecord, finishing } kind;
    Distinct d;  // a repeat's, a bad line's or a cut line's number in d.point.line
};

struct WalkBatch {
    std::vector<WalkItem> items;
    std::vector<std::string> problems;  // the bad lines', in order
    void clear() { items.clear(), problems.clear(); }
};

constexpr std::size_t walkBatchItems = 2048;

// The front of the walk: each line checked, the records' bounds and repeats counted, and the
// event stage run. Its items go out a batch at a time, to the back on this thread or another.
class alignas(64) WalkFront : public LineSink {
public:
    using Deliver = std::function<void(WalkBatch&)>;  // takes the batch's items and clears it
    WalkFront(const TrackOptions& options, bool cutRecordsWanted, Deliver deliver)
        : cutRecordsWanted_(cutRecordsWanted), events_(options.events), cut_(mergedRanges(options.cut)),
          deliver_(std::move(deliver)) {
        batch_.items.reserve(walkBatchItems);
    }

    void line(const RawLine& line) override {
        tally_.lines = line.number;
        TrackPoint point{line.xyz[0], line.xyz[1], line.xyz[2], line.number};  // read already if exact
        if (isCut(line.number)) {
            ++tally_.cutLines;
            if (cutRecordsWanted_ && (line.exact || parseRecord(line.text, point))) push(WalkItem::Kind::cutRecord, point);
            return;
        }
        if (line.exact || (line.encodingHint == nullptr && line.terminated && !line.extraCr &&
                           line.length == line.text.size() && parseRecord(line.text, point)))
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
            ++tally_.badLines;
            batch_.problems.push_back(std::move(problem));
            push(WalkItem::Kind::badLine, point);
            return;
        }
        record(point);
    }

    // The lines and records counted, into the summary: kept apart until then, so that the back's
    // thread, writing the summary's other figures, never shares a cache line with them.
    void tallyInto(TrackSummary& summary) const {
        summary.lines = tally_.lines, summary.records = tally_.records, summary.badLines = tally_.badLines;
        summary.cutLines = tally_.cutLines, summary.duplicates = tally_.duplicates;
        summary.minX = tally_.minX, summary.maxX = tally_.maxX, summary.minY = tally_.minY, summary.maxY = tally_.maxY;
        summary.minZ = tally_.minZ, summary.maxZ = tally_.maxZ;
    }

    // What is waiting in the batch, handed on.
    void flush() {
        if (!batch_.items.empty()) deliver_(batch_);
    }

    void finish() {
        push(WalkItem::Kind::finishing, TrackPoint{});
        events_.finish();
        while (!events_.empty()) pushRecord(events_.take());
        flush();
    }

private:
    void record(const TrackPoint& p) {
        Tally& t = tally_;
        if (t.records == 0) {
            t.minX = t.maxX = p.x;
            t.minY = t.maxY = p.y;
            t.minZ = t.maxZ = p.z;
        }
        ++t.records;
        t.minX = std::min(t.minX, p.x), t.maxX = std::max(t.maxX, p.x);
        t.minY = std::min(t.minY, p.y), t.maxY = std::max(t.maxY, p.y);
        t.minZ = std::min(t.minZ, p.z), t.maxZ = std::max(t.maxZ, p.z);
        if (haveLast_ && p.x == last_.x && p.y == last_.y && p.z == last_.z) {
            ++tally_.duplicates;
            if (events_.empty()) return push(WalkItem::Kind::repeat, p);  // its record has gone on to the back
            Distinct& owner = events_.newest();
            owner.lastLine = p.line;
            ++owner.records;
            return;
        }
        const double step = haveLast_ ? distance3(last_, p) : -1;
        last_ = p;
        haveLast_ = true;
        events_.add(p, step);
        while (events_.ready()) pushRecord(events_.take());
    }

    void push(WalkItem::Kind kind, const TrackPoint& p) {
        batch_.items.push_back({kind, {}});
        batch_.items.back().d.point = p;
        if (batch_.items.size() == walkBatchItems) deliver_(batch_);
    }
    void pushRecord(const Distinct& d) {
        batch_.items.push_back({WalkItem::Kind::record, d});
        if (batch_.items.size() == walkBatchItems) deliver_(batch_);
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

    struct Tally {
        std::uint64_t lines = 0, records = 0, badLines = 0, cutLines = 0, duplicates = 0;
        double minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
    };
    Tally tally_;
    const bool cutRecordsWanted_;
    EventStage events_;
    TrackPoint last_{};
    bool haveLast_ = false;
    std::vector<LineRange> cut_;
    std::size_t nextCut_ = 0;
    Deliver deliver_;
    WalkBatch batch_;
};

// The back of the walk: the gap rule, the segments and their measures, the ground walked
// before, and every call of the listener.
class alignas(64) TrackWalker {
public:
    TrackWalker(const TrackOptions& options, TrackSummary& summary, TrackListener* listener)
        : options_(options), summary_(summary), listener_(listener), putBack_(listener) {}

    void take(const WalkBatch& batch) {
        std::size_t problem = 0;
        for (const WalkItem& item : batch.items) {
            switch (item.kind) {
            case WalkItem::Kind::record: judge(item.d); break;
            case WalkItem::Kind::repeat: repeat(item.d.point.line); break;
            case WalkItem::Kind::badLine:
                if (listener_) listener_->badLine(item.d.point.line, batch.problems[problem]);
                ++problem;
                break;
            case WalkItem::Kind::cutRecord:
                if (listener_) listener_->cutRecord(item.d.point);
                break;
            case WalkItem::Kind::finishing: finishing_ = true; break;
            }
        }
    }

    void finish() {
        finishing_ = true;
        while (!queue_.empty()) decideFront();
        closeSegment();
    }

private:
    // A repeat of the last distinct record, which has left the event stage.
    void repeat(std::uint64_t line) {
        Distinct& owner = queue_.empty() ? lastDecided_ : queue_.back();
        owner.lastLine = line;
        ++owner.records;
        if (queue_.empty() && inSegment_) {  // its segment is already known
            ++segment_.records;
            segment_.lastLine = line;
        }
    }

    // A record the event stage has passed on, to the gap rule's queue.
    void judge(const Distinct& d) {
        queue_.push_back(d);
        const std::size_t delay = options_.gap.automatic ? stepsAround : 0;
        while (queue_.size() > delay) decideFront();
    }

    void decideFront() {
        Distinct d = queue_.front();
        const bool first = d.step < 0;
        bool gap = !first && !d.mark.vehicleStep && gaps_.isGap(d, stepsInSegment_, finishing_);  // a vehicle's step is never a gap
        // a thinned track marks the end of a segment the walk ended itself (a turn-round, a walk back's end) with a break of a tick
        if (gap && !inSegment_ && endedByWalk_ && d.step < trackPointSpacing) gap = false;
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
            endedByWalk_ = true;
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
            endedByWalk_ = d.mark.turnRound;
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
        inSegment_ = true, endedByWalk_ = false;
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
    StepQueue queue_;  // distinct records whose step is not yet judged (at most stepsAround + 1)
    StepsBefore before_;  // the judged steps just before them (at most stepsAround)
    GapJudge gaps_{options_.gap, summary_.gapReading, queue_, before_};
    Distinct lastDecided_{};
    bool inSegment_ = false, finishing_ = false;
    std::uint64_t stepsInSegment_ = 0;
    SegmentSummary segment_;
    std::unique_ptr<SegmentMeasure> measure_;
    // events
    RecordedGround ground_;
    StepsPutBack putBack_;
    double shift_[3] = {0, 0, 0};  // the vehicle steps so far in the segment, taken out of its route
    bool walkingBack_ = false, dropping_ = false, haveMeasured_ = false;
    bool endedByWalk_ = false;  // the segment just closed was ended by a turn-round or a walk back's end
    double recordedAlong_ = 0;  // horizontally along the records measured
    TrackPoint lastMeasured_{};
    static constexpr std::size_t pendingEventsAtMost = 64;  // in one segment, to say how far along; later ones go at once
    std::vector<TrackEvent> pendingEvents_;
};

using BatchHandOff = HandOff<WalkBatch>;

struct FrontStopped {};  // the back stopped first: the front's thread just ends

bool walkOnOneThread(std::FILE* file, std::uint64_t byteLimit, const TrackOptions& options, TrackSummary& summary,
                     bool cutRecordsWanted, TrackWalker& walker) {
    WalkFront front(options, cutRecordsWanted, [&](WalkBatch& batch) { walker.take(batch), batch.clear(); });
    if (!readLines(file, byteLimit, front, summary.bytesRead)) {
        const int readError = errno;
        front.flush();
        front.tallyInto(summary);
        errno = readError;
        return false;
    }
    front.finish();
    walker.finish();
    front.tallyInto(summary);
    return true;
}

}  // namespace

// The front (with the reading on a thread of its own beneath it) and the back each take about
// as long a record: on threads of their own they overlap.
bool walkTrack(std::FILE* file, std::uint64_t byteLimit, const TrackOptions& options, TrackSummary& summary,
               TrackListener* listener) {
    summary = TrackSummary{};
    TrackWalker walker(options, summary, listener);  // before the thread: whatever throws here leaves none running
    BatchHandOff handOff;
    WalkFront front(options, listener != nullptr, [&](WalkBatch& batch) {
        if (!handOff.hand(batch)) throw FrontStopped{};
    });
    bool read = false;
    int readError = 0;
    std::exception_ptr failure;
    std::thread frontThread;
    try {
        frontThread = std::thread([&] {
            try {
                read = readLines(file, byteLimit, front, summary.bytesRead);
                if (read) {
                    front.finish();
                } else {
                    readError = errno;
                    front.flush();  // what was read before the error, as far as the event stage let it go
                }
            } catch (const FrontStopped&) {
            } catch (...) {
                failure = std::current_exception();
            }
            handOff.close();
        });
    } catch (const std::system_error&) {
        return walkOnOneThread(file, byteLimit, options, summary, listener != nullptr, walker);  // no thread to be had
    }
    {
        // However the back ends, the front is stopped and waited for.
        struct Join {
            BatchHandOff& handOff;
            std::thread& thread;
            ~Join() {
                handOff.stop();
                thread.join();
            }
        } join{handOff, frontThread};
        WalkBatch batch;
        while (handOff.take(batch)) {
            walker.take(batch);
            handOff.giveBack(batch);
        }
    }
    if (failure) std::rethrow_exception(failure);
    front.tallyInto(summary);
    if (!read) {
        errno = readError;
        return false;
    }
    walker.finish();
    return true;
}

TrackSummary walkText(std::string_view text, const TrackOptions& options, TrackListener* listener) {
    TrackSummary summary;
    TrackWalker walker(options, summary, listener);
    WalkFront front(options, listener != nullptr, [&](WalkBatch& batch) { walker.take(batch), batch.clear(); });
    LineSplitter splitter(front);
    splitter.feed(text.data(), text.size());
    splitter.finish();
    front.finish();
    walker.finish();
    front.tallyInto(summary);
    summary.bytesRead = text.size();
    return summary;
}
