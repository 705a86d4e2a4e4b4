// A segment's route read as a railway engineer reads surveyed track: from the curvature
// diagram, a sequence of straights (curvature 0), transitions (curvature changing
// linearly) and circular arcs (curvature constant); from the heights, runs of constant
// grade. And the fair track: points on those elements that a train can run on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// A point of the route, `s` metres along it horizontally.
struct RoutePoint {
    double s, x, y, z;
    std::uint64_t line;
};

struct Element {
    enum Type { straight, transition, arc } type;
    double fromDistance, toDistance;  // horizontal, along the segment's route
    std::uint64_t fromLine, toLine;
    double fromCurvature, toCurvature;  // 1/m, positive to the left; equal on an arc, 0 on a straight
    double midX, midY;                  // where the element's middle is, for labels
};

struct GradeSection {
    double fromDistance, toDistance;
    double percent;
};

struct FitReport {
    double largestOffset = 0, typicalOffset = 0;  // horizontal, fair track to records (median for typical)
    double largestAtX = 0, largestAtY = 0;        // the record that lies farthest, for the drawing
    struct Widening {
        std::size_t element;  // index into the elements
        double radius;        // the arc's own
        double wouldMove;     // metres the track would have to move to reach --min-radius
        bool widened;
    };
    std::vector<Widening> widenings;
};

struct Alignment {
    std::vector<Element> elements;
    std::vector<GradeSection> grades;
};

// Points come in order of s, about a metre apart or closer.
Alignment findAlignment(const std::vector<RoutePoint>& route);

struct FitOptions {
    double spacing = 1;                // metres between fair track points
    std::optional<double> minRadius;   // widen tighter arcs to this where the offset allows
    double maxOffset = 1;              // metres the fair track may move from the centre line to do so
};

// The fair track along the elements, `spacing` apart, heights on the grade sections joined
// by parabolic vertical curves; each point carries the line of the record nearest before it.
// May widen arcs in `alignment` (and says so in the report). Empties `route` as it goes.
void fairTrack(Alignment& alignment, std::vector<RoutePoint>& route, const FitOptions& options,
               FitReport& report, const std::function<void(double x, double y, double z, std::uint64_t line)>& visit);

// The length of the vertical curve between two grades, in metres: see the README.
double verticalCurveLength(double fromPercent, double toPercent);
