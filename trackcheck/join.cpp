// The join: segments kept as a scratch file of points and some 40 m of shape at each end,
// then planned (order, turning round, trimming, connections) before any point goes out, so
// that a join refused writes nothing.
#include "trackcheck/join.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>

#include <nlohmann/json.hpp>

#include "trackcheck/even_spacing.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double endKept = 40;       // metres of shape kept at each end of a segment: the fits take 30
constexpr double shapeStep = 0.5;    // metres between the shape points kept
constexpr std::size_t stepsSampled = 200;  // a segment's first steps, for the recording's median step
constexpr double overlapAcross = 3;  // metres sideways within which a start behind the end is on the same ground
constexpr double overlapTurn = 0.5;  // radians between their headings, likewise
constexpr double shortSegment = 2;  // metres of shape: a shorter segment has no direction of its own
constexpr double shortGap = 80;      // metres: the ends of a shorter gap are fitted together
constexpr double shortConnection = 30;  // metres: a shorter gap's ends are cut back to make one this long
constexpr std::uint64_t endPointsRead = 4096;  // of a segment's points at an end, read back to plan a join

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

std::vector<EndPoint> reversedPoints(std::vector<EndPoint> points) {
    std::reverse(points.begin(), points.end());
    return points;
}

std::string segmentName(std::size_t segment, bool reversed) {
    return formatted("segment %zu%s", segment, reversed ? " (turned round)" : "");
}

// An end moved sideways onto the nearest of the shape's points, keeping its height.
void onto(const std::vector<EndPoint>& shape, TrackEnd& end) {
    double best = INFINITY;
    EndPoint nearest{end.x, end.y, end.z};
    for (const EndPoint& p : shape)
        if (std::hypot(p.x - end.x, p.y - end.y) < best) best = std::hypot(p.x - end.x, p.y - end.y), nearest = p;
    end.x = nearest.x, end.y = nearest.y;
}

}  // namespace

bool readJoinOrder(const std::string& text, JoinPlan& plan) {
    plan.order.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        std::string item = text.substr(at, comma - at);
        const bool reversed = !item.empty() && (item.back() == 'r' || item.back() == 'R');
        if (reversed) item.pop_back();
        if (item.empty() || item.size() > 9 || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const std::size_t segment = std::stoul(item);
        if (segment == 0) return false;
        plan.order.push_back({segment, reversed});
        at = comma + 1;
    }
    return !plan.order.empty();
}

struct TrackJoiner::Segment {
    std::size_t number = 0;
    bool walkedBack = false;             // over ground recorded before it, marked so by the walk
    std::uint64_t first = 0, count = 0;  // its points in the spool
    Stored firstPoint{}, lastPoint{};
    std::vector<EndPoint> head;                    // its first endKept metres of shape
    std::deque<std::pair<EndPoint, double>> tail;  // its last, with each one's distance along
    double headAlong = 0, along = 0;
    std::vector<double> steps;
    // The shape running into its start and towards its end, in the order travelled.
    std::vector<EndPoint> startShape(bool reversed) const {
        if (!reversed) return head;
        std::vector<EndPoint> out;
        for (auto p = tail.rbegin(); p != tail.rend(); ++p) out.push_back(p->first);
        return out;
    }
    std::vector<EndPoint> endShape(bool reversed) const { return reversedPoints(startShape(!reversed)); }
    const Stored& start(bool reversed) const { return reversed ? lastPoint : firstPoint; }
    const Stored& end(bool reversed) const { return reversed ? firstPoint : lastPoint; }
    TrackEnd startPose(bool reversed) const {
        TrackEnd pose = turnedRound(fitEnd(reversedPoints(startShape(reversed))));
        const Stored& p = start(reversed);
        pose.x = p.x, pose.y = p.y, pose.z = p.z;
        return pose;
    }
    TrackEnd endPose(bool reversed) const {
        TrackEnd pose = fitEnd(endShape(reversed));
        const Stored& p = end(reversed);
        pose.x = p.x, pose.y = p.y, pose.z = p.z;
        return pose;
    }
};

// The segments' points, one after another, in a scratch file of its own that goes with the run.
struct TrackJoiner::Spool {
    std::FILE* file = createScratchFile();
    std::uint64_t written = 0;
    std::FILE* in = nullptr;  // the same file, once written
    ~Spool() {
        if (file != nullptr) std::fclose(file);
    }
    void add(const Stored& p) {
        if (file != nullptr && std::fwrite(&p, sizeof p, 1, file) == 1) ++written;
    }
    bool readBack() {
        if (file == nullptr || std::fflush(file) != 0 || std::ferror(file)) return false;
        in = file;
        return true;
    }
    int seek(std::uint64_t offset) {
#ifdef _WIN32
        return _fseeki64(in, static_cast<long long>(offset), SEEK_SET);
#else
        return fseeko(in, static_cast<off_t>(offset), SEEK_SET);
#endif
    }
    // Points first to first + count, forwards or backwards, read a block at a time.
    template <typename Visit>
    bool read(std::uint64_t first, std::uint64_t count, bool backwards, const Visit& visit) {
        constexpr std::uint64_t block = 4096;
        std::vector<Stored> buffer(block);
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t n = std::min(block, count - done);
            const std::uint64_t from = backwards ? first + count - done - n : first + done;
            if (seek(from * sizeof(Stored)) != 0 ||
                std::fread(buffer.data(), sizeof(Stored), n, in) != n)
                return false;
            for (std::uint64_t i = 0; i < n; ++i) visit(buffer[backwards ? n - 1 - i : i]);
            done += n;
        }
        return true;
    }
};

TrackJoiner::TrackJoiner(JoinPlan plan, bool fairTrack)
    : plan_(std::move(plan)), fairTrack_(fairTrack), spool_(std::make_unique<Spool>()) {
}

TrackJoiner::~TrackJoiner() = default;

void TrackJoiner::segmentStart(std::size_t) {
    if (segments_.size() >= joinSegmentsAtMost) {
        tooMany_ = true;  // refused at finish, and nothing more kept
        return;
    }
    segments_.emplace_back();
    segments_.back().number = segments_.size();
    segments_.back().first = spool_->written;
}

void TrackJoiner::keep(const TrackPoint& point) {
    if (tooMany_ || segments_.empty()) return;
    Segment& s = segments_.back();
    const Stored p{point.x, point.y, point.z, point.line};
    if (s.count == 0) s.firstPoint = p;
    else if (s.steps.size() < stepsSampled)
        s.steps.push_back(std::sqrt((p.x - s.lastPoint.x) * (p.x - s.lastPoint.x) + (p.y - s.lastPoint.y) * (p.y - s.lastPoint.y) +
                                    (p.z - s.lastPoint.z) * (p.z - s.lastPoint.z)));
    s.lastPoint = p;
    ++s.count;
    spool_->add(p);
}

void TrackJoiner::point(const TrackPoint& p) {
    if (!fairTrack_) keep(p);
}

// The shape of each end: the fair track's points with a fair track, else the route's.
void TrackJoiner::fairPoint(const TrackPoint& p) {
    if (fairTrack_) keep(p), shape(p);
}

void TrackJoiner::routePoint(const TrackPoint& p) {
    if (!fairTrack_) shape(p);
}

void TrackJoiner::shape(const TrackPoint& p) {
    if (tooMany_ || segments_.empty()) return;
    Segment& s = segments_.back();
    const EndPoint e{p.x, p.y, p.z};
    if (!s.tail.empty()) {
        const EndPoint& last = s.tail.back().first;
        const double step = std::hypot(e.x - last.x, e.y - last.y);
        if (step < shapeStep) return;
        s.along += step;
    }
    if (s.along <= endKept) s.head.push_back(e);
    s.tail.push_back({e, s.along});
    while (s.tail.size() > 2 && s.along - s.tail[1].second > endKept) s.tail.pop_front();
}

void TrackJoiner::segmentEnd(const SegmentSummary& segment) {
    if (tooMany_ || segments_.empty()) return;
    segments_.back().walkedBack = segment.walkedBack.has_value();
    medianSteps_.push_back(median(segments_.back().steps));
    segments_.back().steps = {};
}

bool TrackJoiner::fail(const std::string& message) {
    error_ = message;
    return false;
}

bool TrackJoiner::finish(TrackListener& out) {
    if (tooMany_)
        return fail(formatted("--join takes at most %zu segments; give the order of those to join", joinSegmentsAtMost));
    if (!spool_->readBack()) return fail("cannot write a scratch file in " + escapeControls(temporaryFolder()));
    if (segments_.empty()) return fail("--join found no segments to join");

    // The order: as given, or file order with each segment turned round where its far end is nearer.
    std::vector<JoinStep> order = plan_.order;
    if (order.empty()) {
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            if (segments_[i].walkedBack) {
                result_.walkedBack.push_back(i + 1);
                continue;
            }
            if (order.empty()) {
                order.push_back({i + 1, false});
                continue;
            }
            const Segment& previous = segments_[order.back().segment - 1];
            const Stored& end = previous.end(order.back().reversed);
            const Segment& next = segments_[i];
            auto apart = [&](const Stored& p) { return std::hypot(p.x - end.x, p.y - end.y); };
            order.push_back({i + 1, apart(next.lastPoint) < apart(next.firstPoint)});
        }
    }
    std::vector<bool> used(segments_.size(), false);
    for (const JoinStep& step : order) {
        if (step.segment > segments_.size())
            return fail(formatted("--join names segment %zu, but there %s", step.segment,
                                  segments_.size() == 1 ? "is 1 segment" : formatted("are %zu segments", segments_.size()).c_str()));
        if (used[step.segment - 1]) return fail(formatted("--join names segment %zu twice", step.segment));
        used[step.segment - 1] = true;
    }
    if (!plan_.order.empty())  // without a list, what is unused was walked back, and said so
        for (std::size_t i = 0; i < used.size(); ++i)
            if (!used[i]) result_.leftOut.push_back(i + 1);
    if (order.empty()) return fail("--join found no segments to join: every one was walked back; name those to join");
    result_.firstSegment = order[0].segment;
    result_.firstReversed = order[0].reversed;

    // The plan: for each join, the trim or the connection, all found before a point goes out.
    double spacing = plan_.spacing > 0 ? plan_.spacing : median(medianSteps_);
    if (!(spacing > 0)) spacing = 1;
    struct Planned {
        std::optional<Connection> connection;    // before the segment
        std::uint64_t skipStart = 0, dropEnd = 0;  // its points left out, in the order travelled
    };
    std::vector<Planned> planned(order.size());
    double shortHeading = 0;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const Segment& previous = segments_[order[i - 1].segment - 1];
        const Segment& next = segments_[order[i].segment - 1];
        const bool reversed = order[i].reversed, previousReversed = order[i - 1].reversed;
        TrackEnd end = previous.endPose(previousReversed);
        TrackEnd start = next.startPose(reversed);
        const double dx = start.x - end.x, dy = start.y - end.y, gap = std::hypot(dx, dy);
        // A segment too short to have a direction of its own (a stray record) takes the gap's.
        if (previous.along < shortSegment) end.heading = shortHeading, end.curvature = 0;
        if (next.along < shortSegment) start.heading = shortHeading = std::atan2(dy, dx), start.curvature = 0;
        const double c = std::cos(end.heading), s = std::sin(end.heading);
        const double ahead = dx * c + dy * s, across = -dx * s + dy * c;
        JoinRecord record{order[i - 1].segment, order[i].segment, reversed, gap, 0, 0,
                          std::numeric_limits<double>::infinity(), 0};
        const std::string names = segmentName(record.fromSegment, previousReversed) + " to " + segmentName(record.toSegment, reversed);
        std::vector<Stored> tail, head;
        if (!travelled(previous, previousReversed, false, tail) || !travelled(next, reversed, true, head))
            return fail("cannot read back a scratch file in " + escapeControls(temporaryFolder()));
        const bool sameWay = std::fabs(std::remainder(start.heading - end.heading, 2 * pi)) < overlapTurn;
        if (ahead < 0 && std::fabs(across) < overlapAcross && sameWay) {
            // It begins on ground already recorded: cut where it passes this end, and go straight on.
            std::uint64_t k = 0;
            while (k < head.size() && (head[k].x - end.x) * c + (head[k].y - end.y) * s < 0) ++k;
            if (k == head.size())
                return fail(formatted("cannot join %s: it begins too far back on ground already recorded; leave one of "
                                      "them out of --join", names.c_str()));
            // how far behind the end it began: the overlap cut off (along the way, not along the records, which sway)
            record.trimmed = -ahead;
            planned[i].skipStart = k;
        } else if (gap > std::max(2 * spacing, 0.5)) {
            // A short gap's ends are cut back so that the connection is long enough to take up
            // how far they lie apart sideways (the sway, or a fair track's last centimetres).
            const double cut = gap < shortConnection ? (shortConnection - gap) / 2 : 0;
            double endBack = 0, startOn = 0;
            std::uint64_t dropEnd = 0, skipStart = 0;
            const std::uint64_t previousLeft = previous.count - planned[i - 1].skipStart;
            while (endBack < cut && dropEnd + 2 < std::min<std::uint64_t>(tail.size(), previousLeft / 2)) {
                const Stored &p = tail[tail.size() - 1 - dropEnd], &q = tail[tail.size() - 2 - dropEnd];
                endBack += std::hypot(p.x - q.x, p.y - q.y), ++dropEnd;
            }
            while (startOn < cut && skipStart + 2 < std::min<std::uint64_t>(head.size(), next.count / 3)) {
                const Stored &p = head[skipStart], &q = head[skipStart + 1];
                startOn += std::hypot(p.x - q.x, p.y - q.y), ++skipStart;
            }
            if (gap < shortGap)
                fitAcrossGap(previous.endShape(previousReversed), next.startShape(reversed), endBack, startOn, end, start);
            const Stored &from = tail[tail.size() - 1 - dropEnd], &to = head[skipStart];
            end.x = from.x, end.y = from.y, end.z = from.z;
            start.x = to.x, start.y = to.y, start.z = to.z;
            if (!fairTrack_) {  // records sway about the route: the connection goes on from the route
                onto(previous.endShape(previousReversed), end);
                onto(next.startShape(reversed), start);
            }
            const ConnectionAttempt attempt = connect(end, start, plan_.minRadius, plan_.maxGrade);
            if (!attempt.connection)
                return fail(formatted("cannot join %s across the %.1f m gap: %s; nothing was written", names.c_str(), gap,
                                      attempt.refusal.c_str()));
            planned[i].connection = attempt.connection;
            planned[i - 1].dropEnd = dropEnd;
            planned[i].skipStart = skipStart;
            record.length = attempt.connection->length;
            record.tightestRadius = attempt.connection->tightestRadius();
            record.grade = attempt.connection->steepestGrade();
        }
        result_.joins.push_back(record);
    }

    // The one track: each segment's points in the order travelled, the connections between.
    out.segmentStart(1);
    SegmentSummary whole;
    whole.index = 1;
    bool any = false;
    Stored last{};
    // A fair track is spaced again as one line, so that no segment's last, shorter step is
    // left inside it to read back as a break.
    EvenSpacing<Stored> spacer(spacing);
    auto send = [&](const Stored& p) { out.fairPoint({p.x, p.y, p.z, p.line}); };
    auto emit = [&](const Stored& p) {
        if (any && p.x == last.x && p.y == last.y && p.z == last.z) return;  // a repeat where two meet
        if (fairTrack_) spacer.add(p, send);
        else out.point({p.x, p.y, p.z, p.line});
        if (!any) whole.firstLine = p.line;
        whole.lastLine = std::max(whole.lastLine, p.line);
        last = p, any = true;
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Segment& segment = segments_[order[i].segment - 1];
        if (planned[i].connection) {
            std::vector<EndPoint> drawn{{last.x, last.y, last.z}};
            connectionPoints(*planned[i].connection, spacing, [&](double x, double y, double z) {
                emit({x, y, z, last.line});
                ++result_.connectionPoints;
                if (std::hypot(x - drawn.back().x, y - drawn.back().y) >= 1) drawn.push_back({x, y, z});
            });
            const TrackEnd& to = planned[i].connection->to;
            drawn.push_back({to.x, to.y, to.z});
            if (connections_.size() < joinSegmentsAtMost) connections_.push_back(std::move(drawn));
        }
        const std::uint64_t skip = planned[i].skipStart, drop = planned[i].dropEnd;
        const std::uint64_t n = segment.count > skip + drop ? segment.count - skip - drop : 0;
        const std::uint64_t from = segment.first + (order[i].reversed ? drop : skip);
        if (!spool_->read(from, n, order[i].reversed, emit))
            return fail("cannot read back a scratch file in " + escapeControls(temporaryFolder()));
    }
    if (fairTrack_) spacer.finish(send);
    out.segmentEnd(whole);
    return true;
}

// Up to endPointsRead of a segment's points at its start or its end, in the order travelled.
bool TrackJoiner::travelled(const Segment& segment, bool reversed, bool atStart, std::vector<Stored>& points) {
    const std::uint64_t n = std::min<std::uint64_t>(segment.count, endPointsRead);
    points.clear();
    const bool storedStart = atStart != reversed;  // the points wanted are the first stored
    const std::uint64_t from = storedStart ? segment.first : segment.first + segment.count - n;
    return spool_->read(from, n, reversed, [&](const Stored& p) { points.push_back(p); });
}

std::string describeJoins(const JoinResult& result) {
    std::string out = formatted("joined into one track (--join), from %s:\n",
                                segmentName(result.firstSegment, result.firstReversed).c_str());
    for (std::size_t i = 0; i < result.joins.size(); ++i) {
        const JoinRecord& j = result.joins[i];
        std::string what;
        if (j.trimmed > 0)
            what = formatted("it began on ground already recorded: %.1f m trimmed from its start, no connection", j.trimmed);
        else if (j.length > 0)
            what = formatted("a connection of %.1f m, tightest %s, grade %.1f %%", j.length,
                             std::isinf(j.tightestRadius) ? "straight" : formatted("R %.1f m", j.tightestRadius).c_str(),
                             j.grade);
        else
            what = "the ends meet, no connection";
        // A segment that began behind the last end overlaps it: the ends lie apart, but no gap is between them.
        out += formatted(j.trimmed > 0 ? "  join %zu: segment %zu to %s, their ends %.1f m apart: %s\n"
                                       : "  join %zu: segment %zu to %s, a gap of %.1f m: %s\n",
                         i + 1, j.fromSegment, segmentName(j.toSegment, j.reversed).c_str(), j.gap, what.c_str());
    }
    auto listed = [&](const std::vector<std::size_t>& segments, const char* why) {
        if (segments.empty()) return;
        std::string list;
        for (std::size_t i = 0; i < segments.size() && i < 50; ++i) list += (i ? ", " : "") + std::to_string(segments[i]);
        if (segments.size() > 50) list += formatted(" and %zu more", segments.size() - 50);
        out += formatted("  left out of the joined track (%s): %s %s\n", why, segments.size() == 1 ? "segment" : "segments",
                         list.c_str());
    };
    listed(result.leftOut, "not in --join");
    listed(result.walkedBack, "walked back; name it in --join to keep it");
    return out;
}

std::string describeJoinAttention(const JoinResult& result, const TrackOptions& options) {
    std::string out;
    for (std::size_t i = 0; i < result.joins.size(); ++i) {
        const JoinRecord& j = result.joins[i];
        if (options.maxGrade && std::fabs(j.grade) > *options.maxGrade)
            out += formatted("  join %zu: its connection is %.1f %% steep, steeper than %g %% (a fall or a climb between the "
                             "sessions? listed above)\n", i + 1, std::fabs(j.grade), *options.maxGrade);
        if (options.minRadius && j.length > 0 && j.tightestRadius < *options.minRadius)
            out += formatted("  join %zu: its connection curves at R %.1f m, tighter than %g m (listed above)\n", i + 1,
                             j.tightestRadius, *options.minRadius);
    }
    return out;
}

std::string joinsJson(const JoinResult& result) {
    using Json = nlohmann::ordered_json;
    auto number = [](double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); };
    Json list = Json::array();
    for (const JoinRecord& j : result.joins)
        list.push_back({{"fromSegment", j.fromSegment}, {"toSegment", j.toSegment}, {"reversed", j.reversed},
                        {"gap", number(j.gap)}, {"trimmed", number(j.trimmed)}, {"length", number(j.length)},
                        {"tightestRadius", number(j.tightestRadius)}, {"grade", number(j.grade)}});
    return list.dump();
}

std::string filesJson(const std::vector<std::string>& files) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& file : files) list.push_back(validUtf8(file));
    return list.dump();
}

void numberOn(TrackSummary& file, std::uint64_t segmentsBefore) {
    for (SegmentSummary& segment : file.segments) segment.index += segmentsBefore;
    for (Stretch& stretch : file.steepStretches) stretch.segment += segmentsBefore;
    for (Stretch& stretch : file.tightStretches) stretch.segment += segmentsBefore;
    for (TrackEvent& event : file.events)
        if (event.segment > 0) event.segment += segmentsBefore;
}

void addSummary(TrackSummary& all, const TrackSummary& file) {
    if (all.records == 0) {
        all.minX = file.minX, all.maxX = file.maxX, all.minY = file.minY, all.maxY = file.maxY;
        all.minZ = file.minZ, all.maxZ = file.maxZ;
    } else if (file.records > 0) {
        all.minX = std::min(all.minX, file.minX), all.maxX = std::max(all.maxX, file.maxX);
        all.minY = std::min(all.minY, file.minY), all.maxY = std::max(all.maxY, file.maxY);
        all.minZ = std::min(all.minZ, file.minZ), all.maxZ = std::max(all.maxZ, file.maxZ);
    }
    all.lines += file.lines, all.records += file.records, all.badLines += file.badLines;
    all.duplicates += file.duplicates, all.segmentCount += file.segmentCount, all.gapCount += file.gapCount;
    GapReading& steps = all.gapReading;
    const GapReading& fileSteps = file.gapReading;
    if (steps.oneLengthSteps == 0) steps.oneLength = fileSteps.oneLength;
    steps.oneLengthSteps += fileSteps.oneLengthSteps, steps.otherSteps += fileSteps.otherSteps;
    steps.longSteps += fileSteps.longSteps, steps.untold += fileSteps.untold;
    all.totalLength += file.totalLength, all.totalRecordedLength += file.totalRecordedLength;
    all.totalHorizontalLength += file.totalHorizontalLength;
    all.bytesRead += file.bytesRead;
    auto append = [](auto& to, const auto& from, std::size_t atMost) {
        for (const auto& item : from)
            if (to.size() < atMost) to.push_back(item);
    };
    append(all.segments, file.segments, segmentsKept);
    append(all.gaps, file.gaps, gapsKept);
    append(all.steepStretches, file.steepStretches, stretchesKept);
    append(all.tightStretches, file.tightStretches, stretchesKept);
    append(all.events, file.events, eventsKept);
    all.eventCount += file.eventCount, all.cutLines += file.cutLines;
    all.droppedRecords += file.droppedRecords, all.droppedParts += file.droppedParts;
    all.steepStretchCount += file.steepStretchCount, all.tightStretchCount += file.tightStretchCount;
    for (const Gap& jump : file.largestJumps) all.largestJumps.push_back(jump);
    std::stable_sort(all.largestJumps.begin(), all.largestJumps.end(), [](const Gap& a, const Gap& b) { return a.distance > b.distance; });
    if (all.largestJumps.size() > 5) all.largestJumps.resize(5);
}
