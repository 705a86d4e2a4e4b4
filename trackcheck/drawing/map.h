// The map: the grid in game coordinates, the route coloured by height over the records, the
// flagged stretches, gaps, starts, ends, marks and events, and their labels where the track is not.
#pragma once

#include <string>

#include "trackcheck/drawing/layout.h"
#include "trackcheck/drawing/sketch.h"
#include "trackcheck/drawing/tables.h"

namespace drawing {

struct MapDrawn {
    std::string svg;
    Unlabelled unlabelled;  // for the side table
    MapShows shows;         // for the legend
};

// The map, once the walk is over; its labels take their room on the sketch's grid.
MapDrawn drawMap(const Layout& layout, Sketch& sketch);

}  // namespace drawing
