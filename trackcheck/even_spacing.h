// Points an even 3D spacing apart along a line of points, shared by the spacing filter and
// the fair track: every step the spacing, but the last, shorter one, and no point twice.
#pragma once

#include <algorithm>
#include <cmath>

// How far a step written as floats may stray from the length meant: a millimetre, or two
// steps of a 32-bit float at the coordinates given where that is more.
inline double stepTolerance(double x, double y, double z) {
    const float largest = static_cast<float>(std::max({std::fabs(x), std::fabs(y), std::fabs(z)}));
    return std::max(0.001, 2.0 * (std::nextafter(largest, INFINITY) - largest));
}

// A value as the float every output writes. Through memory: GCC 12 at -O3 was seen to keep the double.
inline double asFloat(double value) {
    volatile float rounded = static_cast<float>(value);
    return rounded;
}

// Point has x, y and z; a point placed between two takes the one before (its line).
template <typename Point>
class EvenSpacing {
public:
    explicit EvenSpacing(double spacing) : spacing_(spacing) {}

    // Walks from the position reached towards p, placing a point wherever the straight-line
    // distance from the last point placed reaches the spacing. A point of the line that lies
    // that far within half the tolerance is placed as it is, so that spacing again changes nothing.
    template <typename Emit>
    void add(const Point& p, Emit emit) {
        last_ = p;
        // A point as it is, measured as the floats it is written as, which spacing again reads: else
        // a step at the edge of the tolerance is kept once and moved the second time.
        Point written = p;
        written.x = asFloat(p.x), written.y = asFloat(p.y), written.z = asFloat(p.z);
        if (!started_) {
            started_ = true;
            at_ = p;
            placed_ = written;
            return emit(p);
        }
        const double tolerance = stepTolerance(p.x, p.y, p.z);  // half of it for a point as it is: a step read back is within it
        for (;;) {  // the exporter's bound on the points written ends a runaway spacing
            const double ox = written.x - placed_.x, oy = written.y - placed_.y, oz = written.z - placed_.z;
            if (std::fabs(std::sqrt(ox * ox + oy * oy + oz * oz) - spacing_) <= tolerance / 2) {
                placed_ = written;
                emit(p);
                break;
            }
            const double dx = p.x - at_.x, dy = p.y - at_.y, dz = p.z - at_.z;
            const double a = dx * dx + dy * dy + dz * dz;
            if (!(a > 0)) break;
            const double fx = at_.x - placed_.x, fy = at_.y - placed_.y, fz = at_.z - placed_.z;
            const double b = 2 * (fx * dx + fy * dy + fz * dz);
            const double c = fx * fx + fy * fy + fz * fz - spacing_ * spacing_;
            const double t = (-b + std::sqrt(std::max(0.0, b * b - 4 * a * c))) / (2 * a);
            if (!(t <= 1)) break;
            at_.x += t * dx, at_.y += t * dy, at_.z += t * dz;
            // as the float every output writes, so that the steps measured are the steps written
            placed_ = at_;
            placed_.x = asFloat(at_.x);
            placed_.y = asFloat(at_.y);
            placed_.z = asFloat(at_.z);
            emit(placed_);
        }
        at_ = p;
    }

    // The line's last point, unless the last point placed is it, or within the tolerance of it.
    template <typename Emit>
    void finish(Emit emit) {
        if (!started_) return;
        const double dx = last_.x - placed_.x, dy = last_.y - placed_.y, dz = last_.z - placed_.z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > stepTolerance(last_.x, last_.y, last_.z)) emit(last_);
        started_ = false;
    }

private:
    double spacing_;
    bool started_ = false;
    Point at_{}, placed_{}, last_{};
};
