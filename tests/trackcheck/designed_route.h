// Designed routes, walked with sway and tick noise or driven, written as the recorder writes them.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recorder/coordinate_format.h"
#include "trackcheck/text.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

// A piece of route: its length, its curvature at each end (1/m, left positive; it changes
// linearly between them), and its grade in percent.
struct Piece {
    double length, fromCurvature, toCurvature, grade;
    double toGrade = NAN;  // where the grade changes linearly along the piece (a vertical curve)
};

struct Walk {
    double speed;       // m/s, at 60 ticks a second
    double swayScale;   // 1: sinusoids of 0.2 m at 9 m and 0.1 m at 3.7 m across the way
    double tickNoise;   // m, Gaussian in x and in y
};

constexpr Walk walking{1.3, 1, 0.01}, slowWalk{1.2, 1, 0.01}, driving{20, 0, 0.01};

struct Route {
    std::string text;
    double length = 0;  // 3D, of the route itself
    std::vector<std::pair<double, double>> path;  // the route itself, every few centimetres
    std::vector<double> pathZ;                     // its height at each point of the path
    std::pair<double, double> lastRecorded;       // where the route was at the last tick recorded
};

inline Route travel(const std::vector<Piece>& pieces, const Walk& walk, unsigned seed, double x = 250, double y = -400) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, walk.tickNoise);
    Route route;
    double z = 30, heading = 0.4, s = 0;
    const double step = walk.speed / 60, fine = std::min(step, 0.01);
    double nextRecord = 0;
    char line[maxRecordLength];
    auto record = [&] {
        const double sway = walk.swayScale * (0.2 * std::sin(2 * M_PI * s / 9) + 0.1 * std::sin(2 * M_PI * s / 3.7 + 1));
        const double px = x - sway * std::sin(heading) + noise(random), py = y + sway * std::cos(heading) + noise(random);
        route.text.append(line, formatRecord(static_cast<float>(px), static_cast<float>(py), static_cast<float>(z), line));
        route.lastRecorded = {x, y};
    };
    record();
    for (const Piece& piece : pieces)
        for (double along = 0; along < piece.length - 1e-9;) {
            const double d = std::min(fine, piece.length - along);
            const double k = piece.fromCurvature + (piece.toCurvature - piece.fromCurvature) * (along + d / 2) / piece.length;
            heading += k * d / 2;
            const double grade = std::isnan(piece.toGrade) ? piece.grade
                                                            : piece.grade + (piece.toGrade - piece.grade) * (along + d / 2) / piece.length;
            x += d * std::cos(heading), y += d * std::sin(heading), z += d * grade / 100;
            heading += k * d / 2;
            route.length += d * std::sqrt(1 + grade * grade / 1e4);
            s += d, along += d;
            if (route.path.empty() || std::hypot(x - route.path.back().first, y - route.path.back().second) >= 0.05)
                route.path.push_back({x, y}), route.pathZ.push_back(z);
            if (s >= nextRecord + step - 1e-9) {
                nextRecord += step;
                record();
            }
        }
    // The path ends where the route does, not at the last point a few centimetres before it.
    if (route.path.empty() || route.path.back() != std::make_pair(x, y)) route.path.push_back({x, y}), route.pathZ.push_back(z);
    return route;
}

// A straight, a transition in, an arc, a transition out, a straight.
inline std::vector<Piece> curve(double straight, double transition, double radius, double arc, double hand = 1) {
    const double k = hand / radius;
    std::vector<Piece> pieces{{straight, 0, 0, 0}};
    if (transition > 0) pieces.push_back({transition, 0, k, 0});
    pieces.push_back({arc, k, k, 0});
    if (transition > 0) pieces.push_back({transition, k, 0, 0});
    pieces.push_back({straight, 0, 0, 0});
    return pieces;
}

// The elements found, for a failure's message.
inline std::string described(const std::vector<Element>& elements) {
    static const char* const names[] = {"straight", "transition", "arc"};
    std::string out;
    for (const Element& e : elements)
        out += formatted("%s %.1f-%.1f (R %.1f..%.1f); ", names[e.type], e.fromDistance, e.toDistance, 1 / e.fromCurvature, 1 / e.toCurvature);
    return out;
}

// The element a piece of route is: a straight, a transition or an arc.
inline Element::Type typeOf(const Piece& piece) {
    if (piece.fromCurvature == 0 && piece.toCurvature == 0) return Element::straight;
    return piece.fromCurvature == piece.toCurvature ? Element::arc : Element::transition;
}

// A listener that keeps the fair track.
struct FairTrack : TrackListener {
    std::vector<TrackPoint> points;
    void fairPoint(const TrackPoint& p) override { points.push_back(p); }
};

// The text walked with the fair track laid (--fit), its points kept in `fair`.
inline TrackSummary walkedWithFit(const std::string& text, FairTrack& fair) {
    TrackOptions options;
    options.fit = FitOptions{};
    return walkText(text, options, &fair);
}

// The distance from a point to the route's path, searched near a cursor that moves along.
inline double offPath(const Route& route, double x, double y, std::size_t& cursor) {
    double best = INFINITY;
    const std::size_t from = cursor > 400 ? cursor - 400 : 0;
    std::size_t bestAt = cursor;
    for (std::size_t i = from; i + 1 < route.path.size() && i < cursor + 400; ++i) {
        const auto [ax, ay] = route.path[i];
        const auto [bx, by] = route.path[i + 1];
        const double ux = bx - ax, uy = by - ay, l2 = ux * ux + uy * uy;
        const double t = l2 > 0 ? std::clamp(((x - ax) * ux + (y - ay) * uy) / l2, 0.0, 1.0) : 0.0;
        const double d = std::hypot(ax + t * ux - x, ay + t * uy - y);
        if (d < best) best = d, bestAt = i;
    }
    cursor = bestAt;
    return best;
}
