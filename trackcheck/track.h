// trackcheck: reads a trainsXYZ.dat as the recorder writes it, reports every line
// that is not a well-formed record, summarises the track, and draws it as SVG.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TrackPoint {
    double x, y, z;
    std::size_t line;  // 1-based line number in the file
};

struct BadLine {
    std::size_t line;
    std::string problem;
};

struct Track {
    std::vector<TrackPoint> points;
    std::vector<BadLine> badLines;
};

// Parses the whole text: records (four fields separated by single spaces, CR LF or LF),
// and what is wrong with every other line.
Track parseTrack(std::string_view text);

// What is wrong with one line (without its line break), or "" for a well-formed record.
// On success the numbers go to point.
std::string checkLine(std::string_view line, TrackPoint& point);

struct Jump {
    std::size_t fromLine, toLine;
    double distance;
};

struct TrackSummary {
    std::size_t records = 0;
    std::size_t consecutiveDuplicates = 0;  // a record equal to the one before it
    double pathLength = 0;                  // 3D, along consecutive records
    double minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
    std::vector<Jump> largestJumps;         // at most five, largest first
    std::vector<Jump> gaps;                 // every jump over the gap distance, in file order
};

TrackSummary summarise(const Track& track, double gapDistance);

// The summary as trackcheck prints it.
std::string describe(const std::string& fileName, const Track& track, const TrackSummary& summary, double gapDistance);

// A top-down SVG of the track: x to the right, y up, equal scale, coloured by height.
std::string drawSvg(const std::string& fileName, const Track& track, double gapDistance);
