// trackcheck's model of a recording: how each line reads, how the records split into
// segments at the breaks, and the figures a track builder needs for each segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trackcheck/point.h"
#include "trackcheck/alignment/alignment.h"


struct GapRule {
    // automatic, on steps of one length (a --spacing or --fit track, or a steady ride): a step
    // longer than that length, or the one after a segment's last, shorter step.
    static constexpr std::size_t stepsAround = 16;  // steps on each side that show one length
    static constexpr double oneLengthShare = 0.75;  // of them within the tolerance of it, none just outside
    static constexpr double longestTick = 5;        // metres: no tick is as long (150 m/s at 30 a second),
    static constexpr double longOneLengthShare = 1.0 / 3;  // so steps all this long need fewer of one length
    static constexpr double shortestSpacing = 0.05; // metres: shorter steps are a walk's, never one length
    // automatic, on other steps (a recording's): a step longer than minimum and ratio times the
    // step on each side; among the uneven long steps of --simplify, unevenRatio times, and two
    // steps or more into its segment.
    static constexpr double minimum = 3.5;  // metres: getting into a vehicle moves up to 3 m aside and 1 m up
    static constexpr double ratio = 5;      // a 5 m release at 35 m/s and 30 ticks a second is 5.3 times the step
    static constexpr double unevenRatio = 8;  // a straight's long chord after a curve's short ones is 5 times them
    // A recording's step over minimum and this many times the step on each side, but not ratio
    // times, is a short release or the game stuttering (5 m at 50 m/s and 30 ticks is 4 ticks): untold.
    static constexpr double stutterRatio = 3;
    bool automatic = true;
    double metres = 0;  // the fixed distance when not automatic
};

// Which automatic rule judged a track's steps, and what it could not tell, for the gaps line.
struct GapReading {
    std::uint64_t oneLengthSteps = 0, otherSteps = 0;
    double oneLength = 0;          // metres: the first length its steps had
    std::uint64_t longSteps = 0;   // steps longer than any tick read as track: an uneven thinned track's
    std::uint64_t untold = 0;      // steps either way could be read: a break, or a segment's own step
};

// Where the figures are measured: on a centre line smoothed over `scale` metres, or on the records.
struct SmoothRule {
    enum Mode { automatic, fixed, off } mode = automatic;
    double scale = 10;  // metres: wander shorter than this is sway
};

// How a segment was measured.
enum class RouteSource {
    centreLine,  // on its centre line
    records,     // on its records: --smooth off
    tooShort,    // on its records: shorter than twice the scale
    thinned,     // on its points: their steps are not a recording's (auto only)
};

// Events of real play (events.h finds them).
enum class EventKind { turnRound, fall, jump, climbInPlace, vehicleIn, vehicleOut, restart };
constexpr std::size_t eventKinds = 7;

struct EventRule {
    unsigned ignored = 0;         // a bit a kind: kinds the player overrules
    bool dropWalkedBack = false;  // leave out every part walked back
    bool detects(EventKind kind) const { return ((ignored >> static_cast<unsigned>(kind)) & 1u) == 0; }
};

// Lines from `from` to `to`, both included, as the report numbers them.
struct LineRange {
    std::uint64_t from, to;
    std::string file{};  // the file --cut named, as given; empty: the one file read
};

struct TrackOptions {
    GapRule gap;
    EventRule events;
    std::vector<LineRange> cut;  // left out as if never recorded
    SmoothRule smooth;
    double gradeWindow = 20;  // metres, horizontal
    double curveWindow = 20;
    std::optional<double> maxGrade;   // percent
    std::optional<double> minRadius;  // metres
    std::optional<FitOptions> fit;    // lay a fair track on each segment's elements
    bool alignment = true;            // read the elements (a second walk that only draws needs them only to fit)
};

// Where a figure lies, to find it in the game: its horizontal distance along its segment's
// route, and that point of the route.
struct Place {
    double along = 0;
    double x = 0, y = 0, z = 0;
};

struct Gap {
    std::uint64_t fromLine, toLine;
    double distance;
    Place from{}, to{};  // the records either side; from.along is the segment's end, to.along 0
};

struct TrackEvent {
    EventKind kind;
    std::uint64_t fromLine, toLine;
    Place at{};          // where it began, along the segment it ends or lies in
    double figure = 0;   // its size: metres of height, of the step, behind, or between the ways out and back
    std::size_t segment = 0;  // that segment (1-based); for a restart the one it starts; 0 in a part left out
};

struct Grade {
    double percent;
    std::uint64_t fromLine, toLine;
    Place at{};  // the window's start
};

struct Curve {
    double radius;
    std::uint64_t line;
    Place at{};
};

// A run of the track beyond a threshold: its first and last line and the worst value in it.
struct Stretch {
    std::size_t segment;  // 1-based
    std::uint64_t firstLine, lastLine;
    double worst;
    Place from{};        // its start
    double toAlong = 0;  // and its end's distance along the segment
    Place worstAt{};
};

struct SegmentSummary {
    std::size_t index = 0;  // 1-based
    std::uint64_t firstLine = 0, lastLine = 0;
    std::uint64_t records = 0;      // duplicates included
    double length = 0;              // 3D, along the route: the centre line, or the records
    double recordedLength = 0;      // 3D, along the records
    double horizontalLength = 0;    // x and y only along the route, as grade and curves measure
    double minX = 0, maxX = 0, minY = 0, maxY = 0;  // of its records
    RouteSource route = RouteSource::records;
    bool gradeTooShort = true, curveTooShort = true;
    std::optional<Grade> steepestClimb, steepestDescent;
    std::optional<Curve> tightestCurve;  // none on a straight segment
    std::vector<Element> alignment;      // in order along the route
    std::vector<GradeSection> gradeSections;
    std::optional<FitReport> fit;        // with a fair track
    // After a turn-round: the lines of the ground it runs back over.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> walkedBack;
};

constexpr std::size_t segmentsKept = 1000, gapsKept = 1000, eventsKept = 1000;  // the first ones; listeners see them all

struct TrackSummary {
    std::uint64_t lines = 0, records = 0, badLines = 0, duplicates = 0;
    std::uint64_t segmentCount = 0, gapCount = 0;
    GapReading gapReading;
    double totalLength = 0;  // 3D along the route, gaps left out
    double totalRecordedLength = 0;
    double totalHorizontalLength = 0;
    double minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
    std::vector<SegmentSummary> segments;  // the first segmentsKept
    std::vector<Gap> gaps;                 // the first gapsKept
    std::vector<Gap> largestJumps;  // at most five, largest first, the earlier first on a tie
    std::vector<Stretch> steepStretches, tightStretches;
    std::uint64_t steepStretchCount = 0, tightStretchCount = 0;  // beyond those kept
    std::uint64_t bytesRead = 0;
    std::vector<TrackEvent> events;  // the first eventsKept
    std::uint64_t eventCount = 0;
    std::uint64_t cutLines = 0;      // by --cut
    std::uint64_t droppedRecords = 0, droppedParts = 0;  // walked back, by --drop-walked-back
};

constexpr std::size_t stretchesKept = 10000;

// What the walk through a recording reports as it goes. Points come in file order,
// duplicates dropped, each with the segment it belongs to.
struct TrackListener {
    virtual ~TrackListener() = default;
    virtual void badLine(std::uint64_t /*line*/, const std::string& /*problem*/) {}
    virtual void segmentStart(std::size_t /*segment*/) {}
    virtual void point(const TrackPoint& /*point*/) {}
    // The route the figures are measured on, in order: the centre line, or the records
    // themselves; a segment's come after its points and before its end.
    virtual void routePoint(const TrackPoint& /*point*/) {}
    // With TrackOptions::fit, the fair track's points, after the route's.
    virtual void fairPoint(const TrackPoint& /*point*/) {}
    virtual void segmentEnd(const SegmentSummary& /*segment*/) {}
    // Each gap, after the end of the segment before it.
    virtual void gap(const Gap& /*gap*/) {}
    // Each event, where the walk reaches it: after the end of a segment it ends.
    virtual void event(const TrackEvent& /*event*/) {}
    // A record on a line left out by --cut.
    virtual void cutRecord(const TrackPoint& /*point*/) {}
};
