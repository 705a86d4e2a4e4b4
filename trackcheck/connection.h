// The connection that bridges the gap between two segments joined into one track: a curve
// whose curvature runs linearly through three pieces of equal length (transitions, with a
// straight and an arc as their special cases), meeting both ends in position, heading and
// curvature, and in height and grade.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One end of a segment as the join sees it, facing the way the joined track runs.
struct TrackEnd {
    double x = 0, y = 0, z = 0;
    double heading = 0;    // radians, anticlockwise from +x
    double curvature = 0;  // 1/m, positive to the left
    double grade = 0;      // rise over horizontal run
};

struct EndPoint {
    double x, y, z;
};

// The end of points running towards it: its position the last point's, its heading,
// curvature and grade fitted over the last `window` metres (a cubic sideways, a line in height).
TrackEnd fitEnd(const std::vector<EndPoint>& towardEnd, double window = 30);

// The two ends of a short gap fitted together from the points running towards it and away
// from it: the route runs on across the gap, so one curve through both sides (quintics in
// distance, the gap's chord counted) gives each end's heading and curvature more surely than
// either side alone, whose last few metres are the least sure. The poses are taken endBack
// metres before the end and startOn after the start; their positions are left as they are.
void fitAcrossGap(const std::vector<EndPoint>& towardEnd, const std::vector<EndPoint>& fromStart, double endBack,
                  double startOn, TrackEnd& end, TrackEnd& start, double window = 30);

// The same place, facing the other way.
TrackEnd turnedRound(const TrackEnd& end);

struct Connection {
    TrackEnd from, to;
    double length = 0;        // horizontal
    double curvature[4] = {}; // at 0, a third, two thirds and the whole of its length
    double tightestRadius() const;  // infinity for a straight
    double steepestGrade() const;   // percent, either way
    double heightAt(double s) const;
};

// A connection, or why there is none and what it would take. Below `floorRadius` no train
// turns, whatever --min-radius says.
struct ConnectionAttempt {
    std::optional<Connection> connection;
    std::string refusal;
};
constexpr double floorRadius = 20;  // metres
ConnectionAttempt connect(const TrackEnd& from, const TrackEnd& to, std::optional<double> minRadius,
                          std::optional<double> maxGrade);

// Its points, evenly spaced no further apart than `spacing` (horizontally), both ends left out.
void connectionPoints(const Connection& connection, double spacing,
                      const std::function<void(double x, double y, double z)>& visit);
