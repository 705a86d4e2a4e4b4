// The two real rail lines of the tests, as their operators publish them (data/real-lines.json),
// driven at 20 m/s and written as the recorder writes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/coordinate_format.h"

using Point = std::pair<double, double>;

// A centripetal Catmull-Rom curve through the vertices, points about `step` apart: how the
// recordings of these lines are made.
inline std::vector<Point> catmullRom(const std::vector<Point>& vertices, double step) {
    std::vector<Point> p{vertices.front()};
    p.insert(p.end(), vertices.begin(), vertices.end());
    p.push_back(vertices.back());
    std::vector<Point> out;
    auto dist = [](const Point& a, const Point& b) { return std::hypot(a.first - b.first, a.second - b.second); };
    for (std::size_t i = 1; i + 2 < p.size(); ++i) {
        const Point p0 = p[i - 1], p1 = p[i], p2 = p[i + 1], p3 = p[i + 2];
        double t[4] = {0, 0, 0, 0};
        t[1] = t[0] + std::sqrt(std::max(dist(p0, p1), 1e-9));
        t[2] = t[1] + std::sqrt(std::max(dist(p1, p2), 1e-9));
        t[3] = t[2] + std::sqrt(std::max(dist(p2, p3), 1e-9));
        const int n = std::max(1, static_cast<int>(dist(p1, p2) / step));
        for (int j = 0; j < n; ++j) {
            const double u = t[1] + (t[2] - t[1]) * j / n;
            auto lerp = [&](const Point& a, const Point& b, double ta, double tb) {
                return Point{((tb - u) * a.first + (u - ta) * b.first) / (tb - ta), ((tb - u) * a.second + (u - ta) * b.second) / (tb - ta)};
            };
            const Point a1 = lerp(p0, p1, t[0], t[1]), a2 = lerp(p1, p2, t[1], t[2]), a3 = lerp(p2, p3, t[2], t[3]);
            out.push_back(lerp(lerp(a1, a2, t[0], t[2]), lerp(a2, a3, t[1], t[3]), t[1], t[2]));
        }
    }
    out.push_back(vertices.back());
    return out;
}

struct RealLine {
    std::vector<Point> line;     // the line itself, every 5 cm
    std::vector<Point> records;  // where each record was taken
    std::string text;            // the records as the recorder writes them
};

// The line `name` of the published vertices (its first `vertexCount`), driven at 20 m/s, 60
// ticks a second, at 10 m.
inline RealLine drivenRealLine(const nlohmann::json& lines, const char* name, std::size_t vertexCount = SIZE_MAX) {
    std::vector<Point> vertices;
    for (const auto& v : lines.at(name).at("vertices"))
        if (vertices.size() < vertexCount) vertices.push_back({v.at(0).get<double>() + 1500, v.at(1).get<double>() - 800});
    RealLine out;
    out.line = catmullRom(vertices, 0.05);
    const std::vector<Point>& line = out.line;
    char record[maxRecordLength];
    double travelled = 0, nextTick = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const double d = std::hypot(line[i].first - line[i - 1].first, line[i].second - line[i - 1].second);
        while (nextTick <= travelled + d) {
            const double u = d > 0 ? (nextTick - travelled) / d : 0;
            const double x = line[i - 1].first + u * (line[i].first - line[i - 1].first), y = line[i - 1].second + u * (line[i].second - line[i - 1].second);
            out.text.append(record, formatRecord(static_cast<float>(x), static_cast<float>(y), 10.0f, record));
            out.records.push_back({x, y});
            nextTick += 20.0 / 60;
        }
        travelled += d;
    }
    return out;
}
