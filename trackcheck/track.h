// trackcheck's model of a recording: how each line reads, how the records split into
// segments at the breaks, and the figures a track builder needs for each segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trackcheck/alignment/alignment.h"

struct TrackPoint {
    double x, y, z;
    std::uint64_t line;  // 1-based line number in the file
};

// A well-formed record, read into point; false for anything else.
bool parseRecord(std::string_view line, TrackPoint& point);

// What is wrong with one line (without its line break), or "" for a well-formed record.
// On success the numbers go to point.
std::string checkLine(std::string_view line, TrackPoint& point);

struct GapRule {
    // automatic: a step is a gap when it is longer than minimum and than ratio times the
    // median of the stepsAround steps before it and as many after.
    static constexpr double minimum = 1;  // metres
    static constexpr double ratio = 20;
    static constexpr std::size_t stepsAround = 10;
    // on a thinned track: longer than minimum, with a step shorter than recordedStep and a
    // ratio-th of it among the thinnedStepsAround steps on each side.
    static constexpr std::size_t thinnedStepsAround = 2;
    static constexpr double recordedStep = 0.5;  // metres: a tick's step is shorter, even at 30 m/s
    bool automatic = true;
    double metres = 0;  // the fixed distance when not automatic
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

struct TrackOptions {
    GapRule gap;
    SmoothRule smooth;
    double gradeWindow = 20;  // metres, horizontal
    double curveWindow = 20;
    std::optional<double> maxGrade;   // percent
    std::optional<double> minRadius;  // metres
    std::optional<FitOptions> fit;    // lay a fair track on each segment's elements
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
};

constexpr std::size_t segmentsKept = 1000, gapsKept = 1000;  // the first ones; listeners see them all

struct TrackSummary {
    std::uint64_t lines = 0, records = 0, badLines = 0, duplicates = 0;
    std::uint64_t segmentCount = 0, gapCount = 0;
    bool thinnedTrack = false;  // its steps are not a recording's: gaps are judged by the thinned rule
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
};

// Reads the recording from file once, at most byteLimit bytes, in bounded memory.
// False on a read error (errno holds the reason).
bool walkTrack(std::FILE* file, std::uint64_t byteLimit, const TrackOptions& options, TrackSummary& summary,
               TrackListener* listener);

// The same over text in memory, for tests and the fuzzer.
TrackSummary walkText(std::string_view text, const TrackOptions& options, TrackListener* listener = nullptr);
