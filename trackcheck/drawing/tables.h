// Beside and beneath the map: the side table of segments, gaps and lines that are not
// records, and the legend of heights, marks and scale.
#pragma once

#include <string>
#include <vector>

#include "trackcheck/drawing/layout.h"
#include "trackcheck/drawing/sketch.h"

namespace drawing {

// What the map shows beyond its every mark: at the drawing's start, all that it may.
struct MapShows {
    bool records = true, farthest = true, arcs = true, connections = true;
};

struct LegendKey {
    std::string text;
    const char* colour;
};

// The names the map had no room to label, for the side table to list.
struct Unlabelled {
    std::string starts, gaps, flags;
};

double legendKeySize(const Layout& layout);
// Every mark the drawing uses, named in its own colour.
std::vector<LegendKey> legendKeys(const Layout& layout, const MapShows& shows);
// How many lines the legend's keys take, in lines as wide as the map.
int legendLines(const Layout& layout, const std::vector<LegendKey>& keys);

// The legend: the height at every band boundary, what the marks mean, and a scale bar.
std::string drawLegend(const Layout& layout, double legendTop, const MapShows& shows);

// Beside the map: the segments, the gaps, the lines that are not records, and whatever
// the map had no room to label. bottom: where its last line ends, for the canvas to hold it.
std::string drawSideTable(const Layout& layout, const Sketch& sketch, const Unlabelled& unlabelled, double& bottom);

}  // namespace drawing
