// Whether a record lies on the motion through others, even or evenly changing: where a player
// stands or moves steadily, and so where a step into or out of a vehicle begins and ends.
#pragma once

#include <cmath>

#include "trackcheck/track.h"

// Whether q is within `within` of (x, y, z) along each axis.
inline bool nearIn3Axes(double x, double y, double z, const TrackPoint& q, double within) {
    return std::fabs(x - q.x) < within && std::fabs(y - q.y) < within && std::fabs(z - q.z) < within;
}

// Whether q lies within `within` of the motion through a, b and c, even in speed or changing
// evenly (a parabola in the line number), carried on beyond them if need be.
inline bool onMotion(const TrackPoint& a, const TrackPoint& b, const TrackPoint& c, const TrackPoint& q, double within) {
    const double ta = static_cast<double>(a.line), tb = static_cast<double>(b.line), tc = static_cast<double>(c.line);
    const double t = static_cast<double>(q.line);
    const double wa = (t - tb) * (t - tc) / ((ta - tb) * (ta - tc)), wb = (t - ta) * (t - tc) / ((tb - ta) * (tb - tc));
    const double wc = (t - ta) * (t - tb) / ((tc - ta) * (tc - tb));
    return nearIn3Axes(wa * a.x + wb * b.x + wc * c.x, wa * a.y + wb * b.y + wc * c.y, wa * a.z + wb * b.z + wc * c.z, q, within);
}

// Whether q lies within `within` of the even motion through a and c, carried on.
inline bool onLine(const TrackPoint& a, const TrackPoint& c, const TrackPoint& q, double within) {
    const double t = (static_cast<double>(q.line) - static_cast<double>(a.line)) / static_cast<double>(c.line - a.line);
    return nearIn3Axes(a.x + t * (c.x - a.x), a.y + t * (c.y - a.y), a.z + t * (c.z - a.z), q, within);
}
