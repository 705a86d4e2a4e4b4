// The drawing's layout, fixed from the first walk's summary before the second walk draws:
// the map's panels and scales, the profile's scales, the marks' spacing, and where each part stands.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "trackcheck/track.h"

namespace drawing {

// One map panel: segments in a row of the file whose extent is drawn at a scale of its own.
struct Panel {
    std::size_t firstSegment = 1;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    double left = 0, width = 0, height = 0, scale = 1;
};

struct Layout {
    Layout(const std::string& title, const TrackSummary& summary, const TrackOptions& options);

    const Panel& panelOf(std::size_t segment) const;
    double px(const Panel& p, double x) const;
    double py(const Panel& p, double y) const;
    // Along the profile: `along` metres of route, after the breaks of the gaps so far.
    double profileX(double along, double gapOffset) const;
    double profileY(double z) const;
    int band(double z) const;  // the height colour of z
    std::string fontSize(double size) const;  // never smaller than the text may be shown

    std::string title;
    const TrackSummary& summary;
    const TrackOptions& options;
    std::vector<Panel> panels;
    double mapWidth, mapHeight, plotWidth, width, textSize;
    std::size_t profileColumns;  // a pixel column each
    double profileTop = 0;
    double gapBreak = 0, profileScale = 0, heightScale = 0, markStep = 100;
    std::vector<double> profileStart;  // pixels from the profile's left, per kept segment
};

}  // namespace drawing
