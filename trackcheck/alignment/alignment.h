// A segment's route read as a railway engineer reads surveyed track: straights, transitions
// (curvature changing linearly) and circular arcs in plan, grades joined by vertical curves in
// height. And the fair track: points on those elements that a train can run on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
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
    double x, y, heading;               // where it starts and its direction there (radians), as laid
    double length;                      // as laid, horizontally
};

struct GradeSection {
    double fromDistance, toDistance;  // between the points where the grades meet
    double percent;
    double curveAfter;  // metres: the vertical curve (a parabola) into the next grade, centred on toDistance
};

struct FitReport {
    double largestOffset = 0, typicalOffset = 0;  // fair track to records, in 3D (median for typical)
    double largestAtX = 0, largestAtY = 0, largestAtZ = 0;  // the record that lies farthest
    double largestAtDistance = 0;                            // how far along the segment it lies
    std::uint64_t largestAtLine = 0;
    struct Widening {
        std::size_t element;  // index into the elements
        double radius;        // the arc's own
        double wouldMove;     // metres the track moves (or would) to reach --min-radius
        bool widened;
    };
    std::vector<Widening> widenings;
};

// How the route was made, for the fit: a centre line lies inside an arc of curvature k by
// pullIn * k (its smoothing's blur); records themselves have none.
struct AlignmentOptions {
    double pullIn = 0;
    // Where the track starts and ends, across from the segment's first and last records: a
    // centre line stops a little inside them.
    bool ends = false;
    double startX = 0, startY = 0, endX = 0, endY = 0;
    double endTrim = 0;  // metres at each end where a centre line's heading is unsure (its scale)
};

// Where two grades meet (and the profile's ends): its distance along, its height, and the
// length of the vertical curve centred on it.
struct ProfilePoint {
    double s, z, curve;
};

struct Alignment {
    std::vector<Element> elements;
    std::vector<GradeSection> grades;
    std::vector<ProfilePoint> profile;
    AlignmentOptions readWith;
};

// Points come in order of s, about a metre apart or closer.
Alignment findAlignment(const std::vector<RoutePoint>& route, const AlignmentOptions& options = {});

// The most points the outputs are made of: a spacing far finer than the track would otherwise
// fill the disk, or the memory.
constexpr std::uint64_t pointsWrittenAtMost = 100'000'000;

// Thrown past that bound, by the fair track before it lays any point, and by the exporter.
class TooManyPoints : public std::runtime_error {
public:
    explicit TooManyPoints(std::uint64_t bound);
};

struct FitOptions {
    double spacing = 1;                // metres between fair track points
    std::optional<double> minRadius;   // widen tighter arcs to this where the offset allows
    double maxOffset = 1;              // metres the fair track may move from the centre line to do so
    std::uint64_t pointsAtMost = pointsWrittenAtMost;  // a segment's fair track is refused past this many points
};

// The fair track along the elements, `spacing` apart (horizontally), heights on the grades
// and their vertical curves; each point carries the line of the route point nearest before it.
// May widen arcs in `alignment` (and says so in the report). Throws TooManyPoints, before any
// point is laid, where the elements are too long for options.pointsAtMost points.
void fairTrack(Alignment& alignment, const std::vector<RoutePoint>& route, const FitOptions& options, FitReport& report,
               const std::function<void(double x, double y, double z, std::uint64_t line)>& visit);
