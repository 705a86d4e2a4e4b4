// Straight-line distances between points, in 3D and in the plane, shared by the walk and the writers.
#pragma once

#include <cmath>

#include "trackcheck/point.h"

inline double distance3(double ax, double ay, double az, double bx, double by, double bz) {
    const double dx = ax - bx, dy = ay - by, dz = az - bz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline double distance3(const TrackPoint& a, const TrackPoint& b) { return distance3(a.x, a.y, a.z, b.x, b.y, b.z); }

inline double distance2(double ax, double ay, double bx, double by) {
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}
