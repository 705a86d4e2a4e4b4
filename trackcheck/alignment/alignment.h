// A segment's route read as a railway engineer reads surveyed track: from the heading
// diagram, a sequence of straights (curvature 0), transitions (curvature changing
// linearly) and circular arcs (curvature constant), fitted to the route's positions; from
// the heights, grade sections joined by measured vertical curves. And the fair track:
// points on those elements that a train can run on.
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

// A run of one grade from one change of grade to the next; the vertical curve (a parabola)
// that joins it to the grade before is centred on its start.
struct GradeSection {
    double fromDistance, toDistance;
    double percent;
    double curveLength = 0;  // metres, of the vertical curve at fromDistance; 0 on the first
};

struct FitReport {
    // 3D, records to the fair track as written (median for typical), and the worst record.
    double largestOffset = 0, typicalOffset = 0;
    struct Worst {
        std::uint64_t line = 0;
        double along = 0, x = 0, y = 0, z = 0;
    } worst;
    struct Widening {
        std::size_t element;  // index into the elements
        double radius;        // the arc's own
        double wouldMove;     // metres the track moves (or would) to reach --min-radius, as measured
        bool widened;
    };
    std::vector<Widening> widenings;
};

// The elements and grades, and where and how the fair track starts: with them the track
// is laid, the same way the fit placed it.
struct Alignment {
    std::vector<Element> elements;
    std::vector<GradeSection> grades;
    double startX = 0, startY = 0, startZ = 0, startHeading = 0;  // heading in radians from +x
};

struct FitOptions {
    double spacing = 1;                // metres between fair track points, 3D
    std::optional<double> minRadius;   // widen tighter arcs to this where the offset allows
    double maxOffset = 1;              // metres the fair track may move from the centre line to do so
};

// Points come in order of s, about a metre apart or closer. blurVariance is the square
// of the width (in metres) over which the centre line was smoothed, 0 on records: the
// fit undoes the pull-in it causes on arcs. With fit, arcs tighter than its minRadius are
// widened where that keeps the track within its maxOffset, and the report says so.
Alignment findAlignment(const std::vector<RoutePoint>& route, double blurVariance = 0, const FitOptions* fit = nullptr,
                        FitReport* report = nullptr);

// The fair track along the elements from their start to their end, a point every
// options.spacing metres (3D chord) and one at the end, heights on the grade sections and
// their vertical curves; each point carries the line of the record nearest before it, from
// lineAt(distance along).
void fairTrack(const Alignment& alignment, const FitOptions& options, const std::function<std::uint64_t(double)>& lineAt,
               const std::function<void(double x, double y, double z, std::uint64_t line)>& visit);
