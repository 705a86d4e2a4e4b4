// --join: the segments of one or more walks made one track, after the walk, since it needs
// whole segments: each in the order asked, turned round where asked (or where its far end is
// the nearer), trimmed where it begins on ground already recorded, and each gap bridged by a
// connection. The segments' points wait in a scratch file, so memory stays bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trackcheck/connection.h"
#include "trackcheck/track.h"

struct JoinStep {
    std::size_t segment;  // 1-based, numbered across the files
    bool reversed;
};

// A segment the walk marked as walked back is left out of the file order like a segment a
// list leaves out; a list that names it joins it.
struct JoinPlan {
    std::vector<JoinStep> order;               // empty: every segment in file order, turned round where nearer
    std::optional<double> minRadius, maxGrade;  // given on the command line
    double spacing = 0;                         // of the connections' points; 0: the recording's median step
};

// "1,3,2r" into plan.order; false when the text is not such a list.
bool readJoinOrder(const std::string& text, JoinPlan& plan);

struct JoinRecord {
    std::size_t fromSegment, toSegment;
    bool reversed;          // the segment joined on was turned round
    double gap;             // metres between the ends, horizontal
    double trimmed;         // metres cut from the start of the segment joined on
    double length;          // of the connection; 0 where none was needed
    double tightestRadius;  // of the connection; infinity for a straight or none
    double grade;           // the connection's steepest, percent
};

struct JoinResult {
    std::vector<JoinRecord> joins;
    std::vector<std::size_t> leftOut;  // segments not in the list
    std::vector<std::size_t> walkedBack;  // segments left out of the file order as walked back
    std::size_t firstSegment = 0;
    bool firstReversed = false;
    std::uint64_t connectionPoints = 0;
};

// Segments kept at most for a join: each keeps some 40 m of shape at either end in memory.
constexpr std::size_t joinSegmentsAtMost = 10000;

// A point as the join keeps it in its scratch file.
struct Stored {
    double x, y, z;
    std::uint64_t line;
};

class TrackJoiner : public TrackListener {
public:
    // fairTrack: the points joined are the fair track's, not the records'.
    TrackJoiner(JoinPlan plan, bool fairTrack);
    ~TrackJoiner() override;
    void segmentStart(std::size_t segment) override;
    void point(const TrackPoint& point) override;
    void routePoint(const TrackPoint& point) override;
    void fairPoint(const TrackPoint& point) override;
    void segmentEnd(const SegmentSummary& segment) override;
    // Joins the segments and hands the one track to `out` as segment 1; false, with
    // error() naming the two segments, the gap and what it would take, when a join cannot
    // be made or the scratch file failed. Nothing reaches `out` then.
    bool finish(TrackListener& out);
    const JoinResult& result() const { return result_; }
    const std::string& error() const { return error_; }
    // The connections' points, each a list, for the drawing.
    const std::vector<std::vector<EndPoint>>& connections() const { return connections_; }

private:
    struct Segment;
    struct Spool;
    struct Planned;
    struct Meeting;
    void keep(const TrackPoint& point);
    void shape(const TrackPoint& point);
    bool travelled(const Segment& segment, bool reversed, bool atStart, std::vector<Stored>& points);
    bool fail(const std::string& message);
    bool chooseOrder(std::vector<JoinStep>& order);
    bool planJoin(const std::vector<JoinStep>& order, std::size_t i, double spacing, std::vector<Planned>& planned,
                  double& shortHeading);
    bool planConnection(Meeting& meeting, double gap, Planned& before, Planned& after, JoinRecord& record);
    bool layTrack(TrackListener& out, const std::vector<JoinStep>& order, const std::vector<Planned>& planned, double spacing);

    JoinPlan plan_;
    bool fairTrack_;
    bool tooMany_ = false;
    std::vector<Segment> segments_;
    std::unique_ptr<Spool> spool_;
    JoinResult result_;
    std::string error_;
    std::vector<std::vector<EndPoint>> connections_;
    std::vector<double> medianSteps_;  // each segment's
};

// "segment 3", or "segment 3 (turned round)".
std::string joinedSegmentName(std::size_t segment, bool reversed);

// The joins as the report lists them.
std::string describeJoins(const JoinResult& result);
// The connections steeper or tighter than the flags check, a line each, for the closing word.
std::string describeJoinAttention(const JoinResult& result, const TrackOptions& options);
// And as the JSON's "joins" list.
std::string joinsJson(const JoinResult& result);
// The recordings joined, as the JSON's "files" list (valid UTF-8).
std::string filesJson(const std::vector<std::string>& files);

// Several files joined: a file's summary with its segments numbered on from those before it,
// and the summaries of all the files together.
void numberOn(TrackSummary& file, std::uint64_t segmentsBefore);
void addSummary(TrackSummary& all, const TrackSummary& file);
