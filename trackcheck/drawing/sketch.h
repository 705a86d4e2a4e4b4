// What the walk gathers for the drawing on the layout: the lines on the canvas, the profile's
// columns, the starts, ends, gaps, marks and events where they fell, and where the walk is.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trackcheck/drawing/canvas.h"
#include "trackcheck/drawing/layout.h"
#include "trackcheck/drawing/style.h"
#include "trackcheck/track.h"

namespace drawing {

// Which flagged stretch a line falls in, walking forward through the file.
class StretchCursor {
public:
    explicit StretchCursor(const std::vector<Stretch>& stretches) : stretches_(stretches) {}
    bool inside(std::uint64_t line) {
        while (next_ < stretches_.size() && stretches_[next_].lastLine < line) ++next_;
        return next_ < stretches_.size() && stretches_[next_].firstLine <= line;
    }

private:
    const std::vector<Stretch>& stretches_;
    std::size_t next_ = 0;
};

struct Sketch {
    explicit Sketch(const Layout& l)
        : // labels may stand a little beside the map, never into the side table nor the legend
          mapGrid(margin - 45, top - 28, std::min(l.mapWidth + 90, l.plotWidth + 70), l.mapHeight + 56),
          track(mapGrid, bands), recordsGrid(margin, top, l.mapWidth, l.mapHeight), records(recordsGrid, 1),
          flagsGrid(margin, top, l.mapWidth, l.mapHeight), mapFlags(flagsGrid, 2), fairGrid(margin, top, l.mapWidth, l.mapHeight),
          fair(fairGrid, 1), cutGrid(margin, top, l.mapWidth, l.mapHeight), cutRecords(cutGrid, 1),
          low(l.profileColumns, INFINITY), high(l.profileColumns, -INFINITY), columnSegment(l.profileColumns, 0),
          flagged{std::vector<bool>(l.profileColumns), std::vector<bool>(l.profileColumns)},
          steep(l.summary.steepStretches), tight(l.summary.tightStretches), nextMark(l.markStep) {}

    CellGrid mapGrid;
    BoundedLines track;    // the route: the centre line, or the records where there is none
    CellGrid recordsGrid;
    BoundedLines records;  // faint beneath it
    CellGrid flagsGrid;
    BoundedLines mapFlags;  // colour 0 steep, 1 tight
    CellGrid fairGrid;
    BoundedLines fair;      // with --fit, the fair track over the rest
    CellGrid cutGrid;
    BoundedLines cutRecords;  // the records --cut left out, drawn faintly
    // The profile, a pixel column at a time: the range of heights in it, the segment it
    // belongs to (one only, so no column joins the heights either side of a gap), its flags.
    std::vector<double> low, high;
    std::vector<std::size_t> columnSegment;
    std::vector<bool> flagged[2];
    StretchCursor steep, tight;

    // The walk so far.
    std::size_t segment = 0;
    const Panel* panel = nullptr;
    bool havePoint = false, haveRoute = false;
    TrackPoint last{}, lastRoute{};
    bool lastSteep = false, lastTight = false;
    double along = 0, gapOffset = 0, nextMark = 0, lastProfileY = 0;
    std::size_t lastColumn = 0;
    std::size_t segmentsSeen = 0;
    bool gapBefore = false;  // a segment may also start at an event, with no gap before it
    std::vector<std::pair<double, double>> segmentStarts, segmentEnds;  // map pixels
    struct GapDrawn {
        double x1, y1, x2, y2;
        bool samePanel;
    };
    std::vector<GapDrawn> gapsDrawn;
    std::string connections;  // --join's, as path data
    struct Mark {
        double x, y, along;
    };
    std::vector<Mark> marks;
    std::uint64_t cutLines = 0;
    std::vector<std::string> badLinesSeen;
    // The events where they happened.
    struct EventDrawn {
        double x, y;
        EventKind kind;
        double figure;
    };
    std::vector<EventDrawn> eventsDrawn;
};

}  // namespace drawing
