// Straight-line distances between points, in 3D and in the plane.
#pragma once

#include <cmath>

#include "trackcheck/track.h"

inline double distance3(const TrackPoint& a, const TrackPoint& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline double distance2(double ax, double ay, double bx, double by) {
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}
