// A record's place: its coordinates in game metres and the line of the file it is on.
#pragma once

#include <cstdint>

struct TrackPoint {
    double x, y, z;
    std::uint64_t line;  // 1-based line number in the file
};
