// The join: segments kept as a scratch file of points and some 40 m of shape at each end,
// then planned (order, turning round, trimming, connections) before any point goes out, so
// that a join refused writes nothing.
#include "trackcheck/join.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>

#include "trackcheck/even_spacing.h"
#include "trackcheck/join_spool.h"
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

// What the plan does at one join: the connection before the segment, and its points left out.
struct TrackJoiner::Planned {
    std::optional<Connection> connection;    // before the segment
    std::uint64_t skipStart = 0, dropEnd = 0;  // its points left out, in the order travelled
};

// The two ends of one join as travelled: the poses at the end before and at the start after,
// and the points read back at each.
struct TrackJoiner::Meeting {
    const Segment& previous;
    const Segment& next;
    bool previousReversed, reversed;
    TrackEnd end, start;
    std::vector<Stored> tail, head;
    std::string names;  // "segment 1 to segment 2", for the messages
};

bool TrackJoiner::finish(TrackListener& out) {
    if (tooMany_)
        return fail(formatted("--join takes at most %zu segments; give the order of those to join", joinSegmentsAtMost));
    if (!spool_->readBack()) return fail("cannot write a scratch file in " + escapeControls(temporaryFolder()));
    if (segments_.empty()) return fail("--join found no segments to join");
    std::vector<JoinStep> order;
    if (!chooseOrder(order)) return false;

    // The plan: for each join, the trim or the connection, all found before a point goes out.
    double spacing = plan_.spacing > 0 ? plan_.spacing : median(medianSteps_);
    if (!(spacing > 0)) spacing = 1;
    std::vector<Planned> planned(order.size());
    double shortHeading = 0;
    for (std::size_t i = 1; i < order.size(); ++i)
        if (!planJoin(order, i, spacing, planned, shortHeading)) return false;
    return layTrack(out, order, planned, spacing);
}

// The order: as given, or file order with each segment turned round where its far end is nearer.
bool TrackJoiner::chooseOrder(std::vector<JoinStep>& order) {
    order = plan_.order;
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
    return true;
}

// The join before order[i]: a trim where the segment begins on ground already recorded, else a
// connection across the gap where one is needed.
bool TrackJoiner::planJoin(const std::vector<JoinStep>& order, std::size_t i, double spacing, std::vector<Planned>& planned,
                           double& shortHeading) {
    const bool reversed = order[i].reversed, previousReversed = order[i - 1].reversed;
    Meeting m{segments_[order[i - 1].segment - 1], segments_[order[i].segment - 1], previousReversed, reversed, {}, {}, {}, {}, {}};
    m.end = m.previous.endPose(previousReversed);
    m.start = m.next.startPose(reversed);
    const double dx = m.start.x - m.end.x, dy = m.start.y - m.end.y, gap = std::hypot(dx, dy);
    // A segment too short to have a direction of its own (a stray record) takes the gap's.
    if (m.previous.along < shortSegment) m.end.heading = shortHeading, m.end.curvature = 0;
    if (m.next.along < shortSegment) m.start.heading = shortHeading = std::atan2(dy, dx), m.start.curvature = 0;
    const double c = std::cos(m.end.heading), s = std::sin(m.end.heading);
    const double ahead = dx * c + dy * s, across = -dx * s + dy * c;
    JoinRecord record{order[i - 1].segment, order[i].segment, reversed, gap, 0, 0, std::numeric_limits<double>::infinity(), 0};
    m.names = joinedSegmentName(record.fromSegment, previousReversed) + " to " + joinedSegmentName(record.toSegment, reversed);
    if (!travelled(m.previous, previousReversed, false, m.tail) || !travelled(m.next, reversed, true, m.head))
        return fail("cannot read back a scratch file in " + escapeControls(temporaryFolder()));
    const bool sameWay = std::fabs(std::remainder(m.start.heading - m.end.heading, 2 * pi)) < overlapTurn;
    if (ahead < 0 && std::fabs(across) < overlapAcross && sameWay) {
        // It begins on ground already recorded: cut where it passes this end, and go straight on.
        std::uint64_t k = 0;
        while (k < m.head.size() && (m.head[k].x - m.end.x) * c + (m.head[k].y - m.end.y) * s < 0) ++k;
        if (k == m.head.size())
            return fail(formatted("cannot join %s: it begins too far back on ground already recorded; leave one of "
                                  "them out of --join", m.names.c_str()));
        // how far behind the end it began: the overlap cut off (along the way, not along the records, which sway)
        record.trimmed = -ahead;
        planned[i].skipStart = k;
    } else if (gap > std::max(2 * spacing, 0.5)) {
        if (!planConnection(m, gap, planned[i - 1], planned[i], record)) return false;
    }
    result_.joins.push_back(record);
    return true;
}

// A connection across the gap. A short gap's ends are cut back so that the connection is long
// enough to take up how far they lie apart sideways (the sway, or a fair track's last centimetres).
bool TrackJoiner::planConnection(Meeting& m, double gap, Planned& before, Planned& after, JoinRecord& record) {
    const double cut = gap < shortConnection ? (shortConnection - gap) / 2 : 0;
    double endBack = 0, startOn = 0;
    std::uint64_t dropEnd = 0, skipStart = 0;
    const std::vector<Stored>& tail = m.tail;
    const std::vector<Stored>& head = m.head;
    const std::uint64_t previousLeft = m.previous.count - before.skipStart;
    while (endBack < cut && dropEnd + 2 < std::min<std::uint64_t>(tail.size(), previousLeft / 2)) {
        const Stored &p = tail[tail.size() - 1 - dropEnd], &q = tail[tail.size() - 2 - dropEnd];
        endBack += std::hypot(p.x - q.x, p.y - q.y), ++dropEnd;
    }
    while (startOn < cut && skipStart + 2 < std::min<std::uint64_t>(head.size(), m.next.count / 3)) {
        const Stored &p = head[skipStart], &q = head[skipStart + 1];
        startOn += std::hypot(p.x - q.x, p.y - q.y), ++skipStart;
    }
    TrackEnd &end = m.end, &start = m.start;
    if (gap < shortGap)
        fitAcrossGap(m.previous.endShape(m.previousReversed), m.next.startShape(m.reversed), endBack, startOn, end, start);
    const Stored &from = tail[tail.size() - 1 - dropEnd], &to = head[skipStart];
    end.x = from.x, end.y = from.y, end.z = from.z;
    start.x = to.x, start.y = to.y, start.z = to.z;
    if (!fairTrack_) {  // records sway about the route: the connection goes on from the route
        onto(m.previous.endShape(m.previousReversed), end);
        onto(m.next.startShape(m.reversed), start);
    }
    const ConnectionAttempt attempt = connect(end, start, plan_.minRadius, plan_.maxGrade);
    if (!attempt.connection)
        return fail(formatted("cannot join %s across the %.1f m gap: %s; nothing was written", m.names.c_str(), gap,
                              attempt.refusal.c_str()));
    after.connection = attempt.connection;
    before.dropEnd = dropEnd;
    after.skipStart = skipStart;
    record.length = attempt.connection->length;
    record.tightestRadius = attempt.connection->tightestRadius();
    record.grade = attempt.connection->steepestGrade();
    return true;
}

// The one track: each segment's points in the order travelled, the connections between.
bool TrackJoiner::layTrack(TrackListener& out, const std::vector<JoinStep>& order, const std::vector<Planned>& planned,
                           double spacing) {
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
